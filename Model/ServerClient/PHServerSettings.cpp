/*
 * Reads the installation's server settings anew on every call. FindSettingsFile picks the file
 * named by the environment variable, else the user's file, else the machine-wide one.
 * ReadSettingsFile reads that file only when its owner and mode pass, parses its name = value
 * lines, and normalizes each origin and the page prefix, so a malformed value becomes empty; it
 * then reads the account file beside it under stricter rules. DescribeMissing and
 * DescribeRefusedAccount read the same files again to word what is wrong for the user, and because
 * reads repeat, account problems reach the log only once per process.
 */
#include "Model/ServerClient/PHServerSettings.h"

#include "Jovix/JXSharedFolder.h"

#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace fs = boost::filesystem;

namespace Packhall {

namespace {

// "name = value" lines; later lines win; comment and malformed lines are
// skipped.
std::map<std::string, std::string> ParseLines(const std::string& content)
{
    std::map<std::string, std::string> values;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        std::string trimmed = JXTrimmed(line);
        if (trimmed.empty() || trimmed[0] == '#')
            continue;
        size_t equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        // The line is split at its first "=", so a value may hold "=" itself: "x = a=b" stores
        // "a=b" under "x". A later line with the same name overwrites the earlier one.
        values[JXTrimmed(trimmed.substr(0, equals))] = JXTrimmed(trimmed.substr(equals + 1));
    }
    return values;
}

// A number of at most five decimal digits between low and high.
bool ReadSmallNumber(const std::string& text, unsigned low, unsigned high, unsigned& value)
{
    // Five digits at most keeps std::stoul from throwing or overflowing. On failure value is left
    // as it was, so callers keep their defaults: "65536" passes the digit test but not the range,
    // and "007" reads as 7.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned number = static_cast<unsigned>(std::stoul(text));
    if (number < low || number > high)
        return false;
    value = number;
    return true;
}

// Reads a settings file only when it is a regular file of the user (or of
// root) that nobody else may write: it decides where requests go and which
// certificates are trusted. It is opened without blocking, so a FIFO or
// device at the path cannot hold the reader. `untrusted` tells when the file
// was refused for its owner or mode (the caller reports it then); otherwise
// such a refusal is logged.
bool ReadSettingsText(const fs::path& file, std::string& content, bool* untrusted)
{
    if (untrusted)
        *untrusted = false;
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // 022 are the group and other write bits: modes 0644 and 0600 pass, while 0664 or 0646 is
    // refused, as is a file of another ordinary user.
    if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & 022) != 0) {
        ::close(fd);
        if (untrusted)
            *untrusted = true;
        else
            JXLog(EJXLogLevel::Warning, "the server settings file %s may be changed by other users (it must belong "
                                        "to the user or root and have mode 0644); it is not used",
                  file.c_str());
        return false;
    }
    const bool read = JXReadDescriptor(fd, content);
    ::close(fd);
    return read;
}

// Logs a line once per process: the settings are read again and again.
void LogOnce(EJXLogLevel level, const std::string& line)
{
    static std::mutex lock;
    static std::set<std::string> said;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Once 16 distinct lines are known, every further line is dropped, new ones included, so
        // differing messages cannot grow the set without end.
        if (said.size() >= 16 || !said.insert(line).second)
            return;
    }
    JXLogText(level, line);
}

// Whom the account file must belong to, worded for the user.
std::string AccountFileRule()
{
    const std::optional<gid_t> group = Linux::GetProductGroup();
    // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on a
    // literal prefixed to a temporary string.
    std::string name = "of Kestrova Packhall";
    if (group) {
        name = "\"";
        name.append(Linux::GroupName(*group)).append("\"");
    }
    return "It must be yours with mode 0600, or, for every user of this computer, belong to root and the group " +
           name + " with mode 0640 (and you must be in that group).";
}

