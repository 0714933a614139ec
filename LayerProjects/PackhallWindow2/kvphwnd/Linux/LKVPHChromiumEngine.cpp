#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHChromiumEngine.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JX_XMLSupport.h"
#include "Tools/PlatformSpecificFunctions/ProgramLinks.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;

extern char** environ;

namespace {

// How long Chromium may take to show its first page, and to close.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr int kCloseLimitMilliseconds = 5000;
// How many scripts wait at most for a page that is not there yet.
constexpr size_t kMostWaitingScripts = 256;
// How often the main window's frame is looked at (Chromium reports no moves
// or resizes over the pipe).
constexpr guint kWindowCheckMilliseconds = 500;
// The page an app window starts with, until the engine navigates it. Chromium
// names the window's X class instance (WM_CLASS) after the app address: this
// one gives "KVPHwnd", the program's name (a data page gave "text_html,").
// Only root can put a file at that path.
constexpr char kBlankAppPage[] = "file:///KVPHwnd";

std::string Text(const json& object, const char* key)
{
    if (!object.is_object())
        return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& Member(const json& object, const char* key)
{
    static const json none;
    if (!object.is_object())
        return none;
    auto it = object.find(key);
    return it != object.end() ? *it : none;
}

std::string Base64Encode(const std::string& bytes)
{
    if (bytes.empty())
        return {};
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    CJX_XMLSupport_Base64 codec;
    text.resize(static_cast<size_t>(codec.Encode(bytes.data(), text.data(), static_cast<int>(bytes.size()))));
    return text;
}

std::string Base64Decode(const std::string& text)
{
    std::string bytes(text.size() * 3 / 4 + 3, '\0');
    CJX_XMLSupport_Base64 codec;
    bytes.resize(static_cast<size_t>(codec.Decode(text.data(), bytes.data(), static_cast<int>(text.size()))));
    return bytes;
}

// The schemes Chromium loads itself: its own and those of the web. A
// navigation to an address of any other scheme (a link of the program's own
// scheme, a mail address) never reaches request interception: Chromium hands
// it to the desktop, asking the user over a dialog that takes the page's
// input (invisible and never answered when headless).
constexpr const char* kBrowserSchemes[] = {"http",   "https",        "about",           "data",     "blob",
                                           "file",   "filesystem",   "javascript",      "ws",       "wss",
                                           "chrome", "chrome-error", "chrome-untrusted", "devtools", "view-source"};

// Whether Chromium loads the address itself.
bool BrowserLoads(const std::string& url)
{
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return true;
    const std::string scheme = url.substr(0, colon);
    for (const char* known : kBrowserSchemes)
        if (g_ascii_strcasecmp(scheme.c_str(), known) == 0)
            return true;
    return false;
}

// The path below the page prefix of the address that carries a link to a
// scheme Chromium does not load (the page script sends the frame there in
// its place), with the link percent-encoded as its query.
constexpr const char kCarriedLinkPath[] = "~program-link?";

// The path below the page prefix of the answers to frames' links.
constexpr const char kLinkAnswerPath[] = "~link-answer/";

// Moves a descriptor to a number above the standard ones and fd 3 and 4,
// close-on-exec, so that the child's dup2 onto 3 and 4 never meets itself.
int MoveHigh(int fd)
{
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return high;
}

} // namespace

LKVPHChromiumEngine::LKVPHChromiumEngine(SKVPHChromiumOptions options) : m_options(std::move(options)) {}

LKVPHChromiumEngine::~LKVPHChromiumEngine()
{
    Shutdown();
}

std::vector<std::string> LKVPHChromiumEngine::CommandLine(const SKVPHChromiumOptions& options)
{
    std::vector<std::string> args = {
        options.program,
        "--remote-debugging-pipe",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-breakpad",
        // Every popup a page asks for is opened, as the page expects.
        "--disable-popup-blocking",
        "--log-level=3",
        "--user-data-dir=" + options.userDataDir,
    };
    if (!options.ownFilesDir.empty())
        args.push_back("--disk-cache-dir=" + options.ownFilesDir + "/cache");
    if (options.startFrame) {
        const auto& frame = *options.startFrame;
        args.push_back("--window-position=" + std::to_string(frame.left) + "," + std::to_string(frame.top));
        args.push_back("--window-size=" + std::to_string(frame.width) + "," + std::to_string(frame.height));
    } else {
        args.push_back("--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height));
    }
    if (!options.userAgent.empty())
        args.push_back("--user-agent=" + options.userAgent);
    if (options.noSandbox)
        args.push_back("--no-sandbox");
    if (options.debuggingPort != 0) {
        args.push_back("--remote-debugging-address=127.0.0.1");
        args.push_back("--remote-debugging-port=" + std::to_string(options.debuggingPort));
    }
    // The one page Chromium starts with; the engine navigates it once it is
    // set up. Nothing from outside the program is on this command line.
    if (options.headless) {
        args.push_back("--headless=new");
        args.push_back("about:blank");
    } else {
        args.push_back("--class=KVPHwnd"); // the window class the desktop entry names
        // A page of its own: Chromium takes an "about:" address for no app
        // and opens an ordinary window with tabs and address bar.
        args.push_back(std::string("--app=") + kBlankAppPage);
    }
    return args;
}

std::optional<Packhall::Linux::SScreenArea> LKVPHChromiumEngine::StartFrame(
    const std::string& framePath, const std::optional<Packhall::Linux::SScreenArea>& workArea, int minWidth,
    int minHeight)
{
    std::optional<Packhall::Linux::SScreenArea> frame;
    Packhall::Linux::SScreenArea saved;
    // Read as a shared file is, never through a link, never waiting on a
    // FIFO, a few bytes only.
    std::string bytes;
    SJXEntryRules rules;
    rules.singleName = false;
    rules.maxSize = 4096;
    const boost::filesystem::path frameFile(framePath);
    std::istringstream in(!framePath.empty()
                                  && CJXSharedFolder::Open(frameFile.parent_path())
                                         .ReadFile(frameFile.filename().string(), bytes, rules)
                              ? bytes
                              : std::string());
    if ((in >> saved.left >> saved.top >> saved.width >> saved.height) && saved.width > 0 && saved.height > 0)
        frame = saved;
    else if (workArea && workArea->width > 0 && workArea->height > 0)
        frame = workArea;
    if (frame) {
        frame->width = std::max(frame->width, minWidth);
        frame->height = std::max(frame->height, minHeight);
    }
    return frame;
}

std::string LKVPHChromiumEngine::PageScript(const std::string& pagePrefix)
{
    std::string schemes;
    for (const char* scheme : kBrowserSchemes)
        schemes.append(schemes.empty() ? "" : "|").append(scheme);
    return "(function () {\n"
           "  window.platform = function () { return 'mac'; };\n"
           "  var refuse = function (e) {\n"
           "    e.preventDefault();\n"
           "    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';\n"
           "  };\n"
           "  window.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);\n"
           "  window.addEventListener('dragenter', refuse, true);\n"
           "  window.addEventListener('dragover', refuse, true);\n"
           "  window.addEventListener('drop', refuse, true);\n"
           // Chromium never goes to an address of a scheme it does not load
           // itself: the navigation is ended here, and the frame goes to the
           // address of the window's own pages that carries the link instead,
           // where the program judges it by the frame Chromium names.
           "  var loads = /^(?:" + schemes + "):/i;\n"
           "  var carry = function (url) { return " + json(pagePrefix + kCarriedLinkPath).dump() +
           " + encodeURIComponent(url); };\n"
           "  if (window.navigation)\n"
           "    navigation.addEventListener('navigate', function (e) {\n"
           "      if (!e.cancelable || loads.test(e.destination.url)) return;\n"
           "      e.preventDefault();\n"
           "      location.href = carry(e.destination.url);\n"
           "    });\n"
           // A new window starts on its address without a navigation this
           // document sees: it is opened on the carrying address instead.
           "  var open = window.open;\n"
           "  window.open = function (url) {\n"
           "    var args = Array.prototype.slice.call(arguments);\n"
           "    if (url !== undefined && url !== null && url !== '') {\n"
           "      var to = '';\n"
           "      try { to = new URL(String(url), document.baseURI).href; } catch (e) {}\n"
           "      if (to && !loads.test(to)) args[0] = carry(to);\n"
           "    }\n"
           "    return open.apply(this, args);\n"
           "  };\n"
           // A link the page left to the browser that would open elsewhere
           // (a target, a modifier, the middle button) goes there the same way.
           "  var follow = function (e) {\n"
           "    if (e.defaultPrevented || (e.type === 'auxclick' && e.button !== 1)) return;\n"
           "    var link = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;\n"
           "    if (!link || typeof link.href !== 'string' || loads.test(link.href)) return;\n"
           "    e.preventDefault();\n"
           "    var target = link.target && link.target !== '_self' ? link.target : '';\n"
           "    if (e.type === 'click' && !target && !e.ctrlKey && !e.shiftKey && !e.metaKey)\n"
           "      location.href = carry(link.href);\n"
           "    else\n"
           "      window.open(link.href, target || '_blank');\n"
           "  };\n"
           "  window.addEventListener('click', follow);\n"
           "  window.addEventListener('auxclick', follow);\n"
           "})();\n";
}

std::vector<std::string> LKVPHChromiumEngine::Environment(const SKVPHChromiumOptions& options)
{
    // The user's own folders (XDG_*, HOME) stay as they are: through them
    // Chromium's font and desktop libraries read the user's fonts, font
    // settings and desktop settings. Only Chromium's own configuration folder
    // moves, by the variable Chromium alone reads.
    static const char kOwnConfiguration[] = "CHROME_CONFIG_HOME";
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (options.ownFilesDir.empty() || !text.starts_with(std::string(kOwnConfiguration) + "="))
            result.push_back(text);
    }
    if (!options.ownFilesDir.empty())
        result.push_back(std::string(kOwnConfiguration) + "=" + options.ownFilesDir + "/config");
    return result;
}

bool LKVPHChromiumEngine::Start(std::string& error, const std::function<void()>& whileStarting)
{
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    int toChild[2];
    int fromChild[2];
    int wake[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        error = "cannot make the pipes to Chromium";
        return false;
    }
    const int childIn = MoveHigh(toChild[0]);
    const int childOut = MoveHigh(fromChild[1]);
    m_toChromium = MoveHigh(toChild[1]);
    m_fromChromium = MoveHigh(fromChild[0]);
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];

