// The whole path with the real programs as child processes against the demo
// catalogue on the loopback server: the update checker brings the catalogue,
// a solution is downloaded and installed into the content folder, and the
// window's list page shows it installed; in the second case the window runs
// in the real headless Chromium and the user installs and uninstalls from
// its page.
#include "DemoCatalogue.h"
#include "DevToolsPage.h"

#include "LayerProjects/PackhallWindow2/WindowProgramRun.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHAboutData.h"
#include "LayerProjects/PackhallWindow2/kvphwnd/KVPHContentListGenerator.h"
#include "Model/AreaManager.h"
#include "Model/InstalledManager.h"
#include "Model/PHAvailableManager.h"
#include "Model/PHCategoryManager.h"
#include "Model/PathManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

namespace fs = boost::filesystem;
using Packhall::PathManager;
using PackhallTest::ScopedEnv;
using PackhallTest::WaitUntil;

// The solution both cases install, with its area.
const std::string kCode = "DEMO_FLOW_SWIM";
const std::string kArea = "AREA_FLOW";

class WholePath : public ::testing::Test {
protected:
    WholePath()
        : settingsFile(server.WriteSettings(root.Path())),
          settings(Packhall::PHServerSettings::kSettingsVariable, settingsFile.string()),
          resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR),
          reports("PACKHALL_CHILD_REPORT_DIR", (root.Path() / "reports").string()),
          backend("SECRET_BACKEND", "file"),
          keyring("SECRET_FILE_TEST_PATH", (root.Path() / "keyring").string()),
          keyringPassword("SECRET_FILE_TEST_PASSWORD", "test keyring")
    {
    }

    ~WholePath() override
    {
        PackhallTest::KillStarted();
        std::vector<fs::path> programs;
        for (const char* name : {"KVPHbln", "KVPHdwnld", "KVPHinst", "KVPHupd", "KVPHwnd"})
            programs.push_back(bin / name);
        PackhallTest::EndEveryCopy(programs);
    }

    // The demo catalogue on the server, the demo account signed in, and the
    // real agents in a folder of their own.
    void SetUp() override
    {
        fs::create_directories(content);
        std::string error;
        ASSERT_TRUE(PackhallDemo::FillDemoCatalogue(server, root.Path() / "packages", error)) << error;
        PackhallDemo::SignInDemoAccount();
        fs::create_directories(bin);
        PackhallTest::CopyProgram(PACKHALL_UPDATE_CHECKER, bin, "KVPHupd");
        PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
        PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    }

    // The update checker's launch check brings the whole catalogue: every
    // descriptor, the areas with their folder indexes.
    void BringTheCatalogue()
    {
        const fs::path checker = bin / "KVPHupd";
        ASSERT_GT(Packhall::Linux::SpawnProgram(checker, {"-Silent"}, true), 0);
        EXPECT_TRUE(WaitUntil([&] {
            for (const PackhallDemo::DemoSolution& solution : PackhallDemo::DemoSolutions())
                if (!fs::exists(PathManager::ProvideAvailableDirectory() / (solution.code + ".phdx")) ||
                    !fs::exists(content / solution.area / "~Index.scdx"))
                    return false;
            return fs::exists(PathManager::GetAreaListFilePath());
        }));
        PackhallTest::EndEveryCopy(checker);
        ASSERT_TRUE(fs::exists(PathManager::ProvideAvailableDirectory() / (kCode + ".phdx")));
    }

    fs::path InstalledDescriptor() const { return PathManager::ProvideCurrUserInstalledDirectory() / (kCode + ".phdx"); }

    PackhallTest::TempRoot root;
    const fs::path content = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    const fs::path installedContent = content / kArea / kCode;
    const fs::path bin = root.Path() / "bin";
    PackhallTest::CatalogueServer server;
    const fs::path settingsFile;
    ScopedEnv settings;
    ScopedEnv resources;
    ScopedEnv reports;
    ScopedEnv backend;
    ScopedEnv keyring;
    ScopedEnv keyringPassword;
};

