// The main page in the real headless Chromium: the window application with
// the real templates and the page router (host/KVPHPageTestHost.cpp), its
// services answering from a sample catalogue and reporting every call into a
// file. A screenshot of the main page is written to the build folder.
#include "DevToolsPage.h"
#include "PageContentFixture.h"
#include "WindowProgramRun.h"
#include "Model/PHErrorManager.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/md5.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/LoopbackServer.h"
#include "support/OtherUser.h"
#include "support/TempRoot.h"

#include "DevToolsScreenshot.h"

#include <boost/filesystem/operations.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>

using namespace PackhallTest;
namespace fs = boost::filesystem;

namespace {

// What the page does once its first list is there: a menu click, back to
// the catalogue with one item selected for the screenshot, and last a popup
// with a page of another site that posts commands.
const char* kPageScript = R"(
document.getElementById('menuInstalled').click();
document.getElementById('menuGallerine').click();
selectItem('BUS_PROC');
window.open('https://kvph-other.invalid/attack');
)";

class PageInChromiumTest : public ::testing::Test {
protected:
    PageInChromiumTest()
        : port(FreePort()),
          settings("PACKHALL_SERVER_SETTINGS", (root.Path() / "server.conf").string()),
          report("KVPH_TEST_REPORT", (root.Path() / "report.txt").string()),
          script("KVPH_TEST_SCRIPT", kPageScript),
          resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR)
    {
        WriteFile(root.Path() / "server.conf", "page-prefix = https://kvph-page.invalid/ph/\n"
                                               "remote-debugging-port = " + std::to_string(port) + "\n");
    }
    ~PageInChromiumTest() override
    {
        KillStarted();
    }

    pid_t Start(const std::vector<std::string>& args) { return PackhallTest::Start(KVPH_PAGE_TEST_HOST, args); }
    std::vector<std::string> Lines() { return ReportLines(root.Path() / "report.txt"); }
    bool Reported(const std::string& line) { return ReportHas(root.Path() / "report.txt", line); }
    bool WaitForReport(const std::string& line)
    {
        return WaitUntil([&] { return Reported(line); }, std::chrono::seconds(30));
    }

    TempRoot root;
    unsigned short port;
    ScopedEnv settings;
    ScopedEnv report;
    ScopedEnv script;
    ScopedEnv resources;
};

} // namespace

TEST_F(PageInChromiumTest, MainPageTalksToTheRouterAndTheWindowAndRefusesOtherOrigins)
{
    const pid_t window = Start({});

    // The main page came from its templates and asked for the catalogue list;
    // the page script then clicked a menu entry.
    ASSERT_TRUE(WaitForReport("list menuGallerine|")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("list menuInstalled|")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("execute get_downloading_products"));

    // Commands from a page of another origin reach no service.
    ASSERT_TRUE(WaitForReport("other site done")) << ::testing::PrintToString(Lines());
    const std::string other = " from https://kvph-other.invalid";
    EXPECT_TRUE(Reported("refused POST request?DoInstall" + other)) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Reported("refused POST anything?DoUnInstall" + other)) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Reported("refused GET request?DoInstall&z" + other)) << ::testing::PrintToString(Lines());
    for (const std::string& line : Lines())
        EXPECT_EQ(line.find("execute DoInstall"), std::string::npos) << line;

    // The selected item's details were asked for, each argument apart.
    EXPECT_TRUE(WaitForReport("execute need_install_product|BUS_PROC|KVORV")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("content BUS_PROC"));

    const std::string png = PackhallDemo::CaptureScreenshot(port, "/main", "", std::chrono::seconds(20));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::ofstream(PACKHALL_TEST_SCREENSHOT, std::ios::binary) << png;

    // The window's menu in the page: each item is clicked as the mouse does
    // it, the window's menu action answers with its command to parseCommand.
    DevToolsPage page;
    ASSERT_TRUE(page.ConnectWithin(port, "/main", std::chrono::seconds(20)));
    ASSERT_EQ("ok", page.Evaluate("(function () { window.commands = []; var parse = parseCommand;"
                                  " parseCommand = function (c) { commands.push(c); parse(c); }; return 'ok'; })()"));
    const struct {
        const char* action;
        const char* command;
        const char* dialog;
    } menu[] = {{"onShowNews", "KVPH_NEWS", "dlg_news"},
                {"onShowAbout", "KVPH_ABOUT", "dlg_about"},
                {"onShowHelpDesk", "KVPH_HELP", "dlg_help"},
                {"onShowMyAccount", "KVPH_MYACCOUNT", "dlg_myaccount"}};
    for (const auto& item : menu) {
        SCOPED_TRACE(item.action);
        page.Evaluate("closeDialog()");
        ASSERT_TRUE(page.Click(std::string("[data-menu-action=") + item.action + "]"));
        EXPECT_TRUE(page.WaitFor("commands[commands.length - 1] === '" + std::string(item.command) + "'",
                                 std::chrono::seconds(20)))
            << page.Evaluate("commands.join(' ')");
        EXPECT_TRUE(page.WaitFor("!document.getElementById('" + std::string(item.dialog) + "').hidden",
                                 std::chrono::seconds(20)));
    }
    page.Evaluate("closeDialog()");

    // A window command from a later copy reaches parseCommand, which asks for
    // the about data (asked once already by the status line at start).
    const auto aboutCount = [&] {
        const auto lines = Lines();
        return std::count(lines.begin(), lines.end(), "execute get_about_info");
    };
    const auto before = aboutCount();
    EXPECT_EQ(666 & 0xFF, WaitForExit(Start({"KVPH_ABOUT"})));
    EXPECT_TRUE(WaitUntil([&] { return aboutCount() > before; }, std::chrono::seconds(30)))
        << ::testing::PrintToString(Lines());

    ::kill(window, SIGTERM);
    EXPECT_EQ(0, WaitForExit(window));
}

namespace {

// The real window (its copy in a folder of the test's own, beside stand-ins
// of the agents) on a catalogue the test writes, its page reached over the
// debugging port. The test and the window use the test program's own root:
// the paths the test looks up are kept for the whole process, so a root of
// each test would leave a later test of the same process writing into the
// first one's. Whatever the outcome, the window the test started, any later
// copy of it and their Chromium are ended with the test; a window the test
// ended must have left nothing running.
class RealWindowInChromiumTest : public ::testing::Test {
protected:
    RealWindowInChromiumTest()
    {
        WriteFile(config / "server.conf", WindowSettings());
        for (const char* agent : {"KVPHupd", "KVPHdwnld", "KVPHinst", "KVPHbln"})
            CopyProgram(PACKHALL_TEST_CHILD, bin.Path(), agent);
    }
    void TearDown() override
    {
        // A window the test did not end (a step failed) is ended here.
        const bool ended = pid <= 0;
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        // What a window may leave behind: a later copy of itself (started by
        // one of its programs), and Chromium.
        std::vector<std::string> copies;
        for (const SRunningCopy& copy : RunningCopies({window}))
            copies.push_back(DescribeProcess(copy.pid));
        EndEveryCopy(window);
        std::vector<std::string> left;
        const bool none = WaitUntil([&] { return (left = ProcessesUsing(browser)).empty(); }, std::chrono::seconds(10));
        for (const std::string& process : left)
            SignalDescendant(std::stoi(process), SIGKILL);
        if (ended) {
            EXPECT_TRUE(copies.empty()) << "the window left a copy of itself running: "
                                        << ::testing::PrintToString(copies);
            EXPECT_TRUE(none) << "the window left Chromium running: " << ::testing::PrintToString(left);
        }
    }

