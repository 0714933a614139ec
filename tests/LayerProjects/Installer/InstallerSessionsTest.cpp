// Several users of one machine on the shared queues: the real downloader and
// installer of each user's session run at once on one system root (each
// session its own home, runtime folder and account), on the loopback
// catalogue server. The sessions run under the test's own user id; the
// programs (their test build, tests/seamed) are told whose session they
// serve and whose files are whose through the environment (see
// tests/support/OwnershipSeam.cpp).
#include "InstallerFixture.h"

#include "Model/ServerClient/PHServerSettings.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "support/CatalogueFiles.h"
#include "support/CatalogueServer.h"
#include "support/Sha256.h"

#include <sstream>

#ifdef PACKHALL_DOWNLOADER

namespace InstallerTest {
namespace {

// One user's desktop session.
struct SSession {
    std::string user;   // user id, as the programs are told it
    std::string shdi;   // the account; empty: none
    fs::path home;

    fs::path Reports() const { return home / "reports"; }
    fs::path Alerts() const { return home / "alerts"; }
    fs::path Runtime() const { return home / "run"; }

    // The session's variables, set for the life of the returned objects.
    std::vector<std::unique_ptr<PackhallTest::ScopedEnv>> Enter() const
    {
        const std::pair<const char*, fs::path> folders[] = {
            {"HOME", home},
            {"XDG_CONFIG_HOME", home / ".config"},
            {"XDG_DATA_HOME", home / ".local/share"},
            {"XDG_CACHE_HOME", home / ".cache"},
            {"XDG_STATE_HOME", home / ".local/state"},
            {"XDG_RUNTIME_DIR", Runtime()},
            {"PACKHALL_CHILD_REPORT_DIR", Reports()},
            {"PACKHALL_ALERT_RECORD", Alerts()},
            {"SECRET_FILE_TEST_PATH", home / "keyring"},
        };
        std::vector<std::unique_ptr<PackhallTest::ScopedEnv>> env;
        for (const auto& [name, path] : folders)
            env.push_back(std::make_unique<PackhallTest::ScopedEnv>(name, path.string()));
        env.push_back(std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_TEST_USER_ID", user));
        return env;
    }
};

class InstallerSessionsTest : public InstallerFixture {
protected:
    void SetUp() override
    {
        InstallerFixture::SetUp();
        gallery = root.SystemRoot() / "var/lib/Kestrova Gallerine";
        fs::create_directories(gallery / "AREA1");
        settingsEnv = std::make_unique<PackhallTest::ScopedEnv>(
            Packhall::PHServerSettings::kSettingsVariable, server.WriteSettings(settings.Path()).string());
        // Whose queue files are whose: the code's first letter names its user.
        owners = root.Path() / "owners";
        PackhallTest::WriteFile(owners, "1001 A\n1002 B\n1003 C\n");
        ownersEnv = std::make_unique<PackhallTest::ScopedEnv>("PACKHALL_TEST_OWNERS", owners.string());

        // One installation of the programs for every user, beside stand-ins
        // of the window and the menu-bar agent, which report their starts
        // into the starting session's folder.
        bin = root.Path() / "bin";
        fs::create_directories(bin);
        downloader = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER_SEAMED, bin, "KVPHdwnld");
        installer = PackhallTest::CopyProgram(PACKHALL_KVPHINST_SEAMED, bin, "KVPHinst");
        for (const char* name : {"KVPHwnd", "KVPHbln", "KVPHupd"})
            PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);

        // Installs tell the running host of their requirement: one command
        // file per install shows that no item was placed twice.
        InstallInteractionLibrary();
        RunHost(1);
    }

    void TearDown() override
    {
        // At once: a downloader starts the installer, which starts the others.
        PackhallTest::EndEveryCopy({downloader, installer, bin / "KVPHwnd", bin / "KVPHbln", bin / "KVPHupd"});
        InstallerFixture::TearDown();
    }

    SSession MakeSession(const std::string& user, const std::string& shdi)
    {
        SSession session{user, shdi, root.Path() / ("session-" + user)};
        for (const fs::path& folder : {session.Reports(), session.home / ".config", session.home / ".local/share"})
            fs::create_directories(folder);
        fs::create_directories(session.Runtime());
        fs::permissions(session.Runtime(), fs::owner_all);
        auto env = session.Enter();
        if (!shdi.empty())
            server.AcceptShdi(shdi);
        Packhall::IPreferencesManager* preferences = Packhall::IPreferencesManager::GetInstance();
        preferences->SetHelpDeskId(CJXString::FromUTF8String(shdi.empty() ? "" : ("HDI-" + user).c_str()));
        preferences->SetSHelpDeskId(CJXString::FromUTF8String(shdi.c_str()));
        preferences->SavePreferences();
        return session;
    }

