/*
 * Implements a growable, null-terminated wide-character string whose text is either one heap
 * buffer (m_buffer, m_capacity in code units) or no buffer at all, which reads as empty. Most
 * edits funnel through Splice, which works in place when there is room and the argument does not
 * point into the buffer, and otherwise builds a fresh buffer and frees the old one last. Every
 * path that changes the text first calls InvalidateBuffers, so the cached encodings never describe
 * stale text. Searches return positions or InvalidPos, and the path helpers treat any character of
 * PathDelimiterChars as a delimiter but join with DefaultPathDelimiter.
 */
#include "Jovix/JXString.h"

#include "Jovix/JXSecureCRT.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>

namespace {

// Shared read-only text handed out for strings without storage, so callers always get a terminated
// string and null arguments compare as empty.
const wchar_t kEmpty[1] = {0};

// Smallest multiple of 64 greater than length.
unsigned long CapacityFor(unsigned long length)
{
    // Adding 64 and masking off the low six bits leaves room for the terminator: length 0 gives
    // 64, length 63 gives 64, and length 64 gives 128.
    unsigned long capacity = (length + 64) & ~63UL;
    // A wrapped sum comes out no larger than length, and the upper bound holds because the
    // capacity is stored in a uint32_t.
    if (capacity <= length || capacity > UINT32_MAX)
        throw std::bad_alloc();
    return capacity;
}

// Null counts as length 0, so the editing calls treat a null argument as an empty one.
unsigned long TextLength(const wchar_t* text)
{
    return text ? std::wcslen(text) : 0;
}

// Null or the text of a string without storage.
const wchar_t* Raw(const CJXString& s)
{
    // Handing null rather than kEmpty lets the receiving overloads take their null path; assigning
    // a storage-less string therefore empties the target but keeps its buffer.
    return s.GetCapacity() ? s.GetBuffer() : nullptr;
}

// Orders by unsigned code unit value, with null equal to empty; L"ab" against L"abc" meets 0
// against 'c' at the third unit and returns -1.
int Compare(const wchar_t* a, const wchar_t* b)
{
    if (!a)
        a = kEmpty;
    if (!b)
        b = kEmpty;
    for (;; ++a, ++b) {
        uint32_t ca = static_cast<uint32_t>(*a);
        uint32_t cb = static_cast<uint32_t>(*b);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both units are equal here, so reaching a zero means both texts ended together.
        if (ca == 0)
            return 0;
    }
}

bool IsSpace(wchar_t c)
{
    // Covers tab, line feed, vertical tab, form feed, carriage return and space; no other Unicode
    // space counts.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t AsciiUpper(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

wchar_t AsciiLower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool InSet(const std::wstring_view& set, wchar_t c)
{
    return set.find(c) != std::wstring_view::npos;
}

bool IsDelimiter(wchar_t c)
{
    // wcschr would match the terminator of the set for c == 0, so without this check a string's
    // own terminator would count as a delimiter and the path scanners would run past the end.
    return c != 0 && std::wcschr(CJXString::PathDelimiterChars, c) != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// NewBufferWrapper

CJXString::NewBufferWrapper::NewBufferWrapper(CJXString& string, unsigned long minSize, bool forceNewBuffer)
    : m_string(string), m_buffer(nullptr), m_size(0)
{
    // The existing buffer is reused only when it already holds minSize units and the caller did
    // not ask for a new one; the destructor then has nothing to swap.
    if (!forceNewBuffer && string.m_buffer && string.m_capacity >= minSize) {
        m_buffer = string.m_buffer;
        m_size = string.m_capacity;
        return;
    }
    // Unlike CapacityFor this rounds to a multiple of 64 that is not above minSize, so 64 stays 64
    // and 65 becomes 128; a wrapped sum is smaller than minSize.
    unsigned long size = (minSize + 63) & ~63UL;
    if (size < minSize || size > UINT32_MAX)
        throw std::bad_alloc();
    // A minSize of 0 would otherwise allocate zero units, leaving no room for a terminator.
    if (size == 0)
        size = 64;
    m_buffer = new wchar_t[size];
    m_size = size;
    // Carries the current text over, cut short if it does not fit, so the caller starts from the
    // old contents.
    wcsncpy_s(m_buffer, m_size, string.GetBuffer(), _TRUNCATE);
}

CJXString::NewBufferWrapper::~NewBufferWrapper()
{
    // Only a newly allocated buffer is installed; the old one is freed here, after the caller has
    // finished writing.
    if (m_buffer != m_string.m_buffer) {
        delete[] m_string.m_buffer;
        m_string.m_buffer = m_buffer;
        m_string.m_capacity = static_cast<uint32_t>(m_size);
    }
}

// ---------------------------------------------------------------------------
// Construction, assignment, access

CJXString::CJXString() = default;

CJXString::CJXString(const wchar_t* text)
{
    if (text)
        AssignCodeUnits(text, std::wcslen(text));
}

CJXString::CJXString(const wchar_t* text, unsigned long count)
{
    // The buffer is sized from what is actually copied, so a generous count
    // never turns into a huge allocation.
    if (text && count)
        AssignCodeUnits(text, ::wcsnlen(text, count));
}

CJXString::CJXString(const std::wstring& text)
{
    // Measuring with wcslen stops at the first embedded null, so such a std::wstring is cut there.
    AssignCodeUnits(text.c_str(), std::wcslen(text.c_str()));
}

CJXString::CJXString(const CJXString& other)
{
    // A source without storage leaves this one without storage too; a source that is empty but has
    // a buffer gets a fresh 64-unit buffer through Splice.
    if (other.m_buffer)
        AssignCodeUnits(other.m_buffer, other.Length());
}

CJXString::CJXString(CJXString&& other) noexcept
    : m_buffer(other.m_buffer), m_capacity(other.m_capacity)
{
    // The source is left without storage and its caches are freed, so it reads as empty and its
    // destructor frees nothing shared.
    other.m_buffer = nullptr;
    other.m_capacity = 0;
    other.InvalidateBuffers();
}

CJXString::~CJXString()
{
    // The caches are separate allocations from the text buffer and must be released as well.
    InvalidateBuffers();
    delete[] m_buffer;
}

// Makes the text a copy of length characters of text (which may lie in the
// own buffer); always leaves the string with storage.
void CJXString::AssignCodeUnits(const wchar_t* text, unsigned long length)
{
    Splice(0, Length(), text, length);
}

CJXString& CJXString::operator=(const wchar_t* text)
{
    // Assigning the own text to itself changes nothing; a pointer into the middle of the buffer
    // still goes on to Splice, which copies it aside.
    if (text && text == m_buffer)
        return *this;
    // A null keeps the buffer and only writes a terminator, unlike Clear, which also frees the
    // storage.
    if (!text) {
        if (m_buffer) {
            InvalidateBuffers();
            m_buffer[0] = 0;
        }
        return *this;
    }
    AssignCodeUnits(text, std::wcslen(text));
    return *this;
}

CJXString& CJXString::operator=(const CJXString& other)
{
    if (this == &other)
        return *this;
    // Going through Raw means a source without storage is handled like a null pointer.
    return *this = Raw(other);
}

CJXString& CJXString::operator=(CJXString&& other) noexcept
{
    if (this != &other) {
        // The old caches and text are freed before taking over the other's buffer; the other's
        // caches are dropped rather than moved.
        InvalidateBuffers();
        delete[] m_buffer;
        m_buffer = other.m_buffer;
        m_capacity = other.m_capacity;
        other.m_buffer = nullptr;
        other.m_capacity = 0;
        other.InvalidateBuffers();
    }
    return *this;
}

const wchar_t* CJXString::GetBuffer() const
{
    return m_buffer ? m_buffer : kEmpty;
}

unsigned long CJXString::Length() const
{
    // The length is counted on every call, so it costs time in proportion to the text, and callers
    // keep it in a local.
    return m_buffer ? std::wcslen(m_buffer) : 0;
}

bool CJXString::IsEmpty() const
{
    return !m_buffer || m_buffer[0] == 0;
}

// Frees the storage, so afterwards GetBuffer returns the shared kEmpty until the next edit
// allocates again.
CJXString& CJXString::Clear()
{
    InvalidateBuffers();
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    return *this;
}

void CJXString::InvalidateBuffers() const
{
    // The method is const yet resets the cache members, so each cached encoding is rebuilt on its
    // next request from the current text.
    delete[] m_usasciiCache;
    delete[] m_utf8Cache;
    delete[] m_utf16Cache;
    m_usasciiCache = nullptr;
    m_utf8Cache = nullptr;
    m_utf16Cache = nullptr;
}

bool CJXString::OwnsPointer(const void* p) const
{
    if (!m_buffer || !p)
        return false;
    auto address = reinterpret_cast<uintptr_t>(p);
    auto begin = reinterpret_cast<uintptr_t>(m_buffer);
    // The whole capacity counts, not only the text, so a pointer past the terminator but inside
    // the allocation is still treated as aliased.
    return address >= begin && address < begin + m_capacity * sizeof(wchar_t);
}

// Replaces count characters at pos (both already within the text) by
// textLength characters of text. The text may lie in the own buffer: then the
// work is done on a fresh buffer and the old one is freed at the end.
void CJXString::Splice(unsigned long pos, unsigned long count, const wchar_t* text, unsigned long textLength)
{
    unsigned long length = Length();
    unsigned long newLength = length - count + textLength;
    bool aliased = OwnsPointer(text);
    // In place needs capacity strictly above newLength for the terminator and a source outside the
    // buffer, since the move below could overwrite it.
    if (m_buffer && m_capacity > newLength && !aliased) {
        InvalidateBuffers();
        // Moves the tail together with its terminator; for "abcdef" with pos 2, count 1 and text
        // "XY", "def" and its null shift from index 3 to 4, then "XY" lands at 2, giving
        // "abXYdef".
        std::wmemmove(m_buffer + pos + textLength, m_buffer + pos + count, length - pos - count + 1);
        if (textLength)
            std::wmemcpy(m_buffer + pos, text, textLength);
        return;
    }
    // The capacity never shrinks, and CapacityFor throws before anything changes when newLength
    // cannot be stored.
    unsigned long capacity = CapacityFor(newLength);
    if (capacity < m_capacity)
        capacity = m_capacity;
    // Allocating before InvalidateBuffers means a failed allocation leaves the text and the caches
    // as they were.
    wchar_t* buffer = new wchar_t[capacity];
    InvalidateBuffers();
    if (pos)
        std::wmemcpy(buffer, m_buffer, pos);
    if (textLength)
        std::wmemcpy(buffer + pos, text, textLength);
    if (m_buffer)
        std::wmemcpy(buffer + pos + textLength, m_buffer + pos + count, length - pos - count);
    buffer[newLength] = 0;
    // The old buffer is freed only after its head, the new text and its tail have been copied,
    // which keeps an aliased source readable throughout.
    delete[] m_buffer;
    m_buffer = buffer;
    m_capacity = static_cast<uint32_t>(capacity);
}

// ---------------------------------------------------------------------------
// Comparison

bool CJXString::operator==(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) == 0; }
// Member comparisons pass the raw buffer, which may be null; Compare reads null as empty, so a
// storage-less string equals L"".
bool CJXString::operator==(const wchar_t* other) const { return Compare(m_buffer, other) == 0; }
bool CJXString::operator!=(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) != 0; }
bool CJXString::operator!=(const wchar_t* other) const { return Compare(m_buffer, other) != 0; }
bool CJXString::operator<(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) < 0; }
bool CJXString::operator<(const wchar_t* other) const { return Compare(m_buffer, other) < 0; }
bool CJXString::operator<=(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) <= 0; }
bool CJXString::operator<=(const wchar_t* other) const { return Compare(m_buffer, other) <= 0; }
bool CJXString::operator>(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) > 0; }
bool CJXString::operator>(const wchar_t* other) const { return Compare(m_buffer, other) > 0; }
bool CJXString::operator>=(const CJXString& other) const { return Compare(m_buffer, other.m_buffer) >= 0; }
bool CJXString::operator>=(const wchar_t* other) const { return Compare(m_buffer, other) >= 0; }

