/*
 * Tests bounds-checked copying, appending, memory copying, formatting, case mapping and local time
 * conversion by return code, errno and what is left in the buffer. Failures answer either an errno
 * code or, for formatting and truncated appends, -1. Some failures empty the destination, while
 * rejected sizes, null destinations and unterminated destinations leave it as it was.
 */
#include "Jovix/JXSecureCRT.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Bundles the variadic arguments into a va_list for _vsnwprintf_s; size is the buffer's length in
// elements and count the most characters to write.
int CallVsnwprintf(wchar_t* buffer, unsigned long size, unsigned long count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = _vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return result;
}

} // namespace

TEST(JXSecureCRTTest, WcscpyFailsWhenTerminatorDoesNotFit)
{
    wchar_t destination[4] = L"xyz";
    errno = 0;
    // "abcd" needs 5 elements with its terminator and only 4 exist, so the call fails and the
    // destination is emptied.
    EXPECT_EQ(ERANGE, wcscpy_s(destination, 4, L"abcd"));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_STREQ(L"", destination);
    EXPECT_EQ(0, wcscpy_s(destination, 4, L"abc"));
    EXPECT_STREQ(L"abc", destination);
}

TEST(JXSecureCRTTest, CopyRejectsNullArguments)
{
    char destination[4] = "xy";
    EXPECT_EQ(EINVAL, strcpy_s(nullptr, 4, "a"));
    // Size 0 is rejected before anything is written, so "xy" survives; a null source, in contrast,
    // empties the destination.
    EXPECT_EQ(EINVAL, strcpy_s(destination, 0, "a"));
    EXPECT_STREQ("xy", destination);
    EXPECT_EQ(EINVAL, strcpy_s(destination, 4, nullptr));
    EXPECT_STREQ("", destination);
}

TEST(JXSecureCRTTest, CountedCopy)
{
    struct Case {
        unsigned long count;
        int result;
        const wchar_t* text;
    } cases[] = {
        {_TRUNCATE, 0, L"abc"},
        {6, EINVAL, L""},
        {3, 0, L"abc"},
        {2, 0, L"ab"},
    };
    for (const Case& c : cases) {
        wchar_t destination[4] = L"zzz";
        EXPECT_EQ(c.result, wcsncpy_s(destination, 4, L"abcdef", c.count)) << c.count;
        EXPECT_STREQ(c.text, destination) << c.count;
    }
    char narrow[8];
    // A count of 5 larger than the source's 2 characters stops at the source's terminator.
    EXPECT_EQ(0, strncpy_s(narrow, 8, "ab", 5));
    EXPECT_STREQ("ab", narrow);
}

TEST(JXSecureCRTTest, CountedAppend)
{
    struct Case {
        unsigned long size;
        unsigned long count;
        int result;
        const wchar_t* text;
    } cases[] = {
        {8, 2, -1, L"abcd"},
        {8, 4, 0, L"abcdef"},
        {5, _TRUNCATE, -1, L"abcd"},
        {7, _TRUNCATE, 0, L"abcdef"},
        {5, 4, ERANGE, L""},
    };
    for (const Case& c : cases) {
        wchar_t destination[8] = L"ab";
        errno = 0;
        EXPECT_EQ(c.result, wcsncat_s(destination, c.size, L"cdef", c.count)) << c.size << " " << c.count;
        EXPECT_STREQ(c.text, destination) << c.size << " " << c.count;
        // A result of -1 leaves errno untouched.
        if (c.result == -1) {
            EXPECT_EQ(0, errno);
        }
    }
}

TEST(JXSecureCRTTest, AppendToUnterminatedDestinationLeavesItAlone)
{
    wchar_t destination[3] = {L'a', L'b', L'c'};
    // No terminator appears within the given size of 3, so the call fails and leaves every element
    // as it was.
    EXPECT_EQ(EINVAL, wcscat_s(destination, 3, L"d"));
    EXPECT_EQ(0, std::wmemcmp(destination, L"abc", 3));

    char narrow[4] = "ab";
    // "abcd" would need 5 elements in a buffer of 4, so the destination is emptied; "abc" needs
    // exactly 4 and fits.
    EXPECT_EQ(ERANGE, strcat_s(narrow, 4, "cd"));
    EXPECT_STREQ("", narrow);
    std::strcpy(narrow, "ab");
    EXPECT_EQ(0, strcat_s(narrow, 4, "c"));
    EXPECT_STREQ("abc", narrow);
}

TEST(JXSecureCRTTest, MemcpyChecksRoom)
{
    char destination[4] = "xyz";
    // Copying 3 bytes into a room of 2 fails without touching the destination; a copy adds no
    // terminator, so "ab" over "xyz" gives "abz".
    EXPECT_EQ(ERANGE, memcpy_s(destination, 2, "abc", 3));
    EXPECT_STREQ("xyz", destination);
    EXPECT_EQ(EINVAL, memcpy_s(destination, 4, nullptr, 1));
    EXPECT_EQ(0, memcpy_s(destination, 4, "ab", 2));
    EXPECT_STREQ("abz", destination);
}

