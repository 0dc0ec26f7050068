// An RSA generation on a token that is not logged in asks for the PIN
// first; a cancelled dialog generates nothing.
#include <gtest/gtest.h>

#include <memory>

#include "Container.h"
#include "ContextTokenFixture.h"
#include "LoginCodes.h"

using namespace ctxtest;

namespace {

class KeyGenLoginTest : public ContextTokenTest {
 protected:
  void SetUp() override {
    ContextTokenTest::SetUp();
    f = Functions();
    ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &session), CKR_OK);
    container.reset(new CContainer(kSlot, "alpha"));
    context->m_hSession = session;
    context->m_pContainer = container.get();
    context->m_containerName = "alpha";
  }

  void TearDown() override {
    ContextTokenTest::TearDown();
    container.reset();
  }

  size_t PublicKeys() {
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE t = {CKA_CLASS, &cls, 4};
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjectsInit)(session, &t, 1), CKR_OK);
    CK_OBJECT_HANDLE found[8];
    CK_ULONG n = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_FindObjects)(session, found, 8, &n), CKR_OK);
    PKCS11_ENTRY(f, C_FindObjectsFinal)(session);
    return n;
  }

  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE session = 0;
  std::unique_ptr<CContainer> container;
  HCRYPTKEY key = 0x1234;
};

TEST_F(KeyGenLoginTest, ThePinDialogComesBeforeTheKeyPair) {
  auto generate = [this](CCspContext* p) { return p->OnGenKey(AT_SIGNATURE, 0x02000000, &key); };
  Outcome outcome = RunWithDialog(generate, Cancel);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)CSP_E_LOGIN_CANCELLED);
  EXPECT_EQ(key, 0x1234u);
  EXPECT_EQ(PublicKeys(), 0u);
  EXPECT_EQ(container->GetRSAPubKeyHandle(AT_SIGNATURE), 0u);

  outcome = RunWithDialog(generate, EnterPin);
  ASSERT_TRUE(outcome.result) << std::hex << outcome.error;
  EXPECT_EQ(key, SIGNATURE_PAIR_HANDLE);
  EXPECT_EQ(PublicKeys(), 1u);
  EXPECT_NE(container->GetRSAPriKeyHandle(AT_SIGNATURE), 0u);

  // Session keys need no login.
  Slot()->Logout();
  outcome = RunWithoutDialog([this](CCspContext* p) { return p->OnGenKey(CALG_DES, 0, &key); });
  EXPECT_TRUE(outcome.result);
}

}  // namespace
