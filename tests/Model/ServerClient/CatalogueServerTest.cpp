// The catalogue protocol of the loopback test server, checked with plain
// libcurl over real TLS, so that the client's tests (and the demo) stand on a
// peer that is known to speak it.
#include "Model/ServerClient/PHServerSettings.h"

#include "support/CatalogueServer.h"
#include "support/TempRoot.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

using PackhallTest::CatalogueServer;
using PackhallTest::CataloguePackage;
using PackhallTest::LoopbackReply;

namespace {

// Outcome of one transfer: libcurl's result code, the HTTP status read after it (0 when no
// response came), and the raw header block and body that Append collects.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;

    // Requiring "\r\n" right after the text pins the end of the line, so "Content-Length: 10" does
    // not match a "Content-Length: 1000" line. The start of the line is not pinned.
    bool HasHeaderLine(const std::string& line) const { return headers.find(line + "\r\n") != std::string::npos; }
};

// Used as both the body and the header callback. It appends size*count bytes to the std::string
// passed as the data pointer and returns that count, because any other return value makes libcurl
// stop the transfer with a write error.
size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// One libcurl handle with its cookie engine on, like a client session.
class Client {
public:
    // The loopback CA is trusted so TLS verification passes. NOPROXY "*" keeps proxy variables
    // from rerouting loopback requests. An empty COOKIEFILE turns on the cookie engine without
    // reading a file, so the PHPSESSID cookie that log.php sets goes out with later requests on
    // this handle.
    explicit Client(const CatalogueServer& server) : m_server(server), m_curl(curl_easy_init())
    {
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, PackhallTest::LoopbackServer::TrustedCaFile().c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, Append);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, Append);
    }
    // Cleanup frees the handle along with its cookies. Copying is deleted because two copies would
    // clean up the same handle twice.
    ~Client() { curl_easy_cleanup(m_curl); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Every option that differs between requests is set each time.
    Reply Send(const std::string& method, const std::string& url, const std::string& form = "",
               bool account = true, const std::string& range = "", const std::string& ifRange = "")
    {
        Reply out;
        // The list stays null unless If-Range is wanted. Setting null below clears any header list
        // left from an earlier call.
        struct curl_slist* headers = nullptr;
        if (!ifRange.empty())
            headers = curl_slist_append(headers, ("If-Range: " + ifRange).c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        // Both buffers live in this call's Reply, which outlives curl_easy_perform.
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &out.body);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &out.headers);
        std::string userpwd = m_server.serverLogin + ":" + m_server.serverPassword;
        // A null USERPWD removes the account, so a request with account false carries no
        // credentials even after one that had them.
        curl_easy_setopt(m_curl, CURLOPT_USERPWD, account ? userpwd.c_str() : nullptr);
        // HTTPGET resets the method on every call so an earlier POST does not carry over.
        // COPYPOSTFIELDS must come after it, because it copies the form and switches the handle to
        // POST.
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        if (method == "POST")
            curl_easy_setopt(m_curl, CURLOPT_COPYPOSTFIELDS, form.c_str());
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
        // A null RANGE clears a range left from an earlier call.
        curl_easy_setopt(m_curl, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str());
        out.code = curl_easy_perform(m_curl);
        // The status is read even when perform failed, and stays 0 if no response came back.
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &out.status);
        // The list is detached before it is freed, so the handle never keeps a pointer to freed
        // memory.
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);
        return out;
    }

private:
    const CatalogueServer& m_server;
    CURL* m_curl;
};

} // namespace

// Follows one session from login to expiry. The handle does not follow redirects, so each 302 is
// checked itself.
TEST(CatalogueServerTest, SessionsGuardThePagesAndTheDocumentsCarryTheirTimes)
{
    CatalogueServer server;
    server.AcceptShdi("S1");
    // The first time comes back in the session document with its space turned into a "T". The
    // second is sent as the Content-Version header of getinfo.
    server.SetCatalogue("<Catalogue/>", "2013-01-15 08:00:00", "2013-02-01 10:20:30");
    Client client(server);
    const std::string page = server.Origin() + "/2013/";

    // The server account is wanted first, then a known secure id.
    EXPECT_EQ(401, client.Send("POST", page + "log.php", "shdi=S1", false).status);
    Reply rejected = client.Send("POST", page + "log.php", "shdi=S2");
    EXPECT_EQ(403, rejected.status);
    EXPECT_NE(std::string::npos, rejected.headers.find(" (KVPH)\r\n"));

    // No session yet: a marked 401 asks for one.
    Reply expired = client.Send("POST", page + "getinfo.php", "platf=linux");
    EXPECT_EQ(401, expired.status);
    // This 401 is told apart from the account's 401 by its reason phrase.
    EXPECT_NE(std::string::npos, expired.headers.find("HTTP/1.1 401 Session expired (KVPH)"));

    Reply opened = client.Send("POST", page + "log.php", "shdi=S1&platf=linux");
    ASSERT_EQ(200, opened.status);
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CreateSessionOutput><Downloads_LastDateTime>2013-01-15T"
              "08:00:00</Downloads_LastDateTime></CreateSessionOutput>",
              opened.body);
    ASSERT_EQ(1u, server.SessionIds().size());
    // Exactly one session is created, and its id is the cookie value with path "/".
    EXPECT_TRUE(opened.HasHeaderLine("Set-Cookie: PHPSESSID=" + server.SessionIds()[0] + "; path=/"));

    Reply info = client.Send("POST", page + "getinfo.php", "platf=linux");
    // getinfo points at the catalogue file with a 302 and does not send the catalogue in its body.
    EXPECT_EQ(302, info.status);
    EXPECT_TRUE(info.HasHeaderLine("Location: " + server.Origin() + "/files/catalogue.xml"));
    EXPECT_TRUE(info.HasHeaderLine("Content-Version: 2013-02-01 10:20:30"));
    EXPECT_EQ("<Catalogue/>", client.Send("GET", server.Origin() + "/files/catalogue.xml").body);

    // The client keeps sending its cookie, but the server no longer knows the id, so it asks for a
    // new session with 401.
    server.ExpireSessions();
    EXPECT_EQ(401, client.Send("POST", page + "getprofile.php").status);
}

