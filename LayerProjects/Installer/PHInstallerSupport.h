#pragma once
// Small helpers the installer's operations share: the name rules of queue
// folder entries, the pause between steps (replaceable by tests), the log,
// and what the installer asks of the files it reads from and writes whole
// into the shared folders.

#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXString.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>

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

// The largest queue descriptor, installed record or journal that is read:
// far above any item document, so that a planted huge file is refused
// rather than read whole.
inline constexpr std::uint64_t kMaxDescriptorSize = Linux::kQueueDescriptorSizeLimit;

// What a descriptor in a shared folder must be to be read: a regular file
// with no second name, at most kMaxDescriptorSize bytes; with `own` a file of
// this user's (the queue files the user's own programs made).
SJXEntryRules DescriptorRules(bool own);
// What a package must be: this user's own regular file with no second name,
// of any size (its unpacked size is checked against the free space).
SJXEntryRules PackageRules();

// Tells the user that the item could not be installed, why (`reason`), and
// what became of it and what to do (`outcome`), in one notice; logs it too.
void TellInstallFailure(const CJXString& code, const std::string& reason, const wchar_t* outcome);

// What an entry is and whose, in words for a notice: "a FIFO of user ben".
std::string DescribeEntry(const struct stat& status);

// One log line: the entry of the folder was refused, and why; left alone.
void LogRefused(const CJXSharedFolder& folder, const std::string& name, int error);

// Six random letters and digits: a part of a name no other process can
// claim first.
std::string RandomSuffix();

// Writes the bytes whole as the file `name` of the folder: into a new
// hidden file beside it ("." + name + "." + six letters, never through an
// entry that is there), flushed, then renamed to the name, so that readers
// see the old file or the whole new one. Without `replace` an entry of the
// name that is there stays, and the write fails. On failure no temporary
// file is left.
bool WriteFileWhole(const CJXSharedFolder& folder, const std::string& name, const std::string& bytes, bool replace);

} // namespace Packhall
