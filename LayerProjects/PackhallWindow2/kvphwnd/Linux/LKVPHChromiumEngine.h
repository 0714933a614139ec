#pragma once
// The browser engine on Linux: Debian's Chromium as a child process, driven
// over the DevTools protocol on its debugging pipe (our end writes commands
// to the child's fd 3 and reads answers and events from its fd 4, each
// message a JSON text ended by a NUL byte).
//
// Threads: a reader thread only parses messages and hands them on; answers
// and target events go to the main run loop, paused page requests to one IO
// worker that asks the client and answers them one after another. Writes
// are serialised by one lock.
//
// Every page target is attached as it appears (Chromium holds new ones
// until we let them run). Before a page's first navigation the engine turns
// on request interception for the page prefix and for every document, and
// installs the page script (platform(), no context menu, no drops, and no
// navigation Chromium would hand to the desktop: see PageScript).
//
// Script for a browser runs in its page once the page is there: while the
// top frame shows no page of the web yet (the blank page a target starts
// with), a navigation of it is under way, its document is still being read
// or it waits for a popup it opened, scripts wait; they run in the order
// they came, each once the one before has answered.

#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHEngine.h"
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopWindows.h"

#include <nlohmann/json_fwd.hpp>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct SKVPHChromiumOptions {
    std::string program = "/usr/bin/chromium";
    std::string userDataDir;  // Chromium's profile folder
    // Where Chromium's own files beside the profile go, as far as Chromium
    // lets them be placed: its disk cache ("cache") and its configuration
    // folder ("config": crash reports); empty: Chromium's defaults. The
    // user's own folders are never replaced: Chromium reads the user's fonts
    // and desktop settings through them.
    std::string ownFilesDir;
    std::string userAgent;
    std::string pagePrefix;   // requests under it are offered to the client
    bool headless = true;     // no display: headless, else an app window
    bool noSandbox = false;   // Chromium refuses its sandbox as root
    unsigned debuggingPort = 0; // 0: no debugging port
    int width = 960;          // start size and smallest size of the window
    int height = 650;
    // The file that keeps the main window's frame between runs (left, top,
    // width, height); empty: the frame is not kept.
    std::string framePath;
    // Where the main window opens (see StartFrame); none: where Chromium
    // puts it, at the smallest size.
    std::optional<Packhall::Linux::SScreenArea> startFrame;
};

class LKVPHChromiumEngine : public IKVPHEngine, public std::enable_shared_from_this<LKVPHChromiumEngine> {
public:
    explicit LKVPHChromiumEngine(SKVPHChromiumOptions options);
    ~LKVPHChromiumEngine() override;
    LKVPHChromiumEngine(const LKVPHChromiumEngine&) = delete;
    LKVPHChromiumEngine& operator=(const LKVPHChromiumEngine&) = delete;

    // The command line Chromium is started with.
    static std::vector<std::string> CommandLine(const SKVPHChromiumOptions& options);
    // The environment it is started with: this process's, with Chromium's
    // own configuration folder (CHROME_CONFIG_HOME) below `ownFilesDir` when
    // it is given.
    static std::vector<std::string> Environment(const SKVPHChromiumOptions& options);
    // Where the main window opens: the frame kept in the file by the last
    // run, else the visible area of the main screen (workArea, none without
    // a display); never smaller than the smallest size. None when there is
    // neither.
    static std::optional<Packhall::Linux::SScreenArea> StartFrame(
        const std::string& framePath, const std::optional<Packhall::Linux::SScreenArea>& workArea, int minWidth,
        int minHeight);
    // The script every page document runs first. Besides the page functions
    // it ends every navigation to an address of a scheme Chromium does not
    // load itself (a program link, a mail address), which Chromium would
    // offer to the desktop over a dialog that takes the page's input: the
    // frame (or the new window) goes to "<pagePrefix>~program-link?<the
    // link, percent-encoded>" instead, where the engine answers it as the
    // link of that frame.
    static std::string PageScript(const std::string& pagePrefix);

    // Starts Chromium and waits (bounded) until its first page is there.
    // False with the reason when it could not be started or did not answer.
    // whileStarting, if given, runs on this thread once Chromium's process
    // is running, before the wait: work the first page needs is done while
    // Chromium starts instead of after it.
    bool Start(std::string& error, const std::function<void()>& whileStarting = {});
    // Called once on the main loop with the reason when Chromium ends while
    // the engine is not being shut down.
    void SetFailureHandler(std::function<void(const std::string&)> handler);
    // Asks Chromium to close, waits a bounded time, then ends whatever is
    // left of its processes; stops the threads. Safe to call more than once.
    void Shutdown();
    // Ends Chromium and its processes at once.
    void Kill();
    // Chromium's process id, 0 when it does not run.
    pid_t ChromiumPid() const { return m_pid; }