TEST(JXSecureCRTTest, WideFormatLimits)
{
    wchar_t buffer[4096];
    std::wstring fits(4095, L'x');
    std::wstring tooLong(4096, L'x');
    // 4095 characters plus the terminator fill all 4096 elements exactly; 4096 characters exceed
    // the count and give -1 with ERANGE.
    EXPECT_EQ(4095, CallVsnwprintf(buffer, 4096, 4095, L"%ls", fits.c_str()));
    errno = 0;
    EXPECT_EQ(-1, CallVsnwprintf(buffer, 4096, 4095, L"%ls", tooLong.c_str()));
    EXPECT_EQ(ERANGE, errno);
    // A count of 0 is rejected as invalid, not as out of room.
    EXPECT_EQ(-1, CallVsnwprintf(buffer, 4096, 0, L"x"));
    EXPECT_EQ(EINVAL, errno);
    // With count 2, "42" fits and "421" does not.
    EXPECT_EQ(2, CallVsnwprintf(buffer, 4096, 2, L"%d", 42));
    EXPECT_EQ(-1, CallVsnwprintf(buffer, 4096, 2, L"%d", 421));
    // "%s" reads UTF-8 whatever the process locale; bad bytes are a
    // conversion error, told apart from a lack of room.
    EXPECT_EQ(3, _snwprintf_s(buffer, 16, _TRUNCATE, L"%s-%d", "\xc3\xa9", 7));
    EXPECT_STREQ(L"\u00e9-7", buffer);
    // A byte that does not decode as UTF-8 sets EILSEQ rather than ERANGE.
    EXPECT_EQ(-1, _snwprintf_s(buffer, 16, _TRUNCATE, L"%s", "\xff"));
    EXPECT_EQ(EILSEQ, errno);
}

TEST(JXSecureCRTTest, NarrowFormat)
{
    char buffer[8];
    EXPECT_EQ(3, sprintf_s(buffer, 8, "%d", 123));
    EXPECT_STREQ("123", buffer);
    errno = 0;
    // "1234" needs 5 bytes with its terminator, one more than the size of 4.
    EXPECT_EQ(-1, sprintf_s(buffer, 4, "%d", 1234));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_EQ(-1, sprintf_s(nullptr, 4, "x"));
    EXPECT_EQ(EINVAL, errno);
    // A count equal to the size leaves no room for the terminator and is rejected, even for a
    // single character.
    EXPECT_EQ(-1, _snprintf_s(buffer, 4, 4, "x"));
    EXPECT_EQ(ERANGE, errno);
    EXPECT_EQ(3, _snprintf_s(buffer, 8, _TRUNCATE, "%s", "abc"));
    // A source too long under _TRUNCATE answers -1, yet the buffer keeps the first 3 characters
    // and a terminator.
    EXPECT_EQ(-1, _snprintf_s(buffer, 4, _TRUNCATE, "%s", "abcd"));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(2, _snprintf_s(buffer, 8, 2, "%s", "ab"));
    EXPECT_EQ(-1, _snprintf_s(buffer, 8, 2, "%s", "abc"));

    wchar_t wide[4];
    EXPECT_EQ(3, swprintf_s(wide, 4, L"%ls", L"abc"));
    // A size of 4 holds 3 wide characters, so "abcd" fails with ERANGE.
    EXPECT_EQ(-1, swprintf_s(wide, 4, L"%ls", L"abcd"));
    EXPECT_EQ(ERANGE, errno);
}

TEST(JXSecureCRTTest, CaseMappingStopsAtSize)
{
    char text[] = "ABC";
    // Size 2 lowers the first two letters, then finds no terminator within that size; the third
    // letter is left unchanged.
    EXPECT_EQ(ERANGE, _strlwr_s(text, 2));
    EXPECT_STREQ("abC", text);
    EXPECT_EQ(0, _strupr_s(text, 4));
    EXPECT_STREQ("ABC", text);
    wchar_t wide[] = L"\u00c4bC";
    // Only the ASCII letters change; the non-ASCII letter stays as it was in both directions.
    EXPECT_EQ(0, _wcslwr_s(wide, 4));
    EXPECT_STREQ(L"\u00c4bc", wide);
    EXPECT_EQ(0, _wcsupr_s(wide, 4));
    EXPECT_STREQ(L"\u00c4BC", wide);
    EXPECT_EQ(EINVAL, _strupr_s(nullptr, 4));
}

TEST(JXSecureCRTTest, LocaltimeRejectsNegativeTime)
{
    struct tm result {};
    // 86400 × 365 seconds is one 365-day year after the epoch, and tm_year counts from 1900, so 71
    // is expected.
    time_t now = 86400 * 365;
    EXPECT_EQ(0, localtime_s(&result, &now));
    EXPECT_EQ(71, result.tm_year);
    time_t negative = -1;
    // A negative time is rejected, and the fields checked here are set to -1 with no zone name.
    EXPECT_EQ(EINVAL, localtime_s(&result, &negative));
    EXPECT_EQ(-1, result.tm_year);
    EXPECT_EQ(-1, result.tm_mday);
    EXPECT_EQ(nullptr, result.tm_zone);
    EXPECT_EQ(EINVAL, localtime_s(&result, nullptr));
    EXPECT_EQ(EINVAL, localtime_s(nullptr, &now));
}