    const std::vector<std::string> args = CommandLine(m_options);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = Environment(m_options);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, childIn, 3);
    posix_spawn_file_actions_adddup2(&actions, childOut, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that every process it starts can be ended
    // with it; default signal handling and no blocked signals.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childIn);
    ::close(childOut);
    if (spawned != 0) {
        error = "cannot start " + m_options.program + ": " + std::strerror(spawned);
        StopThreads();
        return false;
    }
    m_pid = pid;
    // Readable once Chromium has ended, even while its own children keep the
    // pipe open.
    m_pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    // A write to a Chromium that has gone must fail, not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    m_reader = std::thread([this] { ReaderLoop(); });
    m_worker = std::thread([this] { WorkerLoop(); });

    // Every page, the one Chromium starts with and each one a page opens, is
    // attached and held until it is set up.
    Send("Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true},
          {"filter", json::array({{{"type", "page"}}})}});

    if (whileStarting)
        whileStarting();

    std::unique_lock<std::mutex> guard(m_lock);
    const bool answered = m_changed.wait_until(guard, deadline, [this] { return m_sawFirstPage || m_gone; });
    const bool started = answered && m_sawFirstPage;
    guard.unlock();
    if (!started) {
        error = answered ? "Chromium ended during its start" : "Chromium did not show its first page in time";
        m_shuttingDown = true;
        Kill();
        StopThreads();
        return false;
    }
    return true;
}

