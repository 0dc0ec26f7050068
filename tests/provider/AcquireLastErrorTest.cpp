// Acquisition through the host over a token library whose C_CloseSession
// sets the thread's last error, as a Windows library doing device I/O may:
// the sessions a failed acquisition gives back must not change its code.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "HostTokenFixture.h"

namespace providertest {
namespace {

const char kModule[] = LAST_ERROR_DIR "/orvxcsp.dll";
const char kToken[] = LAST_ERROR_DIR "/tovrap11.dll";

class AcquireLastErrorTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control.Load(kToken));
    for (CK_SLOT_ID id = 0; id < 32; ++id) control.DeleteSlot(id);
    ASSERT_EQ(control.AddSlot(1), CKR_OK);
    ASSERT_EQ(control.InsertToken(1), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
    ASSERT_EQ(control.SetContainerNames(1, "box", 4), CKR_OK);
    ASSERT_TRUE(CryptoHostRegisterProvider(kProvName, WindowsPath(kModule).c_str(), PROV_RSA_FULL));
    CRYPTOHOST_PROVIDER_INFO info;
    ASSERT_TRUE(CryptoHostLoadProvider(kProvName, &info)) << std::hex << GetLastError();
    t = info.Functions;
    // Held for the whole test, so the module and its slot table stay.
    ASSERT_TRUE(t.CPAcquireContext(&m_verify, NULL, CRYPT_VERIFYCONTEXT, NULL)) << std::hex << GetLastError();
  }

  void TearDown() override { EXPECT_TRUE(t.CPReleaseContext(m_verify, 0)); }

  CK_ULONG SessionCount() { return TokenSessionCount(control.module, 1); }

  Tovrap11Control control;
  CRYPTOHOST_CP_TABLE t;
  HCRYPTPROV m_verify = 0;
};

TEST_F(AcquireLastErrorTest, FailedAcquisitionsKeepTheirCodeAcrossTheClosedSessions) {
  // The variant does what it is for: a close, even a refused one, leaves
  // ERROR_INVALID_HANDLE.
  auto closeSession = reinterpret_cast<CK_RV (*)(CK_SESSION_HANDLE)>(dlsym(control.module, "C_CloseSession"));
  ASSERT_NE(closeSession, nullptr);
  SetLastError(0);
  EXPECT_EQ(closeSession(0x7777), (CK_RV)CKR_SESSION_HANDLE_INVALID);
  ASSERT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

  struct Case {
    const char* name;
    DWORD flags;
    DWORD code;
  } cases[] = {
      {"absent", 0, NTE_BAD_KEYSET},
      {"absent", CRYPT_SILENT, NTE_BAD_KEYSET},
      {"box", CRYPT_NEWKEYSET, NTE_EXISTS},
      {"absent", CRYPT_DELETEKEYSET, NTE_BAD_KEYSET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " flags 0x" << std::hex << c.flags);
    // The slot object of a token that stays keeps its one session; the
    // failed acquisition leaves none of its own.
    CK_ULONG before = SessionCount();
    HCRYPTPROV h = 0;
    SetLastError(0);
    EXPECT_FALSE(t.CPAcquireContext(&h, c.name, c.flags, NULL));
    EXPECT_EQ(GetLastError(), c.code);
    EXPECT_EQ(h, (HCRYPTPROV)0xFFFFFFFFu);
    EXPECT_EQ(SessionCount(), before);
  }
}

}  // namespace
}  // namespace providertest
