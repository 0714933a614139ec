#pragma once
// Starting, finding and stopping the programs of the system, single instance
// and the login item.
//
// A program is named by the path of its executable file; its identity is that
// file (device and inode), so a copy in another folder is another program.
// Only processes of the calling user are ever found or stopped.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <functional>

namespace Packhall {

// Starts the program without waiting. A non-empty argument is the program's
// one and only command-line argument (never split, never seen by a shell).
// The child is reaped when it ends. A failed start is written to the system
// log. The bool has no effect on this platform.
bool RunApplication(const boost::filesystem::path& program, const CJXString& argument,
                    bool activate = true);

// The same, then waits until the program has ended; the exit status is not
// examined. A failed start is written to the system log. The bool and the
// time-out have no effect.
bool RunApplicationSync(const boost::filesystem::path& program, const CJXString& argument,
                        bool activate = true, unsigned long timeout = 0);

// True when a process of the calling user runs the program's executable.
bool IsApplicationAlreadyRunning(const boost::filesystem::path& program);

// True when another copy of the calling program already runs. The first copy
// holds a per-user lock for the rest of its life, so of two copies started at
// the same moment exactly one answers false.
bool IsAnotherCopyOfApplicationAlreadyRunning();

// Brings the windows of another running copy of the calling program to the
// front: the window manager activates the windows whose class is the
// program's name (on an X display; elsewhere nothing happens). The title is
// not used.
void ActivateWindowWithTitle(const CJXString& title);

// Forcibly ends the first process of the calling user that runs the program;
// false when there is none or the system refused.
bool TerminateApplication(const boost::filesystem::path& program);

// Asks the running program to quit in the orderly way: calls the handler the
// program registered, or sends the process the terminate signal.
void ExitApplication();
void SetExitApplicationHandler(std::function<void()> handler);

// Process id of the first process of the calling user that runs the program;
// -1 when none.
int GetPIDByProcessName(const boost::filesystem::path& program);

// true: the autostart program "KVPHAutostart" beside the running program
// becomes a login item of the desktop session (an XDG autostart entry);
// false: every autostart entry that starts the running program itself is
// removed. False only when the running program cannot be located.
bool SetLaunchOnSystemStartup(bool launch);

// Always false on this platform.
bool IsInstallationRunning();

} // namespace Packhall
