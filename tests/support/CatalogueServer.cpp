/*
 * Serves a fake catalogue web service over a LoopbackServer for tests, with the fixed pages of
 * kPages and one route for each added package. Each request first takes a reply from a per-path
 * queue of scripted replies. When none is queued, Answer checks Basic authorization, the session
 * cookie and form fields, then builds the reply from state that tests set through AddAccount,
 * SetCatalogue, SetProfile, SetNews and AddPackage. That state, the sessions and the logs of
 * issued ids are shared between the test's calls and the route handlers. They are guarded by
 * m_lock, a std::mutex, so helpers that take it must not run while it is held.
 */
#include "support/CatalogueServer.h"

#include "support/TestCertificates.h"

#include "Jovix/JXFileUtilities.h"

#include <boost/filesystem/operations.hpp>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace PackhallTest {

namespace {

// RoutePage routes each of these paths at construction; package archives get their own routes only
// when AddPackage adds them.
const char* const kPages[] = {
    "/2013/log.php",        "/2013/getshdi.php",     "/2013/getinfo.php",          "/2013/getprofile.php",
    "/2013/getnews.php",    "/2013/download.php",    "/2013/confirmdownload.php",  "/2013/confirmprofile.php",
    "/2013/logerror.php",   "/2013/login.php",       "/helpdeskcheck.php",         "/files/catalogue.xml",
};

// A '+' becomes a blank, and a '%' followed by two hex digits becomes that byte; any other '%'
// stays as it is. Example: "a+b%2Fc%4" gives "a b/c%4".
std::string FormDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() + 0 && g_ascii_xdigit_value(text[i + 1]) >= 0 && g_ascii_xdigit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Scans every Cookie header in order, splitting on ';' and dropping leading blanks, and answers
// the value of the first item starting with name and '='. Example: "a=1; PHPSESSID=ab12" gives
// "ab12" for PHPSESSID. No match gives an empty string, which CheckSession treats as no cookie.
std::string CookieValue(const LoopbackRequest& request, const std::string& name)
{
    for (const std::string& header : request.Headers("Cookie")) {
        size_t pos = 0;
        while (pos < header.size()) {
            size_t end = header.find(';', pos);
            if (end == std::string::npos)
                end = header.size();
            std::string item = header.substr(pos, end - pos);
            size_t first = item.find_first_not_of(' ');
            if (first != std::string::npos)
                item = item.substr(first);
            if (item.compare(0, name.size() + 1, name + "=") == 0)
                return item.substr(name.size() + 1);
            pos = end + 1;
        }
    }
    return std::string();
}

// Lower-case hex, zero-padded to at least digits; a larger value takes more digits. Example:
// Hex(8080, 4) is "1f90".
std::string Hex(unsigned value, int digits)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, value);
    return buffer;
}

} // namespace

// Plain-text reply whose reason ends in the " (KVPH)" marker; the x-kvph-action header is added
// only when action is not empty.
LoopbackReply CatalogueServer::MarkedReply(int status, const std::string& reason, const std::string& body,
                                           const std::string& action)
{
    LoopbackReply reply;
    reply.status = status;
    reply.reason = reason + " (KVPH)";
    reply.body = body;
    reply.AddHeader("Content-Type", "text/plain; charset=utf-8");
    if (!action.empty())
        reply.AddHeader("x-kvph-action", action);
    return reply;
}

// Reads the body for POST and the query string otherwise, splits it on '&' and decodes each name
// and value. Empty items are skipped, an item without '=' gets an empty value, and a repeated name
// keeps its last value. Example: "code=A%20B&&x&code=C" gives code "C" and x "".
std::map<std::string, std::string> CatalogueServer::Form(const LoopbackRequest& request)
{
    std::map<std::string, std::string> fields;
    const std::string& text = request.method == "POST" ? request.body : request.query;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('&', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(pos, end - pos);
        size_t equals = item.find('=');
        if (!item.empty())
            fields[FormDecode(item.substr(0, equals))] =
                equals == std::string::npos ? std::string() : FormDecode(item.substr(equals + 1));
        pos = end + 1;
    }
    return fields;
}

CatalogueServer::CatalogueServer() : CatalogueServer(LoopbackServer::Options()) {}