// Reads the account file, which holds a secret. It is used when it is a
// regular file (a link is not followed) that belongs to the user or to root
// and nobody else may read or write (mode 0600), or that belongs to root and
// the product's group and only that group may read besides root (mode 0640):
// the machine-wide account of every user in the group. False when it does
// not exist; false with why, worded for the user and naming the file, when it
// exists and cannot be used.
bool ReadAccountFile(const fs::path& file, std::string& content, std::string& problem)
{
    problem.clear();
    const std::string named = "The server account file " + file.string();
    // O_NOFOLLOW makes a link at the path fail to open, so it gets a problem text instead of being
    // followed.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return false;
        problem = named + " cannot be read: " + JXRefusalText(error) +
                  ". " + AccountFileRule();
        return false;
    }
    struct stat info;
    bool trusted = false;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const bool ownOrRoot = info.st_uid == ::geteuid() || info.st_uid == 0;
        const std::optional<gid_t> group = Linux::GetProductGroup();
        // 037 lets only the group read bit through, so a root file of the product group may be
        // 0640. 077 is every group and other bit, so a file of the user or root otherwise needs
        // 0600 or stricter. A root file of mode 0640 in another group fails both tests.
        const bool forTheGroup = info.st_uid == 0 && group && info.st_gid == *group && (info.st_mode & 037) == 0;
        trusted = (ownOrRoot && (info.st_mode & 077) == 0) || forTheGroup;
    }
    if (!trusted) {
        ::close(fd);
        problem = named + " is not used: it is not a regular file, or others may read or change it. " +
                  AccountFileRule();
        return false;
    }
    const bool read = JXReadDescriptor(fd, content);
    if (!read)
        problem = named + " cannot be read: " + std::strerror(errno) + ".";
    ::close(fd);
    return read;
}

// Relative names are taken from the settings file's folder: "server-account" beside
// /etc/Norvane/Packhall/server.conf becomes /etc/Norvane/Packhall/server-account, and an absolute
// name stays as it is.
fs::path Resolve(const fs::path& folder, const std::string& name)
{
    fs::path p(name);
    return p.is_absolute() ? p : folder / p;
}

} // namespace

CJXString SPHServerSettings::CatalogueHost() const
{
    static const CJXString scheme(L"https://");
    if (!catalogueOrigin.HasPrefix(scheme))
        return CJXString();
    return catalogueOrigin.SubString(scheme.Length(), catalogueOrigin.Length() - scheme.Length());
}

CJXString PHServerSettings::NormalizeOrigin(const CJXString& text)
{
    std::string origin = JXUtf8(text);
    const std::string scheme = "https://";
    if (origin.compare(0, scheme.size(), scheme) != 0)
        return CJXString();
    if (origin.size() > scheme.size() && origin.back() == '/')
        origin.pop_back();
    std::string authority = origin.substr(scheme.size());
    if (authority.empty())
        return CJXString();
    size_t hostEnd = authority.size();
    // The last colon starts the port: "h:8443" gives host "h", "a:b:1" leaves "a:b" as the host,
    // which fails on its colon, and "h:" leaves an empty port text that ReadSmallNumber refuses.
    size_t colon = authority.rfind(':');
    // A bracketed host: for "[::1]:8443" close is 4 and hostEnd 5, so the colon at 5 starts the
    // port. Only hex digits, ":" and "." may stand inside the brackets.
    if (authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return CJXString();
        hostEnd = close + 1;
        if (hostEnd < authority.size() && authority[hostEnd] != ':')
            return CJXString();
        colon = hostEnd < authority.size() ? hostEnd : std::string::npos;
        for (size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(authority[i])) && authority[i] != ':' && authority[i] != '.')
                return CJXString();
    } else {
        if (colon != std::string::npos)
            hostEnd = colon;
        if (hostEnd == 0)
            return CJXString();
        for (size_t i = 0; i < hostEnd; ++i) {
            unsigned char c = static_cast<unsigned char>(authority[i]);
            if (!std::isalnum(c) && c != '.' && c != '-')
                return CJXString();
        }
    }
    if (colon != std::string::npos && colon >= hostEnd) {
        unsigned port = 0;
        if (!ReadSmallNumber(authority.substr(colon + 1), 1, 65535, port))
            return CJXString();
    }
    return CJXString::FromUTF8String(origin.c_str());
}

