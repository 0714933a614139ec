#include "DevToolsScreenshot.h"

#include "Jovix/JX_XMLSupport.h"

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
#include <nlohmann/json.hpp>

#include <thread>

namespace PackhallDemo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The debugger address of the first page target showing `addressPart`;
// empty when there is none (yet).
std::string PageSocket(asio::io_context& io, const tcp::resolver::results_type& address,
                       const std::string& addressPart)
{
    beast::tcp_stream http(io);
    http.connect(address);
    beast::http::request<beast::http::empty_body> list(beast::http::verb::get, "/json/list", 11);
    list.set(beast::http::field::host, "127.0.0.1");
    beast::http::write(http, list);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> targets;
    beast::http::read(http, buffer, targets);
    for (const auto& target : nlohmann::json::parse(targets.body()))
        if (target.value("type", "") == "page" && target.value("url", "").find(addressPart) != std::string::npos)
            return target.value("webSocketDebuggerUrl", "");
    return std::string();
}

std::string Capture(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                    std::chrono::steady_clock::time_point deadline)
{
    asio::io_context io;
    tcp::resolver resolver(io);
    const auto address = resolver.resolve("127.0.0.1", std::to_string(port));
    std::string socketUrl;
    while ((socketUrl = PageSocket(io, address, addressPart)).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string path = socketUrl.substr(socketUrl.find('/', std::string("ws://").size()));

    beast::websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(address);
    ws.handshake("127.0.0.1:" + std::to_string(port), path);
    int nextId = 0;
    const auto call = [&](const std::string& method, const nlohmann::json& params) {
        const int id = ++nextId;
        ws.write(asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        for (;;) {
            beast::flat_buffer in;
            ws.read(in);
            nlohmann::json reply = nlohmann::json::parse(beast::buffers_to_string(in.data()));
            if (reply.value("id", 0) == id)
                return reply;
        }
    };
    const auto shows = [&] {
        const nlohmann::json found = call("Runtime.evaluate", {{"expression", "document.body.innerText.includes(" +
                                                                                  nlohmann::json(waitForText).dump() +
                                                                                  ")"},
                                                               {"returnByValue", true}});
        return found["result"]["result"].value("value", false);
    };
    while (!waitForText.empty() && !shows()) {
        if (std::chrono::steady_clock::now() > deadline)
            return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    call("Emulation.setDeviceMetricsOverride",
         {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // Let the page lay itself out at the new size before it is taken.
    call("Runtime.evaluate", {{"expression", "new Promise(r => setTimeout(r, 300))"}, {"awaitPromise", true}});
    const nlohmann::json shot = call("Page.captureScreenshot", {{"format", "png"}});
    const std::string data = shot["result"].value("data", "");
    std::string png(data.size(), '\0');
    CJX_XMLSupport_Base64 codec;
    png.resize(static_cast<std::size_t>(codec.Decode(data.data(), png.data(), static_cast<int>(data.size()))));
    ws.close(beast::websocket::close_code::normal);
    return png;
}

} // namespace

std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Until the browser opens its port, connecting fails: try again.
    for (;;) {
        try {
            return Capture(port, addressPart, waitForText, deadline);
        } catch (const std::exception&) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::string();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

} // namespace PackhallDemo
