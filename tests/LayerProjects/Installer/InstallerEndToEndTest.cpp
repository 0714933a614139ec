// Downloader and installer as real programs on the loopback catalogue
// server: a queued solution is downloaded, handed over and installed.
// Built when the downloader program is part of the build.
#include "InstallerFixture.h"

#include "Model/PathManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/CatalogueFiles.h"
#include "support/CatalogueServer.h"

#ifdef PACKHALL_DOWNLOADER

namespace InstallerTest {
namespace {

TEST_F(InstallerFixture, DownloaderAndInstallerBringAQueuedSolutionIntoTheContentFolder)
{
    // The agents' own content folder, the installed location below the
    // system root.
    const fs::path gallery = root.SystemRoot() / "var/lib/Kestrova Gallerine";
    fs::create_directories(gallery / "AREA1");

    PackhallTest::CatalogueServer server;
    PackhallTest::TempDir settings;
    PackhallTest::ScopedEnv settingsEnv(Packhall::PHServerSettings::kSettingsVariable,
                                        server.WriteSettings(settings.Path()).string());
    server.AcceptShdi("SHDI-E2E");
    Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
    preferences->SetHelpDeskId(CJXString(L"HDI-E2E"));
    preferences->SetSHelpDeskId(CJXString(L"SHDI-E2E"));
    preferences->SavePreferences();

    // The package as the server serves it.
    const fs::path built = root.Path() / "X.zip";
    MakeZip(built, {{"X/", ""},
                    {"X/X.phdx", ItemDocument("X", "AREA1")},
                    {"X/shape.txt", "shape of X"}});
    PackhallTest::CataloguePackage package;
    package.code = "X";
    package.content = PackhallTest::ReadFile(built);
    package.fileName = "X.zip";
    server.AddPackage(package);
    PackhallTest::WriteFile(selected / "X.phdx", ItemDocument("X", "AREA1"));

    // Both agents from a folder of their own, beside stand-ins of the
    // programs they start besides each other.
    const fs::path bin = root.Path() / "bin";
    fs::create_directories(bin);
    const fs::path downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
    PackhallTest::CopyProgram(PACKHALL_KVPHINST, bin, "KVPHinst");
    for (const char* name : {"KVPHwnd", "KVPHbln", "KVPHupd"})
        PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    PackhallTest::ScopedEnv backend("SECRET_BACKEND", "file");
    PackhallTest::ScopedEnv keyring("SECRET_FILE_TEST_PATH", (root.Path() / "keyring").string());
    PackhallTest::ScopedEnv keyringPassword("SECRET_FILE_TEST_PASSWORD", "test keyring");

    pid_t pid = Packhall::Linux::SpawnProgram(downloader, {}, false);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return Exists(installed / "X.phdx"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(Packhall::Linux::WaitForChild(pid));
    const fs::path installer = bin / "KVPHinst";
    EXPECT_TRUE(PackhallTest::WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(installer); }));

    EXPECT_EQ(PackhallTest::ReadFile(gallery / "AREA1/X/shape.txt"), "shape of X");
    EXPECT_NE(PackhallTest::ReadFile(installed / "X.phdx").find("code=\"X\""), std::string::npos);
    EXPECT_TRUE(Listing(selected).empty());
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(temp).empty());
    EXPECT_EQ(Listing(installed), std::vector<std::string>{"X.phdx"});
}

} // namespace
} // namespace InstallerTest

#endif // PACKHALL_DOWNLOADER
