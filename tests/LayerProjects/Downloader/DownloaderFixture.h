#pragma once

// Shared ground of the downloader tests: the loopback catalogue server with
// an accepted account, a saved profile, the product's queue folders, the
// stand-in programs beside the test program, and readers for what the agent
// leaves behind.

#include "LayerProjects/Downloader/PHDownloaderApp.h"

#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "Model/PathManager.h"
#include "Model/PreferencesManager/IPreferencesManager.h"
#include "Model/ServerClient/PHServerSettings.h"
#include "Model/ServerClient/PackhallClient.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "support/CatalogueFiles.h"
#include "support/CatalogueServer.h"
#include "support/ChildProgram.h"
#include "support/FakeSecretStore.h"
#include "support/OtherUser.h"
#include "support/Sha256.h"
#include "support/TempRoot.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DownloaderTesting {

namespace fs = boost::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

inline constexpr const char* kShdi = "SHDI-DL-1";
inline constexpr const char* kHdi = "HDI-DL-1";
// The window command the downloader sends when it drops every download.
inline constexpr const char* kAllCancelled = "KVPHwnd KVPH_CANCELALLDOWNLOADS";

// Package bytes that differ from position to position.
inline std::string PackageBytes(size_t size, unsigned seed = 1)
{
    std::string content(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        content[i] = static_cast<char>(x >> 16);
    }
    return content;
}

using PackhallTest::Sha256;

// The name of the partial download of a catalogue package of `size` bytes
// (the catalogue server's date of every package).
inline std::string PartialName(const std::string& code, size_t size)
{
    return code + "." + std::to_string(size) + ".Wed..21.Oct.2015.07.28.00.GMT.tmp";
}