void LKVPHChromiumEngine::SetFailureHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_failureHandler = std::move(handler);
}

void LKVPHChromiumEngine::Send(const std::string& method, const json& params, const std::string& session, Reply reply,
                               const std::string& base64Body)
{
    json message = {{"method", method}};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        message["id"] = ++m_lastMessageId;
        if (reply)
            m_replies[m_lastMessageId] = std::move(reply);
    }
    if (!session.empty())
        message["sessionId"] = session;
    // Text from pages and files may hold invalid UTF-8; it is replaced rather
    // than refused.
    std::string paramText = params.is_object() ? params.dump(-1, ' ', false, json::error_handler_t::replace) : "{}";
    if (!base64Body.empty()) {
        paramText.pop_back(); // the closing brace
        if (paramText.size() > 1)
            paramText += ',';
        paramText.append("\"body\":\"").append(base64Body).append("\"}");
    }
    std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    text.pop_back();
    text.append(",\"params\":").append(paramText).append("}");
    text.push_back('\0');
    std::lock_guard<std::mutex> guard(m_writeLock);
    size_t done = 0;
    while (m_toChromium >= 0 && done < text.size()) {
        ssize_t n = ::write(m_toChromium, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // Chromium has gone; the reader reports it
        done += static_cast<size_t>(n);
    }
}