// All fixed pages are routed here; package routes come later, from AddPackage.
CatalogueServer::CatalogueServer(const LoopbackServer::Options& options) : m_server(options)
{
    for (const char* page : kPages)
        RoutePage(page);
}

CatalogueServer::~CatalogueServer()
{
    // Stops the server while the members that route handlers reach through this still exist.
    m_server.Stop();
}

// Pops the oldest scripted reply for path, so each one is used once. It answers false when none is
// queued, and the normal answer runs instead.
bool CatalogueServer::TakeScripted(const std::string& path, LoopbackReply& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_scripts.find(path);
    if (it == m_scripts.end() || it->second.empty())
        return false;
    reply = it->second.front();
    it->second.pop_front();
    return true;
}

void CatalogueServer::RoutePage(const std::string& path)
{
    // While the server is set down, every fixed page gets the body "lost" with breakAfter 0, and
    // the scripted queues are left untouched. Otherwise a scripted reply wins over Answer.
    m_server.Route(path, [this, path](const LoopbackRequest& request, LoopbackReply& reply) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_down) {
                reply.body = "lost";
                reply.breakAfter = 0;
                return;
            }
        }
        if (!TakeScripted(path, reply))
            Answer(path, request, reply);
    });
}

boost::filesystem::path CatalogueServer::WriteSettings(const boost::filesystem::path& folder) const
{
    boost::filesystem::path settings = folder / "server.conf";
    boost::filesystem::path account = folder / "server-account";
    // The certificate authority goes into the folder too: the test
    // certificates' own folder goes away with the process that made them.
    std::string authority;
    std::ifstream in(LoopbackServer::TrustedCaFile(), std::ios::binary);
    authority.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // All three origins point at this server's own Origin, and the account file is named relative
    // to the settings folder.
    const std::string text = "catalogue-origin = " + Origin() + "\n" + "helpdesk-origin = " + Origin() + "\n" +
                             "account-origin = " + Origin() + "\n" + "account-file = server-account\n" +
                             "ca-file = ca.pem\n";
    // Writes ca.pem, then the settings, then the account file, which holds the password and gets
    // mode 0600. An empty authority or the first failed write throws runtime_error.
    if (authority.empty() || !JXFileUtilities::WriteFileWhole((folder / "ca.pem").string(), authority, 0644) ||
        !JXFileUtilities::WriteFileWhole(settings.string(), text, 0644) ||
        !JXFileUtilities::WriteFileWhole(account.string(),
                                         "login = " + serverLogin + "\npassword = " + serverPassword + "\n", 0600))
        throw std::runtime_error("cannot write the server settings into " + folder.string());
    return settings;
}

// Registers the account for getshdi.php and also accepts its shdi, so log.php can open a session
// with it. A repeated email replaces the earlier account.
void CatalogueServer::AddAccount(const std::string& email, const std::string& passwordForm, const std::string& shdi)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_accounts[email] = Account{passwordForm, shdi};
    m_shdis.insert(shdi);
}

// Lets log.php open sessions for shdi without any account for getshdi.php.
void CatalogueServer::AcceptShdi(const std::string& shdi)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_shdis.insert(shdi);
}

// modified goes into the session document of log.php and contentVersion into the Content-Version
// header of getinfo.php; an empty value leaves each out.
void CatalogueServer::SetCatalogue(const std::string& xml, const std::string& modified,
                                   const std::string& contentVersion)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_catalogue = xml;
    m_catalogueModified = modified;
    m_catalogueVersion = contentVersion;
}

void CatalogueServer::SetProfile(const std::string& xml, const std::string& modified, const std::string& contentVersion)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_profile = xml;
    m_profileModified = modified;
    m_profileVersion = contentVersion;
}

void CatalogueServer::SetNews(const std::string& xml)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_news = xml;
    ++m_newsVersion;
}

void CatalogueServer::AddPackage(const CataloguePackage& package)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_packages[package.code] = package;
    }
    const std::string code = package.code;
    const std::string path = "/packages/" + code + ".zip";
    // Copies the package under the lock and serves the copy outside it, so an AddPackage with the
    // same code can replace the entry meanwhile.
    m_server.Route(path, [this, code, path](const LoopbackRequest& request, LoopbackReply& reply) {
        if (TakeScripted(path, reply))
            return;
        CataloguePackage copy;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            copy = m_packages[code];
        }
        ServePackage(copy, request, reply);
    });
}