bool operator==(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) == 0; }
bool operator!=(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) != 0; }
bool operator<(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) < 0; }
bool operator<=(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) <= 0; }
bool operator>(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) > 0; }
bool operator>=(const wchar_t* left, const CJXString& right) { return Compare(left, right.GetBuffer()) >= 0; }

// ---------------------------------------------------------------------------
// Concatenation

CJXString& CJXString::Append(wchar_t c)
{
    // A null character would end the text early, so it is ignored; the address of c is on the
    // stack and never aliases the buffer.
    if (c != 0) {
        unsigned long length = Length();
        Splice(length, 0, &c, 1);
    }
    return *this;
}

CJXString& CJXString::Append(const wchar_t* text)
{
    unsigned long textLength = TextLength(text);
    if (textLength)
        Splice(Length(), 0, text, textLength);
    return *this;
}

CJXString& CJXString::Append(const CJXString& text) { return Append(Raw(text)); }
CJXString& CJXString::operator+=(wchar_t c) { return Append(c); }
CJXString& CJXString::operator+=(const wchar_t* text) { return Append(text); }
CJXString& CJXString::operator+=(const CJXString& text) { return Append(Raw(text)); }

CJXString CJXString::operator+(wchar_t c) const
{
    CJXString result(*this);
    return result.Append(c);
}

