#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXSharedFolder.h"

#include "Jovix/JXDiskFile.h"
#include "Jovix/JXLog.h"

#include <boost/filesystem/operations.hpp>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets error (when asked for) to what failed on which path and why.
bool Failed(std::string* error, const char* what, const std::string& path, const char* reason)
{
    if (error)
        *error = std::string(what) + " " + path + ": " + reason;
    return false;
}

// The file-system form of a path; empty when it has none.
std::string SystemPath(const CJXString& path)
{
    std::unique_ptr<char[]> raw(getSystemRepresantationToPath(path));
    return raw ? std::string(raw.get()) : std::string();
}

bool StatPath(const CJXString& path, struct stat& st)
{
    std::string p = SystemPath(path);
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool ExistsAsFile(const CJXString& path)
{
    struct stat st;
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool ExistsAsFolder(const CJXString& path)
{
    struct stat st;
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

bool ExistsAtAll(const CJXString& path)
{
    struct stat st;
    return StatPath(path, st);
}

// "/" followed by the components joined with "/".
CJXString AbsoluteFromComponents(const std::vector<CJXString>& components)
{
    CJXString result(L"/");
    result.Append(CJXString::FromPathComponents(components));
    return result;
}

// An absolute path without its last component ("/a/b" gives "/a", "/a" "/").
CJXString WithoutLastComponent(const CJXString& absolutePath)
{
    std::vector<CJXString> components;
    absolutePath.SplitPath(components);
    if (!components.empty())
        components.pop_back();
    return AbsoluteFromComponents(components);
}

// An absolute path with "." and ".." resolved by name and repeated "/"
// collapsed; ".." at the root stays at the root.
CJXString Standardized(const CJXString& absolutePath)
{
    std::vector<CJXString> components;
    absolutePath.SplitPath(components);
    std::vector<CJXString> kept;
    for (const CJXString& c : components) {
        if (c == L".")
            continue;
        if (c == L"..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(c);
    }
    return AbsoluteFromComponents(kept);
}

// A single name: not empty, no "/", not "." or "..".
bool IsSingleName(const CJXString& name)
{
    return !name.IsEmpty() && name.Find(L"/") == CJXString::InvalidPos && name != L"." && name != L"..";
}

} // namespace

bool JXFileUtilities::CreateNewDirectory(const CJXString& path, bool withIntermediateDirectories)
{
    std::string p = SystemPath(path);
    if (p.empty())
        return false;
    if (!withIntermediateDirectories)
        return ::mkdir(p.c_str(), 0777) == 0;
    boost::system::error_code ec;
    boost::filesystem::create_directories(boost::filesystem::path(p), ec);
    return !ec && ExistsAsFolder(path);
}

CJXString JXFileUtilities::CreateEmptyTemporaryFile()
{
    char name[] = "/tmp/temp.XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0)
        return CJXString();
    ::close(fd);
    return CJXString::FromUSASCIIString(name);
}

bool JXFileUtilities::RenameFile(const CJXString& path, const CJXString& newName)
{
    if (!IsSingleName(newName) || path.IsEmpty())
        return false;
    CJXString target;
    if (path.IsAbsolutePath()) {
        target = WithoutLastComponent(path);
    } else {
        std::vector<CJXString> components;
        path.SplitPath(components);
        if (!components.empty())
            components.pop_back();
        target = CJXString::FromPathComponents(components);
    }
    if (target.IsEmpty())
        target = newName;
    else
        target.AppendPathComponent(newName);

    std::string from = SystemPath(path);
    std::string to = SystemPath(target);
    if (from.empty() || to.empty())
        return false;
    // Never replace an existing item.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without the no-replace rename: a hard link refuses an
    // existing target; folders cannot be linked and are refused.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool JXFileUtilities::RemoveFile(const CJXString& path)
{
    return JXDiskFileServiceFunctions_RemoveFile(path);
}

bool JXFileUtilities::DoesFileExist(const CJXString& path)
{
    return ExistsAsFile(path);
}

bool JXFileUtilities::DoesDirectoryExist(const CJXString& path)
{
    return ExistsAsFolder(path);
}

bool JXFileUtilities::SetCurrentDir(const CJXString& path)
{
    std::string p = SystemPath(path);
    return !p.empty() && ::chdir(p.c_str()) == 0;
}

CJXString JXFileUtilities::GetCurrentDir()
{
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? CJXString::FromUTF8String(cwd.get()) : CJXString();
}

bool JXFileUtilities::RemoveEmptyDirectory(const CJXString& path)
{
    return JXDiskFileServiceFunctions_RemoveFile(path);
}

bool JXFileUtilities::RemoveNonEmptyDirectory(const CJXString& path)
{
    return JXDiskFileServiceFunctions_RemoveFile(path);
}

CJXString JXFileUtilities::AppDirectoryOfBundle(const CJXString& bundlePath)
{
    CJXString extension;
    bundlePath.SplitPath(nullptr, nullptr, nullptr, &extension);
    if (extension == L"app" && bundlePath.IsAbsolutePath())
        return WithoutLastComponent(bundlePath);
    return bundlePath;
}

CJXString JXFileUtilities::GetAppDirectoryPath()
{
    boost::system::error_code ec;
    boost::filesystem::path exe = boost::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty())
        return CJXString();
    return AppDirectoryOfBundle(CJXString::FromUTF8String(exe.parent_path().string().c_str()));
}

CJXString JXFileUtilities::BuildAbsolutePath(const CJXString& path, const CJXString& basePath)
{
    if (path.IsEmpty())
        return basePath;
    if (basePath.IsEmpty() || !basePath.IsAbsolutePath() || path.IsAbsolutePath())
        return path;
    CJXString base = ExistsAsFile(basePath) ? WithoutLastComponent(basePath) : basePath;
    std::vector<CJXString> components;
    base.SplitPath(components);
    std::vector<CJXString> tail;
    path.SplitPath(tail);
    components.insert(components.end(), tail.begin(), tail.end());
    CJXString joined = AbsoluteFromComponents(components);
    if (ExistsAtAll(joined))
        return Standardized(joined);
    return path;
}

CJXString JXFileUtilities::BuildRelativePathFromAbsolute(const CJXString& absolutePath, const CJXString& basePath)
{
    if (basePath.IsEmpty())
        return absolutePath;
    std::vector<CJXString> target;
    std::vector<CJXString> base;
    absolutePath.SplitPath(target);
    basePath.SplitPath(base);
    if (target.empty())
        return absolutePath;
    if (absolutePath == basePath)
        return target.back();
    std::size_t common = 0;
    while (common < target.size() && common < base.size() && target[common] == base[common])
        ++common;
    std::size_t up = base.size() - common;
    // A file's own name is not a folder to climb out of; never below zero.
    if (up > 0 && ExistsAsFile(basePath))
        --up;
    CJXString result;
    for (std::size_t i = 0; i < up; ++i)
        result.AppendPathComponent(L"..");
    for (std::size_t i = common; i < target.size(); ++i)
        result.AppendPathComponent(target[i]);
    return result;
}

std::string JXFileUtilities::RandomLetters(size_t count)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One device per thread: making one probes the processor, ~6 us under a
    // hypervisor, which for the temporaries of 100,000 files written in one
    // batch was more than half a second.
    thread_local std::random_device random;
    std::string letters;
    for (size_t i = 0; i < count; ++i)
        letters.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    return letters;
}

bool JXFileUtilities::IsWholeWriteTemporary(const std::string& entry, std::string& target)
{
    const std::size_t suffix = 6;
    if (entry.size() < 3 + suffix || entry.front() != '.' || entry[entry.size() - suffix - 1] != '.')
        return false;
    for (std::size_t i = entry.size() - suffix; i < entry.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(entry[i])))
            return false;
    target = entry.substr(1, entry.size() - suffix - 2);
    return true;
}

namespace {

// A new file with a hidden unused name beside `base` in the folder `dirfd`
// (AT_FDCWD: `folder`, a path ending in "/" or empty, is where it goes).
int CreateTemporaryAt(int dirfd, const std::string& folder, const std::string& base, mode_t mode,
                      std::string& temporary)
{
    // A hidden name beside the target, so that nothing scanning the folder
    // takes the half-written file for one of its own.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "." + base + "." + JXFileUtilities::RandomLetters(6);
        int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            temporary = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The path of an open folder, for log lines only.
std::string FolderPathOf(int dirfd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    char path[4096];
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("(a folder)");
}

// How many times a rename over a folder at the target is tried, where the
// file system cannot exchange two entries: a member who puts a folder back
// at the name each time the last one was moved aside cannot keep the rename
// going.
constexpr int kRenameOverAttempts = 5;

// Moves the entry `name` of the folder `dirfd` to a new hidden name that
// says what it stood in the way of ("." + `kind` + "~aside-" + six letters),
// answered in `aside`; never over another entry.
bool MoveAsideAs(int dirfd, const std::string& name, const std::string& kind, std::string& aside)
{
    aside.clear();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = "." + kind + "~aside-" + JXFileUtilities::RandomLetters(6);
        if (::renameat2(dirfd, name.c_str(), dirfd, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            aside = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Removes a folder that stood at `at` and was moved aside as `aside`, as far
// as this user may; what is left of it stays there, with a log line.
void RemoveMovedAside(int dirfd, const std::string& aside, const std::string& at)
{
    if (JXRemoveTreeAt(dirfd, aside, FolderPathOf(dirfd)))
        JXLog(EJXLogLevel::Notice, "a folder stood at %s: removed", at.c_str());
    else
        JXLog(EJXLogLevel::Warning, "a folder stood at %s: moved aside as %s, which cannot be removed: %s", at.c_str(),
              JXLoggable(aside).c_str(), std::strerror(errno));
}

// Renames `from` over `to` in the folder `dirfd` (a shared folder opened
// without following a link). A rename replaces a file or a link at `to`,
// not a folder: another member may have made one there, and it would keep
// the file from being renewed for good. Such a folder (which the folder's
// rules let this user move: the shared folders written here are not
// sticky) is exchanged with the entry in one step, so that nobody can put
// another folder at the name in between, then moved to a hidden name of its
// own kind ("." + `to` + "~aside-" + six letters) and removed below the
// folder's descriptor, never followed; what cannot be removed of it stays
// there, with a log line. Where the file system cannot exchange entries,
// the folder is moved aside first and the rename tried again, a few times
// at most.
bool RenameOverAnything(int dirfd, const std::string& from, const std::string& to)
{
    for (int attempt = 0; attempt < kRenameOverAttempts; ++attempt) {
        if (::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0)
            return true;
        if (errno != EISDIR || dirfd == AT_FDCWD)
            return false;
        std::string aside;
        const std::string at = JXLoggable(FolderPathOf(dirfd) + "/" + to);
        if (::renameat2(dirfd, from.c_str(), dirfd, to.c_str(), RENAME_EXCHANGE) == 0) {
            // The entry is in place; the folder now stands at `from`.
            if (MoveAsideAs(dirfd, from, to, aside))
                RemoveMovedAside(dirfd, aside, at);
            else
                JXLog(EJXLogLevel::Warning, "a folder stood at %s: it was moved to %s and stays there: %s",
                      at.c_str(), JXLoggable(from).c_str(), std::strerror(errno));
            return true;
        }
        // The folder went meanwhile: the rename alone may do now.
        if (errno == ENOENT)
            continue;
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
        if (!MoveAsideAs(dirfd, to, to, aside)) {
            const int asideError = errno;
            JXLog(EJXLogLevel::Warning, "a folder stands at %s and cannot be moved aside: %s", at.c_str(),
                  std::strerror(asideError));
            errno = asideError;
            return false;
        }
        const bool renamed = ::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0;
        const int error = errno;
        RemoveMovedAside(dirfd, aside, at);
        if (renamed)
            return true;
        errno = error;
        // Another folder was put at the name in between: once more.
        if (error != EISDIR)
            return false;
    }
    JXLog(EJXLogLevel::Warning, "a folder was put at %s again each of the %d times the one there was moved aside",
          JXLoggable(FolderPathOf(dirfd) + "/" + to).c_str(), kRenameOverAttempts);
    errno = EISDIR;
    return false;
}

// Writes the file `folder` + `base` in the folder `dirfd` whole: a temporary
// file, flushed, renamed over the target.
bool WriteWholeAt(int dirfd, const std::string& folder, const std::string& base, const std::string& bytes,
                  mode_t mode)
{
    std::string name;
    int fd = CreateTemporaryAt(dirfd, folder, base, mode, name);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && JXFileUtilities::WriteAll(fd, bytes.data(), bytes.size());
    if (ok && ::fsync(fd) != 0)
        ok = false;
    if (::close(fd) != 0)
        ok = false;
    const std::string target = folder + base;
    if (ok && !RenameOverAnything(dirfd, name, target))
        ok = false;
    if (!ok) {
        const int error = errno;
        ::unlinkat(dirfd, name.c_str(), 0);
        errno = error;
    }
    return ok;
}

// "a/b/c" split at "/" into its names; none when a name is empty, "." or "..".
bool SplitRelativePath(const std::string& relative, std::vector<std::string>& names)
{
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = relative.find('/', start);
        std::string name = relative.substr(start, slash - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        names.push_back(std::move(name));
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// Closes, on threads of its own, descriptors held on files that a rename
// has just replaced. Dropping the last reference to a replaced file frees
// its blocks, and a file system mounted with online discard and without a
// journal waits there for the disk to discard each block: 0.2-0.5 ms a file,
// so 100,000 replaced files took half a minute one after the other. Spread
// over threads, the disk discards several at once while the renames go on
// in order on the caller's thread. Join() returns once every descriptor
// handed over is closed, so nothing of the replaced files outlives it.
class CReplacedFileReleaser {
public:
    CReplacedFileReleaser() = default;
    ~CReplacedFileReleaser() { Join(); }
    CReplacedFileReleaser(const CReplacedFileReleaser&) = delete;
    CReplacedFileReleaser& operator=(const CReplacedFileReleaser&) = delete;

    // Takes the descriptor over.
    void Hold(int fd)
    {
        m_chunk.push_back(fd);
        if (m_chunk.size() == kChunk)
            Push();
    }

    void Join()
    {
        if (!m_chunk.empty())
            Push();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        // Whatever no thread took (none could be started).
        for (const std::vector<int>& chunk : m_queue)
            CloseAll(chunk);
        m_queue.clear();
    }

private:
    // Descriptors handed over at once, chunks waiting, threads at most: at
    // most (16 + 16 + 1) * 16 descriptors are open at any time.
    static constexpr std::size_t kChunk = 16;
    static constexpr std::size_t kQueued = 16;
    static constexpr std::size_t kThreads = 16;

    static void CloseAll(const std::vector<int>& chunk)
    {
        for (const int fd : chunk)
            ::close(fd);
    }

    void Push()
    {
        std::vector<int> chunk;
        chunk.swap(m_chunk);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_threads.size() < kThreads) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                // No more threads: the ones running carry on alone.
            }
        }
        if (m_threads.empty()) {
            lock.unlock();
            CloseAll(chunk);
            return;
        }
        m_room.wait(lock, [this] { return m_queue.size() < kQueued; });
        m_queue.push_back(std::move(chunk));
        lock.unlock();
        m_ready.notify_one();
    }

    void Run()
    {
        for (;;) {
            std::vector<int> chunk;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty())
                    return;
                chunk = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_room.notify_one();
            CloseAll(chunk);
        }
    }

    std::vector<int> m_chunk;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::vector<int>> m_queue;
    bool m_done = false;
    std::vector<std::thread> m_threads;
};

} // namespace

bool JXFileUtilities::WriteAll(int fd, const char* bytes, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int JXFileUtilities::CreateTemporaryFileBeside(const std::string& target, mode_t mode, std::string& temporary)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return CreateTemporaryAt(AT_FDCWD, folder, base, mode, temporary);
}

int JXFileUtilities::CreateTemporaryFileIn(int folder, const std::string& name, mode_t mode, std::string& temporary)
{
    return CreateTemporaryAt(folder, std::string(), name, mode, temporary);
}

bool JXFileUtilities::WriteFileWhole(const std::string& target, const std::string& bytes, mode_t mode)
{
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    return WriteWholeAt(AT_FDCWD, folder, base, bytes, mode);
}

bool JXFileUtilities::WriteFileWholeIn(int folder, const std::string& name, const std::string& bytes, mode_t mode)
{
    if (folder < 0 || !JXIsSingleName(name))
        return false;
    return WriteWholeAt(folder, std::string(), name, bytes, mode);
}

bool JXFileUtilities::RenameOverAnythingIn(int folder, const std::string& from, const std::string& to)
{
    if (folder < 0 || !JXIsSingleName(from) || !JXIsSingleName(to)) {
        errno = EINVAL;
        return false;
    }
    return RenameOverAnything(folder, from, to);
}

bool JXFileUtilities::MoveAsideIn(int folder, const std::string& name, std::string& aside)
{
    aside.clear();
    if (folder < 0 || !JXIsSingleName(name)) {
        errno = EINVAL;
        return false;
    }
    return MoveAsideAs(folder, name, name, aside);
}

CJXFolderBatchWriter::CJXFolderBatchWriter(int folder, mode_t mode)
    : m_folder(folder)
    , m_mode(mode)
{
}

CJXFolderBatchWriter::~CJXFolderBatchWriter()
{
    for (const auto& file : m_pending)
        ::unlinkat(m_folder, file.first.c_str(), 0);
}

bool CJXFolderBatchWriter::Add(const std::string& name, const std::string& bytes)
{
    if (m_folder < 0 || !JXIsSingleName(name))
        return false;
    std::string temporary;
    const int fd = CreateTemporaryAt(m_folder, std::string(), name, m_mode, temporary);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, m_mode) == 0 && JXFileUtilities::WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlinkat(m_folder, temporary.c_str(), 0);
        return false;
    }
    m_pending.emplace_back(std::move(temporary), name);
    return true;
}

bool CJXFolderBatchWriter::Commit(std::vector<std::string>& failed)
{
    failed.clear();
    if (m_pending.empty())
        return true;
    // The bytes of every temporary reach the disk before any of them takes
    // a target's place: one sync of the file system (which also reports a
    // write-back error of these files) in place of one per file.
    if (::syncfs(m_folder) != 0) {
        for (const auto& file : m_pending) {
            ::unlinkat(m_folder, file.first.c_str(), 0);
            failed.push_back(file.second);
        }
        m_pending.clear();
        return false;
    }
    std::vector<std::string> placed;
    placed.reserve(m_pending.size());
    CReplacedFileReleaser releaser;
    for (const auto& file : m_pending) {
        // Whatever stands at the name is held without being opened (a link
        // as the link itself, a FIFO or device never opened for reading or
        // writing), so that the rename does not free it on this thread. Not
        // held (no descriptor left, say), it is freed by the rename itself.
        const int replaced = ::openat(m_folder, file.second.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (RenameOverAnything(m_folder, file.first, file.second)) {
            placed.push_back(file.second);
        } else {
            ::unlinkat(m_folder, file.first.c_str(), 0);
            failed.push_back(file.second);
        }
        if (replaced >= 0)
            releaser.Hold(replaced);
    }
    m_pending.clear();
    // The new names are on disk only once the folder is.
    if (!placed.empty() && ::fsync(m_folder) != 0)
        failed.insert(failed.end(), placed.begin(), placed.end());
    // Every replaced file is gone before Commit answers.
    releaser.Join();
    return failed.empty();
}

bool JXFileUtilities::WriteFileWholeBelow(const std::string& root, const std::string& relative,
                                          const std::string& bytes, mode_t mode)
{
    std::vector<std::string> names;
    if (root.empty() || !SplitRelativePath(relative, names))
        return false;
    int dirfd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dirfd >= 0 && i + 1 < names.size(); ++i) {
        // Made when missing; a link in its place is refused by O_NOFOLLOW.
        if (::mkdirat(dirfd, names[i].c_str(), 0777) != 0 && errno != EEXIST) {
            ::close(dirfd);
            return false;
        }
        const int next = ::openat(dirfd, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dirfd);
        dirfd = next;
    }
    if (dirfd < 0)
        return false;
    const bool ok = WriteWholeAt(dirfd, std::string(), names.back(), bytes, mode);
    ::close(dirfd);
    return ok;
}

CJXString JXFileUtilities::TextOfPath(const boost::filesystem::path& path)
{
    return CJXString::FromUTF8String(path.c_str());
}

boost::filesystem::path JXFileUtilities::PathOfText(const CJXString& text)
{
    return boost::filesystem::path(JXUtf8(text));
}

bool JXFileUtilities::CopyNewFile(const std::string& source, const std::string& target, std::string* error)
{
    // Not blocking, so that a named pipe is refused instead of waited on.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return Failed(error, "cannot open", source, std::strerror(errno));
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return Failed(error, "cannot copy", source, "not a regular file");
    }
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        return Failed(error, "cannot create", target, std::strerror(code));
    }
    int code = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            code = errno;
        if (n <= 0)
            break;
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            code = errno ? errno : EIO;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0 && code == 0)
        code = errno;
    if (code == 0)
        return true;
    ::unlink(target.c_str());
    return Failed(error, "cannot copy to", target, std::strerror(code));
}

bool JXFileUtilities::CopyNewItem(const std::string& source, const std::string& target, std::string* error)
{
    struct stat link;
    if (::lstat(source.c_str(), &link) != 0)
        return Failed(error, "cannot read", source, std::strerror(errno));
    struct stat st;
    const bool folder = ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (S_ISLNK(link.st_mode) && !folder) {
        std::vector<char> text(static_cast<size_t>(link.st_size) + 1);
        ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
        if (n < 0 || static_cast<size_t>(n) >= text.size())
            return Failed(error, "cannot read the link", source, std::strerror(n < 0 ? errno : ENAMETOOLONG));
        if (::symlink(std::string(text.data(), static_cast<size_t>(n)).c_str(), target.c_str()) != 0)
            return Failed(error, "cannot create the link", target, std::strerror(errno));
        return true;
    }
    if (!folder)
        return CopyNewFile(source, target, error);

    if (::mkdir(target.c_str(), 0777) != 0)
        return Failed(error, "cannot create the folder", target, std::strerror(errno));
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (!CopyNewItem(source + "/" + name, target + "/" + name, error))
            return false;
    }
    if (ec)
        return Failed(error, "cannot list", source, ec.message().c_str());
    return true;
}
