/*
 * Tests the package record store and the SHA-256 helpers it relies on. The digest helpers are
 * checked on whole files, on a prefix read from disk and continued from memory, and on data fed in
 * pieces. The record functions save, find, replace and remove one digest per product code in a
 * single file under the user's directory. The fixture removes that file's folder before and after
 * each test, so no records carry over. The tests also cover exact code matching, file modes,
 * refused input, records of other product folders and writers running at the same time.
 */
#include "Model/PHPackageRecord.h"

#include "Jovix/JXSha256.h"

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = boost::filesystem;
using namespace Packhall;

namespace {

// The digest test pins kDigestA as the digest of a file holding "abc" and kDigestB as that of an
// empty file; later tests use them only as two distinct valid 64-digit values.
const std::string kDigestA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kDigestB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Tests read this file's mode and bytes directly, and SetUp/TearDown delete its parent folder.
fs::path RecordFile()
{
    return GetCurrUserDirectory() / "Norvane" / "Packhall" / "PackageRecords";
}

// Lowercase hex of each byte, high nibble first, e.g. "AB" gives "4142"; used to build a record
// line by hand.
std::string HexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Only the permission bits are kept, so the file type bits never affect the comparison.
mode_t ModeOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class PHPackageRecordTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(RecordFile().parent_path()); }
    void TearDown() override { fs::remove_all(RecordFile().parent_path()); }
    PackhallTest::TempDir dir;
};

} // namespace

TEST_F(PHPackageRecordTest, DigestsOfFilesAndPieces)
{
    PackhallTest::WriteFile(dir / "abc", "abc");
    PackhallTest::WriteFile(dir / "empty", "");
    EXPECT_EQ(Sha256OfFile(dir / "abc"), kDigestA);
    EXPECT_EQ(Sha256OfFile(dir / "empty"), kDigestB);
    EXPECT_EQ(Sha256OfFile(dir / "missing"), "");
    EXPECT_EQ(Sha256OfFile(dir.Path()), "") << "a folder has no digest";

    // A prefix read back from the file, then the rest as it passes by.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // Bytes change with position, so hashing the wrong chunk or the wrong order would change the
    // digest.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 131 + (i >> 9));
    PackhallTest::WriteFile(dir / "big", big);
    const std::string whole = Sha256OfFile(dir / "big");
    ASSERT_EQ(whole.size(), 64u);

    CJXSha256 resumed;
    // The first 1 MiB + 5 bytes come from disk and the rest from memory; the joined result must
    // equal the whole-file digest.
    const long long prefix = 1024 * 1024 + 5;
    EXPECT_TRUE(resumed.UpdateFromFile(dir / "big", prefix));
    EXPECT_TRUE(resumed.Update(big.data() + prefix, big.size() - prefix));
    EXPECT_EQ(resumed.HexDigest(), whole);

    CJXSha256 tooLong;
    // Asking for 4 bytes of a 3-byte file fails, and the object then yields an empty digest.
    EXPECT_FALSE(tooLong.UpdateFromFile(dir / "abc", 4));
    EXPECT_EQ(tooLong.HexDigest(), "") << "a failed computation has no digest";

    CJXSha256 inPieces;
    EXPECT_TRUE(inPieces.Update("a", 1));
    EXPECT_TRUE(inPieces.Update("bc", 2));
    EXPECT_EQ(inPieces.HexDigest(), kDigestA);
}

TEST_F(PHPackageRecordTest, SaveFindReplaceRemove)
{
    EXPECT_EQ(FindPackageRecord(L"ABC"), "") << "no record file yet";
    EXPECT_TRUE(RemovePackageRecord(L"ABC")) << "nothing to remove is no failure";

    EXPECT_TRUE(SavePackageRecord(L"ABC", kDigestA));
    EXPECT_TRUE(SavePackageRecord(L"DEF", kDigestB));
    EXPECT_EQ(FindPackageRecord(L"ABC"), kDigestA);
    EXPECT_EQ(FindPackageRecord(L"DEF"), kDigestB);
    EXPECT_EQ(FindPackageRecord(L"abc"), "") << "codes are compared exactly";

    // After the first save the file is 0600 and its folder 0700.
    EXPECT_EQ(ModeOf(RecordFile()), 0600u);
    EXPECT_EQ(ModeOf(RecordFile().parent_path()), 0700u);

    // Upper-case digits are kept in lower case; a second save replaces.
    std::string upper = kDigestB;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(SavePackageRecord(L"ABC", upper));
    EXPECT_EQ(FindPackageRecord(L"ABC"), kDigestB);

    EXPECT_TRUE(RemovePackageRecord(L"ABC"));
    EXPECT_EQ(FindPackageRecord(L"ABC"), "");
    EXPECT_EQ(FindPackageRecord(L"DEF"), kDigestB) << "other codes stay";
    EXPECT_EQ(ModeOf(RecordFile()), 0600u) << "rewrites keep the file private";
}

