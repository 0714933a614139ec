#pragma once
// What the window application hands the browser engine besides its pages.

#include "Jovix/JXString.h"

// The user agent: "Kestrova Packhall/2.0; (Linux; <machine> Linux <kernel
// version>; HDI-<help-desk id>; <page prefix without its last "/">)".
CJXString GetUserAgent();
