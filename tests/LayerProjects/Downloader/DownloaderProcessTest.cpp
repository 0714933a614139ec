// The real agent program, several copies at once and killed at random
// points, run from a folder of its own beside its own stand-ins for the
// programs it starts.

#include "DownloaderFixture.h"

#include "Model/PHPackageRecord.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace DownloaderTesting;
using PackhallTest::WaitUntil;

namespace {

// True when every descriptor in the folder is a whole document: no program
// may ever find half of one.
bool DescriptorsWhole(const fs::path& folder)
{
    for (const std::string& name : Names(folder))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".phdx") == 0
            && PackhallTest::ReadFile(folder / name).find("</PackhallDocument>") == std::string::npos)
            return false;
    return true;
}

} // namespace

class DownloaderProcessTest : public DownloaderFixture {
protected:
    void SetUp() override
    {
        DownloaderFixture::SetUp();
        const fs::path bin = m_dir / "bin";
        fs::create_directories(bin);
        m_agent = PackhallTest::CopyProgram(PACKHALL_DOWNLOADER, bin, "KVPHdwnld");
        for (const char* name : {"KVPHinst", "KVPHwnd", "KVPHbln"})
            PackhallTest::CopyProgram(PACKHALL_TEST_CHILD, bin, name);
    }

    void TearDown() override
    {
        // Whatever the test left running: its agents, and what they started.
        for (pid_t pid : m_agents)
            if (::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                Packhall::Linux::WaitForChild(pid);
            }
        m_agents.clear();
        const fs::path bin = m_agent.parent_path();
        PackhallTest::EndEveryCopy({m_agent, bin / "KVPHinst", bin / "KVPHwnd", bin / "KVPHbln"});
        DownloaderFixture::TearDown();
    }

    pid_t StartAgent()
    {
        pid_t pid = Packhall::Linux::SpawnProgram(m_agent, {}, false);
        EXPECT_GT(pid, 0);
        m_agents.push_back(pid);
        return pid;
    }

    // Waits for every agent started so far to end.
    void WaitForAgents()
    {
        for (pid_t pid : m_agents) {
            EXPECT_TRUE(WaitUntil([pid] { return !PackhallTest::IsProcessAlive(pid); }, std::chrono::seconds(60)));
            Packhall::Linux::WaitForChild(pid);
        }
        m_agents.clear();
    }

    static bool Arrived(const std::string& code) { return fs::exists(Downloaded() / (code + ".phdx")); }

    // The agents' passwords would come from the secret service: the
    // keyring file of libsecret's file backend, in the test's folder.
    PackhallTest::ScopedEnv m_backend{"SECRET_BACKEND", "file"};
    PackhallTest::ScopedEnv m_keyring{"SECRET_FILE_TEST_PATH", (m_dir / "keyring").string()};
    PackhallTest::ScopedEnv m_keyringPassword{"SECRET_FILE_TEST_PASSWORD", "test keyring"};
    fs::path m_agent;
    std::vector<pid_t> m_agents;
};

TEST_F(DownloaderProcessTest, CopiesStartedTogetherAndLaterBringEveryItemOnce)
{
    const std::vector<std::string> codes = {"A", "B", "C", "D", "E"};
    for (size_t i = 0; i < codes.size(); ++i) {
        PackhallTest::CataloguePackage package;
        package.code = codes[i];
        package.content = PackageBytes(512 * 1024, static_cast<unsigned>(i + 1));
        package.chunkSize = 64 * 1024;
        package.chunkDelay = std::chrono::milliseconds(2);
        Server().AddPackage(package);
    }
    Queue("A");
    Queue("B");
    Queue("C");
    StartAgent();
    StartAgent();

    // An item queued while the agent works, with the start that queuing
    // brings; another queued when the queue has just gone through, while
    // the agent finishes.
    ASSERT_TRUE(WaitUntil([] { return Arrived("A") || Arrived("B") || Arrived("C"); }, std::chrono::seconds(30)));
    Queue("D");
    StartAgent();
    ASSERT_TRUE(WaitUntil([] { return Arrived("A") && Arrived("B") && Arrived("C") && Arrived("D"); },
                          std::chrono::seconds(30)));
    Queue("E");
    StartAgent();
    WaitForAgents();

    std::vector<std::string> expected;
    for (size_t i = 0; i < codes.size(); ++i) {
        expected.push_back(codes[i] + ".phdx");
        expected.push_back(codes[i] + ".zip");
        const std::string content = PackageBytes(512 * 1024, static_cast<unsigned>(i + 1));
        EXPECT_EQ(PackhallTest::ReadFile(Downloaded() / (codes[i] + ".zip")), content) << codes[i];
        EXPECT_EQ(Packhall::FindPackageRecord(CJXString::FromUTF8String(codes[i].c_str())), Sha256(content));
    }
    EXPECT_EQ(Names(Downloaded()), expected);
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Temp()), std::vector<std::string>{});

    // None was downloaded twice: one request for each item.
    std::map<std::string, int> requests;
    for (const auto& request : Sent("/2013/download.php"))
        ++requests[PackhallTest::CatalogueServer::Form(request)["code"]];
    EXPECT_EQ(requests, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 1}}));
}

