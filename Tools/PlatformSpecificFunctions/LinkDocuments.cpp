// Documents that links open: the allow-list of kinds, the judgements of a
// file, and the private copies of files other users can change.
#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Model/PathManager.h"

#include <gio/gio.h>
#include <glib.h>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>


namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// A path as it may appear in the log: control characters replaced, cut to a
// readable length.
std::string Loggable(const std::string& path)
{
    constexpr std::size_t kLimit = 300;
    std::string shown;
    for (char c : path.substr(0, kLimit))
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    if (path.size() > kLimit)
        shown += "...";
    return shown;
}

std::optional<fs::path> Refuse(const std::string& path, const char* why)
{
    JXLog(EJXLogLevel::Notice, "a link asked to open \"%s\": refused, %s", Loggable(path).c_str(), why);
    return std::nullopt;
}

// The real path of an existing file or folder; none when it cannot be
// resolved (missing, too long, a loop of links).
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

// Content types the desktop hands to a program that runs them or to a web
// engine; subtypes count too.
bool IsRunnableContentType(const char* type)
{
    static const char* const runnable[] = {
        "application/x-desktop",        "application/x-executable",     "application/x-sharedlib",
        "application/x-pie-executable", "application/x-shellscript",    "application/x-csh",
        "application/x-perl",           "text/x-python",                "text/x-python3",
        "application/x-ruby",           "application/x-php",            "application/javascript",
        "text/javascript",              "application/x-java-archive",   "application/x-ms-dos-executable",
        "application/x-msdownload",     "application/x-msi",            "application/x-appimage",
        "application/vnd.appimage",     "text/html",                    "application/xhtml+xml",
        "image/svg+xml",                "application/vnd.debian.binary-package", "application/x-rpm",
        "application/vnd.flatpak.ref",  "application/vnd.flatpak",      "application/x-java-jnlp-file",
        "application/x-mswinurl",       "application/x-ms-shortcut"};
    for (const char* candidate : runnable)
        if (g_content_type_is_a(type, candidate))
            return true;
    return false;
}

// What the first bytes say: a script ("#!"), a program (ELF, DOS/Windows) or
// a desktop entry.
bool HasRunnableHeader(const std::string& head)
{
    if (head.starts_with("#!") || head.starts_with("\x7f" "ELF") || head.starts_with("MZ"))
        return true;
    return head.find("[Desktop Entry]") != std::string::npos;
}

// ---- Web pages by their content

// The blanks browsers skip before they look for a page's first tag.
bool IsPageBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The bytes after a UTF-8 byte order mark.
std::string_view WithoutUtf8Mark(std::string_view bytes)
{
    return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// "UTF-16LE" or "UTF-16BE" when the bytes show that they are UTF-16: a byte
// order mark (`skip` is its length) or a "<" of two bytes at the start;
// empty when they do not.
std::string Utf16Form(std::string_view bytes, std::size_t& skip)
{
    skip = 0;
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        skip = 2;
        return bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    }
    if (bytes.starts_with(std::string_view("<\0", 2)))
        return "UTF-16LE";
    if (bytes.starts_with(std::string_view("\0<", 2)))
        return "UTF-16BE";
    return std::string();
}

// The name of the encoding a browser reads the bytes in when they say so
// themselves: UTF-16 as the bytes show it (Utf16Form), or the XML
// declaration's encoding; empty when they do not. `skip` is the length of
// the byte order mark.
std::string DeclaredEncoding(std::string_view bytes, std::size_t& skip)
{
    std::string form = Utf16Form(bytes, skip);
    if (!form.empty())
        return form;
    bytes = WithoutUtf8Mark(bytes);
    if (!bytes.starts_with("<?xml"))
        return std::string();
    const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return std::string();
    at = declaration.find_first_of("\"'", at);
    if (at == std::string_view::npos)
        return std::string();
    const std::size_t end = declaration.find(declaration[at], at + 1);
    return end == std::string_view::npos ? std::string() : std::string(declaration.substr(at + 1, end - at - 1));
}