CJXString CJXString::operator+(const wchar_t* text) const
{
    CJXString result(*this);
    return result.Append(text);
}

CJXString CJXString::operator+(const CJXString& text) const { return *this + Raw(text); }

CJXString operator+(const wchar_t* left, const CJXString& right)
{
    // A null left operand gives an empty start, so the result is a copy of right.
    CJXString result(left);
    return result.Append(right);
}

// ---------------------------------------------------------------------------
// Search

unsigned long CJXString::Find(unsigned long start, const wchar_t* pattern) const
{
    unsigned long length = Length();
    // Start may equal the length, which only an empty pattern can match.
    if (start > length)
        return InvalidPos;
    // An empty or null pattern matches at start itself.
    if (!pattern || !*pattern)
        return start;
    // wcsstr runs from start, and the pointer difference turns the hit back into an index into the
    // whole text.
    const wchar_t* found = std::wcsstr(GetBuffer() + start, pattern);
    return found ? static_cast<unsigned long>(found - GetBuffer()) : InvalidPos;
}

unsigned long CJXString::Find(unsigned long start, const CJXString& pattern) const { return Find(start, Raw(pattern)); }
unsigned long CJXString::Find(const wchar_t* pattern) const { return Find(0, pattern); }
unsigned long CJXString::Find(const CJXString& pattern) const { return Find(0, Raw(pattern)); }

