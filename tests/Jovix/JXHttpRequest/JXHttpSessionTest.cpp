// The HTTP session with real libcurl against the project's loopback HTTPS
// server.
#include "Jovix/JXHttpRequest/JXHttpProxyAutoSettings.h"
#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "Jovix/JXHttpRequest/JXHttpTimeBound.h"
#include "support/FakeSystemProxyResolver.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/Sha256.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

using PackhallTest::LoopbackReply;
using PackhallTest::LoopbackRequest;
using PackhallTest::LoopbackServer;
using PackhallTest::Str;
using PackhallTest::Utf8;
using Response = std::unique_ptr<IJXHttpResponse>;

namespace {

// An empty set of parameters or headers, passed by the tests that call a session directly instead
// of going through the fixture's Get.
const IJXHttpSession::Params kNone;

// Each test gets its own loopback server, temporary folder and session. Members are destroyed in
// reverse order of declaration, so the session ends first, then the folder, then the server.
class HttpSessionTest : public ::testing::Test {
protected:
    // Tests that exercise the automatic proxy resolver create their own session with false as the
    // third argument. This fixture session passes true.
    void SetUp() override
    {
        m_session = IJXHttpSession::Create(L"", L"", true);
        // Without the loopback server's test CA the session refuses the server's certificate. The
        // last part of the certificate test shows this with a session that lacks it.
        m_session->SetExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
        // A stalled reply is given up after one second below 1000 bytes/s.
        m_session->SetTimeouts(10, 1000, 1);
    }
    // Wraps the returned pointer so the response is released when it is reset or replaced. Tests
    // that check a downloaded file reset it before reading the file back. An empty file name keeps
    // the body in memory.
    Response Get(const std::string& url, const IJXHttpSession::Params& params = {},
                 const IJXHttpSession::Params& headers = {}, const std::string& file = {})
    {
        return Response(m_session->Get(Str(url), params, headers, Str(file)));
    }

    LoopbackServer m_server;
    PackhallTest::TempDir m_dir;
    std::unique_ptr<IJXHttpSession> m_session;
};

} // namespace

// A plain GET: result, status and reason, body decoded by its charset, case-blind header look-up,
// and the protocol version the server saw.
TEST_F(HttpSessionTest, SuccessOverVerifiedTlsWithHttp11)
{
    m_server.Route("/hello", PackhallTest::TextHandler(200, "OK", "caf\xC3\xA9", "text/plain; charset=UTF-8"));
    Response r = Get(m_server.Url("/hello"));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ(200, r->GetStatusCode());
    EXPECT_EQ("OK", Utf8(r->GetStatusReasonPhrase()));
    EXPECT_EQ("caf\xC3\xA9", Utf8(r->GetDataAsText()));
    // Five bytes: "caf" is three and the é is two in UTF-8, though the text has four characters.
    EXPECT_EQ(5, r->GetDataSize());
    EXPECT_EQ("text/plain; charset=UTF-8", Utf8(r->GetHeaderFieldValueByName(L"CONTENT-TYPE")));
    ASSERT_EQ(1u, m_server.Requests().size());
    EXPECT_EQ("HTTP/1.1", m_server.Requests()[0].version);
}

TEST_F(HttpSessionTest, RedirectsAreFollowedAcrossHostNamesUnlessSwitchedOff)
{
    // The redirect names the server as "localhost", while the first request used the default URL
    // host. The Host header of the followed request shows the new name was used, with the port.
    m_server.Route("/old", PackhallTest::RedirectHandler(m_server.Url("/new", "localhost")));
    m_server.Route("/new", PackhallTest::TextHandler(200, "OK", "moved here"));
    Response r = Get(m_server.Url("/old"));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ("moved here", Utf8(r->GetDataAsText()));
    EXPECT_EQ("localhost:" + std::to_string(m_server.Port()), m_server.RequestsTo("/new").at(0).Header("Host"));

    // With redirects off, the 302 itself is the response and still counts as eResultOk. The count
    // of /new stays at the one request from the first half.
    m_session->EnableRedirect(false);
    r = Get(m_server.Url("/old"));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ(302, r->GetStatusCode());
    EXPECT_EQ(1u, m_server.RequestsTo("/new").size());
}

// Statuses of 400 and above give eResultHttpError. The reason phrase is kept verbatim, and the
// body goes only to the error body, trimmed; the data stays empty.
TEST_F(HttpSessionTest, ErrorStatusesKeepTheirReasonPhrasesAndBodies)
{
    struct Case {
        int status;
        std::string reason;
        std::string body;
    };
    const Case cases[] = {
        {403, "Refused (KVPH)", "  Your account is locked.\n"},
        {404, "Not Found", "Not here"},
        {503, "Down For Maintenance (KVPH)", ""},
    };
    for (const Case& c : cases) {
        m_server.Route("/e", PackhallTest::TextHandler(c.status, c.reason, c.body));
        Response r = Get(m_server.Url("/e"));
        EXPECT_EQ(IJXHttpResponse::eResultHttpError, r->GetResult());
        EXPECT_EQ(c.status, r->GetStatusCode());
        EXPECT_EQ(c.reason, Utf8(r->GetStatusReasonPhrase()));
        // For example, "  Your account is locked.\n" is expected without its leading spaces and
        // newline. The 503 with no body expects an empty error body.
        EXPECT_EQ(CJXString(Str(c.body)).Trim(), r->GetLastErrorBody());
        EXPECT_EQ(0, r->GetDataSize());
        EXPECT_TRUE(r->GetDataAsText().IsEmpty());
    }
}

