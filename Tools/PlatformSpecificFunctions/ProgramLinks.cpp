// The one reader of the system's links, and the rules every program applies
// to them.
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"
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
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

const char kCommandPrefix[] = "kestrovaph:";
const char kLaunchPrefix[] = "phlaunch://";
const char kOpenPrefix[] = "phopen://";

// The command words, in the order they are tested; each matches as a prefix.
const char* const kCommandWords[] = {"ph_getprofile", "ph_activate", "ph_publish", "ph_upload",
                                     "ph_open",       "ph_install",  "ph_browse"};

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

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

// Extensions of files the desktop runs, installs or shows with a script
// engine rather than as a document.
bool IsRunnableExtension(const std::string& extension)
{
    static const char* const runnable[] = {
        // desktop entries
        ".desktop", ".kdelnk",
        // web pages and pictures that carry script
        ".htm", ".html", ".xhtml", ".xht", ".shtml", ".mht", ".mhtml", ".svg", ".svgz",
        // scripts
        ".sh", ".bash", ".zsh", ".ksh", ".csh", ".tcsh", ".fish", ".command", ".py", ".pyw", ".pl", ".pm", ".rb",
        ".php", ".js", ".mjs", ".lua", ".tcl", ".jar",
        // programs and packages
        ".run", ".bin", ".appimage", ".exe", ".com", ".bat", ".cmd", ".msi", ".ps1", ".vbs", ".wsf", ".scr", ".so",
        ".deb", ".rpm", ".snap", ".flatpak", ".flatpakref", ".flatpakrepo",
        // launchers and shortcuts that name a program or an address to go to
        ".jnlp", ".url", ".lnk"};
    const std::string lower = AsciiLower(extension);
    for (const char* candidate : runnable)
        if (lower == candidate)
            return true;
    return false;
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
// goes into it and the file is read to its end.
bool ReadChecked(int fd, int copy, SDocumentBytes& bytes)
{
    bool keeping = true;
    bool enough = false; // all that is judged is kept, and no copy wants the rest
    const bool read = JXReadEach(fd, [&](const char* buffer, std::size_t n) {
        if (copy >= 0 && !JXFileUtilities::WriteAll(copy, buffer, n))
            return false;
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

// ---- Private copies

// Copies made longer ago than this are removed: the application they were
// handed to has long read them.
constexpr std::time_t kCopyLifetime = 24 * 60 * 60;

// The folder of the private copies of documents: "packhall-documents" in
// the user's private runtime folder, made when missing and used only when
// it is the user's own and closed to others. Copies older than the lifetime
// are removed.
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

// A private copy: a new file of the document's name, alone in a new folder
// of its own below the copies folder, readable by the user only and written
// through `file` alone. Removed with the object unless kept.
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
    bool Make(const std::string& name)
    {
        const fs::path copies = CopiesFolder();
        if (copies.empty())
            return false;
        std::string pattern = (copies / "XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return false;
        folder = pattern;
        path = folder / name;
        file = CJXDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400));
        return file.Get() >= 0;
    }
    // False when the copy could not be written whole.
    bool Close() { return file.Close(); }
    // The copy, kept for the desktop.
    fs::path Keep()
    {
        folder.clear();
        return path;
    }
};

bool IsUpdateCheckerSwitches(const std::string& argument)
{
    gchar** words = g_strsplit(argument.c_str(), " ", -1);
    bool ok = true;
    for (gchar** word = words; *word; ++word) {
        if (**word && std::strcmp(*word, "-Silent") != 0 && std::strcmp(*word, "-SyncCallback") != 0
            && std::strcmp(*word, "-Reindex") != 0)
            ok = false;
    }
    g_strfreev(words);
    return ok;
}

struct SOrigin {
    std::string host;
    int port = -1;
};

// Scheme, host and port of an https address; none for anything else, and
// for an address with a character that browsers read otherwise than this
// parser: "\" (to browsers the same separator as "/"), and blanks and
// control characters (which browsers drop).
std::optional<SOrigin> HttpsOrigin(const std::string& address)
{
    for (const unsigned char c : address)
        if (c == '\\' || c <= 0x20 || c == 0x7f)
            return std::nullopt;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return std::nullopt;
    std::optional<SOrigin> origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host)
        origin = SOrigin{AsciiLower(host), g_uri_get_port(uri) == -1 ? 443 : g_uri_get_port(uri)};
    g_uri_unref(uri);
    return origin;
}

} // namespace

