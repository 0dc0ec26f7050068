// A slot with a working token whose containers and objects the test makes
// itself: RSA keys and certificates filed under a container the way the
// provider files them (CKA_VENDOR_CONTAINER in its creation form).
#pragma once

#include "pin_cache_writer.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../provider/KeyBlobUtil.h"
#include "Container.h"
#include "token_test_util.h"

namespace tokentest {

typedef std::vector<BYTE> Bytes;

const char kTokenPin[] = "12345678";

class SlotContainerTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    AddSlot(1, "Reader 1", true, "Token", kTokenPin);
    ASSERT_TRUE(InitWithoutMonitor());
    slot = Manager()->GetSlot(1);
    ASSERT_TRUE(slot);
    session = slot->m_hSession;
    ASSERT_NE(session, 0u);
    f = Functions();
    aux = GetPkcs11AuxFunctionList();
    ASSERT_NE(aux, nullptr);
    rsa.reset(EVP_RSA_gen(512));
    ASSERT_TRUE(rsa);
  }

  // Objects are made in a session of the test's own, which logs in only
  // while it makes a private key.
  CK_SESSION_HANDLE OwnSession() {
    if (own == 0) {
      EXPECT_EQ(PKCS11_ENTRY(f, C_OpenSession)(1, CKF_RW_SESSION | CKF_SERIAL_SESSION, NULL, NULL, &own), CKR_OK);
    }
    return own;
  }

  // An RSA key of the container; usage is CKA_ENCRYPT of a public key
  // (exchange when true), CKA_DECRYPT of a private one.
  CK_OBJECT_HANDLE RsaKey(const std::string& container, const std::string& id, bool exchange, bool bPrivate = false) {
    if (bPrivate) {
      std::string pin = kTokenPin;
      CK_RV rv = PKCS11_ENTRY(f, C_Login)(OwnSession(), CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
      EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
    }
    CK_OBJECT_HANDLE h = blobtest::CreateRsaKey(f, OwnSession(), rsa.get(), bPrivate, container, id, exchange);
    if (bPrivate) PKCS11_ENTRY(f, C_Logout)(OwnSession());
    return h;
  }

  CK_OBJECT_HANDLE Certificate(const Bytes& der, const std::string& container, const std::string& id) {
    return blobtest::CreateCertificate(f, OwnSession(), der, container, id);
  }

  bool Exists(CK_OBJECT_HANDLE h) { return ObjectExists(f, OwnSession(), h); }

  // The token's own list, as E_EnumContainers gives it.
  std::string TokenNames() {
    CK_ULONG length = 0;
    EXPECT_EQ(PKCS11_ENTRY(aux, E_EnumContainers)(1, NULL, &length), CKR_OK);
    std::string names(length, '\0');
    if (length) {
      EXPECT_EQ(PKCS11_ENTRY(aux, E_EnumContainers)(1, &names[0], &length), CKR_OK);
    }
    return names;
  }

  // The slot's table as name -> object.
  std::map<std::string, CContainer*> Table() {
    std::map<std::string, CContainer*> byName;
    for (const auto& entry : slot->m_containers) byName[entry.second] = entry.first;
    return byName;
  }
  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    for (const auto& entry : Table()) names.push_back(entry.first);
    return names;
  }

  // A PIN cached for this process under the token's serial (the factory
  // token is of the serial-keyed model).
  void CachePin() {
    pincache::CachePinForSerial(std::string(reinterpret_cast<const char*>(slot->m_tokenInfo.serialNumber), 16),
                                kTokenPin);
  }

  std::shared_ptr<CSlot> slot;
  CK_SESSION_HANDLE session = 0;
  CK_SESSION_HANDLE own = 0;
  CK_FUNCTION_LIST* f = nullptr;
  AUX_FUNCTION_LIST* aux = nullptr;
  blobtest::PKey rsa;
};

}  // namespace tokentest