TEST_F(HttpSessionTest, APartialDownloadIsResumed)
{
    // 3000 bytes cycling a to z, so any misplaced range changes the digest.
    std::string content;
    for (int i = 0; i < 3000; ++i)
        content += static_cast<char>('a' + i % 26);
    m_server.Route("/pack.zip", PackhallTest::RangeHandler(content));
    std::string file = (m_dir / "pack.tmp").string();
    PackhallTest::WriteFile(file, content.substr(0, 1000));

    // With 1000 bytes already in the file, the session asks for "bytes=1000-". The size counts the
    // held bytes too: 1000 + 2000 = 3000.
    m_session->EnableAutoResume(true);
    Response r = Get(m_server.Url("/pack.zip"), {}, {}, file);
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ(206, r->GetStatusCode());
    EXPECT_EQ("bytes=1000-", m_server.Requests().back().Header("Range"));
    EXPECT_EQ(3000, r->GetDataSize());
    // The digest covers the whole file: the bytes it held and the new ones.
    EXPECT_EQ(PackhallTest::Sha256(content), r->GetBodySha256());
    // The response owns the file, so it is destroyed before the file is read back.
    r.reset();
    EXPECT_EQ(content, PackhallTest::ReadFile(file));

    // A server that ignores the range sends the whole file: it replaces the
    // partial one rather than being appended to it.
    m_server.Route("/whole.zip", PackhallTest::TextHandler(200, "OK", content));
    // The file is cut back to its first 1000 bytes. /whole.zip answers 200 with the full body
    // whatever the Range, so the file must be replaced, not appended to.
    PackhallTest::WriteFile(file, content.substr(0, 1000));
    r = Get(m_server.Url("/whole.zip"), {}, {}, file);
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ(PackhallTest::Sha256(content), r->GetBodySha256());
    r.reset();
    EXPECT_EQ(content, PackhallTest::ReadFile(file));

    // Without resume the file starts empty; a body in memory has no digest.
    m_session->EnableAutoResume(false);
    // Without resume the file is emptied first, so its digest is that of the 3000 sent bytes
    // alone, which equals the content's. A response kept in memory has an empty digest string.
    r = Get(m_server.Url("/pack.zip"), {}, {}, file);
    EXPECT_EQ(PackhallTest::Sha256(content), r->GetBodySha256());
    EXPECT_EQ("", Get(m_server.Url("/pack.zip"))->GetBodySha256());
    m_session->EnableAutoResume(true);

    // The caller's own Range header wins.
    PackhallTest::WriteFile(file, content.substr(0, 1000));
    // The file holds 1000 bytes, yet the only Range the server sees is the caller's. Headers
    // returns every value of a name, so one element means the session added no second Range.
    r = Get(m_server.Url("/pack.zip"), {}, {{L"Range", L"bytes=2990-"}}, file);
    EXPECT_EQ(std::vector<std::string>{"bytes=2990-"}, m_server.Requests().back().Headers("Range"));
}

// A server that sends every request to the same address again: a few
// redirects are followed, then the request is given up as what it is. (The
// server lets go after 50 rounds.)
TEST_F(HttpSessionTest, ARedirectLoopIsGivenUpAfterAFewRedirects)
{
    // After more than 50 requests the handler answers 200, so the test ends even if the client
    // never stops on its own.
    m_server.Route("/loop", [this](const LoopbackRequest&, LoopbackReply& reply) {
        if (m_server.RequestsTo("/loop").size() > 50) {
            reply.body = "let go";
            return;
        }
        reply.status = 302;
        reply.reason = "Found";
        reply.AddHeader("Location", m_server.Url("/loop"));
    });
    Response r = Get(m_server.Url("/loop"));
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
    EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, r->GetStatusCode());
    EXPECT_EQ(EJXTransferFailure::eTooManyRedirects, r->GetTransferFailure());
    // The first request plus one per followed redirect. The session reports libcurl's error code
    // as the status code.
    EXPECT_EQ(1u + kJXMaxRedirects, m_server.RequestsTo("/loop").size());
    EXPECT_EQ("The server " + m_server.Origin().substr(8) + " sent the request on to another address more than " +
                  std::to_string(kJXMaxRedirects) + " times, so it was given up.",
              JXDescribeTransferFailure(r->GetTransferFailure(), r->GetServerName()));
}

