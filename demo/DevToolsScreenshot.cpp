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

#include <thread>

namespace PackhallDemo {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct DevToolsPage::Impl {
    asio::io_context io;
    std::unique_ptr<beast::websocket::stream<beast::tcp_stream>> ws;
    int lastId = 0;
};

DevToolsPage::DevToolsPage() : m_impl(std::make_unique<Impl>()) {}

DevToolsPage::~DevToolsPage()
{
    try {
        if (m_impl->ws)
            m_impl->ws->close(beast::websocket::close_code::normal);
    } catch (const std::exception&) {
    }
}

bool DevToolsPage::Open(unsigned short port, const std::string& addressPart)
{
    try {
        const auto address = tcp::resolver(m_impl->io).resolve("127.0.0.1", std::to_string(port));
        beast::tcp_stream http(m_impl->io);
        http.connect(address);
        beast::http::request<beast::http::empty_body> list(beast::http::verb::get, "/json/list", 11);
        list.set(beast::http::field::host, "127.0.0.1");
        beast::http::write(http, list);
        beast::flat_buffer buffer;
        beast::http::response<beast::http::string_body> targets;
        beast::http::read(http, buffer, targets);
        std::string socketUrl;
        for (const auto& target : nlohmann::json::parse(targets.body()))
            if (socketUrl.empty() && target.value("type", "") == "page" &&
                target.value("url", "").find(addressPart) != std::string::npos)
                socketUrl = target.value("webSocketDebuggerUrl", "");
        if (socketUrl.empty())
            return false;
        const std::string path = socketUrl.substr(socketUrl.find('/', std::string("ws://").size()));
        m_impl->ws = std::make_unique<beast::websocket::stream<beast::tcp_stream>>(m_impl->io);
        beast::get_lowest_layer(*m_impl->ws).connect(address);
        m_impl->ws->handshake("127.0.0.1:" + std::to_string(port), path);
        return true;
    } catch (const std::exception&) {
        m_impl->ws.reset();
        return false;
    }
}

nlohmann::json DevToolsPage::Call(const std::string& method, const nlohmann::json& params)
{
    if (!m_impl->ws)
        return nlohmann::json::object();
    try {
        const int id = ++m_impl->lastId;
        m_impl->ws->write(asio::buffer(nlohmann::json{{"id", id}, {"method", method}, {"params", params}}.dump()));
        for (;;) {
            beast::flat_buffer in;
            m_impl->ws->read(in);
            nlohmann::json reply = nlohmann::json::parse(beast::buffers_to_string(in.data()));
            if (reply.value("id", 0) == id)
                return reply.value("result", nlohmann::json::object());
        }
    } catch (const std::exception&) {
        return nlohmann::json::object();
    }
}

std::string DevToolsPage::Evaluate(const std::string& expression)
{
    const nlohmann::json result =
        Call("Runtime.evaluate", {{"expression", "String(" + expression + ")"}, {"returnByValue", true}});
    return result.contains("result") ? result["result"].value("value", "") : std::string();
}

std::string DevToolsPage::Screenshot()
{
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // Let the page lay itself out at the new size before it is taken.
    Call("Runtime.evaluate", {{"expression", "new Promise(r => setTimeout(r, 300))"}, {"awaitPromise", true}});
    const std::string data = Call("Page.captureScreenshot", {{"format", "png"}}).value("data", "");
    std::string png(data.size(), '\0');
    CJX_XMLSupport_Base64 codec;
    png.resize(static_cast<std::size_t>(codec.Decode(data.data(), png.data(), static_cast<int>(data.size()))));
    return png;
}

std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto waitFor = [&](const auto& condition) {
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    DevToolsPage page;
    if (!waitFor([&] { return page.Open(port, addressPart); }))
        return std::string();
    const std::string shows = "document.body.innerText.includes(" + nlohmann::json(waitForText).dump() + ")";
    if (!waitForText.empty() && !waitFor([&] { return page.Evaluate(shows) == "true"; }))
        return std::string();
    return page.Screenshot();
}

} // namespace PackhallDemo
