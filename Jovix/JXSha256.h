#pragma once

// A SHA-256 computed piece by piece (OpenSSL's EVP interface), for bytes that
// pass by while they are written elsewhere, and for the bytes of a file.
// Failures travel as return values: false, or an empty digest.

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>
#include <string>

class CJXSha256 {
public:
    CJXSha256();
    ~CJXSha256();
    CJXSha256(const CJXSha256&) = delete;
    CJXSha256& operator=(const CJXSha256&) = delete;

    // False once any step failed; the digest is then empty.
    bool Update(const void* bytes, std::size_t length);
    // Adds the bytes of a file from its start up to `length` bytes (all of
    // it when length is negative). False when the file is shorter or cannot
    // be read.
    bool UpdateFromFile(const boost::filesystem::path& file, long long length = -1);
    // As UpdateFromFile, for the bytes of an open file from its start, read
    // without moving its position (a file checked through its descriptor is
    // never opened again by name).
    bool UpdateFromDescriptor(int fd, long long length = -1);
    // Starts again from no bytes.
    bool Reset();
    // Takes over the state of another computation (the bytes it has seen).
    bool CopyFrom(const CJXSha256& other);
    // The lower-case hex digest of everything added; ends the computation.
    std::string HexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};
