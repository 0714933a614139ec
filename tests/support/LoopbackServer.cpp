#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

// GCC 12 with the sanitizers reports a false "may be used uninitialized" in
// Beast's parser (a boost::optional it fills before reading).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#pragma GCC diagnostic pop

#include <openssl/evp.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace PackhallTest {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Compares names without letter case. Unequal lengths fail at once, so "Host" matches "host" but
// not "Hosts".
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts to unsigned char keep std::tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Lets callers add a default header only when the handler has not set one already.
bool HasReplyHeader(const LoopbackReply& reply, const std::string& name)
{
    return std::any_of(reply.headers.begin(), reply.headers.end(),
                       [&](const auto& h) { return SameName(h.first, name); });
}

} // namespace

// ---------------------------------------------------------------------------
// Requests and ready-made handlers

std::string LoopbackRequest::Header(const std::string& name) const
{
    // Scans in arrival order, so with repeated headers the first one sent wins.
    for (const auto& h : headers)
        if (SameName(h.first, name))
            return h.second;
    return {};
}

bool LoopbackRequest::HasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

std::vector<std::string> LoopbackRequest::Headers(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& h : headers)
        if (SameName(h.first, name))
            values.push_back(h.second);
    return values;
}

LoopbackHandler TextHandler(int status, const std::string& reason, const std::string& body,
                            const std::string& contentType)
{
    // Captures every argument by value, so the handler outlives the caller's strings. An empty
    // contentType leaves out Content-Type.
    return [=](const LoopbackRequest&, LoopbackReply& reply) {
        reply.status = status;
        reply.reason = reason;
        reply.body = body;
        if (!contentType.empty())
            reply.AddHeader("Content-Type", contentType);
    };
}

LoopbackHandler RedirectHandler(const std::string& location, int status, const std::string& reason)
{
    return [=](const LoopbackRequest&, LoopbackReply& reply) {
        reply.status = status;
        reply.reason = reason;
        reply.AddHeader("Location", location);
        // A fixed body makes the reply non-bodyless, so SendReply gives it a Content-Length.
        reply.body = "moved";
    };
}

namespace {

// Answers a request for `total` bytes, honouring "Range: bytes=N-" and
// "bytes=N-M": sets status and headers and the part of the content to send
// (`first`, `count`); false when nothing is to be sent (416).
bool ApplyRange(const LoopbackRequest& request, size_t total, const std::string& contentType, LoopbackReply& reply,
                size_t& first, size_t& count)
{
    // These are added before any branch, so every outcome carries them, 416 included.
    reply.AddHeader("Content-Type", contentType);
    reply.AddHeader("Accept-Ranges", "bytes");
    first = 0;
    count = total;
    std::string range = request.Header("Range");
    const std::string prefix = "bytes=";
    // A missing Range header is an empty string, which fails this test, so the whole content goes
    // out with the status the caller set.
    if (range.compare(0, prefix.size(), prefix) != 0)
        return true;
    std::string spec = range.substr(prefix.size());
    size_t dash = spec.find('-');
    size_t start = 0;
    // Lowered only by an explicit end. With total 10, "bytes=4-" keeps last at 9, and "bytes=3-99"
    // is clamped to 9.
    size_t last = total == 0 ? 0 : total - 1;
    try {
        // A suffix form such as "bytes=-5" has an empty start, so std::stoul throws and the catch
        // serves the whole content.
        start = std::stoul(spec.substr(0, dash));
        if (dash != std::string::npos && dash + 1 < spec.size())
            last = std::min(last, static_cast<size_t>(std::stoul(spec.substr(dash + 1))));
    } catch (...) {
        return true;
    }
    if (start >= total || start > last) {
        reply.status = 416;
        reply.reason = "Range Not Satisfiable";
        reply.AddHeader("Content-Range", "bytes */" + std::to_string(total));
        count = 0;
        return false;
    }
    reply.status = 206;
    reply.reason = "Partial Content";
    reply.AddHeader("Content-Range",
                    "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(total));
    first = start;
    // Both ends are inclusive: "bytes=2-5" on 10 bytes gives first 2, count 4 and "bytes 2-5/10".
    count = last - start + 1;
    return true;
}

} // namespace

LoopbackHandler RangeHandler(const std::string& content, const std::string& contentType)
{
    return [=](const LoopbackRequest& request, LoopbackReply& reply) {
        size_t first = 0;
        size_t count = 0;
        if (ApplyRange(request, content.size(), contentType, reply, first, count))
            reply.body = content.substr(first, count);
    };
}

LoopbackHandler FileHandler(const std::string& path, const std::string& contentType)
{
    return [=](const LoopbackRequest& request, LoopbackReply& reply) {
        struct stat info;
        // The file is checked on every request, so a test may create it after routing. A missing
        // path or a directory gets 404 with no body.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            reply.status = 404;
            reply.reason = "Not Found";
            return;
        }
        size_t first = 0;
        size_t count = 0;
        if (ApplyRange(request, static_cast<size_t>(info.st_size), contentType, reply, first, count)) {
            // Only offset and length are set here; SendReply opens and reads the file while
            // sending.
            reply.bodyFile = path;
            reply.fileOffset = first;
            reply.fileLength = count;
        }
    };
}

