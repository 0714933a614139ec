#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include "support/ChildProgram.h"
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace fs = boost::filesystem;
using namespace PackhallTest;

namespace {

// The program the Exec line of a desktop entry starts.
fs::path ExecProgram(const std::string& entry)
{
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Exec=", 0) != 0)
            continue;
        auto command = Packhall::Linux::ParseDesktopExecValue(line.substr(5));
        return command && !command->empty() ? fs::path(command->front()) : fs::path();
    }
    return {};
}

} // namespace

// The installed layout: the update checker and the login item side by side.
// The entry the update checker registers names the login item, and the login
// item starts the update checker once, not again while it runs.
TEST(Autostart, EntryNamesTheLoginItemWhichStartsTheCheckerOnce)
{
    TempDir dir;
    const fs::path bin = dir / "bin";
    const fs::path reports = dir / "reports";
    fs::create_directories(bin);
    fs::create_directories(reports);
    const fs::path checker = CopyProgram(PACKHALL_UPDATE_CHECKER, bin, "KVPHupd");
    CopyProgram(PACKHALL_AUTOSTART, bin, "KVPHAutostart");
    CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHwnd");
    CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHbln");

    // Silent and without server settings: the check fails at once, the agent
    // registers its login item and stays.
    ScopedEnv noServer("PACKHALL_SERVER_SETTINGS", (dir / "none.conf").string());
    ScopedEnv alerts("PACKHALL_ALERT_RECORD", (dir / "alerts.txt").string());
    ASSERT_TRUE(Packhall::RunApplication(checker, CJXString(L"-Silent")));
    const fs::path entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "KVPHAutostart.desktop";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(entry); }));
    PackhallTest::EndEveryCopy(checker);

    const fs::path loginItem = ExecProgram(ReadFile(entry));
    EXPECT_EQ(loginItem, bin / "KVPHAutostart");
    ASSERT_TRUE(fs::exists(loginItem));

    // A stand-in update checker that stays, reporting its starts.
    fs::remove(checker);
    CopyProgram(PACKHALL_TEST_CHILD, bin, "KVPHupd");
    ScopedEnv reportDir("PACKHALL_CHILD_REPORT_DIR", reports.string());
    ScopedEnv stay("PACKHALL_CHILD_STAY", "1");
    ASSERT_TRUE(Packhall::RunApplicationSync(loginItem, CJXString()));
    EXPECT_EQ(TakeStartedPrograms(reports, 1), std::vector<std::string>{"KVPHupd"});
    ASSERT_TRUE(WaitUntil([&] { return Packhall::IsApplicationAlreadyRunning(checker); }));
    ASSERT_TRUE(Packhall::RunApplicationSync(loginItem, CJXString()));
    EXPECT_TRUE(ReadChildReports(reports).empty());
    EXPECT_EQ(Packhall::GetPIDByProcessName(checker) > 0, true);
    EndEveryCopy({checker, bin / "KVPHwnd", bin / "KVPHbln"});
}

// On a machine without a system log socket the program's failure still
// reaches its standard error, under the program's name.
TEST(Autostart, AFailedStartIsLoggedToStandardError)
{
    TempDir dir;
    const fs::path loginItem = CopyProgram(PACKHALL_AUTOSTART, dir.Path(), "KVPHAutostart");
    const SChildRun run = RunCapturingStderr(loginItem, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.stderrText.find("KVPHAutostart"), std::string::npos) << run.stderrText;
    EXPECT_NE(run.stderrText.find("failed to start the update checker " + (dir / "KVPHupd").string()),
              std::string::npos)
        << run.stderrText;
}
