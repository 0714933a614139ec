#pragma once
// The browser engine as the window application sees it. Everything above the
// engine layer (browser client, router, dispatcher, page content, install
// bridge) talks to this interface only; the real engine drives Chromium over
// its DevTools pipe, and unit tests use a recording fake.
//
// Threads: the engine calls OnBrowserCreated and OnBrowserClosed on the main
// thread (the run loop of the foundation library), and OnRequest on its one
// IO worker, one request after another. ExecuteScript and the other calls may
// be made from any thread.
//
// Every page the engine shows has the page function platform() (answering
// "mac") from its first script on, shows no context menu and refuses drags;
// the engine arranges that before a page's first navigation.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A browser of the engine; 0 stands for no browser.
using KVPHBrowserId = int;

// A request of a page that the program may answer itself.
struct KVPHRequest {
    KVPHBrowserId browser = 0;
    std::string url;     // absolute address as the page asked for it
    std::string method;  // "GET", "POST", ...
    std::string body;    // the request body as sent (POST data), may be empty
    // Origin of the document that made the request ("scheme://host[:port]"),
    // empty when the engine cannot tell (a top-level navigation typed in).
    std::string origin;
    bool navigation = false; // a document for a frame of the browser
    // With navigation: the browser's top frame is navigated (not an inner
    // frame), and whether that browser is a popup a page opened.
    bool topFrame = false;
    bool popup = false;
    // Made by page script (XMLHttpRequest or fetch), not by markup (an
    // image, a style sheet, a frame) or a navigation.
    bool script = false;
};

// The program's own answer to a request.
struct KVPHResponse {
    std::string data;
    std::string mimeType;
    int status = 200;
    // Further response headers (name, value), sent as they stand.
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class IKVPHEngineClient {
public:
    virtual ~IKVPHEngineClient() = default;
    // A browser came into being: the one CreateBrowser asked for, or a popup
    // a page opened.
    virtual void OnBrowserCreated(KVPHBrowserId browser, bool popup) = 0;
    virtual void OnBrowserClosed(KVPHBrowserId browser) = 0;
    // Answers the request, or std::nullopt to let it go on unchanged. A
    // frame's navigation to an address of a scheme the engine does not load
    // itself (a link of the program's scheme) comes here too, as a
    // navigation without a body; an answer with content is shown in that
    // frame in place of the address.
    virtual std::optional<KVPHResponse> OnRequest(const KVPHRequest& request) = 0;
};

class IKVPHEngine {
public:
    virtual ~IKVPHEngine() = default;
    // The client of every browser. The engine keeps it alive until the last
    // browser has closed or the engine is shut down, whichever is later.
    virtual void SetClient(std::shared_ptr<IKVPHEngineClient> client) = 0;
    // Opens a browser on the address; OnBrowserCreated follows. Answers its id,
    // 0 on failure.
    virtual KVPHBrowserId CreateBrowser(const std::string& url) = 0;
    // Closes the browser; OnBrowserClosed follows.
    virtual void CloseBrowser(KVPHBrowserId browser) = 0;
    // Raises the browser's window above the others.
    virtual void BringToFront(KVPHBrowserId browser) = 0;
    // Runs script in the browser's main frame without waiting for a result;
    // false when the browser is not there. Script for a page that is not
    // there yet (still being read, or another on its way) waits for it and
    // runs then, in the order it came.
    virtual bool ExecuteScript(KVPHBrowserId browser, const std::string& script) = 0;
    // The current address of the browser's main frame, empty when unknown.
    virtual std::string MainFrameUrl(KVPHBrowserId browser) = 0;
    // The address of the developer tools for the browser, empty when the
    // debugging port is off.
    virtual std::string DevToolsUrl(KVPHBrowserId browser) = 0;
    // Runs the task on the main thread's run loop, after what is queued.
    virtual void PostUITask(std::function<void()> task) = 0;
};

// The process's engine: set by the window application before the first
// browser, null in every other program and after shut-down.
IKVPHEngine* KVPHGetEngine();
void KVPHSetEngine(IKVPHEngine* engine);
