// Codes of the login steps that the platform headers do not give with the
// values this provider reports.
#pragma once

#include <windows.h>

// A PIN dialog the user cancelled (or that a token removal closed). Callers
// of this provider have always seen 0x80100070 for it, which is not the
// value of the SDK's SCARD_W_CANCELLED_BY_USER.
#define CSP_E_LOGIN_CANCELLED ((DWORD)0x80100070)
