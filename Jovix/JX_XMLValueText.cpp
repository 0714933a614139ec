/*
 * Converts typed values (bool, int, unsigned, double, ptime, date, time_duration) to and from the
 * text kept in XML attributes and element texts. Readers first narrow the wide text to ASCII with
 * ToAscii, then match special words or parse with from_chars, strtod_l in the C locale, a
 * hand-written ISO time scanner or the Boost date_time parsers. Writers build ASCII and widen it
 * with FromAscii. Special times, dates and durations share the three words below in both
 * directions.
 */
#include "Jovix/JX_XMLValueText.h"

#include "Jovix/JXLog.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace JXXmlValueText {
namespace {

const char* const kNotADateTime = "not-a-date-time";
const char* const kPlusInfinity = "+infinity";
const char* const kMinusInfinity = "-infinity";

// The text as 7-bit bytes; false when it holds any other character.
bool ToAscii(const CJXString& text, std::string& out)
{
    out.clear();
    for (const wchar_t* p = text.GetBuffer(); *p != 0; ++p) {
        if (static_cast<unsigned long>(*p) > 0x7F)
            return false;
        out.push_back(static_cast<char>(*p));
    }
    return true;
}

CJXString FromAscii(const std::string& text)
{
    return CJXString::FromUTF8String(text.c_str());
}

// False on empty text, so an empty string is never taken as a number.
bool OnlyOf(const std::string& text, const char* allowed)
{
    return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

// The C locale, for number reading that must not follow the user's locale.
locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string TwoDigits(long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02ld", value);
    return buffer;
}

// Empty when there is no fraction, so whole seconds print as "10:20:30". Ticks are scaled to
// microseconds: at a resolution of 1000000000 ticks per second, 500000000 ticks become 500000 and
// ".500000".
std::string FractionText(const boost::posix_time::time_duration& duration)
{
    long long ticks = duration.fractional_seconds();
    if (ticks == 0)
        return std::string();
    long long perSecond = boost::posix_time::time_duration::ticks_per_second();
    long long micro = perSecond >= 1000000 ? ticks / (perSecond / 1000000) : ticks * (1000000 / perSecond);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ".%06lld", micro);
    return buffer;
}

// Reads count decimal digits at pos; advances pos.
bool Digits(const std::string& text, size_t& pos, size_t count, int& value)
{
    if (pos + count > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool Expect(const std::string& text, size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

// Optional "." or "," followed by digits; the first six give microseconds.
bool Fraction(const std::string& text, size_t& pos, long& micro)
{
    micro = 0;
    if (pos == text.size())
        return true;
    if (text[pos] != '.' && text[pos] != ',')
        return false;
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        if (digits < 6)
            micro = micro * 10 + (text[pos] - '0');
        ++digits;
        ++pos;
    }
    if (digits == 0)
        return false;
    for (size_t i = digits; i < 6; ++i)
        micro *= 10;
    return pos == text.size();
}

bool SpecialTime(const std::string& text, boost::posix_time::ptime& value)
{
    if (text == kNotADateTime)
        value = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    else if (text == kPlusInfinity)
        value = boost::posix_time::ptime(boost::posix_time::pos_infin);
    else if (text == kMinusInfinity)
        value = boost::posix_time::ptime(boost::posix_time::neg_infin);
    else
        return false;
    return true;
}

// YYYY-MM-DDTHH:MM:SS[.f] when extended, YYYYMMDDTHHMMSS[.f] otherwise.
bool IsoTime(const std::string& text, bool extended, boost::posix_time::ptime& value)
{
    size_t pos = 0;
    int year, month, day, hour, minute, second;
    long micro;
    if (!Digits(text, pos, 4, year) || (extended && !Expect(text, pos, '-')) ||
        !Digits(text, pos, 2, month) || (extended && !Expect(text, pos, '-')) ||
        !Digits(text, pos, 2, day) || !Expect(text, pos, 'T') ||
        !Digits(text, pos, 2, hour) || (extended && !Expect(text, pos, ':')) ||
        !Digits(text, pos, 2, minute) || (extended && !Expect(text, pos, ':')) ||
        !Digits(text, pos, 2, second) || !Fraction(text, pos, micro))
        return false;
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    try {
        boost::gregorian::date date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                    static_cast<unsigned short>(day));
        value = boost::posix_time::ptime(date, boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                                                   boost::posix_time::seconds(second) +
                                                   boost::posix_time::microseconds(micro));
    } catch (...) {
        JXLogCaught(EJXLogLevel::Info, "reading a time value");
        return false;
    }
    return true;
}

} // namespace

// "true" and "false" are the forms ToBool also reads; it also accepts "1" and "0".
CJXString FromBool(bool value)
{
    static const CJXString trueText(L"true");
    static const CJXString falseText(L"false");
    return value ? trueText : falseText;
}

CJXString FromInt(int value)
{
    return CJXString::FromFormat(L"%d", value);
}

CJXString FromUnsigned(unsigned value)
{
    return CJXString::FromFormat(L"%u", value);
}

// Shortest general form with six significant digits: 1234567.0 gives "1.23457e+06" and 0.5 gives
// "0.5". On a to_chars error the result is an empty string.
std::string FormatDouble(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return std::string();
    return std::string(buffer, result.ptr);
}

CJXString FromDouble(double value)
{
    static const CJXString nanText(L"NaN");
    static const CJXString infText(L"INF");
    static const CJXString minusInfText(L"-INF");
    if (std::isnan(value))
        return nanText;
    if (value > DBL_MAX)
        return infText;
    if (value < -DBL_MAX)
        return minusInfText;
    return FromAscii(FormatDouble(value));
}

// Extended ISO form with a "T" between date and time and a microsecond fraction only when it is
// not zero, which both ToAttributeTime and ToElementTime read back.
CJXString FromTime(const boost::posix_time::ptime& value)
{
    if (value.is_not_a_date_time())
        return FromAscii(kNotADateTime);
    if (value.is_pos_infinity())
        return FromAscii(kPlusInfinity);
    if (value.is_neg_infinity())
        return FromAscii(kMinusInfinity);
    boost::posix_time::time_duration time = value.time_of_day();
    std::string text = boost::gregorian::to_iso_extended_string(value.date());
    text += 'T';
    text += TwoDigits(time.hours()) + ':' + TwoDigits(time.minutes()) + ':' + TwoDigits(time.seconds());
    text += FractionText(time);
    return FromAscii(text);
}

CJXString FromDate(const boost::gregorian::date& value)
{
    if (value.is_not_a_date())
        return FromAscii(kNotADateTime);
    if (value.is_pos_infinity())
        return FromAscii(kPlusInfinity);
    if (value.is_neg_infinity())
        return FromAscii(kMinusInfinity);
    return FromAscii(boost::gregorian::to_iso_extended_string(value));
}

// The sign is written once in front of the magnitude, so minus ninety minutes gives "-01:30:00".
// Hours are not limited to 24; 100 hours print as "100:00:00".
CJXString FromDuration(const boost::posix_time::time_duration& value)
{
    if (value.is_not_a_date_time())
        return FromAscii(kNotADateTime);
    if (value.is_pos_infinity())
        return FromAscii(kPlusInfinity);
    if (value.is_neg_infinity())
        return FromAscii(kMinusInfinity);
    boost::posix_time::time_duration magnitude = value.is_negative() ? value.invert_sign() : value;
    std::string text = value.is_negative() ? "-" : "";
    text += TwoDigits(magnitude.hours()) + ':' + TwoDigits(magnitude.minutes()) + ':' +
            TwoDigits(magnitude.seconds());
    text += FractionText(magnitude);
    return FromAscii(text);
}

bool ToBool(const CJXString& text, bool& value)
{
    if (text == L"true" || text == L"1") {
        value = true;
        return true;
    }
    if (text == L"false" || text == L"0") {
        value = false;
        return true;
    }
    return false;
}

// The character check lets '-' through anywhere, but from_chars then stops short of the end on
// "1-2" or on a lone "-" and the text is refused. Out-of-range text is clamped rather than
// refused: "99999999999" gives 2147483647.
bool ToInt(const CJXString& text, int& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii) || !OnlyOf(ascii, "-0123456789"))
        return false;
    long long parsed = 0;
    auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed, 10);
    if (result.ptr != ascii.data() + ascii.size())
        return false;
    if (result.ec == std::errc::result_out_of_range)
        parsed = ascii[0] == '-' ? LLONG_MIN : LLONG_MAX;
    else if (result.ec != std::errc())
        return false;
    if (parsed > INT_MAX)
        parsed = INT_MAX;
    if (parsed < INT_MIN)
        parsed = INT_MIN;
    value = static_cast<int>(parsed);
    return true;
}

