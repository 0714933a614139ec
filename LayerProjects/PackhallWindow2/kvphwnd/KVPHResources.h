#pragma once
// The template files of the window's pages in the Resources folder beside
// the programs, read whole by their numbered names, and the placeholder
// replacement the pages are filled with.

#include <boost/filesystem/path.hpp>

#include <string>

// The Resources folder: the value of PACKHALL_RESOURCES_DIR when set (tests),
// else "Resources" beside the running program. False when neither is known.
bool GetResourceDir(boost::filesystem::path& folder);

// Appends the bytes of the file (relative to the Resources folder) to text;
// true when it could be read, an empty file included.
bool LoadBinaryResource(const std::string& name, std::string& text);

// The file name of a numbered template, null for an unknown number.
const char* RES_ID(int id);

// Every occurrence of needle (not empty) replaced from left to right; the
// search goes on after each inserted replacement.
std::string StringReplace(const std::string& text, const std::string& needle, const std::string& replacement);
