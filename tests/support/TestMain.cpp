// Entry point of every test program: a UTF-8 locale so that non-ASCII paths
// work under LANG=C, a private home, XDG folders, system root and session
// bus address for the whole run so that no test can reach the real ones, and
// an in-memory secret store that answers like a machine without a keyring.
// Tests that need stored secrets install their own store.
#include "Jovix/JXLocale.h"
#include "support/FakeSecretStore.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv)
{
    JXUseUtf8Locale();
    ::testing::InitGoogleTest(&argc, argv);
    auto root = std::make_unique<PackhallTest::TempRoot>();
    auto noKeyring = std::make_shared<PackhallTest::FakeSecretStore>();
    noKeyring->SetUnavailable(true);
    IJXSecretStore::SetInstance(noKeyring);
    int rc = RUN_ALL_TESTS();
    IJXSecretStore::SetInstance(nullptr);
    root.reset();
    return rc;
}
