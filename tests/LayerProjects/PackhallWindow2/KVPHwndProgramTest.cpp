// The window application against the real headless Chromium, and its start
// failures. The program runs as a child on a temporary root; its test page
// reports into a file that the test reads.
#include "DevToolsPage.h"
#include "WindowProgramRun.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHCommandChannel.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/ChildProgram.h"
#include "support/ProgramAsUser.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PackhallTest;
namespace fs = boost::filesystem;

namespace {

// A later copy ends with 666, which the system hands on as its low byte.
constexpr int kAnotherCopyStatus = 666 & 0xFF;

class KVPHwndProgramTest : public ::testing::Test {
protected:
    KVPHwndProgramTest()
        : settings(kSettingsVariable(), (root.Path() / "server.conf").string()),
          report(kReportVariable(), (root.Path() / "report.txt").string()),
          alerts("PACKHALL_ALERT_RECORD", (root.Path() / "alerts.txt").string())
    {
        WriteFile(root.Path() / "server.conf", "page-prefix = https://kvph-test.invalid/pages/\n");
    }
    // A failed test leaves nothing running (a Chromium holding the test's
    // output open would keep the test run waiting).
    ~KVPHwndProgramTest() override
    {
        KillStarted();
        for (const std::string& pid : ProcessesUsing(root.Path()))
            SignalDescendant(std::stoi(pid), SIGKILL);
    }
    static const char* kSettingsVariable() { return "PACKHALL_SERVER_SETTINGS"; }
    static const char* kReportVariable() { return "KVPH_TEST_REPORT"; }

    std::vector<std::string> Lines() { return ReportLines(root.Path() / "report.txt"); }
    bool Reported(const std::string& line) { return ReportHas(root.Path() / "report.txt", line); }
    // Chromium's start dominates: on a loaded machine it takes far longer
    // than the few seconds it takes otherwise.
    bool WaitForReport(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        return WaitUntil([&] { return Reported(line); }, limit);
    }
    bool NoChromiumLeft()
    {
        return WaitUntil([&] { return ProcessesUsing(root.Path()).empty(); }, std::chrono::seconds(10));
    }

    TempRoot root;
    ScopedEnv settings;
    ScopedEnv report;
    ScopedEnv alerts;
};

} // namespace