void LKVPHChromiumEngine::ReaderLoop()
{
    std::string buffer;
    char block[65536];
    for (;;) {
        pollfd fds[3] = {{m_fromChromium, POLLIN, 0}, {m_wakeRead, POLLIN, 0}, {m_pidFd, POLLIN, 0}};
        if (::poll(fds, m_pidFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            return; // stopped by Shutdown
        if (fds[2].revents && !fds[0].revents)
            break; // Chromium has ended
        ssize_t n = ::read(m_fromChromium, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(block, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
            json message = json::parse(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                                       buffer.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            if (!message.is_discarded() && message.is_object())
                Dispatch(std::move(message));
        }
        buffer.erase(0, start);
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_gone = true;
    }
    m_changed.notify_all();
    auto self = weak_from_this();
    CJXRunLoop::GetMain()->Post([self] {
        if (auto engine = self.lock())
            engine->OnChromiumGone();
    });
}

void LKVPHChromiumEngine::Dispatch(json message)
{
    auto self = weak_from_this();
    auto toMain = [self](std::function<void(LKVPHChromiumEngine&)> work) {
        CJXRunLoop::GetMain()->Post([self, work = std::move(work)] {
            if (auto engine = self.lock())
                work(*engine);
        });
    };
    const json& id = Member(message, "id");
    if (id.is_number_integer()) {
        Reply reply;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_replies.find(id.get<int>());
            if (it == m_replies.end())
                return;
            reply = std::move(it->second);
            m_replies.erase(it);
        }
        toMain([reply = std::move(reply), message = std::move(message)](LKVPHChromiumEngine&) { reply(message); });
        return;
    }
    const std::string method = Text(message, "method");
    const std::string session = Text(message, "sessionId");
    // A navigation Chromium has begun to an address it does not load itself:
    // one the page script could not end.
    const bool link = method == "Page.frameStartedNavigating" && !BrowserLoads(Text(Member(message, "params"), "url"));
    if (method == "Fetch.requestPaused" || link) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(std::move(message));
        }
        m_changed.notify_all();
    } else if (method == "Target.attachedToTarget") {
        // The page is known before start-up hears of it, so that a browser
        // asked for right after start-up, before the main loop has run,
        // takes this page instead of asking Chromium for another.
        if (const std::string page = AddPage(Member(message, "params")); !page.empty())
            toMain([page](LKVPHChromiumEngine& e) { e.SetUpPage(page); });
    } else if (method == "Target.detachedFromTarget") {
        toMain([s = Text(Member(message, "params"), "sessionId")](LKVPHChromiumEngine& e) { e.OnDetached(s); });
    } else if (method == "Page.frameStartedNavigating" || method == "Page.frameNavigated"
               || method == "Page.frameStoppedLoading" || method == "Page.domContentEventFired") {
        toMain([session, method, params = Member(message, "params")](LKVPHChromiumEngine& e) {
            e.OnPageEvent(session, method, params);
        });
    }
}

LKVPHChromiumEngine::Target* LKVPHChromiumEngine::FindBySession(const std::string& sessionId)
{
    auto it = m_targets.find(sessionId);
    return it == m_targets.end() ? nullptr : &it->second;
}

LKVPHChromiumEngine::Target* LKVPHChromiumEngine::FindById(KVPHBrowserId id)
{
    if (id == 0)
        return nullptr;
    for (auto& [session, target] : m_targets)
        if (target.id == id)
            return &target;
    return nullptr;
}

std::string LKVPHChromiumEngine::AddPage(const json& params)
{
    const json& info = Member(params, "targetInfo");
    Target target;
    target.sessionId = Text(params, "sessionId");
    target.targetId = Text(info, "targetId");
    target.url = Text(info, "url");
    target.openerId = Text(info, "openerId");
    target.popup = !target.openerId.empty();
    target.waiting = Member(params, "waitingForDebugger").is_boolean() && params["waitingForDebugger"].get<bool>();
    if (target.sessionId.empty() || Text(info, "type") != "page")
        return {};
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (target.popup && target.waiting) {
            for (auto& [session, opener] : m_targets) {
                if (opener.targetId == target.openerId) {
                    ++opener.popupsOnHold;
                    target.holdsOpener = true;
                }
            }
        }
        m_targets[target.sessionId] = target;
        m_sawFirstPage = true;
    }
    m_changed.notify_all();
    return target.sessionId;
}

void LKVPHChromiumEngine::SetUpPage(const std::string& session)
{
    // Set the page up before it goes anywhere: its requests under the page
    // prefix come to us, and the page script runs first in every document.
    auto remaining = std::make_shared<int>(3);
    Reply step = [this, session, remaining](const json&) {
        if (--*remaining == 0)
            OnReady(session);
    };
    Send("Page.enable", json::object(), session, step);
    // Every request under the page prefix, and every document anywhere: a
    // page must not take a window away unasked.
    Send("Fetch.enable",
         {{"patterns", json::array({{{"urlPattern", m_options.pagePrefix + "*"}, {"requestStage", "Request"}},
                                    {{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}}})}},
         session, step);
    Send("Page.addScriptToEvaluateOnNewDocument", {{"source", PageScript(m_options.pagePrefix)}}, session, step);
}

void LKVPHChromiumEngine::OnReady(const std::string& sessionId)
{
    std::string navigateTo;
    std::string targetId;
    bool waiting = false;
    KVPHBrowserId announce = 0;
    bool popup = false;
    std::shared_ptr<IKVPHEngineClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Target* target = FindBySession(sessionId);
        if (!target)
            return;
        target->ready = true;
        if (target->popup) {
            target->id = ++m_lastBrowserId;
        } else if (!m_pendingCreates.empty()) {
            target->id = m_pendingCreates.front().id;
            navigateTo = m_pendingCreates.front().url;
            m_pendingCreates.pop_front();
        }
        waiting = target->waiting;
        target->waiting = false;
        targetId = target->targetId;
        if (target->id != 0) {
            target->announced = true;
            announce = target->id;
            popup = target->popup;
            client = m_client;
        }
    }
    if (!navigateTo.empty()) {
        Send("Page.navigate", {{"url", navigateTo}}, sessionId);
        WatchWindow(targetId);
    }
    if (waiting)
        Send("Runtime.runIfWaitingForDebugger", json::object(), sessionId);
    std::string opener;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindBySession(sessionId))
            opener = ReleaseOpener(*target);
    }
    if (!opener.empty())
        RunWaitingScripts(opener);
    if (announce != 0 && client)
        client->OnBrowserCreated(announce, popup);
}