// A package of many pieces cut off mid-way: the file holds what came, with
// its digest; resumed, the digest is that of the whole package.
TEST_F(HttpSessionTest, ACutDownloadKeepsItsBytesAndItsDigestAndResumes)
{
    // Pseudo-random bytes over 3 MiB + 12345, so a piece written twice or out of order changes the
    // digest.
    std::string content(3 * 1024 * 1024 + 12345, '\0');
    unsigned state = 7;
    for (char& c : content) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    // 1300001 is 79 records of 16 KiB (1294336) plus 5665, so the break falls inside a record.
    const size_t cut = 1300001;
    m_server.Route("/cut.zip", [&content, cut](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = content;
        reply.breakAfter = cut;
    });
    m_server.Route("/pack.zip", PackhallTest::RangeHandler(content));
    const std::string file = (m_dir / "pack.tmp").string();

    // The connection breaks after the cut. The result is a failure with CURLE_PARTIAL_FILE, yet
    // the file keeps every byte that came, and its digest covers exactly those bytes.
    Response r = Get(m_server.Url("/cut.zip"), {}, {}, file);
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
    EXPECT_EQ(CURLE_PARTIAL_FILE, r->GetStatusCode());
    EXPECT_EQ(static_cast<long>(cut), r->GetDataSize());
    EXPECT_EQ(PackhallTest::Sha256(content.substr(0, cut)), r->GetBodySha256());
    r.reset();
    EXPECT_TRUE(PackhallTest::ReadFile(file) == content.substr(0, cut));

    m_session->EnableAutoResume(true);
    // Resumed from the cut file: the request asks for "bytes=1300001-", and the digest is that of
    // the whole package.
    r = Get(m_server.Url("/pack.zip"), {}, {}, file);
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ("bytes=" + std::to_string(cut) + "-", m_server.Requests().back().Header("Range"));
    EXPECT_EQ(PackhallTest::Sha256(content), r->GetBodySha256());
    r.reset();
    EXPECT_TRUE(PackhallTest::ReadFile(file) == content);
}

TEST_F(HttpSessionTest, AStalledOrBrokenServerEndsTheRequest)
{
    // The server sends 100 bytes and then nothing. The fixture's rule (below 1000 bytes/s for one
    // second) gives it up as timed out.
    m_server.Route("/stall", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100000, 'x');
        reply.stallAfter = 100;
    });
    // The server closes after 100 of 100000 bytes, which libcurl reports as a partial file.
    m_server.Route("/break", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100000, 'x');
        reply.breakAfter = 100;
    });
    Response r = Get(m_server.Url("/stall"));
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
    r = Get(m_server.Url("/break"));
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
    EXPECT_EQ(CURLE_PARTIAL_FILE, r->GetStatusCode());
}

// A time-out before the request went out (the server never completed the
// connection) is a server not reached; one after it (the server took the
// request and did not answer in time) is a server too slow.
TEST_F(HttpSessionTest, ATimeOutIsTooSlowOnlyOnceTheServerTookTheRequest)
{
    // A listener that takes connections and never speaks: no TLS handshake.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address has port 0, so bind lets the kernel choose one, and getsockname reads it
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // The kernel completes connections on the backlog although nothing accepts or speaks, so the
    // TLS handshake never finishes.
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    // Addressed by IP so no name lookup is involved. The listener stays open until Get returns.
    Response r = Get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/silent");
    ::close(listener);
    // The request never went out, so the time-out is classed as unreachable rather than too slow.
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
    EXPECT_EQ(EJXTransferFailure::eUnreachable, r->GetTransferFailure());

    // A server that takes the request and keeps it until the client is gone.
    // The server's thread may reach the handler only after the client gave
    // up and this test ended: what it waits on is shared with it.
    struct SRelease {
        std::mutex lock;
        std::condition_variable released;
        bool gone = false;
    };
    // Shared and captured by value: the handler keeps the state alive even if it runs after this
    // test's stack is gone.
    const auto release = std::make_shared<SRelease>();
    m_server.Route("/slow", [release](const LoopbackRequest&, LoopbackReply& reply) {
        std::unique_lock<std::mutex> hold(release->lock);
        // Waits at most 60 s. The predicate also covers a notify that came before the wait began.
        release->released.wait_for(hold, std::chrono::seconds(60), [&] { return release->gone; });
        reply.body = "too late";
    });
    // The handler holds the reply, so the session's time-outs end this request after it was sent.
    r = Get(m_server.Url("/slow"));
    {
        // gone is set under the lock before notifying, so the waiting handler cannot miss it.
        std::lock_guard<std::mutex> hold(release->lock);
        release->gone = true;
    }
    release->released.notify_all();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
    EXPECT_EQ(EJXTransferFailure::eTooSlow, r->GetTransferFailure());
    // One request only: the timed-out request was not sent again.
    EXPECT_EQ(1u, m_server.RequestsTo("/slow").size());
}

