// Entry point of every test program: a UTF-8 locale so that non-ASCII paths
// work under LANG=C, a private home, XDG folders, system root and session
// bus address for the whole run so that no test can reach the real ones, and
// an in-memory secret store that answers like a machine without a keyring.
// Tests that need stored secrets install their own store. Every program a
// test leaves running fails it and is ended (LeftoverPrograms.h); so is one
// still running when the tests are done.
#include "Jovix/JXLocale.h"
#include "support/FakeSecretStore.h"
#include "support/LeftoverPrograms.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    ::testing::InitGoogleTest(&argc, argv);
    PackhallTest::WatchForLeftoverPrograms();
    auto root = std::make_unique<PackhallTest::TempRoot>();
    auto noKeyring = std::make_shared<PackhallTest::FakeSecretStore>();
    noKeyring->SetUnavailable(true);
    IJXSecretStore::SetInstance(noKeyring);
    int rc = RUN_ALL_TESTS();
    const std::vector<std::string> left = PackhallTest::EndLeftoverPrograms(PackhallTest::LeftoverGrace());
    if (!left.empty()) {
        std::fprintf(stderr, "%s\n", PackhallTest::LeftoverMessage(left, "after the tests had run").c_str());
        rc = 1;
    }
    IJXSecretStore::SetInstance(nullptr);
    root.reset();
    return rc;
}
