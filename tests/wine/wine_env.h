// What the Wine tests share: the provider's name and where the modules lie.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

inline constexpr char kProviderName[] = "TOVRA CSP HALVEX";

// The folder of the test program, with its trailing separator; the provider
// and the token library lie there.
std::string ModuleDir();
