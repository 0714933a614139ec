/*
 * Keeps the process's one browser client in a mutex-guarded shared pointer and implements the
 * engine callbacks. The first created browser becomes main: it records the browser for the install
 * manager, loads the search index and runs the scripts queued by KVPHRunInMainPage. Closing the
 * main browser releases the client through AppMainWindowClosed, and closing the last browser quits
 * the message loop. OnRequest answers menu requests coming from the own page's script, then passes
 * the rest to the page router. A failed program link of the top frame becomes an error message
 * shown in the page.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientAppDelegate.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHInstallManager.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageHooks.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageRouter.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPageScript.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWindowFunctions.h"
#include "View/Common/PreferencesApplication.h"
#include "View/Common/StatusManager.h"

#include <algorithm>

// Static, so it is shared by every client instance; it is not locked because only the main-thread
// callbacks change it.
int KVPHClientHandler::m_BrowserCount = 0;

namespace {

std::mutex g_handlerLock;
std::shared_ptr<KVPHClientHandler> g_handler;

// Scripts for the main page kept until there is a main browser (main thread).
std::vector<std::string>& ScriptsForTheMainPage()
{
    static std::vector<std::string> scripts;
    return scripts;
}

} // namespace

std::shared_ptr<KVPHClientHandler> getHandler()
{
    std::lock_guard<std::mutex> guard(g_handlerLock);
    // Returns a copy, so the caller keeps the client alive even if setHandler replaces it
    // meanwhile.
    return g_handler;
}

void setHandler(std::shared_ptr<KVPHClientHandler> handler)
{
    std::shared_ptr<KVPHClientHandler> previous;
    {
        std::lock_guard<std::mutex> guard(g_handlerLock);
        previous = std::move(g_handler);
        g_handler = std::move(handler);
    }
    // The previous client goes outside the lock: its destructor may take it.
}

KVPHBrowserId AppGetBrowser()
{
    auto handler = getHandler();
    return handler ? handler->GetMainBrowser() : 0;
}

void KVPHRunInMainPage(const std::string& script)
{
    auto handler = getHandler();
    // Queued when there is no client, or when executeJavascript fails for any reason (no main
    // browser or the engine refuses); the queue is only drained by OnBrowserCreated.
    if (!handler || !handler->executeJavascript(script))
        ScriptsForTheMainPage().push_back(script);
}

KVPHClientHandler::KVPHClientHandler(CJXBroadcaster* statusSource)
    : m_statusSource(statusSource ? statusSource : Packhall::IStatusManager::GetInstance())
{
    m_statusSource->AddListener(this);
}

KVPHClientHandler::~KVPHClientHandler() = default; // the listener part unlinks itself

int KVPHClientHandler::GetBrowserCount()
{
    return m_BrowserCount;
}

KVPHBrowserId KVPHClientHandler::GetMainBrowser() const
{
    std::lock_guard<std::mutex> guard(lock);
    return mainBrowser;
}

std::vector<KVPHBrowserId> KVPHClientHandler::GetPopups() const
{
    std::lock_guard<std::mutex> guard(lock);
    return popups;
}

void KVPHClientHandler::OnBrowserCreated(KVPHBrowserId browser, bool popup)
{
    bool becameMain = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A popup created while mainBrowser is 0 still becomes main; a non-popup created while a
        // main browser exists is counted but not listed in popups.
        if (mainBrowser == 0) {
            mainBrowser = browser;
            becameMain = true;
        } else if (popup) {
            popups.push_back(browser);
        }
    }
    ++m_BrowserCount;
    if (becameMain) {
        KVPHInstallManager::getInstance()->mainBrowser = browser;
        KVPHLoadSearchIndex();
        // The queue is swapped out before its scripts run, so it is empty afterwards; a script
        // that fails here is dropped, not queued again.
        std::vector<std::string> waiting;
        waiting.swap(ScriptsForTheMainPage());
        for (const std::string& script : waiting)
            executeJavascript(script);
    }
}

void KVPHClientHandler::OnBrowserClosed(KVPHBrowserId browser)
{
    bool wasMain = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (browser == mainBrowser) {
            mainBrowser = 0;
            wasMain = true;
        } else {
            auto it = std::find(popups.begin(), popups.end(), browser);
            // An id that is neither main nor a known popup changes nothing here but is still
            // counted down below.
            if (it != popups.end())
                popups.erase(it);
        }
    }
    if (wasMain) {
        KVPHInstallManager::getInstance()->mainBrowser = 0;
        AppMainWindowClosed();
    } else if (IKVPHEngine* engine = KVPHGetEngine()) {
        // Forgetting the closed browser's main-frame URL lets showDevTools open that
        // developer-tools page again.
        devToolsUrls.erase(engine->MainFrameUrl(browser));
    }
    // Clamped at zero, so an extra close cannot leave a negative count; going from 1 to 0 quits
    // the loop.
    if (--m_BrowserCount <= 0) {
        m_BrowserCount = 0;
        AppQuitMessageLoop();
    }
}

std::optional<KVPHResponse> KVPHClientHandler::OnRequest(const KVPHRequest& request)
{
    const std::string prefix = getPrefixURL();
    const std::string menu = prefix + kKVPHMenuPath + "?";
    IKVPHEngine* engine = KVPHGetEngine();
    // With menu "<prefix>window_menu?", the URL "<prefix>window_menu?onShowNews" gives the action
    // "onShowNews"; an unknown action falls through to the router.
    if (engine && request.url.compare(0, menu.size(), menu) == 0
        && KVPHClientAppDelegate::IsMenuAction(request.url.substr(menu.size()))) {
        // Menu actions are the own page's, as the page's commands are.
        const bool own = KVPHFromOwnPageScript(request, prefix);
        if (own) {
            const std::string action = request.url.substr(menu.size());
            // Posted to the UI thread because OnRequest runs on the IO worker, while the actions
            // talk to the page.
            engine->PostUITask([action] { KVPHClientAppDelegate::PerformMenuAction(action); });
        }
        // A refused request gets an empty body with the router's refused status; both kinds of
        // answer carry the page's content security policy.
        KVPHResponse answer{own ? "empty" : "", "text/plain", own ? 200 : KVPHPageRouter::kRefusedStatus};
        answer.headers.emplace_back("Content-Security-Policy", KVPHContentSecurityPolicy(prefix));
        return answer;
    }
    std::optional<KVPHResponse> answer = KVPHRouteRequest(request);
    // A link of the program's scheme that the window's own page asked for and
    // that could not be opened: the window keeps its page, and the page shows
    // the error page's message.
    const bool programLink = request.url.rfind(KVPHPageRouter::kProgramScheme, 0) == 0;
    // All five must hold: a router answer, a URL starting with the program scheme, a navigation,
    // the top frame and no popup. The answer's data becomes the message.
    if (answer && programLink && request.navigation && request.topFrame && !request.popup) {
        if (engine)
            engine->ExecuteScript(request.browser, "showLinkError('" + KVPHEscapeScriptString(answer->data) + "');");
        // No answer, so the navigation does not replace the current page.
        return std::nullopt;
    }
    return answer;
}

bool KVPHClientHandler::OnNotify(const CJXBroadcaster*, CJXNotification*)
{
    auto handler = getHandler();
    // Goes through getHandler rather than this, so it returns false once the client has been
    // cleared.
    return handler && handler->executeJavascript("ConnectionStatusChanged();");
}

bool KVPHClientHandler::executeJavascript(const std::string& script)
{
    IKVPHEngine* engine = KVPHGetEngine();
    const KVPHBrowserId browser = GetMainBrowser();
    // With no engine or with main browser 0, this returns false without asking the engine.
    return engine && browser != 0 && engine->ExecuteScript(browser, script);
}

void KVPHClientHandler::sendCommand(const std::string& command)
{
    executeJavascript("parseCommand('" + KVPHEscapeScriptString(command) + "');");
}

void KVPHClientHandler::showDevTools()
{
    IKVPHEngine* engine = KVPHGetEngine();
    const KVPHBrowserId browser = GetMainBrowser();
    if (!engine || browser == 0)
        return;
    const std::string url = engine->DevToolsUrl(browser);
    // An empty URL means there are no developer tools; a URL already in the set means they are
    // open, so no second window is opened until OnBrowserClosed erases it.
    if (url.empty() || !devToolsUrls.insert(url).second)
        return;
    engine->ExecuteScript(browser, "window.open('" + KVPHEscapeScriptString(url) + "');");
}

void KVPHClientHandler::preferences_sync_callback()
{
    // Static: it uses the preferences application and the page-script helper, not any client
    // instance.
    Packhall::IPreferencesApplication::GetInstance()->SetStartWithAccountSetup(false);
    RunPageScript("on_preferences_sync_success()");
}
