#pragma once
// The about box and the proxy form of the page as compact JSON objects, and
// storing the proxy form the page sends back. Run on the engine's IO worker.

#include "Jovix/JXString.h"

#include <string>
#include <utility>
#include <vector>

// What the page gets in place of a stored proxy password; sent back
// unchanged, it keeps the stored password.
inline constexpr const char* kKVPHPasswordMask = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// One JSON object of string members, compact, with a line break at the end:
// '"', '\', '/' and the control characters escaped, characters above U+00FF
// written as \uXXXX (upper-case hex; above U+FFFF as a surrogate pair).
std::string KVPHCompactJson(const std::vector<std::pair<std::string, CJXString>>& members);

// The help-desk id as the about box shows it: up to six characters from
// index 15 on, with "-" after the third; "000-000" for none.
CJXString KVPHHelpDeskIdDisplay(const CJXString& helpDeskId);

// The suite folder that holds the program (the nearest folder whose name
// holds "Tollace"), ending in "/"; "//" when there is none.
std::string KVPHSuiteFolder(const std::string& programFolder);

// "<machine> Linux <kernel version>; ", the system as the server and the
// about box name it.
std::string get_system_str();