TEST_F(KVPHwndProgramTest, ShowsThePageTakesCommandsFromLaterCopiesAndEndsWithItsWindow)
{
    // The window frame of the last run, smaller than the window may be.
    const fs::path browser = root.Home() / ".cache/Norvane/Packhall/Browser";
    fs::create_directories(browser);
    ASSERT_EQ(0, ::chmod(browser.c_str(), 0700));
    WriteFile(browser / "KVPHwnd_frame", "30 40 500 400\n");

    const pid_t first = Start(KVPH_TEST_HOST, {"KVPH_ABOUT"});

    // The first page came from interception, with platform() in it from the
    // first script on, and no context menu or drop.
    ASSERT_TRUE(WaitForReport("loaded ?KVPH_ABOUT platform=mac mac")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitForReport("refused contextmenu=true drop=true"));
    EXPECT_TRUE(WaitForReport("frame platform=mac"));
    // Script run by native code changed the page.
    EXPECT_TRUE(WaitForReport("native changed"));
    // The page's menu reached the delegate, which sent the command back.
    EXPECT_TRUE(WaitForReport("menu empty"));
    EXPECT_TRUE(WaitForReport("command KVPH_NEWS"));
    // A popup has its own platform() and may close itself.
    EXPECT_TRUE(WaitForReport("popup platform=mac"));
    // The window came back where it was, at its smallest size, and its frame
    // is kept.
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(browser / "KVPHwnd_frame") == "30 40 960 650\n"; }))
        << ReadFile(browser / "KVPHwnd_frame");

    // A later copy forwards its KVPH_ arguments, in order and exactly, and
    // ends with 666.
    const std::string odd = "KVPH_it's \\ \"q\"\t";
    const pid_t second = Start(KVPH_TEST_HOST, {"KVPH_HELP", "-mode", odd});
    EXPECT_EQ(kAnotherCopyStatus, WaitForExit(second));
    ASSERT_TRUE(WaitForReport("command " + odd)) << ::testing::PrintToString(Lines());
    auto lines = Lines();
    auto help = std::find(lines.begin(), lines.end(), "command KVPH_HELP");
    EXPECT_LT(help, std::find(lines.begin(), lines.end(), "command " + odd));
    EXPECT_FALSE(Reported("command -mode"));

    // Closing the window ends the program with 0 and leaves no Chromium.
    ::kill(first, SIGTERM);
    EXPECT_EQ(0, WaitForExit(first));
    EXPECT_TRUE(NoChromiumLeft()) << ::testing::PrintToString(ProcessesUsing(root.Path()));

    // Chromium's profile is in the user's own browser folder, closed to
    // other users, and so are the files of Chromium's own that it lets be
    // placed (its configuration folder with its crash reports, its cache):
    // none of them lands in the user's configuration or cache folders.
    struct stat st {};
    ASSERT_EQ(0, ::stat(browser.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_TRUE(fs::exists(browser / "localStorage" / "Default"));
    EXPECT_TRUE(fs::exists(browser / "config" / "chromium")) << ::testing::PrintToString(FolderNames(browser));
    for (const char* own : {".config/chromium", ".cache/chromium"})
        EXPECT_FALSE(fs::exists(root.Home() / own)) << own;
}

// Commands of later copies that come while the window is still starting,
// long before its page is there, wait for the page and reach it after the
// start's own command, in the order sent and once each; and so does a
// command around a reload of the page, while the commands the page had
// already are not sent again.
TEST_F(KVPHwndProgramTest, CommandsThatComeBeforeThePageWaitForIt)
{
    const unsigned short port = FreePort();
    WriteFile(root.Path() / "server.conf",
              "page-prefix = https://kvph-test.invalid/pages/\nremote-debugging-port = " + std::to_string(port) + "\n");
    const pid_t first = Start(KVPH_TEST_HOST, {"KVPH_ABOUT"});
    // The running copy takes commands (it holds the single-instance lock
    // and listens) before it starts Chromium.
    const std::string socket = LKVPHCommandChannel::SocketPath(KVPH_TEST_HOST);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(socket); })) << socket;
    EXPECT_EQ(kAnotherCopyStatus, WaitForExit(Start(KVPH_TEST_HOST, {"KVPH_HELP", "KVPH_MYACCOUNT"})));

    ASSERT_TRUE(WaitForReport("command KVPH_MYACCOUNT")) << ::testing::PrintToString(Lines());
    const auto count = [&](const std::string& line) {
        const auto lines = Lines();
        return std::count(lines.begin(), lines.end(), line);
    };
    const auto at = [&](const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("loaded ?KVPH_ABOUT platform=mac mac"), at("command KVPH_HELP")) << ::testing::PrintToString(Lines());
    EXPECT_LT(at("command KVPH_HELP"), at("command KVPH_MYACCOUNT")) << ::testing::PrintToString(Lines());

    // The page reloads; a command comes meanwhile.
    DevToolsPage page;
    ASSERT_TRUE(page.ConnectWithin(port, "/pages/main", std::chrono::seconds(20)));
    ASSERT_TRUE(page.Call("Page.reload", nlohmann::json::object()));
    EXPECT_EQ(kAnotherCopyStatus, WaitForExit(Start(KVPH_TEST_HOST, {"KVPH_ACCOUNT"})));
    ASSERT_TRUE(WaitForReport("command KVPH_ACCOUNT")) << ::testing::PrintToString(Lines());
    EXPECT_TRUE(WaitUntil([&] { return count("loaded ?KVPH_ABOUT platform=mac mac") == 2; }))
        << ::testing::PrintToString(Lines());
    // And one sent once the reload is over.
    EXPECT_EQ(kAnotherCopyStatus, WaitForExit(Start(KVPH_TEST_HOST, {"KVPH_PROXY"})));
    ASSERT_TRUE(WaitForReport("command KVPH_PROXY")) << ::testing::PrintToString(Lines());
    for (const char* command : {"KVPH_HELP", "KVPH_MYACCOUNT", "KVPH_ACCOUNT", "KVPH_PROXY"})
        EXPECT_EQ(1, count(std::string("command ") + command)) << command << " " << ::testing::PrintToString(Lines());

    ::kill(first, SIGTERM);
    EXPECT_EQ(0, WaitForExit(first));
    EXPECT_TRUE(NoChromiumLeft()) << ::testing::PrintToString(ProcessesUsing(root.Path()));
}