CJXString PHServerSettings::NormalizePagePrefix(const CJXString& text)
{
    const std::string prefix = JXUtf8(text);
    const size_t authorityStart = std::string("https://").size();
    const size_t slash = prefix.find('/', authorityStart);
    if (slash == std::string::npos || prefix.back() != '/')
        return CJXString();
    const CJXString origin = CJXString::FromUTF8String(prefix.substr(0, slash).c_str());
    if (origin.IsEmpty() || NormalizeOrigin(origin) != origin)
        return CJXString();
    const std::string path = prefix.substr(slash);
    for (char c : path)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("-._~/").find(c) == std::string::npos)
            return CJXString();
    // The path starts and ends with "/", so a "." or ".." segment anywhere, the last one included,
    // shows as "/./" or "/../"; "//" catches an empty segment.
    if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos
        || path.find("/../") != std::string::npos)
        return CJXString();
    return CJXString::FromUTF8String(prefix.c_str());
}

fs::path PHServerSettings::FindSettingsFile()
{
    const char* named = std::getenv(kSettingsVariable);
    if (named && *named)
        return fs::path(named);
    boost::system::error_code ec;
    fs::path user = GetCurrUserConfigDirectory();
    if (!user.empty()) {
        user = user / "Norvane" / "Packhall" / "server.conf";
        // An existing user file is chosen even when ReadSettingsText will later refuse it for its
        // owner or mode; the machine-wide file is not tried then.
        if (fs::is_regular_file(user, ec))
            return user;
    }
    fs::path system = SystemPath("/etc/Norvane/Packhall/server.conf");
    if (fs::is_regular_file(system, ec))
        return system;
    return fs::path();
}

SPHServerSettings PHServerSettings::Read()
{
    fs::path file = FindSettingsFile();
    return file.empty() ? SPHServerSettings() : ReadFile(file);
}

namespace {

// Reads the settings of one file; `untrusted` tells when the file exists but
// was refused for its owner or mode.
SPHServerSettings ReadSettingsFile(const fs::path& settingsFile, bool* untrusted)
{
    SPHServerSettings settings;
    std::string content;
    // The settings name the server, its trusted certificates and the account
    // file: a file that other users could have written is not trusted.
    if (!ReadSettingsText(settingsFile, content, untrusted))
        return settings;
    std::map<std::string, std::string> values = ParseLines(content);
    fs::path folder = settingsFile.parent_path();

    settings.catalogueOrigin = PHServerSettings::NormalizeOrigin(CJXString::FromUTF8String(values["catalogue-origin"].c_str()));
    settings.helpDeskOrigin = PHServerSettings::NormalizeOrigin(CJXString::FromUTF8String(values["helpdesk-origin"].c_str()));
    settings.websiteOrigin = PHServerSettings::NormalizeOrigin(CJXString::FromUTF8String(values["website-origin"].c_str()));
    settings.accountOrigin = PHServerSettings::NormalizeOrigin(CJXString::FromUTF8String(values["account-origin"].c_str()));
    const CJXString site = settings.websiteOrigin.IsEmpty() ? settings.catalogueOrigin : settings.websiteOrigin;
    settings.pagePrefix = values.count("page-prefix")
        ? PHServerSettings::NormalizePagePrefix(CJXString::FromUTF8String(values["page-prefix"].c_str()))
        : PHServerSettings::NormalizePagePrefix(site + CJXString(L"/"));
    if (!values["browser-program"].empty())
        settings.browserProgram = CJXString::FromUTF8String(Resolve(folder, values["browser-program"]).c_str());
    // Failed reads keep the defaults: "exchange-time-limit = 0" or a missing line leaves 600
    // seconds, and a bad port leaves 0, meaning no debugging port.
    ReadSmallNumber(values["remote-debugging-port"], 0, 65535, settings.remoteDebuggingPort);
    ReadSmallNumber(values["exchange-time-limit"], 1, 86400, settings.exchangeTimeLimitSeconds);
    if (!values["ca-file"].empty())
        settings.caFile = CJXString::FromUTF8String(Resolve(folder, values["ca-file"]).c_str());

    std::string accountName = values["account-file"].empty() ? std::string("server-account") : values["account-file"];
    std::string account;
    std::string problem;
    // The account file's path is kept even when the file cannot be read, so the texts for the user
    // can name it.
    settings.accountFile = CJXString::FromUTF8String(Resolve(folder, accountName).string().c_str());
    if (ReadAccountFile(Resolve(folder, accountName), account, problem)) {
        std::map<std::string, std::string> credentials = ParseLines(account);
        settings.login = CJXString::FromUTF8String(credentials["login"].c_str());
        settings.password = CJXString::FromUTF8String(credentials["password"].c_str());
    } else if (!problem.empty()) {
        LogOnce(EJXLogLevel::Error, problem);
        settings.accountProblem = CJXString::FromUTF8String(problem.c_str());
    }
    return settings;
}

} // namespace