// A server that keeps trickling above the low-speed limit is cut off by the
// request's time limit; a reply within the limit is untouched by it. Past
// the end of the thread's bound a request fails without being sent.
TEST_F(HttpSessionTest, ATricklingServerEndsAtTheRequestTimeLimit)
{
    // 100000 bytes in 2000-byte chunks every 500 ms: 50 chunks over 25 s at 4000 bytes/s. That is
    // above the low-speed limit, so only a time limit stops it.
    m_server.Route("/trickle", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100000, 'x');
        reply.chunkSize = 2000;
        reply.chunkDelay = std::chrono::milliseconds(500);
    });
    m_server.Route("/quick", PackhallTest::TextHandler(200, "OK", "done"));
    // A 1500 ms limit ends the trickle long before its 100000 bytes arrive.
    m_session->SetRequestTimeLimit(1500);
    Response r = Get(m_server.Url("/trickle"));
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
    EXPECT_LT(r->GetDataSize(), 100000);
    // A limit a loaded machine cannot reach for one short reply, far below the
    // trickle's 25 s.
    m_session->SetRequestTimeLimit(20000);
    r = Get(m_server.Url("/quick"));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ("done", Utf8(r->GetDataAsText()));

    // With the limit set to 0, the bound below, also 1500 ms, is what ends the trickle.
    m_session->SetRequestTimeLimit(0);
    {
        CJXHttpTimeBound bound(std::chrono::milliseconds(1500));
        r = Get(m_server.Url("/trickle"));
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
        EXPECT_EQ(EJXTransferFailure::eTooSlow, r->GetTransferFailure());
        // Once the bound has ended, the quick request fails as timed out and the server's request
        // count does not grow.
        const size_t sent = m_server.Requests().size();
        r = Get(m_server.Url("/quick"));
        EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
        EXPECT_EQ(sent, m_server.Requests().size());
    }
    // The bound has gone out of scope, so requests are sent again.
    r = Get(m_server.Url("/quick"));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
}

// Within a bound of the thread (a check), the first request that runs out of
// time ends every later request of the thread, in any session, before it is
// sent: they fail as that one did, naming its server. A request that failed
// another way does not end the bound; an inner bound leaves the outer one in
// force. After the bound, requests go out again.
TEST_F(HttpSessionTest, ARequestOutOfTimeEndsTheBoundForEveryLaterRequest)
{
    m_server.Route("/stall", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100000, 'x');
        reply.stallAfter = 100;
    });
    m_server.Route("/missing", PackhallTest::TextHandler(404, "Not Found", "no"));
    m_server.Route("/quick", PackhallTest::TextHandler(200, "OK", "done"));
    LoopbackServer other;
    other.Route("/quick", PackhallTest::TextHandler(200, "OK", "done"));
    // A second session on the same thread, to show the bound applies across sessions.
    const std::unique_ptr<IJXHttpSession> reports = IJXHttpSession::Create(L"", L"", true);
    reports->SetExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    // host:port of m_server, the name every later failure inside the bound must carry.
    const std::string server = m_server.Origin().substr(8);
    {
        CJXHttpTimeBound bound(std::chrono::milliseconds(60000));
        // A 404 and a success leave a 60 s bound in force.
        EXPECT_EQ(IJXHttpResponse::eResultHttpError, Get(m_server.Url("/missing"))->GetResult());
        EXPECT_EQ(IJXHttpResponse::eResultOk, Get(m_server.Url("/quick"))->GetResult());
        // The inner bound is created while the outer one is in force; Current still returns the
        // outer one.
        CJXHttpTimeBound inner(std::chrono::milliseconds(60000));
        EXPECT_EQ(&bound, CJXHttpTimeBound::Current());

        // The stall runs out of time and ends the outer bound.
        Response r = Get(m_server.Url("/stall"));
        EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
        EXPECT_EQ(EJXTransferFailure::eTooSlow, r->GetTransferFailure());
        EXPECT_TRUE(bound.Ended());
        const size_t sent = m_server.Requests().size();
        // Both sessions ask a different server and fail before sending, as eTooSlow, naming
        // m_server.
        for (IJXHttpSession* session : {m_session.get(), reports.get()}) {
            r = session->Get(Str(other.Url("/quick")), kNone, kNone, CJXString());
            EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
            EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, r->GetStatusCode());
            EXPECT_EQ(EJXTransferFailure::eTooSlow, r->GetTransferFailure());
            EXPECT_EQ(server, r->GetServerName());
        }
        EXPECT_EQ(sent, m_server.Requests().size());
        // Nothing reached the other server at all.
        EXPECT_TRUE(other.Requests().empty());
    }
    // After both bounds leave scope, no bound is current and the other server answers again.
    EXPECT_EQ(nullptr, CJXHttpTimeBound::Current());
    EXPECT_EQ(IJXHttpResponse::eResultOk, reports->Get(Str(other.Url("/quick")), kNone, kNone, CJXString())->GetResult());
}

TEST_F(HttpSessionTest, CertificatesThatDoNotProveTheServerAreRefused)
{
    // Untrusted and wrong-host certificates. Either libcurl verification code is accepted, and no
    // HTTP request reaches the server.
    for (auto kind : {LoopbackServer::ECertificate::eUntrusted, LoopbackServer::ECertificate::eWrongHost}) {
        LoopbackServer other({LoopbackServer::EMode::eHttps, kind});
        other.Route("/", PackhallTest::TextHandler(200, "OK", "must not arrive"));
        Response r = Get(other.Url("/"));
        EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
        EXPECT_TRUE(r->GetStatusCode() == CURLE_PEER_FAILED_VERIFICATION ||
                    r->GetStatusCode() == CURLE_SSL_CACERT)
            << r->GetStatusCode();
        EXPECT_EQ(0, r->GetDataSize());
        EXPECT_TRUE(other.Requests().empty());
    }
    // Without the test CA even the good certificate is refused.
    std::unique_ptr<IJXHttpSession> plain(IJXHttpSession::Create(L"", L"", true));
    m_server.Route("/", PackhallTest::TextHandler(200, "OK", "x"));
    // A session with no extra CA file refuses even the loopback server's good certificate.
    Response r(plain->Get(Str(m_server.Url("/")), kNone, kNone, L""));
    EXPECT_EQ(IJXHttpResponse::eResultFailed, r->GetResult());
}

