#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = boost::filesystem;

namespace Packhall::Linux {

std::optional<SFileIdentity> GetFileIdentity(const fs::path& file)
{
    if (file.empty())
        return std::nullopt;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return SFileIdentity{st.st_dev, st.st_ino};
}

std::optional<SFileIdentity> GetProcessExecutableIdentity(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    struct stat owner {};
    if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != ::geteuid())
        return std::nullopt;
    return GetFileIdentity(base + "/exe");
}

std::vector<pid_t> FindProcessesRunning(const SFileIdentity& executable, pid_t skip)
{
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == skip)
            continue;
        auto identity = GetProcessExecutableIdentity(static_cast<pid_t>(pid));
        if (identity && *identity == executable)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

fs::path GetOwnExecutablePath()
{
    boost::system::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

pid_t SpawnProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   bool reapInBackground, int output)
{
    if (program.empty())
        return -1;

    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(program.string());
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    if (output >= 0) {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, output, 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Only standard input, output and error reach the child: a lock or
    // socket of the starter must not live on in the programs it starts.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with no blocked signals and default handlers, in its
    // own session, so it lives on independently of its starter.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;

    if (reapInBackground) {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return pid;
}

bool WaitForChild(pid_t pid, int* exitStatus)
{
    if (pid <= 0)
        return false;
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            if (exitStatus)
                *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

fs::path FindProgramInPath(const std::string& name)
{
    gchar* found = g_find_program_in_path(name.c_str());
    fs::path program = found ? found : "";
    g_free(found);
    return program;
}

bool WaitForChildWithin(pid_t pid, std::chrono::milliseconds limit, int* exitStatus)
{
    if (pid <= 0)
        return false;
    // The child is waited for on a thread of its own, which goes on waiting
    // when the time is up, so that it never stays a zombie.
    struct SEnd {
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        int status = -1;
    };
    const auto end = std::make_shared<SEnd>();
    std::thread([pid, end] {
        int status = -1;
        if (!WaitForChild(pid, &status))
            status = -1; // not a child of this process: nothing to wait for
        const std::lock_guard<std::mutex> guard(end->lock);
        end->done = true;
        end->status = status;
        end->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(end->lock);
    if (!end->ended.wait_for(guard, limit, [&] { return end->done; }))
        return false;
    if (exitStatus)
        *exitStatus = end->status;
    return true;
}

bool IsProcessAlive(pid_t pid)
{
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    // The state follows the closing parenthesis of the command name.
    const char* close = std::strrchr(buffer, ')');
    if (!close || close[1] == '\0' || close[2] == '\0')
        return false;
    char state = close[2];
    return state != 'Z' && state != 'X';
}

bool KillProcess(pid_t pid)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    if (::kill(pid, SIGKILL) != 0)
        return false;
    // The callers go on to replace or restart what they stopped, so give the
    // system a moment to take the process away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (IsProcessAlive(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// A folder only the calling user can enter, for the lock files.
fs::path GetPrivateRuntimeDirectory()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
            return runtime;
    }
    // Without a runtime folder: a private folder of our own in /tmp, used only
    // when it really is ours and closed to others.
    fs::path fallback = "/tmp/packhall-runtime-" + std::to_string(::geteuid());
    ::mkdir(fallback.c_str(), 0700);
    struct stat st {};
    if (::lstat(fallback.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0)
        return fallback;
    return {};
}

std::string GetSingleInstanceName(const fs::path& executable)
{
    // One name per executable file: two copies of the same program in
    // different folders are different programs.
    auto identity = GetFileIdentity(executable);
    if (!identity)
        return {};
    return "packhall-" + executable.filename().string() + "-" + std::to_string(identity->device) + "-"
        + std::to_string(identity->inode);
}

int TakeSingleInstanceLockDescriptor(const fs::path& executable, ELockResult_t& result)
{
    result = ELockResult_t::Unavailable;
    const std::string name = GetSingleInstanceName(executable);
    fs::path folder = GetPrivateRuntimeDirectory();
    if (name.empty() || folder.empty())
        return -1;
    const fs::path lockPath = folder / (name + ".lock");
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        result = ELockResult_t::Acquired;
        return fd;
    }
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        result = ELockResult_t::HeldByAnother;
    return -1;
}

ELockResult_t TakeSingleInstanceLock(const fs::path& executable)
{
    ELockResult_t result;
    TakeSingleInstanceLockDescriptor(executable, result); // kept open (and locked) until exit
    return result;
}

namespace {

bool IsReservedInExec(char c)
{
    return std::strchr(" \t\n\"'\\><~|&;$*?#()`", c) != nullptr;
}

// Desktop entries are GLib key files; GLib handles the escapes of their
// string values (\s, \n, \t, \r and \\).
using KeyFile = std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)>;
constexpr const char* kExecKey = "Exec";

KeyFile NewKeyFile()
{
    return KeyFile(g_key_file_new(), &g_key_file_unref);
}

// The string value of the Exec key of the main group with its escapes
// undone; empty when there is none or its escapes are bad (GLib still hands
// out such a value, and reports the error beside it).
std::optional<std::string> ExecLine(GKeyFile* file)
{
    GError* error = nullptr;
    gchar* text = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, kExecKey, &error);
    std::optional<std::string> result;
    if (text && !error)
        result = text;
    g_free(text);
    if (error)
        g_error_free(error);
    return result;
}

// The arguments of an Exec line whose string escapes are undone.
std::optional<std::vector<std::string>> ParseExecLine(const std::string& line)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string argument;
        bool fieldCode = false;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == line.size())
                        return std::nullopt;
                    char next = line[i++];
                    if (next != '"' && next != '`' && next != '$' && next != '\\')
                        return std::nullopt;
                    c = next;
                }
                argument += c;
            }
            if (!closed || (i < line.size() && line[i] != ' '))
                return std::nullopt;
        } else {
            while (i < line.size() && line[i] != ' ') {
                char c = line[i++];
                if (IsReservedInExec(c))
                    return std::nullopt;
                argument += c;
            }
            // A lone field code such as %f or %U stands for files the
            // launcher passes; it is no argument of its own.
            fieldCode = argument.size() == 2 && argument[0] == '%' && argument[1] != '%';
        }
        std::string unescaped;
        for (size_t k = 0; k < argument.size(); ++k) {
            unescaped += argument[k];
            if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%')
                ++k;
        }
        if (!fieldCode)
            arguments.push_back(unescaped);
    }
    return arguments;
}

} // namespace

