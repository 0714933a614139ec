#include "Tools/PlatformSpecificFunctions/ProcessControl.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Jovix/JXLog.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = boost::filesystem;
using namespace PackhallTest;

namespace {

class ProcessControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        reports = dir / "reports";
        fs::create_directories(reports);
        program = CopyProgram(PACKHALL_TEST_CHILD, dir / "bin", "KVPHtest");
    }

    void TearDown() override
    {
        // Leave no copy running, whatever the test did: every copy of the
        // program the test made, wherever it put it. (The process ids of the
        // reports would do only while those copies run: the id of one that
        // has ended may be another process's by now.)
        std::vector<fs::path> copies;
        for (fs::recursive_directory_iterator it(dir.Path()), end; it != end; ++it)
            if (it->path().filename() == program.filename())
                copies.push_back(it->path());
        EndEveryCopy(copies);
    }

    // Waits until `count` reports exist and answers them.
    std::map<pid_t, std::string> AwaitReports(size_t count)
    {
        std::map<pid_t, std::string> found;
        WaitUntil([&] {
            found = ReadChildReports(reports);
            return found.size() >= count;
        });
        return found;
    }

    TempDir dir;
    fs::path reports;
    fs::path program;
};

} // namespace

TEST_F(ProcessControl, ArgumentReachesTheChildWholeAndNeverThroughAShell)
{
    struct Case {
        const wchar_t* argument;
        std::string report;
    };
    const Case cases[] = {
        {L"", "exe=KVPHtest\nargc=0\n"},
        {L"-Reindex -Silent", "exe=KVPHtest\nargc=1\narg=-Reindex -Silent\n"},
        {L"KVPH_X; touch pwned $(id) `id` | cat > out", "exe=KVPHtest\nargc=1\narg=KVPH_X; touch pwned $(id) `id` | cat > out\n"},
        {L"\u00fcber \u20ac", "exe=KVPHtest\nargc=1\narg=\xc3\xbc" "ber \xe2\x82\xac\n"},
    };
    ScopedEnv reportDir("PACKHALL_CHILD_REPORT_DIR", reports.string());
    for (const auto& c : cases) {
        fs::remove_all(reports);
        fs::create_directories(reports);
        ASSERT_TRUE(Packhall::RunApplication(program, CJXString(c.argument)));
        auto found = AwaitReports(1);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.begin()->second, c.report);
        // Nobody waits for the child, yet it does not stay a zombie.
        pid_t pid = found.begin()->first;
        EXPECT_TRUE(WaitUntil([&] { return !IsProcessListed(pid); })) << "child " << pid << " not reaped";
    }
    EXPECT_FALSE(fs::exists(dir / "bin" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(ProcessControl, StartingSomethingThatIsNoProgramFails)
{
    WriteFile(dir / "plain.txt", "not a program");
    std::vector<std::string> errors;
    JXLogSetSink([&](EJXLogLevel level, const std::string& line) {
        if (level == EJXLogLevel::Error)
            errors.push_back(line);
    });
    EXPECT_FALSE(Packhall::RunApplication(dir / "missing", CJXString(L"x")));
    EXPECT_FALSE(Packhall::RunApplication(dir / "plain.txt", CJXString()));
    EXPECT_FALSE(Packhall::RunApplication(dir.Path(), CJXString()));
    EXPECT_FALSE(Packhall::RunApplicationSync(dir / "missing", CJXString(), true, 0));
    JXLogSetSink(nullptr);
    // Every failed start says which program could not be started.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_NE(errors[0].find((dir / "missing").string()), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find((dir / "plain.txt").string()), std::string::npos) << errors[1];
}

TEST_F(ProcessControl, SyncStartReturnsOnlyAfterTheChildEnded)
{
    ScopedEnv reportDir("PACKHALL_CHILD_REPORT_DIR", reports.string());
    ASSERT_TRUE(Packhall::RunApplicationSync(program, CJXString(L"-NoStartupDlg"), false, 1));
    auto found = ReadChildReports(reports);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second, "exe=KVPHtest\nargc=1\narg=-NoStartupDlg\n");
    EXPECT_FALSE(IsProcessListed(found.begin()->first));
}

TEST_F(ProcessControl, FindsAndTerminatesARunningProgramByItsFile)
{
    const fs::path sameNameElsewhere = CopyProgram(program, dir / "other", "KVPHtest");
    EXPECT_FALSE(Packhall::IsApplicationAlreadyRunning(program));
    EXPECT_EQ(Packhall::GetPIDByProcessName(program), -1);

    ScopedEnv reportDir("PACKHALL_CHILD_REPORT_DIR", reports.string());
    ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
    ASSERT_TRUE(Packhall::RunApplication(program, CJXString()));
    auto found = AwaitReports(1);
    ASSERT_EQ(found.size(), 1u);
    const pid_t pid = found.begin()->first;

    EXPECT_TRUE(Packhall::IsApplicationAlreadyRunning(program));
    EXPECT_EQ(Packhall::GetPIDByProcessName(program), pid);
    // Another file with the same name is another program.
    EXPECT_FALSE(Packhall::IsApplicationAlreadyRunning(sameNameElsewhere));
    EXPECT_FALSE(Packhall::TerminateApplication(sameNameElsewhere));
    EXPECT_TRUE(IsProcessAlive(pid));

    EXPECT_TRUE(Packhall::TerminateApplication(program));
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_FALSE(Packhall::IsApplicationAlreadyRunning(program));
    EXPECT_FALSE(Packhall::TerminateApplication(program));
}

TEST_F(ProcessControl, TerminateWithoutAProgramAnswersFalse)
{
    EXPECT_FALSE(Packhall::TerminateApplication("/"));
    EXPECT_FALSE(Packhall::TerminateApplication(""));
    EXPECT_FALSE(Packhall::TerminateApplication(dir / "missing"));
    EXPECT_FALSE(Packhall::IsApplicationAlreadyRunning(dir / "missing"));
    EXPECT_EQ(Packhall::GetPIDByProcessName(dir / "missing"), -1);
}

TEST_F(ProcessControl, OfTwoCopiesStartedAtTheSameMomentExactlyOneStays)
{
    const fs::path elsewhere = CopyProgram(program, dir / "second-install", "KVPHtest");
    const fs::path go = dir / "go";
    ScopedEnv reportDir("PACKHALL_CHILD_REPORT_DIR", reports.string());
    ScopedEnv goFile("PACKHALL_CHILD_GO", go.string());
    ScopedEnv single("PACKHALL_CHILD_SINGLE", "1");
    ScopedEnv stay("PACKHALL_CHILD_STAY", "1");

    // Three copies wait for the same signal to start their check: two of the
    // same program and one of a copy of it in another folder.
    ASSERT_TRUE(Packhall::RunApplication(program, CJXString()));
    ASSERT_TRUE(Packhall::RunApplication(program, CJXString()));
    ASSERT_TRUE(Packhall::RunApplication(elsewhere, CJXString()));
    ASSERT_TRUE(WaitUntil([&] {
        auto a = Packhall::Linux::GetFileIdentity(program);
        auto b = Packhall::Linux::GetFileIdentity(elsewhere);
        return Packhall::Linux::FindProcessesRunning(*a).size() == 2
            && Packhall::Linux::FindProcessesRunning(*b).size() == 1;
    }));
    WriteFile(go, "");

    auto found = AwaitReports(3);
    ASSERT_EQ(found.size(), 3u);
    auto sameProgram = Packhall::Linux::FindProcessesRunning(*Packhall::Linux::GetFileIdentity(program));
    int first = 0;
    int another = 0;
    for (const auto& [pid, text] : found) {
        auto identity = Packhall::Linux::GetProcessExecutableIdentity(pid);
        bool isElsewhere = identity && identity == Packhall::Linux::GetFileIdentity(elsewhere);
        if (isElsewhere) {
            EXPECT_NE(text.find("single=first"), std::string::npos) << "a copy in another folder is another program";
            continue;
        }
        first += text.find("single=first") != std::string::npos;
        another += text.find("single=another") != std::string::npos;
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(another, 1);

    // The copy that found another one ends; the first one stays until it is
    // stopped, and then a new copy is the first again.
    EXPECT_TRUE(WaitUntil([&] {
        return Packhall::Linux::FindProcessesRunning(*Packhall::Linux::GetFileIdentity(program)).size() == 1;
    }));
    EXPECT_TRUE(Packhall::TerminateApplication(program));
    EXPECT_TRUE(Packhall::TerminateApplication(elsewhere));

    fs::remove_all(reports);
    fs::create_directories(reports);
    ASSERT_TRUE(Packhall::RunApplication(program, CJXString()));
    found = AwaitReports(1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found.begin()->second.find("single=first"), std::string::npos);
    EXPECT_TRUE(Packhall::TerminateApplication(program));
}

TEST(LoginItem, AddsTheAutostartProgramAndRemovesOnlyEntriesOfTheCallerItself)
{
    const fs::path autostartDir = Packhall::Linux::GetAutostartDirectory();
    ASSERT_FALSE(autostartDir.empty());
    fs::remove_all(autostartDir);
    const fs::path self = Packhall::Linux::GetOwnExecutablePath();

    ASSERT_TRUE(Packhall::SetLaunchOnSystemStartup(true));
    const std::string entry = ReadFile(autostartDir / "KVPHAutostart.desktop");
    ASSERT_NE(entry.find("[Desktop Entry]\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=Packhall\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    size_t exec = entry.find("\nExec=");
    ASSERT_NE(exec, std::string::npos);
    std::string value = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
    auto command = Packhall::Linux::ParseDesktopExecValue(value);
    ASSERT_TRUE(command.has_value()) << value;
    EXPECT_EQ(*command, std::vector<std::string>{(self.parent_path() / "KVPHAutostart").string()});

    // An entry of the caller's own program (as registered by hand or by an
    // older version) goes; the autostart program's entry and foreign ones stay.
    WriteFile(autostartDir / "own.desktop",
              "[Desktop Entry]\nType=Application\nName=x\nExec=" + Packhall::Linux::MakeDesktopExecValue({self.string()}) + " --flag\n");
    WriteFile(autostartDir / "foreign.desktop", "[Desktop Entry]\nType=Application\nName=y\nExec=/usr/bin/true %U\n");
    ASSERT_TRUE(Packhall::SetLaunchOnSystemStartup(false));
    EXPECT_FALSE(fs::exists(autostartDir / "own.desktop"));
    EXPECT_TRUE(fs::exists(autostartDir / "foreign.desktop"));
    EXPECT_TRUE(fs::exists(autostartDir / "KVPHAutostart.desktop"));

    // Registering again replaces the entry instead of adding a second one.
    ASSERT_TRUE(Packhall::SetLaunchOnSystemStartup(true));
    EXPECT_EQ(ReadFile(autostartDir / "KVPHAutostart.desktop"), entry);
    size_t entries = 0;
    for (fs::directory_iterator it(autostartDir), end; it != end; ++it)
        ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(ExitApplicationTest, CallsTheRegisteredHandler)
{
    int calls = 0;
    Packhall::SetExitApplicationHandler([&] { ++calls; });
    Packhall::ExitApplication();
    Packhall::SetExitApplicationHandler(nullptr);
    EXPECT_EQ(calls, 1);
}

// The stand-ins' reports are named by process id, and process ids wrap: a
// program started after the wrap has the smaller id. The started programs
// are answered in name order, not in the order of their ids.
TEST(StartedPrograms, AreAnsweredInNameOrderWhateverTheirProcessIds)
{
    TempDir reports;
    WriteFile(reports / "32766", "exe=KVPHbln\nargc=0\n");
    WriteFile(reports / "301", "exe=KVPHdwnld\nargc=1\narg=-Silent\n");
    EXPECT_EQ(TakeStartedPrograms(reports.Path(), 2), (std::vector<std::string>{"KVPHbln", "KVPHdwnld -Silent"}));
    EXPECT_TRUE(FolderNames(reports.Path()).empty());
}
