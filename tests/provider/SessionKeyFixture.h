// A provider context built directly over slot 1 of the simulated token: its
// three sessions, a container "bulk", and session keys made on the token
// with known values, so ciphers can be checked against the test's own.
#pragma once

#include "CipherReference.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "CspContext.h"
#include "token_test_util.h"

namespace keytest {

const CK_SLOT_ID kSlot = 1;
const char kPin[] = "12345678";
const char kContainer[] = "bulk";
const DWORD kUntouched = 0x00C0FFEE;

class SessionKeyTest : public tokentest::TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    tokentest::ConfigureLog();
    AddSlot(kSlot, "Reader 1", true, "Token", kPin);
    ASSERT_TRUE(InitWithoutMonitor());
    f = Functions();
    ASSERT_NE(f, nullptr);
    container.reset(new CContainer(kSlot, kContainer));
    context.reset(new CCspContext(1));
    context->m_slotId = static_cast<DWORD>(kSlot);
    context->m_bHasContainer = 1;
    context->m_pContainer = container.get();
    context->m_containerName = kContainer;
    context->m_hSession = OpenSession();
    context->m_hSessionEn = OpenSession();
    context->m_hSessionDe = OpenSession();
  }

  void TearDown() override {
    context.reset();
    container.reset();
    TokenTest::TearDown();
  }

  CK_SESSION_HANDLE OpenSession() {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_OpenSession)(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    return h;
  }

  // The slot's login, which every session of the token shares.
  void Login() { ASSERT_TRUE(Manager()->GetSlot(kSlot)->LoginAsUser(kPin, sizeof(kPin) - 1)); }

  // A session secret key of the main session, entered in the container's
  // table as the key operations of the provider do.
  HCRYPTKEY SecretKey(CK_KEY_TYPE type, const Bytes& value, bool enter = true) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 4},
                        {CKA_KEY_TYPE, &type, 4},
                        {CKA_TOKEN, &no, 1},
                        {CKA_ENCRYPT, &yes, 1},
                        {CKA_DECRYPT, &yes, 1},
                        {CKA_VALUE, const_cast<BYTE*>(value.data()), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(context->m_hSession, t, 6, &h), CKR_OK);
    if (enter) {
      EXPECT_TRUE(context->_AddSessionKey(static_cast<DWORD>(h)));
    }
    return static_cast<HCRYPTKEY>(h);
  }

  Bytes TokenValue(HCRYPTKEY hKey) {
    return tokentest::ReadAttribute(f, context->m_hSession, static_cast<CK_OBJECT_HANDLE>(hKey), CKA_VALUE);
  }

  BOOL SetIV(HCRYPTKEY hKey, const Bytes& iv) { return context->OnSetKeyParam(hKey, KP_IV, iv.data(), 0); }

  // One encryption call over data in a buffer of room bytes; the result
  // holds what the call wrote, as long as the data length says.
  struct Call {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD length = 0;
    Bytes data;
    bool guardIntact = true;  // nothing written behind the room
  };
  Call Encrypt(HCRYPTKEY hKey, const Bytes& plain, BOOL final, DWORD room) {
    Call c;
    c.data = plain;
    c.data.resize(std::max<size_t>(room, plain.size()) + 16, 0xEE);
    c.length = static_cast<DWORD>(plain.size());
    Bytes tail(c.data.begin() + room, c.data.end());
    SetLastError(kUntouched);
    c.ok = context->OnEncrypt(hKey, 0, final, 0, c.data.data(), &c.length, room);
    c.error = GetLastError();
    c.guardIntact = Bytes(c.data.begin() + room, c.data.end()) == tail;
    if (c.ok) c.data.resize(c.length);
    return c;
  }
  Call Encrypt(HCRYPTKEY hKey, const Bytes& plain, BOOL final = TRUE) {
    return Encrypt(hKey, plain, final, static_cast<DWORD>(plain.size() + 32));
  }
  Call Decrypt(HCRYPTKEY hKey, const Bytes& cipher, BOOL final = TRUE) {
    Call c;
    c.data = cipher;
    c.length = static_cast<DWORD>(cipher.size());
    SetLastError(kUntouched);
    c.ok = context->OnDecrypt(hKey, 0, final, 0, c.data.empty() ? nullptr : c.data.data(), &c.length);
    c.error = GetLastError();
    if (c.ok) c.data.resize(c.length);
    return c;
  }

  CK_FUNCTION_LIST* f = nullptr;
  std::unique_ptr<CContainer> container;
  std::unique_ptr<CCspContext> context;
};

}  // namespace keytest