std::string BasicAuthorization(const std::string& user, const std::string& password)
{
    std::string plain = user + ":" + password;
    // EVP_EncodeBlock writes four characters per started group of three bytes, plus a NUL, hence
    // the extra byte: "u:p" needs 4 + 1.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    // The returned length excludes the NUL, so the resize drops it.
    encoded.resize(static_cast<size_t>(length));
    return "Basic " + encoded;
}

LoopbackHandler BasicAuthHandler(const std::string& user, const std::string& password, LoopbackHandler inner)
{
    std::string expected = BasicAuthorization(user, password);
    return [=](const LoopbackRequest& request, LoopbackReply& reply) {
        // The whole header is compared exactly, scheme included. A missing header reads as empty
        // and is refused.
        if (request.Header("Authorization") != expected) {
            reply.status = 401;
            reply.reason = "Unauthorized";
            reply.AddHeader("WWW-Authenticate", "Basic realm=\"Packhall tests\"");
            reply.body = "Sign in first";
            return;
        }
        inner(request, reply);
    };
}

// ---------------------------------------------------------------------------
// The server

struct LoopbackServer::Impl {
    // Sockets are created on this context, but every operation here blocks, so nothing calls run
    // on it.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::ssl::context tls{asio::ssl::context::tls_server};
};

struct LoopbackServer::Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread thread;
    std::vector<int> fds;  // sockets that Stop shuts down to wake the thread
    bool done = false;
};

LoopbackServer::LoopbackServer() : LoopbackServer(Options{}) {}

LoopbackServer::LoopbackServer(const Options& options) : m_options(options), m_impl(std::make_unique<Impl>())
{
    if (m_options.mode == EMode::eHttps) {
        const TestCertificates& certs = TestCertificates::Get();
        // Any value other than eTrusted or eUntrusted falls to the wrong-host pair.
        const TestKeyPair& pair = m_options.certificate == ECertificate::eTrusted     ? certs.Trusted()
                                  : m_options.certificate == ECertificate::eUntrusted ? certs.Untrusted()
                                                                                        : certs.WrongHost();
        m_impl->tls.use_certificate_chain(asio::buffer(pair.certificatePem));
        m_impl->tls.use_private_key(asio::buffer(pair.privateKeyPem), asio::ssl::context::pem);
    }
    // Loopback only, port chosen by the system.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    m_impl->acceptor.open(endpoint.protocol());
    m_impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_impl->acceptor.bind(endpoint);
    m_impl->acceptor.listen();
    // Port 0 lets the system choose. The real port is read back before any thread starts, so Port
    // and Url work as soon as the constructor returns.
    m_port = m_impl->acceptor.local_endpoint().port();

    m_acceptThread = std::thread([this] { AcceptLoop(); });
    // With lifetime 0 the watchdog only waits for a stop. Otherwise it waits up to the lifetime
    // and then starts the stop itself.
    m_watchdog = std::thread([this] {
        if (m_options.lifetime.count() == 0) {
            std::unique_lock<std::mutex> guard(m_lock);
            m_stopSignal.wait(guard, [this] { return m_stopping; });
        } else if (!WaitForStop(std::chrono::duration_cast<std::chrono::milliseconds>(m_options.lifetime))) {
            BeginStop();
        }
    });
}

LoopbackServer::~LoopbackServer()
{
    // Joins every thread that captures this before the members they use are destroyed.
    Stop();
}

