#pragma once
// Texts at the page boundary are UTF-8 byte strings; inside they are
// CJXString.

#include "Jovix/JXString.h"

#include <string>
#include <string_view>

inline CJXString KVPHWide(const std::string& utf8)
{
    return CJXString::FromUTF8String(utf8.c_str());
}

// The UTF-8 bytes of a text in a buffer the caller reuses, for look-ups of
// many short texts (identifiers are mostly ASCII, copied byte by byte). The
// text's own conversion cache is left alone: the text may belong to a
// collection that other threads read. The same bytes as JXUtf8.
inline std::string_view KVPHUtf8In(std::wstring_view text, std::string& buffer)
{
    buffer.clear();
    for (const wchar_t c : text) {
        if (c <= 0 || c >= 0x80) {
            buffer = JXUtf8(CJXString(std::wstring(text)));
            break;
        }
        buffer.push_back(static_cast<char>(c));
    }
    return buffer;
}

inline std::string_view KVPHUtf8In(const CJXString& text, std::string& buffer)
{
    return KVPHUtf8In(std::wstring_view(text.GetBuffer()), buffer);
}

inline std::string_view KVPHUtf8In(const std::wstring& text, std::string& buffer)
{
    return KVPHUtf8In(std::wstring_view(text), buffer);
}