    // Starts the window and connects `page` to it once its list shows the
    // item's row; false (with a test failure) when that did not happen.
    bool StartShowing(DevToolsPage& page, const std::string& code, const std::vector<std::string>& args = {})
    {
        pid = Start(window.string(), args);
        const bool ready = page.ConnectWithin(port, "/main", std::chrono::seconds(60))
                           && page.WaitFor("!!document.querySelector(\"tr[data-code='" + code + "']\")",
                                           std::chrono::seconds(30));
        EXPECT_TRUE(ready) << page.Evaluate("document.body.innerText");
        return ready;
    }
    // The same, with the item's row selected by a click.
    bool StartOnItem(DevToolsPage& page, const std::string& code)
    {
        const bool selected = StartShowing(page, code) && page.Click("tr[data-code='" + code + "']");
        EXPECT_TRUE(selected) << page.Evaluate("document.body.innerText");
        return selected;
    }
    // Asks the window to close: whether it ended with status 0.
    bool Close()
    {
        ::kill(pid, SIGTERM);
        const int status = WaitForExit(pid);
        pid = -1;
        return status == 0;
    }

    // The window's lines of the settings file: where its pages live, and the
    // debugging port the test reaches them over.
    std::string WindowSettings() const
    {
        return "page-prefix = " + prefix + "\nremote-debugging-port = " + std::to_string(port) + "\n";
    }

    // What the page shows, for the messages of failed steps.
    static std::string Shown(DevToolsPage& page)
    {
        return page.Evaluate(
            "(function () { var m = document.getElementById('menuInstalled').getBoundingClientRect();"
            " var at = document.elementFromPoint(m.left + m.width / 2, m.top + m.height / 2);"
            " return 'overlay ' + (document.getElementById('overlay').hidden ? 'hidden' : 'shown') +"
            " '; dialogs shown: ' + Array.from(document.querySelectorAll('.dialog:not([hidden])'),"
            " function (d) { return d.id; }).join(' ') + '; notices: ' + document.getElementById('notices').textContent +"
            " '; list: ' + document.getElementById('list_title').textContent +"
            " '; at the menu: ' + (at ? at.tagName + '#' + at.id + '.' + at.className : 'nothing'); })()");
    }

    TempDir config;
    TempDir bin;
    const unsigned short port = FreePort();
    const std::string prefix = "https://kvph-page.invalid/ph/";
    ScopedEnv settings{"PACKHALL_SERVER_SETTINGS", (config / "server.conf").string()};
    ScopedEnv resources{"PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR};
    const fs::path window = CopyProgram(KVPH_PROGRAM, bin.Path(), "KVPHwnd");
    // The window's browser folder: Chromium's profile and own files.
    const fs::path browser = Packhall::GetCurrUserCacheDirectory() / "Norvane/Packhall/Browser";
    pid_t pid = -1;
};

// The real window over a catalogue of one solution in its queue folders, its
// page open over the debugging port with the solution's row shown.
class InstallInChromiumTest : public RealWindowInChromiumTest {
protected:
    void SetUp() override
    {
        WriteFile(config / "server.conf", ServerSettings() + WindowSettings());
        PageContentTest::WriteCatalogue({{"AREA1", "Diagrams", "1", ""}}, {item}, {});
        ASSERT_TRUE(StartShowing(page, "S1"));
    }
    void TearDown() override
    {
        if (pid > 0) {
            EXPECT_TRUE(Close());
        }
        RealWindowInChromiumTest::TearDown();
    }

    // Lines of the settings file before the window's own: a catalogue
    // server's, when a test has one.
    virtual std::string ServerSettings() { return std::string(); }

    // The page's text for the selected item's progress, and whether Install
    // can be pressed.
    std::string Progress() { return page.Evaluate("$('d_progress').hidden ? '' : $('d_progress_text').textContent"); }
    bool CanInstall() { return page.Evaluate("!$('btn_install').hidden") == "true"; }
    std::string Notices() { return page.Evaluate("$('notices').textContent"); }

    const PageContentTest::Item item{"S1", "1.0", "Solution", "AREA1", "Flow charts", "1"};
    TempDir reports;
    ScopedEnv reportEnv{"PACKHALL_CHILD_REPORT_DIR", reports.Str()};
    const fs::path selected = Packhall::PathManager::ProvideSelectedDirectory();
    const fs::path downloaded = Packhall::PathManager::ProvideDownloadsDirectory();
    const fs::path temp = Packhall::PathManager::ProvideTempDirectory();
    const fs::path installed = Packhall::PathManager::ProvideCurrUserInstalledDirectory();
    DevToolsPage page;
};

} // namespace

// An install started on the page is handed to the queue, and the page shows
// the progress and then the installed state as the downloader's and
// installer's files appear.
TEST_F(InstallInChromiumTest, InstallFromThePageShowsProgressAndTheInstalledState)
{
    namespace pc = PageContentTest;
    // The page's event functions are watched, then the user installs.
    EXPECT_EQ(page.Evaluate(R"((function () {
  window.seen = [];
  var progress = eventProgressDownloading, installed = eventInstalled;
  eventProgressDownloading = function (id, p) { seen.push('progress ' + id + ' ' + p); progress(id, p); };
  eventInstalled = function (id) { seen.push('installed ' + id); installed(id); };
  selectItem('S1');
  installSelected();
  return 'ok';
})())"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(selected / "S1.phdx"); }, std::chrono::seconds(20)));
    // The notice about it covers neither the details nor the menu nor the
    // list's head.
    EXPECT_EQ(page.Evaluate(R"((function () {
  var notices = document.querySelectorAll('#notices .notice');
  if (!notices.length) return 'no notice';
  var over = function (a, b) { return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom; };
  var covered = [];
  notices.forEach(function (n) {
    var r = n.getBoundingClientRect();
    ['s_col', 'm_col'].forEach(function (id) {
      if (over(r, document.getElementById(id).getBoundingClientRect())) covered.push(id);
    });
    var head = document.querySelector('.list-head');
    if (head && over(r, head.getBoundingClientRect())) covered.push('list head');
  });
  return covered.join(',') || 'clear';
})())"), "clear");
    EXPECT_EQ(TakeStartedPrograms(reports.Path(), 2), (std::vector<std::string>{"KVPHbln", "KVPHdwnld"}));

    // The downloader's part: the item downloads, a quarter is there.
    fs::remove(selected / "S1.phdx");
    WriteFile(downloaded / "~S1.phdx", pc::Descriptor(item));
    WriteFile(temp / "S1.2000.1.tmp", std::string(500, 'x'));
    const auto seen = [&] { return page.Evaluate("seen.join('|')"); };
    EXPECT_TRUE(WaitUntil([&] { return seen().find("progress S1 25") != std::string::npos; }, std::chrono::seconds(30)))
        << seen();
    // The installer's part: installed.
    fs::remove(downloaded / "~S1.phdx");
    fs::remove(temp / "S1.2000.1.tmp");
    WriteFile(installed / "S1.phdx", pc::Descriptor(item));
    EXPECT_TRUE(WaitUntil([&] { return seen().find("installed S1") != std::string::npos; }, std::chrono::seconds(30)))
        << seen();
    EXPECT_EQ(page.Evaluate("!!PH.installed['S1']"), "true");
    // The notice that it is being got goes with the install's end.
    EXPECT_EQ(page.Evaluate("Array.from(document.querySelectorAll('#notices .notice:not(.leaving) .notice-title'),"
                            " function (t) { return t.textContent; }).join('|')"),
              "Flow charts is installed");

}