std::optional<std::string> DecodeLinkText(const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    gchar* raw = g_uri_unescape_string(text.c_str(), nullptr);
    if (!raw)
        return std::nullopt;
    std::string result(raw);
    g_free(raw);
    if (!g_utf8_validate(result.c_str(), static_cast<gssize>(result.size()), nullptr))
        return std::nullopt;
    return result;
}

SProgramLink ParseProgramLink(const std::string& link)
{
    SProgramLink parsed;
    const std::string::size_type colon = link.find(':');
    if (colon == std::string::npos)
        return parsed;
    const std::string scheme = AsciiLower(link.substr(0, colon));
    if (scheme != "kestrovaph" && scheme != "phlaunch" && scheme != "phopen")
        return parsed;

    parsed.kind = EProgramLinkKind_t::eIgnored;
    const char* prefix = scheme == "kestrovaph" ? kCommandPrefix : scheme == "phlaunch" ? kLaunchPrefix : kOpenPrefix;
    if (!link.starts_with(prefix))
        return parsed; // another letter case, or not the form of the prefix
    parsed.raw = link.substr(std::strlen(prefix));
    std::optional<std::string> decoded = DecodeLinkText(parsed.raw);
    if (!decoded)
        return parsed;
    parsed.text = std::move(*decoded);

    if (scheme == "phlaunch") {
        parsed.kind = EProgramLinkKind_t::eLaunch;
    } else if (scheme == "phopen") {
        parsed.kind = EProgramLinkKind_t::eOpen;
    } else {
        parsed.kind = EProgramLinkKind_t::eCommand;
        std::string::size_type start = 0;
        for (;;) {
            const std::string::size_type semicolon = parsed.text.find(';', start);
            parsed.arguments.push_back(parsed.text.substr(start, semicolon - start));
            if (semicolon == std::string::npos)
                break;
            start = semicolon + 1;
        }
        for (const char* word : kCommandWords) {
            if (!parsed.text.starts_with(word))
                continue;
            parsed.word = word;
            const std::size_t length = std::strlen(word);
            if (parsed.text.size() > length && parsed.text[length] == ';')
                parsed.rest = parsed.text.substr(length + 1);
            break;
        }
    }
    return parsed;
}

bool IsLinkWindowCommand(const std::string& command)
{
    static const char* const allowed[] = {"KVPH_INSTALLED", "KVPH_AVAILABLE", "KVPH_PROXY", "KVPH_NEWS",
                                          "KVPH_ABOUT",     "KVPH_HELP",      "KVPH_MYACCOUNT", "KVPH_ACCOUNT"};
    for (const char* candidate : allowed)
        if (command == candidate)
            return true;
    return false;
}

bool IsLinkProgramArgument(const fs::path& program, const std::string& argument)
{
    if (argument.empty())
        return true;
    if (program == PathManager::GetUserInterfaceModulePHUrl())
        return IsLinkWindowCommand(argument);
    if (program == PathManager::GetUpdateCheckerModulePHUrl())
        return IsUpdateCheckerSwitches(argument);
    return false;
}

std::optional<SLaunchTarget> LaunchTargetOfLink(const SProgramLink& link)
{
    if (link.kind != EProgramLinkKind_t::eLaunch)
        return std::nullopt;
    const fs::path programs[] = {
        PathManager::GetUserInterfaceModulePHUrl(), PathManager::GetUpdateCheckerModulePHUrl(),
        PathManager::GetDownloaderModulePHUrl(),    PathManager::GetInstallerModulePHUrl(),
        PathManager::GetBalloonModulePHUrl(),
    };
    // The address is built without escaping, but a browser may have escaped
    // it on the way: the form as written first, then the decoded one.
    const fs::path* refused = nullptr;
    for (const std::string& form : {link.raw, link.text}) {
        for (const fs::path& program : programs) {
            const std::string p = program.string();
            if (p.empty() || !form.starts_with(p) || (form.size() > p.size() && form[p.size()] != '?'))
                continue;
            const std::string argument = form.size() > p.size() ? form.substr(p.size() + 1) : std::string();
            if (IsLinkProgramArgument(program, argument))
                return SLaunchTarget{program, argument};
            refused = &program;
        }
    }
    if (refused)
        JXLog(EJXLogLevel::Notice, "a link asked to start %s with an argument it may not pass: refused",
              refused->filename().c_str());
    else
        JXLog(EJXLogLevel::Notice, "a link asked to start a program that is not one of this system's: refused");
    return std::nullopt;
}

