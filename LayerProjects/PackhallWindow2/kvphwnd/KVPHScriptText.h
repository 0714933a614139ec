#pragma once
// Text placed into page script. Every text that native code puts into a
// script stands inside a single-quoted script string literal; this is the one
// place that makes such a literal's body.

#include <string>
#include <string_view>

// The body of a single-quoted script string literal that stands for exactly
// `text` (UTF-8): backslash, both quotes and every control character are
// written as escape sequences, and so are the two line separators U+2028 and
// U+2029; every other character passes through. The caller adds the quotes:
//   "parseCommand('" + KVPHEscapeScriptString(command) + "');"
std::string KVPHEscapeScriptString(std::string_view text);