// The row's state, the counts and the actions follow the installed
// collection and the queues, whoever changed them: installed by another
// program, an uninstall the installer cancelled, one it carried out. The
// menu's "All solutions" counts every solution, looked at or not.
TEST_F(InstallInChromiumTest, BadgesAndCountsFollowTheQueuesAndTheInstalledCollection)
{
    namespace pc = PageContentTest;
    const fs::path uninstall = Packhall::PathManager::ProvideUninstallDirectory();
    const auto state = [&] {
        return page.Evaluate("(function (r) { var p = r && r.querySelector('.pill'); return p ? p.textContent : '-'; })"
                             "(document.querySelector(\"tr[data-code='S1']\"))");
    };
    const auto allCount = [&] { return page.Evaluate("$('badge_new').hidden ? '' : $('badge_new').textContent"); };
    ASSERT_EQ(page.Evaluate("(function () { selectItem('S1'); return 'ok'; })()"), "ok");
    EXPECT_TRUE(WaitUntil([&] { return state() == "-"; }, std::chrono::seconds(10))) << state();
    EXPECT_EQ(allCount(), "1");

    // Installed by another program.
    WriteFile(installed / "S1.phdx", pc::Descriptor(item));
    EXPECT_TRUE(WaitUntil([&] { return state() == "Installed"; }, std::chrono::seconds(20))) << state();
    EXPECT_TRUE(WaitUntil([&] { return page.Evaluate("!$('btn_uninstall').hidden") == "true"; },
                          std::chrono::seconds(10)));

    // An uninstall that the installer cancels: installed again.
    ASSERT_EQ(page.Evaluate("(function () { command('DoUnInstall', 'S1'); return 'ok'; })()"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(uninstall / "S1.phdx"); }, std::chrono::seconds(20)));
    fs::rename(uninstall / "S1.phdx", installed / "S1.phdx");
    EXPECT_TRUE(WaitUntil([&] { return Notices().find("Uninstall cancelled") != std::string::npos; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return state() == "Installed"; }, std::chrono::seconds(20))) << state();

    // An uninstall carried out: neither installed nor counted as installed.
    ASSERT_EQ(page.Evaluate("(function () { command('DoUnInstall', 'S1'); return 'ok'; })()"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(uninstall / "S1.phdx"); }, std::chrono::seconds(20)));
    fs::remove(uninstall / "S1.phdx");
    EXPECT_TRUE(WaitUntil([&] { return Notices().find("was uninstalled") != std::string::npos; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(WaitUntil([&] { return state() == "-" && page.Evaluate("!$('btn_install').hidden") == "true"; },
                          std::chrono::seconds(20)))
        << state();
    EXPECT_EQ(allCount(), "1");
}

// "Check for updates" starts the update checker and waits for it; the check
// ends, whatever its outcome, when the update checker says so: the button
// can be pressed again, and the page says how it went (why, when it failed).
TEST_F(InstallInChromiumTest, CheckForUpdatesEndsWithEveryCheck)
{
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    preferences->SetSHelpDeskId(CJXString(L"SHDI-1"));
    preferences->SavePreferences();
    const auto button = [&] {
        return page.Evaluate("(function (b) { return (b.disabled ? 'disabled ' : '') + b.textContent.trim(); })"
                             "($('btn_check_updates'))");
    };
    const struct {
        const char* outcome; // what the update checker says
        const wchar_t* status; // the status it left, none when empty
        const char* notice;
    } cases[] = {
        {"UE", L"UE", "The connection to the server failed."},
        {"UE", L"TS", "Server too slow. The server took too long to answer, so the request was given up."},
        {"UE", L"SA", "The account was not accepted."},
        {"UE", L"WE", "The catalogue could not be saved on this computer."},
        {"NU", L"", "Everything is up to date"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice);
        ASSERT_EQ(page.Evaluate("(function () { $('notices').textContent = ''; return 'ok'; })()"), "ok");
        ASSERT_TRUE(page.Click("#btn_check_updates"));
        EXPECT_TRUE(WaitUntil([&] { return button() == "disabled Checking\u2026"; }, std::chrono::seconds(10)))
            << button();
        EXPECT_EQ(TakeStartedPrograms(reports.Path(), 1), std::vector<std::string>{"KVPHupd"});
        if (*c.status)
            Packhall::WriteErrorLog(CJXString(c.status));
        else
            Packhall::CleanErrorLog();
        EXPECT_EQ(666 & 0xFF,
                  WaitForExit(Start((bin / "KVPHwnd").string(), {std::string("KVPH_CHECKED=") + c.outcome})));
        EXPECT_TRUE(WaitUntil([&] { return button() == "Check for updates"; }, std::chrono::seconds(20)))
            << button();
        EXPECT_TRUE(WaitUntil([&] { return Notices().find(c.notice) != std::string::npos; }, std::chrono::seconds(10)))
            << Notices();
    }
}

// "Check for updates" when no check can be made (offline, no account, the
// update checker gone from under the window): the check ends at once and
// the page says why; only a check that ran says that everything is up to
// date.
TEST_F(InstallInChromiumTest, ACheckThatWasNotMadeSaysWhyAndNeverUpToDate)
{
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    const auto button = [&] {
        return page.Evaluate("(function (b) { return (b.disabled ? 'disabled ' : '') + b.textContent.trim(); })"
                             "($('btn_check_updates'))");
    };
    const struct {
        const char* name;
        bool offline;
        const wchar_t* account;
        bool checkerThere;
        const char* reason;
    } cases[] = {
        {"offline", true, L"SHDI-1", true, "Packhall is in offline mode."},
        {"no account", false, L"", true, "Connect your Kestrova account to check for updates."},
        {"no update checker", false, L"SHDI-1", false, "The update checker could not be started."},
    };
    // Every notice the page shows, also one that has left again.
    ASSERT_EQ(page.Evaluate("(function () { window.told = []; var show = notice;"
                            " notice = function (kind, title, detail, stay) {"
                            " told.push(title + ': ' + (detail || '')); return show(kind, title, detail, stay); };"
                            " return 'ok'; })()"),
              "ok");
    const auto told = [&] { return page.Evaluate("told.join(' | ')"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences->SetCheckupTimeInterval(c.offline ? Packhall::IPreferencesManager::timeOfflineInterval
                                                      : Packhall::IPreferencesManager::timeDayInterval);
        preferences->SetSHelpDeskId(CJXString(c.account));
        preferences->SavePreferences();
        if (!c.checkerThere)
            fs::remove(bin.Path() / "KVPHupd");
        ASSERT_EQ(page.Evaluate("(function () { closeDialog(); told = []; return 'ok'; })()"), "ok");
        ASSERT_TRUE(page.Click("#btn_check_updates"));
        EXPECT_TRUE(WaitUntil([&] { return button() == "Check for updates"; }, std::chrono::seconds(20)))
            << button();
        EXPECT_TRUE(WaitUntil([&] { return told().find(c.reason) != std::string::npos; }, std::chrono::seconds(10)))
            << told();
        EXPECT_EQ(told().find("up to date"), std::string::npos) << told();
    }
    EXPECT_TRUE(fs::is_empty(reports.Path())) << "no update checker started";
}

namespace {

// The same window, its settings pointing at a catalogue server on loopback
// that knows one account.
class AccountInChromiumTest : public InstallInChromiumTest {
protected:
    std::string ServerSettings() override
    {
        server.AddAccount("anna@example.com", md5(md5(std::string("s3cret!"))), "SHDI-ANNA");
        return ReadFile(server.WriteSettings(config.Path()));
    }

    PackhallTest::CatalogueServer server;
};

} // namespace

// The account dialog says why an account was not connected: a wrong
// password was not accepted, which is no fault of the network; a server that
// does not answer is a failed connection, and the alert's "OK" (the answer
// given where no display is) opens the network settings in this window
// through a later copy of it, which then ends.
TEST_F(AccountInChromiumTest, TheAccountDialogSaysWhyTheAccountWasNotConnected)
{
    const struct {
        const char* name;
        const char* password;
        bool serverDown;
        const char* says;
    } cases[] = {
        {"wrong password", "nope", false, "The account was not accepted. Check the e-mail address and the password."},
        {"server down", "s3cret!", true, "The account was not connected: the connection to the server failed."},
    };
    const auto error = [&] { return page.Evaluate("$('account_error').hidden ? '' : $('account_error').textContent"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.SetDown(c.serverDown);
        ASSERT_EQ(page.Evaluate("(function () { showAccount(); $('account_login').value = 'anna@example.com';"
                                " $('account_password').value = " + nlohmann::json(c.password).dump() + ";"
                                " submitAccount(); return 'ok'; })()"),
                  "ok");
        EXPECT_TRUE(WaitUntil([&] { return error().rfind(c.says, 0) == 0; }, std::chrono::seconds(30))) << error();
        EXPECT_EQ(page.Evaluate("$('account_busy').hidden"), "true");
    }
    EXPECT_TRUE(page.WaitFor("!$('dlg_proxy').hidden", std::chrono::seconds(30)));
    const auto identity = Packhall::Linux::GetFileIdentity(window);
    ASSERT_TRUE(identity);
    EXPECT_TRUE(WaitUntil([&] { return Packhall::Linux::FindProcessesRunning(*identity) == std::vector<pid_t>{pid}; }));
}

// The downloader drops the queue (the server stopped mid-download, the disk
// is full, the home folder cannot be written): it writes the reason into the
// status file, may tell the window, and removes the queue files a moment
// later. Whether the item was downloading or still waiting, and whether the
// window was told before the files went or not at all, the page learns
// within a few seconds that the item left the queue: it shows why, and
// Install can be pressed again.
TEST_F(InstallInChromiumTest, ThePageLearnsThatTheDownloaderDroppedTheItem)
{
    namespace pc = PageContentTest;
    struct Case {
        const char* name;
        bool downloading; // or still waiting in Selected
        bool told;        // the window was told before the files went
        const char* status;
        const char* reason;
    };
    const Case cases[] = {
        {"downloading, told first, the disk full", true, true, "DE", "There is not enough free space on the disk."},
        {"waiting, not told, the server lost", false, false, "UE", "The connection to the server failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(page.Evaluate("(function () { $('notices').textContent = ''; selectItem('S1'); installSelected();"
                                " return 'ok'; })()"), "ok");
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(selected / "S1.phdx"); }, std::chrono::seconds(20)));
        if (c.downloading) {
            fs::remove(selected / "S1.phdx");
            WriteFile(downloaded / "~S1.phdx", pc::Descriptor(item));
            WriteFile(temp / "S1.2000.1.tmp", std::string(260, 'x'));
            EXPECT_TRUE(WaitUntil([&] { return Progress() == "Downloading\u2026 13%"; }, std::chrono::seconds(30)))
                << Progress();
        } else {
            EXPECT_TRUE(WaitUntil([&] { return Progress() == "Waiting for the download to start\u2026"; },
                                  std::chrono::seconds(30)))
                << Progress();
        }
        EXPECT_FALSE(CanInstall());

        // The downloader's failure.
        const std::string code = {c.status[0], 0, 0, 0, c.status[1], 0, 0, 0};
        WriteFile(Packhall::PathManager::ProvideUserStateDirectory() / "error", code);
        if (c.told) {
            // A later copy hands the command to the running one and ends with 666.
            ASSERT_EQ(666 & 0xFF, WaitForExit(Start((bin / "KVPHwnd").string(), {"KVPH_CANCELALLDOWNLOADS"})));
            EXPECT_TRUE(WaitUntil([&] { return Notices().find("Downloads cancelled") != std::string::npos; },
                                  std::chrono::seconds(10)));
        }
        for (const fs::path& file : {selected / "S1.phdx", downloaded / "~S1.phdx", temp / "S1.2000.1.tmp"})
            fs::remove(file);
        EXPECT_TRUE(WaitUntil([&] { return CanInstall() && Progress().empty(); }, std::chrono::seconds(8)))
            << Progress();
        EXPECT_TRUE(WaitUntil([&] { return Notices().find(c.reason) != std::string::npos; }, std::chrono::seconds(8)))
            << Notices();
        fs::remove(Packhall::PathManager::ProvideUserStateDirectory() / "error");
    }
}

// The page shows the machine's queues: another user's item on its way shows
// so. But a stop is told only to the user who queued the item: when another
// user's item and then this user's item leave the queue, the page says so of
// this user's item alone.
TEST_F(InstallInChromiumTest, OnlyTheUsersOwnItemsThatLeaveTheQueueAreTold)
{
    namespace pc = PageContentTest;
    const pc::Item theirs{"S2", "1.0", "Solution", "AREA1", "Mind maps", "2"};
    WriteFile(Packhall::PathManager::ProvideAvailableDirectory() / "S2.phdx", pc::Descriptor(theirs));
    ASSERT_TRUE(WaitUntil([&] { return page.Evaluate("!!document.querySelector(\"tr[data-code='S2']\")") == "true"; },
                          std::chrono::seconds(30)));
    ASSERT_EQ(page.Evaluate("(function () { $('notices').textContent = ''; selectItem('S1'); installSelected();"
                            " return 'ok'; })()"), "ok");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(selected / "S1.phdx"); }, std::chrono::seconds(20)));
    WriteFile(selected / "S2.phdx", pc::Descriptor(theirs));
    ASSERT_EQ(0, ::chown((selected / "S2.phdx").c_str(), kOtherUserId, kOtherUserId));
    const auto onItsWay = [&](const char* code) {
        return page.Evaluate(std::string("('") + code + "' in PH.downloading)") == "true";
    };
    EXPECT_TRUE(WaitUntil([&] { return onItsWay("S1") && onItsWay("S2"); }, std::chrono::seconds(30)));

    // Both downloaders failed (the reason is this user's status); the other
    // user's item leaves first, then this user's.
    WriteFile(Packhall::PathManager::ProvideUserStateDirectory() / "error", std::string{'U', 0, 0, 0, 'E', 0, 0, 0});
    fs::remove(selected / "S2.phdx");
    EXPECT_TRUE(WaitUntil([&] { return !onItsWay("S2"); }, std::chrono::seconds(30)));
    fs::remove(selected / "S1.phdx");
    EXPECT_TRUE(WaitUntil([&] { return Notices().find("Flow charts is no longer queued.") != std::string::npos; },
                          std::chrono::seconds(30)))
        << Notices();
    EXPECT_NE(Notices().find("The connection to the server failed."), std::string::npos) << Notices();
    EXPECT_EQ(Notices().find("Mind maps"), std::string::npos) << Notices();
    fs::remove(Packhall::PathManager::ProvideUserStateDirectory() / "error");
}

