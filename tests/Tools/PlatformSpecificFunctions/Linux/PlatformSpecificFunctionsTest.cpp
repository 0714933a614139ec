#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include "Jovix/JXString.h"
#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace fs = boost::filesystem;
using namespace Packhall;

using PackhallTest::Utf8;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        ::tzset();
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
        ::tzset();
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

std::time_t ModificationTime(const fs::path& p)
{
    return fs::last_write_time(p);
}

TEST(PlatformFoldersTest, SystemRootPrefixesSystemPaths)
{
    {
        ScopedEnv root(kSystemRootVariable, "/tmp/some root");
        EXPECT_EQ(SystemPath("/var/lib/Norvane"), fs::path("/tmp/some root/var/lib/Norvane"));
    }
    {
        ScopedEnv root(kSystemRootVariable, nullptr);
        EXPECT_EQ(SystemPath("/var/lib/Norvane"), fs::path("/var/lib/Norvane"));
    }
    ScopedEnv root(kSystemRootVariable, "");
    EXPECT_EQ(SystemPath("/var/lib"), fs::path("/var/lib"));
}

TEST(PlatformFoldersTest, UserFoldersFollowXdg)
{
    const fs::path home = std::getenv("HOME");
    EXPECT_EQ(GetCurrUserDirectory(), fs::path(std::getenv("XDG_DATA_HOME")));
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere/config");
        EXPECT_EQ(GetCurrUserConfigDirectory(), fs::path("/elsewhere/config"));
    }
    for (const char* ignored : {(const char*)nullptr, "", "relative/config"}) {
        ScopedEnv config("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(GetCurrUserConfigDirectory(), home / ".config");
    }
}

TEST(PlatformSystemQueriesTest, OsVersionHasThreeNumbers)
{
    int a = -1, b = -1, c = -1;
    char rest = 0;
    std::string text = Utf8(GetOsVersionString());
    EXPECT_EQ(std::sscanf(text.c_str(), "%d.%d.%d%c", &a, &b, &c, &rest), 3) << text;
    EXPECT_GT(a, 0);
}

TEST(PlatformSystemQueriesTest, ApplicationNameIsTheRunningProgramsFileName)
{
    char target[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", target, sizeof target - 1), 0);
    EXPECT_EQ(Utf8(GetApplicationName()), boost::filesystem::path(target).filename().string());
}

TEST(PlatformSystemQueriesTest, LanguageComesFromTheLocaleEnvironment)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {"fr_CA:en", "de_DE.UTF-8", "en_US.UTF-8", "fr"},
        {nullptr, "de_DE.UTF-8@euro", "en_US.UTF-8", "de"},
        {"", nullptr, "pt_BR.UTF-8", "pt"},
        {nullptr, nullptr, "ja", "ja"},
        {nullptr, "C.UTF-8", "en_US.UTF-8", ""},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, nullptr, ""},
    };
    ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const Case& c : cases) {
        ScopedEnv language("LANGUAGE", c.language);
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(Utf8(GetCurrentSystemLocaldeIsoId()), c.expected) << (c.lang ? c.lang : "-");
    }
}

TEST(PlatformSystemQueriesTest, TimeZoneOffsetIsStandardTime)
{
    const std::pair<const char*, float> cases[] = {
        {"UTC", 0.0f},
        {"Asia/Kolkata", 5.5f},
        {"America/New_York", -5.0f},  // also during daylight-saving time
        {"Europe/Berlin", 1.0f},
        {"Australia/Adelaide", 9.5f},
    };
    for (const auto& [zone, hours] : cases) {
        if (!fs::exists(fs::path("/usr/share/zoneinfo") / zone))
            continue;
        ScopedEnv tz("TZ", zone);
        EXPECT_FLOAT_EQ(GetTimeZoneBasicOffset(), hours) << zone;
    }
}

