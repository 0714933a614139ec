// The window application KVPHwnd with a test page in place of the page
// templates: the page reports what it sees to "<prefix>report?<text>", and
// every report is appended as one line to the file named by
// KVPH_TEST_REPORT. After the page's first report native code changes the
// page and the page reports the change. The command KVPH_NEWS opens a popup
// (while Chromium holds a new popup for set-up, script run in its opener
// cannot make synchronous requests, so the popup opens last).
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* kMainPage = R"(<!DOCTYPE html>
<html><head><title>KVPHwnd test page</title><script>
function report(text) {
  var x = new XMLHttpRequest();
  x.open('GET', 'report?' + encodeURIComponent(text), false);
  x.send();
}
function parseCommand(command) {
  report('command ' + command);
  if (command == 'KVPH_NEWS') window.open('popup');
}
function refused(make) {
  var e = make();
  document.body.dispatchEvent(e);
  return e.defaultPrevented;
}
</script></head><body>
<iframe src="frame"></iframe>
<script>
report('loaded ' + location.search + ' platform=' + platform() + ' ' + platform(1, 'x'));
report('refused contextmenu=' + refused(function () {
  return new MouseEvent('contextmenu', {bubbles: true, cancelable: true}); })
  + ' drop=' + refused(function () { return new DragEvent('drop', {bubbles: true, cancelable: true}); }));
var menu = new XMLHttpRequest();
menu.open('GET', 'window_menu?onShowNews', false);
menu.send();
report('menu ' + menu.responseText);
</script></body></html>)";

const char* kFramePage = R"(<!DOCTYPE html><html><body><script>
parent.report('frame platform=' + platform());
</script></body></html>)";

const char* kPopupPage = R"(<!DOCTYPE html><html><body><script>
opener.report('popup platform=' + platform());
window.close();
</script></body></html>)";

std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<KVPHResponse> Html(const char* page)
{
    return KVPHResponse{page, "text/html", 200};
}

std::optional<KVPHResponse> TestPages(const KVPHRequest& request)
{
    const std::string prefix = getPrefixURL();
    if (request.url.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    const std::string path = request.url.substr(prefix.size());
    if (path == "main" || path.compare(0, 5, "main?") == 0)
        return Html(kMainPage);
    if (path == "frame")
        return Html(kFramePage);
    if (path == "popup")
        return Html(kPopupPage);
    if (path.compare(0, 7, "report?") != 0)
        return std::nullopt;
    const std::string text = Decode(path.substr(7));
    if (const char* file = std::getenv("KVPH_TEST_REPORT")) {
        std::ofstream out(file, std::ios::app);
        out << text << "\n";
    }
    if (text.compare(0, 7, "loaded ") == 0) {
        KVPHGetEngine()->PostUITask([] {
            if (auto handler = getHandler())
                handler->executeJavascript("document.body.setAttribute('data-native', 'changed');"
                                           "report('native ' + document.body.getAttribute('data-native'));");
        });
    }
    return KVPHResponse{"ok", "text/plain", 200};
}

} // namespace

int main(int argc, char** argv)
{
    KVPHSetRequestRouter(TestPages);
    return KVPHwndMain(argc, argv);
}