TEST_F(KVPHwndProgramTest, ChromiumThatDiesEndsTheProgramWithAFailure)
{
    const pid_t program = Start(KVPH_TEST_HOST, {});
    ASSERT_TRUE(WaitForReport("native changed")) << ::testing::PrintToString(Lines());
    const std::vector<pid_t> children = ChildrenOf(program);
    ASSERT_EQ(1u, children.size());
    ASSERT_TRUE(SignalDescendant(children.front(), SIGKILL));
    EXPECT_EQ(1, WaitForExit(program));
    EXPECT_TRUE(NoChromiumLeft()) << ::testing::PrintToString(ProcessesUsing(root.Path()));
}

TEST_F(KVPHwndProgramTest, ABrowserThatCannotStartOrEndsAtOnceIsAFailure)
{
    for (const char* browser : {"/nonexistent/chromium", "/bin/true", "/bin/false"}) {
        SCOPED_TRACE(browser);
        WriteFile(root.Path() / "server.conf",
                  std::string("page-prefix = https://kvph-test.invalid/\nbrowser-program = ") + browser + "\n");
        EXPECT_EQ(1, WaitForExit(Start(KVPH_PROGRAM, {"KVPH_ABOUT"})));
    }
    // Without a page prefix there is nothing to show.
    WriteFile(root.Path() / "server.conf", "page-prefix = http://kvph-test.invalid/\n");
    EXPECT_EQ(1, WaitForExit(Start(KVPH_PROGRAM, {})));
}

