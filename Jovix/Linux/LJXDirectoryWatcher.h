#pragma once

// The folder watch over inotify (see LJXFolderMonitor for what counts as a
// change and how changes are grouped).

#include "Jovix/JXDirectoryWatcher.h"
#include "Jovix/Linux/LJXFolderMonitor.h"

#include <string>

class LJXDirectoryWatcher : public IJXDirectoryWatcher {
public:
    // path is the text handed back by GetWatchedDirectoryPath; nativePath the
    // file-system form that is watched.
    LJXDirectoryWatcher(const CJXString& path, const std::string& nativePath, IJXDirectoryWatcherCallbackTarget* target,
                        unsigned int latencyMilliseconds);
    ~LJXDirectoryWatcher() override = default;

    CJXString GetWatchedDirectoryPath() const override { return m_path; }
    const LJXFolderMonitor& GetMonitor() const { return m_monitor; }

private:
    IJXDirectoryWatcherCallbackTarget* m_target;
    CJXString m_path;
    LJXFolderMonitor m_monitor;
};