namespace {

using HostileCatalogueInChromiumTest = RealWindowInChromiumTest;

} // namespace

// A hostile catalogue in the real window: an area's text and another's
// markup, an item's title and its description carry script, requests for
// commands, an outside image and links away. Opening the areas and the item
// runs none of it, queues nothing and changes no setting; the texts show as
// text, the outside image and an outside connection are blocked, the window
// stays on its page, and the links the user clicks open in the user's
// browser.
TEST_F(HostileCatalogueInChromiumTest, NothingOfTheCatalogueRunsOrTakesTheWindowAway)
{
    namespace pc = PageContentTest;
    TempDir reports;
    TempDir desktop;
    LoopbackServer outside(LoopbackServer::Options{LoopbackServer::EMode::eHttp});
    outside.Route("/x.png", TextHandler(200, "OK", "png", "image/png"));
    outside.Route("/data", TextHandler(200, "OK", "secret"));
    ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    // The desktop's opener, played by the stand-in.
    CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), "xdg-open");
    ScopedEnv path("PATH", desktop.Str() + ":" + std::getenv("PATH"));

    const std::string areaText = "<img src=x onerror=\"window.ran='area text'\"> Plain words";
    pc::Area textArea{"AREA_T", "Texts", "1", areaText};
    pc::Area markupArea{"AREA_X", "Markup", "2",
                        "<p>Area notes <img src=\"x\" onerror=\"window.ran='area markup'\"/>"
                        "<a class=\"away\" href=\"https://outside.invalid/area\">away</a></p>",
                        "xhtml"};
    const std::string title = "Flow <img src=x onerror=\"window.ran='title'\">";
    pc::Item item{"H1", "1.0", "Solution", "AREA_X", title, "1"};
    item.descriptionType = "xhtml";
    item.description =
        "<p>Item words <b>bold</b><script>window.ran='script'</script>"
        "<img src=\"x\" onerror=\"window.ran='item'\"/>"
        "<img src=\"request?DoInstall&amp;H1\"/>"
        "<img src=\"request?set_preferences_data&amp;%7B%22useProxy%22%3A%22MANUAL%22%2C%22proxyHost%22%3A%22"
        "evil.invalid%22%2C%22proxyPort%22%3A%228080%22%7D\"/>"
        "<img src=\"" + outside.Url("/x.png") + "\"/>"
        "<a href=\"https://outside.invalid/away?b=1\">away</a>"
        "<a href=\"mailto:help@kestrova.invalid\">mail</a></p>";
    pc::WriteCatalogue({textArea, markupArea}, {item, {"T1", "1.0", "Solution", "AREA_T", "Plain", "2"}}, {});
    using Packhall::PathManager;
    const auto settingsNow = [] {
        std::string text;
        for (const fs::path& file : {PathManager::GetUserProfileXmlFilePath(), PathManager::GetPreferencesXmlFilePath()})
            text += fs::exists(file) ? ReadFile(file) : std::string("(none)");
        return text;
    };

    DevToolsPage page;
    ASSERT_TRUE(StartShowing(page, "H1"));
    const auto shows = [&](const std::string& expression) { return page.WaitFor(expression, std::chrono::seconds(30)); };
    EXPECT_EQ(page.Evaluate("(function () { window.stay = 1; window.blocked = [];"
                            " document.addEventListener('securitypolicyviolation',"
                            " function (e) { blocked.push(e.blockedURI); }); return 'ok'; })()"),
              "ok");
    const std::string settingsBefore = settingsNow();

    // The areas: the text as text, the markup without its handler.
    ASSERT_TRUE(page.Click("#AREA_T span"));
    EXPECT_TRUE(shows("document.getElementById('a_desc').textContent === " + nlohmann::json(areaText).dump()))
        << page.Evaluate("document.getElementById('a_desc').innerHTML");
    ASSERT_TRUE(page.Click("#AREA_X span"));
    EXPECT_TRUE(shows("document.getElementById('a_desc').textContent.indexOf('Area notes') === 0"));
    // The item: its title as text, its description without script.
    ASSERT_TRUE(page.Click("tr[data-code='H1']"));
    EXPECT_TRUE(shows("document.getElementById('d_desc').textContent.indexOf('Item words') === 0"));
    EXPECT_EQ(page.Evaluate("document.getElementById('d_title').textContent"), title);
    EXPECT_EQ(page.Evaluate("document.querySelector(\"tr[data-code='H1'] .sol-title\").textContent"), title);
    EXPECT_EQ(page.Evaluate("document.querySelectorAll('[onerror], [onclick], script:not([src])').length"), "0");

    // The outside image was blocked, and so is a connection.
    EXPECT_TRUE(shows("blocked.join(' ').indexOf('127.0.0.1:" + std::to_string(outside.Port()) + "') >= 0"))
        << page.Evaluate("blocked.join(' ')");
    EXPECT_EQ(page.Evaluate("(function () { try { var x = new XMLHttpRequest(); x.open('GET', " +
                            nlohmann::json(outside.Url("/data")).dump() + ", false); x.send(); return x.responseText; }"
                            " catch (e) { return 'blocked'; } })()"),
              "blocked");

    // Links the user clicks open in the user's browser; the window stays.
    ASSERT_TRUE(page.Click("#d_desc a[href^='https:']"));
    ASSERT_TRUE(page.Click("#d_desc a[href^='mailto:']"));
    EXPECT_EQ(TakeStartedPrograms(reports.Path(), 2),
              (std::vector<std::string>{"xdg-open https://outside.invalid/away?b=1",
                                        "xdg-open mailto:help@kestrova.invalid"}));
    // Nothing takes the window away, not even a navigation the page asks for:
    // each ends refused (Chromium answers once it has), so none is still
    // under way when the page goes on.
    for (const std::string& away : {std::string("https://outside.invalid/"), prefix + "gallerine/page.html"}) {
        const std::optional<nlohmann::json> navigated = page.Call("Page.navigate", {{"url", away}});
        ASSERT_TRUE(navigated) << away;
        EXPECT_FALSE(navigated->value("errorText", "").empty()) << away << " " << navigated->dump();
    }
    EXPECT_EQ(page.Evaluate("location.href"), prefix + "main");
    EXPECT_EQ(page.Evaluate("window.stay"), "1");

    // A program link the page goes to by script, not by a click, follows the
    // page's link rules: one for a part of the window opens it in this
    // window; one the page may not send is refused and the page shows the
    // error page's message; the window keeps its page.
    // The window's commands the page receives are counted.
    ASSERT_EQ(page.Evaluate("(function () { window.commands = []; var parse = parseCommand;"
                            " parseCommand = function (c) { commands.push(c); parse(c); }; return 'ok'; })()"),
              "ok");
    // What the page shows, for the messages of the steps below.
    const auto shown = [&] { return "commands: " + page.Evaluate("commands.join(' ')") + "; " + Shown(page); };
    page.Evaluate("location.href = 'kestrovaph:ph_browse;KVPH_NEWS'");
    EXPECT_TRUE(shows("!document.getElementById('dlg_news').hidden")) << shown();
    page.Evaluate("closeDialog()");
    EXPECT_EQ(page.Evaluate("document.getElementById('dlg_news').hidden"), "true");
    page.Evaluate("location.href = 'kestrovaph:ph_install;H1'");
    EXPECT_TRUE(shows("Array.from(document.querySelectorAll('#notices .notice-title')).some("
                      "function (t) { return t.textContent === 'This link could not be opened'; })"))
        << shown();
    // In a frame of the page, the error page takes the link's place.
    ASSERT_EQ(page.Evaluate("(function () { var f = document.createElement('iframe'); f.id = 'inner';"
                            " f.srcdoc = '<p>inner</p>'; document.body.appendChild(f); return 'ok'; })()"),
              "ok");
    ASSERT_TRUE(shows("(function (f) { return !!f.contentDocument && f.contentDocument.body &&"
                      " f.contentDocument.body.textContent === 'inner'; })(document.getElementById('inner'))"));
    page.Evaluate("document.getElementById('inner').contentWindow.location.href = 'kestrovaph:ph_install;T1'");
    // The frame shows the error page, served at an address of the window's
    // own pages (the page's security policy lets no frame load anything
    // else, a data: address included).
    EXPECT_TRUE(shows("(function (f) { var d = f && f.contentDocument; return !!d && d.location.href.indexOf(" +
                      nlohmann::json(prefix).dump() + ") === 0 && !!d.querySelector('h1') &&"
                      " d.querySelector('h1').textContent === 'This link could not be opened'; })"
                      "(document.getElementById('inner'))"))
        << page.Evaluate("document.getElementById('inner').contentDocument.location.href");
    page.Evaluate("document.getElementById('inner').remove()");
    EXPECT_EQ(page.Evaluate("location.href"), prefix + "main");
    EXPECT_EQ(page.Evaluate("window.stay"), "1");

    // Nothing ran, nothing was queued, no setting changed, nothing reached
    // the outside server, and the page still works.
    EXPECT_EQ(page.Evaluate("typeof window.ran"), "undefined") << page.Evaluate("window.ran");
    // The link opened News once, and the dialog the user closed stayed closed.
    EXPECT_EQ(page.Evaluate("commands.join(' ')"), "KVPH_NEWS");
    EXPECT_EQ(page.Evaluate("document.getElementById('overlay').hidden && document.getElementById('dlg_news').hidden"),
              "true")
        << shown();
    EXPECT_TRUE(fs::is_empty(PathManager::ProvideSelectedDirectory()));
    EXPECT_EQ(settingsNow(), settingsBefore);
    EXPECT_EQ(outside.Connections(), 0);
    ASSERT_TRUE(page.Click("#menuInstalled"));
    EXPECT_TRUE(shows("document.getElementById('list_title').textContent === 'Installed'")) << shown();

    EXPECT_TRUE(Close());
}

