/*
 * Checks the contract of CJXString. It covers how a string with no storage reads, capacity sized
 * in 64-wide blocks, ordering by character code, searching, editing with clamped positions,
 * trimming, splitting, path handling, ASCII-only case changes, cached narrow conversions, direct
 * buffer filling and hashing. Most tests are tables of start text, operation and expected result
 * run in one loop, so a new case is one added row. Edits past the end are expected to clamp,
 * searches past the end to give npos, and null C-string arguments to act like empty ones.
 */
#include "Jovix/JXString.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Short alias for the not-found position the search methods return, so the case tables below stay
// readable.
const unsigned long npos = CJXString::InvalidPos;

// Copies each piece into a std::wstring so gtest can compare a whole vector against expected
// literals and print both on failure.
std::vector<std::wstring> Texts(const std::vector<CJXString>& pieces)
{
    std::vector<std::wstring> result;
    for (const CJXString& piece : pieces)
        result.emplace_back(piece.GetBuffer());
    return result;
}

} // namespace

// Every way of getting a string with no text must behave alike: a null pointer, a zero count,
// Clear and a copy of an empty string. Each has zero length and zero capacity, yet a non-null
// buffer holding a terminator. Each equals both an empty literal and a null pointer, and sorts
// before any non-empty text.
TEST(JXStringTest, StringWithoutStorageReadsAsEmpty)
{
    // Typed null, so the C-string constructor and comparison overloads receive a null pointer.
    const wchar_t* null = nullptr;
    for (const CJXString& s : {CJXString(), CJXString(null), CJXString(null, 5), CJXString(L"abc", 0),
                               CJXString(L"x").Clear(), CJXString(CJXString())}) {
        EXPECT_EQ(0u, s.Length());
        EXPECT_TRUE(s.IsEmpty());
        ASSERT_NE(nullptr, s.GetBuffer());
        EXPECT_STREQ(L"", s.GetBuffer());
        EXPECT_EQ(0u, s.GetCapacity());
        EXPECT_TRUE(s == L"");
        EXPECT_TRUE(s == null);
        EXPECT_TRUE(s == CJXString(L""));
        EXPECT_TRUE(s < L"a");
        EXPECT_FALSE(s < L"");
    }
}

// The expected capacities fit the length plus one terminator, rounded up to a multiple of 64: 63
// characters need 64, one more needs 65 and the buffer grows to 128.
TEST(JXStringTest, CapacityGrowsInBlocksOf64AndNeverShrinks)
{
    CJXString s(std::wstring(63, L'a'));
    EXPECT_EQ(64u, s.GetCapacity());
    s.Append(L'b');
    EXPECT_EQ(128u, s.GetCapacity());
    // Assigning shorter text keeps the 128 buffer rather than shrinking it.
    s = L"0123456789";
    EXPECT_EQ(128u, s.GetCapacity());
    EXPECT_EQ(L"0123456789", s);

    // The source holds 10 characters, so 11 round up to 64 even though the source has 128.
    CJXString copy(s);
    EXPECT_EQ(64u, copy.GetCapacity()) << "a copy is sized from the length";
    CJXString empty(L"");
    // A copy of a string built from an empty literal still gets a 64 block, unlike the zero
    // capacity of a string that never held text.
    EXPECT_EQ(64u, CJXString(empty).GetCapacity());
    // Only the 63 counted characters are taken from the 200-character source, so the capacity is
    // 64, not 256.
    EXPECT_EQ(64u, CJXString(std::wstring(200, L'x').c_str(), 63).GetCapacity());

    s = nullptr;
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(128u, s.GetCapacity()) << "a null assignment keeps the buffer";
}

TEST(JXStringTest, ConstructionAndAssignment)
{
    // Construction with a count stops at the count or at an embedded null, whichever comes first;
    // both L"ab\0cd" forms give "ab".
    EXPECT_EQ(L"ab", CJXString(L"abcdef", 2));
    EXPECT_EQ(L"ab", CJXString(L"ab\0cd", 4));
    EXPECT_EQ(L"ab", CJXString(std::wstring(L"ab\0cd", 5)));
    CJXString s(L"abc");
    // Assigning from the string's own buffer, from a pointer one character into it, or from itself
    // must leave the expected text.
    s = s.GetBuffer();
    EXPECT_EQ(L"abc", s);
    s = s.GetBuffer() + 1;
    EXPECT_EQ(L"bc", s);
    s = s;
    EXPECT_EQ(L"bc", s);
    CJXString moved(std::move(s));
    EXPECT_EQ(L"bc", moved);
    // The moved-from string must still accept a later assignment.
    s = moved;
    EXPECT_EQ(L"bc", s);
}