TEST(PlatformFilesTest, DriveNameIsTheMountPoint)
{
    EXPECT_EQ(Utf8(GetDriveNameForPath("/")), "/");
    EXPECT_EQ(Utf8(GetDriveNameForPath("relative/path")), "");
    EXPECT_EQ(Utf8(GetDriveNameForPath("/packhall-no-such-folder/file")), "/");
    // /proc is always a file system of its own.
    EXPECT_EQ(Utf8(GetDriveNameForPath("/proc/self/status")), "/proc");
    EXPECT_EQ(Utf8(GetDriveNameForPath("/proc/no-such-entry/x")), "/proc");
}

class PlatformFilesMoveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = dir / "source.phdx";
        target = dir / "target.phdx";
        PackhallTest::WriteFile(source, "new");
        // An old time, so that a fresh one can be told apart.
        fs::last_write_time(source, std::time(nullptr) - 100000);
    }
    PackhallTest::TempDir dir;
    fs::path source, target;
};

TEST_F(PlatformFilesMoveTest, MoveAndCopyGiveTheTargetTheCurrentTime)
{
    for (bool move : {true, false}) {
        fs::remove(target);
        std::time_t before = std::time(nullptr);
        bool ok = move ? phMoveFile(source, target, false) : phCopyFile(source, target, false);
        ASSERT_TRUE(ok);
        EXPECT_EQ(PackhallTest::ReadFile(target), "new");
        EXPECT_GE(ModificationTime(target), before - 1);
        EXPECT_EQ(fs::exists(source), !move);
        if (move) {
            ASSERT_TRUE(phMoveFile(target, source, false));
        }
    }
}

TEST_F(PlatformFilesMoveTest, ExistingTargetWithoutOverwriteFailsAndTouchesNothing)
{
    PackhallTest::WriteFile(target, "old");
    const std::time_t old = std::time(nullptr) - 50000;
    fs::last_write_time(target, old);
    EXPECT_FALSE(phMoveFile(source, target, false));
    EXPECT_FALSE(phCopyFile(source, target, false));
    EXPECT_EQ(PackhallTest::ReadFile(source), "new");
    EXPECT_EQ(PackhallTest::ReadFile(target), "old");
    EXPECT_EQ(ModificationTime(target), old);
}

TEST_F(PlatformFilesMoveTest, OverwriteReplacesTheTarget)
{
    PackhallTest::WriteFile(target, "old");
    fs::last_write_time(target, std::time(nullptr) - 50000);
    std::time_t before = std::time(nullptr);
    ASSERT_TRUE(phCopyFile(source, target, true));
    EXPECT_EQ(PackhallTest::ReadFile(target), "new");
    PackhallTest::WriteFile(target, "old");
    ASSERT_TRUE(phMoveFile(source, target, true));
    EXPECT_EQ(PackhallTest::ReadFile(target), "new");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_GE(ModificationTime(target), before - 1);
}