// A program link the page may not send, whichever way the page goes to it:
// the page itself or a frame by script, a link clicked in a frame, a frame's
// refresh, a new window by script or by a link. The window ends each such
// navigation itself, so Chromium never hands the link to the desktop (it
// would ask over a dialog that takes the page's mouse and keyboard, never
// seen when headless): each shows that the link could not be opened, the
// page takes real clicks and keys after each, and nothing of the desktop
// (its opener, or its settings asked which program takes the link) is
// started. The first link of the page is one of these.
TEST_F(HostileCatalogueInChromiumTest, ARefusedLinkLeavesTheWindowTakingInput)
{
    namespace pc = PageContentTest;
    TempDir reports;
    TempDir desktop;
    ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    for (const char* tool : {"xdg-open", "xdg-settings", "xdg-mime"})
        CopyProgram(PACKHALL_TEST_CHILD, desktop.Path(), tool);
    ScopedEnv path("PATH", desktop.Str() + ":" + std::getenv("PATH"));
    pc::WriteCatalogue({{"AREA_X", "Diagrams", "1", ""}},
                       {{"H1", "1.0", "Solution", "AREA_X", "Flow", "1"}, {"T1", "1.0", "Solution", "AREA_X", "Plain", "2"}},
                       {});
    DevToolsPage page;
    ASSERT_TRUE(StartShowing(page, "H1"));
    const auto shows = [&](const std::string& expression) { return page.WaitFor(expression, std::chrono::seconds(30)); };
    ASSERT_EQ(page.Evaluate("(function () { window.downs = 0; window.keys = 0;"
                            " addEventListener('mousedown', function () { downs++; }, true);"
                            " addEventListener('keydown', function () { keys++; }, true); return 'ok'; })()"),
              "ok");
    const std::string link = "kestrovaph:ph_install;T1";
    const std::string refused = "This link could not be opened";
    struct Way {
        const char* how;
        std::string frame; // the markup of a frame of the page, none when empty
        std::string go;    // then run in the page, none when empty
        enum { ePage, eFrame, eWindow } shown;
    };
    const std::string a = "<a id=\"l\" href=\"" + link + "\"";
    const Way ways[] = {
        {"the page goes to it by script", "", "location.href = '" + link + "'", Way::ePage},
        {"a frame goes to it by script", "<p>inner</p>", "inner().contentWindow.location.href = '" + link + "'",
         Way::eFrame},
        {"a link in a frame is clicked", a + ">l</a>", "inner().contentDocument.getElementById('l').click()",
         Way::eFrame},
        {"a frame refreshes to it", "<meta http-equiv=\"refresh\" content=\"0; url=" + link + "\">", "", Way::eFrame},
        {"the page opens a new window on it", "", "window.open('" + link + "')", Way::eWindow},
        {"a link in a frame opens a new window on it", a + " target=\"_blank\">l</a>",
         "inner().contentDocument.getElementById('l').click()", Way::eWindow},
    };
    ASSERT_EQ(page.Evaluate("(function () { window.inner = function () { return document.getElementById('inner'); };"
                            " return 'ok'; })()"),
              "ok");
    const std::string errorPage = "(function (d) { return !!d && !!d.querySelector('h1') &&"
                                  " d.querySelector('h1').textContent === '" + refused + "'; })";
    int round = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.how);
        const std::string notices = page.Evaluate("document.querySelectorAll('#notices .notice-title').length");
        if (!way.frame.empty()) {
            ASSERT_EQ(page.Evaluate("(function () { var f = document.createElement('iframe'); f.id = 'inner';"
                                    " f.srcdoc = " + nlohmann::json(way.frame).dump() + ";"
                                    " document.body.appendChild(f); return 'ok'; })()"),
                      "ok");
            if (!way.go.empty()) {
                ASSERT_TRUE(shows("!!inner().contentDocument && inner().contentDocument.readyState === 'complete' &&"
                                  " inner().contentDocument.location.href === 'about:srcdoc'"));
            }
        }
        if (!way.go.empty())
            page.Evaluate("(function () { " + way.go + "; return 'ok'; })()");
        switch (way.shown) {
        case Way::ePage:
            EXPECT_TRUE(shows("Array.from(document.querySelectorAll('#notices .notice-title')).filter("
                              "function (t) { return t.textContent === '" + refused + "'; }).length > " + notices))
                << Shown(page);
            break;
        case Way::eFrame:
            // The error page in the frame, served at an address of the
            // window's own pages (the page's security policy lets no frame
            // load anything else, a data: address included).
            EXPECT_TRUE(shows("!!inner().contentDocument && inner().contentDocument.location.href.indexOf(" +
                              nlohmann::json(prefix).dump() + ") === 0 && " + errorPage + "(inner().contentDocument)"))
                << page.Evaluate("inner().contentDocument.location.href");
            break;
        case Way::eWindow: {
            // The new window shows the error page; it may close itself.
            DevToolsPage window;
            EXPECT_TRUE(window.ConnectWithin(port, "~program-link", std::chrono::seconds(20)))
                << ::testing::PrintToString(PageTargets(port));
            EXPECT_TRUE(window.WaitFor(errorPage + "(document)", std::chrono::seconds(20)))
                << window.Evaluate("location.href + ' ' + document.body.textContent");
            window.Evaluate("window.close()");
            break;
        }
        }
        page.Evaluate("inner() && inner().remove()");

        // The page takes the mouse: a real click on a menu entry switches
        // the list, and the keyboard.
        const char* menu = ++round % 2 ? "menuInstalled" : "menuGallerine";
        const std::string downs = page.Evaluate("downs");
        ASSERT_TRUE(page.Click(std::string("#") + menu));
        EXPECT_TRUE(shows("PH.menu === '" + std::string(menu) + "' && downs > " + downs)) << Shown(page);
        const std::string keys = page.Evaluate("keys");
        for (const char* type : {"keyDown", "keyUp"})
            ASSERT_TRUE(page.Call("Input.dispatchKeyEvent", {{"type", type}, {"key", "a"}, {"code", "KeyA"}}));
        EXPECT_TRUE(shows("keys > " + keys)) << Shown(page);
    }
    EXPECT_EQ(page.Evaluate("location.href"), prefix + "main");
    EXPECT_TRUE(ReadChildReports(reports.Path()).empty()) << ::testing::PrintToString(ReadChildReports(reports.Path()));
    EXPECT_TRUE(fs::is_empty(Packhall::PathManager::ProvideSelectedDirectory()));
    EXPECT_TRUE(Close());
}