// The bytes as UTF-8 text in the encoding they name (DeclaredEncoding);
// none when they name none, or one the system does not know. A byte that
// does not decode stands as U+FFFD, as browsers show it.
std::optional<std::string> DecodedAsDeclared(std::string_view bytes)
{
    std::size_t skip = 0;
    const std::string encoding = DeclaredEncoding(bytes, skip);
    if (encoding.empty())
        return std::nullopt;
    GIConv converter = g_iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<GIConv>(-1))
        return std::nullopt;
    std::string text;
    char buffer[4096];
    gchar* in = const_cast<gchar*>(bytes.data()) + skip;
    gsize inLeft = bytes.size() - skip;
    while (inLeft > 0) {
        gchar* out = buffer;
        gsize outLeft = sizeof buffer;
        const gsize done = g_iconv(converter, &in, &inLeft, &out, &outLeft);
        text.append(buffer, static_cast<std::size_t>(out - buffer));
        if (done != static_cast<gsize>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno != EILSEQ)
            break; // cut in the middle of a character: the end
        text += "\xEF\xBF\xBD";
        ++in;
        --inLeft;
    }
    g_iconv_close(converter);
    return text;
}

// Whether the text is markup: its first character after a byte order mark
// and blanks is "<". None while the bytes hold nothing else.
std::optional<bool> StartsAsMarkup(std::string_view bytes)
{
    std::size_t skip = 0;
    const std::string form = Utf16Form(bytes, skip);
    if (!form.empty()) {
        // One unit of two bytes at a time; the "<" and blanks are ASCII.
        const std::size_t low = form == "UTF-16LE" ? 0 : 1;
        for (std::size_t at = skip; at + 1 < bytes.size(); at += 2) {
            if (bytes[at + 1 - low] != '\0')
                return false;
            if (!IsPageBlank(bytes[at + low]))
                return bytes[at + low] == '<';
        }
        return std::nullopt;
    }
    bytes = WithoutUtf8Mark(bytes);
    const auto first = std::find_if_not(bytes.begin(), bytes.end(), IsPageBlank);
    if (first == bytes.end())
        return std::nullopt;
    return *first == '<';
}

// The signatures by which browsers take a file of no known type for HTML:
// after blanks, one of these tags (any letter case) followed by a blank or
// ">".
bool HasHtmlSignature(std::string_view text)
{
    static const char* const tags[] = {"<!doctype html", "<html", "<head",  "<script", "<iframe", "<h1",
                                       "<div",           "<font", "<table", "<a",      "<style",  "<title",
                                       "<b",             "<body", "<br",    "<p",      "<!--"};
    text = WithoutUtf8Mark(text);
    const auto first = std::find_if_not(text.begin(), text.end(), IsPageBlank);
    text.remove_prefix(static_cast<std::size_t>(first - text.begin()));
    for (const char* tag : tags) {
        const std::size_t length = std::strlen(tag);
        if (text.size() > length && g_ascii_strncasecmp(text.data(), tag, length) == 0
            && (text[length] == ' ' || text[length] == '>'))
            return true;
    }
    return false;
}

// The text in lower case with its numeric character references ("&#58;",
// "&#x3A;") replaced by their characters, as an XML reader sees attribute
// values.
std::string ReferencesReplaced(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            std::size_t j = i + (hex ? 3 : 2);
            gunichar code = 0;
            std::size_t digits = 0;
            for (; j < text.size(); ++j, ++digits) {
                const int digit = hex ? g_ascii_xdigit_value(text[j]) : g_ascii_digit_value(text[j]);
                if (digit < 0)
                    break;
                code = std::min<gunichar>(0x110000, code * (hex ? 16 : 10) + static_cast<gunichar>(digit));
            }
            if (digits > 0 && code > 0 && g_unichar_validate(code)) {
                char encoded[6];
                out.append(encoded, static_cast<std::size_t>(g_unichar_to_utf8(g_unichar_tolower(code), encoded)));
                i = j < text.size() && text[j] == ';' ? j : j - 1;
                continue;
            }
        }
        out += static_cast<char>(g_ascii_tolower(text[i]));
    }
    return out;
}

