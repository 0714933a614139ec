/*
 * Tests how CJXString converts between UTF-8, UTF-16, US-ASCII, wide text and the system encoding,
 * how it searches without regard to case, how it formats printf-style, and how it parses and
 * formats numbers and currency. Number handling follows a process-wide locale set through
 * JXSetNumberLocale. The fixture resets that locale after each number test, so no test inherits
 * another's setting. Invalid input is expected to give an empty result rather than partial text.
 * The last test calls the number formatters and parsers from four threads at once.
 */
#include "Jovix/JXNumberLocale.h"
#include "Jovix/JXString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Copies UTF-16 code units up to the 0 terminator, so comparisons see surrogate pairs as two
// separate units.
std::u16string Units(const CJXString& s)
{
    std::u16string result;
    for (const unsigned short* p = s.GetUTF16Buffer(); *p; ++p)
        result.push_back(static_cast<char16_t>(*p));
    return result;
}

} // namespace

TEST(JXStringConversionsTest, UTF8RoundTrip)
{
    struct Case {
        const char* utf8;
        const wchar_t* text;
    } cases[] = {
        {"abc", L"abc"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        {"\xe2\x82\xac", L"\u20ac"},
        {"a\xf0\x9f\x98\x80z", L"a\U0001F600z"},
        {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
        {"", L""},
    };
    // Each case goes through five entry points. GetUTF8BufferLength must equal strlen, so it
    // counts bytes, not characters.
    for (const Case& c : cases) {
        CJXString s(CJXString::UTF8String(c.utf8));
        EXPECT_EQ(c.text, s) << c.utf8;
        EXPECT_STREQ(c.utf8, s.GetUTF8Buffer());
        EXPECT_EQ(std::strlen(c.utf8), s.GetUTF8BufferLength());
        EXPECT_EQ(c.text, CJXString::FromUTF8String(c.utf8));
        EXPECT_EQ(c.text, CJXString_FromCString(c.utf8));
        EXPECT_EQ(c.utf8, JXUtf8(s));
    }
    EXPECT_EQ(3u, CJXString::FromUTF8String("a\xf0\x9f\x98\x80z").Length())
        << "a character above U+FFFF is one character";
}

TEST(JXStringConversionsTest, InvalidUTF8GivesTheEmptyString)
{
    // Any malformed sequence empties the whole string, even after a valid prefix such as "a" or
    // "ok". A null pointer gives capacity 0, so nothing is allocated.
    for (const char* bad : {"a\xff", "\xc3", "\xc3(", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\x80", "ok\xf0\x9f\x98"}) {
        CJXString s{CJXString::UTF8String(bad)};
        EXPECT_TRUE(s.IsEmpty()) << bad;
    }
    EXPECT_EQ(0u, CJXString(CJXString::UTF8String(nullptr)).GetCapacity());
}

TEST(JXStringConversionsTest, TextWithoutUTF8FormGivesTheEmptyText)
{
    // Surrogate pairs written as two characters combine; unpaired ones and
    // values beyond Unicode have no UTF-8 form.
    wchar_t pair[] = {L'a', 0xD83D, 0xDE00, 0};
    EXPECT_STREQ("a\xf0\x9f\x98\x80", CJXString(pair).GetUTF8Buffer());
    wchar_t lone[] = {L'a', 0xD83D, L'b', 0};
    wchar_t beyond[] = {L'a', static_cast<wchar_t>(0x110000), 0};
    for (const wchar_t* text : {static_cast<const wchar_t*>(lone), static_cast<const wchar_t*>(beyond)}) {
        CJXString s(text);
        EXPECT_STREQ("", s.GetUTF8Buffer());
        bool convertible = true;
        // When the text has no UTF-8 form, the system-encoded result is "" and the failure is
        // reported only through the flag.
        EXPECT_EQ("", s.MakeUnpredictablySystemEncodedString(&convertible));
        EXPECT_FALSE(convertible);
    }
}

// Code points at the edges of each UTF-8 length, and values that are no
// character, which become U+FFFD.
TEST(JXStringConversionsTest, CodePointsAppendAsUTF8)
{
    const std::pair<char32_t, const char*> cases[] = {
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0xE9, "\xc3\xa9"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xef\xbf\xbd"},
        {0xDFFF, "\xef\xbf\xbd"},
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const auto& [code, utf8] : cases) {
        // The output starts with "<" so the check shows that JXAppendUtf8 appends after existing
        // content instead of replacing it.
        std::string out = "<";
        JXAppendUtf8(out, code);
        EXPECT_EQ(out, std::string("<") + utf8) << std::hex << static_cast<unsigned>(code);
    }
}

TEST(JXStringConversionsTest, TrimmedTakesOnlyBlanksOffBothEnds)
{
    // Only space, tab, CR and LF are stripped. Vertical tab and form feed are kept, as the last
    // case shows.
    const std::pair<const char*, const char*> cases[] = {
        {" \t a b \r\n", "a b"}, {"ab", "ab"}, {" \t\r\n", ""}, {"", ""}, {"\va\f", "\va\f"},
    };
    for (const auto& [text, trimmed] : cases)
        EXPECT_EQ(JXTrimmed(text), trimmed) << text;
}

TEST(JXStringConversionsTest, USASCII)
{
    // A single byte outside US-ASCII rejects the whole input: the string is empty and Get returns
    // null. A string that cannot be expressed in US-ASCII gives an empty buffer of length 0. A
    // convertible string returns the same cached pointer on each call.
    EXPECT_TRUE(CJXString(CJXString::USASCIIString("caf\xe9")).IsEmpty());
    EXPECT_EQ(nullptr, CJXString::USASCIIString("\xe9").Get());
    EXPECT_EQ(L"cafe", CJXString::FromUSASCIIString("cafe"));
    EXPECT_STREQ("", CJXString(L"caf\u00e9").GetUSASCIIStringBuffer());
    EXPECT_EQ(0u, CJXString(L"caf\u00e9").GetUSASCIIStringBufferLength());
    CJXString cafe(L"cafe");
    EXPECT_STREQ("cafe", cafe.GetUSASCIIStringBuffer());
    EXPECT_EQ(cafe.GetUSASCIIStringBuffer(), cafe.GetUSASCIIStringBuffer()) << "cached";
    EXPECT_EQ(4u, cafe.GetUSASCIIStringBufferLength());
}

TEST(JXStringConversionsTest, UTF16UsesSurrogatePairs)
{
    // Three characters take four UTF-16 units, because U+1F600 needs a surrogate pair.
    CJXString s(L"a\u00e9\U0001F600");
    EXPECT_EQ(u"a\u00e9\U0001F600", Units(s));
    EXPECT_EQ(4u, s.GetUTF16BufferLength());

    // The unit 0 at index 5 ends the text, so the trailing 'z' is never read. The lone 0xDC00
    // survives as its own character.
    const unsigned short units[] = {'x', 0xD83D, 0xDE00, 0xDC00, 'y', 0, 'z', 0};
    CJXString back(CJXString::UTF16String{units});
    wchar_t expected[] = {L'x', static_cast<wchar_t>(0x1F600), 0xDC00, L'y', 0};
    EXPECT_EQ(expected, back) << "pairs combine, a lone surrogate stays, the 0 unit ends the text";
    EXPECT_EQ(L"x\U0001F600", CJXString_FromCString(units).Left(2));

    const unsigned short empty[] = {0};
    // An empty but non-null input still allocates a capacity of 64, while nullptr allocates
    // nothing.
    CJXString fromEmpty = CJXString::FromUTF16String(empty);
    EXPECT_TRUE(fromEmpty.IsEmpty());
    EXPECT_EQ(64u, fromEmpty.GetCapacity());
    EXPECT_EQ(0u, CJXString::FromUTF16String(nullptr).GetCapacity());
    EXPECT_EQ(0u, CJXString().GetUTF16BufferLength());
}

TEST(JXStringConversionsTest, SystemEncodingIsUTF8)
{
    CJXString s = CJXString::FromUnpredictablySystemEncodedCString("/tmp/caf\xc3\xa9");
    EXPECT_EQ(L"/tmp/caf\u00e9", s);
    bool convertible = false;
    EXPECT_EQ("/tmp/caf\xc3\xa9", s.MakeUnpredictablySystemEncodedString(&convertible));
    EXPECT_TRUE(convertible);
    // An empty string converts to "" and the flag still reports success.
    EXPECT_EQ("", CJXString().MakeUnpredictablySystemEncodedString(&convertible));
    EXPECT_TRUE(convertible);
}

TEST(JXStringConversionsTest, CaseInsensitiveSearch)
{
    CJXString s(L"xxabcxx");
    // FindCaseInsensitive starting at 3 misses the match at 2. An empty needle is found at any
    // start up to Length (7), but not at 8. FindLastCaseInsensitive(pos, …) only accepts matches
    // that start before pos. On "aXa" with pos 2, "A" gives 0 and "" gives 1, and with pos 0
    // nothing qualifies. The last case needs non-ASCII case folding, matching Ä against ä at index
    // 5.
    EXPECT_EQ(2u, s.FindCaseInsensitive(L"ABC"));
    EXPECT_EQ(CJXString::InvalidPos, s.FindCaseInsensitive(3, L"ABC"));
    EXPECT_EQ(7u, s.FindCaseInsensitive(7, L""));
    EXPECT_EQ(CJXString::InvalidPos, s.FindCaseInsensitive(8, L""));
    EXPECT_EQ(CJXString::InvalidPos, s.FindCaseInsensitive(L"abd"));
    EXPECT_EQ(2u, CJXString(L"aXa").FindLastCaseInsensitive(L"A"));
    EXPECT_EQ(0u, CJXString(L"aXa").FindLastCaseInsensitive(2, CJXString(L"A")));
    EXPECT_EQ(CJXString::InvalidPos, CJXString(L"aXa").FindLastCaseInsensitive(0, L"a"));
    EXPECT_EQ(1u, CJXString(L"aXa").FindLastCaseInsensitive(2, L""));
    EXPECT_EQ(5u, CJXString(L"Stra\u00dfe \u00c4PFEL").FindLastCaseInsensitive(L"E \u00e4pf"));
}

TEST(JXStringConversionsTest, FromFormat)
{
    // %s takes narrow UTF-8 and %ls takes wide text. CJXString_FromCString does no formatting, so
    // the "%" in "100%" stays literal.
    EXPECT_EQ(L"7-x", CJXString::FromFormat(L"%d-%ls", 7, L"x"));
    EXPECT_EQ(L"\u00e9 1.50 \U0001F600", CJXString::FromFormat(L"%s %.2f %ls", "\xc3\xa9", 1.5, L"\U0001F600"));
    EXPECT_TRUE(CJXString::FromFormat(L"%ls", L"").IsEmpty());
    EXPECT_TRUE(CJXString::FromFormat(nullptr).IsEmpty());
    EXPECT_TRUE(CJXString::FromFormat(L"").IsEmpty());
    EXPECT_EQ(L"100%", CJXString_FromCString(L"100%"));

    // Results just below 4096 characters, at 4096 and far above it must all come out at their full
    // length.
    for (unsigned long length : {4095UL, 4096UL, 100000UL}) {
        std::wstring text(length, L'x');
        CJXString s = CJXString::FromFormat(L"%ls", text.c_str());
        EXPECT_EQ(length, s.Length());
    }
}

TEST(JXStringConversionsTest, FromFormatStopsAtConversionErrorsAndOverlongResults)
{
    // Bad UTF-8 for "%s" fails at every size; the result is empty at once
    // instead of after attempts up to gigabytes.
    EXPECT_TRUE(CJXString::FromFormat(L"%s", "ok\xff").IsEmpty());
    // The bad byte follows 10000 valid ones, so it is found late in the argument and the whole
    // result must still be empty.
    std::string longBad(10000, 'a');
    longBad += '\xff';
    EXPECT_TRUE(CJXString::FromFormat(L"%s", longBad.c_str()).IsEmpty());
    // Beyond the formatting cap (16M characters) the result is empty.
    EXPECT_TRUE(CJXString::FromFormat(L"%*d", 20000000, 1).IsEmpty());
}

class JXStringNumbersTest : public ::testing::Test
{
protected:
    // Passing nullptr resets the locale after every test in the fixture, so no number test depends
    // on run order.
    void TearDown() override { JXSetNumberLocale(nullptr); }
};

TEST_F(JXStringNumbersTest, ParseEnglish)
{
    JXSetNumberLocale("en_US");
    struct Case {
        const wchar_t* text;
        double value;
        bool ok;
    } cases[] = {
        {L"abc12.5", 12.5, true}, {L"1,234", 1234, true}, {L"1.234", 1.234, true}, {L"x", 0, false},
        {L"", 0, false}, {L"  42", 42, true}, {L"-2.5", -2.5, true}, {L"px", 0, false},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(c.value, CJXString(c.text).ToDouble(&ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
}

TEST_F(JXStringNumbersTest, ParseGerman)
{
    JXSetNumberLocale("de_DE.UTF-8");
    // The getter reports "de_DE" without the ".UTF-8" suffix. In this locale "." groups and "," is
    // the decimal mark, and currency parsing accepts a trailing euro sign.
    EXPECT_EQ("de_DE", JXGetNumberLocale());
    bool ok = false;
    EXPECT_DOUBLE_EQ(1234, CJXString(L"1.234").ToDouble(&ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(1.5, CJXString(L"1,5").ToDouble(&ok));
    EXPECT_DOUBLE_EQ(1234.5, CJXString(L"1.234,50 \u20ac").ToCurrencyNumber(&ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(1234.5, CJXString(L"1234,5").ToCurrencyNumber(&ok));
    EXPECT_TRUE(ok);
}

TEST_F(JXStringNumbersTest, ToIntegerRoundsHalfUpAndClamps)
{
    JXSetNumberLocale("en_US");
    // Halves round upward, so 2.5 becomes 3 and -2.5 becomes -2. Values beyond int, including
    // 1e300, clamp to INT_MAX or INT_MIN while ok stays true.
    struct Case {
        const wchar_t* text;
        int value;
        bool ok;
    } cases[] = {
        {L"2.5", 3, true}, {L"-2.5", -2, true}, {L"  42", 42, true}, {L"px", 0, false},
        {L"2.49", 2, true}, {L"99999999999", INT_MAX, true}, {L"-99999999999", INT_MIN, true},
        {L"1e300", INT_MAX, true},
    };
    for (const Case& c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(c.value, CJXString(c.text).ToInteger(&ok)) << c.text;
        EXPECT_EQ(c.ok, ok) << c.text;
    }
}

TEST_F(JXStringNumbersTest, CurrencyParsing)
{
    JXSetNumberLocale("en_US");
    bool ok = false;
    // Text before the amount and the dollar sign are skipped. Input with no number gives 0 with ok
    // false.
    EXPECT_DOUBLE_EQ(1234.5, CJXString(L"Price: $1,234.50").ToCurrencyNumber(&ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(1234.5, CJXString(L"1,234.50").ToCurrencyNumber(&ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(-3, CJXString(L"-$3.00").ToCurrencyNumber(&ok));
    EXPECT_DOUBLE_EQ(0, CJXString(L"free").ToCurrencyNumber(&ok));
    EXPECT_FALSE(ok);
    // The symbol is put back after a parse without it.
    EXPECT_EQ(L"$2.00", CJXString::FromCurrency(2, 2, 2));
}

TEST_F(JXStringNumbersTest, FormatInLocale)
{
    struct Case {
        const char* locale;
        double value;
        int minDigits;
        int maxDigits;
        const wchar_t* number;
        const wchar_t* currency;
        const wchar_t* currencyNumber;
    } cases[] = {
        {"en_US", 1234567, 0, 0, L"1,234,567", L"$1,234,567", L"1,234,567"},
        {"en_US", 0, 2, 2, L"0.00", L"$0.00", L"0.00"},
        {"en_US", -0.0, 0, 0, L"0", L"$0", L"0"},
        {"en_US", 1.5, 0, 3, L"1.5", L"$1.5", L"1.5"},
        {"en_US", 0, 0, 12, L"0", L"$0", L"0"},
        {"en_US", -1234.5, 2, 2, L"-1,234.50", L"-$1,234.50", L"-1,234.50"},
        {"de_DE", 1234567.25, 2, 2, L"1.234.567,25", L"1.234.567,25\u00a0\u20ac", L"1.234.567,25"},
        {"de_DE", -0.0, 2, 2, L"0,00", L"0,00\u00a0\u20ac", L"0,00"},
    };
    // The currency symbol goes in front in en_US and after a no-break space in de_DE. -0.0 prints
    // without a minus sign. Digits beyond minDigits are dropped when zero, so 0 with up to 12
    // digits prints "0" and 1.5 with up to 3 prints "1.5".
    for (const Case& c : cases) {
        JXSetNumberLocale(c.locale);
        EXPECT_EQ(c.number, CJXString::FromNumber(c.value, c.minDigits, c.maxDigits)) << c.locale << " " << c.value;
        EXPECT_EQ(c.currency, CJXString::FromCurrency(c.value, c.minDigits, c.maxDigits)) << c.locale << " " << c.value;
        EXPECT_EQ(c.currencyNumber, CJXString::FromCurrencyNumber(c.value, c.minDigits, c.maxDigits))
            << c.locale << " " << c.value;
    }
}

TEST_F(JXStringNumbersTest, SharedFormattersAreSafeAcrossThreads)
{
    JXSetNumberLocale("en_US");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Odd threads format 1234.6 with no decimals, which rounds to "1,235". Even threads use 3
        // decimals and get "1,234.600". Each thread counts failures in its own slot, so no two
        // threads write the same counter.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                int digits = t % 2 ? 0 : 3;
                CJXString expected = digits ? CJXString(L"1,234.600") : CJXString(L"1,235");
                if (CJXString::FromNumber(1234.6, digits, digits) != expected)
                    ++failures[t];
                bool ok = false;
                if (CJXString(L"12.5").ToCurrencyNumber(&ok) != 12.5 || !ok)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
}
