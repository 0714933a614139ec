/*
 * Drives a browser page over the DevTools protocol. FreePort picks a loopback port for a browser
 * still to be started, PageTargets reads that browser's HTTP target list, and
 * DevToolsPage::Connect uses the list to open a WebSocket to one page. Call is the single channel
 * for protocol methods; Evaluate, WaitFor and Click all go through it. Call numbers requests with
 * lastId so it can pick its reply out of interleaved events. A failed socket operation drops the
 * connection, and every later call returns nothing until Connect succeeds again.
 */
#include "DevToolsPage.h"

// GCC 12 with the sanitizers reports a false "may be used uninitialized" in
// Beast's parser (a boost::optional it fills before reading).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#pragma GCC diagnostic pop

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace PackhallTest {

namespace {

// Checks the condition every 100 ms until it holds or the limit passes.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& condition)
{
    // The condition is checked before the deadline, so it runs at least once even with a zero or
    // negative limit. The wait can overshoot the limit by one 100 ms sleep plus one check.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace

unsigned short FreePort()
{
    // The port is listened on later, by a program still to be started. One
    // the system hands out for port 0 could meanwhile be given to any server
    // that binds port 0 (the tests' own loopback servers do), so the port is
    // drawn from below that range, where only a caller naming it can take it.
    unsigned low = 32768, high = 60999;
    // When the range is read, ports are drawn below its lower bound. With 32768 as the bound they
    // come from 10000 to 32767.
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    constexpr unsigned kFirst = 10000;
    asio::io_context io;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    // Draws only when more than 1000 ports lie between kFirst and the range's start and low - 1
    // still fits a port. Otherwise, or after 100 ports that would not bind, it falls back to a
    // system-assigned port.
    if (low > kFirst + 1000 && low <= 65536) {
        std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<unsigned> pick(kFirst, low - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const auto port = static_cast<unsigned short>(pick(random));
            // The trial acceptor closes at the end of each iteration, so a port that bound is free
            // again when it is returned.
            tcp::acceptor acceptor(io);
            boost::system::error_code ec;
            acceptor.open(tcp::v4(), ec);
            if (!ec)
                acceptor.bind(tcp::endpoint(loopback, port), ec);
            if (!ec)
                return port;
        }
    }
    // These asio calls throw on failure, which main reports as no free port.
    tcp::acceptor acceptor(io, tcp::endpoint(loopback, 0));
    return acceptor.local_endpoint().port();
}

std::vector<nlohmann::json> PageTargets(unsigned short port)
{
    std::vector<nlohmann::json> pages;
    // Any failure, from a refused connection to a body that is not JSON, yields an empty list.
    // clear() drops targets gathered before a later throw.
    try {
        asio::io_context io;
        tcp::resolver resolver(io);
        beast::tcp_stream http(io);
        http.connect(resolver.resolve("127.0.0.1", std::to_string(port)));
        // HTTP/1.1 (version 11), for which the Host field set below is required.
        beast::http::request<beast::http::empty_body> list(beast::http::verb::get, "/json/list", 11);
        list.set(beast::http::field::host, "127.0.0.1");
        beast::http::write(http, list);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> targets;
        beast::http::read(http, buffer, targets);
        for (auto& target : nlohmann::json::parse(targets.body()))
            if (target.value("type", "") == "page")
                pages.push_back(std::move(target));
    } catch (const std::exception&) {
        pages.clear();
    }
    return pages;
}

// io is declared first because socket is built on it; members are destroyed in reverse order, so
// the socket goes first.
struct DevToolsPage::Connection {
    asio::io_context io;
    beast::websocket::stream<beast::tcp_stream> socket{io};
};

DevToolsPage::DevToolsPage() = default;

DevToolsPage::~DevToolsPage()
{
    // Sends a normal close frame; any error is ignored.
    if (connection) {
        beast::error_code ignored;
        connection->socket.close(beast::websocket::close_code::normal, ignored);
    }
}

bool DevToolsPage::Connect(unsigned short port, const std::string& urlPart)
{
    // Dropped first so that a failed attempt leaves no connection, and Call then returns nothing.
    connection.reset();
    try {
        std::string socketUrl;
        // The first matching target wins; the empty check skips the rest.
        for (const auto& target : PageTargets(port))
            if (socketUrl.empty() && target.value("url", "").find(urlPart) != std::string::npos)
                socketUrl = target.value("webSocketDebuggerUrl", "");
        if (socketUrl.empty())
            return false;
        const std::string path = socketUrl.substr(socketUrl.find('/', std::string("ws://").size()));
        auto opened = std::make_unique<Connection>();
        tcp::resolver resolver(opened->io);
        const auto address = resolver.resolve("127.0.0.1", std::to_string(port));
        beast::get_lowest_layer(opened->socket).connect(address);
        opened->socket.handshake("127.0.0.1:" + std::to_string(port), path);
        // Stored only after the handshake, so a half-opened socket is never kept.
        connection = std::move(opened);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DevToolsPage::ConnectWithin(unsigned short port, const std::string& urlPart, std::chrono::milliseconds limit)
{
    return Within(limit, [&] { return Connect(port, urlPart); });
}

std::optional<nlohmann::json> DevToolsPage::Call(const std::string& method, const nlohmann::json& params)
{
    if (!connection)
        return std::nullopt;
    try {
        // Ids start at 1 and rise by one per call on this object, continuing across reconnects.
        const int id = ++lastId;
        connection->socket.write(
            asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        // Events of the page come in between; the reply carries the id.
        for (;;) {
            beast::flat_buffer in;
            // Blocking read: Call returns only when the matching reply arrives or the socket
            // fails.
            connection->socket.read(in);
            nlohmann::json reply = nlohmann::json::parse(beast::buffers_to_string(in.data()));
            // An error reply carries no result and gives nothing but keeps the connection; only
            // exceptions drop it.
            if (reply.value("id", 0) == id)
                return reply.contains("result") ? std::optional<nlohmann::json>(reply["result"]) : std::nullopt;
        }
    } catch (const std::exception&) {
        // After a socket or parse failure, later calls give nothing until Connect succeeds.
        connection.reset();
        return std::nullopt;
    }
}

std::string DevToolsPage::Evaluate(const std::string& expression)
{
    // String(...) turns any value into text inside the page, so 1 + 1 comes back as "2" and true
    // as "true". returnByValue places the text at result.result.value.
    const auto result =
        Call("Runtime.evaluate", {{"expression", "String((" + expression + "))"}, {"returnByValue", true}});
    return result && result->contains("result") ? (*result)["result"].value("value", "") : std::string();
}

bool DevToolsPage::WaitFor(const std::string& expression, std::chrono::milliseconds limit)
{
    // Only the exact text true counts, so the expression must give a boolean, not merely a truthy
    // value such as 1.
    return Within(limit, [&] { return Evaluate(expression) == "true"; });
}

bool DevToolsPage::Click(const std::string& selector)
{
    // The selector goes in as a JSON-quoted string, which is also a valid JS string literal, so
    // quotes in it cannot end the string. The script returns the rounded centre in viewport
    // pixels, e.g. left 100, width 50, top 20, height 30 give "125 35". It returns an empty string
    // for a missing or zero-sized element.
    const std::string where = Evaluate("(function () {\n"
                                       "  var e = document.querySelector(" + nlohmann::json(selector).dump() + ");\n"
                                       "  if (!e) return '';\n"
                                       "  e.scrollIntoView({block: 'center'});\n"
                                       "  var r = e.getBoundingClientRect();\n"
                                       "  if (!r.width || !r.height) return '';\n"
                                       "  return Math.round(r.left + r.width / 2) + ' ' + Math.round(r.top + r.height / 2);\n"
                                       "})()");
    int x = 0, y = 0;
    // Anything but two integers, including the empty answer, means no click.
    if (std::sscanf(where.c_str(), "%d %d", &x, &y) != 2)
        return false;
    // Move, press and release go in that order; the first call that fails ends the click with
    // false.
    if (!Call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", x}, {"y", y}}))
        return false;
    for (const char* type : {"mousePressed", "mouseReleased"})
        if (!Call("Input.dispatchMouseEvent",
                  {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}))
            return false;
    return true;
}

} // namespace PackhallTest
