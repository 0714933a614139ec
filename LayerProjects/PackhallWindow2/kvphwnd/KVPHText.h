#pragma once
// Texts at the page boundary are UTF-8 byte strings; inside they are
// CJXString.

#include "Jovix/JXString.h"

#include <string>

inline std::string KVPHUtf8(const CJXString& text)
{
    return std::string(text.GetUTF8Buffer(), text.GetUTF8BufferLength());
}

inline CJXString KVPHWide(const std::string& utf8)
{
    return CJXString::FromUTF8String(utf8.c_str());
}