TEST_F(WholePath, CatalogueToInstalledSolutionOnTheListPage)
{
    // Stand-ins of the window and the menu-bar agent: the page is checked in
    // this process.
    for (const char* name : {"KVPHwnd", "KVPHbln"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    BringTheCatalogue();

    // Queued as the page queues an install; the downloader fetches it and
    // hands it to the installer.
    fs::copy_file(PathManager::ProvideAvailableDirectory() / (kCode + ".phdx"),
                  PathManager::ProvideSelectedDirectory() / (kCode + ".phdx"));
    const pid_t pid = Packhall::Linux::SpawnProgram(bin / "KVPHdwnld", {}, false);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(InstalledDescriptor()); }, std::chrono::seconds(60)));
    EXPECT_TRUE(Packhall::Linux::WaitForChild(pid));
    EXPECT_TRUE(WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(bin / "KVPHinst"); }));
    EXPECT_EQ(PackhallTest::ReadFile(installedContent / "Shapes" / "ReadMe.txt"),
              "Swimlane Processes: a solution of the Packhall demo catalogue.\n");
    EXPECT_TRUE(fs::exists(installedContent / "Shapes" / (kCode + ".svg")));

    // The list page of installed solutions, from the real row template.
    Packhall::IAreaManager::GetInstance()->Update();
    Packhall::IPHCategoryManager::GetInstance()->Update();
    Packhall::IPHAvailableManager::GetInstance(Packhall::ProductTypeAll)->TryLoadFromDisk();
    Packhall::IInstalledManager::GetInstance()->TryLoadFromDisk();
    const std::string page = KVPHContentListGenerator::GetInstance()->GetContentList("menuInstalled", "");
    EXPECT_NE(page.find("Flowcharts"), std::string::npos) << page;
    EXPECT_NE(page.find("Swimlane Processes"), std::string::npos) << page;
    EXPECT_EQ(page.find("Brainstorming Maps"), std::string::npos) << page;
    const std::string catalogue = KVPHContentListGenerator::GetInstance()->GetContentList("menuGallerine", "");
    EXPECT_NE(catalogue.find("Brainstorming Maps"), std::string::npos) << catalogue;
    // Each application's view lists the solutions of the areas made for it.
    const struct {
        const char* menu;
        const char* area;
        const char* solution;
    } views[] = {{"menuKV", "Flowcharts", "Swimlane Processes"},
                 {"menuLUM", "Mind Maps", "Brainstorming Maps"},
                 {"menuSAN", "Organisation Charts", "Team Charts"}};
    for (const auto& view : views) {
        const std::string list = KVPHContentListGenerator::GetInstance()->GetContentList(view.menu, "");
        EXPECT_NE(list.find(view.area), std::string::npos) << view.menu << "\n" << list;
        EXPECT_NE(list.find(view.solution), std::string::npos) << view.menu << "\n" << list;
    }
}