// Markup a browser's XML view turns into a page with script, whatever the
// file is called: an element of the XHTML or SVG namespace, an SVG element,
// an XSLT stylesheet, or entity declarations (which can spell a namespace in
// pieces).
bool HasPageMarkup(std::string_view text)
{
    static const char* const signs[] = {"www.w3.org/1999/xhtml", "www.w3.org/2000/svg", "<svg", "<!entity",
                                        "<?xml-stylesheet"};
    const std::string plain = ReferencesReplaced(text);
    for (const char* sign : signs)
        if (plain.find(sign) != std::string::npos)
            return true;
    return false;
}

// Whether a browser would build a web page from the bytes, read as they
// stand and in the encoding they name: HTML by its signature, or markup of
// a page (HasPageMarkup).
bool IsWebPageContent(const std::string& bytes)
{
    const std::optional<std::string> decoded = DecodedAsDeclared(bytes);
    const std::string_view forms[] = {bytes, decoded ? std::string_view(*decoded) : std::string_view()};
    for (const std::string_view text : forms) {
        if (HasHtmlSignature(text))
            return true;
        if (StartsAsMarkup(text).value_or(false) && HasPageMarkup(text))
            return true;
    }
    return false;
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
};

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
    if (folder.Get() < 0 || ::fstat(folder.Get(), &folderStat) != 0)
        return false;
    std::size_t start = 1;
    for (;;) {
        const std::size_t slash = resolved.find('/', start);
        const std::string name = resolved.substr(start, slash - start);
        const bool last = slash == std::string::npos;
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                               : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        CJXDescriptor next(name.empty() ? -1 : ::openat(folder.Get(), name.c_str(), flags));
        struct stat nextStat {};
        if (next.Get() < 0 || ::fstat(next.Get(), &nextStat) != 0)
            return false;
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

constexpr std::size_t kHeadSize = 4096;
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
        if (bytes.kept.size() >= kHeadSize && !StartsAsMarkup(bytes.kept).value_or(true)) {
            keeping = false;
        } else if (bytes.kept.size() > kMarkupLimit) {
            keeping = false;
            bytes.tooLarge = true;
        }
        return true;
    });
    return read || enough;
}

// ---- The kinds a link may open

struct SKind {
    EDocumentKind_t kind;
    std::vector<const char*> extensions;
    // The content types the desktop may find for a document of the kind.
    std::vector<const char*> types;
};

