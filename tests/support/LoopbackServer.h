#pragma once

// The project's loopback HTTPS server: the peer of every network test.
//
// A test creates a LoopbackServer; it listens on 127.0.0.1 at a port the
// system picks, serves each connection on a thread of its own, and stops when
// the object goes away (or, at the latest, when its lifetime is over). TLS
// uses certificates made at test time (TestCertificates): the client trusts
// them through TestCertificates::Get().TrustedCaFile().
//
// Requests are answered from a route table: exact paths mapped to handlers
// that fill in a LoopbackReply. The reply can carry any status line (custom
// reason phrases included) and can be sent slowly, stall, or break off.
// Ready-made handlers below cover text, redirects, byte ranges and basic
// authentication.
//
// In proxy mode the server speaks plain HTTP and tunnels CONNECT requests to
// loopback ports (only to 127.0.0.1 or localhost); a CONNECT handler can
// refuse them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PackhallTest {

struct LoopbackRequest {
    std::string method;
    std::string target;   // as sent: "/path?query", or "host:port" for CONNECT
    std::string path;     // the target before "?"
    std::string query;    // the target after "?", empty when none
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first value of a header (name compared without letter case);
    // empty when there is none.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
    // Every value of a header, in order.
    std::vector<std::string> Headers(const std::string& name) const;
};

struct LoopbackReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // How the body goes out. npos: the whole body.
    static constexpr size_t npos = static_cast<size_t>(-1);
    // Instead of `body`: `fileLength` bytes from `fileOffset` of the file at
    // this path, read from disk while they are sent (for bodies too large to
    // hold in memory). The file must not shrink while it is served.
    std::string bodyFile;
    size_t fileOffset = 0;
    size_t fileLength = 0;
    size_t stallAfter = npos;   // send this many body bytes, then send nothing more until the client leaves
    size_t breakAfter = npos;   // send this many body bytes, then close the connection
    size_t chunkSize = 0;       // with chunkDelay: send the body in pieces of this size...
    std::chrono::milliseconds chunkDelay{0};  // ...with this pause before each piece
    bool closeConnection = false;             // close after this reply

    void AddHeader(const std::string& name, const std::string& value) { headers.emplace_back(name, value); }
};

using LoopbackHandler = std::function<void(const LoopbackRequest&, LoopbackReply&)>;

// Ready-made handlers.
LoopbackHandler TextHandler(int status, const std::string& reason, const std::string& body,
                            const std::string& contentType = "text/plain");
LoopbackHandler RedirectHandler(const std::string& location, int status = 302, const std::string& reason = "Found");
// Serves `content`, honouring "Range: bytes=N-" and "bytes=N-M" with 206 and
// Content-Range (416 for a range past the end).
LoopbackHandler RangeHandler(const std::string& content, const std::string& contentType = "application/octet-stream");
// The same for the file at `path`, streamed from disk (its size is taken
// when a request comes).
LoopbackHandler FileHandler(const std::string& path, const std::string& contentType = "application/octet-stream");
// Answers 401 with a basic challenge unless the request carries exactly these
// credentials; then hands the request to `inner`.
LoopbackHandler BasicAuthHandler(const std::string& user, const std::string& password, LoopbackHandler inner);

// "Basic " and the base64 form of "user:password".
std::string BasicAuthorization(const std::string& user, const std::string& password);

class LoopbackServer {
public:
    enum class ECertificate {
        eTrusted,    // signed by the trusted test CA, for 127.0.0.1 and localhost
        eUntrusted,  // signed by a CA the client does not trust
        eWrongHost,  // signed by the trusted CA for another host name
    };
    enum class EMode {
        eHttps,  // TLS with the chosen certificate
        eHttp,   // plain HTTP
        eProxy,  // plain HTTP proxy that tunnels CONNECT to loopback ports
    };
    struct Options {
        EMode mode = EMode::eHttps;
        ECertificate certificate = ECertificate::eTrusted;
        // The server stops by itself after this long, whatever the test does;
        // 0: only when it is stopped (the demo server, until Ctrl-C).
        std::chrono::seconds lifetime{600};
    };

    LoopbackServer();
    explicit LoopbackServer(const Options& options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short Port() const { return m_port; }
    // "https://127.0.0.1:PORT" (http for the plain modes); `host` may be
    // "localhost", which also reaches this server.
    std::string Origin(const std::string& host = "127.0.0.1") const;
    // Origin followed by `path` (which starts with "/").
    std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // The trusted test CA's PEM file.
    static std::string TrustedCaFile();

    // Answers requests for exactly `path` (any method; the query is ignored).
    // Replaces an earlier handler for the path. Other paths get 404.
    void Route(const std::string& path, LoopbackHandler handler);
    // Proxy mode: called for every CONNECT before it is tunnelled; a reply
    // with a status other than 200 refuses the tunnel with that status line.
    void OnConnect(LoopbackHandler handler);

    // Every request received so far, in order of arrival (CONNECT included).
    std::vector<LoopbackRequest> Requests() const;
    // Those for one path (or, for CONNECT, one "host:port" target).
    std::vector<LoopbackRequest> RequestsTo(const std::string& path) const;
    // How many TCP connections were accepted.
    int Connections() const;
    // Body bytes handed to the network so far, over all replies.
    long long BodyBytesSent() const { return m_bodyBytesSent; }

    // Stops listening, ends every connection and waits for their threads.
    // Called by the destructor.
    void Stop();

private:
    struct Impl;
    struct Connection;

    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> connection);
    template <class Stream> void ServeRequests(Stream& stream, Connection& connection);
    template <class Stream> bool SendReply(Stream& stream, const LoopbackReply& reply, bool headRequest);
    template <class Stream, class Buffer>
    void Tunnel(Stream& stream, Buffer& buffer, const LoopbackRequest& request, Connection& connection);
    void BeginStop();
    // Waits until the server stops or `timeout` passes; true when stopping.
    bool WaitForStop(std::chrono::milliseconds timeout);
    LoopbackReply Dispatch(const LoopbackRequest& request);

    Options m_options;
    std::unique_ptr<Impl> m_impl;
    unsigned short m_port = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_stopSignal;
    bool m_stopping = false;
    std::map<std::string, LoopbackHandler> m_routes;
    LoopbackHandler m_connectHandler;
    std::vector<LoopbackRequest> m_requests;
    std::vector<std::shared_ptr<Connection>> m_connections;
    int m_connectionCount = 0;
    std::atomic<long long> m_bodyBytesSent{0};

    std::thread m_acceptThread;
    std::thread m_watchdog;
};

} // namespace PackhallTest
