// The provider's machine-wide settings: one registry key, reached in the
// 32-bit view.
#pragma once

#include <windows.h>

#define MACHINE_SETTINGS_KEY "Software\\TOVRAZuro\\Halvex"

// A secret setting: a REG_BINARY value of exactly cbValue bytes under the
// settings key. False, with the buffer wiped, when the key or the value is
// missing or the value has another type or length.
bool ReadSecretSetting(const char* valueName, BYTE* pbValue, DWORD cbValue);