TEST_F(HttpSessionTest, CookiesAreSentBackAndWrittenToTheCookieFile)
{
    m_server.Route("/login", [](const LoopbackRequest&, LoopbackReply& reply) {
        // The Secure cookie is set over HTTPS and comes back on the next request of the same
        // session.
        reply.AddHeader("Set-Cookie", "PHSESSION=abc123; Path=/; Secure");
        reply.body = "welcome";
    });
    m_server.Route("/page", [](const LoopbackRequest& request, LoopbackReply& reply) {
        reply.body = request.Header("Cookie");
    });
    std::string jar = (m_dir / "PHSI").string();
    // The cookie file path is inside the test folder.
    m_session->EnableCoockieFile(true, Str(jar));
    ASSERT_EQ(IJXHttpResponse::eResultOk, Get(m_server.Url("/login"))->GetResult());
    EXPECT_EQ("PHSESSION=abc123", Utf8(Get(m_server.Url("/page"))->GetDataAsText()));

    m_session.reset();  // the cookie file is written when the handle ends
    EXPECT_NE(std::string::npos, PackhallTest::ReadFile(jar).find("abc123"));
    struct stat info;
    ASSERT_EQ(0, ::stat(jar.c_str(), &info));
    // Only the owner may read or write the cookie file.
    EXPECT_EQ(0600u, info.st_mode & 0777);

    // A fresh session reading the same file sends the stored cookie.
    std::unique_ptr<IJXHttpSession> next(IJXHttpSession::Create(L"", L"", true));
    next->SetExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    next->EnableCoockieFile(true, Str(jar));
    Response r(next->Get(Str(m_server.Url("/page")), kNone, kNone, L""));
    EXPECT_EQ("PHSESSION=abc123", Utf8(r->GetDataAsText()));
}

TEST_F(HttpSessionTest, BasicAuthenticationSendsTheCredentials)
{
    m_server.Route("/account", PackhallTest::BasicAuthHandler("user@example.org", "pa:ss", PackhallTest::TextHandler(200, "OK", "hi")));
    // Without credentials the handler answers 401.
    EXPECT_EQ(401, Get(m_server.Url("/account"))->GetStatusCode());
    m_session->SetBasicAuthLogin(L"user@example.org");
    // The password holds a colon, which basic credentials use to join login and password.
    m_session->SetBasicAuthPassword(L"pa:ss");
    EXPECT_EQ(IJXHttpResponse::eResultOk, Get(m_server.Url("/account"))->GetResult());
    // With a login holding a character above ASCII, the request goes out without an Authorization
    // header.
    m_session->SetBasicAuthLogin(L"us\u00e9r");
    Get(m_server.Url("/account"));
    EXPECT_FALSE(m_server.Requests().back().HasHeader("Authorization"));
}

TEST_F(HttpSessionTest, UrlsParametersAndFormsAreEncoded)
{
    m_server.Route("/a b.php", PackhallTest::TextHandler(200, "OK", ""));
    m_server.Route("/p.php", [](const LoopbackRequest& request, LoopbackReply& reply) {
        reply.body = request.method + " " + request.query + " " + request.body;
    });
    // A space in the path is sent as %20.
    Get(m_server.Url("/a b.php"));
    EXPECT_EQ("/a%20b.php", m_server.Requests().back().target);
    // The query of a given URL is encoded too: "=" becomes %3D.
    Get(m_server.Url("/p.php?a=1"));
    EXPECT_EQ("/p.php?a%3D1", m_server.Requests().back().target);

    // Parameters go out sorted by name (b, a, c, d become a, b, c, d). A space becomes "+", é
    // becomes its UTF-8 bytes, and "-" becomes %2D. The handler's trailing space is the empty
    // body.
    Response r = Get(m_server.Url("/p.php"), {{L"b", L"x y"}, {L"a", L"1"}, {L"c", L"\u00e9"}, {L"d", L"a-b"}});
    EXPECT_EQ("GET a=1&b=x+y&c=%C3%A9&d=a%2Db ", Utf8(r->GetDataAsText()));

    // Form parameters make a POST body, sent without an Expect header.
    r = m_session->Post(Str(m_server.Url("/p.php")), IJXHttpSession::Params{{L"k", L"v w"}}, kNone, L"");
    EXPECT_EQ("POST  k=v+w", Utf8(r->GetDataAsText()));
    EXPECT_FALSE(m_server.Requests().back().HasHeader("Expect"));
    // An empty parameter set makes the request a GET.
    r = m_session->Post(Str(m_server.Url("/p.php")), IJXHttpSession::Params{}, kNone, L"");
    EXPECT_EQ("GET  ", Utf8(r->GetDataAsText()));
    // A string body is posted as it is.
    r = m_session->Post(Str(m_server.Url("/p.php")), CJXString(L"<x/>"), kNone, L"");
    EXPECT_EQ("POST  <x/>", Utf8(r->GetDataAsText()));

    // An empty URL has its own result. Another scheme and a malformed https URL both fail.
    EXPECT_EQ(IJXHttpResponse::eResultEmptyUrl, Get("")->GetResult());
    EXPECT_EQ(IJXHttpResponse::eResultFailed, Get("ftp://127.0.0.1/x")->GetResult());
    EXPECT_EQ(IJXHttpResponse::eResultFailed, Get("https:127.0.0.1/x")->GetResult());
    // EncodeString keeps "-", ".", "~" and "," and escapes the space. Parameter encoding, by
    // contrast, escapes "-".
    EXPECT_EQ(CJXString(L"a%20b-c.d~e,f"), m_session->EncodeString(L"a b-c.d~e,f"));
    EXPECT_EQ(CJXString(L"a b"), m_session->DecodeString(L"a%20b"));
    // "%C3%A9" decodes to empty, and "+" is left as a plus sign.
    EXPECT_TRUE(m_session->DecodeString(L"%C3%A9").IsEmpty());
    EXPECT_EQ(CJXString(L"a+b"), m_session->DecodeString(L"a+b"));
}