// An installed item whose description carries quotes and whose content file
// name carries the description's placeholder, in the real window: browsing
// its content shows the name as the preview's text and the description as
// text, and no element of the page gets an attribute from the description.
// The file is of no kind the window opens, and a click on it says so.
TEST_F(HostileCatalogueInChromiumTest, TextOfTheCatalogueNeverBecomesAnAttribute)
{
    namespace pc = PageContentTest;

    const std::string description =
        "x\" id=\"kvphinj\" data-kvphinj=\"1\" style=\"position:fixed;left:0;top:0;width:100vw;height:100vh;"
        "z-index:99999\"";
    pc::Item item{"H1", "1.0", "Solution", "AREA_X", "Flow", "1"};
    item.descriptionType = "xhtml";
    item.description = "<p>" + description + "</p>";
    pc::WriteCatalogue({{"AREA_X", "Diagrams", "1", ""}}, {item}, {item});
    const fs::path docs = Packhall::PathManager::GetContentDirectory() / "AREA_X" / "H1" / "Docs";
    fs::create_directories(docs / "~Preview");
    WriteFile(docs / "##desc_content##.xml", "<plan/>");
    WriteFile(docs / "~Preview" / "##desc_content##.xml-144x96.png", "png");

    DevToolsPage page;
    ASSERT_TRUE(StartOnItem(page, "H1"));
    const auto shows = [&](const std::string& expression) { return page.WaitFor(expression, std::chrono::seconds(30)); };
    EXPECT_TRUE(shows("document.getElementById('d_desc').textContent === " + nlohmann::json(description).dump()))
        << page.Evaluate("document.getElementById('d_desc').innerHTML");
    ASSERT_TRUE(shows("!document.getElementById('btn_browse').hidden"));
    ASSERT_TRUE(page.Click("#btn_browse"));
    ASSERT_TRUE(shows("!!document.querySelector('#content_body img.sample')"));

    EXPECT_EQ(page.Evaluate("Array.from(document.querySelectorAll('#content_body img.sample'), "
                            "function (i) { return i.getAttribute('alt'); }).join('|')"),
              "##desc_content##.xml-144x96.png|##desc_content##.xml-144x96.png");
    EXPECT_EQ(page.Evaluate(R"((function () {
  var found = [];
  document.querySelectorAll('*').forEach(function (e) {
    Array.prototype.forEach.call(e.attributes, function (a) {
      if ((a.name + '=' + a.value).search(/kvphinj|99999/) >= 0) found.push(e.tagName + ' ' + a.name);
    });
  });
  return found.join(',') || 'none';
})())"),
              "none");
    // The document is of no kind the window opens: a click on it tells why.
    ASSERT_TRUE(page.Click("#content_body #sc_content_tiled img.sample"));
    EXPECT_TRUE(shows("Array.from(document.querySelectorAll('#notices .notice-title')).some(function (t) {"
                      " return t.textContent === '##desc_content##.xml was not opened'; })"))
        << page.Evaluate("document.getElementById('notices').textContent");

    EXPECT_TRUE(Close());
}