TEST_F(DownloaderProcessTest, KilledAtRandomPointsAndStartedAgainTheItemArrivesWhole)
{
    const size_t size = 2 * 1024 * 1024;
    PackhallTest::CataloguePackage package;
    package.code = "A";
    package.content = PackageBytes(size, 9);
    package.chunkSize = 16 * 1024;
    package.chunkDelay = std::chrono::milliseconds(1);
    Server().AddPackage(package);
    Queue("A");

    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    std::vector<size_t> points(20);
    for (size_t& point : points)
        point = std::uniform_int_distribution<size_t>(0, size)(random);
    std::sort(points.begin(), points.end());
    SCOPED_TRACE("seed " + std::to_string(seed));

    // Kills the agent once its partial file holds `point` bytes (at once
    // when it already does, or when the agent ends first). The partial file
    // is the largest in the folder; the agent's short-lived files may go
    // between the listing and the look at their size.
    auto partialSize = [] {
        size_t largest = 0;
        for (const std::string& name : Names(Temp())) {
            boost::system::error_code error;
            const auto bytes = fs::file_size(Temp() / name, error);
            if (!error)
                largest = std::max(largest, static_cast<size_t>(bytes));
        }
        return largest;
    };
    for (size_t point : points) {
        pid_t pid = StartAgent();
        WaitUntil([&] { return partialSize() >= point || !PackhallTest::IsProcessAlive(pid); },
                  std::chrono::seconds(30));
        ::kill(pid, SIGKILL);
        Packhall::Linux::WaitForChild(pid);
        m_agents.clear();
        EXPECT_TRUE(DescriptorsWhole(Selected()));
        EXPECT_TRUE(DescriptorsWhole(Downloaded()));
        // A descriptor in Downloaded always has its whole package beside it.
        if (Arrived("A")) {
            EXPECT_EQ(fs::file_size(Downloaded() / "A.zip"), size);
        }
    }
    StartAgent();
    WaitForAgents();

    EXPECT_EQ(Sha256(PackhallTest::ReadFile(Downloaded() / "A.zip")), Sha256(package.content));
    EXPECT_EQ(Packhall::FindPackageRecord(L"A"), Sha256(package.content));
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Temp()), std::vector<std::string>{});
}

TEST_F(DownloaderProcessTest, QueuedFilesThatCannotBeReadAreSetAsideAndTheUserIsTold)
{
    // A descriptor cut short, one nested far deeper than any document and
    // one larger than any descriptor, queued beside an item that arrives.
    AddPackage("A", PackageBytes(900));
    Queue("A");
    PackhallTest::WriteFile(Selected() / "Cut.phdx", "<?xml version=\"1.0\"?><PackhallDocument><Downl");
    const size_t depth = 200000;
    std::string deep = "<?xml version=\"1.0\"?><PackhallDocument><Downloads>";
    for (size_t i = 0; i < depth; ++i)
        deep += "<a>";
    for (size_t i = 0; i < depth; ++i)
        deep += "</a>";
    PackhallTest::WriteFile(Selected() / "Deep.phdx", deep + "</Downloads></PackhallDocument>");
    PackhallTest::WriteFile(Selected() / "Large.phdx", std::string(Packhall::Linux::kQueueDescriptorSizeLimit + 1, ' '));

    const PackhallTest::SChildRun run = PackhallTest::RunCapturingStderr(m_agent, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Names(Selected()), std::vector<std::string>{});
    EXPECT_EQ(Names(Downloaded()), (std::vector<std::string>{"A.phdx", "A.zip"}));
    std::vector<std::string> rejected;
    for (const std::string& name : Names(Product() / "Rejected"))
        rejected.push_back(name.substr(0, name.find(".phdx") + 5));
    EXPECT_EQ(rejected, (std::vector<std::string>{"Cut.phdx", "Deep.phdx", "Large.phdx"}));
    for (const char* name : {"Cut.phdx", "Deep.phdx", "Large.phdx"})
        EXPECT_NE(run.stderrText.find((Selected() / name).string() + " cannot be downloaded"), std::string::npos)
            << name << "\n" << run.stderrText;
    EXPECT_NE(BalloonText().find("in the download queue cannot be read and was set aside"), std::string::npos);

    // Nothing of them is tried or said again.
    const PackhallTest::SChildRun again = PackhallTest::RunCapturingStderr(m_agent, {});
    EXPECT_EQ(again.stderrText.find("cannot be downloaded"), std::string::npos) << again.stderrText;
}