TEST_F(KVPHwndProgramTest, LaterCopiesEndInTimeWhileTheRunningCopyHangs)
{
    // A running copy that hangs, as later copies see it: it holds the
    // single-instance lock and listens for commands, but its loop never runs,
    // so nothing is accepted and the socket's queue fills up.
    Packhall::Linux::ELockResult_t result;
    const int lock = Packhall::Linux::TakeSingleInstanceLockDescriptor(KVPH_PROGRAM, result);
    ASSERT_GE(lock, 0);
    LKVPHCommandChannel hung;
    ASSERT_TRUE(hung.Listen(LKVPHCommandChannel::SocketPath(KVPH_PROGRAM), [](const std::string&) {}));

    // More copies than the queue holds, all at once: every one gives up
    // after its patience and ends as a later copy.
    std::vector<pid_t> copies;
    for (int i = 0; i < 12; ++i)
        copies.push_back(Start(KVPH_PROGRAM, {"KVPH_NEWS"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t copy : copies) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        EXPECT_EQ(kAnotherCopyStatus, WaitForExit(copy, std::max(left, std::chrono::milliseconds(1)))) << copy;
    }
    ::close(lock);
}

// Without the address of its pages the window cannot open: it says why in an
// alert, naming the settings file to write or mend and where.
TEST_F(KVPHwndProgramTest, MissingSettingsAreExplainedInAnAlert)
{
    const fs::path named = root.Path() / "server.conf";
    const fs::path user = root.Home() / ".config" / "Norvane" / "Packhall" / "server.conf";
    struct Case {
        const char* name;
        const char* content; // null: no file at the named path
        mode_t mode;
        bool unnamed;        // no PACKHALL_SERVER_SETTINGS
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"no file anywhere", nullptr, 0644, true,
         {"No settings file names the catalogue server. Write one at " + user.string() + " (for you alone) or at "
              + (root.SystemRoot() / "etc/Norvane/Packhall/server.conf").string(),
          "\"catalogue-origin = https://catalogue.example\""}},
        {"the named file is missing", nullptr, 0644, false,
         {"The settings file " + named.string() + " (named by PACKHALL_SERVER_SETTINGS) does not exist"}},
        {"only the template's comments", "# catalogue-origin = https://catalogue.example\n", 0644, false,
         {"The settings file " + named.string() + " gives no address for the window's pages",
          "\"catalogue-origin = https://catalogue.example\""}},
        {"a plain http address", "page-prefix = http://kvph-test.invalid/\n", 0644, false,
         {"gives no address for the window's pages"}},
        {"others may change it", "catalogue-origin = https://catalogue.example\n", 0664, false,
         {"The settings file " + named.string() + " is not used: it must belong to you or to root"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(named);
        fs::remove(root.Path() / "alerts.txt");
        if (c.content) {
            WriteFile(named, c.content);
            fs::permissions(named, static_cast<fs::perms>(c.mode));
        }
        std::unique_ptr<ScopedEnv> unnamed;
        if (c.unnamed)
            unnamed = std::make_unique<ScopedEnv>(kSettingsVariable(), "");
        EXPECT_EQ(1, WaitForExit(Start(KVPH_PROGRAM, {})));
        const std::string alert = ReadFile(root.Path() / "alerts.txt");
        EXPECT_EQ(0u, alert.find("title=Kestrova Packhall is not set up\tmessage=")) << alert;
        for (const std::string& text : c.expected)
            EXPECT_NE(alert.find(text), std::string::npos) << text << "\n" << alert;
    }
}

// A server account file the window may not use: without the account the
// catalogue stays empty, so an alert says which file and why; the window
// opens all the same (here its browser ends at once).
TEST_F(KVPHwndProgramTest, AnUnusableAccountFileIsExplainedInAnAlert)
{
    const fs::path account = root.Path() / "server-account";
    WriteFile(account, "login = u\npassword = p\n");
    fs::permissions(account, static_cast<fs::perms>(0644));
    WriteFile(root.Path() / "server.conf", "page-prefix = https://kvph-test.invalid/\nbrowser-program = /bin/false\n");
    EXPECT_EQ(1, WaitForExit(Start(KVPH_PROGRAM, {})));
    const std::string alert = ReadFile(root.Path() / "alerts.txt");
    EXPECT_EQ(0u, alert.find("title=Kestrova Packhall is not set up\tmessage=The server account file " +
                             account.string() + " is not used"))
        << alert;
}

// A user who cannot write the folders all users share (not in the group the
// install gave them), and a machine without the all-users folder: the window
// cannot open, and an alert says why and what to do; the log says the same.
TEST_F(KVPHwndProgramTest, SharedFoldersTheUserCannotWriteAreExplainedInAnAlert)
{
    const SOtherUser outsider{12345, 12345, {}};
    const gid_t productGroup = 12346;
    const fs::path product = root.SystemRoot() / "var/lib/Norvane/Kestrova Packhall";
    HandPerUserFoldersTo(root, outsider);
    struct Case {
        const char* name;
        bool allUsersFolder;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a user outside the product's group", true,
         {"you (user 12345) cannot write in " + product.string(),
          "Ask the administrator to add you to the group \"12346\" of Kestrova Packhall (usermod -a -G 12346 12345)"}},
        {"no all-users folder", false,
         {"the folder " + (root.SystemRoot() / "var/lib").string() + " does not exist",
          "ask the administrator to install it"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.SystemRoot() / "var");
        if (c.allUsersFolder) {
            // As the install makes it: root's, setgid to the product's group.
            fs::create_directories(product);
            for (const fs::path& folder : {product.parent_path(), product}) {
                ASSERT_EQ(0, ::chown(folder.c_str(), 0, productGroup));
                ASSERT_EQ(0, ::chmod(folder.c_str(), 02775));
            }
        }
        // The alert record is written by the user's program.
        WriteFile(root.Path() / "alerts.txt", "");
        ASSERT_EQ(0, ::chmod((root.Path() / "alerts.txt").c_str(), 0666));

        const SChildRun run = RunAsUser(outsider, KVPH_PROGRAM, {});
        EXPECT_EQ(1, run.status) << run.stderrText;
        const std::string alert = ReadFile(root.Path() / "alerts.txt");
        EXPECT_EQ(0u, alert.find("title=Kestrova Packhall is not set up\tmessage=Kestrova Packhall cannot use the "
                                 "folders it shares with the other users of this computer: "))
            << alert;
        for (const std::string& text : c.expected) {
            EXPECT_NE(alert.find(text), std::string::npos) << text << "\n" << alert;
            EXPECT_NE(run.stderrText.find(text), std::string::npos) << text << "\n" << run.stderrText;
        }
        EXPECT_EQ(run.stderrText.find("not the user's own"), std::string::npos) << run.stderrText;
    }
}
