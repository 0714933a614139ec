/*
 * Checks that CVersion reads dotted text into numeric parts, writes them back with dots, and
 * orders versions part by part. A default-constructed version is invalid and fails every
 * comparison. A version built from empty text is valid, has no parts, and sorts below "0". Copying
 * and assigning keep both the parts and the validity.
 */
#include "Tools/Version/Version.h"

#include <gtest/gtest.h>

namespace {

CVersion V(const wchar_t* text)
{
    return CVersion(CJXString(text));
}

TEST(VersionTest, ParsesAndWritesBackNumbers)
{
    // Each pair gives the input text and what ToString returns. Parts that are not numbers or are
    // empty are dropped. A minus sign is dropped along with the part it heads, so "-1.5" keeps
    // only 5. Leading zeros vanish, so "007" becomes 7. The largest 32-bit signed value survives
    // intact.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"2.0.0.1275", L"2.0.0.1275"},
        {L"1.x.3", L"1.3"},
        {L"1..3", L"1.3"},
        {L"-1.5", L"5"},
        {L"007.1", L"7.1"},
        {L"01.2", L"1.2"},
        {L"", L""},
        {L"abc", L""},
        {L"2147483647.0", L"2147483647.0"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(V(text).ToString(), CJXString(expected)) << CJXString(text).GetUTF8Buffer();
    EXPECT_TRUE(V(L"1.x.3") == V(L"1.3"));
    EXPECT_TRUE(V(L"1..3") == V(L"1.3"));
    EXPECT_TRUE(V(L"-1.5") == V(L"5"));
}

TEST(VersionTest, OrdersPartByPartAsNumbers)
{
    EXPECT_TRUE(V(L"2.10") > V(L"2.9"));
    EXPECT_TRUE(V(L"2.9") < V(L"2.10"));
    EXPECT_FALSE(V(L"2.10") < V(L"2.9"));
    // A shorter list with equal common parts is the smaller version.
    EXPECT_TRUE(V(L"1.0") < V(L"1.0.0"));
    EXPECT_TRUE(V(L"1.0.0") > V(L"1.0"));
    // Trailing zero parts count, so "1.0" and "1.0.0" differ.
    EXPECT_FALSE(V(L"1.0") == V(L"1.0.0"));
    EXPECT_TRUE(V(L"1.0") != V(L"1.0.0"));
    // Equal versions are neither lower nor higher.
    EXPECT_FALSE(V(L"3.1") < V(L"3.1"));
    EXPECT_FALSE(V(L"3.1") > V(L"3.1"));
    EXPECT_TRUE(V(L"3.1") == V(L"3.1"));
    EXPECT_FALSE(V(L"3.1") != V(L"3.1"));
}

TEST(VersionTest, EmptyTextIsValidWithoutParts)
{
    EXPECT_TRUE(V(L"") == V(L""));
    // Empty text gives a valid version with no parts, shorter and so lower than "0".
    EXPECT_TRUE(V(L"") < V(L"0"));
    EXPECT_TRUE(V(L"0") > V(L""));
    EXPECT_TRUE(V(L"") != V(L"0"));
}

TEST(VersionTest, DefaultVersionNeverCompares)
{
    // An invalid version makes every operator false, == and != alike, even against another invalid
    // one.
    const CVersion invalid;
    for (const CVersion& other : {CVersion(), V(L""), V(L"1.2")}) {
        EXPECT_FALSE(invalid < other);
        EXPECT_FALSE(invalid > other);
        EXPECT_FALSE(invalid == other);
        EXPECT_FALSE(invalid != other);
        EXPECT_FALSE(other < invalid);
        EXPECT_FALSE(other > invalid);
        EXPECT_FALSE(other == invalid);
        EXPECT_FALSE(other != invalid);
    }
    EXPECT_TRUE(invalid.ToString().IsEmpty());
}

TEST(VersionTest, CopiesKeepPartsAndValidity)
{
    CVersion copy = V(L"4.5.6");
    CVersion assigned;
    assigned = copy;
    EXPECT_TRUE(assigned == V(L"4.5.6"));
    EXPECT_EQ(assigned.ToString(), CJXString(L"4.5.6"));
    CVersion invalidCopy(CVersion{});
    // The invalidity is copied, so the copy is not even equal to itself.
    EXPECT_FALSE(invalidCopy == invalidCopy);
}

} // namespace
