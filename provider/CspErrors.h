// Codes of this provider's own where the platform's constant of the same
// name has another value.
#pragma once

#include <windows.h>

// A user's cancellation of the PIN dialog. The smart-card constant
// SCARD_W_CANCELLED_BY_USER of the platform's headers is 0x8010006E; this
// provider has always answered 0x80100070, and callers rely on it.
#define CSP_E_CANCELLED_BY_USER ((DWORD)0x80100070)