std::string LKVPHChromiumEngine::ReleaseOpener(Target& popup)
{
    if (!popup.holdsOpener)
        return {};
    popup.holdsOpener = false;
    for (auto& [session, opener] : m_targets) {
        if (opener.targetId == popup.openerId && opener.popupsOnHold > 0) {
            --opener.popupsOnHold;
            return session;
        }
    }
    return {};
}

void LKVPHChromiumEngine::OnDetached(const std::string& sessionId)
{
    KVPHBrowserId closed = 0;
    std::shared_ptr<IKVPHEngineClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Target* target = FindBySession(sessionId);
        if (!target)
            return;
        if (target->announced)
            closed = target->id;
        client = m_client;
    }
    // The target stays known while the client hears of it, so that it can
    // still ask for its address.
    if (closed != 0 && client)
        client->OnBrowserClosed(closed);
    std::string opener;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindBySession(sessionId))
            opener = ReleaseOpener(*target);
        m_targets.erase(sessionId);
    }
    if (!opener.empty())
        RunWaitingScripts(opener);
}

void LKVPHChromiumEngine::OnPageEvent(const std::string& sessionId, const std::string& method, const json& params)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Target* target = FindBySession(sessionId);
        if (!target)
            return;
        const json& frame = Member(params, "frame");
        // Events of inner frames name a frame other than the target's.
        const std::string frameId = method == "Page.frameNavigated" ? Text(frame, "id") : Text(params, "frameId");
        if (method != "Page.domContentEventFired" && frameId != target->targetId)
            return;
        if (method == "Page.frameStartedNavigating") {
            const std::string type = Text(params, "navigationType");
            if (type != "sameDocument" && type != "historySameDocument")
                target->navigating = true;
        } else if (method == "Page.frameNavigated") {
            target->url = Text(frame, "url");
            target->pageRead = false;
            target->navigating = false;
        } else if (method == "Page.domContentEventFired") {
            target->pageRead = true;
        } else {
            // Stopped loading: a navigation that brought no document of its
            // own (answered without content, or ended) left the page as it was.
            target->navigating = false;
        }
    }
    RunWaitingScripts(sessionId);
}

bool LKVPHChromiumEngine::PageReady(const Target& target)
{
    return target.pageRead && !target.navigating && target.popupsOnHold == 0
           && (target.url.starts_with("https:") || target.url.starts_with("http:"));
}

void LKVPHChromiumEngine::RunWaitingScripts(const std::string& sessionId)
{
    unsigned long long order = 0;
    std::string script;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Target* target = FindBySession(sessionId);
        if (!target || target->evaluating || target->waitingScripts.empty() || !PageReady(*target))
            return;
        const auto first = target->waitingScripts.begin();
        order = first->first;
        script = std::move(first->second);
        target->waitingScripts.erase(first);
        target->evaluating = true;
    }
    auto self = weak_from_this();
    Send("Runtime.evaluate", {{"expression", script}}, sessionId, [self, sessionId, order, script](const json& reply) {
        if (auto engine = self.lock())
            engine->OnScriptAnswered(sessionId, order, script, reply);
    });
}

void LKVPHChromiumEngine::OnScriptAnswered(const std::string& sessionId, unsigned long long order,
                                           const std::string& script, const json& reply)
{
    const json& error = Member(reply, "error");
    const bool gone = Text(error, "message") == "Inspected target navigated or closed";
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindBySession(sessionId)) {
            target->evaluating = false;
            if (gone)
                target->waitingScripts[order] = script;
        }
    }
    // Nobody waits for the result; a script that fails is logged.
    if (!gone && (error.is_object() || Member(Member(reply, "result"), "exceptionDetails").is_object()))
        JXLog(EJXLogLevel::Warning, "page script failed: %s",
              reply.dump(-1, ' ', false, json::error_handler_t::replace).substr(0, 500).c_str());
    RunWaitingScripts(sessionId);
}

void LKVPHChromiumEngine::OnChromiumGone()
{
    if (m_shuttingDown)
        return;
    std::string reason = "Chromium ended unexpectedly";
    // Its status is read without reaping it: Shutdown ends what is left of
    // its process group first.
    siginfo_t info{};
    if (m_pid > 0 && ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == m_pid) {
        if (info.si_code == CLD_EXITED)
            reason += " with status " + std::to_string(info.si_status);
        else
            reason += " on signal " + std::to_string(info.si_status);
    }
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        handler = m_failureHandler;
    }
    if (handler)
        handler(reason);
}

