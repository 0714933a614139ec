// The test entry point must keep every test away from the real home folder
// and system folders.
#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TestSupport, EnvironmentPointsIntoATemporaryFolder)
{
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", PackhallTest::kSystemRootVariable}) {
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_NE(std::string(value).find("packhall-test-"), std::string::npos) << name << "=" << value;
    }
}

TEST(TestSupport, TempDirIsRemovedWithItsContent)
{
    boost::filesystem::path kept;
    {
        PackhallTest::TempDir dir;
        kept = dir.Path();
        PackhallTest::WriteFile(dir / "a.txt", "hello");
        EXPECT_EQ(PackhallTest::ReadFile(dir / "a.txt"), "hello");
    }
    EXPECT_FALSE(boost::filesystem::exists(kept));
}
