// The keyed hash of the tables whose texts a file chooses: SipHash as its
// authors define it, under a key of this process that no file can know.
#include "Jovix/JXKeyedHash.h"

#include "support/HashFlood.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The published test vectors of SipHash-2-4: key 00 01 .. 0f, messages
// 00 01 .. of each length. The tables' SipHash-1-3 is the same code with
// fewer rounds.
TEST(JXKeyedHash, SipHashGivesItsPublishedValues)
{
    unsigned char message[64];
    for (int i = 0; i < 64; ++i)
        message[i] = static_cast<unsigned char>(i);
    const std::uint64_t k0 = 0x0706050403020100ull;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ull;
    const struct {
        std::size_t length;
        std::uint64_t value;
    } vectors[] = {
        {0, 0x726fdb47dd0e0e31ull},
        {1, 0x74f839c593dc67fdull},
        {8, 0x93f5f5799a932462ull},
        {15, 0xa129ca6149be45e5ull},
        {63, 0x958a324ceb064572ull},
    };
    for (const auto& v : vectors)
        EXPECT_EQ((JXSipHash<2, 4>(k0, k1, message, v.length)), v.value) << v.length << " bytes";
}

TEST(JXKeyedHash, EqualTextsAndKeysHashAlikeAndTextsOfOneStdHashSpread)
{
    const std::string text = "DownloadItem";
    EXPECT_EQ(JXKeyedHash(std::string_view(text)), JXKeyedHash(std::string_view("DownloadItem")));
    EXPECT_EQ(SJXKeyedHash()(text), SJXKeyedHash()(std::string_view(text)));
    EXPECT_NE(JXKeyedHash(std::string_view("DownloadItem")), JXKeyedHash(std::string_view("DownloadItem ")));
    EXPECT_EQ(JXKeyedHash(std::wstring_view(L"\u00e9t\u00e9")), SJXKeyedHash()(std::wstring_view(L"\u00e9t\u00e9")));
    EXPECT_EQ(JXKeyedHash(std::uint64_t(42)), SJXKeyedHash()(std::uint64_t(42)));
    EXPECT_NE(JXKeyedHash(std::uint64_t(42)), JXKeyedHash(std::uint64_t(43)));

    // A thousand texts of one std::hash have a thousand keyed hashes.
    const std::vector<std::string> crafted = PackhallTest::TextsOfOneStdHash(1000);
    ASSERT_TRUE(PackhallTest::ShareOneStdHash(crafted));
    std::set<std::uint64_t> values;
    for (const std::string& t : crafted)
        values.insert(JXKeyedHash(std::string_view(t)));
    EXPECT_EQ(values.size(), crafted.size());
}
