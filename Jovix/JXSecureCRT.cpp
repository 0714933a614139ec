/*
 * Provides bounded copy, append, formatting, time and case-mapping routines under the _s names,
 * built on the standard C library. Each checks its arguments, sets errno to the error it reports,
 * and on most failures empties the destination. Copies and appends share CopyN and AppendN, case
 * mapping shares MapInPlace, and wide formatting switches the thread to a UTF-8 character type
 * while it runs.
 */
#include "Jovix/JXSecureCRT.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale.h>

namespace {

// As a count, _TRUNCATE asks for as much as fits, leaving room for the terminator.
constexpr unsigned long kTruncate = _TRUNCATE;

int Fail(int code)
{
    errno = code;
    return code;
}

template <typename Ch>
int CopyN(Ch* destination, unsigned long size, const Ch* source, unsigned long count, bool bounded)
{
    if (!destination || size == 0)
        return Fail(EINVAL);
    if (!source) {
        destination[0] = 0;
        return Fail(EINVAL);
    }
    // Example with size 4 and source "abcdef": strcpy_s copies 4 characters, finds no room for the
    // terminator and fails with ERANGE; strncpy_s with _TRUNCATE stops at 3 and succeeds with
    // "abc"; strncpy_s with count 5 reaches 4 and fails.
    unsigned long limit = bounded ? (count == kTruncate ? size - 1 : count) : kTruncate;
    unsigned long i = 0;
    while (i < limit && i < size && source[i] != 0) {
        destination[i] = source[i];
        ++i;
    }
    if (i >= size) {
        destination[0] = 0;
        // A counted copy reports a missing terminator as a bad argument.
        return Fail(bounded ? EINVAL : ERANGE);
    }
    destination[i] = 0;
    return 0;
}

// Appends at most count characters (all of them when !bounded). Returns 0,
// -1 when source characters were left over, or an error code.
template <typename Ch>
int AppendN(Ch* destination, unsigned long size, const Ch* source, unsigned long count, bool bounded)
{
    if (!destination)
        return Fail(EINVAL);
    unsigned long length = 0;
    // The existing text is measured only within size, so an unterminated destination is reported
    // as EINVAL instead of being read past.
    while (length < size && destination[length] != 0)
        ++length;
    if (length >= size)
        return Fail(EINVAL);
    if (!source) {
        destination[0] = 0;
        return Fail(EINVAL);
    }
    unsigned long space = size - length;
    // Example: size 8 holding "abc" leaves space 5; strncat_s of "defgh" with _TRUNCATE copies 4,
    // ends at index 7 and returns -1 because 'h' was left; strcat_s of the same text copies 5,
    // fills the space and fails with ERANGE.
    unsigned long limit = !bounded ? kTruncate : (count == kTruncate ? space - 1 : count);
    unsigned long i = 0;
    while (i < limit && i < space && source[i] != 0) {
        destination[length + i] = source[i];
        ++i;
    }
    if (i >= space) {
        destination[0] = 0;
        return Fail(ERANGE);
    }
    destination[length + i] = 0;
    return source[i] != 0 ? -1 : 0;
}

template <typename Ch, typename Map>
int MapInPlace(Ch* buffer, unsigned long size, Map map)
{
    if (!buffer)
        return Fail(EINVAL);
    // Characters are mapped up to the first terminator; a buffer with none within size is mapped
    // entirely and then reported as ERANGE.
    for (unsigned long i = 0; i < size; ++i) {
        if (buffer[i] == 0)
            return 0;
        buffer[i] = map(buffer[i]);
    }
    return Fail(ERANGE);
}

template <typename Ch>
Ch AsciiUpper(Ch c)
{
    // Only ASCII letters change, whatever the current locale.
    return (c >= 'a' && c <= 'z') ? static_cast<Ch>(c - 'a' + 'A') : c;
}

template <typename Ch>
Ch AsciiLower(Ch c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c - 'A' + 'a') : c;
}

// A character type of UTF-8 for wide formatting, made once per process.
locale_t Utf8CtypeLocale()
{
    // Null when the system lacks C.UTF-8; formatting then runs in the thread's current locale.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

int WideFormat(wchar_t* buffer, unsigned long size, const wchar_t* format, va_list args)
{
    locale_t utf8 = Utf8CtypeLocale();
    // uselocale changes only the calling thread's locale, and the previous one is restored before
    // errno is rewritten.
    locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(nullptr);
    // Clearing errno first means an EILSEQ read afterwards came from this call.
    errno = 0;
    int written = vswprintf(buffer, size, format, args);
    int error = errno;
    if (utf8)
        uselocale(previous);
    if (written < 0) {
        // glibc leaves errno alone when the output does not fit and sets
        // EILSEQ when an argument cannot be converted; keep that difference
        // so callers do not retry a conversion that can never succeed.
        errno = error == EILSEQ ? EILSEQ : ERANGE;
        return -1;
    }
    return written;
}

} // namespace

int memcpy_s(void* destination, unsigned long destinationSize, const void* source, unsigned long count)
{
    if (!destination || !source)
        return Fail(EINVAL);
    if (destinationSize < count)
        return Fail(ERANGE);
    // A zero count with valid pointers succeeds without copying.
    if (count)
        std::memcpy(destination, source, count);
    return 0;
}

