#pragma once

// A screenshot of a page of a running Chromium, taken over its remote
// debugging port on 127.0.0.1 (the DevTools protocol over a WebSocket).

#include <chrono>
#include <string>

namespace PackhallDemo {

// Page.captureScreenshot of the first page target whose address contains
// `addressPart`, at a desktop window size, as PNG bytes. When `waitForText`
// is not empty, waits (up to `limit`) until the page's text shows it. Empty
// when no screenshot could be taken in time.
std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit);

} // namespace PackhallDemo
