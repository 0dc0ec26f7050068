// Owned by the Win32 substitute (CryptoAPI types and the CP* service-provider prototypes).
#pragma once
#include <windows.h>
