/*
 * Tests how link addresses and action strings are carried out: OpenURL, LaunchPHUrl, OpenFile,
 * performAction, getActionUrl and the Linux OpenFileFromApplicationDirectory. The fixture installs
 * a recording desktop opener as the process-wide instance, so every hand-off to the desktop lands
 * in its calls list as a string. Programs the code starts report into the folder named by
 * PACKHALL_CHILD_REPORT_DIR, and Started reads those reports back as "program argument" lines.
 * Each case checks both the boolean answer and exactly what was started or opened, so a refused
 * address must start and open nothing.
 */
#include "Tools/PlatformSpecificFunctions/ActionFunctions.h"
#include "Tools/PlatformSpecificFunctions/Linux/LDesktopOpener.h"

#include "Model/PathManager.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallTest;
using Packhall::PathManager;

namespace {

// Records what would have gone to the desktop.
class RecordingOpener : public Packhall::IPHDesktopOpener {
public:
    // Ignores the document and answers whatever the test stored in defaultApplication, so each
    // case chooses the editor the desktop would name.
    fs::path GetDefaultApplication(const fs::path&) override { return defaultApplication; }
    bool OpenInApplication(const fs::path& application, const fs::path& document) override
    {
        calls.push_back("app " + application.string() + " " + document.string());
        return true;
    }
    // Records "desktop <target>" with the target as handed over, which lets tests check that an
    // address reached the desktop whole and unchanged.
    bool OpenWithDesktop(const std::string& target) override
    {
        calls.push_back("desktop " + target);
        return true;
    }

    fs::path defaultApplication;
    // Every desktop hand-off in call order; tests clear it between cases.
    std::vector<std::string> calls;
};

class Actions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installs the recorder before each test so that no call reaches the real desktop opener.
        Packhall::IPHDesktopOpener::SetInstance(&opener);
        reports = dir / "reports";
        // The reports folder has to exist before any program starts, because started programs
        // write their reports into it.
        fs::create_directories(reports);
    }
    void TearDown() override
    {
        // Clears the global pointer before the fixture, and the opener member with it, is
        // destroyed.
        Packhall::IPHDesktopOpener::SetInstance(nullptr);
        // The stand-ins the code started may still be ending.
        EndSiblingStandIns();
    }

    // The stand-in programs started since the last call, as "program argument"
    // lines ("program" alone when started without argument).
    std::vector<std::string> Started(size_t expected) { return TakeStartedPrograms(reports, expected); }

    // A fresh temporary folder for each test; the reports path and the environment value both
    // point inside it.
    TempDir dir;
    fs::path reports;
    RecordingOpener opener;
    // Members are built in declaration order, so dir already exists when this value is computed;
    // the variable stays set for the fixture's lifetime.
    ScopedEnv reportDir{"PACKHALL_CHILD_REPORT_DIR", (dir / "reports").string()};
};

} // namespace

// A browse address reaches the window application only with a command meant
// for links, and then whole; the others start nothing.
TEST_F(Actions, BrowseAddressesSendOnlyTheWindowCommandsMeantForLinks)
{
    // Each case gives an address, the expected return of OpenURL, and the exact list of programs
    // it must start.
    struct Case {
        const char* address;
        bool answer;
        std::vector<std::string> started;
    };
    // Escapes are decoded before the check, so %5F yields the same command as an underscore. An
    // escaped separator (%3B) does not split the text into two commands; the whole address is
    // refused. The quit and cancel-all commands, a command with text before its prefix, and any
    // change of letter case in the scheme or verb are also refused.
    const Case cases[] = {
        {"kestrovaph:ph_browse;KVPH_NEWS", true, {"KVPHwnd KVPH_NEWS"}},
        {"kestrovaph:ph_browse;KVPH%5FABOUT", true, {"KVPHwnd KVPH_ABOUT"}},
        {"kestrovaph:ph_browse;KVPH_QUIT", false, {}},
        {"kestrovaph:ph_browse;KVPH_CANCELALLDOWNLOADS", false, {}},
        {"kestrovaph:ph_browse;sbKVPH_X", false, {}},
        {"kestrovaph:ph_browse;KVPH_NEWS%3BKVPH_QUIT", false, {}},
        {"KESTROVAPH:ph_browse;KVPH_NEWS", false, {}},
        {"Kestrovaph:PH_BROWSE;KVPH_QUIT", false, {}},
    };
    for (const Case& c : cases) {
        // The address text is appended to any failure message, so a mismatch names the case that
        // caused it.
        EXPECT_EQ(Packhall::OpenURL(CJXString::FromUTF8String(c.address)), c.answer) << c.address;
        // Checked after every case, which ties each start to its own address and empties the
        // reports before the next case.
        EXPECT_EQ(Started(c.started.size()), c.started) << c.address;
    }
    // After all cases nothing more has started, and no browse address reached the desktop opener.
    EXPECT_TRUE(Started(0).empty());
    EXPECT_TRUE(opener.calls.empty());
}