// The character check excludes '-', so negative text is refused rather than wrapped. Too many
// digits give ULLONG_MAX, which then clamps to UINT_MAX.
bool ToUnsigned(const CJXString& text, unsigned& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii) || !OnlyOf(ascii, "0123456789"))
        return false;
    unsigned long long parsed = 0;
    auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed, 10);
    if (result.ptr != ascii.data() + ascii.size())
        return false;
    if (result.ec == std::errc::result_out_of_range)
        parsed = ULLONG_MAX;
    else if (result.ec != std::errc())
        return false;
    value = parsed > UINT_MAX ? UINT_MAX : static_cast<unsigned>(parsed);
    return true;
}

// The check excludes letters other than E and e, so strtod words such as "inf", "nan" or hex forms
// are refused. Only the exact words "INF", "-INF" and "NaN" give the special values.
bool ToDouble(const CJXString& text, double& value)
{
    if (text == L"INF") {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == L"-INF") {
        value = -std::numeric_limits<double>::infinity();
        return true;
    }
    if (text == L"NaN") {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string ascii;
    if (!ToAscii(text, ascii) || !OnlyOf(ascii, "0123456789+-.Ee"))
        return false;
    char* end = nullptr;
    double parsed = strtod_l(ascii.c_str(), &end, CLocale());
    if (end != ascii.c_str() + ascii.size())
        return false;
    value = parsed;
    return true;
}

// Tries the special words, then the extended form, then the basic form; the first match sets
// value.
bool ToAttributeTime(const CJXString& text, boost::posix_time::ptime& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii))
        return false;
    return SpecialTime(ascii, value) || IsoTime(ascii, true, value) || IsoTime(ascii, false, value);
}

