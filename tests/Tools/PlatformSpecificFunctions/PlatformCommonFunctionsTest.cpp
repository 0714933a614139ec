#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"

#include "Model/PathManager.h"
#include "support/ChildProgram.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace fs = boost::filesystem;
using namespace Packhall;
using namespace Packhall::PHClientTypes;

using PackhallTest::Utf8;

namespace {

TEST(PlatformCommonFunctionsTest, BytesToSizeRoundsUpAndStopsAtGB)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1024, "1024 bytes"},
        {1025, "2 KB"},
        {1536, "2 KB"},
        {1048576, "1024 KB"},
        {1048577, "2 MB"},
        {2147483647, "2 GB"},
        {-5, "-5 bytes"},
        {INT64_C(3) * 1024 * 1024 * 1024, "3 GB"},
        {INT64_C(5) * 1024 * 1024 * 1024 * 1024, "5120 GB"},
        {INT64_MAX, "8589934592 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Utf8(bytesToSize(bytes)), text) << bytes;
}

TEST(PlatformCommonFunctionsTest, CheckFSSizeComparesWithTheSpaceAvailable)
{
    // /proc has no space at all: zero bytes fit exactly, one byte does not.
    Result_t fits = checkFSSize(0, "/proc/package.zip");
    EXPECT_EQ(fits.resultKind, ResultOk);
    EXPECT_EQ(fits.httpStatus, 0);

    Result_t full = checkFSSize(1, "/proc/package.zip");
    EXPECT_EQ(full.resultKind, ResultDiskFull);
    EXPECT_EQ(full.httpStatus, 1);
    EXPECT_EQ(Utf8(full.hostHeader), "/proc");
    EXPECT_TRUE(full.serverHeader.IsEmpty());
    EXPECT_TRUE(full.reason.IsEmpty());
    EXPECT_TRUE(full.errorBody.IsEmpty());
    EXPECT_TRUE(full.actionHeader.IsEmpty());
}

TEST(PlatformCommonFunctionsTest, PackagesOf2GiBAndMoreAreChecked)
{
    // 4 GiB must not pass on a volume without space (a 32-bit count would
    // wrap to 0 and pass).
    Result_t full = checkFSSize(INT64_C(4) * 1024 * 1024 * 1024, "/proc/package.zip");
    EXPECT_EQ(full.resultKind, ResultDiskFull);
    EXPECT_EQ(full.httpStatus, INT_MAX);

    PackhallTest::TempDir dir;
    EXPECT_EQ(checkFSSize(INT64_MAX, dir / "package.zip").resultKind, ResultDiskFull);
    EXPECT_EQ(checkFSSize(1, dir / "package.zip").resultKind, ResultOk);
    // A target folder that does not exist yet is measured where it will be.
    EXPECT_EQ(checkFSSize(1, dir / "not/yet/package.zip").resultKind, ResultOk);
    EXPECT_EQ(checkFSSize(INT64_MAX, dir / "not/yet/package.zip").resultKind, ResultDiskFull);
    EXPECT_EQ(checkFSSize(-1, dir / "package.zip").resultKind, ResultOk);
}

} // namespace

namespace {

TEST(PlatformCommonFunctionsQueueTest, CancelAllDownloadsRemovesOnlyQueuedDescriptors)
{
    const fs::path selected = PathManager::ProvideSelectedDirectory();
    const fs::path downloaded = PathManager::ProvideDownloadsDirectory();
    ASSERT_FALSE(selected.empty());
    for (const fs::path& file : {selected / "x.phdx", selected / "~y.phdx", selected / "readme.txt",
                                 downloaded / "~x.phdx", downloaded / "~~z.phdx", downloaded / "x.phdx",
                                 downloaded / "x.zip", downloaded / "~x.zip"})
        PackhallTest::WriteFile(file, "descriptor");
    // An entry that cannot be removed does not stop the others.
    fs::create_directories(selected / "stuck.phdx" / "inside");
    // Another user's queue is not this user's to cancel.
    const fs::path ownersFile = selected.parent_path() / "owners";
    PackhallTest::WriteFile(ownersFile, "4242 other\n");
    PackhallTest::ScopedEnv owners("PACKHALL_TEST_OWNERS", ownersFile.string());
    PackhallTest::WriteFile(selected / "other.phdx", "descriptor");
    PackhallTest::WriteFile(downloaded / "~other.phdx", "descriptor");

    // x (queued and downloading), y and z.
    EXPECT_EQ(CancelAllDownloads(), 3u);

    EXPECT_TRUE(fs::exists(selected / "other.phdx"));
    EXPECT_TRUE(fs::exists(downloaded / "~other.phdx"));
    EXPECT_FALSE(fs::exists(selected / "x.phdx"));
    EXPECT_FALSE(fs::exists(selected / "~y.phdx"));
    EXPECT_TRUE(fs::exists(selected / "readme.txt"));
    EXPECT_TRUE(fs::exists(selected / "stuck.phdx" / "inside"));
    EXPECT_FALSE(fs::exists(downloaded / "~x.phdx"));
    EXPECT_FALSE(fs::exists(downloaded / "~~z.phdx"));
    EXPECT_TRUE(fs::exists(downloaded / "x.phdx"));
    EXPECT_TRUE(fs::exists(downloaded / "x.zip"));
    EXPECT_TRUE(fs::exists(downloaded / "~x.zip"));
}

} // namespace
