// Without any secret service the store says so and keeps nothing anywhere.
#include "Jovix/Linux/LJXSecretStore.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

TEST(LJXSecretStoreNoServiceTest, EveryOperationReportsTheMissingService)
{
    PackhallTest::TempDir dir;
    // A session bus address that nothing listens on, and no display to
    // start one from: libsecret's default backend cannot reach a service.
    unsetenv("SECRET_BACKEND");
    unsetenv("DISPLAY");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);

    LJXSecretStore store;
    SJXSecretAttributes attributes{"Kestrova Packhall", "user", "", 0};
    SJXSecret found;
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Store(attributes, "label", "secret"));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Lookup(attributes, found));
    EXPECT_EQ(IJXSecretStore::eSecretUnavailable, store.Remove(attributes));
    EXPECT_TRUE(found.secret.empty());
    // Nothing fell back to a file of ours.
    EXPECT_TRUE(boost::filesystem::is_empty(dir.Path()));
}
