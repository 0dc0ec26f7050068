// The CryptoAPI-level tests on Linux: the host of platform/host, the
// substitute registry, and the window-manager substitute's UI automation.
#include <windows.h>

#include "LogTestUtil.h"
#include "PinDialogAnswer.h"
#include "cryptoapi_env.h"
#include "cryptohost.h"

namespace cryptoapitest {

bool RegisterProvider() {
  std::string path = logtest::WindowsPath(std::string(CSP_BIN_DIR) + "/orvxcsp.dll");
  return CryptoHostRegisterProvider(kProviderName, path.c_str(), PROV_RSA_FULL) != FALSE;
}

BOOL CallTypingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs, const std::string& pin) {
  return providertest::CallAnsweringPin(call, providertest::PinAnswer::kTypePin, pError, pDialogs, pin);
}

BOOL CallCancellingPin(const std::function<BOOL()>& call, DWORD* pError, int* pDialogs) {
  return providertest::CallAnsweringPin(call, providertest::PinAnswer::kCancel, pError, pDialogs);
}

}  // namespace cryptoapitest
