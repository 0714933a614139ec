#pragma once
// Zip packages made by the tests with libzip, the same library that reads
// them.

#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace PackhallTest {

struct ZipTestEntry {
    ZipTestEntry(std::string n, std::string d, bool s = false, std::string p = std::string())
        : name(std::move(n)), data(std::move(d)), stored(s), password(std::move(p))
    {
    }
    std::string name;
    std::string data;
    bool stored = false;          // no compression (so the data can be found in the file)
    std::string password;         // not empty: AES-256 encrypted with it
};

// Writes the package; fails the test when libzip refuses.
inline void WriteZipPackage(const std::string& path, const std::vector<ZipTestEntry>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip_open " << error;
    for (const ZipTestEntry& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (entry.stored) {
            ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        }
        if (!entry.password.empty()) {
            ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                              entry.password.c_str()), 0)
                << zip_strerror(archive);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}


} // namespace PackhallTest
