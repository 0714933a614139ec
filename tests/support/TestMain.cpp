// Entry point of every test program: a UTF-8 locale so that non-ASCII paths
// work under LANG=C, and a private home, XDG folders and system root for the
// whole run so that no test can reach the real ones.
#include "Jovix/JXLocale.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    ::testing::InitGoogleTest(&argc, argv);
    auto root = std::make_unique<PackhallTest::TempRoot>();
    int rc = RUN_ALL_TESTS();
    root.reset();
    return rc;
}