std::vector<fs::path> LinkDocumentFolders()
{
    return {fs::path(HomeFolder()), PathManager::GetContentDirectory()};
}

std::optional<fs::path> ResolveLinkDocument(const std::string& path, const std::vector<fs::path>& folders)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return Refuse(path, "no usable path");
    const std::string expanded = ExpandHome(path);
    if (expanded.front() != '/')
        return Refuse(path, "not an absolute path");
    const std::optional<std::string> resolved = RealPath(expanded);
    if (!resolved)
        return Refuse(path, "no such file");

    bool inside = false;
    for (const fs::path& folder : folders) {
        const std::optional<std::string> real = folder.empty() ? std::nullopt : RealPath(folder.string());
        // The root folder would let every file through.
        if (real && *real != "/" && IsInside(*resolved, *real))
            inside = true;
    }
    if (!inside)
        return Refuse(path, "it lies outside the folders documents may be opened from");

    SCheckedDocument document;
    if (!OpenResolved(*resolved, document) || !S_ISREG(document.st.st_mode))
        return Refuse(path, "not a regular file");
    if ((document.st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return Refuse(path, "it is executable");
    const fs::path file(*resolved);
    if (IsRunnableExtension(file.extension().string()))
        return Refuse(path, "the desktop would run it rather than show it");

    // The desktop opens by name what it is given. When another user could
    // change the file or put another in its place, it is given a private
    // copy of the file checked here; the copy's bytes are the ones judged.
    SPrivateCopy copy;
    if (document.shared && !copy.Make(file.filename().string()))
        return Refuse(path, "no private copy of it could be made");
    SDocumentBytes bytes;
    if (!ReadChecked(document.file.Get(), copy.file.Get(), bytes) || (document.shared && !copy.Close()))
        return Refuse(path, "it could not be read");
    if (bytes.tooLarge)
        return Refuse(path, "markup too large to be judged");

    const std::string head = bytes.kept.substr(0, kHeadSize);
    gboolean uncertain = FALSE;
    gchar* named = g_content_type_guess(file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                        head.size(), &uncertain);
    gchar* sniffed = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), head.size(),
                                          &uncertain);
    const bool runnableType = (named && IsRunnableContentType(named)) || (sniffed && IsRunnableContentType(sniffed));
    g_free(named);
    g_free(sniffed);
    if (HasRunnableHeader(head) || runnableType || IsWebPageContent(bytes.kept))
        return Refuse(path, "the desktop would run it rather than show it");
    return document.shared ? copy.Keep() : file;
}

bool OpenLinkDocument(const std::string& path, const std::vector<fs::path>& folders)
{
    const std::optional<fs::path> document = ResolveLinkDocument(path, folders);
    return document && OpenFile(*document);
}

bool IsNoticeAddress(const std::string& address, const std::vector<std::string>& origins)
{
    const SProgramLink link = ParseProgramLink(address);
    switch (link.kind) {
    case EProgramLinkKind_t::eCommand:
        return link.word == "ph_browse" && link.rest && IsLinkWindowCommand(*link.rest);
    case EProgramLinkKind_t::eLaunch:
        return LaunchTargetOfLink(link).has_value();
    case EProgramLinkKind_t::eNotOurs:
        break;
    default:
        return false;
    }
    const std::optional<SOrigin> target = HttpsOrigin(address);
    if (!target)
        return false;
    for (const std::string& origin : origins) {
        const std::optional<SOrigin> allowed = HttpsOrigin(origin);
        if (allowed && allowed->host == target->host && allowed->port == target->port)
            return true;
    }
    return false;
}

std::string OriginOf(const std::string& address)
{
    const std::string::size_type scheme = address.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::string::size_type start = scheme + 3;
    const std::string::size_type end = std::min(address.find_first_of("/?#", start), address.size());
    std::string::size_type host = address.rfind('@', end);
    host = host == std::string::npos || host < start ? start : host + 1;
    return address.substr(0, start) + address.substr(host, end - host);
}

} // namespace Packhall
