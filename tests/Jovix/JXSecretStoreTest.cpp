/*
 * Checks that a ScopedFakeSecretStore replaces the instance GetInstance returns for as long as the
 * scope lasts and then restores the earlier one. While it is in place, a lookup giving only the
 * service finds a secret stored with service and account, and SetUnavailable makes lookups report
 * eSecretUnavailable.
 */
#include "Jovix/JXSecretStore.h"
#include "support/FakeSecretStore.h"

#include <gtest/gtest.h>

TEST(JXSecretStoreTest, TestsCanReplaceTheProcessWideStore)
{
    std::shared_ptr<IJXSecretStore> before = IJXSecretStore::GetInstance();
    ASSERT_TRUE(before);
    {
        PackhallTest::ScopedFakeSecretStore fake;
        EXPECT_EQ(fake.operator->(), IJXSecretStore::GetInstance().get());
        ASSERT_EQ(IJXSecretStore::eSecretOk, IJXSecretStore::GetInstance()->Store({"svc", "acc", "", 0}, "l", "s"));
        SJXSecret found;
        EXPECT_EQ(IJXSecretStore::eSecretOk, IJXSecretStore::GetInstance()->Lookup({"svc", "", "", 0}, found));
        EXPECT_EQ("s", found.secret);
        fake->SetUnavailable(true);
        EXPECT_EQ(IJXSecretStore::eSecretUnavailable, IJXSecretStore::GetInstance()->Lookup({"svc", "", "", 0}, found));
    }
    EXPECT_EQ(before.get(), IJXSecretStore::GetInstance().get());
}
