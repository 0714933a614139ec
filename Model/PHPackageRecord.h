#pragma once

// The user's own record of the packages that this user's downloader fetched
// from the catalogue server: for each item code of the product folder, the
// SHA-256 of the package as it arrived. The installer compares a package in
// the shared Downloaded folder with it, so it can tell a package this user's
// downloader fetched over TLS from one that somebody else placed there.
//
// The record is one private file ("PackageRecords", mode 0600) in
// $XDG_DATA_HOME/Norvane/Packhall (a folder of mode 0700), written whole
// through a temporary file and a rename; changes are serialised between
// processes by a lock file beside it. Each line holds the digest, the product
// folder and the item code, the last two hex-encoded UTF-8, so no name can
// break the line format.
//
// Failures travel as return values: false, or an empty text.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace Packhall {

// Records sha256Hex (64 hex digits, stored lower-case) for the item code in
// the current product folder, replacing an earlier record of that code.
// False when the code is empty, the digest is not 64 hex digits or the record
// cannot be written.
bool SavePackageRecord(const CJXString& code, const std::string& sha256Hex);

// The lower-case hex digest recorded for the code in the current product
// folder; empty when there is none or the record cannot be read.
std::string FindPackageRecord(const CJXString& code);

// Removes the record of the code. True when no record of it is left (also
// when there was none).
bool RemovePackageRecord(const CJXString& code);

// The lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string Sha256OfFile(const boost::filesystem::path& file);

// A SHA-256 computed piece by piece, for bytes that pass by while they are
// written elsewhere.
class CPHSha256 {
public:
    CPHSha256();
    ~CPHSha256();
    CPHSha256(const CPHSha256&) = delete;
    CPHSha256& operator=(const CPHSha256&) = delete;

    // False once any step failed; the digest is then empty.
    bool Update(const void* bytes, std::size_t length);
    // Adds the bytes of a file from its start up to `length` bytes (all of
    // it when length is negative). False when the file is shorter or cannot
    // be read.
    bool UpdateFromFile(const boost::filesystem::path& file, long long length = -1);
    // The lower-case hex digest of everything added; ends the computation.
    std::string HexDigest();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

} // namespace Packhall