TEST_F(PHPackageRecordTest, RefusedInput)
{
    // Each pair must be refused: an empty code, an empty digest, 63 or 65 digits, or 64 characters
    // ending in a non-hex letter or a space.
    const std::pair<CJXString, std::string> refused[] = {
        {L"", kDigestA},
        {L"ABC", ""},
        {L"ABC", kDigestA.substr(1)},
        {L"ABC", kDigestA + "0"},
        {L"ABC", kDigestA.substr(1) + "g"},
        {L"ABC", kDigestA.substr(1) + " "},
    };
    for (const auto& [code, digest] : refused) {
        EXPECT_FALSE(SavePackageRecord(code, digest)) << code << " " << digest;
        EXPECT_EQ(FindPackageRecord(code), "");
    }
    // A refused save must not create the record file.
    EXPECT_FALSE(fs::exists(RecordFile())) << "nothing written";
    EXPECT_EQ(FindPackageRecord(L""), "");
}

TEST_F(PHPackageRecordTest, CodesThatLookLikeTheFormatStayApart)
{
    // These codes hold a space, a newline, non-ASCII characters, and a digest after a space;
    // digests alternate so a neighbour mix-up would show.
    const CJXString codes[] = {L"A", L"A B", L"A\nB", L"AB", L"\u00c4\u4e2d", CJXString(L"A ") + CJXString::FromUTF8String(kDigestB.c_str())};
    for (std::size_t i = 0; i < std::size(codes); ++i)
        ASSERT_TRUE(SavePackageRecord(codes[i], i % 2 ? kDigestA : kDigestB)) << i;
    for (std::size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(FindPackageRecord(codes[i]), i % 2 ? kDigestA : kDigestB) << i;
    EXPECT_TRUE(RemovePackageRecord(L"A"));
    EXPECT_EQ(FindPackageRecord(L"A"), "");
    EXPECT_EQ(FindPackageRecord(L"A B"), kDigestA);
    EXPECT_EQ(FindPackageRecord(L"AB"), kDigestA);
}

TEST_F(PHPackageRecordTest, KeyedByProductFolder)
{
    // A record of the same code made for another product folder (another
    // system root) is neither found nor removed here.
    const std::string otherProduct = HexOf("/elsewhere/var/lib/Norvane/Kestrova Packhall");
    // A hand-built line: the digest, the hex of another product folder's path, then the hex of the
    // code.
    const std::string foreign = kDigestA + " " + otherProduct + " " + HexOf("ABC") + "\n";
    ASSERT_TRUE(fs::create_directories(RecordFile().parent_path()));
    PackhallTest::WriteFile(RecordFile(), foreign);

    EXPECT_EQ(FindPackageRecord(L"ABC"), "");
    EXPECT_TRUE(SavePackageRecord(L"ABC", kDigestB));
    EXPECT_EQ(FindPackageRecord(L"ABC"), kDigestB);
    EXPECT_TRUE(RemovePackageRecord(L"ABC"));
    // After a save and a remove, the file must hold the foreign line exactly as written.
    EXPECT_EQ(PackhallTest::ReadFile(RecordFile()), foreign);
}

TEST_F(PHPackageRecordTest, ConcurrentWritersLoseNothing)
{
    // Each thread opens the lock file itself, so the lock serialises them as
    // it serialises processes.
    std::vector<std::thread> writers;
    // 6 threads of 15 saves give 90 distinct codes, and each must read back with its digest
    // afterwards.
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 15; ++i)
                EXPECT_TRUE(SavePackageRecord(CJXString::FromFormat(L"C%d_%d", t, i), (t + i) % 2 ? kDigestA : kDigestB));
        });
    for (auto& w : writers)
        w.join();
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ(FindPackageRecord(CJXString::FromFormat(L"C%d_%d", t, i)), (t + i) % 2 ? kDigestA : kDigestB);
}