// Documents open only when they pass the link document filter: plain
// documents inside the home folder (or the content folder), never a file the
// desktop would run, never one outside.
TEST_F(Actions, OpenAddressesOpenOnlyPlainDocuments)
{
    // The document has to lie under HOME, because the link filter accepts only documents inside
    // the home (or content) folder.
    const fs::path home(getenv("HOME"));
    const fs::path doc = home / "my doc\xc3\xa4.kvd";
    WriteFile(doc, "content");
    // The address carries the file name percent-escaped, while the opener must receive the plain
    // path; the escapes are therefore decoded before the file is looked up.
    const std::string escaped = "kestrovaph:ph_open;" + (home / "my%20doc%C3%A4.kvd").string();
    EXPECT_TRUE(Packhall::OpenURL(CJXString::FromUTF8String(escaped.c_str())));
    EXPECT_EQ(opener.calls, std::vector<std::string>{"desktop " + doc.string()});

    // Executables, scripts, web pages, folders, files outside, missing files,
    // bad escapes: nothing is opened.
    const fs::path tool = home / "tool.kvd";
    // Its content starts with a #! line, and the next line makes it executable by its owner, so it
    // must be refused despite its document extension.
    WriteFile(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::owner_all);
    WriteFile(home / "install.sh", "echo\n");
    WriteFile(home / "page.html", "<p>x</p>");
    WriteFile(dir / "elsewhere.kvd", "x");
    opener.calls.clear();
    // Each target fails for its own reason: an executable, a script, a web page, a folder, a file
    // outside home, a system file, escaped .. segments climbing out of home, a missing file, a
    // malformed escape, and an escaped NUL byte.
    for (const std::string& target :
         {tool.string(), (home / "install.sh").string(), (home / "page.html").string(), home.string(),
          (dir / "elsewhere.kvd").string(), std::string("/etc/passwd"), home.string() + "/%2e%2e/%2e%2e/etc/passwd",
          (home / "missing.kvd").string(), home.string() + "/bad%zz", home.string() + "/nul%00.kvd"}) {
        std::string address = "kestrovaph:ph_open;" + target;
        EXPECT_FALSE(Packhall::OpenURL(CJXString::FromUTF8String(address.c_str()))) << address;
    }
    // The scheme and verb are matched case-sensitively, so the upper-case form of an address that
    // otherwise opens is refused.
    EXPECT_FALSE(Packhall::OpenURL(CJXString::FromUTF8String(("KESTROVAPH:PH_OPEN;" + doc.string()).c_str())));
    EXPECT_TRUE(opener.calls.empty());
    // An empty path is refused by OpenFile itself.
    EXPECT_FALSE(Packhall::OpenFile(fs::path()));
}

TEST_F(Actions, OtherAddressesGoToTheDesktopOnlyForKnownSchemes)
{
    struct Case {
        const char* address;
        bool answer;
        bool opened;
    };
    // Only http, https and the lower-case kestrovaph scheme reach the desktop. An address that
    // cannot be parsed (one with a blank, or the empty string) still answers true but opens
    // nothing, so a true answer does not mean that anything opened.
    const Case cases[] = {
        {"https://www.example.com/solutions?id=1&x=%20", true, true},
        {"http://127.0.0.1:8080/news", true, true},
        {"KESTROVAPH:PH_OPEN;/etc/passwd", false, false}, // another letter case: ignored
        {"Kestrovaph:ph_other;x", false, false},
        {"kestrovaph:ph_other;x", true, true},
        {"phopen:///etc/passwd", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"smb://host/share", false, false},
        {"https://www.example.com/with blank", true, false}, // cannot be parsed: nothing opens
        {"", true, false},
    };
    for (const auto& c : cases) {
        opener.calls.clear();
        EXPECT_EQ(Packhall::OpenURL(CJXString::FromUTF8String(c.address)), c.answer) << c.address;
        // When an address opens, the desktop gets it exactly as given, with no re-escaping.
        if (c.opened)
            EXPECT_EQ(opener.calls, std::vector<std::string>{std::string("desktop ") + c.address});
        else
            EXPECT_TRUE(opener.calls.empty()) << c.address;
    }
}

