/*
 * Takes a PNG of one page through a DevToolsPage. Connecting, waiting for the text and capturing
 * share one deadline.
 */
#include "DevToolsScreenshot.h"

#include "DevToolsPage.h"

#include "Jovix/JX_XMLSupport.h"

namespace PackhallDemo {

std::string CaptureScreenshot(unsigned short port, const std::string& addressPart, const std::string& waitForText,
                              std::chrono::milliseconds limit)
{
    // left() gives the time remaining: ConnectWithin gets the full limit, and the text wait gets
    // only what connecting left over.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    PackhallTest::DevToolsPage page;
    if (!page.ConnectWithin(port, addressPart, limit))
        return std::string();
    const std::string shows = "document.body.innerText.includes(" + nlohmann::json(waitForText).dump() + ")";
    // Skipped for empty text; an already negative remainder still evaluates the expression once.
    if (!waitForText.empty() && !page.WaitFor(shows, left()))
        return std::string();

    page.Call("Emulation.setDeviceMetricsOverride",
              {{"width", 1280}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // Let the page lay itself out at the new size before it is taken.
    page.Call("Runtime.evaluate", {{"expression", "new Promise(r => setTimeout(r, 300))"}, {"awaitPromise", true}});
    const auto shot = page.Call("Page.captureScreenshot", {{"format", "png"}});
    // A window on a display goes back to its own size.
    page.Call("Emulation.clearDeviceMetricsOverride", nlohmann::json::object());
    // No reply, or a reply without data, gives an empty string to decode.
    const std::string data = shot ? shot->value("data", "") : std::string();
    // Decoded bytes are fewer than the base64 text, so a buffer of the text's size is enough; it
    // is then cut to the length Decode returns.
    std::string png(data.size(), '\0');
    CJX_XMLSupport_Base64 codec;
    png.resize(static_cast<std::size_t>(codec.Decode(data.data(), png.data(), static_cast<int>(data.size()))));
    return png;
}

} // namespace PackhallDemo