TEST_F(HttpSessionTest, MultipartPostsSendEveryPart)
{
    m_server.Route("/upload", [](const LoopbackRequest& request, LoopbackReply& reply) {
        reply.body = request.Header("Content-Type") + "\n" + request.body;
    });
    const char report[] = "crash report";
    // sizeof counts the terminating NUL, so one is taken off to send 12 bytes.
    Response r(m_session->PostMultiPartAsBuffer(Str(m_server.Url("/upload")),
                                                {{L"report", {report, static_cast<long>(sizeof report - 1)}}},
                                                kNone, L""));
    std::string sent = Utf8(r->GetDataAsText());
    EXPECT_EQ(0u, sent.find("multipart/form-data; boundary="));
    EXPECT_NE(std::string::npos, sent.find("name=\"report\"; filename=\"report\""));
    EXPECT_NE(std::string::npos, sent.find("crash report"));

    std::string path = (m_dir / "log.txt").string();
    PackhallTest::WriteFile(path, "log contents");
    // The file that does not exist is left out: its name never appears, while the other part is
    // still sent.
    r = m_session->PostMultiPartAsFilePath(Str(m_server.Url("/upload")),
                                               {{L"log", Str(path)}, {L"missing", Str((m_dir / "nope").string())}},
                                               kNone, L"");
    sent = Utf8(r->GetDataAsText());
    EXPECT_NE(std::string::npos, sent.find("log contents"));
    EXPECT_EQ(std::string::npos, sent.find("missing"));
}