TEST(CatalogueServerTest, AccountCheckNewsScriptsAndReports)
{
    CatalogueServer server;
    server.AddAccount("a@example.com", "0123abcd", "S9");
    server.SetNews("<News/>");
    Client client(server);
    const std::string page = server.Origin() + "/2013/";

    // The account check returns the id framed by two leading spaces and a CRLF. The "@" travels as
    // %40 in the form.
    EXPECT_EQ("  S9\r\n", client.Send("POST", page + "getshdi.php", "email=a%40example.com&password=0123abcd").body);
    EXPECT_EQ(403, client.Send("POST", page + "getshdi.php", "email=a%40example.com&password=x").status);

    ASSERT_EQ(200, client.Send("POST", page + "log.php", "shdi=S9").status);
    EXPECT_EQ("<News/>", client.Send("POST", page + "getnews.php", "hdi=H").body);
    // The server remembers which news it gave to each hdi. A repeat for H gets 304, another hdi
    // gets 200, and changed news gives H a 200 again.
    EXPECT_EQ(304, client.Send("POST", page + "getnews.php", "hdi=H").status);
    EXPECT_EQ(200, client.Send("POST", page + "getnews.php", "hdi=other").status);
    server.SetNews("<News><New/></News>");
    EXPECT_EQ(200, client.Send("POST", page + "getnews.php", "hdi=H").status);

    // The next two replies for this path are replaced by a marked 403 with its own body and an
    // x-kvph-action header. Afterwards normal replies resume, and H is already up to date, so the
    // answer is 304.
    server.Script("/2013/getnews.php", CatalogueServer::MarkedReply(403, "Closed", "Closed for you", "Cancel all"), 2);
    for (int i = 0; i < 2; ++i) {
        Reply closed = client.Send("POST", page + "getnews.php", "hdi=H");
        EXPECT_EQ(403, closed.status);
        EXPECT_EQ("Closed for you", closed.body);
        EXPECT_TRUE(closed.HasHeaderLine("x-kvph-action: Cancel all"));
    }
    EXPECT_EQ(304, client.Send("POST", page + "getnews.php", "hdi=H").status);

    // The reports need no account.
    EXPECT_EQ(200, client.Send("POST", page + "logerror.php", "t=x", false).status);
    EXPECT_EQ(200, client.Send("POST", server.Origin() + "/helpdeskcheck.php", "m=s", false).status);
    auto form = CatalogueServer::Form(server.RequestsTo("/2013/logerror.php").at(0));
    EXPECT_EQ("x", form["t"]);
}

