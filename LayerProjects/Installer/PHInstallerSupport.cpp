/*
 * Implements the installer's shared helpers: splitting queue entry names into name, extension and
 * code; a replaceable sleep and step hook; logging and the failure notice; the file rules for
 * descriptors and packages; and a whole-file writer. The sleeper and the step hook live in
 * function-local statics, so setting one affects every later call in the process until it is set
 * again. An empty function falls back to a real sleep, or to doing nothing.
 */
#include "LayerProjects/Installer/PHInstallerSupport.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/Balloons.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

std::function<void(int)>& Sleeper()
{
    // A function-local static exists on first use, whatever order static objects of other files
    // are built in.
    static std::function<void(int)> sleeper;
    return sleeper;
}

std::function<void()>& StepHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

std::string EntryName(const fs::path& entry)
{
    const std::string file = entry.filename().string();
    // rfind takes the last dot: "a.b.phdx" has the name "a.b" and the extension "phdx", and a file
    // without a dot is all name.
    const std::string::size_type dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string EntryExtension(const fs::path& entry)
{
    const std::string file = entry.filename().string();
    const std::string::size_type dot = file.rfind('.');
    return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

std::string WithoutTildes(const std::string& name)
{
    // find_first_not_of answers npos for an empty or all-tilde name. min clamps it to the size, so
    // substr yields an empty string instead of throwing: "~~" gives "", "~~X" gives "X".
    return name.substr(std::min(name.find_first_not_of('~'), name.size()));
}

CJXString EntryCode(const fs::path& entry)
{
    return CJXString::FromUTF8String(WithoutTildes(EntryName(entry)).c_str());
}

bool IsDescriptorExtension(const std::string& extension)
{
    if (extension.size() != 4)
        return false;
    std::string lower;
    for (char c : extension)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "phdx";
}

void InstallerSleep(int seconds)
{
    if (Sleeper())
        Sleeper()(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void SetInstallerSleeper(std::function<void(int)> sleeper)
{
    Sleeper() = std::move(sleeper);
}

void InstallerStep()
{
    if (StepHook())
        StepHook()();
}

void SetInstallerStepHook(std::function<void()> hook)
{
    StepHook() = std::move(hook);
}

void InstallerLog(const std::string& line)
{
    JXLogText(EJXLogLevel::Warning, line);
}

void TellInstallFailure(const CJXString& code, const std::string& reason, const wchar_t* outcome)
{
    JXLog(EJXLogLevel::Warning, "%s not installed: %s", code.GetUTF8Buffer(), reason.c_str());
    ShowCustomBalloon(PHClientTypes::Result_t(PHClientTypes::ResultFailed), CJXString(L"Installation failed."),
                      code + CJXString(L" could not be installed: ") + CJXString::FromUTF8String(reason.c_str())
                          + CJXString(L". ") + CJXString(outcome));
}

std::string DescribeEntry(const struct stat& status)
{
    const char* kind = "an entry";
    if (S_ISLNK(status.st_mode))
        kind = "a symbolic link";
    else if (S_ISFIFO(status.st_mode))
        kind = "a FIFO";
    else if (S_ISDIR(status.st_mode))
        kind = "a folder";
    else if (S_ISREG(status.st_mode))
        kind = "a file";
    return std::string(kind) + " of user " + Linux::UserName(status.st_uid);
}

SJXEntryRules DescriptorRules(bool own)
{
    // Own descriptors take the user-ownership rules with the size bound. Others get default-built
    // rules with only the size bound set.
    if (own)
        return Linux::OwnFileRules(kMaxDescriptorSize);
    SJXEntryRules rules;
    rules.maxSize = kMaxDescriptorSize;
    return rules;
}

SJXEntryRules PackageRules()
{
    return Linux::OwnFileRules();
}

void LogRefused(const CJXSharedFolder& folder, const std::string& name, int error)
{
    InstallerLog((folder.Path() / name).string() + " is left alone: " + JXRefusalText(error));
}

std::string RandomSuffix()
{
    return JXFileUtilities::RandomLetters(6);
}

bool WriteFileWhole(const CJXSharedFolder& folder, const std::string& name, const std::string& bytes, bool replace)
{
    if (!folder.IsOpen())
        return false;
    if (replace)
        return JXFileUtilities::WriteFileWholeIn(folder.Fd(), name, bytes, 0644);
    // The same, except that an entry at the name stays and the write fails.
    std::string temporary;
    CJXDescriptor fd(JXFileUtilities::CreateTemporaryFileIn(folder.Fd(), name, 0644, temporary));
    const bool ok = fd && ::fchmod(fd.Get(), 0644) == 0 && JXFileUtilities::WriteAll(fd.Get(), bytes.data(), bytes.size())
                    && ::fsync(fd.Get()) == 0 && fd.Close() && folder.Rename(temporary, folder, name, false);
    // errno is saved around the removal, so the caller sees the error of the failed step and not
    // that of the cleanup.
    if (!ok && !temporary.empty()) {
        const int error = errno;
        folder.Remove(temporary);
        errno = error;
    }
    return ok;
}

} // namespace Packhall