// Every program real, the window in the headless Chromium: the user selects
// the solution in the catalogue list and presses Install; the window's
// bridge queues it and starts the menu-bar agent, which starts the
// downloader, which hands the package to the installer. The page then shows
// the solution installed; Uninstall (confirmed) removes it again.
TEST_F(WholePath, InstallAndUninstallFromThePageInChromium)
{
    PackhallTest::CopyProgram(PACKHALL_WINDOW, bin, "KVPHwnd");
    PackhallTest::CopyProgram(PACKHALL_BALLOON, bin, "KVPHbln");
    const unsigned short port = PackhallTest::FreePort();
    std::ofstream(settingsFile.string(), std::ios::app) << "remote-debugging-port = " << port << "\n";
    BringTheCatalogue();

    const pid_t window = PackhallTest::Start((bin / "KVPHwnd").string(), {});
    PackhallTest::DevToolsPage page;
    ASSERT_TRUE(page.ConnectWithin(port, "/main", std::chrono::seconds(60)));
    const std::string row = "#sol_list_box tr[data-code='" + kCode + "']";
    const auto shows = [&](const std::string& expression) { return page.WaitFor(expression, std::chrono::seconds(30)); };
    const auto visible = [](const std::string& id) { return "!document.getElementById('" + id + "').hidden"; };
    const std::string state = "document.querySelector(\"" + row + " .sol-state\").textContent";

    // The catalogue list, the solution selected, Install pressed.
    ASSERT_TRUE(shows("!!document.querySelector(\"" + row + "\")"));
    ASSERT_TRUE(page.Click(row));
    ASSERT_TRUE(shows(visible("btn_install")));
    ASSERT_TRUE(page.Click("#btn_install"));

    // Through the menu-bar agent, the downloader and the installer into the
    // content folder.
    EXPECT_TRUE(WaitUntil([&] { return Packhall::IsApplicationAlreadyRunning(bin / "KVPHbln"); }));
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(InstalledDescriptor()); }, std::chrono::seconds(60)));
    EXPECT_TRUE(WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(bin / "KVPHinst"); }));
    EXPECT_EQ(PackhallTest::ReadFile(installedContent / "Shapes" / "ReadMe.txt"),
              "Swimlane Processes: a solution of the Packhall demo catalogue.\n");
    EXPECT_TRUE(fs::exists(installedContent / "Shapes" / (kCode + ".svg")));

    // The page shows it installed: the row's mark and Uninstall in place of
    // Install.
    EXPECT_TRUE(shows(state + " === 'Installed'"))
        << page.Evaluate(state) << "; installed for the window: " << page.Evaluate("askBool('is_installed', '" + kCode + "')")
        << "; its descriptor there: " << fs::exists(InstalledDescriptor());
    EXPECT_TRUE(shows(visible("btn_uninstall") + " && !" + visible("btn_install")));

    // Its content: one pair of switches between tiles and list, and the
    // drawing shown as its own picture.
    page.Evaluate("browseContent('" + kCode + "')");
    ASSERT_TRUE(shows(visible("content_view")));
    EXPECT_EQ(page.Evaluate("Array.from(document.querySelectorAll('#content_view .seg, #content_view td.switch'))"
                            ".filter(function (e) { var r = e.getBoundingClientRect(); return r.width > 0 && "
                            "r.height > 0; }).length"),
              "2");
    const std::string drawing = "document.querySelector('#sc_content_tiled img.sample[src$=\"" + kCode + ".svg\"]')";
    EXPECT_TRUE(shows("!!" + drawing + " && " + drawing + ".complete && " + drawing + ".naturalWidth > 0"))
        << page.Evaluate("document.getElementById('content_body').innerHTML");
    page.Evaluate("showListView()");

    // The about box has no suite folder to show (the programs are not in
    // one): it says so, not "//".
    ASSERT_TRUE(page.Click("[data-menu-action=onShowAbout]"));
    ASSERT_TRUE(shows(visible("dlg_about")));
    EXPECT_EQ(page.Evaluate("(function () { var t = Array.from(document.querySelectorAll('#about_facts dt'))"
                            ".filter(function (d) { return d.textContent === 'Suite folder'; })[0];"
                            " return t ? t.nextElementSibling.textContent : 'no row'; })()"),
              "Not installed");
    page.Evaluate("closeDialog()");

    // Uninstall, confirmed in the dialog.
    ASSERT_TRUE(page.Click("#btn_uninstall"));
    ASSERT_TRUE(shows(visible("dlg_confirm")));
    ASSERT_TRUE(page.Click("#confirm_ok"));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(installedContent) && !fs::exists(InstalledDescriptor()); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(fs::exists(content / kArea / "~Index.scdx"));
    EXPECT_TRUE(shows(state + " !== 'Installed' && " + visible("btn_install"))) << page.Evaluate(state);

    ::kill(window, SIGTERM);
    EXPECT_EQ(0, PackhallTest::WaitForExit(window));
}

} // namespace

// The demo account's help-desk id is one the window displays (Account, Help
// and About show it), not the "-" of an id too short for the display rule.
TEST(DemoAccount, TheHelpDeskIdIsShown)
{
    EXPECT_EQ("482-913",
              std::string(KVPHHelpDeskIdDisplay(CJXString::FromUTF8String(PackhallDemo::kDemoHdi)).GetUTF8Buffer()));
}
