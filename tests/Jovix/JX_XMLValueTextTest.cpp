// Text forms of typed attribute and element values.
#include "Jovix/JX_XMLTree.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

std::unique_ptr<IJX_XMLNodeInternal> Element(const wchar_t* text)
{
    // Creates an element named "e" with the given text stored as plain text, not as a fragment.
    std::unique_ptr<IJX_XMLNodeInternal> node(IJX_XMLNodeInternal::Create(CJXString(L"e"), nullptr));
    node->SetCharacters(CJXString(text), false);
    return node;
}

} // namespace

TEST(JX_XMLValueText, DoublesAreWrittenWithSixSignificantDigits)
{
    struct Case { double value; const wchar_t* text; };
    // Doubles get six significant digits, as with printf's %g: 1234567.0 rounds to 1.23457 and
    // switches to exponent form as 1.23457e+06. Infinities and NaN are written as INF, -INF and
    // NaN.
    const Case cases[] = {
        {0.1, L"0.1"},
        {1234567.0, L"1.23457e+06"},
        {-2.5, L"-2.5"},
        {0.0, L"0"},
        {std::numeric_limits<double>::infinity(), L"INF"},
        {-std::numeric_limits<double>::infinity(), L"-INF"},
        {std::numeric_limits<double>::quiet_NaN(), L"NaN"},
    };
    auto node = Element(L"");
    for (const Case& c : cases) {
        node->SetValue(c.value);
        EXPECT_EQ(node->GetCharacters(), c.text) << c.value;
        // Attributes use the same text form as element text.
        node->SetAttribute(CJXString(L"d"), c.value);
        CJXString attribute;
        node->GetAttribute(CJXString(L"d"), attribute);
        EXPECT_EQ(attribute, c.text);
    }
}

TEST(JX_XMLValueText, DoublesAreReadFromTheWholeText)
{
    double value = 0;
    // The words INF, -INF and NaN are read back as the matching special values.
    EXPECT_TRUE(Element(L"INF")->GetValue(value));
    EXPECT_TRUE(std::isinf(value) && value > 0);
    EXPECT_TRUE(Element(L"-INF")->GetValue(value));
    EXPECT_TRUE(std::isinf(value) && value < 0);
    EXPECT_TRUE(Element(L"NaN")->GetValue(value));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(Element(L"1.5e3")->GetValue(value));
    EXPECT_DOUBLE_EQ(value, 1500.0);
    EXPECT_TRUE(Element(L"+0.25")->GetValue(value));
    EXPECT_DOUBLE_EQ(value, 0.25);
    // Parsing must consume the whole text. An empty text, a comma, trailing letters, lowercase
    // "inf", a leading space, or an exponent with no digits fail. A failure leaves the variable at
    // 42.
    for (const wchar_t* bad : {L"", L"1,5", L"1.5x", L"inf", L" 1", L"e", L"1e"}) {
        value = 42;
        EXPECT_FALSE(Element(bad)->GetValue(value)) << bad;
        EXPECT_EQ(value, 42) << bad;
    }
}

TEST(JX_XMLValueText, IntegersAreCheckedAndClampedToTheirType)
{
    int i = 1;
    EXPECT_TRUE(Element(L"-5")->GetValue(i));
    EXPECT_EQ(i, -5);
    // A number too large for int is clamped to INT_MAX rather than refused, and one too small to
    // INT_MIN.
    EXPECT_TRUE(Element(L"99999999999")->GetValue(i));
    EXPECT_EQ(i, INT_MAX);
    EXPECT_TRUE(Element(L"-99999999999999999999999")->GetValue(i));
    EXPECT_EQ(i, INT_MIN);
    // Only digits with an optional leading minus are accepted. A plus sign, a lone or trailing
    // minus, a space or a letter fail and leave the value at 1.
    for (const wchar_t* bad : {L"12a", L"", L"+5", L"-", L"5-", L" 5"}) {
        i = 1;
        EXPECT_FALSE(Element(bad)->GetValue(i)) << bad;
        EXPECT_EQ(i, 1);
    }

    unsigned u = 1;
    // An unsigned target refuses a minus sign outright instead of clamping it to 0.
    EXPECT_FALSE(Element(L"-5")->GetValue(u));
    EXPECT_EQ(u, 1u);
    EXPECT_TRUE(Element(L"99999999999")->GetValue(u));
    EXPECT_EQ(u, UINT_MAX);
    // Even 30 digits, far past 64 bits, clamp to UINT_MAX instead of failing.
    EXPECT_TRUE(Element(L"123456789012345678901234567890")->GetValue(u));
    EXPECT_EQ(u, UINT_MAX);
    EXPECT_TRUE(Element(L"4294967295")->GetValue(u));
    EXPECT_EQ(u, 4294967295u);

    auto node = Element(L"");
    node->SetValue(-7);
    EXPECT_EQ(node->GetCharacters(), L"-7");
    // Attribute text is read by the same rules, so 99999999999 clamps to UINT_MAX here as well.
    node->SetAttribute(CJXString(L"n"), CJXString(L"99999999999"));
    EXPECT_TRUE(node->GetAttribute(CJXString(L"n"), u));
    EXPECT_EQ(u, UINT_MAX);
}