std::string MakeDesktopExecValue(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& argument : command) {
        if (argument.empty())
            return {};
        std::string quoted = "\"";
        for (char c : argument) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f)
                return {}; // not representable in one line
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
            if (c == '%')
                quoted += '%'; // a literal percent sign, not a field code
        }
        quoted += '"';
        if (!line.empty())
            line += ' ';
        line += quoted;
    }
    // The value itself is a desktop-entry string, escaped once more.
    KeyFile file = NewKeyFile();
    g_key_file_set_string(file.get(), G_KEY_FILE_DESKTOP_GROUP, kExecKey, line.c_str());
    gchar* value = g_key_file_get_value(file.get(), G_KEY_FILE_DESKTOP_GROUP, kExecKey, nullptr);
    std::string result = value ? value : "";
    g_free(value);
    return result;
}

std::optional<std::vector<std::string>> ParseDesktopExecValue(const std::string& value)
{
    KeyFile file = NewKeyFile();
    g_key_file_set_value(file.get(), G_KEY_FILE_DESKTOP_GROUP, kExecKey, value.c_str());
    auto line = ExecLine(file.get());
    return line ? ParseExecLine(*line) : std::nullopt;
}

std::optional<std::vector<std::string>> ReadDesktopEntryCommand(const fs::path& entry)
{
    KeyFile file = NewKeyFile();
    if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    auto line = ExecLine(file.get());
    return line ? ParseExecLine(*line) : std::nullopt;
}

fs::path GetAutostartDirectory()
{
    fs::path config = GetCurrUserConfigDirectory();
    return config.empty() ? fs::path() : config / "autostart";
}

} // namespace Packhall::Linux
