// Registers the test provider module and reaches its recorded state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cryptohost.h"
#include "fake_provider.h"

namespace hosttest {

inline const char kProvName[] = "Host Test Provider";

// The Windows form of a file in the build's bin folder (drive Z: is the root).
inline std::string ImagePath(const char* file) {
  std::string path = std::string(CSP_BIN_DIR) + "/" + file;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CryptoHostRegisterProvider(kProvName, ImagePath("hostfake_full.dll").c_str(), PROV_RSA_FULL));
    fake_ = State(kProvName);
    ASSERT_NE(fake_, nullptr);
  }

  // The recorded state of the module registered under name (loading it).
  static FakeProviderState* State(const char* name) {
    CRYPTOHOST_PROVIDER_INFO info;
    if (!CryptoHostLoadProvider(name, &info)) return nullptr;
    FARPROC fn = GetProcAddress(info.hModule, "FakeProviderGetState");
    auto get = reinterpret_cast<FakeProviderStateFn>(reinterpret_cast<void (*)()>(fn));
    return get != nullptr ? get() : nullptr;
  }

  HCRYPTPROV Acquire(HCRYPTPROV providerValue) {
    fake_->nextProv = providerValue;
    HCRYPTPROV h = 0;
    EXPECT_TRUE(CryptAcquireContextA(&h, nullptr, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    return h;
  }

  FakeProviderState* fake_ = nullptr;
};

}  // namespace hosttest