// With separators stripped, "2012-05-03T10:20:30" becomes "20120503T102030" before the basic scan;
// the unstripped text is tried in extended form only when that fails.
bool ToElementTime(const CJXString& text, boost::posix_time::ptime& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii))
        return false;
    if (SpecialTime(ascii, value))
        return true;
    std::string basic;
    for (char c : ascii)
        if (c != '-' && c != ':')
            basic.push_back(c);
    return IsoTime(basic, false, value) || IsoTime(ascii, true, value);
}

// Special words are matched before Boost's from_string, and any special date that from_string
// itself yields is refused.
bool ToDate(const CJXString& text, boost::gregorian::date& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii) || ascii.empty())
        return false;
    if (ascii == kNotADateTime) {
        value = boost::gregorian::date(boost::gregorian::not_a_date_time);
        return true;
    }
    if (ascii == kPlusInfinity) {
        value = boost::gregorian::date(boost::gregorian::pos_infin);
        return true;
    }
    if (ascii == kMinusInfinity) {
        value = boost::gregorian::date(boost::gregorian::neg_infin);
        return true;
    }
    try {
        boost::gregorian::date parsed = boost::gregorian::from_string(ascii);
        if (parsed.is_special())
            return false;
        value = parsed;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Info, "reading a date value");
        return false;
    }
    return true;
}

// Only the two infinities are matched as words here; other text goes to duration_from_string, and
// a not-a-date-time result from it is refused.
bool ToDuration(const CJXString& text, boost::posix_time::time_duration& value)
{
    std::string ascii;
    if (!ToAscii(text, ascii) || ascii.empty())
        return false;
    if (ascii == kPlusInfinity) {
        value = boost::posix_time::time_duration(boost::posix_time::pos_infin);
        return true;
    }
    if (ascii == kMinusInfinity) {
        value = boost::posix_time::time_duration(boost::posix_time::neg_infin);
        return true;
    }
    try {
        boost::posix_time::time_duration parsed = boost::posix_time::duration_from_string(ascii);
        if (parsed.is_not_a_date_time())
            return false;
        value = parsed;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Info, "reading a duration value");
        return false;
    }
    return true;
}

} // namespace JXXmlValueText
