#include "LayerProjects/Installer/PHInstallerSupport.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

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

bool CopyFileWhole(const fs::path& source, const fs::path& target, bool replace)
{
    boost::system::error_code ec;
    if (!replace && fs::exists(fs::symlink_status(target, ec)))
        return false;
    std::ifstream in(source.string(), std::ios::binary);
    if (!in)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    return JXFileUtilities::WriteFileWhole(target.string(), bytes, 0644);
}

} // namespace Packhall