std::string LoopbackServer::Origin(const std::string& host) const
{
    // Only eHttps gives "https"; proxy mode also gives "http".
    return std::string(m_options.mode == EMode::eHttps ? "https" : "http") + "://" + host + ":" +
           std::to_string(m_port);
}

std::string LoopbackServer::Url(const std::string& path, const std::string& host) const
{
    return Origin(host) + path;
}

std::string LoopbackServer::TrustedCaFile()
{
    return TestCertificates::Get().TrustedCaFile();
}

void LoopbackServer::Route(const std::string& path, LoopbackHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Locked because serving threads read the table in Dispatch. An earlier handler for the path
    // is replaced.
    m_routes[path] = std::move(handler);
}

void LoopbackServer::OnConnect(LoopbackHandler handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connectHandler = std::move(handler);
}

std::vector<LoopbackRequest> LoopbackServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy, which the caller can keep while new requests arrive.
    return m_requests;
}

std::vector<LoopbackRequest> LoopbackServer::RequestsTo(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<LoopbackRequest> found;
    // Matches the path only. A CONNECT has no "?", so its path is the whole "host:port".
    for (const auto& r : m_requests)
        if (r.path == path)
            found.push_back(r);
    return found;
}

int LoopbackServer::Connections() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Counts accepted connections since start; ended ones are never subtracted.
    return m_connectionCount;
}

bool LoopbackServer::WaitForStop(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(m_lock);
    // True as soon as a stop is or has been signalled; false only after the full timeout.
    return m_stopSignal.wait_for(guard, timeout, [this] { return m_stopping; });
}

void LoopbackServer::BeginStop()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Later calls, such as the destructor's after an explicit Stop, return here.
    if (m_stopping)
        return;
    m_stopping = true;
    m_stopSignal.notify_all();
    // Wakes the blocking accept and every blocking read or poll.
    ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
    // Covers each connection's socket and any tunnel target. Serve and Tunnel deregister a
    // descriptor under this lock before closing it.
    for (const auto& c : m_connections)
        for (int fd : c->fds)
            ::shutdown(fd, SHUT_RDWR);
}

void LoopbackServer::Stop()
{
    BeginStop();
    if (m_watchdog.joinable())
        m_watchdog.join();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Moved out under the lock and joined outside it, because each connection thread takes
        // m_lock as its last step. The accept thread is already joined, so nothing is added after
        // the swap.
        connections.swap(m_connections);
    }
    for (auto& c : connections)
        if (c->thread.joinable())
            c->thread.join();
    boost::system::error_code ignored;
    m_impl->acceptor.close(ignored);
}

void LoopbackServer::AcceptLoop()
{
    for (;;) {
        tcp::socket socket(m_impl->io);
        boost::system::error_code ec;
        m_impl->acceptor.accept(socket, ec);
        std::lock_guard<std::mutex> guard(m_lock);
        // The flag and the registrations share BeginStop's lock. So a connection registered below
        // is always reached by BeginStop's shutdown pass.
        if (m_stopping)
            return;
        if (ec)
            continue;
        // Join the threads of connections that have ended.
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            // done is Serve's final locked step, so this join never waits on the held lock.
            if ((*it)->done) {
                (*it)->thread.join();
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        // Replies go out at once, as from a real web server: without this
        // the body written after the head waits for the client's delayed
        // acknowledgement (about 40 ms per request).
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket));
        // Registered so that BeginStop can wake a read blocked on this socket.
        connection->fds.push_back(connection->socket.native_handle());
        ++m_connectionCount;
        m_connections.push_back(connection);
        // The thread holds its own shared_ptr, so the Connection lives until the thread ends.
        connection->thread = std::thread([this, connection] { Serve(connection); });
    }
}

void LoopbackServer::Serve(std::shared_ptr<Connection> connection)
{
    try {
        if (m_options.mode == EMode::eHttps) {
            // Wraps a reference to the connection's socket. A failed handshake serves nothing, and
            // the socket is closed below.
            asio::ssl::stream<tcp::socket&> stream(connection->socket, m_impl->tls);
            boost::system::error_code ec;
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec)
                ServeRequests(stream, *connection);
        } else {
            ServeRequests(connection->socket, *connection);
        }
    } catch (...) {
        // A test peer never brings the test program down; the client sees
        // the connection end.
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Deregistered before closing, so BeginStop never shuts down a closed descriptor whose number
    // may be reused.
    connection->fds.clear();
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    connection->done = true;
}