    // A solution the server holds: a zip package whose content requires
    // the host KVSAN.
    std::string AddSolution(const std::string& code, unsigned seed)
    {
        const fs::path built = root.Path() / (code + ".zip");
        std::string payload(96 * 1024 + seed * 1000, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>((i * 31 + seed * 7) >> 3);
        payloads[code] = payload;
        MakeZip(built, {{code + "/", ""},
                        {code + "/" + code + ".phdx", ItemDocument(code, "AREA1", "Solution", {"KVSAN"})},
                        {code + "/payload.bin", payload}});
        PackhallTest::CataloguePackage package;
        package.code = code;
        package.content = PackhallTest::ReadFile(built);
        package.fileName = code + ".zip";
        package.chunkSize = 16 * 1024;
        package.chunkDelay = std::chrono::milliseconds(1);
        server.AddPackage(package);
        return package.content;
    }

    // What the session's window writes when its user chooses the item.
    void Queue(const std::string& code) { PackhallTest::WriteFile(selected / (code + ".phdx"), ItemDocument(code, "AREA1")); }

    pid_t Start(const SSession& session, const fs::path& program)
    {
        auto env = session.Enter();
        pid_t pid = Packhall::Linux::SpawnProgram(program, {}, false);
        EXPECT_GT(pid, 0);
        return pid;
    }

    static bool Ended(pid_t pid)
    {
        const bool ended = PackhallTest::WaitUntil([&] { return !PackhallTest::IsProcessAlive(pid); },
                                                   std::chrono::seconds(90));
        Packhall::Linux::WaitForChild(pid);
        return ended;
    }

    // Waits until no installer runs (every session's installer has found
    // its queues empty).
    bool InstallersEnded() const
    {
        return PackhallTest::WaitUntil([&] { return !Packhall::IsApplicationAlreadyRunning(installer); },
                                       std::chrono::seconds(90));
    }

    // The notice document in a session's own notice folder; empty when none.
    static std::string Notice(const SSession& session)
    {
        return PackhallTest::LastNotice(session.home / ".local/state/Norvane/Packhall/News");
    }

    // The programs a session's programs started, by name.
    static std::vector<std::string> Started(const SSession& session)
    {
        std::vector<std::string> names;
        for (const auto& [pid, report] : PackhallTest::ReadChildReports(session.Reports())) {
            const std::string::size_type at = report.find("exe=");
            if (at != std::string::npos)
                names.push_back(report.substr(at + 4, report.find('\n', at) - at - 4));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The digest of the package of the code that the session's downloader
    // recorded as it arrived (the record's lines end in the hex-encoded code).
    static std::string RecordedDigest(const SSession& session, const std::string& code)
    {
        std::string hex;
        for (unsigned char ch : code) {
            const char digits[] = "0123456789abcdef";
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        std::istringstream lines(
            PackhallTest::ReadFile(session.home / ".local/share/Norvane/Packhall/PackageRecords"));
        std::string line;
        while (std::getline(lines, line))
            if (line.size() > 64 + hex.size() && line.compare(line.size() - hex.size() - 1, std::string::npos, " " + hex) == 0)
                return line.substr(0, 64);
        return std::string();
    }

    // Downloads asked for each code.
    std::map<std::string, int> DownloadRequests() const
    {
        std::map<std::string, int> counts;
        for (const auto& request : server.RequestsTo("/2013/download.php"))
            ++counts[PackhallTest::CatalogueServer::Form(request)["code"]];
        return counts;
    }

    PackhallTest::CatalogueServer server;
    PackhallTest::TempDir settings;
    std::unique_ptr<PackhallTest::ScopedEnv> settingsEnv, ownersEnv;
    PackhallTest::ScopedEnv backend{"SECRET_BACKEND", "file"};
    PackhallTest::ScopedEnv keyringPassword{"SECRET_FILE_TEST_PASSWORD", "test keyring"};
    fs::path gallery, owners, bin, downloader, installer;
    std::map<std::string, std::string> payloads;
};

TEST_F(InstallerSessionsTest, EachUsersAgentsBringThatUsersItemsAndNoticesReachTheirOwnerOnly)
{
    const SSession a = MakeSession("1001", "SHDI-A");
    const SSession b = MakeSession("1002", "SHDI-B");
    const SSession c = MakeSession("1003", "");
    std::map<std::string, std::string> packages;
    const std::vector<std::string> good = {"A1", "A2", "B1", "B2"};
    for (size_t i = 0; i < good.size(); ++i)
        packages[good[i]] = AddSolution(good[i], static_cast<unsigned>(i + 1));
    // B's third item arrives damaged: its installer drops it and tells B.
    PackhallTest::CataloguePackage damaged;
    damaged.code = "B3";
    damaged.content = std::string(70000, 'x');
    damaged.fileName = "B3.zip";
    server.AddPackage(damaged);
    for (const char* code : {"A1", "B1", "A2", "B2", "B3"})
        Queue(code);

    // A user without an account: the downloader drops that user's queue,
    // which holds nothing, and leaves the others' items queued.
    ASSERT_TRUE(Ended(Start(c, downloader)));
    ASSERT_TRUE(InstallersEnded());
    EXPECT_EQ(Listing(selected),
              (std::vector<std::string>{"A1.phdx", "A2.phdx", "B1.phdx", "B2.phdx", "B3.phdx"}));

    // Both users' agents at once.
    const pid_t downloadA = Start(a, downloader);
    const pid_t downloadB = Start(b, downloader);
    ASSERT_TRUE(Ended(downloadA));
    ASSERT_TRUE(Ended(downloadB));
    ASSERT_TRUE(InstallersEnded());

    for (const std::string& code : good) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(Exists(installed / (code + ".phdx")));
        EXPECT_EQ(PackhallTest::ReadFile(gallery / "AREA1" / code / "payload.bin"), payloads[code]);
        // The package as it landed, recorded by its owner's downloader.
        EXPECT_EQ(RecordedDigest(code[0] == 'A' ? a : b, code), PackhallTest::Sha256(packages[code]));
    }
    std::map<std::string, int> expectedRequests;
    for (const std::string& code : good)
        expectedRequests[code] = 1;
    expectedRequests["B3"] = 1;
    EXPECT_EQ(DownloadRequests(), expectedRequests) << "an item was downloaded twice";
    // One placement per item: one command file each for the host.
    EXPECT_EQ(Listing(gallery / "AREA_KVTOLLACE/KVSAN/~Commands").size(), good.size());
    EXPECT_FALSE(Exists(installed / "B3.phdx"));
    EXPECT_EQ(Listing(installed), (std::vector<std::string>{"A1.phdx", "A2.phdx", "B1.phdx", "B2.phdx"}));
    EXPECT_TRUE(Listing(selected).empty());
    EXPECT_TRUE(Listing(downloaded).empty());
    EXPECT_TRUE(Listing(temp).empty());

    // B's failure reached B's menu-bar agent only.
    EXPECT_NE(Notice(b).find("B3 could not be installed"), std::string::npos);
    EXPECT_EQ(Notice(a), "");
    EXPECT_TRUE(Started(a).empty());
    EXPECT_EQ(Started(b), std::vector<std::string>{"KVPHbln"});
    EXPECT_TRUE(Started(c).empty());
}

TEST_F(InstallerSessionsTest, UnreadableDownloadsInProgressDoNotHoldUpTheQueue)
{
    const SSession a = MakeSession("1001", "SHDI-A");
    const std::string package = AddSolution("A1", 1);
    Queue("A1");
    // A half-written descriptor and one naming another code (this user's),
    // a folder in a descriptor's place, and another user's descriptor that
    // this user may not read.
    PackhallTest::WriteFile(downloaded / "~A7.phdx", "<?xml version=\"1.0\"?><PackhallDocument><Downl");
    PackhallTest::WriteFile(downloaded / "~A8.phdx", ItemDocument("A9", "AREA1"));
    fs::create_directories(downloaded / "~A6.phdx");
    PackhallTest::WriteFile(downloaded / "~B7.phdx", "<unreadable");

    // The first cycle sets the unusable ones aside, downloads the good item
    // and ends the downloader; its installer places the item.
    ASSERT_TRUE(Ended(Start(a, downloader)));
    ASSERT_TRUE(InstallersEnded());
    EXPECT_TRUE(Exists(installed / "A1.phdx"));
    EXPECT_EQ(PackhallTest::ReadFile(gallery / "AREA1/A1/payload.bin"), payloads["A1"]);
    EXPECT_EQ(DownloadRequests(), (std::map<std::string, int>{{"A1", 1}}));

    EXPECT_EQ(Listing(downloaded), (std::vector<std::string>{"~A6.phdx", "~B7.phdx"}));
    std::vector<std::string> rejected;
    for (const std::string& name : Listing(Packhall::PathManager::ProvidePackhallDirectory() / "Rejected"))
        rejected.push_back(name.substr(0, name.find(".phdx") + 5));
    EXPECT_EQ(rejected, (std::vector<std::string>{"~A7.phdx", "~A8.phdx"}));
    EXPECT_EQ(PackhallTest::ReadFile(downloaded / "~B7.phdx"), "<unreadable");
}

} // namespace
} // namespace InstallerTest

#endif // PACKHALL_DOWNLOADER
