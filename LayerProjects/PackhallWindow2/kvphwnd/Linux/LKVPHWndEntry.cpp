#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHWndEntry.h"

#include "Jovix/JXLocale.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientApp.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientAppDelegate.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHClientHandler.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHPrefixURL.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHScriptText.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWindowFunctions.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHWndParams.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHChromiumEngine.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHCommandChannel.h"
#include "Model/PHCategoryManager.h"
#include "Model/PathManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedFolders.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <boost/filesystem/operations.hpp>

#include <glib-unix.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <locale>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

constexpr int kAnotherCopyStatus = 666;
// How long a later copy keeps trying while the running copy is starting.
constexpr int kForwardPatienceMilliseconds = 3000;
// How long closing the browsers may take before the loop ends anyway.
constexpr guint kCloseLimitMilliseconds = 5000;

LKVPHChromiumEngine* g_engine = nullptr;

bool IsUSASCII(const std::string& text)
{
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

bool IsForwardedCommand(const std::string& text)
{
    return IsUSASCII(text) && text.compare(0, 5, "KVPH_") == 0;
}

// A message from a later copy, on the main loop: its window comes to the
// front, and a KVPH_ command goes on to the page, once the page is there.
void OnForwardedCommand(const std::string& command)
{
    if (auto handler = getHandler(); handler && g_engine)
        g_engine->BringToFront(handler->GetMainBrowser());
    if (!IsForwardedCommand(command))
        return;
    // The command word only: what follows it may carry an address.
    JXLog(EJXLogLevel::Info, "command from a later copy: %s",
          command.substr(0, command.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789")).c_str());
    if (command == "KVPH_QUIT") {
        // Ends at once, but never leaves Chromium behind.
        if (g_engine)
            g_engine->Kill();
        ::_exit(0);
    }
    // A command that comes while the window is still being made waits for
    // its page.
    KVPHRunInMainPage("parseCommand('" + KVPHEscapeScriptString(command) + "')");
}

// The orderly end asked for from outside (terminate signal, ExitApplication):
// every browser closes, and the last one ends the loop.
void CloseWindow()
{
    auto handler = getHandler();
    std::vector<KVPHBrowserId> browsers = handler ? handler->GetPopups() : std::vector<KVPHBrowserId>();
    if (handler && handler->GetMainBrowser() != 0)
        browsers.push_back(handler->GetMainBrowser());
    if (browsers.empty() || !g_engine || KVPHClientHandler::GetBrowserCount() == 0) {
        AppQuitMessageLoop();
        return;
    }
    for (KVPHBrowserId browser : browsers)
        g_engine->CloseBrowser(browser);
    g_timeout_add(kCloseLimitMilliseconds, [](gpointer) -> gboolean {
        AppQuitMessageLoop();
        return G_SOURCE_REMOVE;
    }, nullptr);
}

gboolean OnTerminateSignal(gpointer)
{
    CloseWindow();
    return G_SOURCE_CONTINUE;
}

// Hands the KVPH_ arguments, index 0 first, to the running copy; without
// any, an empty message only brings its window to the front.
void ForwardToRunningCopy(int argc, char** argv, const std::string& socketPath)
{
    std::vector<std::string> commands;
    for (int i = 0; i < argc; ++i)
        if (IsForwardedCommand(argv[i]))
            commands.push_back(argv[i]);
    if (commands.empty())
        commands.push_back(std::string());
    if (!LKVPHCommandChannel::Send(socketPath, commands, kForwardPatienceMilliseconds))
        JXLog(EJXLogLevel::Warning, "the running copy did not take the commands");
    // The running copy raises its window itself too, but only the window
    // manager can bring it to the front on every desktop.
    Packhall::ActivateWindowWithTitle(CJXString());
    JXLog(EJXLogLevel::Info, "another copy runs; the commands went to it");
}

// Chromium's profile: "localStorage" in the user's own browser folder,
// closed to other users (another user's hand in the profile could run script
// in this user's window or read what it keeps). Chromium's own files that it
// lets be placed (its disk cache, crash reports) go into the same folder.
// Empty, with why in `problem` (worded for the user), when it cannot be had.
fs::path BrowserFolder(std::string& problem)
{
    const fs::path folder = Packhall::PathManager::ProvideUserCacheSubDirectory("Browser");
    if (folder.empty()) {
        problem = "Kestrova Packhall cannot make its browser folder in your cache folder ("
                  + Packhall::GetCurrUserCacheDirectory().string() + "/Norvane/Packhall/Browser).";
        return {};
    }
    return folder;
}

SKVPHChromiumOptions EngineOptions(const Packhall::SPHServerSettings& settings, const std::string& prefix,
                                   const fs::path& browser)
{
    SKVPHChromiumOptions options;
    options.program = settings.browserProgram.GetUTF8Buffer();
    options.userDataDir = (browser / "localStorage").string();
    options.ownFilesDir = browser.string();
    options.framePath = (browser / "KVPHwnd_frame").string();
    options.userAgent = GetUserAgent().GetUTF8Buffer();
    options.pagePrefix = prefix;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    options.headless = !(display && *display) && !(wayland && *wayland);
    options.noSandbox = ::geteuid() == 0;
    options.debuggingPort = settings.remoteDebuggingPort;
    // Without a frame of an earlier run the window covers the visible area
    // of the main screen.
    options.startFrame = LKVPHChromiumEngine::StartFrame(
        options.framePath, options.headless ? std::nullopt : Packhall::Linux::GetMainScreenWorkArea(), options.width,
        options.height);
    return options;
}

} // namespace

int KVPHwndMain(int argc, char** argv)
{
    JXUseUtf8Locale();
    JXLogSetProgramName("KVPHwnd");
    KVPHWndParams::getInstance()->init(argc, argv);
    JXLog(EJXLogLevel::Info, "starting");

    const std::string socketPath = LKVPHCommandChannel::SocketPath(Packhall::Linux::GetOwnExecutablePath());
    if (Packhall::IsAnotherCopyOfApplicationAlreadyRunning()) {
        ForwardToRunningCopy(argc, argv, socketPath);
        return kAnotherCopyStatus;
    }

    const Packhall::SPHServerSettings settings = Packhall::PHServerSettings::Read();
    const std::string prefix = settings.pagePrefix.IsEmpty() ? std::string() : settings.pagePrefix.GetUTF8Buffer();
    if (prefix.empty()) {
        // Started from the desktop's menu, the user sees nothing else: the
        // reason goes to an alert as well as to the log.
        const CJXString reason = Packhall::PHServerSettings::DescribeMissing(Packhall::PHServerSettings::ENeed_t::ePages);
        JXLogText(EJXLogLevel::Error, reason.GetUTF8Buffer());
        Packhall::ShowNotSetUpMessage(reason);
        return 1;
    }
    KVPHSetPrefixURL(prefix);
    // Without the server account the catalogue server refuses every request,
    // and the page would only show an empty catalogue: say which file and why
    // (the settings logged it), then open all the same.
    if (!settings.accountProblem.IsEmpty())
        Packhall::ShowNotSetUpMessage(settings.accountProblem);

    LKVPHCommandChannel channel;
    if (!channel.Listen(socketPath, OnForwardedCommand))
        JXLog(EJXLogLevel::Warning, "cannot take commands from later copies");

    // The window queues, installs and removes through the folders every
    // user shares: a user who cannot write them is told why at once.
    std::string problem =
        Packhall::Linux::DescribeUnwritableSharedFolder(Packhall::PathManager::GetPackhallDirectory());
    const fs::path browser = problem.empty() ? BrowserFolder(problem) : fs::path();
    if (browser.empty()) {
        // Started from the desktop's menu, the user sees nothing else.
        JXLogText(EJXLogLevel::Error, problem);
        Packhall::ShowNotSetUpMessage(CJXString::FromUTF8String(problem.c_str()));
        return 1;
    }
    auto engine = std::make_shared<LKVPHChromiumEngine>(EngineOptions(settings, prefix, browser));
    std::string error;
    // Reading the catalogue's collections takes a while when they are large;
    // it is done on this thread (their folder watches run on its loop) while
    // Chromium starts, so the first page does not wait for both in turn.
    const auto readCatalogue = [] {
        Packhall::IPHCategoryManager::GetInstance();
        KVPHContentListGenerator::GetInstance()->Initialize();
    };
    if (!engine->Start(error, readCatalogue)) {
        JXLogText(EJXLogLevel::Error, error);
        return 1;
    }
    g_engine = engine.get();
    KVPHSetEngine(engine.get());
    int status = 0;
    engine->SetFailureHandler([&status](const std::string& why) {
        JXLogText(EJXLogLevel::Error, why);
        status = 1;
        AppQuitMessageLoop();
    });
    Packhall::SetExitApplicationHandler([] { CJXRunLoop::GetMain()->Post(CloseWindow); });
    const guint signalSources[] = {g_unix_signal_add(SIGTERM, OnTerminateSignal, nullptr),
                                   g_unix_signal_add(SIGINT, OnTerminateSignal, nullptr),
                                   g_unix_signal_add(SIGHUP, OnTerminateSignal, nullptr)};

    CJXRunLoop::GetMain()->Post(KVPHClientAppDelegate::createApp);
    while (!AppIsMessageLoopQuitting())
        CJXRunLoop::GetMain()->Run();

    for (guint source : signalSources)
        g_source_remove(source);
    Packhall::SetExitApplicationHandler(nullptr);
    KVPHClientAppDelegate::cleanup();
    KVPHSetEngine(nullptr);
    engine->Shutdown();
    g_engine = nullptr;
    JXLog(EJXLogLevel::Info, "ended");
    return status;
}
