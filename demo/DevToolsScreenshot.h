#pragma once

// A page of a running Chromium driven over its remote debugging port on
// 127.0.0.1 (the DevTools protocol over a WebSocket): page expressions and
// screenshots, for the demo and the tests of the window in the browser.

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace PackhallDemo {

class DevToolsPage {
public:
    DevToolsPage();
    ~DevToolsPage();
    DevToolsPage(const DevToolsPage&) = delete;
    DevToolsPage& operator=(const DevToolsPage&) = delete;

    // Connects to the first page target whose address contains
    // `addressPart`; false while the port or the page is not there yet.
    bool Open(unsigned short port, const std::string& addressPart);
    // The answer's "result"; empty when the call failed.
    nlohmann::json Call(const std::string& method, const nlohmann::json& params);
    // The text value of a page expression; empty when it failed.
    std::string Evaluate(const std::string& expression);
    // Page.captureScreenshot at a desktop window size, as PNG bytes; empty
    // when it failed.
    std::string Screenshot();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A screenshot of the first page showing `addressPart` in its address, once
// its text shows `waitForText` (anything when empty), waiting up to `limit`
// for the browser, the page and the text. Empty when none was taken in time.
std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit);

} // namespace PackhallDemo