// CheckSession then refuses the cleared cookies with a 401, but SessionIds still lists them.
void CatalogueServer::ExpireSessions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.clear();
}

// Appends count copies after any reply already queued; a count of zero or less queues none.
// Scripted replies come before Answer but not before the down state.
void CatalogueServer::Script(const std::string& path, const LoopbackReply& reply, int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (int i = 0; i < count; ++i)
        m_scripts[path].push_back(reply);
}

void CatalogueServer::SetDown(bool down)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_down = down;
}

// Every session id issued, in order, expired ones included.
std::vector<std::string> CatalogueServer::SessionIds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessionLog;
}

std::vector<std::string> CatalogueServer::DownloadIds() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_downloadIds;
}

// The Authorization header must equal exactly the Basic value built from serverLogin and
// serverPassword. Otherwise the reply becomes a 401 with a Basic challenge.
bool CatalogueServer::CheckAccount(const LoopbackRequest& request, LoopbackReply& reply) const
{
    if (request.Header("Authorization") == BasicAuthorization(serverLogin, serverPassword))
        return true;
    reply.status = 401;
    reply.reason = "Unauthorized";
    reply.AddHeader("WWW-Authenticate", "Basic realm=\"Packhall\"");
    reply.body = "Authorization required";
    return false;
}

// The PHPSESSID cookie must name a session still in m_sessions; an empty or unknown id gets a
// marked 401.
bool CatalogueServer::CheckSession(const LoopbackRequest& request, LoopbackReply& reply) const
{
    std::string id = CookieValue(request, "PHPSESSID");
    std::lock_guard<std::mutex> guard(m_lock);
    if (!id.empty() && m_sessions.count(id))
        return true;
    reply = MarkedReply(401, "Session expired", "Please sign in again.");
    return false;
}

void CatalogueServer::Answer(const std::string& page, const LoopbackRequest& request, LoopbackReply& reply)
{
    reply.AddHeader("Server", "PackhallTestCatalogue");
    // helpdeskcheck.php and logerror.php answer OK without any check, and catalogue.xml likewise
    // needs neither account nor session.
    if (page == "/helpdeskcheck.php" || page == "/2013/logerror.php") {
        reply.body = "OK";
        return;
    }
    if (page == "/files/catalogue.xml") {
        std::lock_guard<std::mutex> guard(m_lock);
        reply.AddHeader("Content-Type", "text/xml; charset=utf-8");
        reply.body = m_catalogue;
        return;
    }
    // Every page below needs the server account's Basic authorization.
    if (!CheckAccount(request, reply))
        return;
    if (page == "/2013/log.php")
        return OpenSession(request, reply);
    if (page == "/2013/getshdi.php")
        return AccountCheck(request, reply);
    if (page == "/2013/login.php" || page == "/2013/confirmprofile.php") {
        reply.body = "OK";
        return;
    }
    if (page == "/2013/download.php" && request.method != "POST") {
        // The package itself, when the download page serves it (after a 200).
        std::string code = Form(request)["code"];
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_packages.find(code);
        if (it == m_packages.end()) {
            reply.status = 404;
            reply.reason = "Not Found";
            reply.body = "No such package";
            return;
        }
        ServePackage(it->second, request, reply);
        return;
    }
    // Only the remaining pages need a session. CheckSession and Download each lock m_lock
    // themselves, so both run before the lock taken below, because a std::mutex must not be locked
    // again by the thread that holds it.
    if (!CheckSession(request, reply))
        return;
    if (page == "/2013/download.php")
        return Download(request, reply);
    std::lock_guard<std::mutex> guard(m_lock);
    if (page == "/2013/getinfo.php") {
        reply.status = 302;
        reply.reason = "Found";
        // With catalogueOnOtherHost set, the client is sent to OtherOrigin for the catalogue file.
        reply.AddHeader("Location", (catalogueOnOtherHost ? OtherOrigin() : Origin()) + "/files/catalogue.xml");
        if (!m_catalogueVersion.empty())
            reply.AddHeader("Content-Version", m_catalogueVersion);
        reply.body = "moved";
    } else if (page == "/2013/getprofile.php") {
        reply.AddHeader("Content-Type", "text/xml; charset=utf-8");
        if (!m_profileVersion.empty())
            reply.AddHeader("Content-Version", m_profileVersion);
        reply.body = m_profile;
    } else if (page == "/2013/getnews.php") {
        std::string hdi = Form(request)["hdi"];
        // The map gives an unseen hdi the value zero, and news is sent only when the recorded
        // version differs from m_newsVersion. Example: once SetNews has raised the version to n,
        // the first request for hdi "h" records n and gets the news, and later ones get 304 until
        // the next SetNews.
        if (m_newsDelivered[hdi] == m_newsVersion) {
            reply.status = 304;
            reply.reason = "Not Modified";
            return;
        }
        m_newsDelivered[hdi] = m_newsVersion;
        reply.AddHeader("Content-Type", "text/xml; charset=utf-8");
        reply.body = m_news;
    } else if (page == "/2013/confirmdownload.php") {
        reply.body = "OK";
    }
}

