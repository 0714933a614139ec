/*
 * Creates the browser client and opens the start page. The menu table maps the page's action names
 * to handlers, most of which send a command to the page through the current client. A process-wide
 * flag records that the main run loop was asked to quit. Closing the main window posts the
 * client's release to a later pass of the main loop.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientAppDelegate.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWindowFunctions.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndParams.h"

#include <atomic>
#include <utility>

namespace KVPHClientAppDelegate {

namespace {

// IsMenuAction and PerformMenuAction both read this table, so an action the page menu can reach
// must be listed here.
const std::pair<const char*, void (*)()> kMenuActions[] = {
    {"onShowAbout", onShowAbout},         {"onShowPreferences", onShowPreferences},
    {"onShowHelpDesk", onShowHelpDesk},   {"onShowMyAccount", onShowMyAccount},
    {"onShowNews", onShowNews},           {"testDevToolsShow", testDevToolsShow},
};

void SendToPage(const char* command)
{
    if (auto handler = getHandler())
        handler->sendCommand(command);
}

} // namespace

std::string StartURL()
{
    std::string url = getPrefixURL() + "main";
    KVPHWndParams* params = KVPHWndParams::getInstance();
    // Only the first argument is appended, as it stands; with argc 3 the result is
    // "<prefix>main?<argv 1>".
    if (params->argc() > 1)
        url.append("?").append(params->wargv(1).GetUTF8Buffer());
    return url;
}

void createApp()
{
    JXLog(EJXLogLevel::Info, "createApp");
    auto handler = std::make_shared<KVPHClientHandler>();
    // The client is installed before the engine check, so getHandler returns it even when there is
    // no engine and nothing else is done.
    setHandler(handler);
    IKVPHEngine* engine = KVPHGetEngine();
    if (!engine)
        return;
    engine->SetClient(handler);
    // The collections the pages list watch their folders on this thread's
    // run loop, so they are made on this thread before the first page
    // request: here at the latest (the program reads them while Chromium
    // starts).
    KVPHContentListGenerator::GetInstance()->Initialize();
    // A browser id of 0 means the engine could not create the browser.
    if (engine->CreateBrowser(StartURL()) == 0)
        JXLog(EJXLogLevel::Error, "the browser could not be created");
}

void onShowAbout() { SendToPage("KVPH_ABOUT"); }
void onShowPreferences() { SendToPage("KVPH_ACCOUNT"); }
void onShowHelpDesk() { SendToPage("KVPH_HELP"); }
void onShowMyAccount() { SendToPage("KVPH_MYACCOUNT"); }
void onShowNews() { SendToPage("KVPH_NEWS"); }

void testDevToolsShow()
{
    if (auto handler = getHandler())
        handler->showDevTools();
}

bool IsMenuAction(const std::string& name)
{
    for (const auto& action : kMenuActions)
        if (name == action.first)
            return true;
    return false;
}

bool PerformMenuAction(const std::string& name)
{
    for (const auto& action : kMenuActions) {
        if (name == action.first) {
            action.second();
            return true;
        }
    }
    return false;
}

void cleanup()
{
    setHandler(nullptr);
}

} // namespace KVPHClientAppDelegate

namespace {
std::atomic<bool> g_quitting{false};
} // namespace

void AppQuitMessageLoop()
{
    // The flag is set before Quit, so a check made while the loop is ending already sees true.
    g_quitting = true;
    CJXRunLoop::GetMain()->Quit();
}

bool AppIsMessageLoopQuitting()
{
    return g_quitting;
}

void AppResetMessageLoop()
{
    g_quitting = false;
}

void AppMainWindowClosed()
{
    // Posted rather than called: this runs from the client's own OnBrowserClosed, and releasing
    // the client there would happen inside its own callback.
    CJXRunLoop::GetMain()->Post([] { KVPHClientAppDelegate::cleanup(); });
}

void UIT_DoSetSize()
{
    // The page's own view of its content area is the window's content size.
    if (auto handler = getHandler())
        handler->executeJavascript("onResize(window.innerWidth, window.innerHeight);");
}

void* AppGetMainHwnd()
{
    // No native window handle is exposed here; callers always get null.
    return nullptr;
}