TEST_F(HttpSessionTest, TheEnvironmentCannotRerouteARequest)
{
    m_server.Route("/", PackhallTest::TextHandler(200, "OK", "direct"));
    // Every variable points at loopback port 9, so a request that obeyed them would not reach the
    // server.
    setenv("https_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    setenv("all_proxy", "http://127.0.0.1:9", 1);
    Response r = Get(m_server.Url("/"));
    // Unset before the checks, so a failing expectation cannot leave them set for later tests.
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("all_proxy");
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ("direct", Utf8(r->GetDataAsText()));
}

TEST_F(HttpSessionTest, ManualProxyIsUsedWithItsCredentials)
{
    LoopbackServer proxy({LoopbackServer::EMode::eProxy});
    m_server.Route("/", PackhallTest::TextHandler(200, "OK", "via proxy"));
    // A manual HTTP proxy with credentials. The proxy sees one request carrying basic credentials
    // for pu and pp.
    m_session->SetProxy(JXHttpProxySettings(L"HTTP", L"127.0.0.1", proxy.Port(), true, L"pu", L"pp"));
    Response r = Get(m_server.Url("/"));
    EXPECT_EQ("via proxy", Utf8(r->GetDataAsText()));
    ASSERT_EQ(1u, proxy.Requests().size());
    EXPECT_EQ(PackhallTest::BasicAuthorization("pu", "pp"), proxy.Requests()[0].Header("Proxy-Authorization"));

    // A refusing manual proxy ends the request after one attempt (on a new
    // connection: Cleanup closes the tunnel of the first request).
    m_session->Cleanup();
    // The proxy now refuses CONNECT with 403. Two requests in all means the refused request made
    // one attempt.
    proxy.OnConnect(PackhallTest::TextHandler(403, "Forbidden", ""));
    r = Get(m_server.Url("/"));
    EXPECT_NE(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ(2u, proxy.Requests().size());

    // NONE clears the proxy of the earlier requests.
    m_session->SetProxy(JXHttpProxySettings());
    // Default settings: the request goes direct and the proxy's count stays at two.
    EXPECT_EQ(IJXHttpResponse::eResultOk, Get(m_server.Url("/"))->GetResult());
    EXPECT_EQ(2u, proxy.Requests().size());
}

TEST_F(HttpSessionTest, AutomaticProxiesFallBackAndAreBenched)
{
    PackhallTest::ScopedFakeSystemProxyResolver resolver;
    PackhallTest::ScopedFakeSecretStore secrets;
    LoopbackServer proxy({LoopbackServer::EMode::eProxy});
    proxy.OnConnect(PackhallTest::TextHandler(403, "Forbidden", ""));
    // Candidates in order: the refusing proxy, then direct.
    resolver->SetProxies({"http://127.0.0.1:" + std::to_string(proxy.Port()), "direct://"});
    m_server.Route("/a", PackhallTest::TextHandler(200, "OK", "a"));
    m_server.Route("/b", PackhallTest::TextHandler(200, "OK", "b"));

    std::unique_ptr<IJXHttpSession> session(IJXHttpSession::Create(L"", L"", false));
    session->SetExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    ASSERT_NE(nullptr, static_cast<CJXHttpSession*>(session.get())->GetAutomaticSettings());
    // A fixed time that the test moves forward by hand through the injected clock.
    boost::posix_time::ptime now = boost::posix_time::time_from_string("2026-12-14 10:00:00");
    struct ClockGuard {
        JXHttpProxyAutoSettings::Clock_t previous;
        ~ClockGuard() { JXHttpProxyAutoSettings::SetClock(previous); }
    } clockGuard{JXHttpProxyAutoSettings::SetClock([&now] { return now; })};

    // HTTP, then HTTP1.0 through the refusing proxy, then direct.
    Response r(session->Get(Str(m_server.Url("/a")), kNone, kNone, L""));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_EQ("a", Utf8(r->GetDataAsText()));
    EXPECT_EQ(200, r->GetStatusCode());
    // Two proxy requests: the second is HTTP/1.0, then the session goes direct. The resolver was
    // asked once, for the origin.
    EXPECT_EQ(2u, proxy.Requests().size());
    EXPECT_EQ("HTTP/1.0", proxy.Requests()[1].version);
    EXPECT_EQ(std::vector<std::string>{m_server.Origin()}, resolver->LookedUp());

    // Benched: the next request, to another page, goes direct at once and
    // does not look the proxies up again.
    r = session->Get(Str(m_server.Url("/b")), kNone, kNone, L"");
    EXPECT_EQ("b", Utf8(r->GetDataAsText()));
    // The proxy is benched: no third request and no second look-up.
    EXPECT_EQ(2u, proxy.Requests().size());
    EXPECT_EQ(1u, resolver->LookedUp().size());

    // Five minutes later the proxy is tried again, and now it works.
    proxy.OnConnect(nullptr);
    // Five minutes later the bench has ended, and the now-accepting proxy gets a third request.
    now += boost::posix_time::minutes(5);
    r = session->Get(Str(m_server.Url("/a")), kNone, kNone, L"");
    EXPECT_EQ("a", Utf8(r->GetDataAsText()));
    EXPECT_EQ(3u, proxy.Requests().size());
}

TEST_F(HttpSessionTest, ProxyAttemptsDoNotDoubleTheBody)
{
    // The first candidate gets a 404 from the server itself, which also moves
    // on to the next candidate: its body must not stay in the response.
    PackhallTest::ScopedFakeSystemProxyResolver resolver;
    PackhallTest::ScopedFakeSecretStore secrets;
    LoopbackServer proxy({LoopbackServer::EMode::eProxy});
    resolver->SetProxies({"http://127.0.0.1:" + std::to_string(proxy.Port()), "direct://"});
    // By reference, so the first request (through the proxy) gets the 404 and any later one the
    // 200.
    int calls = 0;
    m_server.Route("/flaky", [&calls](const LoopbackRequest&, LoopbackReply& reply) {
        if (calls++ == 0) {
            reply.status = 404;
            reply.reason = "Not Yet";
            reply.body = "first body";
        } else {
            reply.body = "second body";
        }
    });
    std::unique_ptr<IJXHttpSession> session(IJXHttpSession::Create(L"", L"", false));
    session->SetExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    std::string file = (m_dir / "out.bin").string();
    Response r(session->Get(Str(m_server.Url("/flaky")), kNone, kNone, Str(file)));
    EXPECT_EQ(IJXHttpResponse::eResultOk, r->GetResult());
    EXPECT_TRUE(r->GetLastErrorBody().IsEmpty());
    // 11 bytes, the length of "second body". The first attempt's bytes are neither in the file nor
    // in the error body.
    EXPECT_EQ(11, r->GetDataSize());
    EXPECT_EQ(PackhallTest::Sha256("second body"), r->GetBodySha256());
    r.reset();
    EXPECT_EQ("second body", PackhallTest::ReadFile(file));
}

TEST_F(HttpSessionTest, AFileThatCannotBeWrittenWholeFailsTheDownload)
{
    // The file may not grow past a limit: the write fails with EFBIG (the
    // signal is ignored), either while the body arrives (in the first piece
    // written, or in a later one) or when the last gathered bytes reach the
    // file at the end.
    const std::string content(1024 * 1024 + 100, 'p');
    m_server.Route("/pack.zip", PackhallTest::TextHandler(200, "OK", content));
    const std::string file = (m_dir / "pack.tmp").string();
    struct rlimit saved {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &previous));
    // 40 KiB and 300 KiB stop writes midway. Content size minus 50 fails only when the final bytes
    // reach the file.
    for (rlim_t limit : {rlim_t{40 * 1024}, rlim_t{300 * 1024}, rlim_t{content.size() - 50}}) {
        struct rlimit small = saved;
        small.rlim_cur = limit;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        Response r = Get(m_server.Url("/pack.zip"), {}, {}, file);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(IJXHttpResponse::eResultOk, r->GetResult()) << limit;
        // A download that failed this way has no digest.
        EXPECT_EQ("", r->GetBodySha256()) << limit;
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
}

TEST_F(HttpSessionTest, DownloadsToAFolderKeepServerNamesInsideIt)
{
    // Default CA for the static Easy calls, cleared at the end so later tests do not inherit it.
    IJXHttpSession::SetDefaultExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    PackhallTest::ScopedFakeSystemProxyResolver resolver;
    m_server.Route("/get", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.AddHeader("Content-Disposition", "attachment; filename=\"../../Evil.ZIP\"");
        reply.body = "zip";
    });
    m_server.Route("/files/Plain.txt", PackhallTest::TextHandler(200, "OK", "plain"));
    std::string folder = m_dir.Str() + "/";
    CJXString out;
    EXPECT_EQ(IJXHttpResponse::eResultOk,
              IJXHttpSession::EasyRequestFileToDirectory(Str(m_server.Url("/get")), Str(folder), out, nullptr));
    // The attachment name "../../Evil.ZIP" loses its path and is lower-cased, ending inside the
    // folder as evil.zip.
    EXPECT_EQ(folder + "evil.zip", Utf8(out));
    EXPECT_EQ("zip", PackhallTest::ReadFile(Utf8(out)));
    EXPECT_EQ(IJXHttpResponse::eResultOk,
              IJXHttpSession::EasyRequestFileToDirectory(Str(m_server.Url("/files/Plain.txt?x=1")), Str(folder), out,
                                                         nullptr));
    // Without a Content-Disposition, the last URL path segment is used, without its query and
    // keeping its case.
    EXPECT_EQ(folder + "Plain.txt", Utf8(out));
    EXPECT_EQ(CJXString(L"plain"), IJXHttpSession::EasyRequestText(Str(m_server.Url("/files/Plain.txt"))));
    IJXHttpSession::SetDefaultExtraCAFile(L"");
}

TEST_F(HttpSessionTest, EasyDownloadsReplaceTheTargetWholeOrNotAtAll)
{
    IJXHttpSession::SetDefaultExtraCAFile(Str(LoopbackServer::TrustedCaFile()));
    PackhallTest::ScopedFakeSystemProxyResolver resolver;
    const std::string body(3 * 1024 * 1024 + 17, 'p');
    m_server.Route("/big.bin", PackhallTest::RangeHandler(body));
    m_server.Route("/broken.bin", [&body](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = body;
        reply.breakAfter = 1000;
    });
    m_server.Route("/missing.bin", PackhallTest::TextHandler(404, "Not Found", "no such file"));
    const std::string target = (m_dir / "target.bin").string();
    PackhallTest::WriteFile(target, "old");

    // A broken transfer and a 404 both leave the old target untouched.
    for (const char* path : {"/broken.bin", "/missing.bin"}) {
        EXPECT_NE(IJXHttpResponse::eResultOk, IJXHttpSession::EasyRequestFile(Str(m_server.Url(path)), Str(target), nullptr))
            << path;
        EXPECT_EQ("old", PackhallTest::ReadFile(target)) << path;
    }
    // A body over 3 MiB replaces the target whole.
    EXPECT_EQ(IJXHttpResponse::eResultOk, IJXHttpSession::EasyRequestFile(Str(m_server.Url("/big.bin")), Str(target), nullptr));
    EXPECT_TRUE(PackhallTest::ReadFile(target) == body);

    // Into a folder: a failed download leaves nothing behind.
    const std::string folder = m_dir.Str() + "/";
    CJXString out;
    EXPECT_NE(IJXHttpResponse::eResultOk,
              IJXHttpSession::EasyRequestFileToDirectory(Str(m_server.Url("/broken.bin")), Str(folder), out, nullptr));
    EXPECT_EQ(IJXHttpResponse::eResultOk,
              IJXHttpSession::EasyRequestFileToDirectory(Str(m_server.Url("/big.bin")), Str(folder), out, nullptr));
    EXPECT_EQ(folder + "big.bin", Utf8(out));
    // Only the two finished files remain: the broken download into the folder left nothing behind.
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(m_dir.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"big.bin", "target.bin"}), names);
    IJXHttpSession::SetDefaultExtraCAFile(L"");
}
