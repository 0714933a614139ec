#include "Jovix/Linux/LJXFolderMonitor.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What counts as a change in the tree. Opening, reading and closing a file
// without writing are left out: readers of the folder would otherwise make
// themselves reload without end.
constexpr uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What matters on the parent while the folder is missing.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return path.size() > 1 ? "/" : std::string();
    return path.substr(0, slash);
}

std::string Join(const std::string& folder, const char* name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

bool IsFolderEntry(const std::string& folder, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN)
        return false;
    struct stat info;
    return lstat(Join(folder, entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

struct LJXFolderMonitorCallbacks {
    static gboolean OnReadable(gint, GIOCondition, gpointer data)
    {
        static_cast<LJXFolderMonitor*>(data)->ReadEvents();
        return G_SOURCE_CONTINUE;
    }

    static gboolean OnWindowEnd(gpointer data)
    {
        auto* self = static_cast<LJXFolderMonitor*>(data);
        g_source_unref(self->m_window);
        self->m_window = nullptr;
        // The receiver may destroy the monitor; keep the function alive.
        const std::function<void()> onChange = self->m_onChange;
        if (onChange)
            onChange();
        return G_SOURCE_REMOVE;
    }
};

LJXFolderMonitor::LJXFolderMonitor(const std::string& path, unsigned int latencyMilliseconds,
                                   std::function<void()> onChange)
    : m_root(path), m_latency(latencyMilliseconds), m_onChange(std::move(onChange))
{
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    m_context = CJXRunLoop::GetCurrent()->GetContext();
    g_main_context_ref(m_context);

    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        LogFailure("cannot start", m_root, errno);
        return;
    }
    m_fdSource = g_unix_fd_source_new(m_fd, G_IO_IN);
    g_source_set_callback(m_fdSource, G_SOURCE_FUNC(&LJXFolderMonitorCallbacks::OnReadable), this, nullptr);
    g_source_attach(m_fdSource, m_context);
    Arm();
}

LJXFolderMonitor::~LJXFolderMonitor()
{
    if (m_window) {
        g_source_destroy(m_window);
        g_source_unref(m_window);
    }
    if (m_fdSource) {
        g_source_destroy(m_fdSource);
        g_source_unref(m_fdSource);
    }
    if (m_fd >= 0)
        close(m_fd);
    g_main_context_unref(m_context);
}

void LJXFolderMonitor::LogFailure(const char* what, const std::string& path, int error)
{
    if (m_failureLogged)
        return;
    m_failureLogged = true;
    JXLog(EJXLogLevel::Warning, "folder watch on \"%s\": %s \"%s\": %s", m_root.c_str(), what, path.c_str(),
           std::strerror(error));
}

bool LJXFolderMonitor::Arm()
{
    if (WatchTree(m_root)) {
        m_failureLogged = false;
        return true;
    }
    // The folder is missing (or not a folder): wait on the nearest existing
    // parent for it to be made.
    for (std::string parent = ParentOf(m_root); !parent.empty(); parent = ParentOf(parent)) {
        const int wd = inotify_add_watch(m_fd, parent.c_str(), kParentMask);
        if (wd < 0) {
            if (errno != ENOENT && errno != ENOTDIR) {
                LogFailure("cannot watch", parent, errno);
                return false;
            }
            continue;
        }
        m_parentWd = wd;
        m_parent = parent;
        // The folder may have been made while the parent watch was set up.
        if (WatchTree(m_root)) {
            inotify_rm_watch(m_fd, m_parentWd);
            m_parentWd = -1;
            m_parent.clear();
            return true;
        }
        return false;
    }
    return false;
}

void LJXFolderMonitor::Disarm()
{
    for (const auto& entry : m_folders)
        inotify_rm_watch(m_fd, entry.first);
    m_folders.clear();
    m_rootWd = -1;
    if (m_parentWd >= 0)
        inotify_rm_watch(m_fd, m_parentWd);
    m_parentWd = -1;
    m_parent.clear();
}

void LJXFolderMonitor::Rearm()
{
    Disarm();
    Arm();
    NoteChange();
}

bool LJXFolderMonitor::WatchTree(const std::string& top)
{
    std::vector<std::string> pending{top};
    bool topWatched = false;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const bool isRoot = folder == m_root;
        // Subfolders reached through symbolic links are not followed, so a
        // link cannot make the tree endless; the folder itself may be a link.
        const int wd = inotify_add_watch(m_fd, folder.c_str(), kTreeMask | (isRoot ? 0 : IN_DONT_FOLLOW));
        if (wd < 0) {
            // A folder that went away again meanwhile is no failure.
            if (errno != ENOENT && errno != ENOTDIR)
                LogFailure("cannot watch", folder, errno);
            continue;
        }
        m_folders[wd] = folder;
        if (isRoot)
            m_rootWd = wd;
        if (folder == top)
            topWatched = true;
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (IsFolderEntry(folder, entry))
                pending.push_back(Join(folder, entry->d_name));
        }
        closedir(dir);
    }
    return topWatched;
}

void LJXFolderMonitor::UnwatchTree(const std::string& top)
{
    const std::string prefix = top + "/";
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->second == top || it->second.compare(0, prefix.size(), prefix) == 0) {
            inotify_rm_watch(m_fd, it->first);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void LJXFolderMonitor::ReadEvents()
{
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t count = read(m_fd, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            Handle(*event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void LJXFolderMonitor::Handle(const inotify_event& event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: take the whole tree up again.
        Rearm();
        return;
    }
    if (event.wd == m_parentWd && m_parentWd >= 0) {
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            Rearm();
            return;
        }
        // Only the next folder on the way down to the watched one matters.
        const size_t start = m_parent == "/" ? 1 : m_parent.size() + 1;
        const size_t end = m_root.find('/', start);
        const std::string next = m_root.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (event.len > 0 && next == event.name)
            Rearm();
        return;
    }
    auto found = m_folders.find(event.wd);
    if (found == m_folders.end())
        return; // a watch already dropped
    if (event.wd == m_rootWd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
        // The folder itself was removed or moved away: wait for it again.
        Rearm();
        return;
    }
    if (event.mask & IN_IGNORED) {
        m_folders.erase(found);
        return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // Reported to the parent folder as well; its watch goes on IN_IGNORED
        // or with the parent's move event.
        return;
    }
    const std::string folder = found->second;
    if ((event.mask & IN_ISDIR) && event.len > 0) {
        const std::string child = Join(folder, event.name);
        if (event.mask & (IN_CREATE | IN_MOVED_TO))
            WatchTree(child);
        else if (event.mask & IN_MOVED_FROM)
            UnwatchTree(child);
    }
    NoteChange();
}

void LJXFolderMonitor::NoteChange()
{
    if (m_window)
        return;
    m_window = g_timeout_source_new(m_latency);
    g_source_set_callback(m_window, &LJXFolderMonitorCallbacks::OnWindowEnd, this, nullptr);
    g_source_attach(m_window, m_context);
}
