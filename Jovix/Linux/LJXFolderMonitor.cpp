#include "Jovix/Linux/LJXFolderMonitor.h"

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// What counts as a change in the tree. Opening, reading and closing a file
// without writing are left out: readers of the folder would otherwise make
// themselves reload without end. Every watch of the shared instance asks for
// this mask (a second watch of one folder replaces the first one's mask).
constexpr uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What matters on the parent while the folder is missing.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

std::atomic<JXNotifyStart> g_notifyStart{nullptr};

int StartNotify(int flags)
{
    const JXNotifyStart start = g_notifyStart.load();
    return start ? start(flags) : inotify_init1(flags);
}

// Refusals that come from the system's limits on instances and watches: the
// tree is polled instead.
bool IsLimit(int error)
{
    return error == ENOSPC || error == ENOMEM || error == EMFILE || error == ENFILE;
}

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

// Calls visit(dir, entry) for every entry of the folder but "." and "..".
template <class Visit>
void ForEachEntry(const std::string& folder, Visit visit)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            visit(dir, entry);
    }
    closedir(dir);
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

uint64_t Fnv(uint64_t hash, const void* bytes, size_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        hash ^= p[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// What a poll compares of one entry: its place, kind, identity, size and the
// times of its last change (reading changes neither).
uint64_t EntryDigest(const std::string& relative, const struct stat& info)
{
    uint64_t hash = Fnv(14695981039346656037ull, relative.data(), relative.size());
    const long long fields[] = {static_cast<long long>(info.st_mode), static_cast<long long>(info.st_ino),
                                static_cast<long long>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                                info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    return Fnv(hash, fields, sizeof fields);
}

} // namespace

void JXDirectoryWatcherSetNotifyStart(JXNotifyStart start)
{
    g_notifyStart = start;
}

// The inotify instance that the monitors of one run loop (one thread) share,
// read on that run loop. Each event goes to the monitors that watch its
// folder; several monitors may watch one folder (one watch descriptor).
class LJXNotifyInstance {
public:
    // The run loop's instance, made on first use, with the monitor as one
    // more user; null (errno set) when no instance can be started.
    static LJXNotifyInstance* Acquire(GMainContext* context, LJXFolderMonitor* monitor)
    {
        std::lock_guard<std::mutex> guard(InstancesLock());
        LJXNotifyInstance*& instance = Instances()[context];
        if (!instance) {
            const int fd = StartNotify(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) {
                const int error = errno;
                Instances().erase(context);
                errno = error;
                return nullptr;
            }
            instance = new LJXNotifyInstance(fd, context);
        }
        instance->m_users.insert(monitor);
        return instance;
    }

    // The monitor leaves, with every watch it still had; the last one closes
    // the instance.
    void Release(LJXFolderMonitor* monitor)
    {
        m_users.erase(monitor);
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            it->second.erase(monitor);
            if (it->second.empty()) {
                inotify_rm_watch(m_fd, it->first);
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
        if (m_users.empty()) {
            {
                std::lock_guard<std::mutex> guard(InstancesLock());
                Instances().erase(m_context);
            }
            delete this;
        }
    }

    // A watch of the folder for the monitor; -1 (errno set) when refused.
    int Add(const std::string& folder, uint32_t flags, LJXFolderMonitor* monitor)
    {
        const int wd = inotify_add_watch(m_fd, folder.c_str(), kTreeMask | flags);
        if (wd >= 0)
            m_watches[wd].insert(monitor);
        return wd;
    }

    // The monitor no longer needs the watch; the last one removes it.
    void Remove(int wd, LJXFolderMonitor* monitor)
    {
        auto found = m_watches.find(wd);
        if (found == m_watches.end())
            return;
        found->second.erase(monitor);
        if (found->second.empty()) {
            inotify_rm_watch(m_fd, wd);
            m_watches.erase(found);
        }
    }

private:
    LJXNotifyInstance(int fd, GMainContext* context) : m_fd(fd), m_context(context)
    {
        m_source = g_unix_fd_source_new(m_fd, G_IO_IN);
        g_source_set_callback(m_source, G_SOURCE_FUNC(&LJXNotifyInstance::OnReadable), this, nullptr);
        g_source_attach(m_source, context);
    }

    ~LJXNotifyInstance()
    {
        g_source_destroy(m_source);
        g_source_unref(m_source);
        close(m_fd);
    }

    static gboolean OnReadable(gint, GIOCondition, gpointer data)
    {
        static_cast<LJXNotifyInstance*>(data)->ReadEvents();
        return G_SOURCE_CONTINUE;
    }

    void ReadEvents()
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
                Deliver(*event);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Deliver(const inotify_event& event)
    {
        // Monitors only change their own watches while handling an event
        // (none ends or starts another), so each one on the list as it was
        // still gets the event.
        if (event.mask & IN_Q_OVERFLOW) {
            const std::vector<LJXFolderMonitor*> everyone(m_users.begin(), m_users.end());
            for (LJXFolderMonitor* monitor : everyone)
                monitor->Handle(event);
            return;
        }
        auto found = m_watches.find(event.wd);
        if (found == m_watches.end())
            return; // a watch already dropped
        const std::vector<LJXFolderMonitor*> watchers(found->second.begin(), found->second.end());
        for (LJXFolderMonitor* monitor : watchers)
            monitor->Handle(event);
        // The system has dropped the watch.
        if (event.mask & IN_IGNORED)
            m_watches.erase(event.wd);
    }

    // The instances by run loop; only the map is shared between threads.
    // Never destroyed: monitors of singletons end during the process's exit.
    static std::map<GMainContext*, LJXNotifyInstance*>& Instances()
    {
        static auto* instances = new std::map<GMainContext*, LJXNotifyInstance*>();
        return *instances;
    }
    static std::mutex& InstancesLock()
    {
        static auto* lock = new std::mutex();
        return *lock;
    }

    int m_fd;
    GMainContext* m_context;
    GSource* m_source = nullptr;
    std::set<LJXFolderMonitor*> m_users;
    std::map<int, std::set<LJXFolderMonitor*>> m_watches;
};

struct LJXFolderMonitorCallbacks {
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

    static gboolean OnPoll(gpointer data)
    {
        static_cast<LJXFolderMonitor*>(data)->Poll();
        return G_SOURCE_CONTINUE;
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

    m_instance = LJXNotifyInstance::Acquire(m_context, this);
    if (!m_instance) {
        StartPolling("no inotify instance can be started", errno);
        return;
    }
    Arm();
    PollAtWatchLimit();
}

LJXFolderMonitor::~LJXFolderMonitor()
{
    if (m_window) {
        g_source_destroy(m_window);
        g_source_unref(m_window);
    }
    if (m_poll) {
        g_source_destroy(m_poll);
        g_source_unref(m_poll);
    }
    if (m_instance)
        m_instance->Release(this);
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

int LJXFolderMonitor::AddWatch(const std::string& folder, uint32_t flags)
{
    const int wd = m_instance->Add(folder, flags, this);
    if (wd < 0 && IsLimit(errno))
        m_limitReached = true;
    return wd;
}

void LJXFolderMonitor::StartPolling(const char* why, int error)
{
    if (m_poll)
        return;
    if (m_instance)
        Disarm();
    JXLog(EJXLogLevel::Warning, "folder watch on \"%s\": %s (%s); polling every %u ms instead", m_root.c_str(), why,
          std::strerror(error), m_latency);
    m_digest = TreeDigest();
    m_poll = g_timeout_source_new(std::max(m_latency, 10u));
    g_source_set_callback(m_poll, &LJXFolderMonitorCallbacks::OnPoll, this, nullptr);
    g_source_attach(m_poll, m_context);
}

void LJXFolderMonitor::PollAtWatchLimit()
{
    if (m_limitReached)
        StartPolling("the system's limit of watches is reached", ENOSPC);
}

void LJXFolderMonitor::Poll()
{
    const uint64_t digest = TreeDigest();
    if (digest == m_digest)
        return;
    m_digest = digest;
    // The receiver may destroy the monitor; nothing of it is used after.
    const std::function<void()> onChange = m_onChange;
    if (onChange)
        onChange();
}

uint64_t LJXFolderMonitor::TreeDigest() const
{
    struct stat info;
    if (stat(m_root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 1; // no folder (yet)
    // Entries are summed, so the order in which folders list them does not
    // matter; subfolders reached through links are not followed.
    uint64_t sum = EntryDigest(std::string(), info);
    std::vector<std::string> pending{std::string()};
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        const std::string folder = relative.empty() ? m_root : m_root + "/" + relative;
        ForEachEntry(folder, [&](DIR* dir, const dirent* entry) {
            const std::string name = relative.empty() ? entry->d_name : relative + "/" + entry->d_name;
            if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            sum += EntryDigest(name, info);
            if (S_ISDIR(info.st_mode))
                pending.push_back(name);
        });
    }
    return sum;
}

bool LJXFolderMonitor::Arm()
{
    if (WatchTree(m_root)) {
        m_failureLogged = false;
        return true;
    }
    if (m_limitReached)
        return false;
    // The folder is missing (or not a folder): wait on the nearest existing
    // parent for it to be made.
    for (std::string parent = ParentOf(m_root); !parent.empty(); parent = ParentOf(parent)) {
        const int wd = AddWatch(parent, 0);
        if (wd < 0) {
            if (m_limitReached)
                return false;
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
            m_instance->Remove(m_parentWd, this);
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
        m_instance->Remove(entry.first, this);
    m_folders.clear();
    m_rootWd = -1;
    if (m_parentWd >= 0)
        m_instance->Remove(m_parentWd, this);
    m_parentWd = -1;
    m_parent.clear();
}

void LJXFolderMonitor::Rearm()
{
    Disarm();
    Arm();
    PollAtWatchLimit();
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
        const int wd = AddWatch(folder, isRoot ? 0 : IN_DONT_FOLLOW);
        if (wd < 0) {
            if (m_limitReached)
                return false;
            // A folder that went away again meanwhile is no failure; nor
            // is a subfolder the user may not read (another user's private
            // folder in a shared folder): nothing in it could be seen.
            if (errno != ENOENT && errno != ENOTDIR && !(errno == EACCES && !isRoot))
                LogFailure("cannot watch", folder, errno);
            continue;
        }
        m_folders[wd] = folder;
        if (isRoot)
            m_rootWd = wd;
        if (folder == top)
            topWatched = true;
        ForEachEntry(folder, [&](DIR*, const dirent* entry) {
            if (IsFolderEntry(folder, entry))
                pending.push_back(Join(folder, entry->d_name));
        });
    }
    return topWatched;
}

void LJXFolderMonitor::UnwatchTree(const std::string& top)
{
    const std::string prefix = top + "/";
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (it->second == top || it->second.compare(0, prefix.size(), prefix) == 0) {
            m_instance->Remove(it->first, this);
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void LJXFolderMonitor::Handle(const inotify_event& event)
{
    if (m_poll)
        return;
    if (event.mask & IN_Q_OVERFLOW) {
        // Events were lost: take the whole tree up again.
        Rearm();
        return;
    }
    if (event.wd == m_parentWd && m_parentWd >= 0) {
        // The parent's watch is shared with monitors that watch it as a tree;
        // only what concerns the way down matters here.
        if (!(event.mask & kParentMask))
            return;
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
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            WatchTree(child);
            PollAtWatchLimit();
        } else if (event.mask & IN_MOVED_FROM) {
            UnwatchTree(child);
        }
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
