#pragma once
// Running script in the page from outside a page request: in the main frame
// of the main browser that the install bridge holds, without waiting for a
// result.

#include <string>

// False when there is no engine or no main browser; the script is dropped.
bool RunPageScript(const std::string& script);
