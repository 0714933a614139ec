#pragma once
// Small helpers the installer's operations share: the name rules of queue
// folder entries, the pause between steps (replaceable by tests), the log
// and whole-file copies.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>

namespace Packhall {

// The name of a folder entry is its last path component up to its last ".",
// its extension what follows that "." (empty when there is none); its code
// is the name without any leading "~".
std::string EntryName(const boost::filesystem::path& entry);
std::string EntryExtension(const boost::filesystem::path& entry);
CJXString EntryCode(const boost::filesystem::path& entry);
// The file name of an entry without any leading "~".
std::string WithoutTildes(const std::string& name);
// True for the extension "phdx" in any letter case.
bool IsDescriptorExtension(const std::string& extension);

// Pauses between steps for the given number of seconds; tests replace the
// pause to record it instead of waiting.
void InstallerSleep(int seconds);
void SetInstallerSleeper(std::function<void(int seconds)> sleeper);

// Marks the end of one step of an install (a file written, a folder moved):
// the places where the work may be cut off. Tests hook in to stop the
// process there or to look at the folders; without a hook it does nothing.
void InstallerStep();
void SetInstallerStepHook(std::function<void()> hook);

// One line in the system log.
void InstallerLog(const std::string& line);

// Copies a file's bytes to a temporary name beside the target and renames it
// into place, so that readers of the target never see half a file. Without
// `replace` an existing target is left alone and the copy fails.
bool CopyFileWhole(const boost::filesystem::path& source, const boost::filesystem::path& target, bool replace);

} // namespace Packhall
