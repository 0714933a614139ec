// The locale of the number and currency text of CJXString (ToDouble,
// ToInteger, ToCurrencyNumber, FromNumber, FromCurrency, FromCurrencyNumber).
//
// By default it is the user's locale from the environment: LC_ALL, then
// LC_NUMERIC (numbers) or LC_MONETARY (currency), then LANG; "C", "POSIX"
// or nothing means "en_US". The number data comes from ICU, so
// any locale works whether or not the C library has it installed.
#pragma once

#include <string>

// Uses the given ICU or POSIX locale name ("de_DE", "en_US.UTF-8") for all
// number text from now on; null or "" goes back to the user's environment.
void JXSetNumberLocale(const char* locale);

// The ICU locale name the number formatter uses (or would use) now.
std::string JXGetNumberLocale();
