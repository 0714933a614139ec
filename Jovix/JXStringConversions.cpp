// Ways in and out of other encodings for CJXString: UTF-8, US-ASCII, UTF-16
// and the system's C-string encoding (UTF-8 on Linux), plus the
// case-insensitive search.
//
// The text holds one code point per character. Characters above U+FFFF are
// written as one four-byte UTF-8 sequence and as a surrogate pair in UTF-16;
// a surrogate pair found in the text (say, from 16-bit input written
// character by character) is combined into its code point.
#include "Jovix/JXString.h"

#include <glib.h>
#include <unicode/uchar.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

const char kEmptyNarrow[1] = {0};
const unsigned short kEmptyWide16[1] = {0};

bool IsHighSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool DecodeUTF8(const char* bytes, std::wstring& out)
{
    // Each lead byte picks the sequence length and the bits it adds: 0xxxxxxx stands alone,
    // 110xxxxx takes one continuation byte, 1110xxxx two and 11110xxx three; any other lead, such
    // as a stray continuation byte, fails the whole text. For example, C3 A9 gives 0x03, then
    // (0x03 << 6) | 0x29 = 0xE9.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    while (*p) {
        uint32_t c = *p;
        int extra;
        uint32_t minimum;
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            minimum = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            minimum = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            minimum = 0x10000;
            c &= 0x07;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminating 0 byte fails this test, so a sequence cut short by the end of the
            // text is rejected rather than read past.
            if ((*p & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (*p & 0x3F);
        }
        // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and fails.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.push_back(static_cast<wchar_t>(c));
    }
    return true;
}

// The code point at text[i], combining a surrogate pair; advances i.
// Returns false for an unpaired surrogate or a value beyond Unicode.
bool NextCodePoint(const wchar_t* text, unsigned long& i, uint32_t& c)
{
    // At the last character, text[i] is the terminator, which is no low surrogate, so the pair
    // test never reads past the end. For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    c = static_cast<uint32_t>(text[i++]);
    if (IsHighSurrogate(c) && IsLowSurrogate(static_cast<uint32_t>(text[i]))) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i]) - 0xDC00);
        ++i;
        return true;
    }
    // The cast makes a negative wchar_t a value above 0x10FFFF, so it is rejected too.
    return !(IsHighSurrogate(c) || IsLowSurrogate(c) || c > 0x10FFFF);
}

// Any one unencodable character fails the whole text; the partial bytes already in out are
// discarded by the caller.
bool EncodeUTF8(const wchar_t* text, std::string& out)
{
    for (unsigned long i = 0; text[i] != 0;) {
        uint32_t c;
        if (!NextCodePoint(text, i, c))
            return false;
        JXAppendUtf8(out, c);
    }
    return true;
}

// The copy, terminator included, outlives the local std::string and becomes the string's cache.
char* CopyOut(const std::string& s)
{
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    return copy;
}

