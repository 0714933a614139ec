#pragma once

// A screenshot of a page of a running Chromium, taken over its remote
// debugging port on 127.0.0.1 (DevToolsPage.h).

#include <chrono>
#include <string>

namespace PackhallDemo {

// Page.captureScreenshot, at a desktop window size, of the first page
// showing `addressPart` in its address, once its text shows `waitForText`
// (anything when empty), as PNG bytes. Waits up to `limit` for the browser,
// the page and the text; empty when none was taken in time.
std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit);

} // namespace PackhallDemo