// Ordering compares raw character codes, so 'B' (66) sorts before 'a' (97).
TEST(JXStringTest, ComparisonIsByCharacterCode)
{
    EXPECT_TRUE(CJXString(L"a") < CJXString(L"b"));
    EXPECT_TRUE(CJXString(L"B") < L"a");
    EXPECT_TRUE(CJXString(L"ab") > L"a");
    EXPECT_TRUE(CJXString(L"ab") >= L"ab");
    EXPECT_TRUE(CJXString(L"ab") <= CJXString(L"ab"));
    EXPECT_TRUE(CJXString(L"z") < L"\u00e9");
    EXPECT_TRUE(CJXString(L"\uffff") < L"\U0001F600");
    EXPECT_TRUE(L"a" == CJXString(L"a"));
    EXPECT_TRUE(L"a" != CJXString(L"b"));
    EXPECT_TRUE(CJXString(L"a") != L"b");
    // operator< alone lets CJXString key a std::map, which puts the empty key first and "b" last.
    std::map<CJXString, int> ordered{{L"b", 2}, {L"", 0}, {L"a", 1}};
    EXPECT_EQ(L"", ordered.begin()->first);
    EXPECT_EQ(L"b", ordered.rbegin()->first);
}

TEST(JXStringTest, AppendAndConcatenate)
{
    // Appending the string to itself, or a pointer into its own text, must use the source as it
    // was: "ab" doubles to "abab", and the tail from index 3 of "abab" adds "b".
    CJXString s(L"ab");
    s.Append(s);
    EXPECT_EQ(L"abab", s);
    s.Append(s.GetBuffer() + 3);
    EXPECT_EQ(L"ababb", s);
    // A null character, a null pointer and an empty string each append nothing.
    s += L'\0';
    s += static_cast<const wchar_t*>(nullptr);
    s += CJXString();
    EXPECT_EQ(L"ababb", s);
    EXPECT_EQ(L"ababbc", s + L'c');
    EXPECT_EQ(L"ababbxy", s + L"xy");
    // The free operator+ with a C string on the left puts that text first.
    EXPECT_EQ(L"xyababb", L"xy" + s);
    EXPECT_EQ(L"ababbababb", s + s);

    // Growing one character at a time to 200 characters needs 201 slots, which round up to 256.
    CJXString grown;
    for (int i = 0; i < 200; ++i)
        grown += L'x';
    EXPECT_EQ(200u, grown.Length());
    EXPECT_EQ(256u, grown.GetCapacity());
}

TEST(JXStringTest, Find)
{
    // Find(start, pattern) gives the first match at or after start. An empty or null pattern
    // matches at start itself, including a start equal to the length (4); a start past the length
    // (5) gives npos.
    CJXString s(L"abcb");
    struct Case {
        unsigned long start;
        const wchar_t* pattern;
        unsigned long expected;
    } cases[] = {
        {0, L"b", 1}, {2, L"b", 3}, {4, L"b", npos}, {5, L"b", npos}, {3, L"", 3},
        {4, L"", 4}, {0, nullptr, 0}, {0, L"cb", 2}, {0, L"cbx", npos},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, s.Find(c.start, c.pattern)) << c.start;
    EXPECT_EQ(0u, s.Find(L""));
    EXPECT_EQ(1u, s.Find(CJXString(L"bc")));
    // A string without storage finds no non-empty pattern, but an empty pattern still matches at
    // 0.
    EXPECT_EQ(npos, CJXString().Find(L"a"));
    EXPECT_EQ(0u, CJXString().Find(L""));
}

