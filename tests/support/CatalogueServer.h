#pragma once

// The catalogue protocol on the loopback HTTPS server: sessions opened with a
// secure help-desk id, the account check, the catalogue, profile and news
// documents with their modification times, package downloads (served by the
// download page itself or by a redirect to a package address on this or on
// another host name), byte ranges, confirmations and the reports.
//
// Every page under /2013/ except the error upload wants the server account
// through basic authentication (401 without a mark otherwise); the pages
// after the session opening want the session cookie "PHPSESSID" that
// log.php hands out (401 with the "(KVPH)" mark otherwise, which asks the
// client to open a new session). Refusals worded for the user end their
// reason phrase with "(KVPH)".
//
// Tests fill the server with their own account, documents and packages, can
// put canned replies in front of any page, and read every request back.
// "localhost" reaches the same server as "127.0.0.1" and counts as another
// host for the client.

#include "support/LoopbackServer.h"

#include <boost/filesystem/path.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace PackhallTest {

struct CataloguePackage {
    enum class EWhere {
        eDownloadPage,      // download.php answers 200 and serves the package itself
        eRedirectSameHost,  // download.php redirects to https://127.0.0.1:PORT/packages/...
        eRedirectOtherHost, // download.php redirects to https://localhost:PORT/packages/...
    };
    std::string code;
    std::string content;
    // When not empty, the package is this file instead of `content`: every
    // request reads it in pieces, so a large package is never copied.
    boost::filesystem::path file;
    EWhere where = EWhere::eRedirectOtherHost;
    int redirectStatus = 302;
    std::string fileName;         // named in Content-Disposition when not empty
    std::string lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";  // empty: no header
    // A strong ETag made from the content (for a file: its size, change time
    // and inode) goes with every reply; a request's If-Range that matches
    // neither it nor Last-Modified gets the whole package.
    bool sendEtag = true;
    bool acceptRanges = true;
    // The length the HEAD announces; -1: the content's length.
    long long announcedLength = -1;
    // With chunkDelay: the body goes out in pieces of chunkSize bytes with
    // this pause before each piece.
    size_t chunkSize = 0;
    std::chrono::milliseconds chunkDelay{0};
};

class CatalogueServer {
public:
    // The server account that every page wants.
    std::string serverLogin = "srvlogin";
    std::string serverPassword = "srvpassw";

    CatalogueServer();
    // With the loopback server's options (a lifetime other than the tests').
    explicit CatalogueServer(const LoopbackServer::Options& options);
    ~CatalogueServer();
    CatalogueServer(const CatalogueServer&) = delete;
    CatalogueServer& operator=(const CatalogueServer&) = delete;

    LoopbackServer& Server() { return m_server; }
    // "https://127.0.0.1:PORT": the catalogue and help-desk origin.
    std::string Origin() const { return m_server.Origin(); }
    // "https://localhost:PORT": the same server under another host name.
    std::string OtherOrigin() const { return m_server.Origin("localhost"); }

    // Writes "server.conf" and a private "server-account" (mode 0600) into
    // the folder, pointing at this server and trusting the test CA, and
    // returns the path of "server.conf".
    boost::filesystem::path WriteSettings(const boost::filesystem::path& folder) const;

    // An account: the e-mail, the password form the client sends (the MD5 of
    // the MD5 of the password, lower-case hex) and the secure help-desk id
    // that getshdi.php gives for them and that log.php accepts.
    void AddAccount(const std::string& email, const std::string& passwordForm, const std::string& shdi);
    // A secure help-desk id that log.php accepts without an e-mail account.
    void AcceptShdi(const std::string& shdi);

    // The documents. Times are "YYYY-MM-DD HH:MM:SS" (empty: not reported);
    // the session document gives them in ISO form, "Content-Version" as they are.
    // The catalogue lies at /files/catalogue.xml (on the other host name
    // when catalogueOnOtherHost is set).
    void SetCatalogue(const std::string& xml, const std::string& modified, const std::string& contentVersion);
    void SetProfile(const std::string& xml, const std::string& modified, const std::string& contentVersion);
    // New news: the next news request of every help-desk id gets them, later
    // ones "304 Not Modified" until the news change again.
    void SetNews(const std::string& xml);
    bool catalogueOnOtherHost = false;

    void AddPackage(const CataloguePackage& package);

    // Forgets every open session: the next page request gets the marked 401.
    void ExpireSessions();
    // The next `count` requests to `path` (a page or a package address) get
    // `reply` instead of the protocol's answer (after the request is
    // recorded).
    void Script(const std::string& path, const LoopbackReply& reply, int count = 1);

    // While down, every page is recorded and then closes the connection
    // before its body arrives: to the client the network has failed.
    void SetDown(bool down);

    // Requests received for one path, in order.
    std::vector<LoopbackRequest> RequestsTo(const std::string& path) const { return m_server.RequestsTo(path); }
    // The form fields of a request (body of a POST, query of a GET or HEAD),
    // decoded.
    static std::map<std::string, std::string> Form(const LoopbackRequest& request);
    // The session ids handed out so far, oldest first.
    std::vector<std::string> SessionIds() const;
    // The download ids ("X-Kvph-Did") handed out so far, oldest first.
    std::vector<std::string> DownloadIds() const;

    // Replies worded for the user, as the pages send them.
    // The ETag the server sends with a package; empty without one.
    static std::string PackageEtag(const CataloguePackage& package);
    static LoopbackReply MarkedReply(int status, const std::string& reason, const std::string& body = "",
                                     const std::string& action = "");

private:
    void Answer(const std::string& page, const LoopbackRequest& request, LoopbackReply& reply);
    bool CheckAccount(const LoopbackRequest& request, LoopbackReply& reply) const;
    bool CheckSession(const LoopbackRequest& request, LoopbackReply& reply) const;
    void OpenSession(const LoopbackRequest& request, LoopbackReply& reply);
    void AccountCheck(const LoopbackRequest& request, LoopbackReply& reply);
    void Download(const LoopbackRequest& request, LoopbackReply& reply);
    void ServePackage(const CataloguePackage& package, const LoopbackRequest& request, LoopbackReply& reply) const;
    void RoutePage(const std::string& path);
    // The next scripted reply for the path; false when none is waiting.
    bool TakeScripted(const std::string& path, LoopbackReply& reply);

    LoopbackServer m_server;
    mutable std::mutex m_lock;
    struct Account { std::string passwordForm; std::string shdi; };
    std::map<std::string, Account> m_accounts;
    std::set<std::string> m_shdis;
    std::set<std::string> m_sessions;
    std::vector<std::string> m_sessionLog;
    std::vector<std::string> m_downloadIds;
    std::string m_catalogue, m_catalogueModified, m_catalogueVersion;
    std::string m_profile, m_profileModified, m_profileVersion;
    std::string m_news;
    int m_newsVersion = 0;
    std::map<std::string, int> m_newsDelivered;
    std::map<std::string, CataloguePackage> m_packages;
    std::map<std::string, std::deque<LoopbackReply>> m_scripts;
    bool m_down = false;
    unsigned m_counter = 0;
};

} // namespace PackhallTest
