// The Microsoft C-runtime extras the system calls. The platform's own
// <string.h>, <stdio.h> and <time.h> stay as they are; this header only adds
// the Windows-only names beside them.
#pragma once

#include <stddef.h>
#include <time.h>
#include <wchar.h>

#include <windef.h>

typedef int errno_t;

#ifndef _countof
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

// ASCII case-insensitive comparisons, as the C runtime does in the "C" locale.
WINSUB_API int __cdecl _stricmp(const char* s1, const char* s2);
WINSUB_API int __cdecl _strnicmp(const char* s1, const char* s2, size_t count);
WINSUB_API int __cdecl _wcsicmp(const wchar_t* s1, const wchar_t* s2);

// Upper-cases in place and returns the string.
WINSUB_API wchar_t* __cdecl _wcsupr(wchar_t* str);
WINSUB_API char* __cdecl _strupr(char* str);

// The C runtime's localtime_s (Microsoft argument order): 0 or an errno value.
WINSUB_API errno_t __cdecl localtime_s(struct tm* result, const time_t* timer);