unsigned long CJXString::FindLast(unsigned long end, const wchar_t* pattern) const
{
    unsigned long length = Length();
    if (end == 0 || end > length)
        return InvalidPos;
    // end is an exclusive bound that must lie within the text; an empty or null pattern gives end
    // - 1.
    if (!pattern || !*pattern)
        return end - 1;
    unsigned long patternLength = std::wcslen(pattern);
    if (patternLength > end)
        return InvalidPos;
    const wchar_t* text = GetBuffer();
    // A match must fit wholly before end; for "abcabc", pattern "bc" and end 5, s tries 3 and 2
    // and returns 1.
    for (unsigned long s = end - patternLength + 1; s-- > 0;) {
        if (std::wmemcmp(text + s, pattern, patternLength) == 0)
            return s;
    }
    return InvalidPos;
}

unsigned long CJXString::FindLast(unsigned long end, const CJXString& pattern) const { return FindLast(end, Raw(pattern)); }
unsigned long CJXString::FindLast(const wchar_t* pattern) const { return FindLast(Length(), pattern); }
unsigned long CJXString::FindLast(const CJXString& pattern) const { return FindLast(Length(), Raw(pattern)); }

unsigned long CJXString::FindFirstOf(unsigned long start, const wchar_t* set) const
{
    unsigned long length = Length();
    if (start > length)
        return InvalidPos;
    // As in Find, an empty set yields start even when start equals the length.
    if (!set || !*set)
        return start;
    std::wstring_view chars(set);
    const wchar_t* text = GetBuffer();
    for (unsigned long i = start; i < length; ++i) {
        if (InSet(chars, text[i]))
            return i;
    }
    return InvalidPos;
}

unsigned long CJXString::FindFirstOf(unsigned long start, const CJXString& set) const { return FindFirstOf(start, Raw(set)); }
unsigned long CJXString::FindFirstOf(const wchar_t* set) const { return FindFirstOf(0, set); }
unsigned long CJXString::FindFirstOf(const CJXString& set) const { return FindFirstOf(0, Raw(set)); }

unsigned long CJXString::FindFirstNotOf(unsigned long start, const wchar_t* set) const
{
    unsigned long length = Length();
    // Unlike FindFirstOf, an empty set, or empty text, yields InvalidPos.
    if (start > length || !set || !*set || length == 0)
        return InvalidPos;
    std::wstring_view chars(set);
    const wchar_t* text = GetBuffer();
    for (unsigned long i = start; i < length; ++i) {
        if (!InSet(chars, text[i]))
            return i;
    }
    return InvalidPos;
}

