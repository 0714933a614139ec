#pragma once

// Folder watches: a watcher tells one callback target that something changed
// somewhere in a folder tree, after the changes have settled for a latency.
// The receiver re-reads the folder itself; no detail is reported. A watcher
// belongs to the thread that created it: callbacks arrive on that thread's
// run loop, and it must be destroyed there.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

class IJXDirectoryWatcher;

class IJXDirectoryWatcherCallbackTarget {
public:
    virtual void OnDirectoryChange(const IJXDirectoryWatcher* watcher) = 0;
    virtual ~IJXDirectoryWatcherCallbackTarget() = default;
};

class IJXDirectoryWatcher {
public:
    // The text given to Create, unchanged.
    virtual CJXString GetWatchedDirectoryPath() const = 0;
    // Stops the watch; no callback follows.
    virtual ~IJXDirectoryWatcher() = default;

    // A started watcher (the caller owns it), or null when path is empty or
    // not absolute or target is null. The folder need not exist yet. The
    // target must outlive the watcher.
    static IJXDirectoryWatcher* Create(const CJXString& path, IJXDirectoryWatcherCallbackTarget* target,
                                       unsigned int latencyMilliseconds);
    static IJXDirectoryWatcher* Create(const boost::filesystem::path& path, IJXDirectoryWatcherCallbackTarget* target,
                                       unsigned int latencyMilliseconds);
};

// Test seam: replaces the call that starts the system's folder notification
// (inotify_init1 with its flags) for the watches made afterwards; null
// restores it. A replacement that fails shows how watches behave when the
// system grants no more notification instances.
using JXNotifyStart = int (*)(int flags);
void JXDirectoryWatcherSetNotifyStart(JXNotifyStart start);
