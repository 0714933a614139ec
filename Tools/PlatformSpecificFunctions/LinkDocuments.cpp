// Documents that links open: the allow-list of kinds, the judgements of a
// file, and the private copies of files other users can change.
#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"

#include <glib.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>


namespace fs = boost::filesystem;

namespace Packhall {

namespace {

std::optional<fs::path> Refuse(const std::string& path, const char* why)
{
    JXLog(EJXLogLevel::Notice, "a link asked to open \"%s\": refused, %s", JXLoggable(path).c_str(), why);
    return std::nullopt;
}

// The real path of an existing file or folder; none when it cannot be
// resolved (missing, too long, a loop of links, a folder on the way the user
// may not enter), with errno telling why.
std::optional<std::string> RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool IsInside(const std::string& file, const std::string& folder)
{
    return file.size() > folder.size() && file.starts_with(folder) && file[folder.size()] == '/';
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : g_get_home_dir();
}

// "~" and "~/..." name the user's home folder.
std::string ExpandHome(const std::string& path)
{
    if (!(path == "~" || path.starts_with("~/")))
        return path;
    return HomeFolder() + path.substr(1);
}

// ---- Who could change a document

bool OwnedByUserOrSystem(const struct stat& st)
{
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// The user's own group when nobody else is in it: the user's primary group,
// named as the user, with no other member listed.
std::optional<gid_t> PrivateGroup()
{
    std::vector<char> buffer(16384);
    struct passwd account {};
    struct passwd* user = nullptr;
    while (::getpwuid_r(::geteuid(), &account, buffer.data(), buffer.size(), &user) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!user)
        return std::nullopt;
    const std::string name = user->pw_name;
    const gid_t gid = user->pw_gid;
    struct group entry {};
    struct group* group = nullptr;
    while (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &group) == ERANGE && buffer.size() < (1u << 24))
        buffer.resize(buffer.size() * 2);
    if (!group || name != group->gr_name)
        return std::nullopt;
    for (char** member = group->gr_mem; *member; ++member)
        if (name != *member)
            return std::nullopt;
    return gid;
}

// Whether a user other than this one could write to the file or folder of
// the descriptor: it belongs to another user (root aside), or its write bits
// let others in. Group bits let in nobody else only for the user's private
// group without an access list (whose mask the group bits then are).
bool OthersMayWrite(int fd, const struct stat& st, const std::optional<gid_t>& privateGroup)
{
    if (!OwnedByUserOrSystem(st) || (st.st_mode & S_IWOTH) != 0)
        return true;
    if ((st.st_mode & S_IWGRP) == 0)
        return false;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return !privateGroup || st.st_gid != *privateGroup
        || ::getxattr(self.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Whether another user could put something else in the place of the entry
// in the folder: they may write to the folder, and no sticky bit keeps them
// from an entry of the user's (a sticky folder of the user or of root).
bool OthersMayReplace(int folderFd, const struct stat& folder, const struct stat& entry,
                      const std::optional<gid_t>& privateGroup)
{
    if (!OthersMayWrite(folderFd, folder, privateGroup))
        return false;
    return (folder.st_mode & S_ISVTX) == 0 || !OwnedByUserOrSystem(folder) || !OwnedByUserOrSystem(entry);
}

// A document opened for the check.
struct SCheckedDocument {
    CJXDescriptor file;
    struct stat st {};
    // Whether another user could change the file or put another in its
    // place, here or in a folder on the way to it.
    bool shared = false;
    // Why a name on the way could not be opened (an errno value).
    int error = 0;
};

// The refusal of a document whose path could not be resolved or opened, by
// the errno value of the failure.
EDocumentRefusal_t RefusalOfError(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return EDocumentRefusal_t::eNotPermitted;
    case ENXIO:   // a socket
    case ENODEV:  // a device without a driver
    case EISDIR:
        return EDocumentRefusal_t::eNotAFile;
    case EIO:
        return EDocumentRefusal_t::eUnreadable;
    default:      // missing, a path too long, a loop of links, a name changed on the way
        return EDocumentRefusal_t::eNotFound;
    }
}

// Opens the file at a resolved path (absolute, without links, "." or "..")
// one name at a time from the root, each relative to the folder before and
// without following a link: a link met on the way means the path changed
// after it was resolved. Not blocking, so that a named pipe is not waited
// on. False when a name cannot be opened so.
bool OpenResolved(const std::string& resolved, SCheckedDocument& document)
{
    const std::optional<gid_t> privateGroup = PrivateGroup();
    CJXDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat folderStat {};
    if (folder.Get() < 0 || ::fstat(folder.Get(), &folderStat) != 0) {
        document.error = errno;
        return false;
    }
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = resolved.find('/', start);
        const std::string name = resolved.substr(start, slash - start);
        const bool last = slash == std::string::npos;
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        CJXDescriptor next(name.empty() ? -1 : ::openat(folder.Get(), name.c_str(), flags));
        struct stat nextStat {};
        if (next.Get() < 0 || ::fstat(next.Get(), &nextStat) != 0) {
            document.error = name.empty() ? ENOENT : errno;
            return false;
        }
        if (OthersMayReplace(folder.Get(), folderStat, nextStat, privateGroup))
            document.shared = true;
        if (last) {
            if (OthersMayWrite(next.Get(), nextStat, privateGroup))
                document.shared = true;
            document.st = nextStat;
            document.file = std::move(next);
            return true;
        }
        folder = std::move(next);
        folderStat = nextStat;
        start = slash + 1;
    }
}

// The first bytes of a document read for the check, and all of them when it
// is markup (or blank so far).
struct SDocumentBytes {
    std::string kept;
    bool tooLarge = false; // markup beyond the limit: not all of it kept
};

// Markup is judged whole, as a page's script may stand anywhere in it; a
// larger one is not judged at all.
constexpr std::size_t kMarkupLimit = 16u << 20;

// Reads the checked file through its descriptor; with a copy, every byte
// goes into it and the file is read to its end (a failed write's error in
// `writeError`).
bool ReadChecked(int fd, int copy, SDocumentBytes& bytes, int* writeError = nullptr)
{
    bool keeping = true;
    bool enough = false; // all that is judged is kept, and no copy wants the rest
    const bool read = JXReadEach(fd, [&](const char* buffer, std::size_t n) {
        if (copy >= 0 && !JXFileUtilities::WriteAll(copy, buffer, n)) {
            if (writeError)
                *writeError = errno;
            return false;
        }
        if (!keeping) {
            enough = copy < 0;
            return !enough;
        }
        bytes.kept.append(buffer, n);
        if (bytes.kept.size() >= kDocumentHeadSize && !DocumentStartsAsMarkup(bytes.kept).value_or(true)) {
            keeping = false;
        } else if (bytes.kept.size() > kMarkupLimit) {
            keeping = false;
            bytes.tooLarge = true;
        }
        return true;
    });
    return read || enough;
}

// ---- Private copies

// Copies not used for longer than this are removed: the application they
// were handed to has long read them.
constexpr std::time_t kCopyLifetime = 24 * 60 * 60;

// The prefix of the folders copies are made in before they take their
// place; one left behind by a program that ended is removed with age.
const char kNewCopyPrefix[] = ".new-";

// The folder of the private copies of documents: "packhall-documents" in
// the user's private runtime folder, made when missing and used only when
// it is a folder of the user's own (not a link) and closed to others; one
// of the user's that was opened to others is closed again and emptied
// (while it was open, others may have put or swapped anything in it).
// Empty, with why in `why`, when there is no such folder. Copies not used
// for longer than the lifetime are removed.
fs::path CopiesFolder(const char*& why)
{
    const fs::path runtime = Linux::GetPrivateRuntimeDirectory();
    if (runtime.empty()) {
        why = "the user has no private runtime folder for its private copy";
        return {};
    }
    const fs::path folder = runtime / "packhall-documents";
    ::mkdir(folder.c_str(), 0700);
    // Looked at and emptied through its descriptor: while it was open to
    // others, any entry in it may be swapped for a link meanwhile.
    const CJXSharedFolder copies = CJXSharedFolder::Open(folder);
    struct stat st {};
    if (!copies.IsOpen() || ::fstat(copies.Fd(), &st) != 0) {
        why = "the folder of the private copies is a link, a file or a folder the user cannot open";
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        why = "the folder of the private copies belongs to another user";
        return {};
    }
    const bool wasOpen = (st.st_mode & 077) != 0;
    if (wasOpen) {
        if (::fchmod(copies.Fd(), 0700) != 0) {
            why = "the folder of the private copies is open to others and cannot be closed";
            return {};
        }
        JXLog(EJXLogLevel::Notice,
              "the folder of the private copies of documents was open to others: closed again and emptied");
    }
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> names;
    copies.List(names);
    for (const std::string& name : names) {
        const std::optional<struct stat> entry = copies.Status(name);
        if (entry && (wasOpen || entry->st_mtime < now - kCopyLifetime))
            copies.RemoveTree(name);
    }
    return folder;
}

std::string Sha256(const std::string& text)
{
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, text.c_str(), static_cast<gssize>(text.size()));
    std::string result = digest ? digest : "";
    g_free(digest);
    return result;
}

// The name of the folder that holds the copy of a document as it is now:
// one part for the document's path, one for the file's identity and state
// (a write changes its change time, which nobody can set back).
std::string CopyFolderName(const std::string& resolved, const struct stat& st)
{
    const std::string state = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                              std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                              std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
                              std::to_string(st.st_ctim.tv_nsec);
    return Sha256(resolved).substr(0, 32) + "-" + Sha256(state).substr(0, 16);
}

// Removes the copies of the document other than the one named `keep`.
void RemoveOtherCopies(const fs::path& copies, const std::string& keep)
{
    const std::string document = keep.substr(0, keep.find('-') + 1);
    boost::system::error_code ec;
    for (fs::directory_iterator it(copies, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name != keep && name.starts_with(document)) {
            boost::system::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
    }
}

// Whether there is room in the copies' folder for a copy of `size` bytes: a
// copy must leave a tenth of the file system free, for the session's other
// programs (the runtime folder is usually a part of the memory). eTooLarge
// when even the empty file system could not hold it so.
EDocumentRefusal_t RoomFor(const fs::path& copies, std::uint64_t size)
{
    struct statvfs st {};
    if (::statvfs(copies.c_str(), &st) != 0)
        return EDocumentRefusal_t::eNone; // cannot tell: the copy's writes will
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    const std::uint64_t total = static_cast<std::uint64_t>(st.f_blocks) * unit;
    const std::uint64_t available = static_cast<std::uint64_t>(st.f_bavail) * unit;
    const std::uint64_t needed = size + total / 10 + 2 * unit; // the file's last block and its folder
    if (needed > total)
        return EDocumentRefusal_t::eTooLarge;
    if (needed > available)
        return EDocumentRefusal_t::eNoRoom;
    return EDocumentRefusal_t::eNone;
}

// Copies not used for this long make way for a new copy when there is no
// room for it: the application they were handed to has read them.
constexpr std::time_t kCopyMakesWayAfter = 60 * 60;

// Removes, least recently used first, the copies not used for the time
// above until there is room for a copy of `size` bytes; the answer is
// RoomFor's after that.
EDocumentRefusal_t MakeRoomFor(const fs::path& copies, std::uint64_t size)
{
    EDocumentRefusal_t room = RoomFor(copies, size);
    if (room != EDocumentRefusal_t::eNoRoom)
        return room;
    std::vector<std::pair<std::time_t, fs::path>> unused;
    const std::time_t now = std::time(nullptr);
    boost::system::error_code ec;
    for (fs::directory_iterator it(copies, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) == 0 && entry.st_mtime < now - kCopyMakesWayAfter)
            unused.emplace_back(entry.st_mtime, it->path());
    }
    std::sort(unused.begin(), unused.end());
    for (const auto& [used, folder] : unused) {
        boost::system::error_code removeError;
        fs::remove_all(folder, removeError);
        room = RoomFor(copies, size);
        if (room != EDocumentRefusal_t::eNoRoom)
            break;
    }
    return room;
}

// A private copy being made: a new file of the document's name, alone in a
// new folder of its own below the copies folder, readable by the user only
// and written through `file` alone. Removed with the object unless kept.
struct SPrivateCopy {
    fs::path folder;
    fs::path path;
    CJXDescriptor file;

