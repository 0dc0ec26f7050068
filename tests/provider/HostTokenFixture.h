// The real provider module through the host, over slot 1 of the simulated
// token beside it: a token with the user PIN kPin and the one container
// "alpha". The token's functions are those of the library the provider
// loaded, so the test sees the same objects.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include "ProviderHost.h"
#include "tovrap11_control.h"

namespace providertest {

// Sessions this process has open on the slot's token, as the token library
// loaded at `module` counts them.
inline CK_ULONG TokenSessionCount(void* module, CK_SLOT_ID slot) {
  auto getTokenInfo = reinterpret_cast<CK_RV (*)(CK_SLOT_ID, CK_TOKEN_INFO*)>(dlsym(module, "C_GetTokenInfo"));
  CK_TOKEN_INFO info;
  memset(&info, 0, sizeof(info));
  EXPECT_EQ(getTokenInfo(slot, &info), CKR_OK);
  CK_ULONG count = 0;
  memcpy(&count, reinterpret_cast<const BYTE*>(&info) + offsetof(CK_TOKEN_INFO, ulSessionCount), sizeof(count));
  return count;
}

// Slot 1 of the simulated token library beside the provider, alone, holding
// a token with the user PIN kPin and the one container "alpha".
class HostTokenSetup : public testing::Test {
 protected:
  static constexpr char kPin[] = "12345678";

  void SetUpToken() {
    ASSERT_TRUE(control.Load(CSP_BIN_DIR "/tovrap11.dll"));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    ASSERT_EQ(control.AddSlot(1), CKR_OK);
    Insert();
    ASSERT_EQ(control.SetPin(1, 1 /* CKU_USER */, kPin, sizeof(kPin) - 1), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(1, "alpha", 6), CKR_OK);
  }

  // The token (back) in slot 1, working.
  void Insert() {
    ASSERT_EQ(control.InsertToken(1), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  }

  Tovrap11Control control;
};

class HostTokenTest : public HostTokenSetup {
 protected:
  void SetUp() override {
    SetUpToken();
    // The host's own reference keeps the module loaded across the test's
    // contexts, whose releases would each unload it otherwise.
    LoadProvider(&t);
  }

  // An exported function of the library the provider loaded.
  template <typename Fn>
  Fn Token(const char* name) {
    return reinterpret_cast<Fn>(dlsym(control.module, name));
  }

  CRYPTOHOST_CP_TABLE t;
};

}  // namespace providertest
