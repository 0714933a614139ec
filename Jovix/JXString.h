// CJXString: the one text type of every interface in the system.
//
// A value type holding 32-bit wide characters (wchar_t on Linux), one Unicode
// code point per character, ended by a 0 character. It keeps three lazily
// built conversions of its text (US-ASCII, UTF-8, 16-bit), each valid until
// the text changes or the string is destroyed.
//
// A string without storage (default constructed, built from a null text, or
// after Clear) reads as the empty text everywhere. Storage grows in blocks of
// 64 characters: a text of n characters needs a capacity greater than n, and
// a new buffer gets the smallest multiple of 64 above n. It never shrinks.
//
// Positions and counts are in characters. InvalidPos means "not found" or
// "no position". Out-of-range positions are clamped, null texts act as "".
// Nothing here throws except std::bad_alloc when memory runs out (the string
// keeps its old text then).
//
// Not thread-safe: even const conversions fill a cache.
#pragma once

#include "Jovix/JXKeyedHash.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class CJXString
{
public:
    static constexpr unsigned long InvalidPos = ~0UL;
    static constexpr wchar_t DefaultPathDelimiter = L'/';
    static constexpr const wchar_t* PathDelimiterChars = L"/";

    // Tag wrappers that select the decoding of a byte or 16-bit string.
    class UTF8String
    {
    public:
        explicit UTF8String(const char* text) : m_text(text) {}
        const char* Get() const { return m_text; }

    private:
        const char* m_text;
    };

    // Keeps the pointer only when every byte is below 0x80; otherwise holds
    // null, so a text with any other byte converts to the empty string.
    class USASCIIString
    {
    public:
        explicit USASCIIString(const char* text);
        const char* Get() const { return m_text; }

    private:
        const char* m_text;
    };

    class UTF16String
    {
    public:
        explicit UTF16String(const unsigned short* text) : m_text(text) {}
        const unsigned short* Get() const { return m_text; }

    private:
        const unsigned short* m_text;
    };

    // A C string in the system's default encoding, which is UTF-8 on Linux.
    class UnpredictablySystemEncodedCString
    {
    public:
        explicit UnpredictablySystemEncodedCString(const char* text) : m_text(text) {}
        const char* Get() const { return m_text; }

    private:
        const char* m_text;
    };

    // Fills a string's buffer directly. Hands out the string's own buffer when
    // it holds at least minSize characters and no new buffer is forced, else a
    // new buffer of minSize rounded up to a multiple of 64 with the old text
    // copied in; installs it into the string on destruction. Does not touch
    // the caches: the caller calls InvalidateBuffers first.
    class NewBufferWrapper
    {
    public:
        NewBufferWrapper(CJXString& string, unsigned long minSize, bool forceNewBuffer = false);
        ~NewBufferWrapper();
        NewBufferWrapper(const NewBufferWrapper&) = delete;
        NewBufferWrapper& operator=(const NewBufferWrapper&) = delete;

        wchar_t* GetBuffer() { return m_buffer; }
        unsigned long GetBufferSize() const { return m_size; }

    private:
        CJXString& m_string;
        wchar_t* m_buffer;
        unsigned long m_size;
    };

    // --- Construction, assignment, access --------------------------------
    CJXString();
    CJXString(const wchar_t* text);
    CJXString(const wchar_t* text, unsigned long count);
    CJXString(const std::wstring& text);
    CJXString(const CJXString& other);
    CJXString(CJXString&& other) noexcept;
    ~CJXString();

    CJXString& operator=(const wchar_t* text);
    CJXString& operator=(const CJXString& other);
    CJXString& operator=(CJXString&& other) noexcept;

    // Construction from other encodings; a null pointer gives a string
    // without storage, text that cannot be decoded gives the empty string.
    // Characters above U+FFFF become one character each; 16-bit surrogate
    // pairs are combined.
    CJXString(const UTF8String& text);
    CJXString(const USASCIIString& text);
    CJXString(const UTF16String& text);
    CJXString(const UnpredictablySystemEncodedCString& text);
    static CJXString FromUTF8String(const char* text);
    static CJXString FromUSASCIIString(const char* text);
    static CJXString FromUTF16String(const unsigned short* text);
    static CJXString FromUnpredictablySystemEncodedCString(const char* text);

    const wchar_t* GetBuffer() const;
    unsigned long Length() const;
    bool IsEmpty() const;
    // Characters the buffer holds, terminator included; 0 without storage.
    unsigned long GetCapacity() const { return m_capacity; }
    CJXString& Clear();
    void InvalidateBuffers() const;

    // --- Conversions out (valid until the text changes) ------------------
    // UTF-8; the empty text when the text holds a character with no UTF-8
    // form (an unpaired surrogate, or a value above U+10FFFF).
    const char* GetUTF8Buffer() const;
    unsigned long GetUTF8BufferLength() const;
    // 7-bit bytes; the empty text when any character is 0x80 or above.
    const char* GetUSASCIIStringBuffer() const;
    unsigned long GetUSASCIIStringBufferLength() const;
    // UTF-16, characters above U+FFFF as surrogate pairs.
    const unsigned short* GetUTF16Buffer() const;
    unsigned long GetUTF16BufferLength() const;
    // The text in the system's C-string encoding (UTF-8); empty when it
    // cannot be converted, and *convertible tells whether it could.
    std::string MakeUnpredictablySystemEncodedString(bool* convertible = nullptr) const;

    // --- Comparison (by character codes, case-sensitive) -----------------
    bool operator==(const CJXString& other) const;
    bool operator==(const wchar_t* other) const;
    bool operator!=(const CJXString& other) const;
    bool operator!=(const wchar_t* other) const;
    bool operator<(const CJXString& other) const;
    bool operator<(const wchar_t* other) const;
    bool operator<=(const CJXString& other) const;
    bool operator<=(const wchar_t* other) const;
    bool operator>(const CJXString& other) const;
    bool operator>(const wchar_t* other) const;
    bool operator>=(const CJXString& other) const;
    bool operator>=(const wchar_t* other) const;

    // --- Concatenation ---------------------------------------------------
    CJXString& Append(wchar_t c);
    CJXString& Append(const wchar_t* text);
    CJXString& Append(const CJXString& text);
    CJXString& operator+=(wchar_t c);
    CJXString& operator+=(const wchar_t* text);
    CJXString& operator+=(const CJXString& text);
    CJXString operator+(wchar_t c) const;
    CJXString operator+(const wchar_t* text) const;
    CJXString operator+(const CJXString& text) const;

    // --- Search ----------------------------------------------------------
    unsigned long Find(unsigned long start, const wchar_t* pattern) const;
    unsigned long Find(unsigned long start, const CJXString& pattern) const;
    unsigned long Find(const wchar_t* pattern) const;
    unsigned long Find(const CJXString& pattern) const;
    // Start of the last occurrence lying wholly before end.
    unsigned long FindLast(unsigned long end, const wchar_t* pattern) const;
    unsigned long FindLast(unsigned long end, const CJXString& pattern) const;
    unsigned long FindLast(const wchar_t* pattern) const;
    unsigned long FindLast(const CJXString& pattern) const;
    unsigned long FindFirstOf(unsigned long start, const wchar_t* set) const;
    unsigned long FindFirstOf(unsigned long start, const CJXString& set) const;
    unsigned long FindFirstOf(const wchar_t* set) const;
    unsigned long FindFirstOf(const CJXString& set) const;
    unsigned long FindFirstNotOf(unsigned long start, const wchar_t* set) const;
    unsigned long FindFirstNotOf(unsigned long start, const CJXString& set) const;
    unsigned long FindFirstNotOf(const wchar_t* set) const;
    unsigned long FindFirstNotOf(const CJXString& set) const;
    // Smallest position at which any of the patterns occurs.
    unsigned long FindFirstOf(unsigned long start, const std::vector<CJXString>& patterns) const;
    unsigned long FindFirstOf(const std::vector<CJXString>& patterns) const;
    bool HasPrefix(const wchar_t* text) const;
    bool HasPrefix(const CJXString& text) const;
    bool HasSuffix(const wchar_t* text) const;
    bool HasSuffix(const CJXString& text) const;

    // Case-insensitive search (Unicode simple case folding).
    unsigned long FindCaseInsensitive(unsigned long start, const wchar_t* pattern) const;
    unsigned long FindCaseInsensitive(unsigned long start, const CJXString& pattern) const;
    unsigned long FindCaseInsensitive(const wchar_t* pattern) const;
    unsigned long FindCaseInsensitive(const CJXString& pattern) const;
    unsigned long FindLastCaseInsensitive(unsigned long end, const wchar_t* pattern) const;
    unsigned long FindLastCaseInsensitive(unsigned long end, const CJXString& pattern) const;
    unsigned long FindLastCaseInsensitive(const wchar_t* pattern) const;
    unsigned long FindLastCaseInsensitive(const CJXString& pattern) const;

    // --- Editing ---------------------------------------------------------
    CJXString& Replace(unsigned long pos, unsigned long count, const wchar_t* text);
    CJXString& Replace(unsigned long pos, unsigned long count, const CJXString& text);
    CJXString& ReplaceAll(const wchar_t* pattern, const wchar_t* replacement);
    CJXString& ReplaceAll(const CJXString& pattern, const CJXString& replacement);
    CJXString& Insert(unsigned long pos, const wchar_t* text);
    CJXString& Insert(unsigned long pos, const CJXString& text);
    CJXString& Erase(unsigned long pos, unsigned long count);
    CJXString& Truncate(unsigned long pos);

    // --- Trimming (white space: 0x09 to 0x0D and 0x20) -------------------
    CJXString& Trim();
    CJXString& TrimLeft();
    CJXString& TrimRight();
    CJXString& Trim(wchar_t c);
    CJXString& TrimLeft(wchar_t c);
    CJXString& TrimRight(wchar_t c);
    CJXString& Trim(const wchar_t* set);
    CJXString& Trim(const CJXString& set);
    CJXString& TrimLeft(const wchar_t* set);
    CJXString& TrimLeft(const CJXString& set);
    CJXString& TrimRight(const wchar_t* set);
    CJXString& TrimRight(const CJXString& set);

    // --- Pieces ----------------------------------------------------------
    CJXString SubString(unsigned long pos, unsigned long count) const;
    CJXString Left(unsigned long count) const;
    CJXString Right(unsigned long count) const;
    CJXString CommonPrefix(const wchar_t* text) const;
    CJXString CommonPrefix(const CJXString& text) const;
    CJXString CommonSuffix(const wchar_t* text) const;
    CJXString CommonSuffix(const CJXString& text) const;
    unsigned long Split(const wchar_t* delimiter, std::vector<CJXString>& pieces) const;
    unsigned long Split(const CJXString& delimiter, std::vector<CJXString>& pieces) const;
    unsigned long Split(const std::vector<CJXString>& delimiters, std::vector<CJXString>& pieces) const;

    // --- Paths ('/' only, no drives) --------------------------------------
    CJXString& AppendPathComponent(const wchar_t* component);
    CJXString& AppendPathComponent(const CJXString& component);
    static CJXString FromPathComponents(const std::vector<CJXString>& components);
    unsigned long SplitPath(std::vector<CJXString>& components) const;
    void SplitPath(CJXString* drive, CJXString* directory, CJXString* name, CJXString* extension) const;
    CJXString LastPathComponent() const;
    bool IsAbsolutePath() const;

    // --- Case (A-Z and a-z only) -----------------------------------------
    CJXString& ToUpper();
    CJXString& ToLower();
    CJXString& ToTitle();
    CJXString& ToSentence();

    // --- Formatting and numbers ------------------------------------------
    // printf-style: "%ls" takes a wide text, "%s" UTF-8 bytes; numbers in C
    // conventions. Empty format, a conversion error or a result too long to
    // format give a string without storage.
    static CJXString FromFormat(const wchar_t* format, ...);
    // The number at the start of the text, in the user's locale.
    double ToDouble(bool* ok = nullptr) const;
    // ToDouble rounded half up, clamped to the 32-bit range.
    int ToInteger(bool* ok = nullptr) const;
    double ToCurrencyNumber(bool* ok = nullptr) const;
    static CJXString FromNumber(double value, int minFractionDigits, int maxFractionDigits);
    static CJXString FromCurrency(double value, int minFractionDigits, int maxFractionDigits);
    static CJXString FromCurrencyNumber(double value, int minFractionDigits, int maxFractionDigits);

private:
    void Splice(unsigned long pos, unsigned long count, const wchar_t* text, unsigned long textLength);
    void AssignCodeUnits(const wchar_t* text, unsigned long length);
    bool OwnsPointer(const void* p) const;

    wchar_t* m_buffer = nullptr;
    uint32_t m_capacity = 0;
    mutable char* m_usasciiCache = nullptr;
    mutable char* m_utf8Cache = nullptr;
    mutable unsigned short* m_utf16Cache = nullptr;
};

