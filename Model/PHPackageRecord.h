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

} // namespace Packhall