CJXString FromDecoded(const std::wstring& text)
{
    return CJXString(text.c_str(), text.size() + 1);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

CJXString::USASCIIString::USASCIIString(const char* text) : m_text(text)
{
    // A null text stays null, and so does any text with a byte of 0x80 or above.
    if (text) {
        for (const char* p = text; *p; ++p) {
            if (static_cast<unsigned char>(*p) >= 0x80) {
                m_text = nullptr;
                break;
            }
        }
    }
}

CJXString::CJXString(const UTF8String& text)
{
    if (!text.Get())
        return;
    std::wstring decoded;
    // A decoding error anywhere discards everything decoded so far, so the result is the empty
    // text and never a partial one.
    if (!DecodeUTF8(text.Get(), decoded))
        decoded.clear();
    *this = FromDecoded(decoded);
}

CJXString::CJXString(const USASCIIString& text)
{
    if (!text.Get())
        return;
    std::wstring widened;
    for (const char* p = text.Get(); *p; ++p)
        widened.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    *this = FromDecoded(widened);
}

// Unlike the UTF-8 path, nothing here fails: a surrogate without its partner is kept as a
// character of its own.
CJXString::CJXString(const UTF16String& text)
{
    const unsigned short* units = text.Get();
    if (!units)
        return;
    std::wstring decoded;
    for (unsigned long i = 0; units[i] != 0; ++i) {
        uint32_t c = units[i];
        // At the last unit, units[i + 1] is the terminator, which is no low surrogate, so the read
        // stays inside the text.
        if (IsHighSurrogate(c) && IsLowSurrogate(units[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        decoded.push_back(static_cast<wchar_t>(c));
    }
    *this = FromDecoded(decoded);
}

// The system encoding is UTF-8, so this is the UTF-8 decoding.
CJXString::CJXString(const UnpredictablySystemEncodedCString& text)
    : CJXString(UTF8String(text.Get()))
{
}

CJXString CJXString::FromUTF8String(const char* text) { return CJXString(UTF8String(text)); }
CJXString CJXString::FromUSASCIIString(const char* text) { return CJXString(USASCIIString(text)); }
CJXString CJXString::FromUTF16String(const unsigned short* text) { return CJXString(UTF16String(text)); }

CJXString CJXString::FromUnpredictablySystemEncodedCString(const char* text)
{
    return CJXString(UnpredictablySystemEncodedCString(text));
}

CJXString CJXString_FromCString(const char* text) { return CJXString::FromUTF8String(text); }
CJXString CJXString_FromCString(const unsigned short* text) { return CJXString::FromUTF16String(text); }

// ---------------------------------------------------------------------------
// Conversions out

const char* CJXString::GetUTF8Buffer() const
{
    // The cache is checked first; the empty results below are never cached, so a failed conversion
    // is redone on every call.
    if (m_utf8Cache)
        return m_utf8Cache;
    if (IsEmpty())
        return kEmptyNarrow;
    std::string encoded;
    if (!EncodeUTF8(m_buffer, encoded))
        return kEmptyNarrow;
    m_utf8Cache = CopyOut(encoded);
    return m_utf8Cache;
}

unsigned long CJXString::GetUTF8BufferLength() const
{
    return std::strlen(GetUTF8Buffer());
}

const char* CJXString::GetUSASCIIStringBuffer() const
{
    if (m_usasciiCache)
        return m_usasciiCache;
    if (IsEmpty())
        return kEmptyNarrow;
    std::string narrow;
    // The cast to uint32_t also catches negative wchar_t values, which then count as 0x80 or
    // above.
    for (const wchar_t* p = m_buffer; *p; ++p) {
        if (static_cast<uint32_t>(*p) >= 0x80)
            return kEmptyNarrow;
        narrow.push_back(static_cast<char>(*p));
    }
    m_usasciiCache = CopyOut(narrow);
    return m_usasciiCache;
}

unsigned long CJXString::GetUSASCIIStringBufferLength() const
{
    return std::strlen(GetUSASCIIStringBuffer());
}

// This conversion never fails: a value above U+10FFFF becomes U+FFFD, and a surrogate already in
// the text is copied as it is. For example, 0x1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D
// = D83D and 0xDC00 + 0x200 = DE00.
const unsigned short* CJXString::GetUTF16Buffer() const
{
    if (m_utf16Cache)
        return m_utf16Cache;
    if (IsEmpty())
        return kEmptyWide16;
    std::u16string units;
    for (const wchar_t* p = m_buffer; *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0x10FFFF) {
            units.push_back(0xFFFD);
        } else if (c >= 0x10000) {
            c -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    auto* copy = new unsigned short[units.size() + 1];
    for (size_t i = 0; i < units.size(); ++i)
        copy[i] = units[i];
    copy[units.size()] = 0;
    m_utf16Cache = copy;
    return m_utf16Cache;
}

// Counts 16-bit units, so a character above U+FFFF counts as two.
unsigned long CJXString::GetUTF16BufferLength() const
{
    const unsigned short* units = GetUTF16Buffer();
    unsigned long n = 0;
    while (units[n] != 0)
        ++n;
    return n;
}

std::string JXUtf8(const CJXString& text)
{
    return text.GetUTF8Buffer();
}

void JXAppendUtf8(std::string& out, char32_t code)
{
    // ASCII takes one byte and needs no library call.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
        return;
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    char bytes[6];
    // g_unichar_to_utf8 writes at most six bytes into the buffer and returns how many it wrote,
    // which is the count appended.
    out.append(bytes, static_cast<size_t>(g_unichar_to_utf8(static_cast<gunichar>(code), bytes)));
}

// For example, "  ab \n" gives first = 2 and last = 3, so "ab"; a text made only of blanks gives
// the empty string.
std::string JXTrimmed(std::string_view text)
{
    const char* const blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::string();
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::string CJXString::MakeUnpredictablySystemEncodedString(bool* convertible) const
{
    std::string result(GetUTF8Buffer());
    // An empty result from a non-empty text can only mean the UTF-8 encoding failed.
    if (convertible)
        *convertible = !result.empty() || IsEmpty();
    return result;
}

// ---------------------------------------------------------------------------
// Case-insensitive search

namespace {

// Simple folding maps one character to one character, so a match always covers exactly the
// pattern's length.
uint32_t Fold(wchar_t c)
{
    return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

bool MatchesFolded(const wchar_t* text, const wchar_t* pattern, unsigned long patternLength)
{
    for (unsigned long i = 0; i < patternLength; ++i) {
        if (Fold(text[i]) != Fold(pattern[i]))
            return false;
    }
    return true;
}

} // namespace

unsigned long CJXString::FindCaseInsensitive(unsigned long start, const wchar_t* pattern) const
{
    unsigned long length = Length();
    // start may equal the length, and then only an empty pattern is found, at start.
    if (start > length)
        return InvalidPos;
    if (!pattern || !*pattern)
        return start;
    unsigned long patternLength = std::wcslen(pattern);
    const wchar_t* text = GetBuffer();
    // The loop stops where fewer characters than the pattern's length remain.
    for (unsigned long s = start; s + patternLength <= length; ++s) {
        if (MatchesFolded(text + s, pattern, patternLength))
            return s;
    }
    return InvalidPos;
}

unsigned long CJXString::FindCaseInsensitive(unsigned long start, const CJXString& pattern) const
{
    return FindCaseInsensitive(start, pattern.GetBuffer());
}

unsigned long CJXString::FindCaseInsensitive(const wchar_t* pattern) const { return FindCaseInsensitive(0, pattern); }

unsigned long CJXString::FindCaseInsensitive(const CJXString& pattern) const
{
    return FindCaseInsensitive(0, pattern.GetBuffer());
}

unsigned long CJXString::FindLastCaseInsensitive(unsigned long end, const wchar_t* pattern) const
{
    unsigned long length = Length();
    // An end of 0 leaves room for no occurrence, so it finds nothing.
    if (end == 0 || end > length)
        return InvalidPos;
    if (!pattern || !*pattern)
        return end - 1;
    unsigned long patternLength = std::wcslen(pattern);
    if (patternLength > end)
        return InvalidPos;
    const wchar_t* text = GetBuffer();
    // The first candidate is end - patternLength, so a match ends at or before end. For example,
    // in "abcabc" with end 6, pattern "BC" is tried at 4 first and is found there.
    for (unsigned long s = end - patternLength + 1; s-- > 0;) {
        if (MatchesFolded(text + s, pattern, patternLength))
            return s;
    }
    return InvalidPos;
}

unsigned long CJXString::FindLastCaseInsensitive(unsigned long end, const CJXString& pattern) const
{
    return FindLastCaseInsensitive(end, pattern.GetBuffer());
}

unsigned long CJXString::FindLastCaseInsensitive(const wchar_t* pattern) const
{
    return FindLastCaseInsensitive(Length(), pattern);
}

unsigned long CJXString::FindLastCaseInsensitive(const CJXString& pattern) const
{
    return FindLastCaseInsensitive(Length(), pattern.GetBuffer());
}