TEST_F(Actions, LaunchAddressesStartOnlyTheSystemsOwnPrograms)
{
    // The real program paths come from PathManager; a phlaunch address names a program by its full
    // path, with the argument after the '?'.
    const std::string wnd = PathManager::GetUserInterfaceModulePHUrl().string();
    const std::string upd = PathManager::GetUpdateCheckerModulePHUrl().string();
    EXPECT_TRUE(Packhall::OpenURL(CJXString::FromUTF8String(("phlaunch://" + wnd + "?KVPH_ACCOUNT").c_str())));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHwnd KVPH_ACCOUNT"});
    // LaunchPHUrl accepts the same address form directly, and the argument text after the '?'
    // reaches the program as written, blanks included.
    EXPECT_TRUE(Packhall::LaunchPHUrl(CJXString::FromUTF8String(("phlaunch://" + upd + "?-Reindex -Silent").c_str())));
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHupd -Reindex -Silent"});
    // A browser may have escaped the argument on the way.
    EXPECT_TRUE(Packhall::LaunchPHUrl(CJXString::FromUTF8String(("phlaunch://" + upd + "?-Reindex%20-Silent").c_str())));
    // %20 is decoded, so the escaped and the plain form start the same command.
    EXPECT_EQ(Started(1), std::vector<std::string>{"KVPHupd -Reindex -Silent"});

    // Other programs, and arguments the programs may not take from a link:
    // the window's commands for other programs, a document for the update
    // checker.
    const fs::path other = CopyProgram(PACKHALL_TEST_CHILD, dir / "bin", "KVPHwnd");
    // The document really exists, so refusing it as the update checker's argument cannot rest on
    // the file being missing.
    const fs::path crafted = fs::path(getenv("HOME")) / "Documents" / "crafted.phdx";
    fs::create_directories(crafted.parent_path());
    WriteFile(crafted, "<PackhallDocument/>");
    // Refused, in order: a shell, a same-named copy elsewhere, a path with extra characters, a
    // path reaching the program through .., an empty launch address, the window's quit and
    // cancel-all commands, a document as the update checker's argument (alone or after a flag),
    // and an upper-case scheme.
    for (const std::string& address : {std::string("phlaunch:///bin/sh?-c id"), "phlaunch://" + other.string() + "?x",
                                       "phlaunch://" + wnd + "x?y", "phlaunch://" + wnd + "/../KVPHwnd?y",
                                       std::string("phlaunch://"), "phlaunch://" + wnd + "?KVPH_QUIT",
                                       "phlaunch://" + wnd + "?KVPH_CANCELALLDOWNLOADS",
                                       "phlaunch://" + upd + "?" + crafted.string(),
                                       "phlaunch://" + upd + "?-Silent " + crafted.string(),
                                       "PHLAUNCH://" + wnd + "?KVPH_NEWS"}) {
        EXPECT_FALSE(Packhall::OpenURL(CJXString::FromUTF8String(address.c_str()))) << address;
    }
    EXPECT_TRUE(Started(0).empty());
    EXPECT_TRUE(opener.calls.empty());
}

TEST_F(Actions, ActionStringsAreCarriedOutByTheirExactPrefix)
{
    struct Case {
        const wchar_t* action;
        bool answer;
        std::vector<std::string> started;
        std::vector<std::string> opened;
    };
    // The handler is chosen by the exact, case-sensitive prefix. "prefs" needs its trailing blank:
    // "prefs " and "prefs manual" open the proxy page with the rest appended, while bare "prefs"
    // fails. wnd, upd and open answer true once the prefix matches, even when the command behind
    // it is refused and nothing starts or opens. An unknown or wrongly cased prefix, or an empty
    // string, answers false.
    const Case cases[] = {
        {L"prefs ", true, {"KVPHwnd KVPH_PROXY "}, {}},
        {L"prefs manual", true, {"KVPHwnd KVPH_PROXY manual"}, {}},
        {L"prefs", false, {}, {}},
        {L"wnd KVPH_NEWS", true, {"KVPHwnd KVPH_NEWS"}, {}},
        {L"wnd KVPH_QUIT", true, {}, {}},
        {L"upd -Reindex -Silent", true, {"KVPHupd -Reindex -Silent"}, {}},
        {L"upd /home/user/Documents/crafted.phdx", true, {}, {}},
        {L"open https://www.example.com/", true, {}, {"desktop https://www.example.com/"}},
        {L"open file:///etc/passwd", true, {}, {}},
        {L"Open https://www.example.com/", false, {}, {}},
        {L"Cancel current", false, {}, {}},
        {L"", false, {}, {}},
    };
    for (const auto& c : cases) {
        opener.calls.clear();
        EXPECT_EQ(Packhall::performAction(CJXString(c.action)), c.answer);
        // Starts and desktop calls are compared after each case, so every action is held to
        // exactly what it started and opened.
        EXPECT_EQ(Started(c.started.size()), c.started);
        EXPECT_EQ(opener.calls, c.opened);
    }
}

