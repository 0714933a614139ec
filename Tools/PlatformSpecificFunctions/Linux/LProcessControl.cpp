// Program control on Linux: /proc for finding programs, posix_spawn for
// starting them, signals for stopping them, flock for single instance and an
// XDG autostart entry for the login item.
#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopWindows.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

std::vector<std::string> ArgumentList(const CJXString& argument)
{
    if (argument.IsEmpty())
        return {};
    return {std::string(argument.GetUTF8Buffer())};
}

// The name of the autostart entry this system adds to the session.
constexpr const char* kAutostartEntryName = "KVPHAutostart.desktop";
constexpr const char* kAutostartProgramName = "KVPHAutostart";

// The first argument of the Exec line of a desktop entry; empty when the file
// has none that can be read.
fs::path ExecProgramOfEntry(const fs::path& entry)
{
    auto command = Linux::ReadDesktopEntryCommand(entry);
    return command && !command->empty() ? fs::path(command->front()) : fs::path();
}


std::mutex& ExitHandlerLock()
{
    static std::mutex lock;
    return lock;
}

std::function<void()>& ExitHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

bool RunApplication(const fs::path& program, const CJXString& argument, bool)
{
    if (Linux::SpawnProgram(program, ArgumentList(argument), true) > 0)
        return true;
    JXLog(EJXLogLevel::Error, "RunApplication: cannot start %s", program.c_str());
    return false;
}

bool RunApplicationSync(const fs::path& program, const CJXString& argument, bool, unsigned long)
{
    pid_t pid = Linux::SpawnProgram(program, ArgumentList(argument), false);
    if (pid <= 0) {
        JXLog(EJXLogLevel::Error, "RunApplicationSync: cannot start %s", program.c_str());
        return false;
    }
    if (!Linux::WaitForChild(pid)) {
        JXLog(EJXLogLevel::Error, "RunApplicationSync: cannot wait for %s", program.c_str());
        return false;
    }
    return true;
}

bool IsApplicationAlreadyRunning(const fs::path& program)
{
    auto identity = Linux::GetFileIdentity(program);
    return identity && !Linux::FindProcessesRunning(*identity).empty();
}

bool IsAnotherCopyOfApplicationAlreadyRunning()
{
    fs::path self = Linux::GetOwnExecutablePath();
    if (self.empty())
        return false;
    switch (Linux::TakeSingleInstanceLock(self)) {
    case Linux::ELockResult_t::Acquired:
        return false;
    case Linux::ELockResult_t::HeldByAnother:
        return true;
    case Linux::ELockResult_t::Unavailable:
        break;
    }
    // No lock can be taken: fall back to looking for the program in the
    // process list.
    auto identity = Linux::GetFileIdentity("/proc/self/exe");
    return identity && !Linux::FindProcessesRunning(*identity, ::getpid()).empty();
}

void ActivateWindowWithTitle(const CJXString&)
{
    // The running copy's windows carry the program's name as their window
    // class; the window manager raises them, which a program cannot do for
    // its own window on every desktop.
    const fs::path self = Linux::GetOwnExecutablePath();
    if (!self.empty())
        Linux::ActivateWindowsOfClass(self.filename().string());
}

bool TerminateApplication(const fs::path& program)
{
    auto identity = Linux::GetFileIdentity(program);
    if (!identity)
        return false;
    auto pids = Linux::FindProcessesRunning(*identity, ::getpid());
    return !pids.empty() && Linux::KillProcess(pids.front());
}

void ExitApplication()
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(ExitHandlerLock());
        handler = ExitHandler();
    }
    if (handler)
        handler();
    else
        ::kill(::getpid(), SIGTERM);
}

void SetExitApplicationHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> guard(ExitHandlerLock());
    ExitHandler() = std::move(handler);
}

int GetPIDByProcessName(const fs::path& program)
{
    auto identity = Linux::GetFileIdentity(program);
    if (!identity)
        return -1;
    auto pids = Linux::FindProcessesRunning(*identity);
    return pids.empty() ? -1 : pids.front();
}

bool SetLaunchOnSystemStartup(bool launch)
{
    const fs::path self = Linux::GetOwnExecutablePath();
    const fs::path folder = Linux::GetAutostartDirectory();
    boost::system::error_code ec;
    if (!launch) {
        if (folder.empty() || self.empty() || !fs::is_directory(folder, ec))
            return true;
        auto selfIdentity = Linux::GetFileIdentity(self);
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path entry = it->path();
            if (entry.extension() != ".desktop")
                continue;
            fs::path program = ExecProgramOfEntry(entry);
            if (program.empty())
                continue;
            auto identity = Linux::GetFileIdentity(program);
            if (program == self || (identity && selfIdentity && *identity == *selfIdentity))
                fs::remove(entry, ec);
        }
        return true;
    }

    if (self.empty())
        return false;
    const fs::path autostart = self.parent_path() / kAutostartProgramName;
    std::string exec = Linux::MakeDesktopExecValue({autostart.string()});
    if (folder.empty() || exec.empty())
        return true; // not representable or no place for it; not reported
    fs::create_directories(folder, ec);
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=Packhall\n"
          << "Exec=" << exec << "\n"
          << "NoDisplay=true\n"
          << "X-GNOME-Autostart-enabled=true\n";
    JXFileUtilities::WriteFileWhole((folder / kAutostartEntryName).string(), entry.str(), 0644);
    return true;
}

bool IsInstallationRunning()
{
    return false;
}

} // namespace Packhall
