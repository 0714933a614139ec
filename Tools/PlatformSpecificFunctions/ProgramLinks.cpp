// The one reader of the system's links, and the rules every program applies
// to them.
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include "Jovix/JXLog.h"
#include "Model/PathManager.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cstring>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// The three prefixes are all lower case. ParseProgramLink lowercases the scheme only to classify a
// link, then requires this exact prefix, so "KestrovaPH:x" or "phlaunch:x" without the slashes
// ends up as eIgnored.
const char kCommandPrefix[] = "kestrovaph:";
const char kLaunchPrefix[] = "phlaunch://";
const char kOpenPrefix[] = "phopen://";

// The command words, in the order they are tested; each matches as a prefix.
const char* const kCommandWords[] = {"ph_getprofile", "ph_activate", "ph_publish", "ph_upload",
                                     "ph_open",       "ph_install",  "ph_browse"};

// Only ASCII letters change, one byte at a time, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string AsciiLower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// True when each blank-separated word is empty or one of the three switches, matched
// case-sensitively. "-Silent  -Reindex" passes because the empty word between the two blanks is
// skipped, an empty argument passes, and "-silent" fails.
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
    // The scheme is compared without regard to case. An address with no host, such as "https:x",
    // gives no origin.
    if (scheme && g_ascii_strcasecmp(scheme, "https") == 0 && host && *host)
        origin = SOrigin{AsciiLower(host), g_uri_get_port(uri) == -1 ? 443 : g_uri_get_port(uri)};
    g_uri_unref(uri);
    return origin;
}

} // namespace

std::optional<std::string> DecodeLinkText(const std::string& text)
{
    // A NUL byte has to be refused here: the c_str() below would cut the text at it, and the rest
    // would go unchecked.
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    gchar* raw = g_uri_unescape_string(text.c_str(), nullptr);
    if (!raw)
        return std::nullopt;
    std::string result(raw);
    g_free(raw);
    // Decoded bytes must form valid UTF-8, so "%ff" on its own makes the whole text fail.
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
    // Lowercasing here only picks the scheme; any other scheme, or a link without a colon, returns
    // with its kind untouched.
    const std::string scheme = AsciiLower(link.substr(0, colon));
    if (scheme != "kestrovaph" && scheme != "phlaunch" && scheme != "phopen")
        return parsed;

    // From here on, a link of one of the three schemes that fails a later check is eIgnored rather
    // than treated as a foreign address.
    parsed.kind = EProgramLinkKind_t::eIgnored;
    const char* prefix = scheme == "kestrovaph" ? kCommandPrefix : scheme == "phlaunch" ? kLaunchPrefix : kOpenPrefix;
    if (!link.starts_with(prefix))
        return parsed; // another letter case, or not the form of the prefix
    // raw keeps the text exactly as written after the prefix, and text is its decoded form.
    // LaunchTargetOfLink tries both forms.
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
        // The split runs on the decoded text, so "%3B" splits too, and empty pieces are kept. For
        // example, "ph_open;a;;b" gives "ph_open", "a", "" and "b", while a text without ';' gives
        // one argument.
        std::string::size_type start = 0;
        for (;;) {
            const std::string::size_type semicolon = parsed.text.find(';', start);
            parsed.arguments.push_back(parsed.text.substr(start, semicolon - start));
            if (semicolon == std::string::npos)
                break;
            start = semicolon + 1;
        }
        // A word matches as a prefix, so "ph_openx" still gets word "ph_open". rest is set only
        // when ';' follows the word directly: "ph_browse;KVPH_NEWS" gives rest "KVPH_NEWS", and
        // plain "ph_browse" leaves it unset.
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
    // The match is exact and case-sensitive against these eight names.
    static const char* const allowed[] = {"KVPH_INSTALLED", "KVPH_AVAILABLE", "KVPH_PROXY", "KVPH_NEWS",
                                          "KVPH_ABOUT",     "KVPH_HELP",      "KVPH_MYACCOUNT", "KVPH_ACCOUNT"};
    for (const char* candidate : allowed)
        if (command == candidate)
            return true;
    return false;
}

