// A slot with a working token whose containers and objects the test makes
// itself: RSA keys and certificates filed under a container the way the
// provider files them (CKA_VENDOR_CONTAINER in its creation form).
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "Container.h"
#include "token_test_util.h"

namespace tokentest {

typedef std::vector<BYTE> Bytes;

const char kTokenPin[] = "12345678";

struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

inline Bytes KeyParameter(EVP_PKEY* key, const char* param) {
  BIGNUM* bn = NULL;
  EXPECT_TRUE(EVP_PKEY_get_bn_param(key, param, &bn));
  Bytes out(BN_num_bytes(bn));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

inline CK_ATTRIBUTE Attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t length) {
  return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(length)};
}

inline void SetRegistryValue(HKEY root, const char* keyName, REGSAM view, const std::string& name,
                             const std::string& data) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(root, keyName, 0, NULL, 0, KEY_SET_VALUE | view, NULL, &hKey, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(hKey);
}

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

  CK_OBJECT_HANDLE Create(std::vector<CK_ATTRIBUTE> t) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(PKCS11_ENTRY(f, C_CreateObject)(OwnSession(), t.data(), t.size(), &h), CKR_OK);
    return h;
  }

  // An RSA key of the container; usage is CKA_ENCRYPT of a public key
  // (exchange when true), CKA_DECRYPT of a private one.
  CK_OBJECT_HANDLE RsaKey(const std::string& container, const std::string& id, bool exchange, bool bPrivate = false) {
    if (bPrivate) {
      std::string pin = kTokenPin;
      CK_RV rv = PKCS11_ENTRY(f, C_Login)(OwnSession(), CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
      EXPECT_TRUE(rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) << rv;
    }
    CK_OBJECT_CLASS cls = bPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    CK_KEY_TYPE type = CKK_RSA;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE, use = exchange ? CK_TRUE : CK_FALSE;
    Bytes n = KeyParameter(rsa.get(), OSSL_PKEY_PARAM_RSA_N), e = KeyParameter(rsa.get(), OSSL_PKEY_PARAM_RSA_E);
    Bytes d = KeyParameter(rsa.get(), OSSL_PKEY_PARAM_RSA_D);
    std::string form = std::string(CKA_VENDOR_CONTAINER_PREFIX) + container + std::string(1, '\0');
    std::vector<CK_ATTRIBUTE> t = {Attribute(CKA_CLASS, &cls, 4),
                                   Attribute(CKA_KEY_TYPE, &type, 4),
                                   Attribute(CKA_TOKEN, &yes, 1),
                                   Attribute(CKA_PRIVATE, bPrivate ? &yes : &no, 1),
                                   Attribute(CKA_MODULUS, n.data(), n.size()),
                                   Attribute(CKA_PUBLIC_EXPONENT, e.data(), e.size()),
                                   Attribute(bPrivate ? CKA_DECRYPT : CKA_ENCRYPT, &use, 1),
                                   Attribute(CKA_ID, id.data(), id.size()),
                                   Attribute(CKA_VENDOR_CONTAINER, form.data(), form.size())};
    if (bPrivate) t.push_back(Attribute(CKA_PRIVATE_EXPONENT, d.data(), d.size()));
    CK_OBJECT_HANDLE h = Create(t);
    if (bPrivate) PKCS11_ENTRY(f, C_Logout)(OwnSession());
    return h;
  }

  CK_OBJECT_HANDLE Certificate(const Bytes& der, const std::string& container, const std::string& id) {
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string form = std::string(CKA_VENDOR_CONTAINER_PREFIX) + container + std::string(1, '\0');
    return Create({Attribute(CKA_CLASS, &cls, 4), Attribute(CKA_CERTIFICATE_TYPE, &certType, 4),
                   Attribute(CKA_TOKEN, &yes, 1), Attribute(CKA_PRIVATE, &no, 1),
                   Attribute(CKA_VALUE, der.data(), der.size()), Attribute(CKA_ID, id.data(), id.size()),
                   Attribute(CKA_VENDOR_CONTAINER, form.data(), form.size())});
  }

  bool Exists(CK_OBJECT_HANDLE h) {
    CK_OBJECT_CLASS cls;
    CK_ATTRIBUTE a = {CKA_CLASS, &cls, 4};
    return PKCS11_ENTRY(f, C_GetAttributeValue)(OwnSession(), h, &a, 1) == CKR_OK;
  }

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
  // token is of the serial-keyed model): DES-CBC of the length and the PIN,
  // reversed byte for byte, as its outside writer makes it.
  void CachePin() {
    const BYTE key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const BYTE iv[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    const char settings[] = "Software\\TOVRAZuro\\Halvex";
    SetRegistryValue(HKEY_LOCAL_MACHINE, settings, KEY_WOW64_32KEY, "PinCacheKey", std::string((const char*)key, 8));
    SetRegistryValue(HKEY_LOCAL_MACHINE, settings, KEY_WOW64_32KEY, "PinCacheIV", std::string((const char*)iv, 8));
    std::string plain(4, '\0');
    plain[0] = static_cast<char>(strlen(kTokenPin));
    plain += kTokenPin;
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    std::string cipher(plain.size(), '\0');
    DES_cblock k, v;
    memcpy(k, key, 8);
    memcpy(v, iv, 8);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&k, &schedule);
    DES_ncbc_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                     reinterpret_cast<unsigned char*>(&cipher[0]), static_cast<long>(plain.size()), &schedule, &v,
                     DES_ENCRYPT);
    std::reverse(cipher.begin(), cipher.end());
    char prefix[16];
    snprintf(prefix, sizeof(prefix), "%08X_", static_cast<unsigned>(getpid()));
    std::string name = prefix + std::string(reinterpret_cast<const char*>(slot->m_tokenInfo.serialNumber), 16);
    SetRegistryValue(HKEY_CURRENT_USER, "Software\\TOVRAZuro\\Halvex\\security", 0, name, cipher);
  }

  std::shared_ptr<CSlot> slot;
  CK_SESSION_HANDLE session = 0;
  CK_SESSION_HANDLE own = 0;
  CK_FUNCTION_LIST* f = nullptr;
  AUX_FUNCTION_LIST* aux = nullptr;
  std::unique_ptr<EVP_PKEY, PKeyFree> rsa;
};

}  // namespace tokentest