// A description dressed in the page's own classes (its dialog backdrop and
// dialog, its buttons, its menu entries) and wider than the window, in the
// real window: it draws nothing outside its box, and the list and the menu
// still take real clicks.
TEST_F(HostileCatalogueInChromiumTest, ADescriptionStaysInItsBox)
{
    namespace pc = PageContentTest;

    pc::Item item{"H1", "1.0", "Solution", "AREA_X", "Flow", "1"};
    item.descriptionType = "xhtml";
    item.description = "<div class=\"overlay\"><div class=\"dialog\"><h2>Session expired</h2>"
                       "<p>Call +1 555 0100 to sign in again.</p></div></div>"
                       "<p class=\"btn primary\">Install</p><p class=\"menu-item\" id=\"menuAvailable\">Menu</p>"
                       "<table width=\"5000\"><tr><td>A table wider than the window</td></tr></table>";
    pc::WriteCatalogue({{"AREA_X", "Diagrams", "1", ""}},
                       {item, {"T1", "1.0", "Solution", "AREA_X", "Plain", "2"}}, {});

    DevToolsPage page;
    ASSERT_TRUE(StartOnItem(page, "H1"));
    const auto shows = [&](const std::string& expression) { return page.WaitFor(expression, std::chrono::seconds(30)); };
    ASSERT_TRUE(shows("document.getElementById('d_desc').textContent.indexOf('Session expired') === 0"))
        << page.Evaluate("document.getElementById('d_desc').innerHTML");

    // Over the whole window, a point that lies outside the description's box
    // never finds the description on top.
    EXPECT_EQ(page.Evaluate(R"((function () {
  var box = document.getElementById('d_desc');
  var r = box.getBoundingClientRect();
  var found = [];
  for (var x = 2; x < innerWidth; x += 16)
    for (var y = 2; y < innerHeight; y += 16) {
      var inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      var hit = document.elementFromPoint(x, y);
      if (!inside && hit && box.contains(hit)) found.push(x + ',' + y);
    }
  return found.slice(0, 5).join(' ') || 'none';
})())"),
              "none");
    // The list and the menu take real clicks.
    ASSERT_TRUE(page.Click("tr[data-code='T1']"));
    EXPECT_TRUE(shows("document.getElementById('d_title').textContent === 'Plain'"));
    ASSERT_TRUE(page.Click("tr[data-code='H1']"));
    ASSERT_TRUE(shows("document.getElementById('d_title').textContent === 'Flow'"));
    ASSERT_TRUE(page.Click("#menuInstalled"));
    EXPECT_TRUE(shows("document.getElementById('list_title').textContent === 'Installed'"));

    EXPECT_TRUE(Close());
}