LoopbackReply LoopbackServer::Dispatch(const LoopbackRequest& request)
{
    LoopbackHandler handler;
    {
        // Copied under the lock and called after it is released, so a handler may call Route or
        // Requests without deadlock.
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_routes.find(request.path);
        if (it != m_routes.end())
            handler = it->second;
    }
    LoopbackReply reply;
    if (!handler) {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.body = "Not Found";
        return reply;
    }
    try {
        handler(request, reply);
    } catch (...) {
        // Discards everything the handler set; the client gets a bare 500.
        reply = LoopbackReply();
        reply.status = 500;
        reply.reason = "Handler Failed";
    }
    return reply;
}

template <class Stream>
void LoopbackServer::ServeRequests(Stream& stream, Connection& connection)
{
    // Outlives each parser, so pipelined bytes read along with one request are kept for the next.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // A body over 64 MiB makes the read fail and ends the connection.
        parser.body_limit(64 * 1024 * 1024);
        boost::system::error_code ec;
        http::read(stream, buffer, parser, ec);
        // Any read error ends the loop, the client closing or BeginStop's shutdown included.
        if (ec)
            return;
        const auto& message = parser.get();
        LoopbackRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        size_t question = request.target.find('?');
        // "/a?b=1" gives path "/a" and query "b=1". Without "?", npos keeps the whole target.
        request.path = request.target.substr(0, question);
        if (question != std::string::npos)
            request.query = request.target.substr(question + 1);
        // Beast stores major*10+minor, so 10 is HTTP/1.0. Anything else is recorded as HTTP/1.1.
        request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = message.body();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Logged before it is answered, so refused or failing requests still appear.
            m_requests.push_back(request);
        }

        // Tunnelling exists only for the plain socket. Over TLS, CONNECT is dispatched like any
        // other request.
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            if (m_options.mode == EMode::eProxy && message.method() == http::verb::connect) {
                Tunnel(stream, buffer, request, connection);
                return;
            }
        }

        LoopbackReply reply = Dispatch(request);
        // The client asking to close, or closeConnection, ends the connection after this reply.
        bool keepAlive = message.keep_alive() && !reply.closeConnection;
        if (!keepAlive && !HasReplyHeader(reply, "Connection"))
            reply.AddHeader("Connection", "close");
        // HEAD gets the head, with its Content-Length, but no body. A failed or cut-off send also
        // ends the connection.
        if (!SendReply(stream, reply, message.method() == http::verb::head) || !keepAlive)
            return;
    }
}

template <class Stream>
bool LoopbackServer::SendReply(Stream& stream, const LoopbackReply& reply, bool headRequest)
{
    // Always HTTP/1.1, whatever the request said. An empty reason leaves only the code.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status);
    if (!reply.reason.empty())
        head += " " + reply.reason;
    head += "\r\n";
    for (const auto& h : reply.headers)
        head += h.first + ": " + h.second + "\r\n";
    bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    const bool fromFile = !reply.bodyFile.empty();
    const size_t bodySize = fromFile ? reply.fileLength : reply.body.size();
    // States the full size even when stallAfter or breakAfter send less, so the client sees a
    // short body.
    if (!bodyless && !HasReplyHeader(reply, "Content-Length"))
        head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    head += "\r\n";

    boost::system::error_code ec;
    asio::write(stream, asio::buffer(head), ec);
    if (ec)
        return false;
    if (headRequest || bodyless)
        return true;

    // The smallest of the three wins: a 1000-byte body with breakAfter 300 sends 300 bytes and
    // returns false.
    size_t limit = std::min({bodySize, reply.stallAfter, reply.breakAfter});
    // A file is read in blocks of this size as it is sent.
    const size_t kFileBlock = 256 * 1024;
    // Without chunkSize, a memory body goes out in one write and a file in 256 KiB blocks.
    size_t step = reply.chunkSize > 0 ? reply.chunkSize : fromFile ? kFileBlock : limit;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
    std::vector<char> block;
    if (fromFile) {
        file.reset(std::fopen(reply.bodyFile.c_str(), "rb"));
        // A failure here comes after the head was sent; returning false closes the connection.
        if (!file || ::fseeko(file.get(), static_cast<off_t>(reply.fileOffset), SEEK_SET) != 0)
            return false;
        // The block stays at most 256 KiB even for a larger chunkSize; n is cut to it below.
        block.resize(std::min(step, kFileBlock));
    }
    for (size_t sent = 0; sent < limit;) {
        // Waiting through WaitForStop lets a stop cut the pause short.
        if (reply.chunkDelay.count() > 0 && WaitForStop(reply.chunkDelay))
            return false;
        size_t n = std::min(step, limit - sent);
        if (fromFile) {
            n = std::min(n, block.size());
            if (std::fread(block.data(), 1, n, file.get()) != n)
                return false;
            asio::write(stream, asio::buffer(block.data(), n), ec);
        } else {
            asio::write(stream, asio::buffer(reply.body.data() + sent, n), ec);
        }
        if (ec)
            return false;
        sent += n;
        // Counted per write, so partial bodies count too.
        m_bodyBytesSent += static_cast<long long>(n);
    }
    // Checked first, so a stallAfter or breakAfter at or past the body size has no effect.
    if (limit == bodySize)
        return true;
    if (reply.breakAfter != LoopbackReply::npos && limit == reply.breakAfter)
        return false;  // the caller closes the connection mid-body
    // Stalled: send nothing more until the client gives up or the server stops.
    int fd = static_cast<int>(stream.lowest_layer().native_handle());
    // Rechecks every 50 ms until a stop, or until the client sends data or hangs up.
    while (!WaitForStop(std::chrono::milliseconds(50))) {
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0)
            break;
    }
    return false;
}