bool IsLinkProgramArgument(const fs::path& program, const std::string& argument)
{
    // Every program may be started without an argument. Only the window and update-checker
    // programs accept one, each checked by its own rule; the other three refuse any argument.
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
    // The first program path that is a prefix of the form, followed by either the end or '?',
    // wins. With path P, "P?KVPH_NEWS" gives argument "KVPH_NEWS", "P" gives an empty argument,
    // and "Px" is skipped.
    for (const std::string& form : {link.raw, link.text}) {
        for (const fs::path& program : programs) {
            const std::string p = program.string();
            if (p.empty() || !form.starts_with(p) || (form.size() > p.size() && form[p.size()] != '?'))
                continue;
            const std::string argument = form.size() > p.size() ? form.substr(p.size() + 1) : std::string();
            if (IsLinkProgramArgument(program, argument))
                return SLaunchTarget{program, argument};
            // This only remembers a program whose argument was refused, so the log can name it. A
            // later allowed match still returns.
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

// A command link counts only as ph_browse with an allowed window command, and a launch link only
// when it has a launch target. Ignored and open links never count. Any other address must be https
// with the same host and port as one of the origins; an origin that is not https matches nothing.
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

std::optional<std::string> MailAddressForDesktop(const std::string& address)
{
    static const char kScheme[] = "mailto:";
    // The scheme is matched without regard to case, but the result always starts with lower-case
    // "mailto:".
    if (address.size() < 7 || g_ascii_strncasecmp(address.c_str(), kScheme, 7) != 0)
        return std::nullopt;
    const std::string rest = address.substr(7);
    const std::string::size_type mark = rest.find('?');
    const std::optional<std::string> to = DecodeLinkText(rest.substr(0, mark));
    if (!to)
        return std::nullopt;
    // Each ASCII character of the decoded recipient must be a letter, a digit or one of these
    // marks; bytes above 0x7f pass.
    for (const unsigned char c : *to)
        if (c < 0x80 && !g_ascii_isalnum(c) && !std::strchr(".!#$'*+-/^_`{|}~@,", c))
            return std::nullopt;
    const auto escaped = [](const std::string& text, const char* allowed) {
        gchar* written = g_uri_escape_string(text.c_str(), allowed, FALSE);
        std::string result = written ? written : "";
        g_free(written);
        return result;
    };
    std::string mail = kScheme + escaped(*to, "@!$'*+,");
    std::string fields;
    bool subject = false, body = false;
    const std::string query = mark == std::string::npos ? std::string() : rest.substr(mark + 1);
    gchar** pairs = g_strsplit(query.c_str(), "&", -1);
    for (gchar** pair = pairs; *pair; ++pair) {
        const std::string field = *pair;
        const std::string::size_type equals = field.find('=');
        const std::optional<std::string> name = DecodeLinkText(field.substr(0, equals));
        const std::optional<std::string> value =
            DecodeLinkText(equals == std::string::npos ? std::string() : field.substr(equals + 1));
        if (!name || !value)
            continue;
        const std::string lower = AsciiLower(*name);
        // For any name other than subject, seen refers to body, but the next check skips those
        // names before seen is used.
        bool& seen = lower == "subject" ? subject : body;
        if ((lower != "subject" && lower != "body") || seen)
            continue;
        seen = true;
        fields += (fields.empty() ? "?" : "&") + lower + "=" + escaped(*value, nullptr);
    }
    g_strfreev(pairs);
    return mail + fields;
}

std::string OriginOf(const std::string& address)
{
    const std::string::size_type scheme = address.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::string::size_type start = scheme + 3;
    const std::string::size_type end = std::min(address.find_first_of("/?#", start), address.size());
    std::string::size_type host = address.rfind('@', end);
    // An '@' before the authority start is ignored, so only one inside the authority cuts off the
    // user part.
    host = host == std::string::npos || host < start ? start : host + 1;
    return address.substr(0, start) + address.substr(host, end - host);
}

} // namespace Packhall