TEST_F(PlatformFilesMoveTest, FailuresAnswerFalse)
{
    fs::path missing = dir / "missing.phdx";
    EXPECT_FALSE(phMoveFile(missing, target, true));
    EXPECT_FALSE(phCopyFile(missing, target, true));
    // Into a folder that does not exist.
    EXPECT_FALSE(phMoveFile(source, dir / "no" / "x.phdx", false));
    EXPECT_FALSE(phCopyFile(source, dir / "no" / "x.phdx", false));
    // A target that cannot be removed (a folder with content) stops an
    // overwrite before anything moves.
    fs::create_directories(target / "inside");
    EXPECT_FALSE(phMoveFile(source, target, true));
    EXPECT_FALSE(phCopyFile(source, target, true));
    EXPECT_EQ(PackhallTest::ReadFile(source), "new");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(PlatformFilesMoveTest, MoveAcrossFileSystems)
{
    struct stat a, b;
    const fs::path other = "/dev/shm";
    if (::stat(other.c_str(), &b) != 0 || ::stat(dir.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
        ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    fs::path far = other / ("packhall-move-" + std::to_string(::getpid()));
    fs::remove(far);
    ASSERT_TRUE(phMoveFile(source, far, false));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(PackhallTest::ReadFile(far), "new");
    fs::remove(far);
}

// Moves and copies between the shared queue folders: what another member
// planted at the source's or the target's name is never followed or waited
// on; at the target it is replaced (with overwrite) or stops the call.
TEST_F(PlatformFilesMoveTest, APlantedEntryIsNeverFollowedOrWaitedOn)
{
    PackhallTest::TempDir home;
    const PackhallTest::SVictim victim = PackhallTest::MakeVictim(home / "private", "private bytes");
    PackhallTest::ShareFolder(dir.Path());
    for (PackhallTest::EPlanted what : PackhallTest::kEveryPlanted) {
        SCOPED_TRACE(PackhallTest::PlantedName(what));
        const fs::path planted = dir / "planted.phdx";
        ASSERT_TRUE(PackhallTest::Plant(what, planted, victim));
        // From it: nothing read through it; a hard link is a plain file.
        bool copied = false;
        EXPECT_TRUE(PackhallTest::EndsWithoutWaiting([&] { copied = phCopyFile(planted, target, false); }, {planted}));
        EXPECT_EQ(copied, what == PackhallTest::EPlanted::HardLink);
        EXPECT_EQ(fs::exists(fs::symlink_status(target)), copied);
        fs::remove(target);
        EXPECT_TRUE(PackhallTest::StillPlanted(what, planted, victim));
        // Onto it, with overwrite: the entry itself goes (a folder stays and
        // stops the call), never what it leads to.
        for (bool move : {false, true}) {
            const bool done = move ? phMoveFile(source, planted, true) : phCopyFile(source, planted, true);
            EXPECT_EQ(done, what != PackhallTest::EPlanted::Folder);
            EXPECT_EQ(PackhallTest::ReadFile(victim.file), victim.bytes);
            if (done) {
                EXPECT_FALSE(fs::is_symlink(planted));
                EXPECT_EQ(PackhallTest::ReadFile(planted), "new");
                ASSERT_TRUE(move ? phMoveFile(planted, source, false) : fs::remove(planted));
                ASSERT_TRUE(PackhallTest::Plant(what, planted, victim));
            }
        }
        EXPECT_TRUE(PackhallTest::StillPlanted(what, planted, victim));
        fs::remove(planted);
    }
}

TEST(PlatformFilesFindTest, FindsFilesDepthFirstButNotFolders)
{
    PackhallTest::TempDir dir;
    fs::create_directories(dir / "a/b/wanted");
    PackhallTest::WriteFile(dir / "a/b/c.txt", "x");
    PackhallTest::WriteFile(dir / "a/b/wanted/wanted", "x");
    // A link back up must not make the search run forever.
    fs::create_directory_symlink(dir.Path(), dir / "a/loop");
    fs::path found;
    ASSERT_TRUE(find_file(dir.Path(), "wanted", found));
    EXPECT_EQ(found, dir / "a/b/wanted/wanted");
    EXPECT_TRUE(find_file(dir.Path(), "c.txt", found));
    EXPECT_EQ(found, dir / "a/b/c.txt");
    EXPECT_FALSE(find_file(dir.Path(), "b", found));
    EXPECT_FALSE(find_file(dir.Path(), "none", found));
    EXPECT_FALSE(find_file(dir / "missing", "c.txt", found));
}

} // namespace

TEST_F(PlatformFilesMoveTest, AFileMovedOrCopiedOntoItselfStaysAsItIs)
{
    // The same name, another spelling of it, and a second hard link.
    fs::path link = dir / "link.phdx";
    fs::create_hard_link(source, link);
    for (const fs::path& same : {source, dir / "." / source.filename(), link}) {
        EXPECT_TRUE(phMoveFile(source, same, true)) << same;
        EXPECT_TRUE(phCopyFile(source, same, true)) << same;
        EXPECT_FALSE(phMoveFile(source, same, false)) << same;
        EXPECT_FALSE(phCopyFile(source, same, false)) << same;
        ASSERT_TRUE(fs::exists(source)) << same;
        EXPECT_EQ(PackhallTest::ReadFile(source), "new");
        EXPECT_EQ(PackhallTest::ReadFile(link), "new");
    }
}
