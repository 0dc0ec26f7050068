// Key-blob imports that need the user's login, on a context whose token is
// not logged in: the PIN dialog is shown for a sound blob and answered from
// the test's thread, and a blob refused for its bytes never shows it.
#include <gtest/gtest.h>

#include <memory>

#include "Container.h"
#include "ContextTokenFixture.h"
#include "LoginCodes.h"
#include "KeyBlobUtil.h"

using namespace ctxtest;
using namespace blobtest;

namespace {

class KeyBlobLoginTest : public ContextTokenTest {
 protected:
  void SetUp() override {
    ContextTokenTest::SetUp();
    f = Functions();
    ASSERT_EQ(PKCS11_ENTRY(f, C_OpenSession)(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &session), CKR_OK);
    exchange.reset(EVP_RSA_gen(1024));
    ASSERT_TRUE(Slot()->LoginAsUser(kPin, sizeof(kPin) - 1));
    exPub = CreateRsaKey(f, session, exchange.get(), false, "alpha", "alpha1", true);
    exPri = CreateRsaKey(f, session, exchange.get(), true, "alpha", "alpha1", true);
    container.reset(new CContainer(kSlot, "alpha"));
    ASSERT_TRUE(container->LoadKeys(session, false));
    ASSERT_TRUE(container->LoadKeys(session, true));
    Slot()->Logout();

    context->m_hSession = session;
    context->m_pContainer = container.get();
  }

  void TearDown() override {
    ContextTokenTest::TearDown();
    container.reset();
  }

  Operation ImportOf(const Bytes& blob) {
    return [this, blob](CCspContext* p) {
      return p->OnImportKey(blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &imported);
    };
  }

  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE session = 0;
  PKey exchange;
  CK_OBJECT_HANDLE exPub = 0, exPri = 0;
  std::unique_ptr<CContainer> container;
  HCRYPTKEY imported = 0;
};

TEST_F(KeyBlobLoginTest, SimpleBlobImportAsksForThePin) {
  Outcome outcome = RunWithDialog(ImportOf(SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 3))), EnterPin);
  ASSERT_TRUE(outcome.result) << std::hex << outcome.error;
  EXPECT_TRUE(container->HasObject((CK_OBJECT_HANDLE)imported));

  Slot()->Logout();
  outcome = RunWithDialog(ImportOf(SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 3))), Cancel);
  EXPECT_FALSE(outcome.result);
  EXPECT_EQ(outcome.error, (DWORD)CSP_E_LOGIN_CANCELLED);
}

TEST_F(KeyBlobLoginTest, PrivateKeyBlobImportedAfterThePinReplacesThePair) {
  PKey fresh(EVP_RSA_gen(1024));
  Outcome outcome = RunWithDialog(ImportOf(PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX)), EnterPin);
  ASSERT_TRUE(outcome.result) << std::hex << outcome.error;
  EXPECT_EQ(imported, EXCHANGE_PAIR_HANDLE);
  CK_OBJECT_HANDLE newPri = container->GetRSAPriKeyHandle(AT_KEYEXCHANGE);
  EXPECT_NE(newPri, exPri);
  EXPECT_NE(container->GetRSAPubKeyHandle(AT_KEYEXCHANGE), exPub);
  // The replaced pair is gone from the token.
  CK_OBJECT_CLASS cls;
  CK_ATTRIBUTE a = {CKA_CLASS, &cls, 4};
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetAttributeValue)(session, exPri, &a, 1), (CK_RV)CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(PKCS11_ENTRY(f, C_GetAttributeValue)(session, exPub, &a, 1), (CK_RV)CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(KeyBlobLoginTest, BlobsRefusedForTheirBytesShowNoDialog) {
  PKey fresh(EVP_RSA_gen(1024));
  Bytes truncated = PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX);
  truncated.pop_back();
  Bytes badMagic = PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX);
  badMagic[11] = '1';
  Bytes wrappedBySignature = SimpleBlobFor(exchange.get(), CALG_DES, Pattern(8, 3));
  wrappedBySignature[9] = 0x24;  // CALG_RSA_SIGN
  struct {
    Bytes blob;
    DWORD code;
  } cases[] = {{truncated, (DWORD)NTE_BAD_DATA}, {badMagic, (DWORD)NTE_BAD_DATA},
               {wrappedBySignature, (DWORD)NTE_BAD_ALGID}};
  for (const auto& c : cases) {
    Outcome outcome = RunWithoutDialog(ImportOf(c.blob));
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.error, c.code);
  }
}

}  // namespace
