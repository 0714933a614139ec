// The main page in the real headless Chromium: the window application with
// the real templates and the page router (host/KVPHPageTestHost.cpp), its
// services answering from a sample catalogue and reporting every call into a
// file. A screenshot of the main page is written to the build folder.
#include "DevToolsPage.h"
#include "PageContentFixture.h"
#include "WindowProgramRun.h"
#include "Model/PathManager.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include "DevToolsScreenshot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

using namespace PackhallTest;
namespace fs = boost::filesystem;

namespace {

// What the page does once its first list is there: a menu click, a page of
// another origin that posts commands, back to the catalogue with one item
// selected for the screenshot.
const char* kPageScript = R"(
document.getElementById('menuInstalled').click();
var p = location.href.replace(/main.*$/, '');
var attack = '<script>var p=' + JSON.stringify(p) + ';' +
  'function send(m, a, b) { var x = new XMLHttpRequest(); x.open(m, p + a, false); try { x.send(b); } catch (e) {} }' +
  'send("POST", "request?DoInstall", "x"); send("POST", "anything?DoUnInstall", "y");' +
  'send("GET", "request?DoInstall&z"); send("GET", "report_done");<\/script>';
var frame = document.createElement('iframe');
frame.style.display = 'none';
frame.src = 'data:text/html,' + encodeURIComponent(attack);
document.body.appendChild(frame);
document.getElementById('menuGallerine').click();
selectItem('BUS_PROC');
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

TEST_F(PageInChromiumTest, MainPageTalksToTheRouterAndRefusesOtherOrigins)
{
    const pid_t window = Start({});

    // The main page came from its templates and asked for the catalogue list;
    // the page script then clicked a menu entry.
    ASSERT_TRUE(WaitForReport("list menuGallerine|")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("list menuInstalled|")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("execute get_downloading_products"));

    // Commands from a page of another origin reach no service.
    ASSERT_TRUE(WaitForReport("other site done")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Reported("refused POST request?DoInstall from ")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Reported("refused POST anything?DoUnInstall from ")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(Reported("refused GET request?DoInstall&z from ")) << ::testing::PrintToString(Lines());
    for (const std::string& line : Lines())
        EXPECT_EQ(line.find("execute DoInstall"), std::string::npos) << line;

    // The selected item's details were asked for, each argument apart.
    EXPECT_TRUE(WaitForReport("execute need_install_product|BUS_PROC|KVORV")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("content BUS_PROC"));

    const std::string png = PackhallDemo::CaptureScreenshot(port, "/main", "", std::chrono::seconds(20));
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::ofstream(PACKHALL_TEST_SCREENSHOT, std::ios::binary) << png;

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

// The window application itself (its copy beside stand-ins of the agents)
// over a catalogue in its queue folders: an install started on the page is
// handed to the queue, and the page shows the progress and then the
// installed state as the downloader's and installer's files appear.
TEST(InstallInChromiumTest, InstallFromThePageShowsProgressAndTheInstalledState)
{
    namespace pc = PageContentTest;
    TempRoot root;
    TempDir bin;
    TempDir reports;
    const unsigned short port = FreePort();
    ScopedEnv settings("PACKHALL_SERVER_SETTINGS", (root.Path() / "server.conf").string());
    ScopedEnv resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR);
    ScopedEnv reportEnv("PACKHALL_CHILD_REPORT_DIR", reports.Str());
    WriteFile(root.Path() / "server.conf", "page-prefix = https://kvph-page.invalid/ph/\n"
                                           "remote-debugging-port = " + std::to_string(port) + "\n");
    const fs::path window = CopyProgram(KVPH_PROGRAM, bin.Path(), "KVPHwnd");
    for (const char* agent : {"KVPHupd", "KVPHdwnld", "KVPHinst", "KVPHbln"})
        CopyProgram(PACKHALL_TEST_CHILD, bin.Path(), agent);
    const pc::Item item{"S1", "1.0", "Solution", "AREA1", "Flow charts", "1"};
    pc::WriteCatalogue({{"AREA1", "Diagrams", "1", ""}}, {item}, {});
    using Packhall::PathManager;
    const fs::path selected = PathManager::ProvideSelectedDirectory(), downloaded = PathManager::ProvideDownloadsDirectory(),
                   temp = PathManager::ProvideTempDirectory(), installed = PathManager::ProvideCurrUserInstalledDirectory();

    const pid_t pid = Start(window.string(), {});
    DevToolsPage page;
    ASSERT_TRUE(WaitUntil([&] { return page.Connect(port, "/main"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitUntil([&] { return page.Evaluate("!!document.querySelector(\"tr[data-code='S1']\")") == "true"; },
                          std::chrono::seconds(30)));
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
    EXPECT_EQ(TakeStartedPrograms(reports.Path(), 1), std::vector<std::string>{"KVPHbln"});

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

    ::kill(pid, SIGTERM);
    EXPECT_EQ(0, WaitForExit(pid));
}
