// Text conversions the tests share: between the system's wide string and the
// UTF-8 or wide standard strings that test expectations are written in.
// gtest prints a CJXString as UTF-8 through its operator<< (JXString.h).
#pragma once

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace PackhallTest {

// The text as UTF-8 bytes.
inline std::string Utf8(const CJXString& text)
{
    return JXUtf8(text);
}

// The text as a standard wide string, to compare with L"..." literals.
inline std::wstring W(const CJXString& text)
{
    return text.GetBuffer();
}

// A system string from UTF-8 bytes.
inline CJXString Str(const std::string& utf8)
{
    return CJXString::FromUTF8String(utf8.c_str());
}

inline CJXString Str(const char* utf8)
{
    return CJXString::FromUTF8String(utf8);
}

// A system string naming a path.
inline CJXString Str(const boost::filesystem::path& path)
{
    return CJXString::FromUTF8String(path.string().c_str());
}

} // namespace PackhallTest
