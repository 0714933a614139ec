// Bounded copy, append and format functions with the names, argument order
// and error conventions of the secure C runtime (C11 Annex K style), so that
// code written against that interface builds here.
//
// Sizes and counts are in elements: bytes for the narrow functions, 32-bit
// characters for the wide ones. A count of _TRUNCATE copies or appends as much
// as fits. Functions that return an error code store it in errno as well;
// 0 is success, EINVAL a bad argument, ERANGE a result that does not fit.
#pragma once

#include <cstdarg>
#include <ctime>

#ifndef _TRUNCATE
#define _TRUNCATE (~0UL)
#endif

int memcpy_s(void* destination, unsigned long destinationSize, const void* source, unsigned long count);

int strcpy_s(char* destination, unsigned long size, const char* source);
int wcscpy_s(wchar_t* destination, unsigned long size, const wchar_t* source);

int strncpy_s(char* destination, unsigned long size, const char* source, unsigned long count);
int wcsncpy_s(wchar_t* destination, unsigned long size, const wchar_t* source, unsigned long count);

int strcat_s(char* destination, unsigned long size, const char* source);
int wcscat_s(wchar_t* destination, unsigned long size, const wchar_t* source);

// Return 0 when the whole source was appended, -1 (errno untouched) when
// characters remain because of count or truncation.
int strncat_s(char* destination, unsigned long size, const char* source, unsigned long count);
int wcsncat_s(wchar_t* destination, unsigned long size, const wchar_t* source, unsigned long count);

// Return the number of characters written, or -1 with errno set.
int sprintf_s(char* buffer, unsigned long size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int swprintf_s(wchar_t* buffer, unsigned long size, const wchar_t* format, ...);
int vsnprintf_s(char* buffer, unsigned long size, unsigned long count, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));
int _snprintf_s(char* buffer, unsigned long size, unsigned long count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Wide formatting with a UTF-8 character type, so "%s" takes UTF-8 bytes.
// -1 with errno ERANGE when the output does not fit, EILSEQ when an argument
// cannot be converted.
int _vsnwprintf_s(wchar_t* buffer, unsigned long size, unsigned long count, const wchar_t* format, va_list args);
int _snwprintf_s(wchar_t* buffer, unsigned long size, unsigned long count, const wchar_t* format, ...);

int localtime_s(struct tm* destination, const time_t* time);

// Map A-Z / a-z only (the "C" locale mapping), whatever the process locale.
int _strupr_s(char* buffer, unsigned long size);
int _wcsupr_s(wchar_t* buffer, unsigned long size);
int _strlwr_s(char* buffer, unsigned long size);
int _wcslwr_s(wchar_t* buffer, unsigned long size);
