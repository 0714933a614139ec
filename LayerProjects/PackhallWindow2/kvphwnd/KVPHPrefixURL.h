#pragma once
// The address under which every page of the window application lives: an
// https address ending in "/", from the page-prefix server setting.

#include <string>

// The prefix; read from the server settings on first use unless set before.
// Empty when no valid prefix is configured.
std::string getPrefixURL();
void KVPHSetPrefixURL(const std::string& prefix);