int strcpy_s(char* destination, unsigned long size, const char* source)
{
    return CopyN(destination, size, source, 0, false);
}

int wcscpy_s(wchar_t* destination, unsigned long size, const wchar_t* source)
{
    return CopyN(destination, size, source, 0, false);
}

int strncpy_s(char* destination, unsigned long size, const char* source, unsigned long count)
{
    return CopyN(destination, size, source, count, true);
}

int wcsncpy_s(wchar_t* destination, unsigned long size, const wchar_t* source, unsigned long count)
{
    return CopyN(destination, size, source, count, true);
}

int strcat_s(char* destination, unsigned long size, const char* source)
{
    return AppendN(destination, size, source, 0, false);
}

int wcscat_s(wchar_t* destination, unsigned long size, const wchar_t* source)
{
    return AppendN(destination, size, source, 0, false);
}

int strncat_s(char* destination, unsigned long size, const char* source, unsigned long count)
{
    return AppendN(destination, size, source, count, true);
}

int wcsncat_s(wchar_t* destination, unsigned long size, const wchar_t* source, unsigned long count)
{
    return AppendN(destination, size, source, count, true);
}

int sprintf_s(char* buffer, unsigned long size, const char* format, ...)
{
    if (!buffer || !format || size == 0) {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf answers the length the full text would need, so a value above size - 1 means the
    // text was cut. Example: size 4 and "12345" give 5, so ERANGE, with "123" left in the buffer.
    if (written < 0 || static_cast<unsigned long>(written) > size - 1) {
        errno = ERANGE;
        return -1;
    }
    return written;
}

int swprintf_s(wchar_t* buffer, unsigned long size, const wchar_t* format, ...)
{
    if (!buffer || !format || size == 0) {
        errno = EINVAL;
        return -1;
    }
    va_list args;
    va_start(args, format);
    errno = 0;
    // This wide path formats in the thread's current locale, unlike _snwprintf_s.
    int written = std::vswprintf(buffer, size, format, args);
    int error = errno;
    va_end(args);
    if (written < 0) {
        errno = error == EILSEQ ? EILSEQ : ERANGE;
        return -1;
    }
    return written;
}

int vsnprintf_s(char* buffer, unsigned long size, unsigned long count, const char* format, va_list args)
{
    if (!buffer || !format || count == 0 || size == 0) {
        errno = EINVAL;
        return -1;
    }
    bool truncate = count == kTruncate;
    // A count not below size fails at once unless it is _TRUNCATE.
    if (!truncate && count >= size) {
        errno = ERANGE;
        return -1;
    }
    // Example: size 10 and count 4 give limit 5, room for "abcd" and the terminator; text "abcdef"
    // gives 6, which is at least 5, and fails.
    unsigned long limit = truncate ? size : count + 1;
    int written = std::vsnprintf(buffer, limit, format, args);
    if (written < 0 || static_cast<unsigned long>(written) >= limit) {
        errno = ERANGE;
        return -1;
    }
    return written;
}

int _snprintf_s(char* buffer, unsigned long size, unsigned long count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The argument list is handed on, so the same checks and limits apply.
    int written = vsnprintf_s(buffer, size, count, format, args);
    va_end(args);
    return written;
}

int _vsnwprintf_s(wchar_t* buffer, unsigned long size, unsigned long count, const wchar_t* format, va_list args)
{
    if (!buffer || !format || count == 0 || size == 0) {
        errno = EINVAL;
        return -1;
    }
    // Unlike the narrow version, a count at or above size is not an error here; it is capped to
    // size.
    unsigned long limit = (count == kTruncate || count >= size) ? size : count + 1;
    return WideFormat(buffer, limit, format, args);
}

int _snwprintf_s(wchar_t* buffer, unsigned long size, unsigned long count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int written = _vsnwprintf_s(buffer, size, count, format, args);
    va_end(args);
    return written;
}

int localtime_s(struct tm* destination, const time_t* time)
{
    if (!destination)
        return Fail(EINVAL);
    // Negative times are refused; on failure every field is set to -1 and the zone to null, so no
    // stale value looks valid.
    if (time && *time >= 0 && localtime_r(time, destination))
        return 0;
    destination->tm_sec = destination->tm_min = destination->tm_hour = -1;
    destination->tm_mday = destination->tm_mon = destination->tm_year = -1;
    destination->tm_wday = destination->tm_yday = destination->tm_isdst = -1;
    destination->tm_gmtoff = -1;
    destination->tm_zone = nullptr;
    return Fail(EINVAL);
}

int _strupr_s(char* buffer, unsigned long size)
{
    return MapInPlace(buffer, size, AsciiUpper<char>);
}

int _wcsupr_s(wchar_t* buffer, unsigned long size)
{
    return MapInPlace(buffer, size, AsciiUpper<wchar_t>);
}

int _strlwr_s(char* buffer, unsigned long size)
{
    return MapInPlace(buffer, size, AsciiLower<char>);
}

int _wcslwr_s(wchar_t* buffer, unsigned long size)
{
    return MapInPlace(buffer, size, AsciiLower<wchar_t>);
}