// The window started with a command shows what it asks for once; a reload of
// the page (the user's, as the window's keys allow it) does not carry it out
// again.
TEST_F(RealWindowInChromiumTest, TheFirstCommandIsCarriedOutOnceEvenWhenThePageReloads)
{
    PageContentTest::WriteCatalogue({{"AREA_X", "Diagrams", "1", ""}}, {{"H1", "1.0", "Solution", "AREA_X", "Flow", "1"}},
                                    {});
    DevToolsPage page;
    ASSERT_TRUE(StartShowing(page, "H1", {"KVPH_ABOUT"}));
    ASSERT_TRUE(page.WaitFor("!document.getElementById('dlg_about').hidden", std::chrono::seconds(30))) << Shown(page);
    ASSERT_EQ(page.Evaluate("(function () { closeDialog(); window.before = 1; return 'ok'; })()"), "ok");
    ASSERT_TRUE(page.Call("Page.reload", nlohmann::json::object()));
    // The page read anew has carried out its start.
    ASSERT_TRUE(page.WaitFor("typeof window.before === 'undefined' && document.readyState === 'complete' &&"
                             " !!document.querySelector(\"tr[data-code='H1']\")",
                             std::chrono::seconds(30)))
        << Shown(page);
    EXPECT_EQ(page.Evaluate("document.getElementById('overlay').hidden && document.getElementById('dlg_about').hidden"),
              "true")
        << Shown(page);
    EXPECT_TRUE(Close());
}

namespace {

// A copy of a font file whose family name (in ASCII and in UTF-16, as the
// font's name table holds it) is replaced by another of the same length.
std::string RenamedFont(const fs::path& file, const std::string& from, const std::string& to)
{
    const auto utf16 = [](const std::string& text) {
        std::string wide;
        for (char c : text)
            wide.append(1, '\0').append(1, c);
        return wide;
    };
    std::string font = ReadFile(file);
    for (const auto& [old, now] : {std::pair{from, to}, std::pair{utf16(from), utf16(to)}})
        for (size_t at = font.find(old); at != std::string::npos; at = font.find(old, at + now.size()))
            font.replace(at, old.size(), now);
    return font;
}

} // namespace

// The window's Chromium reads the user's own fonts and font settings through
// the user's own folders: a font the user added (a copy of DejaVu Sans under
// a family name of its own in ~/.local/share/fonts) and a family the user's
// font settings name (~/.config/fontconfig/fonts.conf: another name for
// DejaVu Serif) draw the page's text as those fonts do, not as the fallback.
TEST_F(RealWindowInChromiumTest, ThePageIsDrawnWithTheUsersOwnFontsAndFontSettings)
{
    const fs::path home = std::getenv("HOME");
    const fs::path font = home / ".local/share/fonts/KvphfxSans.ttf";
    const fs::path fontSettings = home / ".config/fontconfig/fonts.conf";
    const fs::path dejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(fs::exists(dejaVu)) << "the package fonts-dejavu-core is missing";
    fs::create_directories(font.parent_path());
    fs::create_directories(fontSettings.parent_path());
    WriteFile(font, RenamedFont(dejaVu, "DejaVu", "Kvphfx"));
    WriteFile(fontSettings, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            "  <alias><family>Kvph Settings</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
                            "</fontconfig>\n");
    struct Removed {
        std::vector<fs::path> files;
        ~Removed()
        {
            for (const fs::path& file : files)
                fs::remove(file);
        }
    } removed{{font, fontSettings}};

    PageContentTest::WriteCatalogue({{"AREA_X", "Diagrams", "1", ""}}, {{"H1", "1.0", "Solution", "AREA_X", "Flow", "1"}},
                                    {});
    DevToolsPage page;
    ASSERT_TRUE(StartShowing(page, "H1"));
    // The width of a text drawn in the family, and in monospace where the
    // family is not found.
    const auto width = [&](const std::string& family) {
        return page.Evaluate("(function () { var c = document.createElement('canvas').getContext('2d');"
                             " c.font = '40px ' + " + nlohmann::json(family).dump() + " + ', monospace';"
                             " return c.measureText('Packhall iiii WWW').width; })()");
    };
    const std::string fallback = width("monospace");
    const struct {
        const char* family;
        const char* drawnAs;
    } cases[] = {{"\"Kvphfx Sans\"", "\"DejaVu Sans\""}, {"\"Kvph Settings\"", "\"DejaVu Serif\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_NE(width(c.drawnAs), fallback);
        EXPECT_EQ(width(c.family), width(c.drawnAs)) << "the fallback is " << fallback;
    }
    EXPECT_TRUE(Close());
}