// The allow-list. Each kind is one the desktop shows with a viewer or an
// editor and that runs nothing of what it holds:
// - pictures: the previews and pictures the catalogue's packs ship, and
//   pictures a user downloads; the formats carry no script (SVG does, and is
//   not on the list);
// - PDF: manuals and printed forms of the packs;
// - plain text and CSV: read-me files and tables the packs ship (a built-in
//   preview exists for both);
// - Excel sheets and workbooks: tables the packs ship (built-in previews);
//   the macro-enabled forms (".xlsm" ...) are not on the list;
// - the host applications' documents: what the packs are made of; the
//   suite's editor opens them (the desktop sees them as the type the host
//   applications registered, or as opaque data, a zip archive or plain
//   text; never as XML, which a browser may be the handler of).
const SKind kKinds[] = {
    {EDocumentKind_t::ePng, {".png"}, {"image/png"}},
    {EDocumentKind_t::eJpeg, {".jpg", ".jpeg"}, {"image/jpeg"}},
    {EDocumentKind_t::eGif, {".gif"}, {"image/gif"}},
    {EDocumentKind_t::eBmp, {".bmp"}, {"image/bmp"}},
    {EDocumentKind_t::eWebp, {".webp"}, {"image/webp"}},
    {EDocumentKind_t::eTiff, {".tif", ".tiff"}, {"image/tiff"}},
    {EDocumentKind_t::ePdf, {".pdf"}, {"application/pdf"}},
    {EDocumentKind_t::eText, {".txt", ".csv"}, {"text/plain", "text/csv"}},
    {EDocumentKind_t::eExcelSheet, {".xls"}, {"application/vnd.ms-excel"}},
    {EDocumentKind_t::eExcelWorkbook,
     {".xlsx"},
     {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
    {EDocumentKind_t::eHostDocument,
     {".kvb", ".kvd", ".kvl", ".kvmtz", ".kvmz", ".kvptz", ".kvpx", ".kvpz", ".kvs", ".kvt", ".kvx", ".kvclum",
      ".kvcsan", ".kvcorv"},
     {"application/octet-stream", "application/zip", "text/plain"}},
};

const SKind* KindEntry(EDocumentKind_t kind)
{
    for (const SKind& entry : kKinds)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

bool StartsWith(std::string_view bytes, std::string_view signature)
{
    return bytes.substr(0, signature.size()) == signature;
}

// A message in MIME form, as a saved web archive (MHTML) is: the desktop
// may take it for one.
bool LooksLikeMimeMessage(std::string_view head)
{
    std::string lower(head.substr(0, kHeadSize));
    for (char& c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    const std::size_t first = lower.find_first_not_of(" \t\r\n");
    return (first != std::string::npos && lower.compare(first, 13, "mime-version:") == 0)
        || lower.find("multipart/related") != std::string::npos;
}

// What text and host documents must not hold: a program or script header,
// a web page (by signature or by markup, whatever the file is called), or a
// MIME message.
bool HoldsNothingRunnable(const std::string& bytes)
{
    const std::string head = bytes.substr(0, kHeadSize);
    return !HasRunnableHeader(head) && !IsWebPageContent(bytes) && !LooksLikeMimeMessage(head);
}

// The type the content type database of this machine gives the extension
// alone, when it gives one (the host applications may have registered
// theirs); none for no type, opaque data, and a type that is a page, a
// program or XML.
std::optional<std::string> RegisteredTypeOfName(const std::string& fileName)
{
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> result;
    if (type && !uncertain && !g_content_type_equals(type, "application/octet-stream")
        && !IsRunnableContentType(type) && !g_content_type_is_a(type, "application/xml"))
        result = type;
    g_free(type);
    return result;
}

// ---- What xdg-mime answers

// Runs a program with the arguments, standard input and error on /dev/null,
// and answers what it wrote to its standard output (at most 4 KiB) when it
// ended with status 0 within the time limit; none otherwise (it is then
// killed).
std::optional<std::string> OutputOf(const std::string& program, const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds limit)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    CJXDescriptor reading(pipeEnds[0]);
    CJXDescriptor writing(pipeEnds[1]);

    const pid_t pid = Linux::SpawnProgram(program, arguments, false, writing.Get());
    writing.Close();
    if (pid < 0)
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    bool inTime = true;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            inTime = false;
            break;
        }
        struct pollfd wait {reading.Get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            inTime = false;
            break;
        }
        char buffer[1024];
        const ssize_t n = ::read(reading.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() < 4096)
            output.append(buffer, static_cast<std::size_t>(n));
    }
    if (!inTime)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!inTime || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

std::string FoundProgram(const char* name)
{
    gchar* found = g_find_program_in_path(name);
    std::string path = found ? found : "";
    g_free(found);
    return path;
}

// How long xdg-mime may take; it runs "file" or "gio" and ends in well
// under a second.
constexpr std::chrono::seconds kXdgMimeLimit{10};

// The first line of xdg-mime's answer for the file, without blanks around
// it; empty when it gave none.
std::string XdgMimeType(const std::string& program, const fs::path& file)
{
    const std::optional<std::string> output = OutputOf(program, {"query", "filetype", file.string()}, kXdgMimeLimit);
    if (!output)
        return std::string();
    std::string line = output->substr(0, output->find('\n'));
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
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
// it is the user's own and closed to others. Copies not used for longer
// than the lifetime are removed.
fs::path CopiesFolder()
{
    const fs::path runtime = Linux::GetPrivateRuntimeDirectory();
    if (runtime.empty())
        return {};
    const fs::path folder = runtime / "packhall-documents";
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    const std::time_t now = std::time(nullptr);
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat entry {};
        if (::lstat(it->path().c_str(), &entry) == 0 && entry.st_mtime < now - kCopyLifetime) {
            boost::system::error_code removeError;
            fs::remove_all(it->path(), removeError);
        }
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

EDocumentKind_t JudgedKind(const fs::path& file, const std::string& bytes, std::string& why);

const char* RefusalText(EDocumentRefusal_t refusal)
{
    switch (refusal) {
    case EDocumentRefusal_t::eTooLarge:
        return "too large to be judged or copied";
    case EDocumentRefusal_t::eNoRoom:
        return "no room for a private copy of it";
    case EDocumentRefusal_t::eUnreadable:
        return "it could not be read";
    default:
        return "no private copy of it could be made";
    }
}

} // namespace

EDocumentKind_t DocumentKindOfName(const std::string& fileName)
{
    const std::string::size_type dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return EDocumentKind_t::eNone;
    std::string extension = fileName.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(g_ascii_tolower(c));
    for (const SKind& entry : kKinds)
        for (const char* candidate : entry.extensions)
            if (extension == candidate)
                return entry.kind;
    return EDocumentKind_t::eNone;
}

bool DocumentBytesAreOfKind(EDocumentKind_t kind, const std::string& bytes)
{
    const std::string_view view(bytes);
    switch (kind) {
    case EDocumentKind_t::ePng:
        return StartsWith(view, "\x89PNG\r\n\x1a\n");
    case EDocumentKind_t::eJpeg:
        return StartsWith(view, "\xFF\xD8\xFF");
    case EDocumentKind_t::eGif:
        return StartsWith(view, "GIF87a") || StartsWith(view, "GIF89a");
    case EDocumentKind_t::eBmp:
        return StartsWith(view, "BM") && view.size() >= 26;
    case EDocumentKind_t::eWebp:
        return StartsWith(view, "RIFF") && view.substr(8, 4) == "WEBP";
    case EDocumentKind_t::eTiff:
        return StartsWith(view, std::string_view("II*\0", 4)) || StartsWith(view, std::string_view("MM\0*", 4));
    case EDocumentKind_t::ePdf:
        return StartsWith(view, "%PDF-");
    case EDocumentKind_t::eText:
        return !bytes.empty() && bytes.find('\0') == std::string::npos && HoldsNothingRunnable(bytes);
    case EDocumentKind_t::eExcelSheet:
        return StartsWith(view, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    case EDocumentKind_t::eExcelWorkbook:
        return StartsWith(view, "PK\x03\x04");
    case EDocumentKind_t::eHostDocument:
        return !bytes.empty() && HoldsNothingRunnable(bytes);
    case EDocumentKind_t::eNone:
        break;
    }
    return false;
}

bool DesktopTypeIsOfKind(EDocumentKind_t kind, const std::string& type, const std::string& fileName)
{
    const SKind* entry = KindEntry(kind);
    if (!entry || type.empty())
        return false;
    for (const char* candidate : entry->types)
        if (g_content_type_equals(type.c_str(), candidate))
            return true;
    if (kind == EDocumentKind_t::eHostDocument) {
        const std::optional<std::string> registered = RegisteredTypeOfName(fileName);
        return registered && g_content_type_equals(type.c_str(), registered->c_str());
    }
    return false;
}

std::vector<std::string> DesktopTypesOfFile(const fs::path& file)
{
    std::vector<std::string> types;
    GFile* handle = g_file_new_for_path(file.c_str());
    GFileInfo* info = g_file_query_info(handle, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, nullptr);
    const char* type = info ? g_file_info_get_content_type(info) : nullptr;
    types.emplace_back(type ? type : "");
    if (info)
        g_object_unref(info);
    g_object_unref(handle);

    // xdg-open asks xdg-mime; without xdg-utils neither is there, and the
    // document reaches the desktop through GIO's handler alone.
    const std::string xdgMime = FoundProgram("xdg-mime");
    if (!xdgMime.empty())
        types.push_back(XdgMimeType(xdgMime, file));
    else if (!FoundProgram("xdg-open").empty())
        types.emplace_back();
    return types;
}

EDocumentKind_t JudgeDocument(const fs::path& file, const std::string& bytes)
{
    std::string why;
    return JudgedKind(file, bytes, why);
}

namespace {

// The kind every judgement agrees on; eNone with the first that does not
// in `why`.
EDocumentKind_t JudgedKind(const fs::path& file, const std::string& bytes, std::string& why)
{
    const std::string name = file.filename().string();
    const EDocumentKind_t kind = DocumentKindOfName(name);
    if (kind == EDocumentKind_t::eNone) {
        why = "its name is of no kind documents may be";
        return kind;
    }
    if (!DocumentBytesAreOfKind(kind, bytes)) {
        why = "its bytes are not of the kind its name says";
        return EDocumentKind_t::eNone;
    }
    for (const std::string& type : DesktopTypesOfFile(file)) {
        if (!DesktopTypeIsOfKind(kind, type, name)) {
            const std::string found = type.empty() ? std::string("what it could not tell") : Loggable(type);
            why = "the desktop takes it for " + found + ", not for the kind its name says";
            return EDocumentKind_t::eNone;
        }
    }
    return kind;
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
    if (!resolved)
        return refuse(EDocumentRefusal_t::eNotFound, "no such file");

    bool inside = false;
    for (const fs::path& folder : folders) {
        const std::optional<std::string> real = folder.empty() ? std::nullopt : RealPath(folder.string());
        // The root folder would let every file through.
        if (real && *real != "/" && IsInside(*resolved, *real))
            inside = true;
    }
    if (!inside)
        return refuse(EDocumentRefusal_t::eNotFound, "it lies outside the folders documents may be opened from");

    SCheckedDocument document;
    if (!OpenResolved(*resolved, document) || !S_ISREG(document.st.st_mode))
        return refuse(EDocumentRefusal_t::eNotFound, "not a regular file");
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
        if (JudgedKind(handed, bytes.kept, why) == EDocumentKind_t::eNone)
            return refuse(EDocumentRefusal_t::eKindNotAllowed, why.c_str());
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
    const fs::path copies = CopiesFolder();
    if (copies.empty())
        return refuse(EDocumentRefusal_t::eUnreadable, "no private copy of it could be made");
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
    SPrivateCopy copy;
    if (!copy.Make(copies, name))
        return refuse(EDocumentRefusal_t::eUnreadable, "no private copy of it could be made");
    SDocumentBytes bytes;
    int writeError = 0;
    if (!ReadChecked(document.file.Get(), copy.file.Get(), bytes, &writeError) || !copy.Close()) {
        const int error = writeError ? writeError : errno;
        const EDocumentRefusal_t reason = error == ENOSPC || error == EDQUOT || error == EFBIG
                                              ? EDocumentRefusal_t::eNoRoom
                                              : EDocumentRefusal_t::eUnreadable;
        return refuse(reason, RefusalText(reason));
    }
    if (!judged(copy.path, bytes))
        return std::nullopt;
    return copy.Keep(copies, copyName);
}

bool OpenLinkDocument(const std::string& path, const std::vector<fs::path>& folders, EDocumentRefusal_t* refusal)
{
    const std::optional<fs::path> document = ResolveLinkDocument(path, folders, refusal);
    return document && OpenFile(*document);
}

} // namespace Packhall