TEST(JX_XMLValueText, BooleansAcceptOnlyTheirWordsAndDigits)
{
    auto node = Element(L"");
    node->SetAttribute(CJXString(L"b"), true);
    CJXString text;
    node->GetAttribute(CJXString(L"b"), text);
    // Booleans are written as the words "true" and "false".
    EXPECT_EQ(text, L"true");
    node->SetValue(false);
    EXPECT_EQ(node->GetCharacters(), L"false");

    struct Case { const wchar_t* text; bool ok; bool value; };
    // Only the exact lowercase words and the digits 1 and 0 are accepted. "TRUE", "yes" and an
    // empty text fail and leave the value at true.
    for (const Case& c : {Case{L"true", true, true}, Case{L"1", true, true}, Case{L"false", true, false},
                          Case{L"0", true, false}, Case{L"TRUE", false, true}, Case{L"yes", false, true},
                          Case{L"", false, true}}) {
        node->SetAttribute(CJXString(L"b"), CJXString(c.text));
        bool value = true;
        EXPECT_EQ(node->GetAttribute(CJXString(L"b"), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(JX_XMLValueText, TimesInExtendedAndBasicForms)
{
    const pt::ptime expected(gr::date(2012, 5, 3), pt::time_duration(10, 20, 30));
    pt::ptime value;
    // Both the extended form with dashes and colons and the basic form without them are read.
    EXPECT_TRUE(Element(L"2012-05-03T10:20:30")->GetValue(value));
    EXPECT_EQ(value, expected);
    value = pt::ptime();
    EXPECT_TRUE(Element(L"20120503T102030")->GetValue(value));
    EXPECT_EQ(value, expected);
    // The fraction is read as microseconds, so .250000 adds 250 milliseconds.
    EXPECT_TRUE(Element(L"2012-05-03T10:20:30.250000")->GetValue(value));
    EXPECT_EQ(value, expected + pt::milliseconds(250));

    auto node = Element(L"");
    // The time is written in extended form, with six fraction digits only when the fraction is not
    // zero, as 5 microseconds shows.
    node->SetValue(expected);
    EXPECT_EQ(node->GetCharacters(), L"2012-05-03T10:20:30");
    node->SetValue(expected + pt::microseconds(5));
    EXPECT_EQ(node->GetCharacters(), L"2012-05-03T10:20:30.000005");
    // A time that is not a date is written as "not-a-date-time".
    node->SetValue(pt::ptime(pt::not_a_date_time));
    EXPECT_EQ(node->GetCharacters(), L"not-a-date-time");

    node->SetAttribute(CJXString(L"t"), expected);
    EXPECT_TRUE(node->GetAttribute(CJXString(L"t"), value));
    EXPECT_EQ(value, expected);
    node->SetAttribute(CJXString(L"t"), CJXString(L"20120503T102030"));
    EXPECT_TRUE(node->GetAttribute(CJXString(L"t"), value));
    EXPECT_EQ(value, expected);

    // An impossible month, day or hour, a date with no time, a word and an empty text all fail,
    // both as element text and as attribute. Each failure leaves the value at expected.
    for (const wchar_t* bad : {L"2012-13-03T10:20:30", L"2012-02-30T10:20:30", L"2012-05-03T25:00:00",
                               L"2012-05-03", L"yesterday", L""}) {
        value = expected;
        EXPECT_FALSE(Element(bad)->GetValue(value)) << bad;
        node->SetAttribute(CJXString(L"t"), CJXString(bad));
        EXPECT_FALSE(node->GetAttribute(CJXString(L"t"), value)) << bad;
        EXPECT_EQ(value, expected);
    }
}

TEST(JX_XMLValueText, DatesAndDurations)
{
    auto node = Element(L"");
    // Dates are written as year-month-day with dashes.
    node->SetValue(gr::date(2012, 5, 3));
    EXPECT_EQ(node->GetCharacters(), L"2012-05-03");
    gr::date date;
    // Reading also accepts slashes, dots and an English month abbreviation, and leading zeros may
    // be left out.
    for (const wchar_t* text : {L"2012-05-03", L"2012/5/3", L"2012-May-03", L"2012.05.03"}) {
        date = gr::date();
        EXPECT_TRUE(Element(text)->GetValue(date)) << text;
        EXPECT_EQ(date, gr::date(2012, 5, 3)) << text;
    }
    date = gr::date(2000, 1, 1);
    // February 30 is refused even though the format is valid, and the date stays at 2000-01-01.
    EXPECT_FALSE(Element(L"2012-02-30")->GetValue(date));
    EXPECT_FALSE(Element(L"soon")->GetValue(date));
    EXPECT_EQ(date, gr::date(2000, 1, 1));

    struct Case { pt::time_duration value; const wchar_t* text; };
    // Hours are not limited to 24 (123:00:00), a negative duration carries a leading minus, and a
    // fraction is written with six digits. Each form reads back to the same value, both as text
    // and as attribute.
    for (const Case& c : {Case{pt::time_duration(1, 2, 3), L"01:02:03"},
                          Case{pt::time_duration(1, 2, 3) + pt::milliseconds(500), L"01:02:03.500000"},
                          Case{-pt::time_duration(1, 2, 3), L"-01:02:03"},
                          Case{pt::time_duration(123, 0, 0), L"123:00:00"}}) {
        node->SetValue(c.value);
        EXPECT_EQ(node->GetCharacters(), c.text);
        pt::time_duration read;
        EXPECT_TRUE(node->GetValue(read)) << c.text;
        EXPECT_EQ(read, c.value) << c.text;
        node->SetAttribute(CJXString(L"d"), c.value);
        read = pt::time_duration();
        EXPECT_TRUE(node->GetAttribute(CJXString(L"d"), read));
        EXPECT_EQ(read, c.value);
    }
    pt::time_duration duration(0, 0, 7);
    // An unreadable duration leaves the variable at its 7 seconds.
    EXPECT_FALSE(Element(L"later")->GetValue(duration));
    EXPECT_EQ(duration, pt::time_duration(0, 0, 7));
}