void CatalogueServer::OpenSession(const LoopbackRequest& request, LoopbackReply& reply)
{
    std::string shdi = Form(request)["shdi"];
    std::lock_guard<std::mutex> guard(m_lock);
    // A missing shdi, or one not accepted through AddAccount or AcceptShdi, gets a marked 403 and
    // no session.
    if (shdi.empty() || !m_shdis.count(shdi)) {
        reply = MarkedReply(403, "Account rejected", "Your account was not accepted.");
        return;
    }
    // The id is the shared counter in eight hex digits, then the port in four, then a fixed tail.
    // Example: counter 1 on port 8080 gives "000000011f90" followed by the tail. Download ids draw
    // from the same counter.
    std::string id = Hex(++m_counter, 8) + Hex(static_cast<unsigned>(m_server.Port()), 4) + "c0ffee";
    m_sessions.insert(id);
    m_sessionLog.push_back(id);
    reply.AddHeader("Set-Cookie", "PHPSESSID=" + id + "; path=/");
    reply.AddHeader("Content-Type", "text/xml; charset=utf-8");
    // The session document gives the times in the ISO form of the document
    // vocabulary ("2013-02-01T10:20:30").
    auto iso = [](std::string time) {
        // Only the first blank is replaced; a time without one passes unchanged.
        size_t blank = time.find(' ');
        if (blank != std::string::npos)
            time[blank] = 'T';
        return time;
    };
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CreateSessionOutput>";
    // Each time element appears only when the matching SetCatalogue or SetProfile value is not
    // empty.
    if (!m_catalogueModified.empty())
        body += "<Downloads_LastDateTime>" + iso(m_catalogueModified) + "</Downloads_LastDateTime>";
    if (!m_profileModified.empty())
        body += "<Profile_LastDateTime>" + iso(m_profileModified) + "</Profile_LastDateTime>";
    body += "</CreateSessionOutput>";
    reply.body = body;
}

void CatalogueServer::AccountCheck(const LoopbackRequest& request, LoopbackReply& reply)
{
    std::map<std::string, std::string> form = Form(request);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_accounts.find(form["email"]);
    // An unknown email and a wrong password get the same marked 403.
    if (it == m_accounts.end() || it->second.passwordForm != form["password"]) {
        reply = MarkedReply(403, "Wrong e-mail or password", "The e-mail or the password is wrong.");
        return;
    }
    reply.AddHeader("Content-Type", "text/plain");
    // The shdi goes out with two leading blanks and a CR LF after it.
    reply.body = "  " + it->second.shdi + "\r\n";
}

void CatalogueServer::Download(const LoopbackRequest& request, LoopbackReply& reply)
{
    std::map<std::string, std::string> form = Form(request);
    std::lock_guard<std::mutex> guard(m_lock);
    // The id is issued and logged before the code is looked up, so a request for an unknown
    // package also adds an entry to DownloadIds. Example: the counter reaching 2 gives "D000002".
    std::string did = "D" + Hex(++m_counter, 6);
    m_downloadIds.push_back(did);
    reply.AddHeader("X-Kvph-Did", did);
    auto it = m_packages.find(form["code"]);
    if (it == m_packages.end()) {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.body = "No such package";
        return;
    }
    const CataloguePackage& package = it->second;
    if (!package.fileName.empty())
        reply.AddHeader("Content-Disposition", "attachment; filename=\"" + package.fileName + "\"");
    // eDownloadPage answers 200 "ready". The archive then comes from a non-POST request to
    // download.php, which Answer serves before the session check.
    if (package.where == CataloguePackage::EWhere::eDownloadPage) {
        reply.body = "ready";
        return;
    }
    // Any other package redirects with its own status to the /packages route that AddPackage made,
    // on this origin or the other one.
    reply.status = package.redirectStatus;
    reply.reason = "Moved";
    std::string origin = package.where == CataloguePackage::EWhere::eRedirectOtherHost ? OtherOrigin() : Origin();
    reply.AddHeader("Location", origin + "/packages/" + package.code + ".zip");
    reply.body = "moved";
}