unsigned long CJXString::FindFirstNotOf(unsigned long start, const CJXString& set) const { return FindFirstNotOf(start, Raw(set)); }
unsigned long CJXString::FindFirstNotOf(const wchar_t* set) const { return FindFirstNotOf(0, set); }
unsigned long CJXString::FindFirstNotOf(const CJXString& set) const { return FindFirstNotOf(0, Raw(set)); }

unsigned long CJXString::FindFirstOf(unsigned long start, const std::vector<CJXString>& patterns) const
{
    if (start > Length())
        return InvalidPos;
    if (patterns.empty())
        return start;
    // Keeps the earliest hit over all patterns; on "abcd", {"cd", "b"} gives 1, and any empty
    // pattern ends the search at start.
    unsigned long best = InvalidPos;
    for (const CJXString& pattern : patterns) {
        if (pattern.IsEmpty())
            return start;
        unsigned long found = Find(start, pattern);
        if (found < best)
            best = found;
    }
    return best;
}

unsigned long CJXString::FindFirstOf(const std::vector<CJXString>& patterns) const { return FindFirstOf(0, patterns); }

bool CJXString::HasPrefix(const wchar_t* text) const
{
    // A null text is a prefix of anything, and so is an empty one, since wmemcmp over zero units
    // is 0.
    if (!text)
        return true;
    unsigned long textLength = std::wcslen(text);
    return textLength <= Length() && std::wmemcmp(GetBuffer(), text, textLength) == 0;
}

bool CJXString::HasPrefix(const CJXString& text) const { return HasPrefix(Raw(text)); }

bool CJXString::HasSuffix(const wchar_t* text) const
{
    if (!text)
        return true;
    unsigned long textLength = std::wcslen(text);
    unsigned long length = Length();
    return textLength <= length && std::wmemcmp(GetBuffer() + length - textLength, text, textLength) == 0;
}

bool CJXString::HasSuffix(const CJXString& text) const { return HasSuffix(Raw(text)); }

// ---------------------------------------------------------------------------
// Editing

CJXString& CJXString::Replace(unsigned long pos, unsigned long count, const wchar_t* text)
{
    unsigned long length = Length();
    // pos and count are clamped rather than rejected, so "abc".Replace(10, 5, "X") appends and
    // gives "abcX".
    if (pos > length)
        pos = length;
    if (count > length - pos)
        count = length - pos;
    unsigned long textLength = TextLength(text);
    // Replacing nothing by nothing skips Splice, which would otherwise allocate for a string
    // without storage.
    if (count == 0 && textLength == 0)
        return *this;
    Splice(pos, count, text, textLength);
    return *this;
}

CJXString& CJXString::Replace(unsigned long pos, unsigned long count, const CJXString& text) { return Replace(pos, count, Raw(text)); }

CJXString& CJXString::ReplaceAll(const wchar_t* pattern, const wchar_t* replacement)
{
    if (!pattern || !*pattern)
        return *this;
    // One left-to-right pass over the text, so a replacement is never
    // searched again ("a" -> "aa" on "aXa" gives "aaXaa") and many
    // occurrences cost one copy instead of one move each. The result is built
    // aside, so arguments that point into the own buffer stay valid.
    std::wstring_view patternView(pattern);
    std::wstring_view replacementView(replacement ? replacement : L"");
    const wchar_t* text = GetBuffer();
    std::wstring result;
    unsigned long p = 0;
    bool changed = false;
    // Each search resumes after the matched pattern, never inside the inserted replacement, and
    // text stays valid because the buffer is not touched until the loop ends.
    for (unsigned long found; (found = Find(p, pattern)) != InvalidPos; p = found + patternView.size()) {
        result.append(text + p, found - p);
        result.append(replacementView);
        changed = true;
    }
    // With no match the string is left untouched and nothing is allocated.
    if (changed) {
        result.append(text + p);
        AssignCodeUnits(result.c_str(), result.size());
    }
    return *this;
}

CJXString& CJXString::ReplaceAll(const CJXString& pattern, const CJXString& replacement)
{
    return ReplaceAll(Raw(pattern), Raw(replacement));
}