TEST(CatalogueServerTest, PackagesAreHandedOutWithIdsRedirectsAndRanges)
{
    CatalogueServer server;
    server.AcceptShdi("S1");
    CataloguePackage package;
    package.code = "P1";
    package.content = std::string(1000, 'x');
    package.fileName = "Pack.zip";
    server.AddPackage(package);
    Client client(server);
    ASSERT_EQ(200, client.Send("POST", server.Origin() + "/2013/log.php", "shdi=S1").status);

    // Asking for a known code gives a 302 to the other origin, carrying the single download id the
    // server issued and the package's file name. An unknown code gets 404.
    Reply asked = client.Send("POST", server.Origin() + "/2013/download.php", "code=P1&lid=0");
    EXPECT_EQ(302, asked.status);
    ASSERT_EQ(1u, server.DownloadIds().size());
    EXPECT_TRUE(asked.HasHeaderLine("X-Kvph-Did: " + server.DownloadIds()[0]));
    EXPECT_TRUE(asked.HasHeaderLine("Location: " + server.OtherOrigin() + "/packages/P1.zip"));
    EXPECT_TRUE(asked.HasHeaderLine("Content-Disposition: attachment; filename=\"Pack.zip\""));
    EXPECT_EQ(404, client.Send("POST", server.Origin() + "/2013/download.php", "code=none").status);

    const std::string address = server.OtherOrigin() + "/packages/P1.zip";
    Reply head = client.Send("HEAD", address, "", false);
    EXPECT_TRUE(head.HasHeaderLine("Content-Length: 1000"));
    EXPECT_TRUE(head.HasHeaderLine("Last-Modified: Wed, 21 Oct 2015 07:28:00 GMT"));
    EXPECT_TRUE(head.HasHeaderLine("Accept-Ranges: bytes"));
    // Range "100-" of 1000 bytes returns bytes 100 to 999, 900 in all. "1000-" starts past the
    // last byte, 999, so it gets 416.
    Reply rest = client.Send("GET", address, "", false, "100-");
    EXPECT_EQ(206, rest.status);
    EXPECT_EQ(900u, rest.body.size());
    EXPECT_TRUE(rest.HasHeaderLine("Content-Range: bytes 100-999/1000"));
    EXPECT_EQ(416, client.Send("GET", address, "", false, "1000-").status);
    // If-Range: the range of the package it names (by ETag or date), else
    // the whole current package.
    const std::string etag = CatalogueServer::PackageEtag(package);
    ASSERT_FALSE(etag.empty());
    EXPECT_TRUE(head.HasHeaderLine("ETag: " + etag));
    // A matching ETag or the Last-Modified date keeps the range and gives 206. An ETag of another
    // package makes the server send all 1000 bytes with 200.
    EXPECT_EQ(206, client.Send("GET", address, "", false, "100-", etag).status);
    EXPECT_EQ(206, client.Send("GET", address, "", false, "100-", "Wed, 21 Oct 2015 07:28:00 GMT").status);
    Reply stale = client.Send("GET", address, "", false, "100-", "\"another\"");
    EXPECT_EQ(200, stale.status);
    EXPECT_EQ(1000u, stale.body.size());

    // A package that announces another length.
    package.code = "P2";
    package.announcedLength = 10;
    package.where = CataloguePackage::EWhere::eDownloadPage;
    server.AddPackage(package);
    EXPECT_EQ(200, client.Send("POST", server.Origin() + "/2013/download.php", "code=P2").status);
    Reply announced = client.Send("HEAD", server.Origin() + "/2013/download.php?code=P2");
    EXPECT_TRUE(announced.HasHeaderLine("Content-Length: 10"));
    EXPECT_EQ(1000u, client.Send("GET", server.Origin() + "/2013/download.php?code=P2").body.size());

    // A package read from a file in pieces.
    PackhallTest::TempDir dir;
    // 600*1024 + 7 = 614407 bytes, an odd size. Each byte mixes its index with its 1024-byte block
    // number, so a piece in the wrong place or a repeated piece changes the content.
    std::string bytes(600 * 1024 + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + (i >> 10));
    PackhallTest::WriteFile(dir / "P3.zip", bytes);
    package.code = "P3";
    package.announcedLength = -1;
    package.file = dir / "P3.zip";
    server.AddPackage(package);
    const std::string fromFile = server.Origin() + "/2013/download.php?code=P3";
    EXPECT_TRUE(client.Send("HEAD", fromFile).HasHeaderLine("Content-Length: " + std::to_string(bytes.size())));
    EXPECT_EQ(bytes, client.Send("GET", fromFile).body);
    // With the account sent, the range "1000-" returns the file from byte 1000 to its end with
    // 206.
    Reply tail = client.Send("GET", fromFile, "", true, "1000-");
    EXPECT_EQ(206, tail.status);
    EXPECT_EQ(bytes.substr(1000), tail.body);
}

TEST(CatalogueServerTest, WritesSettingsThatPointAtIt)
{
    CatalogueServer server;
    PackhallTest::TempDir dir;
    // WriteSettings writes a settings file into the folder and returns its path. Reading that file
    // back must give this server's origin and account.
    Packhall::SPHServerSettings settings = Packhall::PHServerSettings::ReadFile(server.WriteSettings(dir.Path()));
    EXPECT_EQ(CJXString::FromUTF8String(server.Origin().c_str()), settings.catalogueOrigin);
    EXPECT_EQ(CJXString::FromUTF8String(server.serverLogin.c_str()), settings.login);
    EXPECT_EQ(CJXString::FromUTF8String(server.serverPassword.c_str()), settings.password);
    // Every file the settings name lies in the folder, which outlives the
    // server (the demo keeps it for a look).
    EXPECT_EQ((dir / "ca.pem").string(), std::string(settings.caFile.GetUTF8Buffer()));
    // The CA file is copied into the folder rather than named where it lies, and its bytes must
    // equal the loopback server's trusted CA.
    EXPECT_EQ(PackhallTest::ReadFile(dir / "ca.pem"), PackhallTest::ReadFile(PackhallTest::LoopbackServer::TrustedCaFile()));
}