TEST_F(DownloaderProcessTest, EntriesPlantedAtEverySharedPathAreNeitherFollowedNorWaitedOn)
{
    using PackhallTest::EPlant;
    const fs::path secret = ShareFoldersAndWritePrivateFile();
    const size_t size = 2000;
    // Every shared path the agent opens, each for an item of its own. X1 is
    // not queued: the private file is its descriptor.
    const std::vector<std::pair<std::string, fs::path>> paths = {
        {"X1", Selected() / "X1.phdx"},
        {"P2", Downloaded() / "~P2.phdx"},
        {"P3", Downloaded() / "P3.phdx"},
        {"P4", Downloaded() / "P4.zip"},
        {"P5", Temp() / PartialName("P5", size)},
        {"P6", Temp() / "P6.validator"},
        {"P7", Installed() / "~P7.phdx"},
        {"P8", Installed() / "~~P8.phdx"},
    };
    for (unsigned i = 2; i <= 8; ++i)
        AddPackage("P" + std::to_string(i), PackageBytes(size, i));

    for (EPlant plant : {EPlant::Fifo, EPlant::Link, EPlant::HardLink, EPlant::Folder}) {
        SCOPED_TRACE("planted kind " + std::to_string(static_cast<int>(plant)));
        ShareFoldersAndWritePrivateFile();
        for (const auto& [code, at] : paths) {
            if (code != "X1")
                Queue(code);
            ASSERT_TRUE(PlantAsMember(plant, at)) << at;
        }
        const pid_t pid = StartAgent();
        const bool ended =
            WaitUntil([pid] { return !PackhallTest::IsProcessAlive(pid); }, std::chrono::seconds(30));
        EXPECT_TRUE(ended) << "the agent still runs";
        if (!ended)
            ::kill(pid, SIGKILL);
        Packhall::Linux::WaitForChild(pid);
        m_agents.clear();

        EXPECT_TRUE(PrivateFileIntact());
        for (const auto& request : Sent("/2013/download.php"))
            EXPECT_NE(PackhallTest::CatalogueServer::Form(request)["code"], "X1");
        // A planted entry is left as it is, or removed (where it stood at a
        // name of the user's own work); never changed through.
        for (const auto& [code, at] : paths) {
            struct stat status;
            if (::lstat(at.c_str(), &status) != 0)
                continue;
            if (S_ISLNK(status.st_mode)) {
                EXPECT_EQ(fs::read_symlink(at), secret) << at;
            }
            if (S_ISDIR(status.st_mode)) {
                EXPECT_EQ(PackhallTest::ReadFile(at / "inside"), "kept") << at;
            }
        }
        // Nothing at a name of the user's own work keeps the item from
        // arriving whole.
        for (unsigned i : {4u, 5u, 6u}) {
            const std::string code = "P" + std::to_string(i);
            const fs::path package = Downloaded() / (code + ".zip");
            struct stat status;
            if (::lstat(package.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
                ADD_FAILURE() << code << " did not arrive";
                continue;
            }
            EXPECT_EQ(Sha256(PackhallTest::ReadFile(package)), Sha256(PackageBytes(size, i))) << code;
            EXPECT_EQ(Packhall::FindPackageRecord(CJXString::FromUTF8String(code.c_str())),
                      Sha256(PackageBytes(size, i)))
                << code;
        }
    }
}