TEST(JXStringTest, FindLast)
{
    // FindLast(end, pattern) gives the last match ending at or before end: "bc" spans 1 to 3, so
    // end 3 finds it and end 2 does not. An empty or null pattern gives end minus one (2 gives 1,
    // 4 gives 3). An end past the length, or an empty receiver, gives npos.
    CJXString s(L"abcb");
    struct Case {
        unsigned long end;
        const wchar_t* pattern;
        unsigned long expected;
    } cases[] = {
        {4, L"b", 3}, {2, L"b", 1}, {0, L"b", npos}, {5, L"b", npos}, {2, L"", 1},
        {3, L"bc", 1}, {2, L"bc", npos}, {1, L"abc", npos}, {4, nullptr, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, s.FindLast(c.end, c.pattern)) << c.end;
    EXPECT_EQ(3u, s.FindLast(L"b"));
    EXPECT_EQ(npos, CJXString().FindLast(L""));
}

TEST(JXStringTest, FindFirstOfAndNotOf)
{
    // In "ab, cd" the comma is at 2 and the space at 3. An empty set returns the start. A start
    // equal to the length (6) is returned even for a null set, while 7 gives npos. FindFirstNotOf
    // with an empty set is expected to give npos.
    CJXString s(L"ab, cd");
    EXPECT_EQ(2u, s.FindFirstOf(L" ,"));
    EXPECT_EQ(3u, s.FindFirstOf(3, L" ,"));
    EXPECT_EQ(npos, s.FindFirstOf(4, L" ,"));
    EXPECT_EQ(0u, s.FindFirstOf(L""));
    EXPECT_EQ(6u, s.FindFirstOf(6, static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(npos, s.FindFirstOf(7, L"a"));

    EXPECT_EQ(npos, CJXString(L"   ").FindFirstNotOf(L" "));
    EXPECT_EQ(2u, CJXString(L"  x").FindFirstNotOf(L" "));
    EXPECT_EQ(npos, CJXString(L"  x").FindFirstNotOf(L""));
    EXPECT_EQ(npos, CJXString().FindFirstNotOf(L" "));
    EXPECT_EQ(4u, s.FindFirstNotOf(2, L", "));

    // With a pattern list the earliest position wins regardless of list order: ", " at 2 beats
    // "cd" at 4, and from 3 only "cd" remains. An empty pattern matches at the start, and an empty
    // list returns the start unless it lies past the length.
    std::vector<CJXString> patterns{L"cd", L", "};
    EXPECT_EQ(2u, s.FindFirstOf(patterns));
    EXPECT_EQ(4u, s.FindFirstOf(3, patterns));
    EXPECT_EQ(npos, s.FindFirstOf(5, patterns));
    EXPECT_EQ(3u, s.FindFirstOf(3, std::vector<CJXString>{}));
    EXPECT_EQ(1u, s.FindFirstOf(1, std::vector<CJXString>{L"cd", L""}));
    EXPECT_EQ(npos, s.FindFirstOf(9, std::vector<CJXString>{}));
}

TEST(JXStringTest, PrefixAndSuffix)
{
    // A null or empty prefix or suffix always matches; matching is case-sensitive, and a candidate
    // longer than the string never matches.
    CJXString s(L"abc");
    EXPECT_TRUE(s.HasPrefix(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(s.HasPrefix(L""));
    EXPECT_TRUE(s.HasPrefix(L"ab"));
    EXPECT_FALSE(s.HasPrefix(L"b"));
    EXPECT_FALSE(CJXString(L"ab").HasPrefix(L"abc"));
    EXPECT_TRUE(s.HasSuffix(L"bc"));
    EXPECT_TRUE(s.HasSuffix(CJXString()));
    EXPECT_FALSE(s.HasSuffix(L"Bc"));
    EXPECT_FALSE(s.HasSuffix(L"xabc"));
}

TEST(JXStringTest, EditingClampsPositions)
{
    // Insert past the end appends, and Erase and Replace clamp their counts to the text left.
    // Erase from past the end changes nothing; Replace from past the end appends. ReplaceAll works
    // left to right without rescanning inserted text, so "a" to "aa" ends and "aaaa" gives two
    // "b". An empty search text changes nothing, and a null replacement deletes.
    struct Case {
        const wchar_t* start;
        std::function<void(CJXString&)> edit;
        const wchar_t* expected;
    } cases[] = {
        {L"ab", [](CJXString& s) { s.Insert(100, L"x"); }, L"abx"},
        {L"ab", [](CJXString& s) { s.Insert(0, L"x"); }, L"xab"},
        {L"ab", [](CJXString& s) { s.Insert(1, static_cast<const wchar_t*>(nullptr)); }, L"ab"},
        {L"abc", [](CJXString& s) { s.Erase(1, 100); }, L"a"},
        {L"abc", [](CJXString& s) { s.Erase(5, 1); }, L"abc"},
        {L"abc", [](CJXString& s) { s.Erase(0, 2); }, L"c"},
        {L"abc", [](CJXString& s) { s.Truncate(3); }, L"abc"},
        {L"abc", [](CJXString& s) { s.Truncate(1); }, L"a"},
        {L"abc", [](CJXString& s) { s.Replace(1, 1, L"XYZ"); }, L"aXYZc"},
        {L"abc", [](CJXString& s) { s.Replace(1, 100, L"X"); }, L"aX"},
        {L"abc", [](CJXString& s) { s.Replace(100, 1, L"X"); }, L"abcX"},
        {L"abc", [](CJXString& s) { s.Replace(0, 2, static_cast<const wchar_t*>(nullptr)); }, L"c"},
        {L"aXa", [](CJXString& s) { s.ReplaceAll(L"a", L"aa"); }, L"aaXaa"},
        {L"aXa", [](CJXString& s) { s.ReplaceAll(L"", L"b"); }, L"aXa"},
        {L"aXa", [](CJXString& s) { s.ReplaceAll(L"a", static_cast<const wchar_t*>(nullptr)); }, L"X"},
        {L"aaaa", [](CJXString& s) { s.ReplaceAll(L"aa", L"b"); }, L"bb"},
        {L"a.b.c", [](CJXString& s) { s.ReplaceAll(CJXString(L"."), CJXString(L"::")); }, L"a::b::c"},
    };
    for (const Case& c : cases) {
        CJXString s(c.start);
        c.edit(s);
        EXPECT_EQ(c.expected, s) << c.start << " -> " << c.expected;
    }
}

TEST(JXStringTest, ArgumentsInsideTheOwnBufferWork)
{
    // Every argument points into the string being edited. Inserting the tail "bcd" at 2 in "abcd"
    // gives "ab"+"bcd"+"cd", and Trim with the pointer at index 4 trims the set "x".
    CJXString s(L"abcd");
    s.Insert(2, s.GetBuffer() + 1);
    EXPECT_EQ(L"abbcdcd", s);

    CJXString t(L"xaxbx");
    t.Trim(t.GetBuffer() + 4);
    EXPECT_EQ(L"axb", t);

    CJXString r(L"ab-ab");
    // ReplaceAll replaces "ab" with the whole original "ab-ab", and Replace copies "-cd" from
    // index 2 of the buffer it overwrites.
    r.ReplaceAll(r.GetBuffer() + 3, r.GetBuffer());
    EXPECT_EQ(L"ab-ab-ab-ab", r);
    CJXString q(L"ab-cd");
    q.Replace(0, 2, q.GetBuffer() + 2);
    EXPECT_EQ(L"-cd-cd", q);

    CJXString big(std::wstring(100, L'y'));
    // Appending its own last 50 characters takes 100 to 150 characters, past the 128 buffer to
    // 192, so the source text must survive the reallocation.
    big.Append(big.GetBuffer() + 50);
    EXPECT_EQ(std::wstring(150, L'y'), big.GetBuffer());
}

TEST(JXStringTest, Trimming)
{
    // The default Trim removes space, tab, newline, vertical tab, form feed and carriage return,
    // but not the no-break space U+00A0. A string argument is a set of characters, not a sequence:
    // TrimLeft(":/") strips "//:", and an empty or null set leaves the text as is.
    struct Case {
        const wchar_t* start;
        std::function<void(CJXString&)> trim;
        const wchar_t* expected;
    } cases[] = {
        {L" \t\n\v\f\rx y\r\n ", [](CJXString& s) { s.Trim(); }, L"x y"},
        {L" \t ", [](CJXString& s) { s.Trim(); }, L""},
        {L"  x  ", [](CJXString& s) { s.TrimLeft(); }, L"x  "},
        {L"  x  ", [](CJXString& s) { s.TrimRight(); }, L"  x"},
        {L"\u00a0x\u00a0", [](CJXString& s) { s.Trim(); }, L"\u00a0x\u00a0"},
        {L"--a-b--", [](CJXString& s) { s.Trim(L'-'); }, L"a-b"},
        {L"--a-", [](CJXString& s) { s.TrimLeft(L'-'); }, L"a-"},
        {L"--a-", [](CJXString& s) { s.TrimRight(L'-'); }, L"--a"},
        {L"abcab", [](CJXString& s) { s.TrimLeft(L"ab"); }, L"cab"},
        {L"abcab", [](CJXString& s) { s.TrimRight(CJXString(L"ab")); }, L"abc"},
        {L"//:a/b", [](CJXString& s) { s.TrimLeft(L":/"); }, L"a/b"},
        {L"abcab", [](CJXString& s) { s.Trim(L"ba"); }, L"c"},
        {L"abcab", [](CJXString& s) { s.Trim(L""); }, L"abcab"},
        {L"abcab", [](CJXString& s) { s.Trim(static_cast<const wchar_t*>(nullptr)); }, L"abcab"},
        {L"aaa", [](CJXString& s) { s.Trim(L'a'); }, L""},
    };
    for (const Case& c : cases) {
        CJXString s(c.start);
        c.trim(s);
        EXPECT_EQ(c.expected, s) << c.start;
    }
    // Trimming a string with no storage must not allocate: its capacity stays 0.
    CJXString none;
    none.Trim();
    EXPECT_EQ(0u, none.GetCapacity());
}

TEST(JXStringTest, Pieces)
{
    // SubString, Left and Right clamp their counts to the text available, and a start past the end
    // yields an empty string. CommonPrefix and CommonSuffix give an empty result for a null
    // argument or an empty receiver, and the whole shorter text when it is contained at that end.
    CJXString s(L"abcdef");
    EXPECT_EQ(L"cd", s.SubString(2, 2));
    EXPECT_EQ(L"ef", s.SubString(4, 100));
    EXPECT_EQ(L"", s.SubString(100, 2));
    EXPECT_EQ(L"ab", s.Left(2));
    EXPECT_EQ(L"abcdef", s.Left(100));
    EXPECT_EQ(L"ef", s.Right(2));
    EXPECT_EQ(L"abcdef", s.Right(100));
    EXPECT_EQ(L"abc", s.CommonPrefix(L"abcxyz"));
    EXPECT_EQ(L"", s.CommonPrefix(static_cast<const wchar_t*>(nullptr)));
    EXPECT_EQ(L"", CJXString().CommonPrefix(L"a"));
    EXPECT_EQ(L"abcdef", s.CommonPrefix(CJXString(L"abcdefgh")));
    EXPECT_EQ(L"ef", s.CommonSuffix(L"xyzef"));
    EXPECT_EQ(L"abcdef", s.CommonSuffix(L"__abcdef"));
    EXPECT_EQ(L"", s.CommonSuffix(L"x"));
}

TEST(JXStringTest, Split)
{
    // Split clears the output first, dropping the "stale" entry, and returns the piece count.
    // Delimiters at either end or side by side give empty pieces, an empty text gives none, and an
    // empty or null delimiter returns the whole text as one piece.
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiter;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a,b", L",", {L"a", L"b"}},
        {L"a,,b", L",", {L"a", L"", L"b"}},
        {L",a,", L",", {L"", L"a", L""}},
        {L",", L",", {L"", L""}},
        {L"a", L",", {L"a"}},
        {L"", L",", {}},
        {L"a,b", L"", {L"a,b"}},
        {L"a,b", nullptr, {L"a,b"}},
        {L"a::b::", L"::", {L"a", L"b", L""}},
    };
    for (const Case& c : cases) {
        std::vector<CJXString> pieces{L"stale"};
        EXPECT_EQ(c.pieces.size(), CJXString(c.text).Split(c.delimiter, pieces)) << c.text;
        EXPECT_EQ(c.pieces, Texts(pieces)) << c.text;
    }

    std::vector<CJXString> pieces;
    // Empty delimiters in a list are ignored, and the earlier listed delimiter wins at a position.
    // In "a,b;c,,d" the "," listed before ",," cuts the pair twice, leaving an empty piece.
    std::vector<CJXString> delimiters{L",", L"", L";", L",,"};
    EXPECT_EQ(5u, CJXString(L"a,b;c,,d").Split(delimiters, pieces));
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c", L"", L"d"}), Texts(pieces))
        << "at one position the delimiter earlier in the list wins";
    // With ",," listed first the pair is one cut, so no empty piece appears.
    delimiters = {L",,", L","};
    CJXString(L"a,,b,c").Split(delimiters, pieces);
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c"}), Texts(pieces));
    // Unlike the single-delimiter form, an empty text split by a list yields one empty piece.
    EXPECT_EQ(1u, CJXString().Split(delimiters, pieces));
    EXPECT_EQ((std::vector<std::wstring>{L""}), Texts(pieces));
}

TEST(JXStringTest, PathComponents)
{
    // Joining trims slashes on both sides of the seam and puts exactly one separator between them.
    // A leading slash of the base is kept, but a base of only "/" is dropped, so "/" plus "x"
    // gives "x". An empty or null component only strips the base's trailing slashes.
    struct Join {
        const wchar_t* base;
        const wchar_t* component;
        const wchar_t* expected;
    } joins[] = {
        {L"a/", L"/b/", L"a/b"}, {L"", L"b", L"b"}, {L"a", L"", L"a"}, {L"a//", L"", L"a"},
        {L"a//", nullptr, L"a"}, {L"/usr", L"lib", L"/usr/lib"}, {L"/", L"x", L"x"},
    };
    for (const Join& j : joins) {
        CJXString s(j.base);
        EXPECT_EQ(j.expected, s.AppendPathComponent(j.component)) << j.base << " + " << (j.component ? j.component : L"null");
    }
    CJXString self(L"a/b");
    // Appending the string to itself reads the original "a/b" before the edit.
    self.AppendPathComponent(self);
    EXPECT_EQ(L"a/b/a/b", self);
    // Empty components are skipped, and the first component loses its leading slash: "/usr/"
    // becomes "usr".
    EXPECT_EQ(L"usr/local/bin", CJXString::FromPathComponents({L"/usr/", L"local", L"", L"bin/"}));

    struct SplitCase {
        const wchar_t* path;
        // SplitPath keeps only non-empty components, LastPathComponent ignores trailing slashes,
        // and IsAbsolutePath follows a leading slash even when no component remains, as in "///".
        std::vector<std::wstring> components;
        const wchar_t* last;
        bool absolute;
    } splits[] = {
        {L"/a//b/", {L"a", L"b"}, L"b", true},
        {L"", {}, L"", false},
        {L"///", {}, L"", true},
        {L"a", {L"a"}, L"a", false},
        {L"a/", {L"a"}, L"a", false},
        {L"/x/yz", {L"x", L"yz"}, L"yz", true},
    };
    for (const SplitCase& c : splits) {
        std::vector<CJXString> components{L"stale"};
        CJXString path(c.path);
        EXPECT_EQ(c.components.size(), path.SplitPath(components)) << c.path;
        EXPECT_EQ(c.components, Texts(components)) << c.path;
        EXPECT_EQ(c.last, path.LastPathComponent()) << c.path;
        EXPECT_EQ(c.absolute, path.IsAbsolutePath()) << c.path;
    }
}

TEST(JXStringTest, SplitPathIntoParts)
{
    // The drive output is always cleared, and the directory comes without outer slashes. The last
    // component is split at its last dot, so "a.tar.gz" gives "a.tar" and "gz", and ".profile" has
    // an empty name. A trailing slash is ignored: "a/b/" names "b" in "a".
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
        const wchar_t* extension;
    } cases[] = {
        {L"x", L"", L"x", L""},
        {L"/a/b.c", L"a", L"b", L"c"},
        {L"/usr/local/x.txt", L"usr/local", L"x", L"txt"},
        {L"dir/.profile", L"dir", L"", L"profile"},
        {L"a.tar.gz", L"", L"a.tar", L"gz"},
        {L"", L"", L"", L""},
        {L"a/b/", L"a", L"b", L""},
    };
    for (const Case& c : cases) {
        CJXString drive(L"stale"), directory, name, extension;
        CJXString(c.path).SplitPath(&drive, &directory, &name, &extension);
        EXPECT_EQ(L"", drive);
        EXPECT_EQ(c.directory, directory) << c.path;
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.extension, extension) << c.path;
    }
    CJXString name;
    // Null outputs are skipped, so a caller can ask for the name alone.
    CJXString(L"a/b.c").SplitPath(nullptr, nullptr, &name, nullptr);
    EXPECT_EQ(L"b", name);
}

TEST(JXStringTest, CaseChangesOnlyAsciiLetters)
{
    // Only ASCII letters change case, so Ä and é stay. ToTitle uppercases a letter after any
    // non-letter, digits included ("fOO2bar" to "Foo2Bar"), and lowercases the rest. ToSentence
    // uppercases the first letter of the text and the first letter after a period, across spaces
    // and tabs, and lowercases the others.
    struct Case {
        const wchar_t* text;
        std::function<void(CJXString&)> change;
        const wchar_t* expected;
    } cases[] = {
        {L"\u00c4BC", [](CJXString& s) { s.ToLower(); }, L"\u00c4bc"},
        {L"a\u00e9z1", [](CJXString& s) { s.ToUpper(); }, L"A\u00e9Z1"},
        {L"hELLO wORLD-fOO2bar", [](CJXString& s) { s.ToTitle(); }, L"Hello World-Foo2Bar"},
        {L"hELLO wORLD. bYE", [](CJXString& s) { s.ToSentence(); }, L"Hello world. Bye"},
        {L"  ..aB. \tcD..E", [](CJXString& s) { s.ToSentence(); }, L"  ..Ab. \tCd..E"},
    };
    for (const Case& c : cases) {
        CJXString s(c.text);
        c.change(s);
        EXPECT_EQ(c.expected, s) << c.text;
    }
}

TEST(JXStringTest, ChangesDropCachedConversions)
{
    // The UTF-8 and US-ASCII views must reflect Append, ToUpper and Truncate done after they were
    // first read, and the UTF-16 length follows Truncate to 2.
    CJXString s(L"abc");
    EXPECT_STREQ("abc", s.GetUTF8Buffer());
    s.Append(L"d");
    EXPECT_STREQ("abcd", s.GetUTF8Buffer());
    EXPECT_STREQ("abcd", s.GetUSASCIIStringBuffer());
    s.ToUpper();
    EXPECT_STREQ("ABCD", s.GetUTF8Buffer());
    EXPECT_STREQ("ABCD", s.GetUSASCIIStringBuffer());
    s.Truncate(2);
    EXPECT_STREQ("AB", s.GetUTF8Buffer());
    EXPECT_EQ(2u, s.GetUTF16BufferLength());
}

TEST(JXStringTest, NewBufferWrapperFillsTheString)
{
    CJXString s(L"abc");
    {
        // A request of 10 fits the current capacity of 64, so the wrapper hands out the string's
        // own buffer.
        CJXString::NewBufferWrapper wrapper(s, 10);
        EXPECT_EQ(s.GetBuffer(), wrapper.GetBuffer());
        EXPECT_EQ(64u, wrapper.GetBufferSize());
    }
    {
        s.InvalidateBuffers();
        // A request of 65 exceeds 64, so the wrapper gets a separate 128 buffer holding a copy of
        // "abc".
        CJXString::NewBufferWrapper wrapper(s, 65);
        EXPECT_NE(s.GetBuffer(), wrapper.GetBuffer());
        EXPECT_EQ(128u, wrapper.GetBufferSize());
        EXPECT_STREQ(L"abc", wrapper.GetBuffer());
        // Text written through the wrapper, with its own terminator, becomes the string's content
        // and 128 its capacity once the wrapper is destroyed.
        wrapper.GetBuffer()[3] = L'd';
        wrapper.GetBuffer()[4] = 0;
    }
    EXPECT_EQ(L"abcd", s);
    EXPECT_EQ(128u, s.GetCapacity());
    {
        // With the third argument true, a request of 10 gives a 64 buffer, and the string drops
        // from 128 to 64 with its text kept.
        CJXString::NewBufferWrapper wrapper(s, 10, true);
        EXPECT_EQ(64u, wrapper.GetBufferSize());
    }
    EXPECT_EQ(L"abcd", s);
    EXPECT_EQ(64u, s.GetCapacity());
}

TEST(JXStringTest, HashMatchesEquality)
{
    // Hashes must agree wherever equality does, as for a storage-less string and an empty literal,
    // or a concatenated and a constructed "ab".
    std::hash<CJXString> hash;
    EXPECT_EQ(hash(CJXString()), hash(CJXString(L"")));
    EXPECT_EQ(hash(CJXString(L"ab")), hash(CJXString(L"a") + L"b"));
}
