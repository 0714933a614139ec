// The compact tables: a pool of texts numbered in the order first added, and
// a set of 64-bit keys, each through many growths of its table.
#include "Jovix/JXTextPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(JXTextPool, EachTextIsHeldOnceAndKnownByItsNumber)
{
    CJXTextPool pool;
    EXPECT_EQ(pool.Find("a"), CJXTextPool::kNone);
    const std::vector<std::string> texts = {"flow", "", "Flow", std::string("a\0b", 3), "\xC3\xA9t\xC3\xA9", "flo"};
    for (std::uint32_t n = 0; n < texts.size(); ++n)
        EXPECT_EQ(pool.Add(texts[n]), n) << n;
    for (std::uint32_t n = 0; n < texts.size(); ++n) {
        EXPECT_EQ(pool.Add(texts[n]), n) << n;
        EXPECT_EQ(pool.Find(texts[n]), n) << n;
        EXPECT_EQ(pool.Text(n), texts[n]) << n;
    }
    EXPECT_EQ(pool.Size(), texts.size());
    EXPECT_EQ(pool.Find(std::string("a\0c", 3)), CJXTextPool::kNone);

    // Through many growths, with room made beforehand for half of them.
    pool.Clear();
    EXPECT_EQ(pool.Size(), 0u);
    EXPECT_EQ(pool.Find("flow"), CJXTextPool::kNone);
    pool.Reserve(50000, 300000);
    for (std::uint32_t n = 0; n < 100000; ++n)
        ASSERT_EQ(pool.Add("text " + std::to_string(n)), n);
    for (std::uint32_t n = 0; n < 100000; n += 7) {
        EXPECT_EQ(pool.Find("text " + std::to_string(n)), n);
        EXPECT_EQ(pool.Text(n), "text " + std::to_string(n));
    }
    EXPECT_EQ(pool.Find("text 100000"), CJXTextPool::kNone);
}

TEST(JXKeySet, EachKeyIsHeldOnce)
{
    CJXKeySet set;
    EXPECT_FALSE(set.Contains(0));
    const std::uint64_t keys[] = {0, 1, std::uint64_t(1) << 32, ~std::uint64_t(0) - 1, 12345};
    for (const std::uint64_t key : keys)
        EXPECT_TRUE(set.Insert(key)) << key;
    for (const std::uint64_t key : keys) {
        EXPECT_FALSE(set.Insert(key)) << key;
        EXPECT_TRUE(set.Contains(key)) << key;
    }
    EXPECT_FALSE(set.Contains(2));
    EXPECT_EQ(set.Size(), 5u);

    // Through many growths, with room made beforehand for a part of them.
    set.Clear();
    EXPECT_EQ(set.Size(), 0u);
    EXPECT_FALSE(set.Contains(1));
    set.Reserve(30000);
    for (std::uint64_t n = 0; n < 100000; ++n)
        ASSERT_TRUE(set.Insert(n << 32 | (n * 7)));
    EXPECT_EQ(set.Size(), 100000u);
    for (std::uint64_t n = 0; n < 100000; n += 3) {
        EXPECT_TRUE(set.Contains(n << 32 | (n * 7)));
        EXPECT_FALSE(set.Contains(n << 32 | (n * 7 + 1)));
    }
}