SPHServerSettings PHServerSettings::ReadFile(const fs::path& settingsFile)
{
    return ReadSettingsFile(settingsFile, nullptr);
}

CJXString PHServerSettings::DescribeMissing(ENeed_t need)
{
    const std::string example = "\"catalogue-origin = https://catalogue.example\"";
    const fs::path file = FindSettingsFile();
    std::string text;
    if (file.empty()) {
        const fs::path user = GetCurrUserConfigDirectory() / "Norvane" / "Packhall" / "server.conf";
        const fs::path system = SystemPath("/etc/Norvane/Packhall/server.conf");
        text = "No settings file names the catalogue server. Write one at " + user.string()
            + " (for you alone) or at " + system.string() + " (for every user of this computer) with at least the line "
            + example + ".";
    } else {
        bool untrusted = false;
        boost::system::error_code ec;
        const SPHServerSettings settings = ReadSettingsFile(file, &untrusted);
        // Only the first matching cause is worded. The order is: a refused file; a path that is
        // not a regular file, which only the environment variable can name, since FindSettingsFile
        // checks the other two; the catalogue origin or the account problem, when the catalogue is
        // needed; the page prefix, when pages are needed. With no match the text stays empty.
        if (untrusted)
            text = "The settings file " + file.string() + " is not used: it must belong to you or to root, and nobody "
                "else may change it (mode 0644 or stricter).";
        else if (!fs::is_regular_file(file, ec))
            text = "The settings file " + file.string() + " (named by " + kSettingsVariable
                + ") does not exist or cannot be read. Write it with at least the line " + example + ".";
        else if (need == ENeed_t::eCatalogue && settings.catalogueOrigin.IsEmpty())
            text = "The settings file " + file.string() + " names no catalogue server. Add the line " + example
                + " (without \"#\" before it; an https address with an optional port and nothing after it).";
        else if (need == ENeed_t::eCatalogue && !settings.accountProblem.IsEmpty())
            text = JXUtf8(settings.accountProblem) + " Until then the catalogue server refuses the requests.";
        else if (need == ENeed_t::ePages && settings.pagePrefix.IsEmpty())
            text = "The settings file " + file.string() + " gives no address for the window's pages. Add the line "
                + example + ", or a \"page-prefix\" that is an https address ending in \"/\".";
    }
    return CJXString::FromUTF8String(text.c_str());
}

CJXString PHServerSettings::DescribeRefusedAccount()
{
    const fs::path file = FindSettingsFile();
    const SPHServerSettings settings = file.empty() ? SPHServerSettings() : ReadFile(file);
    if (!settings.accountProblem.IsEmpty())
        return settings.accountProblem;
    const std::string account = JXUtf8(settings.accountFile);
    std::string text;
    // The causes are tried in order: a problem already worded; no account file named, which
    // happens when no settings file could be read; an empty login or password; and otherwise the
    // server refused the account, worded for the administrator when the machine-wide file is in
    // use.
    if (account.empty())
        text = "No settings file names a server account, and the catalogue server asks for one.";
    else if (settings.login.IsEmpty() || settings.password.IsEmpty())
        text = "The server account file " + account + " does not exist or holds no \"login = ...\" and "
               "\"password = ...\" lines, and the catalogue server asks for them.";
    else if (file == SystemPath("/etc/Norvane/Packhall/server.conf"))
        text = "The catalogue server did not accept the server account of this computer, in the file " + account +
               ". The administrator can check its login and password.";
    else
        text = "The catalogue server did not accept the server account in the file " + account +
               ". Check its login and password.";
    return CJXString::FromUTF8String(text.c_str());
}

} // namespace Packhall
