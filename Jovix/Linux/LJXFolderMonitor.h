#pragma once

// Watches a folder tree through inotify on the run loop of the creating
// thread and reports that something changed, at most once per latency
// window. The window opens with the first change and closes latency
// milliseconds later, whatever arrives in between, so a steady stream of
// writes still gets a report every window.
//
// Every subfolder is watched, and new subfolders are added as they appear.
// Only changes count: opening, reading and closing without writing do not.
// When the folder does not exist (yet, or any more), the monitor waits on the
// nearest existing parent and takes the folder up again when it is made; the
// folder's removal and its return are both reported as changes.
//
// All monitors of a thread share one inotify instance: the system allows each
// user only a few, shared by every program of the session. When no instance
// can be had, or the system refuses more watches, the monitor polls the tree
// every latency milliseconds instead (and logs that once), so a change is
// still reported.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;
struct inotify_event;
class LJXNotifyInstance;

class LJXFolderMonitor {
public:
    LJXFolderMonitor(const std::string& path, unsigned int latencyMilliseconds, std::function<void()> onChange);
    ~LJXFolderMonitor();
    LJXFolderMonitor(const LJXFolderMonitor&) = delete;
    LJXFolderMonitor& operator=(const LJXFolderMonitor&) = delete;

    // True while the folder itself is watched through inotify (false while
    // waiting for it to be made, when watching failed, and while polling).
    bool IsWatchingFolder() const { return m_rootWd >= 0; }
    // True when the tree is polled instead of watched.
    bool IsPolling() const { return m_poll != nullptr; }
    // Number of folders of the tree being watched.
    size_t WatchedFolderCount() const { return m_folders.size(); }

private:
    friend struct LJXFolderMonitorCallbacks;
    friend class LJXNotifyInstance;

    // Watches the tree, or else the nearest existing parent; true when the
    // tree is watched.
    bool Arm();
    void Disarm();
    // Drops every watch and arms again, reporting a change.
    void Rearm();
    bool WatchTree(const std::string& folder);
    void UnwatchTree(const std::string& folder);
    // One event of the shared instance that concerns one of this monitor's
    // watches (or all of them, for a lost-events notice).
    void Handle(const inotify_event& event);
    void NoteChange();
    void LogFailure(const char* what, const std::string& path, int error);
    // Adds a watch; -1 (errno set) when it cannot be added. A refusal of the
    // system's limits switches the monitor to polling.
    int AddWatch(const std::string& folder, uint32_t flags);
    // Gives up inotify and polls the tree from now on.
    void StartPolling(const char* why, int error);
    // After watches were added: polls from now on when the system refused
    // one for its limits.
    void PollAtWatchLimit();
    void Poll();
    // A digest of the tree as it is now: names, kinds, sizes and times.
    uint64_t TreeDigest() const;

    std::string m_root;
    unsigned int m_latency;
    std::function<void()> m_onChange;
    GMainContext* m_context = nullptr;
    LJXNotifyInstance* m_instance = nullptr;
    GSource* m_window = nullptr;
    std::map<int, std::string> m_folders; // watch descriptor -> folder path
    int m_rootWd = -1;
    int m_parentWd = -1;      // the nearest existing parent while the folder is missing
    std::string m_parent;
    bool m_failureLogged = false;
    bool m_limitReached = false; // a watch was refused for the system's limits
    GSource* m_poll = nullptr;
    uint64_t m_digest = 0;
};
