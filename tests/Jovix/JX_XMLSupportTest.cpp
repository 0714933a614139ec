// Base64 and the escaping of XML texts.
#include "Jovix/JX_XMLSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The output is sized by the Base64 rule of four characters for each started group of three bytes.
// For 4 bytes that is 4 * ((4 + 2) / 3) = 8 characters. The '?' filler makes any slot Encode
// leaves unwritten visible, and the result is cut to the count Encode returns.
std::string Encode(const std::string& bytes)
{
    CJX_XMLSupport_Base64 base64;
    std::string out(4 * ((bytes.size() + 2) / 3), '?');
    int n = base64.Encode(bytes.data(), out.data(), static_cast<int>(bytes.size()));
    return out.substr(0, static_cast<size_t>(n));
}

std::string Decode(const std::string& text)
{
    CJX_XMLSupport_Base64 base64;
    // Decoding never yields more bytes than it reads characters, so a buffer of text.size() bytes
    // is enough; the result is cut to the count Decode returns.
    std::string out(text.size(), '?');
    int n = base64.Decode(text.data(), out.data(), static_cast<int>(text.size()));
    return out.substr(0, static_cast<size_t>(n));
}

std::string Escape(const std::string& utf8)
{
    // The text is passed NUL-terminated. The result is a buffer owned by the caller and released
    // with std::free. A null result turns into "<null>" so that it fails the comparison instead of
    // being dereferenced.
    unsigned char* out = jxXmlEncodeEntities(reinterpret_cast<const unsigned char*>(utf8.c_str()));
    if (out == nullptr)
        return "<null>";
    std::string result(reinterpret_cast<char*>(out));
    std::free(out);
    return result;
}

} // namespace

TEST(JX_XMLSupport, Base64EncodesWithPaddingOnlyAtTheEnd)
{
    EXPECT_EQ(Encode("abc"), "YWJj");
    EXPECT_EQ(Encode("a"), "YQ==");
    EXPECT_EQ(Encode("ab"), "YWI=");
    // 0xff 0xfe 0x00 gives "//4A", and the single byte left over, 0x01, gives "AQ==", so padding
    // appears only in the last group.
    EXPECT_EQ(Encode(std::string("\xff\xfe\x00\x01", 4)), "//4AAQ==");
    CJX_XMLSupport_Base64 base64;
    char target[8];
    // A null source, a null target or a length of zero each make Encode write nothing and return
    // 0.
    EXPECT_EQ(base64.Encode(nullptr, target, 3), 0);
    EXPECT_EQ(base64.Encode("abc", nullptr, 3), 0);
    EXPECT_EQ(base64.Encode("abc", target, 0), 0);
}

TEST(JX_XMLSupport, Base64DecodeSkipsForeignCharactersAndStopsAtPadding)
{
    EXPECT_EQ(Decode("YWJj"), "abc");
    EXPECT_EQ(Decode("YQ=="), "a");
    EXPECT_EQ(Decode("YWI="), "ab");
    // The space and the line feed are not Base64 characters and are skipped, so the remaining
    // "YWJj" decodes as usual.
    EXPECT_EQ(Decode("YW Jj\n"), "abc");
    // Decoding ends at the first padding, so "YWJj" after "YQ==" is never read.
    EXPECT_EQ(Decode("YQ==YWJj"), "a");
    // A lone trailing character holds only 6 bits, too few for a byte, so it is dropped. Two
    // characters yield one byte and three yield two, as the next lines show.
    EXPECT_EQ(Decode("YWJjY"), "abc");
    EXPECT_EQ(Decode("YWJjYQ"), "abca") << "a last group without its padding";
    EXPECT_EQ(Decode("YWJjYWI"), "abcab");
    EXPECT_EQ(Decode("//4AAQ=="), std::string("\xff\xfe\x00\x01", 4));
    std::string all;
    // All 256 byte values go through a round trip: 256 bytes encode to 4 * 86 = 344 characters,
    // which must decode back to the same bytes.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(Decode(Encode(all)), all);
}

TEST(JX_XMLSupport, EscapesMarkupNonAsciiAndControlCharacters)
{
    struct Case { std::string in; std::string out; };
    // Two-, three- and four-byte UTF-8 sequences become hexadecimal references to their code
    // points, and DEL (0x7f) passes through. Carriage return becomes &#13; while line feed and tab
    // stay literal, and other control characters below 0x20 are dropped.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
        {"a\r\nb\tc", "a&#13;\nb\tc"},
        {"x\x01y\x1f", "xy"},
        {"\xc3\xa9", "&#xE9;"},
        {"\xe2\x82\xac", "&#x20AC;"},
        {"\xf0\x9f\x98\x80", "&#x1F600;"},
        {"\x7f", "\x7f"},
        // Not characters XML allows: each byte by its number.
        {"\xef\xbf\xbe", "&#239;&#191;&#190;"},
        {"\xed\xa0\x80", "&#237;&#160;&#128;"},
        {"\x80\xff", "&#128;&#255;"},
        // A sequence cut short by the end of the text is never read past it.
        {"a\xc3", "a&#195;"},
        {"\xe2\x82", "&#226;&#130;"},
        {"\xf0\x9f\x98", "&#240;&#159;&#152;"},
        // A sequence broken by an ordinary character keeps that character.
        {"\xc3<", "&#195;&lt;"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Escape(c.in), c.out) << c.in;
    // A null input gives a null output rather than an empty string.
    EXPECT_EQ(jxXmlEncodeEntities(nullptr), nullptr);
}

TEST(JX_XMLSupport, EscapingGrowsItsBufferForLongTexts)
{
    std::string in;
    std::string expected;
    // Each 5-byte input piece becomes 13 output bytes (9 for "&#x1F600;", 4 for "&lt;"). 25000
    // input bytes therefore produce 65000, 2.6 times the input, so the buffer has to grow past any
    // size taken from the input length.
    for (int i = 0; i < 5000; ++i) {
        in += "\xf0\x9f\x98\x80<";
        expected += "&#x1F600;&lt;";
    }
    EXPECT_EQ(Escape(in), expected);
}
