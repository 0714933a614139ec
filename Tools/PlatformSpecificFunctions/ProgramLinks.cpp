// The one reader of the system's links, and the rules every program applies
// to them.
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        ".deb", ".rpm", ".snap", ".flatpak", ".flatpakref", ".flatpakrepo"};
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
        "application/vnd.flatpak.ref",  "application/vnd.flatpak"};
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

    const int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return Refuse(path, "not a regular file");
    }
    std::string head(4096, '\0');
    const ssize_t count = ::read(fd, head.data(), head.size());
    ::close(fd);
    head.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return Refuse(path, "it is executable");

    const fs::path file(*resolved);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(file.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                       head.size(), &uncertain);
    const bool runnableType = type && IsRunnableContentType(type);
    g_free(type);
    if (IsRunnableExtension(file.extension().string()) || HasRunnableHeader(head) || runnableType)
        return Refuse(path, "the desktop would run it rather than show it");
    return file;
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
