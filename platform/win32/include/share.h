// File sharing modes of the C runtime and _fsopen.
#pragma once

#include <stdio.h>

#include <windef.h>

#define _SH_DENYRW 0x10
#define _SH_DENYWR 0x20
#define _SH_DENYRD 0x30
#define _SH_DENYNO 0x40
#define _SH_SECURE 0x80
#define SH_DENYRW _SH_DENYRW
#define SH_DENYWR _SH_DENYWR
#define SH_DENYRD _SH_DENYRD
#define SH_DENYNO _SH_DENYNO

// Opens a file by its Windows path with the C runtime's meaning of the mode:
// text mode unless the mode holds 'b' (reading drops the CR of CR LF,
// writing turns LF into CR LF). Every sharing mode lets others in, as
// _SH_DENYNO does.
WINSUB_API FILE* __cdecl _fsopen(const char* filename, const char* mode, int shflag);
