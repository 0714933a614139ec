// The loopback test peer, checked with plain libcurl so that it can be
// trusted by the tests of the HTTP session.
#include "support/CatalogueServer.h"
#include "support/LoopbackServer.h"
#include "support/TempRoot.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

using PackhallTest::LoopbackReply;
using PackhallTest::LoopbackRequest;
using PackhallTest::LoopbackServer;

namespace {

// status stays 0 when no response line arrived; headers holds the raw header lines, status line
// included.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;
};

// Serves as both the body and the header callback; returning the full size tells libcurl that
// every byte was taken.
size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// An empty proxy disables proxying, and an empty no-proxy list overrides any environment
// exclusions, so loopback addresses also go through a given proxy.
Fetched Fetch(const std::string& url, const std::string& proxy = {}, const std::string& range = {})
{
    Fetched out;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, LoopbackServer::TrustedCaFile().c_str());
    // Forced so that the status line checked below starts with "HTTP/1.1".
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // A stalled reply is given up after a second below 1000 bytes/s.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1000L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 1L);
    if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &out.headers);
    out.code = curl_easy_perform(curl);
    // Read even after a failed transfer, so a refused connection leaves 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    return out;
}

TEST(LoopbackServerTest, ServesRoutesWithTheirOwnStatusLinesOverTrustedTls)
{
    LoopbackServer server;
    server.Route("/refused", PackhallTest::TextHandler(403, "Refused (KVPH)", "no"));
    Fetched f = Fetch(server.Url("/refused?x=1"));
    EXPECT_EQ(CURLE_OK, f.code);
    EXPECT_EQ(403, f.status);
    // Position 0 means the header text begins with this exact status line, so the custom reason
    // phrase is sent unchanged.
    EXPECT_EQ(0u, f.headers.find("HTTP/1.1 403 Refused (KVPH)\r\n"));
    EXPECT_EQ("no", f.body);
    ASSERT_EQ(1u, server.RequestsTo("/refused").size());
    EXPECT_EQ("x=1", server.RequestsTo("/refused")[0].query);

    EXPECT_EQ(404, Fetch(server.Url("/elsewhere", "localhost")).status);
}

TEST(LoopbackServerTest, CertificatesThatMustBeRefused)
{
    // Each certificate kind must make TLS verification fail and deliver no body.
    for (auto kind : {LoopbackServer::ECertificate::eUntrusted, LoopbackServer::ECertificate::eWrongHost}) {
        LoopbackServer server({LoopbackServer::EMode::eHttps, kind});
        server.Route("/", PackhallTest::TextHandler(200, "OK", "secret"));
        Fetched f = Fetch(server.Url("/"));
        EXPECT_NE(CURLE_OK, f.code);
        EXPECT_TRUE(f.body.empty());
    }
}

TEST(LoopbackServerTest, RangesStallsAndBreaks)
{
    LoopbackServer server;
    server.Route("/file", PackhallTest::RangeHandler("0123456789"));
    // The server sends 10 of 100 bytes and then stalls, so the low-speed limit in Fetch ends the
    // transfer as a timeout; the break route instead closes the connection early, which shows up
    // as a partial file.
    server.Route("/stall", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100, 'x');
        reply.stallAfter = 10;
    });
    server.Route("/break", [](const LoopbackRequest&, LoopbackReply& reply) {
        reply.body = std::string(100, 'x');
        reply.breakAfter = 10;
    });
    // "4-" asks for offset 4 to the end of "0123456789", giving "456789" with 206.
    Fetched part = Fetch(server.Url("/file"), {}, "4-");
    EXPECT_EQ(206, part.status);
    EXPECT_EQ("456789", part.body);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, Fetch(server.Url("/stall")).code);
    EXPECT_EQ(CURLE_PARTIAL_FILE, Fetch(server.Url("/break")).code);
}

TEST(LoopbackServerTest, ProxyTunnelsToLoopbackAndCanRefuse)
{
    LoopbackServer server;
    server.Route("/", PackhallTest::TextHandler(200, "OK", "through"));
    LoopbackServer proxy({LoopbackServer::EMode::eProxy});
    Fetched f = Fetch(server.Url("/"), proxy.Origin());
    EXPECT_EQ(CURLE_OK, f.code);
    EXPECT_EQ("through", f.body);
    ASSERT_EQ(1u, proxy.Requests().size());
    EXPECT_EQ("CONNECT", proxy.Requests()[0].method);
    // The CONNECT target names the server's loopback address and port.
    EXPECT_EQ("127.0.0.1:" + std::to_string(server.Port()), proxy.Requests()[0].target);

    // When the proxy refuses CONNECT, the second fetch fails and the server's count stays 1, from
    // the first fetch only.
    proxy.OnConnect(PackhallTest::TextHandler(403, "Forbidden", ""));
    EXPECT_NE(CURLE_OK, Fetch(server.Url("/"), proxy.Origin()).code);
    EXPECT_EQ(1u, server.Requests().size());
}

} // namespace

TEST(LoopbackServerTest, FilesAreStreamedFromDiskWithRanges)
{
    PackhallTest::TempDir dir;
    std::string content;
    // 300000 bytes of a repeating 23-letter pattern, so a range taken from the wrong offset shows
    // up as different bytes.
    for (int i = 0; i < 300000; ++i)
        content += static_cast<char>('a' + i % 23);
    PackhallTest::WriteFile(dir / "data.bin", content);
    LoopbackServer server;
    server.Route("/data.bin", PackhallTest::FileHandler((dir / "data.bin").string()));
    server.Route("/missing.bin", PackhallTest::FileHandler((dir / "missing.bin").string()));

    Fetched whole = Fetch(server.Url("/data.bin"));
    EXPECT_EQ(200, whole.status);
    EXPECT_TRUE(whole.body == content);
    Fetched tail = Fetch(server.Url("/data.bin"), {}, "299990-");
    EXPECT_EQ(206, tail.status);
    EXPECT_EQ(content.substr(299990), tail.body);
    // Ranges are inclusive, so 262140-262150 is 11 bytes and crosses byte 262144.
    Fetched middle = Fetch(server.Url("/data.bin"), {}, "262140-262150");
    EXPECT_EQ(content.substr(262140, 11), middle.body);
    // A start equal to the file size lies past the last byte, so the server answers 416.
    EXPECT_EQ(416, Fetch(server.Url("/data.bin"), {}, "300000-").status);
    EXPECT_EQ(404, Fetch(server.Url("/missing.bin")).status);
}

// A package request whose range start is not a number gets the whole package
// and the server stays up; a valid range gets its part.
TEST(CatalogueServerTest, MalformedRangeGetsTheWholePackage)
{
    PackhallTest::CatalogueServer server;
    PackhallTest::CataloguePackage package;
    package.code = "A";
    package.content = "0123456789";
    server.AddPackage(package);
    const std::string url = server.Origin() + "/packages/A.zip";
    // None of these has a numeric start, so each gets the whole package with 200, even "-3".
    for (const char* range : {"x-", "-", "-3"}) {
        SCOPED_TRACE(range);
        Fetched f = Fetch(url, {}, range);
        EXPECT_EQ(CURLE_OK, f.code);
        EXPECT_EQ(200, f.status);
        EXPECT_EQ("0123456789", f.body);
    }
    Fetched part = Fetch(url, {}, "4-");
    EXPECT_EQ(206, part.status);
    EXPECT_EQ("456789", part.body);
}