bool operator==(const wchar_t* left, const CJXString& right);
bool operator!=(const wchar_t* left, const CJXString& right);
bool operator<(const wchar_t* left, const CJXString& right);
bool operator<=(const wchar_t* left, const CJXString& right);
bool operator>(const wchar_t* left, const CJXString& right);
bool operator>=(const wchar_t* left, const CJXString& right);
CJXString operator+(const wchar_t* left, const CJXString& right);

// Builders of the page command code: a C string as UTF-8, 16-bit units, or a
// plain copy of a wide text (never read as a format).
CJXString CJXString_FromCString(const char* text);
CJXString CJXString_FromCString(const unsigned short* text);
CJXString CJXString_FromCString(const wchar_t* text);

// The text as UTF-8 bytes; empty when it has no UTF-8 form (as GetUTF8Buffer).
std::string JXUtf8(const CJXString& text);

// Appends the UTF-8 form of a code point; a value that is no character (a
// surrogate, or above U+10FFFF) is written as U+FFFD.
void JXAppendUtf8(std::string& out, char32_t code);

// The bytes without the blanks (space, tab, CR, LF) at either end.
std::string JXTrimmed(std::string_view text);

// Writes the text as UTF-8 (diagnostics and test messages).
inline std::ostream& operator<<(std::ostream& stream, const CJXString& text)
{
    return stream << text.GetUTF8Buffer();
}

// Tables of the system's strings place them by the process's keyed hash:
// their texts often come from files any member writes.
template <>
struct std::hash<CJXString>
{
    size_t operator()(const CJXString& s) const noexcept
    {
        return JXKeyedHash(std::wstring_view(s.GetBuffer(), s.Length()));
    }
};