    ~SPrivateCopy()
    {
        file.Close();
        boost::system::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
    bool Make(const fs::path& copies, const std::string& name)
    {
        std::string pattern = (copies / (std::string(kNewCopyPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return false;
        folder = pattern;
        path = folder / name;
        file = CJXDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
        return file.Get() >= 0;
    }
    // False when the copy could not be written whole.
    bool Close() { return file.Close(); }
    // The copy, kept for the desktop as the document's copy `name`: the
    // folder takes that name; when another program gave a copy that name
    // first, this one stays where it is.
    fs::path Keep(const fs::path& copies, const std::string& name)
    {
        fs::path kept = path;
        if (::rename(folder.c_str(), (copies / name).c_str()) == 0)
            kept = copies / name / path.filename();
        folder.clear();
        return kept;
    }
};

// Whether the copy of a document in its folder is there whole: the folder
// and the file the user's own and closed to others, the file as large as
// the document.
bool IsIntactCopy(const fs::path& folder, const fs::path& file, off_t size)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077))
        return false;
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 07777) == 0400 && st.st_size == size;
}


const char* RefusalText(EDocumentRefusal_t refusal)
{
    switch (refusal) {
    case EDocumentRefusal_t::eNotFound:
        return "no such file";
    case EDocumentRefusal_t::eNotAFile:
        return "not a regular file";
    case EDocumentRefusal_t::eNotPermitted:
        return "the user may not read it";
    case EDocumentRefusal_t::eTooLarge:
        return "too large to be judged or copied";
    case EDocumentRefusal_t::eNoRoom:
        return "no room for a private copy of it";
    case EDocumentRefusal_t::eUnreadable:
        return "it could not be read";
    case EDocumentRefusal_t::eNoCopiesFolder:
        return "no folder for its private copy";
    default:
        return "no private copy of it could be made";
    }
}

} // namespace