void LKVPHChromiumEngine::WorkerLoop()
{
    for (;;) {
        json message;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_stopping || !m_requests.empty(); });
            if (m_stopping)
                return;
            message = std::move(m_requests.front());
            m_requests.pop_front();
        }
        AnswerRequest(message);
    }
}

std::optional<KVPHResponse> LKVPHChromiumEngine::JudgeLink(const std::string& session, const std::string& frameId,
                                                       const std::string& url)
{
    KVPHRequest link;
    link.url = url;
    link.method = "GET";
    link.navigation = true;
    std::shared_ptr<IKVPHEngineClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindBySession(session)) {
            link.browser = target->id;
            link.popup = target->popup;
            // A page target's top frame has the target's id.
            link.topFrame = frameId == target->targetId;
        }
        client = m_client;
    }
    return client ? client->OnRequest(link) : std::nullopt;
}

// A navigation of a frame to an address Chromium does not load, which the
// page script could not end (a document it does not run in): the client
// answers the link; an answer with content is shown in that frame in place of
// the address.
void LKVPHChromiumEngine::AnswerLink(const json& message)
{
    const json& params = Member(message, "params");
    const std::string session = Text(message, "sessionId");
    const std::string frameId = Text(params, "frameId");
    std::optional<KVPHResponse> answer = JudgeLink(session, frameId, Text(params, "url"));
    if (!answer || answer->data.empty())
        return;
    // The frame is sent to an address of the window's own pages, which the
    // page's content security policy lets frames load (it refuses data:
    // addresses), and the answer is served there once.
    std::string address;
    if (!m_options.pagePrefix.empty()) {
        std::lock_guard<std::mutex> guard(m_lock);
        address = m_options.pagePrefix + kLinkAnswerPath + std::to_string(++m_lastLinkAnswer);
        m_linkAnswers[address] = std::move(*answer);
    } else {
        address = "data:" + answer->mimeType + ";charset=utf-8;base64," + Base64Encode(answer->data);
    }
    Send("Page.navigate", {{"frameId", frameId}, {"url", address}}, session);
}

// A frame the page script sent to the address that carries a link in place
// of the link's own: the link is answered as one, judged by the frame
// Chromium names. An answer with content is shown in the frame; without, the
// navigation ends without content and the frame keeps its page. Anything
// else at that address (an image, a request of script) carries no link.
void LKVPHChromiumEngine::AnswerCarriedLink(const json& message, const std::string& query)
{
    const json& params = Member(message, "params");
    const std::string session = Text(message, "sessionId");
    std::optional<KVPHResponse> answer;
    if (Text(params, "resourceType") == "Document") {
        char* link = g_uri_unescape_string(query.c_str(), nullptr);
        if (link && !BrowserLoads(link))
            answer = JudgeLink(session, Text(params, "frameId"), link);
        g_free(link);
    }
    if (!answer || answer->data.empty())
        answer = KVPHResponse{std::string(), "text/html", 204};
    Fulfill(Text(params, "requestId"), session, *answer);
}

void LKVPHChromiumEngine::AnswerRequest(const json& message)
{
    if (Text(message, "method") == "Page.frameStartedNavigating") {
        AnswerLink(message);
        return;
    }
    const json& params = Member(message, "params");
    const json& request = Member(params, "request");
    const std::string session = Text(message, "sessionId");
    const std::string requestId = Text(params, "requestId");

    const std::string carrier = m_options.pagePrefix + kCarriedLinkPath;
    if (!m_options.pagePrefix.empty() && Text(request, "url").starts_with(carrier)) {
        AnswerCarriedLink(message, Text(request, "url").substr(carrier.size()));
        return;
    }

    std::optional<KVPHResponse> linkAnswer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = m_linkAnswers.find(Text(request, "url"));
        if (found != m_linkAnswers.end()) {
            linkAnswer = std::move(found->second);
            m_linkAnswers.erase(found);
        }
    }
    if (linkAnswer) {
        Fulfill(requestId, session, *linkAnswer);
        return;
    }

    KVPHRequest page;
    page.url = Text(request, "url");
    page.method = Text(request, "method");
    const std::string type = Text(params, "resourceType");
    page.navigation = type == "Document";
    page.script = type == "XHR" || type == "Fetch";
    const json& entries = Member(request, "postDataEntries");
    if (entries.is_array()) {
        for (const json& entry : entries)
            page.body += Base64Decode(Text(entry, "bytes"));
    } else {
        page.body = Text(request, "postData");
    }
    const json& headers = Member(request, "headers");
    page.origin = Text(headers, "Origin");
    if (page.origin.empty() || page.origin == "null")
        page.origin = Packhall::OriginOf(Text(headers, "Referer"));

    std::shared_ptr<IKVPHEngineClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindBySession(session)) {
            page.browser = target->id;
            page.popup = target->popup;
            // A page target's top frame has the target's id.
            page.topFrame = page.navigation && Text(params, "frameId") == target->targetId;
        }
        client = m_client;
    }
    std::optional<KVPHResponse> answer = client ? client->OnRequest(page) : std::nullopt;
    if (!answer) {
        Send("Fetch.continueRequest", {{"requestId", requestId}}, session);
        return;
    }
    Fulfill(requestId, session, *answer);
}

