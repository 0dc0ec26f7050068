// What the CryptoAPI-level tests need of their platform: the provider
// registered with the CryptoAPI (on Linux the host in platform/host, on
// Windows the system's own, under Wine), the machine settings, and a user
// who answers the PIN dialog. The tests themselves are the same source on
// both.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <functional>
#include <string>
#include <vector>

namespace cryptoapitest {

inline constexpr char kProviderName[] = "TOVRA CSP HALVEX";

// Registers the provider module of the build (orvxcsp.dll beside the token
// library) under kProviderName as PROV_RSA_FULL; false on failure.
bool RegisterProvider();

// A REG_BINARY machine setting under "Software\TOVRAZuro\Halvex" in the
// 32-bit view.
bool SetMachineSetting(const char* name, const std::vector<BYTE>& value);

// Runs the call on a thread of its own while typing pin and Enter into every
// PIN dialog that comes up, as a user would; *pDialogs: how many came up.
// *pError: the call's last error when it failed, else 0.
BOOL CallTypingPin(const std::function<BOOL()>& call, DWORD* pError = nullptr, int* pDialogs = nullptr,
                   const std::string& pin = "12345678");
// The same, cancelling every PIN dialog with its Cancel button.
BOOL CallCancellingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs);

}  // namespace cryptoapitest
