#pragma once

// Makes C.UTF-8 the locale of the C library, the C++ library and
// Boost.Filesystem paths, so that non-ASCII file names work under LANG=C and
// every program reads and writes its files alike. Every program's and test
// program's main() calls it first.
void JXUseUtf8Locale();