void LKVPHChromiumEngine::Fulfill(const std::string& requestId, const std::string& session,
                                  const KVPHResponse& answer)
{
    json replyHeaders = json::array({{{"name", "Content-Type"}, {"value", answer.mimeType}},
                                     {{"name", "Cache-Control"}, {"value", "no-store"}}});
    for (const auto& [name, value] : answer.headers)
        replyHeaders.push_back({{"name", name}, {"value", value}});
    Send("Fetch.fulfillRequest",
         {{"requestId", requestId}, {"responseCode", answer.status}, {"responseHeaders", replyHeaders}}, session,
         nullptr, Base64Encode(answer.data));
}

void LKVPHChromiumEngine::SetClient(std::shared_ptr<IKVPHEngineClient> client)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_client = std::move(client);
}

KVPHBrowserId LKVPHChromiumEngine::CreateBrowser(const std::string& url)
{
    KVPHBrowserId id = 0;
    std::string spareSession;
    std::string spareTarget;
    bool needTarget = false;
    std::shared_ptr<IKVPHEngineClient> client;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_gone)
            return 0;
        id = ++m_lastBrowserId;
        size_t unclaimed = 0;
        for (auto& [session, target] : m_targets) {
            if (target.popup || target.id != 0)
                continue;
            if (target.ready && spareSession.empty()) {
                spareSession = session;
                spareTarget = target.targetId;
                target.id = id;
                target.announced = true;
            } else if (!target.ready) {
                ++unclaimed;
            }
        }
        if (spareSession.empty()) {
            needTarget = m_pendingCreates.size() >= unclaimed;
            m_pendingCreates.push_back({id, url});
        }
        client = m_client;
    }
    if (!spareSession.empty()) {
        Send("Page.navigate", {{"url", url}}, spareSession);
        auto self = weak_from_this();
        PostUITask([self, spareTarget, client, id] {
            if (auto engine = self.lock())
                engine->WatchWindow(spareTarget);
            if (client)
                client->OnBrowserCreated(id, false);
        });
    } else if (needTarget) {
        Send("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}});
    }
    return id;
}

void LKVPHChromiumEngine::CloseBrowser(KVPHBrowserId browser)
{
    std::string targetId;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (Target* target = FindById(browser))
            targetId = target->targetId;
    }
    if (!targetId.empty())
        Send("Target.closeTarget", {{"targetId", targetId}});
}

std::string LKVPHChromiumEngine::SessionOf(KVPHBrowserId id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Target* target = FindById(id);
    return target && target->announced ? target->sessionId : std::string();
}

void LKVPHChromiumEngine::BringToFront(KVPHBrowserId browser)
{
    const std::string session = SessionOf(browser);
    if (!session.empty())
        Send("Page.bringToFront", json::object(), session);
}

bool LKVPHChromiumEngine::ExecuteScript(KVPHBrowserId browser, const std::string& script)
{
    std::string session;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Target* target = FindById(browser);
        if (!target || !target->announced)
            return false;
        // A page that never comes (one that failed to load) keeps only the
        // latest scripts.
        if (target->waitingScripts.size() >= kMostWaitingScripts) {
            JXLog(EJXLogLevel::Warning, "the page is not there; an older script for it was dropped");
            target->waitingScripts.erase(target->waitingScripts.begin());
        }
        target->waitingScripts[++m_lastScript] = script;
        session = target->sessionId;
    }
    RunWaitingScripts(session);
    return true;
}

std::string LKVPHChromiumEngine::MainFrameUrl(KVPHBrowserId browser)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Target* target = FindById(browser);
    return target ? target->url : std::string();
}

std::string LKVPHChromiumEngine::DevToolsUrl(KVPHBrowserId browser)
{
    if (m_options.debuggingPort == 0)
        return {};
    std::lock_guard<std::mutex> guard(m_lock);
    Target* target = FindById(browser);
    if (!target)
        return {};
    const std::string host = "127.0.0.1:" + std::to_string(m_options.debuggingPort);
    return "http://" + host + "/devtools/inspector.html?ws=" + host + "/devtools/page/" + target->targetId;
}