TEST(ActionUrls, TurnActionsIntoAddresses)
{
    const std::string wnd = PathManager::GetUserInterfaceModulePHUrl().string();
    const std::string upd = PathManager::GetUpdateCheckerModulePHUrl().string();
    struct Case {
        const wchar_t* action;
        std::string url;
    };
    // getActionUrl only builds text. open passes its rest through unchanged, blank included; prefs
    // maps to the proxy browse page whatever follows it; wnd and upd become phlaunch addresses of
    // the real program paths; anything else, including an empty action, yields an empty string.
    const Case cases[] = {
        {L"open https://www.example.com/a b", "https://www.example.com/a b"},
        {L"prefs", "kestrovaph:ph_browse;KVPH_PROXY"},
        {L"prefs anything", "kestrovaph:ph_browse;KVPH_PROXY"},
        {L"wnd KVPH_NEWS", "phlaunch://" + wnd + "?KVPH_NEWS"},
        {L"upd -Reindex -Silent", "phlaunch://" + upd + "?-Reindex -Silent"},
        {L"", ""},
        {L"Cancel all", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(Packhall::getActionUrl(CJXString(c.action)).GetUTF8Buffer(), c.url.c_str());
}

TEST_F(Actions, DocumentsOpenInTheSuitesCopyOfTheirEditor)
{
    // The layout the lookup expects: the application's bin folder two levels below the suite
    // folder, and the editors in sibling folders of the suite.
    const fs::path suite = dir / "Kestrova Tollace 3";
    const fs::path appDir = suite / "Packhall" / "bin";
    fs::create_directories(appDir);
    const fs::path orvic = suite / "Kestrova Orvic" / "Kestrova Orvic";
    const fs::path lumet = suite / "Kestrova Lumet" / "Lumet";
    fs::create_directories(orvic.parent_path());
    fs::create_directories(lumet.parent_path());
    WriteFile(orvic, "");
    WriteFile(lumet, "");
    WriteFile(orvic.parent_path() / "viewer", "");
    const fs::path doc = dir / "diagram.kvd";
    WriteFile(doc, "x");

    struct Case {
        fs::path defaultApplication;
        std::string call;
    };
    // The default application's file name selects the suite's own editor: the first two cases both
    // lead to orvic and the third to lumet. A name the suite has no editor for, no default
    // application, or a program that is not one of the editors (the viewer) leaves the opening to
    // the desktop.
    const Case cases[] = {
        {"/usr/bin/Kestrova", "app " + orvic.string() + " " + doc.string()},
        {"/opt/x/Kestrova Orvic", "app " + orvic.string() + " " + doc.string()},
        {"/opt/x/Lumet", "app " + lumet.string() + " " + doc.string()},
        {"/opt/x/Sandre", "desktop " + doc.string()}, // the suite has no Sandre
        {"", "desktop " + doc.string()},
        // Another program (a terminal's editor, a viewer) is started by the
        // desktop as its entry says, not run with the document alone.
        {orvic.parent_path() / "viewer", "desktop " + doc.string()},
    };
    for (const auto& c : cases) {
        opener.calls.clear();
        opener.defaultApplication = c.defaultApplication;
        // The call answers true in every case; which way the document was opened shows only in the
        // recorded call.
        EXPECT_TRUE(Packhall::Linux::OpenFileFromApplicationDirectory(doc, appDir));
        EXPECT_EQ(opener.calls, std::vector<std::string>{c.call}) << c.defaultApplication;
    }

    // Without a suite folder above the program, the desktop opens it.
    opener.calls.clear();
    opener.defaultApplication = "/usr/bin/Kestrova";
    // This folder has no suite folder above it, so even a known default application falls back to
    // the desktop.
    EXPECT_TRUE(Packhall::Linux::OpenFileFromApplicationDirectory(doc, dir / "elsewhere" / "bin"));
    EXPECT_EQ(opener.calls, std::vector<std::string>{"desktop " + doc.string()});
}
