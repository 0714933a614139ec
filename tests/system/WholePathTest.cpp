// The whole path with the real agents as child processes against the demo
// catalogue on the loopback server: the update checker brings the catalogue,
// a queued solution is downloaded and installed into the content folder, and
// the window's list page shows it installed.
#include "DemoCatalogue.h"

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

namespace {

namespace fs = boost::filesystem;
using Packhall::PathManager;

TEST(WholePath, CatalogueToInstalledSolutionOnTheListPage)
{
    PackhallTest::TempRoot root;
    const fs::path content = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    fs::create_directories(content);

    PackhallTest::CatalogueServer server;
    std::string error;
    ASSERT_TRUE(PackhallDemo::FillDemoCatalogue(server, root.Path() / "packages", error)) << error;
    PackhallTest::ScopedEnv settings(Packhall::PHServerSettings::kSettingsVariable,
                                     server.WriteSettings(root.Path()).string());
    PackhallDemo::SignInDemoAccount();

    // The real agents in a folder of their own, beside stand-ins of the
    // window and the menu-bar agent (the page is checked in this process).
    const fs::path bin = root.Path() / "bin";
    fs::create_directories(bin);
    const fs::path checker = PackhallTest::CopyProgram(PACKHALL_UPDATE_CHECKER, bin, "KVPHupd");
    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    const fs::path installer = PackhallTest::CopyProgram(PACKHALL_INSTALLER, bin, "KVPHinst");
    for (const char* name : {"KVPHwnd", "KVPHbln"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    PackhallTest::ScopedEnv reports("PACKHALL_CHILD_REPORT_DIR", (root.Path() / "reports").string());
    PackhallTest::ScopedEnv backend("SECRET_BACKEND", "file");
    PackhallTest::ScopedEnv keyring("SECRET_FILE_TEST_PATH", (root.Path() / "keyring").string());
    PackhallTest::ScopedEnv keyringPassword("SECRET_FILE_TEST_PASSWORD", "test keyring");

    // The update checker's launch check brings the catalogue.
    const std::string code = "DEMO_FLOW_SWIM";
    const fs::path available = PathManager::ProvideAvailableDirectory() / (code + ".phdx");
    ASSERT_GT(Packhall::Linux::SpawnProgram(checker, {"-Silent"}, true), 0);
    // The whole catalogue applied: every descriptor, the areas with their
    // folder indexes.
    EXPECT_TRUE(PackhallTest::WaitUntil([&] {
        for (const PackhallDemo::DemoSolution& solution : PackhallDemo::DemoSolutions())
            if (!fs::exists(PathManager::ProvideAvailableDirectory() / (solution.code + ".phdx")) ||
                !fs::exists(content / solution.area / "~Index.scdx"))
                return false;
        return fs::exists(PathManager::GetAreaListFilePath());
    }));
    while (Packhall::TerminateApplication(checker)) {
    }
    ASSERT_TRUE(fs::exists(available));

    // Queued as the page queues an install; the downloader fetches it and
    // hands it to the installer.
    fs::copy_file(available, PathManager::ProvideSelectedDirectory() / (code + ".phdx"));
    const pid_t pid = Packhall::Linux::SpawnProgram(downloader, {}, false);
    ASSERT_GT(pid, 0);
    const fs::path installed = PathManager::ProvideCurrUserInstalledDirectory() / (code + ".phdx");
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return fs::exists(installed); }, std::chrono::seconds(60)));
    EXPECT_TRUE(Packhall::Linux::WaitForChild(pid));
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(installer); }));
    EXPECT_EQ(PackhallTest::ReadFile(content / "AREA_FLOW" / code / "ReadMe.txt"),
              "Swimlane Processes: a solution of the Packhall demo catalogue.\n");
    EXPECT_TRUE(fs::exists(content / "AREA_FLOW" / code / "Shapes" / (code + ".svg")));

    // The list page of installed solutions, from the real row template.
    PackhallTest::ScopedEnv resources("PACKHALL_RESOURCES_DIR", PACKHALL_TEST_RESOURCES_DIR);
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
}

} // namespace
