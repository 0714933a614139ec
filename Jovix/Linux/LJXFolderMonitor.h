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

#include <functional>
#include <map>
#include <string>

typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;
struct inotify_event;

class LJXFolderMonitor {
public:
    LJXFolderMonitor(const std::string& path, unsigned int latencyMilliseconds, std::function<void()> onChange);
    ~LJXFolderMonitor();
    LJXFolderMonitor(const LJXFolderMonitor&) = delete;
    LJXFolderMonitor& operator=(const LJXFolderMonitor&) = delete;

    // True while the folder itself is watched (false while waiting for it to
    // be made, or when watching failed).
    bool IsWatchingFolder() const { return m_rootWd >= 0; }
    // Number of folders of the tree being watched.
    size_t WatchedFolderCount() const { return m_folders.size(); }

private:
    friend struct LJXFolderMonitorCallbacks;

    void ReadEvents();

    // Watches the tree, or else the nearest existing parent; true when the
    // tree is watched.
    bool Arm();
    void Disarm();
    // Drops every watch and arms again, reporting a change.
    void Rearm();
    bool WatchTree(const std::string& folder);
    void UnwatchTree(const std::string& folder);
    void Handle(const inotify_event& event);
    void NoteChange();
    void LogFailure(const char* what, const std::string& path, int error);

    std::string m_root;
    unsigned int m_latency;
    std::function<void()> m_onChange;
    GMainContext* m_context = nullptr;
    int m_fd = -1;
    GSource* m_fdSource = nullptr;
    GSource* m_window = nullptr;
    std::map<int, std::string> m_folders; // watch descriptor -> folder path
    int m_rootWd = -1;
    int m_parentWd = -1;      // the nearest existing parent while the folder is missing
    std::string m_parent;
    bool m_failureLogged = false;
};