// Names in a folder, sorted; none when it does not exist.
inline std::vector<std::string> Names(const fs::path& folder)
{
    return PackhallTest::FolderNames(folder);
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

class DownloaderFixture : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        s_server = new PackhallTest::CatalogueServer();
        s_settingsDir = new PackhallTest::TempDir();
        s_settings = s_server->WriteSettings(s_settingsDir->Path());
        setenv(Packhall::PHServerSettings::kSettingsVariable, s_settings.c_str(), 1);
        s_server->AcceptShdi(kShdi);
        // Generous limits: a loaded machine (the sanitizers, parallel tests)
        // may keep the loopback server from sending for seconds. The test of
        // a stalled transfer sets its own.
        IJXHttpSession::SetDefaultTimeouts(30, 1, 30);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_settingsDir;
        s_server = nullptr;
        s_settingsDir = nullptr;
    }

    void SetUp() override
    {
        // A stand-in of an earlier test may still be ending (slow under the
        // sanitizers); a window found running would be sent commands.
        PackhallTest::EndSiblingStandIns();
        m_reports = m_dir / "reports";
        fs::create_directories(m_reports);
        m_reportEnv = std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_CHILD_REPORT_DIR", m_reports.string());
        m_alertEnv = std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_ALERT_RECORD", (m_dir / "alerts").string());
        for (const fs::path& folder : {Selected(), Downloaded(), Temp(), News()})
            PackhallTest::EmptyFolder(folder);
        fs::remove(Packhall::PathManager::ProvideUserStateDirectory() / "error");
        SaveAccount(kHdi, kShdi);
        m_firstRequest = s_server->Server().Requests().size();
    }

    void TearDown() override
    {
        if (m_window > 0) {
            ::kill(m_window, SIGKILL);
            Packhall::Linux::WaitForChild(m_window);
        }
        // The stand-ins the agent started (the installer, the menu-bar
        // agent, ...) may still be ending.
        PackhallTest::EndSiblingStandIns();
    }

    static void SaveAccount(const char* hdi, const char* shdi,
                            time_duration interval = Packhall::IPreferencesManager::timeWeekInterval)
    {
        Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
        preferences->SetHelpDeskId(CJXString::FromUTF8String(hdi));
        preferences->SetSHelpDeskId(CJXString::FromUTF8String(shdi));
        preferences->SetCheckupTimeInterval(interval);
        preferences->SavePreferences();
    }

    static PackhallTest::CatalogueServer& Server() { return *s_server; }

    // Replaces the free-space test of the agent's client (see App()).
    void FreeSpace(Packhall::CPackhallClient::FreeSpaceCheck check) { m_client->SetFreeSpaceCheck(std::move(check)); }

    // Reports of started stand-ins that are there now.
    std::map<pid_t, std::string> ReadReportsNow() const { return PackhallTest::ReadChildReports(m_reports); }

    static fs::path Product() { return Packhall::PathManager::ProvidePackhallDirectory(); }
    static fs::path Selected() { return Packhall::PathManager::ProvideSelectedDirectory(); }
    static fs::path Downloaded() { return Packhall::PathManager::ProvideDownloadsDirectory(); }
    static fs::path Temp() { return Packhall::PathManager::ProvideTempDirectory(); }
    static fs::path News() { return Packhall::PathManager::ProvideNewsDirectory(); }
    static fs::path Installed() { return Packhall::PathManager::ProvideCurrUserInstalledDirectory(); }

    // Opens the product folder and its queues to every member of the group
    // (as the install makes them) and writes a private file of the test's
    // user beside them: the target of what another member plants. It holds
    // a descriptor of item "X1", so an agent that took it would download X1.
    fs::path ShareFoldersAndWritePrivateFile()
    {
        PackhallTest::ShareFolder(Product());
        for (const fs::path& folder : {Selected(), Downloaded(), Temp(), Installed()}) {
            PackhallTest::EmptyFolder(folder);
            PackhallTest::ShareFolder(folder);
        }
        m_private = m_dir / "private.phdx";
        PackhallTest::WriteDescriptor(m_private, {PackhallTest::CatalogueItem("X1", "1.0")});
        ::chmod(m_private.c_str(), 0600);
        m_privateBytes = PackhallTest::ReadFile(m_private);
        return m_private;
    }

    // True when the private file holds what it held, with its mode.
    bool PrivateFileIntact() const
    {
        struct stat status;
        return ::stat(m_private.c_str(), &status) == 0 && (status.st_mode & 07777) == 0600
               && PackhallTest::ReadFile(m_private) == m_privateBytes;
    }

    // Plants the entry as another member would: as another user where the
    // test may switch users; a second name of the private file is made by
    // the test's own user (the kernel may forbid others, the folder does not).
    bool PlantAsMember(PackhallTest::EPlant what, const fs::path& at) const
    {
        const fs::path target = m_private;
        if (what == PackhallTest::EPlant::HardLink)
            return PackhallTest::Plant(what, at, target);
        return PackhallTest::AsOtherUser([&] { return PackhallTest::Plant(what, at, target); });
    }

    // Queues the item under a file name (its code + ".phdx" by default).
    static void Queue(const std::string& code, std::string fileName = "")
    {
        if (fileName.empty())
            fileName = code + ".phdx";
        PackhallTest::WriteDescriptor(Selected() / fileName, {PackhallTest::CatalogueItem(code, "1.0")});
    }

    static PackhallTest::CataloguePackage AddPackage(const std::string& code, const std::string& content,
                                                     const std::string& fileName = "")
    {
        PackhallTest::CataloguePackage package;
        package.code = code;
        package.content = content;
        package.fileName = fileName;
        s_server->AddPackage(package);
        return package;
    }

    // The two-letter code of the status file; empty when there is none.
    static std::string StatusCode()
    {
        std::string bytes = PackhallTest::ReadFile(Packhall::PathManager::ProvideUserStateDirectory() / "error");
        std::string code;
        for (size_t i = 0; i + sizeof(wchar_t) <= bytes.size(); i += sizeof(wchar_t)) {
            wchar_t c;
            std::memcpy(&c, bytes.data() + i, sizeof c);
            code += static_cast<char>(c);
        }
        return code;
    }

    // The last notice handed to the menu-bar agent; empty without.
    static std::string BalloonText()
    {
        return PackhallTest::LastNotice(Packhall::PathManager::ProvideUserNoticesDirectory());
    }
    // Every notice waiting for the menu-bar agent, oldest first.
    static std::vector<std::string> BalloonTexts()
    {
        return PackhallTest::Notices(Packhall::PathManager::ProvideUserNoticesDirectory());
    }

    std::string Alerts() const { return PackhallTest::ReadFile(m_dir / "alerts"); }

    // Starts the window application's stand-in beside the test program; it
    // stays until the test ends, and later copies report their argument.
    void StartWindow()
    {
        PackhallTest::ScopedEnv single("PACKHALL_CHILD_SINGLE", "1");
        PackhallTest::ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
        m_window = Packhall::Linux::SpawnProgram(Packhall::PathManager::GetUserInterfaceModulePath(), {}, false);
        ASSERT_GT(m_window, 0);
        ASSERT_EQ(PackhallTest::TakeStartedPrograms(m_reports, 1), std::vector<std::string>{"KVPHwnd"});
    }

    // The programs started since the last call ("name argument"), sorted,
    // once `expected` of them have reported.
    std::vector<std::string> Started(size_t expected)
    {
        return Sorted(PackhallTest::TakeStartedPrograms(m_reports, expected));
    }

    // Requests to a path since the test began.
    std::vector<PackhallTest::LoopbackRequest> Sent(const std::string& path) const
    {
        std::vector<PackhallTest::LoopbackRequest> all = s_server->Server().Requests();
        std::vector<PackhallTest::LoopbackRequest> result;
        for (size_t i = m_firstRequest; i < all.size(); ++i)
            if (all[i].path == path)
                result.push_back(all[i]);
        return result;
    }

    // A fresh server client and an agent on the test clock, whose sleeps
    // are recorded and pass at once.
    Packhall::CPHDownloaderApp& App()
    {
        m_client = std::make_unique<Packhall::CPackhallClient>(Packhall::PHServerSettings::ReadFile(s_settings));
        Packhall::SDownloaderEnvironment environment;
        environment.now = [this] { return m_now; };
        environment.sleepUntil = [this](const ptime& until) {
            m_sleeps.push_back((until - m_now).total_seconds());
            if (m_onSleep)
                m_onSleep(m_sleeps.size());
            m_now = until;
        };
        environment.client = m_client.get();
        m_app = std::make_unique<Packhall::CPHDownloaderApp>(environment);
        return *m_app;
    }

    static PackhallTest::CatalogueServer* s_server;
    static PackhallTest::TempDir* s_settingsDir;
    static fs::path s_settings;

    PackhallTest::ScopedFakeSecretStore m_secrets;
    PackhallTest::TempDir m_dir;
    fs::path m_private;
    std::string m_privateBytes;
    fs::path m_reports;
    std::unique_ptr<PackhallTest::ScopedEnv> m_reportEnv, m_alertEnv;
    pid_t m_window = -1;
    size_t m_firstRequest = 0;
    ptime m_now = boost::posix_time::time_from_string("2026-03-01 10:00:00");
    std::vector<long> m_sleeps;
    // Called after each sleep with the number of sleeps so far.
    std::function<void(size_t)> m_onSleep;
    std::unique_ptr<Packhall::CPackhallClient> m_client;
    std::unique_ptr<Packhall::CPHDownloaderApp> m_app;
};

inline PackhallTest::CatalogueServer* DownloaderFixture::s_server = nullptr;
inline PackhallTest::TempDir* DownloaderFixture::s_settingsDir = nullptr;
inline fs::path DownloaderFixture::s_settings;

} // namespace DownloaderTesting