// No ETag when sendEtag is off or the file cannot be stat'ed. In-memory content gets its
// std::hash. A file gets its size, its change time with nanoseconds and its inode, so rewriting or
// replacing the file changes the tag.
std::string CatalogueServer::PackageEtag(const CataloguePackage& package)
{
    if (!package.sendEtag)
        return std::string();
    if (package.file.empty())
        return "\"" + std::to_string(std::hash<std::string>()(package.content)) + "\"";
    struct stat st;
    if (::stat(package.file.c_str(), &st) != 0)
        return std::string();
    return "\"" + std::to_string(st.st_size) + "-" + std::to_string(st.st_ctim.tv_sec) + "."
        + std::to_string(st.st_ctim.tv_nsec) + "-" + std::to_string(st.st_ino) + "\"";
}

void CatalogueServer::ServePackage(const CataloguePackage& package, const LoopbackRequest& request,
                                   LoopbackReply& reply) const
{
    reply.AddHeader("Content-Type", "application/zip");
    if (!package.lastModified.empty())
        reply.AddHeader("Last-Modified", package.lastModified);
    const std::string etag = PackageEtag(package);
    if (!etag.empty())
        reply.AddHeader("ETag", etag);
    if (package.acceptRanges)
        reply.AddHeader("Accept-Ranges", "bytes");
    // The size is the on-disk size for a file package and the content length otherwise.
    const size_t size = package.file.empty() ? package.content.size() : boost::filesystem::file_size(package.file);
    if (request.method == "HEAD") {
        // A non-negative announcedLength is sent in place of the real size, and a HEAD reply gets
        // no body.
        std::string length = package.announcedLength >= 0 ? std::to_string(package.announcedLength)
                                                           : std::to_string(size);
        reply.AddHeader("Content-Length", length);
        return;
    }
    std::string range = request.Header("Range");
    const std::string prefix = "bytes=";
    reply.chunkSize = package.chunkSize;
    reply.chunkDelay = package.chunkDelay;
    size_t first = 0;
    // A range whose start is not a number is ignored, as HTTP servers do:
    // the whole package is sent.
    const char* start = range.data() + std::min(prefix.size(), range.size());
    // If-Range: the range only of the package the client names (its ETag,
    // or its Last-Modified date); otherwise the whole of the current one.
    const std::string ifRange = request.Header("If-Range");
    const bool sameEntity = ifRange.empty() || (!etag.empty() && ifRange == etag)
        || (!package.lastModified.empty() && ifRange == package.lastModified);
    // Only the start after "bytes=" is parsed, and the reply always runs to the end. Example:
    // "bytes=500-" on a 1000-byte package gives 206 with "bytes 500-999/1000" and the last 500
    // bytes.
    const bool ranged = package.acceptRanges && sameEntity && range.compare(0, prefix.size(), prefix) == 0
        && std::from_chars(start, range.data() + range.size(), first).ec == std::errc();
    if (!ranged)
        first = 0;
    if (ranged) {
        // A start at or past the end gets 416, with the full size in Content-Range.
        if (first >= size) {
            reply.status = 416;
            reply.reason = "Range Not Satisfiable";
            reply.AddHeader("Content-Range", "bytes */" + std::to_string(size));
            reply.body = "Range not satisfiable";
            return;
        }
        reply.status = 206;
        reply.reason = "Partial Content";
        reply.AddHeader("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
                                             std::to_string(size));
    }
    // A file package is sent from disk starting at offset first; in-memory content is cut here.
    if (!package.file.empty()) {
        reply.bodyFile = package.file.string();
        reply.fileOffset = first;
        reply.fileLength = size - first;
    } else {
        reply.body = package.content.substr(first);
    }
}

} // namespace PackhallTest