CJXString& CJXString::Insert(unsigned long pos, const wchar_t* text)
{
    unsigned long textLength = TextLength(text);
    if (textLength == 0)
        return *this;
    unsigned long length = Length();
    // A position past the end inserts at the end.
    Splice(pos > length ? length : pos, 0, text, textLength);
    return *this;
}

CJXString& CJXString::Insert(unsigned long pos, const CJXString& text) { return Insert(pos, Raw(text)); }

CJXString& CJXString::Erase(unsigned long pos, unsigned long count)
{
    unsigned long length = Length();
    // A position at or beyond the end erases nothing, and count is clamped to what remains.
    if (pos >= length)
        return *this;
    if (count > length - pos)
        count = length - pos;
    if (count)
        Splice(pos, count, nullptr, 0);
    return *this;
}

CJXString& CJXString::Truncate(unsigned long pos)
{
    // pos below the length implies a buffer exists; writing a terminator shortens the text and
    // keeps the capacity.
    if (pos < Length()) {
        InvalidateBuffers();
        m_buffer[pos] = 0;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// Trimming

namespace {

template <typename Pred>
void TrimWith(CJXString& s, bool left, bool right, Pred remove)
{
    unsigned long length = s.Length();
    // An empty string returns before GetBuffer's text is read.
    if (length == 0)
        return;
    const wchar_t* text = s.GetBuffer();
    unsigned long end = length;
    // Scanning the right end first bounds the left scan by end, so all-removable text such as "
    // " gives begin == end == 0 and ends up empty.
    if (right) {
        while (end > 0 && remove(text[end - 1]))
            --end;
    }
    unsigned long begin = 0;
    if (left) {
        while (begin < end && remove(text[begin]))
            ++begin;
    }
    // Cutting the tail first is in place, so the Erase below then moves only what is kept; text is
    // read only before either change.
    if (end < length)
        s.Truncate(end);
    if (begin > 0)
        s.Erase(0, begin);
}

} // namespace

CJXString& CJXString::Trim() { TrimWith(*this, true, true, IsSpace); return *this; }
CJXString& CJXString::TrimLeft() { TrimWith(*this, true, false, IsSpace); return *this; }
CJXString& CJXString::TrimRight() { TrimWith(*this, false, true, IsSpace); return *this; }

CJXString& CJXString::Trim(wchar_t c)
{
    TrimWith(*this, true, true, [c](wchar_t x) { return x == c; });
    return *this;
}

CJXString& CJXString::TrimLeft(wchar_t c)
{
    TrimWith(*this, true, false, [c](wchar_t x) { return x == c; });
    return *this;
}

CJXString& CJXString::TrimRight(wchar_t c)
{
    TrimWith(*this, false, true, [c](wchar_t x) { return x == c; });
    return *this;
}

namespace {

void TrimSet(CJXString& s, const wchar_t* set, bool left, bool right)
{
    if (!set || !*set)
        return;
    // A private copy: the set may point into the text being trimmed.
    std::wstring chars(set);
    std::wstring_view view(chars);
    TrimWith(s, left, right, [view](wchar_t x) { return InSet(view, x); });
}

} // namespace

CJXString& CJXString::Trim(const wchar_t* set) { TrimSet(*this, set, true, true); return *this; }
CJXString& CJXString::Trim(const CJXString& set) { TrimSet(*this, Raw(set), true, true); return *this; }
CJXString& CJXString::TrimLeft(const wchar_t* set) { TrimSet(*this, set, true, false); return *this; }
CJXString& CJXString::TrimLeft(const CJXString& set) { TrimSet(*this, Raw(set), true, false); return *this; }
CJXString& CJXString::TrimRight(const wchar_t* set) { TrimSet(*this, set, false, true); return *this; }
CJXString& CJXString::TrimRight(const CJXString& set) { TrimSet(*this, Raw(set), false, true); return *this; }

// ---------------------------------------------------------------------------
// Pieces

CJXString CJXString::SubString(unsigned long pos, unsigned long count) const
{
    unsigned long length = Length();
    if (pos > length)
        pos = length;
    if (count > length - pos)
        count = length - pos;
    // The constructor stops at count or a null, and a zero count yields a string without storage.
    return CJXString(GetBuffer() + pos, count);
}

CJXString CJXString::Left(unsigned long count) const { return SubString(0, count); }

CJXString CJXString::Right(unsigned long count) const
{
    unsigned long length = Length();
    // Asking for at least the whole length returns a full copy.
    return count >= length ? SubString(0, length) : SubString(length - count, count);
}

CJXString CJXString::CommonPrefix(const wchar_t* text) const
{
    if (!text || !m_buffer)
        return CJXString();
    unsigned long n = 0;
    // Stops at this text's end or at the first difference, including the other text's terminator;
    // "abcd" against "abx" gives "ab".
    while (m_buffer[n] != 0 && m_buffer[n] == text[n])
        ++n;
    return CJXString(m_buffer, n);
}

CJXString CJXString::CommonPrefix(const CJXString& text) const { return CommonPrefix(Raw(text)); }

CJXString CJXString::CommonSuffix(const wchar_t* text) const
{
    if (!text || !m_buffer)
        return CJXString();
    unsigned long length = Length();
    unsigned long textLength = std::wcslen(text);
    unsigned long n = 0;
    // Compares backwards from both ends; "report.txt" against "notes.txt" matches t, x, t and the
    // dot, then 't' against 's' stops it at ".txt".
    while (n < length && n < textLength && m_buffer[length - 1 - n] == text[textLength - 1 - n])
        ++n;
    return CJXString(m_buffer + length - n, n);
}

CJXString CJXString::CommonSuffix(const CJXString& text) const { return CommonSuffix(Raw(text)); }

unsigned long CJXString::Split(const wchar_t* delimiter, std::vector<CJXString>& pieces) const
{
    pieces.clear();
    unsigned long length = Length();
    // Empty text yields no pieces, while a missing delimiter yields the whole text as one piece.
    if (length == 0)
        return 0;
    if (!delimiter || !*delimiter) {
        pieces.push_back(*this);
        return 1;
    }
    unsigned long delimiterLength = std::wcslen(delimiter);
    const wchar_t* text = GetBuffer();
    unsigned long p = 0;
    // Adjacent or trailing delimiters give empty pieces: "a,,b" split on "," returns "a", "", "b".
    for (unsigned long q; (q = Find(p, delimiter)) != InvalidPos; p = q + delimiterLength)
        pieces.emplace_back(text + p, q - p);
    pieces.emplace_back(text + p, length - p);
    return pieces.size();
}

unsigned long CJXString::Split(const CJXString& delimiter, std::vector<CJXString>& pieces) const
{
    return Split(Raw(delimiter), pieces);
}

unsigned long CJXString::Split(const std::vector<CJXString>& delimiters, std::vector<CJXString>& pieces) const
{
    // Empty text still yields one empty piece here, unlike the single-delimiter form.
    pieces.clear();
    unsigned long length = Length();
    const wchar_t* text = GetBuffer();
    unsigned long p = 0;
    for (;;) {
        unsigned long best = InvalidPos;
        unsigned long bestLength = 0;
        for (const CJXString& delimiter : delimiters) {
            if (delimiter.IsEmpty())
                continue;
            unsigned long found = Find(p, delimiter);
            // The strict comparison keeps the first delimiter in the list on a tie: {",", ",,"} on
            // "a,,b" cuts at the single comma and gives "a", "", "b".
            if (found < best) {
                best = found;
                bestLength = delimiter.Length();
            }
        }
        if (best == InvalidPos)
            break;
        pieces.emplace_back(text + p, best - p);
        p = best + bestLength;
    }
    pieces.emplace_back(text + p, length - p);
    return pieces.size();
}

// ---------------------------------------------------------------------------
// Paths

CJXString& CJXString::AppendPathComponent(const wchar_t* component)
{
    // A private copy is taken first because component may point into this buffer, which the next
    // line may change.
    std::wstring copy(component ? component : L"");
    // The own trailing delimiters go even when the component turns out empty, and text made only
    // of delimiters becomes empty.
    TrimRight(PathDelimiterChars);
    CJXString piece(copy);
    piece.Trim(PathDelimiterChars);
    // A component made only of delimiters adds nothing.
    if (piece.IsEmpty())
        return *this;
    // No delimiter is put before the first component, so "dir/" plus "/file/" gives "dir", the
    // default delimiter, then "file".
    if (!IsEmpty())
        Append(DefaultPathDelimiter);
    return Append(piece);
}

CJXString& CJXString::AppendPathComponent(const CJXString& component) { return AppendPathComponent(Raw(component)); }

CJXString CJXString::FromPathComponents(const std::vector<CJXString>& components)
{
    // Components that are empty or only delimiters are skipped by AppendPathComponent.
    CJXString result;
    for (const CJXString& component : components)
        result.AppendPathComponent(component);
    return result;
}

unsigned long CJXString::SplitPath(std::vector<CJXString>& components) const
{
    components.clear();
    const wchar_t* text = GetBuffer();
    unsigned long i = 0;
    // Runs of delimiters are skipped as one, so leading, trailing and doubled delimiters give no
    // empty components: "/a//b/" yields "a" and "b".
    while (text[i] != 0) {
        while (IsDelimiter(text[i]))
            ++i;
        unsigned long begin = i;
        while (text[i] != 0 && !IsDelimiter(text[i]))
            ++i;
        if (i > begin)
            components.emplace_back(text + begin, i - begin);
    }
    return components.size();
}

void CJXString::SplitPath(CJXString* drive, CJXString* directory, CJXString* name, CJXString* extension) const
{
    // The drive is always cleared; the directory is rebuilt with the default delimiter and loses
    // any leading delimiter.
    if (drive)
        *drive = CJXString();
    std::vector<CJXString> components;
    SplitPath(components);
    CJXString last;
    if (!components.empty()) {
        last = components.back();
        components.pop_back();
    }
    if (directory)
        *directory = FromPathComponents(components);
    // The extension follows the last dot of the last component: "x/y/file.tar.gz" gives name
    // "file.tar" and extension "gz", and ".profile" gives an empty name.
    unsigned long dot = last.FindLast(L".");
    if (name)
        *name = dot == InvalidPos ? last : last.Left(dot);
    if (extension)
        *extension = dot == InvalidPos ? CJXString() : last.SubString(dot + 1, InvalidPos);
}

CJXString CJXString::LastPathComponent() const
{
    const wchar_t* text = GetBuffer();
    unsigned long end = Length();
    // Trailing delimiters are stepped over first, so "a/b//" yields "b".
    while (end > 0 && IsDelimiter(text[end - 1]))
        --end;
    unsigned long begin = end;
    while (begin > 0 && !IsDelimiter(text[begin - 1]))
        --begin;
    return CJXString(text + begin, end - begin);
}

bool CJXString::IsAbsolutePath() const
{
    // Empty text gives the terminator here, which IsDelimiter rejects, so an empty path is not
    // absolute.
    return IsDelimiter(GetBuffer()[0]);
}

// ---------------------------------------------------------------------------
// Case

CJXString& CJXString::ToUpper()
{
    // Only ASCII letters change; every other code unit is left as it is.
    if (!IsEmpty()) {
        InvalidateBuffers();
        for (wchar_t* p = m_buffer; *p; ++p)
            *p = AsciiUpper(*p);
    }
    return *this;
}

CJXString& CJXString::ToLower()
{
    if (!IsEmpty()) {
        InvalidateBuffers();
        for (wchar_t* p = m_buffer; *p; ++p)
            *p = AsciiLower(*p);
    }
    return *this;
}

CJXString& CJXString::ToTitle()
{
    if (!IsEmpty()) {
        InvalidateBuffers();
        bool inWord = false;
        // A letter starts a word when the previous unit was not an ASCII letter, so "hELLO
        // wORLD-x" becomes "Hello World-X".
        for (wchar_t* p = m_buffer; *p; ++p) {
            if (IsAsciiLetter(*p)) {
                *p = inWord ? AsciiLower(*p) : AsciiUpper(*p);
                inWord = true;
            } else {
                inWord = false;
            }
        }
    }
    return *this;
}

CJXString& CJXString::ToSentence()
{
    if (!IsEmpty()) {
        InvalidateBuffers();
        // Dots and spaces are skipped until the next other character, which is upper-cased; any
        // other character ends the skip, so "hello. WORLD" becomes "Hello. World".
        bool skipping = true;
        for (wchar_t* p = m_buffer; *p; ++p) {
            if (skipping) {
                if (*p == L'.' || IsSpace(*p))
                    continue;
                *p = AsciiUpper(*p);
                skipping = false;
            } else if (*p == L'.') {
                skipping = true;
            } else {
                *p = AsciiLower(*p);
            }
        }
    }
    return *this;
}

// A null text gives a string without storage.
CJXString CJXString_FromCString(const wchar_t* text)
{
    return CJXString(text);
}
