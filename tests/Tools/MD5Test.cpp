/*
 * Checks the md5 helpers and the MD5 class against a table of known digests and against OpenSSL's
 * MD5, which ReferenceDigest turns into lowercase hex. It covers the one-call md5 on std::string
 * and on CJXString, and streaming an MD5 built from text. It also covers feeding input in uneven
 * pieces and the rules tying update, finalize, hexdigest and init together.
 */
#include "Tools/md5.h"

#include "Jovix/JXString.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sstream>
#include <string>

namespace {

// EVP_Digest writes len bytes into out. Each byte becomes two hex characters, high nibble first:
// byte 0xd4 gives "d4".
std::string ReferenceDigest(const std::string& bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        text += hex[out[i] >> 4];
        text += hex[out[i] & 15];
    }
    return text;
}

} // namespace

TEST(MD5Test, Rfc1321TestSuite)
{
    // Pairs of input text and its expected lowercase hex digest.
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        // The free function and an MD5 written to a stream must both produce the same text.
        EXPECT_EQ(md5(std::string(text)), digest) << text;
        std::ostringstream out;
        out << MD5(text);
        EXPECT_EQ(out.str(), digest) << text;
    }
}

TEST(MD5Test, LengthsAroundBlockBoundariesMatchReference)
{
    // 55, 56 and 64 bytes move the length field into a second block; every
    // length up to three blocks is checked against an independent digest.
    for (std::size_t n = 0; n <= 200; ++n) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
        EXPECT_EQ(md5(bytes), ReferenceDigest(bytes)) << n;
    }
}

TEST(MD5Test, PiecewiseUpdatesGiveTheSameDigest)
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i % 251);
    MD5 digest;
    std::size_t pos = 0;
    // The steps add up to 620 bytes. The zero step checks that an empty update changes nothing,
    // and the last update passes the remaining 380 bytes through the unsigned char overload.
    for (std::size_t step : {1u, 63u, 64u, 65u, 0u, 127u, 300u}) {
        digest.update(bytes.data() + pos, static_cast<MD5::size_type>(step));
        pos += step;
    }
    digest.update(reinterpret_cast<const unsigned char*>(bytes.data() + pos),
                  static_cast<MD5::size_type>(bytes.size() - pos));
    EXPECT_EQ(digest.finalize().hexdigest(), ReferenceDigest(bytes));
}

TEST(MD5Test, HexdigestIsEmptyUntilFinalizedAndFinalizeOnlyOnce)
{
    MD5 digest;
    digest.update("abc", 3);
    // Before finalize, hexdigest returns an empty string.
    EXPECT_EQ(digest.hexdigest(), "");
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    // Later input and a second finalize leave the stored digest alone.
    digest.update("def", 3);
    digest.finalize();
    EXPECT_EQ(digest.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    // init() starts a new digest.
    digest.init();
    EXPECT_EQ(digest.hexdigest(), "");
    digest.update("a", 1);
    // After init, "a" gives the same digest as in the case table.
    EXPECT_EQ(digest.finalize().hexdigest(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(MD5Test, WideTextIsDigestedInUSASCII)
{
    // Wide text in ASCII digests the same as the narrow "abc".
    EXPECT_EQ(md5(CJXString(L"abc")), CJXString(L"900150983cd24fb0d6963f7d28e17f72"));
    // A character outside US-ASCII makes the whole text count as empty.
    EXPECT_EQ(md5(CJXString(L"ab\u00e4")), CJXString(L"d41d8cd98f00b204e9800998ecf8427e"));
    // A default CJXString gives the digest of empty input.
    EXPECT_EQ(md5(CJXString()), CJXString(L"d41d8cd98f00b204e9800998ecf8427e"));
}