std::vector<fs::path> LinkDocumentFolders()
{
    return {fs::path(HomeFolder()), PathManager::GetContentDirectory()};
}

std::optional<fs::path> ResolveLinkDocument(const std::string& path, const std::vector<fs::path>& folders,
                                            EDocumentRefusal_t* refusal)
{
    EDocumentRefusal_t unused = EDocumentRefusal_t::eNone;
    EDocumentRefusal_t& why = refusal ? *refusal : unused;
    why = EDocumentRefusal_t::eNone;
    const auto refuse = [&](EDocumentRefusal_t reason, const char* text) -> std::optional<fs::path> {
        why = reason;
        return Refuse(path, text);
    };
    if (path.empty() || path.find('\0') != std::string::npos)
        return refuse(EDocumentRefusal_t::eNotFound, "no usable path");
    const std::string expanded = ExpandHome(path);
    if (expanded.front() != '/')
        return refuse(EDocumentRefusal_t::eNotFound, "not an absolute path");
    const std::optional<std::string> resolved = RealPath(expanded);
    if (!resolved) {
        const EDocumentRefusal_t reason = RefusalOfError(errno);
        return refuse(reason, reason == EDocumentRefusal_t::eNotPermitted ? "a folder on the way may not be entered"
                                                                          : RefusalText(reason));
    }

    bool inside = false;
    for (const fs::path& folder : folders) {
        const std::optional<std::string> real = folder.empty() ? std::nullopt : RealPath(folder.string());
        // The root folder would let every file through.
        if (real && *real != "/" && IsInside(*resolved, *real))
            inside = true;
    }
    if (!inside)
        return refuse(EDocumentRefusal_t::eOutside, "it lies outside the folders documents may be opened from");

    SCheckedDocument document;
    if (!OpenResolved(*resolved, document)) {
        const EDocumentRefusal_t reason = RefusalOfError(document.error);
        return refuse(reason, RefusalText(reason));
    }
    if (!S_ISREG(document.st.st_mode))
        return refuse(EDocumentRefusal_t::eNotAFile, RefusalText(EDocumentRefusal_t::eNotAFile));
    if ((document.st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return refuse(EDocumentRefusal_t::eKindNotAllowed, "it is executable");
    const fs::path file(*resolved);
    const std::string name = file.filename().string();
    if (DocumentKindOfName(name) == EDocumentKind_t::eNone)
        return refuse(EDocumentRefusal_t::eKindNotAllowed, "its name is of no kind documents may be");

    const auto judged = [&](const fs::path& handed, const SDocumentBytes& bytes) -> std::optional<fs::path> {
        if (bytes.tooLarge)
            return refuse(EDocumentRefusal_t::eTooLarge, "markup too large to be judged");
        std::string why;
        if (JudgeDocument(handed, bytes.kept, &why) == EDocumentKind_t::eNone)
            return refuse(EDocumentRefusal_t::eKindNotAllowed, JXLoggable(why).c_str());
        return handed;
    };

    if (!document.shared) {
        SDocumentBytes bytes;
        if (!ReadChecked(document.file.Get(), -1, bytes))
            return refuse(EDocumentRefusal_t::eUnreadable, "it could not be read");
        return judged(file, bytes);
    }

    // The desktop opens by name what it is given. When another user could
    // change the file or put another in its place, it is given the private
    // copy of the file as it is now; the copy's bytes are the ones judged.
    const char* noCopies = "";
    const fs::path copies = CopiesFolder(noCopies);
    if (copies.empty())
        return refuse(EDocumentRefusal_t::eNoCopiesFolder, noCopies);
    const std::string copyName = CopyFolderName(*resolved, document.st);
    const fs::path kept = copies / copyName / name;
    if (IsIntactCopy(kept.parent_path(), kept, document.st.st_size)) {
        CJXDescriptor copy(::open(kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        SDocumentBytes bytes;
        if (copy.Get() >= 0 && ReadChecked(copy.Get(), -1, bytes)) {
            std::optional<fs::path> handed = judged(kept, bytes);
            boost::system::error_code ec;
            if (handed)
                ::utimensat(AT_FDCWD, kept.parent_path().c_str(), nullptr, AT_SYMLINK_NOFOLLOW); // used now
            else
                fs::remove_all(kept.parent_path(), ec);
            return handed;
        }
    }

    // The copies of the document as it was are of no more use, and neither
    // is a copy of it as it is that is not whole.
    RemoveOtherCopies(copies, copyName);
    boost::system::error_code ec;
    fs::remove_all(copies / copyName, ec);
    const EDocumentRefusal_t room = MakeRoomFor(copies, static_cast<std::uint64_t>(document.st.st_size));
    if (room != EDocumentRefusal_t::eNone)
        return refuse(room, RefusalText(room));
    // Writes that fail for want of room say so; other failures to make
    // the copy are the folder's, failures to read the document its own.
    const auto wantOfRoom = [](int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; };
    SPrivateCopy copy;
    if (!copy.Make(copies, name)) {
        const EDocumentRefusal_t reason =
            wantOfRoom(errno) ? EDocumentRefusal_t::eNoRoom : EDocumentRefusal_t::eNoCopiesFolder;
        return refuse(reason, reason == EDocumentRefusal_t::eNoRoom ? RefusalText(reason)
                                                                    : "no private copy of it could be made");
    }
    SDocumentBytes bytes;
    int writeError = 0;
    if (!ReadChecked(document.file.Get(), copy.file.Get(), bytes, &writeError) || !copy.Close()) {
        const int error = writeError ? writeError : errno;
        const EDocumentRefusal_t reason =
            wantOfRoom(error) ? EDocumentRefusal_t::eNoRoom : EDocumentRefusal_t::eUnreadable;
        return refuse(reason, RefusalText(reason));
    }
    if (!judged(copy.path, bytes))
        return std::nullopt;
    return copy.Keep(copies, copyName);
}

bool OpenLinkDocument(const std::string& path, const std::vector<fs::path>& folders, EDocumentRefusal_t* refusal)
{
    const std::optional<fs::path> document = ResolveLinkDocument(path, folders, refusal);
    if (!document)
        return false;
    if (OpenFile(*document))
        return true;
    if (refusal)
        *refusal = EDocumentRefusal_t::eNoApplication;
    Refuse(path, "no application on this computer opened it");
    return false;
}

} // namespace Packhall
