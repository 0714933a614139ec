/*
 * Builds the Linux directory watcher. Both Create overloads return null for an empty or relative
 * path or a null target. Otherwise they make an LJXDirectoryWatcher that keeps the text path for
 * GetWatchedDirectoryPath and hands the native path to an LJXFolderMonitor.
 */
#include "Jovix/Linux/LJXDirectoryWatcher.h"

#include "Jovix/JXFileUtilities.h"

// m_target is declared before m_monitor, so it is set before the monitor starts and can call the
// lambda, which passes this watcher to the target.
LJXDirectoryWatcher::LJXDirectoryWatcher(const CJXString& path, const std::string& nativePath,
                                         IJXDirectoryWatcherCallbackTarget* target, unsigned int latencyMilliseconds)
    : m_target(target), m_path(path),
      m_monitor(nativePath, latencyMilliseconds, [this] { m_target->OnDirectoryChange(this); })
{
}

IJXDirectoryWatcher* IJXDirectoryWatcher::Create(const CJXString& path, IJXDirectoryWatcherCallbackTarget* target,
                                                 unsigned int latencyMilliseconds)
{
    if (path.IsEmpty() || !path.IsAbsolutePath() || !target)
        return nullptr;
    // The native form here is the UTF-8 text of the path.
    return new LJXDirectoryWatcher(path, path.GetUTF8Buffer(), target, latencyMilliseconds);
}

IJXDirectoryWatcher* IJXDirectoryWatcher::Create(const boost::filesystem::path& path,
                                                 IJXDirectoryWatcherCallbackTarget* target,
                                                 unsigned int latencyMilliseconds)
{
    const CJXString text = JXFileUtilities::TextOfPath(path);
    if (text.IsEmpty() || !text.IsAbsolutePath() || !target)
        return nullptr;
    // The native form is watched, so a name whose text form does not
    // convert back byte for byte is still watched correctly.
    return new LJXDirectoryWatcher(text, path.string(), target, latencyMilliseconds);
}