template <class Stream, class Buffer>
void LoopbackServer::Tunnel(Stream& client, Buffer& buffer, const LoopbackRequest& request, Connection& connection)
{
    LoopbackReply reply;
    reply.status = 200;
    reply.reason = "Connection established";
    size_t colon = request.target.rfind(':');
    std::string host = request.target.substr(0, colon);
    unsigned short port = 0;
    try {
        // A non-numeric port leaves 0, which is refused below.
        port = static_cast<unsigned short>(std::stoul(request.target.substr(colon + 1)));
    } catch (...) {
    }
    if (colon == std::string::npos || port == 0 || (host != "127.0.0.1" && host != "localhost")) {
        reply.status = 403;
        reply.reason = "Loopback Only";
    } else {
        LoopbackHandler handler;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            handler = m_connectHandler;
        }
        // The handler sees a 200 reply and may change it to refuse the tunnel.
        if (handler)
            handler(request, reply);
    }
    if (reply.status != 200) {
        reply.AddHeader("Connection", "close");
        SendReply(client, reply, false);
        return;
    }

    tcp::socket target(m_impl->io);
    boost::system::error_code ec;
    target.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
        LoopbackReply failed;
        failed.status = 502;
        failed.reason = "Bad Gateway";
        failed.AddHeader("Connection", "close");
        SendReply(client, failed, false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A stop that began earlier has already done its shutdown pass, which would never wake the
        // poll below.
        if (m_stopping)
            return;
        connection.fds.push_back(target.native_handle());
    }
    // Written by hand, because SendReply would add Content-Length to this 200.
    std::string established = "HTTP/1.1 200 " + reply.reason + "\r\n\r\n";
    asio::write(client, asio::buffer(established), ec);
    // Client bytes read past the CONNECT head, such as a TLS hello, sit in the parse buffer and
    // must reach the target first.
    if (!ec && buffer.size() > 0)
        asio::write(target, buffer.data(), ec);

    int a = client.native_handle();
    int b = target.native_handle();
    char block[16384];
    while (!ec) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        // No timeout is needed: BeginStop's shutdown makes poll return.
        if (::poll(fds, 2, -1) < 0)
            break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // End of file or an error on either side ends the whole tunnel.
            ssize_t n = ::read(fds[i].fd, block, sizeof block);
            if (n <= 0) {
                open = false;
                break;
            }
            int to = i == 0 ? b : a;
            for (ssize_t done = 0; done < n && open;) {
                // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead
                // of SIGPIPE.
                ssize_t w = ::send(to, block + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                if (w <= 0)
                    open = false;
                else
                    done += w;
            }
        }
        if (!open)
            break;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Deregistered before closing, for the same reason as in Serve.
    std::erase(connection.fds, b);
    target.close(ec);
}

} // namespace PackhallTest
