// Path helpers (shlwapi).
#pragma once

#include <windows.h>

#define LWSTDAPI_(type) WINSUB_API type WINAPI

LWSTDAPI_(BOOL) PathFileExistsA(LPCSTR pszPath);
#define PathFileExists PathFileExistsA