    void SetClient(std::shared_ptr<IKVPHEngineClient> client) override;
    KVPHBrowserId CreateBrowser(const std::string& url) override;
    void CloseBrowser(KVPHBrowserId browser) override;
    void BringToFront(KVPHBrowserId browser) override;
    bool ExecuteScript(KVPHBrowserId browser, const std::string& script) override;
    std::string MainFrameUrl(KVPHBrowserId browser) override;
    std::string DevToolsUrl(KVPHBrowserId browser) override;
    void PostUITask(std::function<void()> task) override;

private:
    struct Target {
        KVPHBrowserId id = 0;     // 0 while no browser was made of it
        std::string sessionId;
        std::string targetId;
        std::string url;
        bool popup = false;
        bool ready = false;       // page set up
        bool waiting = false;     // held by Chromium until we let it run
        bool announced = false;   // the client was told of it
        std::string pendingUrl;   // navigate here once ready
        // The page of the top frame (see PageReady): its document has been
        // read (DOMContentLoaded), a navigation of it is under way, how many
        // popups it opened Chromium holds until they are set up (the page
        // waits in window.open meanwhile, where script can make no request);
        // the scripts that wait for it, by the order they came in.
        bool pageRead = false;
        bool navigating = false;
        int popupsOnHold = 0;
        std::map<unsigned long long, std::string> waitingScripts;
        // A script was handed to the page and has not answered yet: the
        // next one waits for it, so that none runs inside another (a script
        // that opens a popup waits in window.open until Chromium lets the
        // popup run, and script run meanwhile can make no request).
        bool evaluating = false;
        std::string openerId;     // of a popup: the page that opened it
        bool holdsOpener = false; // a popup counted in its opener's popupsOnHold
    };
    struct PendingCreate {
        KVPHBrowserId id;
        std::string url;
    };
    using Reply = std::function<void(const nlohmann::json&)>;

    // base64Body, if not empty, is added to the parameters as "body" as it
    // stands: Base64 text needs no escaping, and a large answer is not
    // copied into the message and escaped byte by byte.
    void Send(const std::string& method, const nlohmann::json& params, const std::string& session = {},
              Reply reply = nullptr, const std::string& base64Body = {});
    void ReaderLoop();
    void WorkerLoop();
    void Dispatch(nlohmann::json message);
    // Reader thread: a page Chromium attached becomes known (not yet set
    // up); answers its session, empty for anything but a page.
    std::string AddPage(const nlohmann::json& params);
    // Main thread: asks for the page's set-up; OnReady follows.
    void SetUpPage(const std::string& session);
    void OnDetached(const std::string& sessionId);
    void OnReady(const std::string& sessionId);
    void OnChromiumGone();
    // Worker thread: a paused request, or a frame's navigation to an address
    // Chromium does not load itself (AnswerLink).
    void AnswerRequest(const nlohmann::json& message);
    void Fulfill(const std::string& requestId, const std::string& session, const KVPHResponse& answer);
    void AnswerLink(const nlohmann::json& message);
    void AnswerCarriedLink(const nlohmann::json& message, const std::string& query);
    // The client's answer to a link a frame went to, judged by the frame
    // Chromium names (top frame or not, of a popup or not).
    std::optional<KVPHResponse> JudgeLink(const std::string& session, const std::string& frameId,
                                          const std::string& url);
    // Main thread: the page of a target changed state (a navigation began or
    // ended, a document was read).
    void OnPageEvent(const std::string& sessionId, const std::string& method, const nlohmann::json& params);
    // Whether script may run in the target's page now (under m_lock).
    static bool PageReady(const Target& target);
    // Hands the target's next waiting script to its page when the page is
    // ready and has answered the one before; any thread.
    void RunWaitingScripts(const std::string& sessionId);
    // Main thread: the page answered a script. One that did not run because
    // the page went away (a navigation of it had begun) waits for the next
    // page in its place.
    void OnScriptAnswered(const std::string& sessionId, unsigned long long order, const std::string& script,
                          const nlohmann::json& reply);
    // A popup Chromium no longer holds (or that went): its opener's page
    // takes script again. Under m_lock; the opener's session, or empty.
    std::string ReleaseOpener(Target& popup);
    Target* FindBySession(const std::string& sessionId);
    Target* FindById(KVPHBrowserId id);
    // The session of an announced browser; empty when there is none.
    std::string SessionOf(KVPHBrowserId id);
    bool ReapChromium(int waitMilliseconds);
    void StopThreads();
    void WatchWindow(const std::string& targetId);
    void CheckWindow();
    void OnWindowBounds(const nlohmann::json& bounds);

    const SKVPHChromiumOptions m_options;
    pid_t m_pid = 0;
    int m_toChromium = -1;
    int m_fromChromium = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    int m_pidFd = -1;
    std::thread m_reader;
    std::thread m_worker;
    std::mutex m_writeLock;

    std::mutex m_lock; // everything below
    std::condition_variable m_changed;
    int m_lastMessageId = 0;
    std::map<int, Reply> m_replies;
    std::deque<nlohmann::json> m_requests;
    // What a frame's link was answered with, by the address of the window's
    // own pages the frame is sent to for it (served once).
    std::map<std::string, KVPHResponse> m_linkAnswers;
    unsigned m_lastLinkAnswer = 0;
    std::map<std::string, Target> m_targets; // by session id
    unsigned long long m_lastScript = 0;       // the order of scripts for pages
    std::deque<PendingCreate> m_pendingCreates;
    KVPHBrowserId m_lastBrowserId = 0;
    std::shared_ptr<IKVPHEngineClient> m_client;
    std::function<void(const std::string&)> m_failureHandler;
    bool m_sawFirstPage = false;
    bool m_gone = false;
    bool m_stopping = false;
    std::atomic<bool> m_shuttingDown{false};

    // The main window (main thread only): its id, the frame last saved, and
    // the timer that looks at it.
    long long m_windowId = -1;
    std::string m_savedFrame;
    unsigned m_windowTimer = 0;
};
