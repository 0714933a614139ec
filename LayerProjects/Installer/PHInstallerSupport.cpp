#include "LayerProjects/Installer/PHInstallerSupport.h"

#include "Jovix/JXLog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

std::function<void(int)>& Sleeper()
{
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

SJXEntryRules DescriptorRules(bool own)
{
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

std::string RefusalReason(int error)
{
    switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EISDIR: return "it is a folder";
    case EINVAL: return "it is not a regular file";
    case EMLINK: return "it has a second name (a hard link)";
    case EPERM: return "it belongs to another user";
    case EFBIG: return "it is larger than any such file";
    default: return std::strerror(error);
    }
}

void LogRefused(const CJXSharedFolder& folder, const std::string& name, int error)
{
    InstallerLog((folder.Path() / name).string() + " is left alone: " + RefusalReason(error));
}

std::string RandomSuffix()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += letters[device() % (sizeof letters - 1)];
    return suffix;
}

bool WriteFileWhole(const CJXSharedFolder& folder, const std::string& name, const std::string& bytes, bool replace)
{
    std::string temporary;
    CJXDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = "." + name + "." + RandomSuffix();
        fd = folder.CreateFile(temporary, 0644);
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    bool ok = ::fchmod(fd.Get(), 0644) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && folder.Rename(temporary, folder, name, replace);
    if (!ok) {
        const int error = errno;
        folder.Remove(temporary);
        errno = error;
    }
    return ok;
}

bool IsWholeWriteTemporary(const std::string& entry, std::string& target)
{
    const std::size_t suffix = 6;
    if (entry.size() < 3 + suffix || entry.front() != '.' || entry[entry.size() - suffix - 1] != '.')
        return false;
    for (std::size_t i = entry.size() - suffix; i < entry.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    target = entry.substr(1, entry.size() - suffix - 2);
    return true;
}

} // namespace Packhall