void LKVPHChromiumEngine::WatchWindow(const std::string& targetId)
{
    if (m_windowTimer != 0)
        return; // the first browser's window is the main window
    auto self = weak_from_this();
    Send("Browser.getWindowForTarget", {{"targetId", targetId}}, {}, [self](const json& reply) {
        auto engine = self.lock();
        const json& id = Member(Member(reply, "result"), "windowId");
        if (!engine || !id.is_number_integer() || engine->m_shuttingDown)
            return;
        engine->m_windowId = id.get<long long>();
        // Chromium may keep a place of its own for the window in its
        // profile: the start frame is set once more on the window itself.
        if (const auto& frame = engine->m_options.startFrame) {
            engine->Send("Browser.setWindowBounds",
                         {{"windowId", engine->m_windowId},
                          {"bounds", {{"left", frame->left}, {"top", frame->top}, {"width", frame->width},
                                      {"height", frame->height}}}});
        }
    });
    auto* data = new std::weak_ptr<LKVPHChromiumEngine>(self);
    m_windowTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kWindowCheckMilliseconds,
        [](gpointer weak) -> gboolean {
            if (auto engine = static_cast<std::weak_ptr<LKVPHChromiumEngine>*>(weak)->lock())
                engine->CheckWindow();
            return G_SOURCE_CONTINUE;
        },
        data, [](gpointer weak) { delete static_cast<std::weak_ptr<LKVPHChromiumEngine>*>(weak); });
}

void LKVPHChromiumEngine::CheckWindow()
{
    if (m_windowId < 0 || m_shuttingDown)
        return;
    auto self = weak_from_this();
    Send("Browser.getWindowBounds", {{"windowId", m_windowId}}, {}, [self](const json& reply) {
        if (auto engine = self.lock())
            engine->OnWindowBounds(Member(Member(reply, "result"), "bounds"));
    });
}

void LKVPHChromiumEngine::OnWindowBounds(const json& bounds)
{
    if (m_shuttingDown || Text(bounds, "windowState") != "normal")
        return;
    const json& left = Member(bounds, "left");
    const json& top = Member(bounds, "top");
    const json& width = Member(bounds, "width");
    const json& height = Member(bounds, "height");
    if (!left.is_number_integer() || !top.is_number_integer() || !width.is_number_integer()
        || !height.is_number_integer())
        return;
    // The window is never smaller than the smallest size.
    if (width.get<int>() < m_options.width || height.get<int>() < m_options.height) {
        Send("Browser.setWindowBounds",
             {{"windowId", m_windowId},
              {"bounds", {{"width", std::max(width.get<int>(), m_options.width)},
                          {"height", std::max(height.get<int>(), m_options.height)}}}});
        return;
    }
    std::ostringstream frame;
    frame << left.get<int>() << " " << top.get<int>() << " " << width.get<int>() << " " << height.get<int>() << "\n";
    if (m_options.framePath.empty() || frame.str() == m_savedFrame)
        return;
    if (JXFileUtilities::WriteFileWhole(m_options.framePath, frame.str(), 0600))
        m_savedFrame = frame.str();
}

void LKVPHChromiumEngine::PostUITask(std::function<void()> task)
{
    CJXRunLoop::GetMain()->Post(std::move(task));
}

bool LKVPHChromiumEngine::ReapChromium(int waitMilliseconds)
{
    if (m_pid <= 0)
        return true;
    // Wait until Chromium has ended but leave it unreaped, so its process
    // group cannot be taken by another process while what is left of the
    // group is ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    bool ended = false;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            ended = true; // already reaped elsewhere
            break;
        }
        if (info.si_pid == m_pid) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-m_pid, SIGKILL);
    if (!ended)
        ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = 0;
    return ended;
}

void LKVPHChromiumEngine::Kill()
{
    m_shuttingDown = true;
    ReapChromium(0);
}

void LKVPHChromiumEngine::StopThreads()
{
    if (m_wakeWrite >= 0) {
        const char stop = 1;
        while (::write(m_wakeWrite, &stop, 1) < 0 && errno == EINTR) {
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_reader.joinable())
        m_reader.join();
    if (m_worker.joinable())
        m_worker.join();
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        for (int* fd : {&m_toChromium, &m_fromChromium, &m_wakeRead, &m_wakeWrite, &m_pidFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
}

void LKVPHChromiumEngine::Shutdown()
{
    if (m_shuttingDown.exchange(true) && m_pid <= 0 && !m_reader.joinable())
        return;
    if (m_windowTimer != 0) {
        g_source_remove(m_windowTimer);
        m_windowTimer = 0;
    }
    if (m_pid > 0) {
        Send("Browser.close", json::object());
        if (!ReapChromium(kCloseLimitMilliseconds))
            JXLog(EJXLogLevel::Warning, "Chromium did not close in time and was ended");
    }
    StopThreads();
    std::lock_guard<std::mutex> guard(m_lock);
    m_client.reset();
    m_replies.clear();
}
