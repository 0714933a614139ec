#pragma once
// The window application's one browser client. The engine reports the
// browsers it creates and closes and offers every page request; native code
// runs script in the main browser's page through it.
//
// The first browser created while there is no main browser becomes the main
// browser (popup or not); every later one is a popup. The number of open
// browsers is counted; when the last one closes the message loop ends.

#include "Jovix/JXBroadcaster.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class KVPHClientHandler : public IKVPHEngineClient, public CJXListener {
public:
    // Listens to the status source: the process's status manager when null.
    explicit KVPHClientHandler(CJXBroadcaster* statusSource = nullptr);
    ~KVPHClientHandler() override;
    KVPHClientHandler(const KVPHClientHandler&) = delete;
    KVPHClientHandler& operator=(const KVPHClientHandler&) = delete;

    // Engine callbacks (main thread, except OnRequest on the IO worker).
    void OnBrowserCreated(KVPHBrowserId browser, bool popup) override;
    void OnBrowserClosed(KVPHBrowserId browser) override;
    // Menu actions of the own page's script, then the page router. When a
    // program link of the window's page could not be opened, the page shows
    // the error page's message and keeps its place (no answer).
    std::optional<KVPHResponse> OnRequest(const KVPHRequest& request) override;

    // Any notification of the status source: the page hears
    // "ConnectionStatusChanged();". False when no page is there.
    bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) override;

    // Script in the main browser's main frame, without waiting; false when
    // there is no main browser.
    bool executeJavascript(const std::string& script);
    // "parseCommand('<command>');", the command escaped.
    void sendCommand(const std::string& command);
    // Opens the developer tools of the main browser as a popup of the page,
    // once while they are open; nothing when the debugging port is off.
    void showDevTools();
    // The account change ended well: the window no longer starts with the
    // account setup, and the page hears "on_preferences_sync_success()" in
    // the install bridge's browser.
    static void preferences_sync_callback();

    KVPHBrowserId GetMainBrowser() const;
    std::vector<KVPHBrowserId> GetPopups() const;

    // Browsers created and not yet closed, main and popups together.
    static int GetBrowserCount();

private:
    CJXBroadcaster* m_statusSource;
    mutable std::mutex lock; // mainBrowser, popups
    KVPHBrowserId mainBrowser = 0;
    std::vector<KVPHBrowserId> popups;
    std::set<std::string> devToolsUrls; // main thread only
    static int m_BrowserCount;          // main thread only
};

// The process's one browser client: null before the window exists and after
// it closed. Safe from any thread.
std::shared_ptr<KVPHClientHandler> getHandler();
// Replaces the client (the previous one is released); null clears it.
void setHandler(std::shared_ptr<KVPHClientHandler> handler);
// The main browser of the client, 0 when there is none.
KVPHBrowserId AppGetBrowser();
// Script for the main browser's page that may come before that browser is
// there (a later copy's command while the window is still being made): run
// at once when there is a main browser, else kept and run, in the order it
// came, as soon as the main browser is created. The engine then holds it
// until the page has been read. Main thread only.
void KVPHRunInMainPage(const std::string& script);

// The path below the page prefix that the page's menu asks for, with the
// action as its query: "<prefix>window_menu?onShowAbout". Answered "empty";
// refused (403, nothing done) unless the own page's script asks.
inline constexpr const char* kKVPHMenuPath = "window_menu";
