// Key parameters of session keys and of the container's key pairs, through a
// context built over the simulated token.
#include "SessionKeyFixture.h"

#include "KeyBlobUtil.h"

using namespace keytest;
using tokentest::ReadLog;

namespace {

class KeyParamTest : public SessionKeyTest {
 protected:
  struct Got {
    BOOL ok = FALSE;
    DWORD error = 0;
    DWORD length = 0;
    Bytes value;
  };
  // A getter call with a buffer of room bytes (-1: no buffer).
  Got Get(HCRYPTKEY hKey, DWORD param, int room = 64) {
    Got g;
    g.value.assign(room < 0 ? 0 : room, 0xEE);
    g.length = room < 0 ? 0 : static_cast<DWORD>(room);
    SetLastError(kUntouched);
    g.ok = context->OnGetKeyParam(hKey, param, room < 0 ? nullptr : g.value.data(), &g.length, 0);
    g.error = GetLastError();
    if (g.ok && room >= 0) g.value.resize(g.length);
    return g;
  }
  DWORD GetDword(HCRYPTKEY hKey, DWORD param) {
    Got g = Get(hKey, param, 4);
    EXPECT_TRUE(g.ok) << std::hex << param << " " << g.error;
    DWORD v = 0;
    if (g.value.size() == 4) memcpy(&v, g.value.data(), 4);
    return v;
  }
  BOOL Set(HCRYPTKEY hKey, DWORD param, const void* data) {
    SetLastError(kUntouched);
    return context->OnSetKeyParam(hKey, param, static_cast<const BYTE*>(data), 0);
  }
  BOOL SetSaltEx(HCRYPTKEY hKey, const Bytes& salt) {
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(salt.size()), const_cast<BYTE*>(salt.data())};
    return Set(hKey, KP_SALT_EX, &blob);
  }
};

TEST_F(KeyParamTest, SessionKeyAnswersByKeyType) {
  struct Case {
    const char* what;
    CK_KEY_TYPE type;
    size_t keyLength;
    DWORD ivLength;   // 0: KP_IV and KP_MODE refused
    DWORD algId;      // 0: refused
    DWORD blockBits;
    DWORD keyBits;
  } cases[] = {
      {"RC2", CKK_RC2, 16, 8, CALG_RC2, 64, 128},          {"RC4", CKK_RC4, 5, 0, CALG_RC4, 0, 40},
      {"DES", CKK_DES, 8, 8, CALG_DES, 64, 64},            {"3DES", CKK_DES3, 24, 8, CALG_3DES, 64, 192},
      {"IDEA", CKK_IDEA, 16, 8, 0x6605, 64, 128},          {"AES-192", CKK_AES, 24, 16, 0, 128, 192},
      {"SSF33", CKK_SSF33, 16, 16, 0x6621, 128, 128},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    HCRYPTKEY h = SecretKey(k.type, Pattern(k.keyLength, 2));
    Got iv = Get(h, KP_IV);
    Got mode = Get(h, KP_MODE);
    if (k.ivLength) {
      EXPECT_EQ(iv.value, Bytes(k.ivLength, 0));
      EXPECT_EQ(GetDword(h, KP_MODE), static_cast<DWORD>(CRYPT_MODE_CBC));
    } else {
      EXPECT_EQ(iv.error, NTE_BAD_ALGID);
      EXPECT_EQ(mode.error, NTE_BAD_ALGID);
    }
    if (k.algId) {
      EXPECT_EQ(GetDword(h, KP_ALGID), k.algId);
    } else {
      EXPECT_EQ(Get(h, KP_ALGID).error, NTE_BAD_ALGID);
    }
    EXPECT_EQ(GetDword(h, KP_BLOCKLEN), k.blockBits);
    EXPECT_EQ(GetDword(h, KP_KEYLEN), k.keyBits);
    if (k.type == CKK_RC2) {
      EXPECT_EQ(GetDword(h, KP_EFFECTIVE_KEYLEN), 0u);
    } else {
      EXPECT_EQ(Get(h, KP_EFFECTIVE_KEYLEN).error, NTE_BAD_ALGID);
    }
    if (k.type == CKK_RC2 || k.type == CKK_RC4) {
      Got salt = Get(h, KP_SALT);
      EXPECT_TRUE(salt.ok);
      EXPECT_EQ(salt.length, 0u);
    } else {
      EXPECT_EQ(Get(h, KP_SALT).error, NTE_BAD_ALGID);
    }
    EXPECT_EQ(Get(h, KP_PERMISSIONS).error, NTE_BAD_TYPE);
  }
  std::string log = ReadLog();
  EXPECT_NE(log.find("Error:_GetParamMode keyType = 0x00000012"), std::string::npos);
  EXPECT_NE(log.find("_GetParamAlgID keyType = 0x0000001f"), std::string::npos);
  EXPECT_NE(log.find("_GetParamSalt keyType = 0x00000013"), std::string::npos);
}

TEST_F(KeyParamTest, KeysWithoutAKnownTypeAreRefusedByEveryGetter) {
  HCRYPTKEY h = SecretKey(CKK_DES2, Pattern(16, 2));
  for (DWORD param : {KP_IV, KP_SALT, KP_MODE, KP_ALGID, KP_BLOCKLEN, KP_KEYLEN, KP_EFFECTIVE_KEYLEN}) {
    Got g = Get(h, param);
    EXPECT_FALSE(g.ok) << param;
    EXPECT_EQ(g.error, NTE_BAD_ALGID) << param;
  }
  EXPECT_NE(ReadLog().find("ERROR:_GetParamKeyLen keyType = 0x00000014"), std::string::npos);
  EXPECT_NE(ReadLog().find("_GetParamBlocLen keyType = 0x00000014"), std::string::npos);
}

TEST_F(KeyParamTest, GettersFollowTheSizeProtocol) {
  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 1));
  Bytes iv = Pattern(8, 0x90);
  ASSERT_TRUE(SetIV(des, iv));
  Got query = Get(des, KP_IV, -1);
  EXPECT_TRUE(query.ok);
  EXPECT_EQ(query.length, 8u);
  Got tooShort = Get(des, KP_IV, 4);
  EXPECT_FALSE(tooShort.ok);
  EXPECT_EQ(tooShort.error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(tooShort.length, 8u);
  EXPECT_EQ(tooShort.value, Bytes(4, 0xEE));
  EXPECT_EQ(Get(des, KP_IV).value, iv);

  // KP_ALGID and KP_KEYLEN answer the length before they look at the key.
  HCRYPTKEY aes = SecretKey(CKK_AES, Pattern(16, 1));
  for (DWORD param : {KP_ALGID, KP_KEYLEN}) {
    EXPECT_TRUE(Get(aes, param, -1).ok);
    Got g = Get(aes, param, 3);
    EXPECT_EQ(g.error, static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(g.length, 4u);
  }

  SetLastError(kUntouched);
  EXPECT_FALSE(context->OnGetKeyParam(des, KP_IV, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KeyParamTest, IvsBelongToTheKeyTypeAndAKeysDestructionResetsThem) {
  HCRYPTKEY des1 = SecretKey(CKK_DES, Pattern(8, 1)), des2 = SecretKey(CKK_DES, Pattern(8, 2));
  HCRYPTKEY idea = SecretKey(CKK_IDEA, Pattern(16, 3)), aes = SecretKey(CKK_AES, Pattern(16, 4));
  Bytes desIv = Pattern(8, 0x10), ideaIv = Pattern(8, 0x20), aesIv = Pattern(16, 0x30);
  ASSERT_TRUE(SetIV(des1, desIv));
  ASSERT_TRUE(SetIV(idea, ideaIv));
  ASSERT_TRUE(SetIV(aes, aesIv));
  EXPECT_EQ(Get(des2, KP_IV).value, desIv);
  EXPECT_EQ(Get(idea, KP_IV).value, ideaIv);
  EXPECT_EQ(Bytes(context->m_ivs->idea, context->m_ivs->idea + 8), ideaIv);
  EXPECT_EQ(Get(aes, KP_IV).value, aesIv);

  ASSERT_TRUE(context->OnDestroyKey(des2));
  EXPECT_FALSE(container->HasObject(static_cast<CK_OBJECT_HANDLE>(des2)));
  EXPECT_EQ(Get(des1, KP_IV).value, Bytes(8, 0));
  EXPECT_EQ(Get(aes, KP_IV).value, aesIv);
  // The session object gives its token memory back at once.
  EXPECT_EQ(TokenValue(des2), Bytes());
  SetLastError(kUntouched);
  EXPECT_FALSE(context->OnDestroyKey(des2));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(Get(des2, KP_IV).error, NTE_BAD_KEY);

  // Keys without an IV, the key pairs and a bad pointer.
  HCRYPTKEY rc4 = SecretKey(CKK_RC4, Pattern(16, 5));
  EXPECT_FALSE(SetIV(rc4, desIv));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(SetIV(EXCHANGE_PAIR_HANDLE, desIv));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(Set(des1, KP_IV, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KeyParamTest, SaltsRewriteTheTokenValue) {
  HCRYPTKEY rc2 = SecretKey(CKK_RC2, Pattern(5, 1));
  Bytes salt = Pattern(16, 0x70);
  ASSERT_TRUE(Set(rc2, KP_SALT, salt.data())) << std::hex << GetLastError();
  Bytes value = Pattern(5, 1);
  value.insert(value.end(), salt.begin(), salt.begin() + 11);
  EXPECT_EQ(TokenValue(rc2), value);
  EXPECT_EQ(GetDword(rc2, KP_KEYLEN), 40u);
  EXPECT_EQ(Get(rc2, KP_SALT).value, Bytes(salt.begin(), salt.begin() + 11));

  // A second salt keeps the base.
  Bytes salt2 = Pattern(16, 0x05);
  ASSERT_TRUE(Set(rc2, KP_SALT, salt2.data()));
  value.resize(5);
  value.insert(value.end(), salt2.begin(), salt2.begin() + 11);
  EXPECT_EQ(TokenValue(rc2), value);

  // KP_SALT_EX: as long as the salt fits the 16 bytes.
  ASSERT_TRUE(SetSaltEx(rc2, Pattern(11, 0x44)));
  EXPECT_EQ(Get(rc2, KP_SALT).value, Pattern(11, 0x44));
  Bytes before = TokenValue(rc2);
  EXPECT_FALSE(SetSaltEx(rc2, Pattern(12, 0x45)));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_NE(ReadLog().find("Error:Salt length is too long 12"), std::string::npos);
  EXPECT_EQ(TokenValue(rc2), before);
  EXPECT_EQ(Get(rc2, KP_SALT).value, Pattern(11, 0x44));
  ASSERT_TRUE(SetSaltEx(rc2, Bytes()));
  EXPECT_EQ(TokenValue(rc2), Pattern(5, 1));
  EXPECT_EQ(Get(rc2, KP_SALT).length, 0u);

  // RC4 keeps a salt of its own.
  HCRYPTKEY rc4 = SecretKey(CKK_RC4, Pattern(10, 2));
  ASSERT_TRUE(Set(rc4, KP_SALT, salt.data()));
  EXPECT_EQ(Get(rc4, KP_SALT).value, Bytes(salt.begin(), salt.begin() + 6));
  EXPECT_EQ(GetDword(rc4, KP_KEYLEN), 80u);
  EXPECT_EQ(Get(rc2, KP_SALT).length, 0u);

  // Destroying an RC4 key resets the type's salt for every RC4 key.
  HCRYPTKEY rc4b = SecretKey(CKK_RC4, Pattern(16, 3));
  ASSERT_TRUE(context->OnDestroyKey(rc4));
  EXPECT_EQ(Get(rc4b, KP_SALT).length, 0u);
  EXPECT_EQ(Bytes(context->m_salts->rc4Salt, context->m_salts->rc4Salt + 11), Bytes(11, 0x01));
}

TEST_F(KeyParamTest, SaltsThatCannotBeTakenChangeNothing) {
  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 1));
  HCRYPTKEY des3 = SecretKey(CKK_DES3, Pattern(24, 1));
  HCRYPTKEY shortRc2 = SecretKey(CKK_RC2, Pattern(4, 1));
  Bytes salt = Pattern(16, 0x70);

  EXPECT_FALSE(Set(des, KP_SALT, salt.data()));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(Set(des3, KP_SALT, salt.data()));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_NE(ReadLog().find("Error:CCspContext::_SetParamSalt GetSecretKeyValue"), std::string::npos);

  // A base below 40 bits would need more salt than the context keeps.
  EXPECT_FALSE(Set(shortRc2, KP_SALT, salt.data()));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_FALSE(SetSaltEx(shortRc2, Pattern(12, 1)));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(TokenValue(shortRc2), Pattern(4, 1));
  EXPECT_EQ(context->m_salts->rc2SaltLen, 0u);

  EXPECT_FALSE(Set(shortRc2, KP_SALT, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CRYPT_DATA_BLOB blob = {4, nullptr};
  EXPECT_FALSE(Set(shortRc2, KP_SALT_EX, &blob));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // The token refuses the new value.
  HCRYPTKEY rc2 = SecretKey(CKK_RC2, Pattern(8, 1));
  control.FailNextCall("C_SetAttributeValue", CKR_DEVICE_ERROR);
  EXPECT_FALSE(Set(rc2, KP_SALT, salt.data()));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_NE(ReadLog().find("Error:CCspContext::_SetParamSalt SetAttribute"), std::string::npos);
  EXPECT_EQ(TokenValue(rc2), Pattern(8, 1));
  EXPECT_EQ(context->m_salts->rc2SaltLen, 0u);
}

TEST_F(KeyParamTest, ASaltLongerThanTheKeyLeavesItUnsalted) {
  HCRYPTKEY rc4 = SecretKey(CKK_RC4, Pattern(5, 1));
  ASSERT_TRUE(Set(rc4, KP_SALT, Pattern(16, 9).data()));  // 11 bytes of salt recorded for RC4
  HCRYPTKEY tiny = SecretKey(CKK_RC4, Pattern(3, 2));
  EXPECT_EQ(GetDword(tiny, KP_KEYLEN), 24u);
  ASSERT_TRUE(SetSaltEx(tiny, Pattern(2, 3)));
  Bytes value = Pattern(3, 2);
  value.insert(value.end(), {3, 16});
  EXPECT_EQ(TokenValue(tiny), value);
}

TEST_F(KeyParamTest, EffectiveKeyLengthIsRc2s) {
  HCRYPTKEY rc2 = SecretKey(CKK_RC2, Pattern(16, 1)), other = SecretKey(CKK_RC2, Pattern(8, 1));
  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 1));
  DWORD bits = 56;
  ASSERT_TRUE(Set(rc2, KP_EFFECTIVE_KEYLEN, &bits));
  EXPECT_EQ(GetDword(other, KP_EFFECTIVE_KEYLEN), 56u);
  EXPECT_FALSE(Set(des, KP_EFFECTIVE_KEYLEN, &bits));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  ASSERT_TRUE(context->OnDestroyKey(other));
  EXPECT_EQ(GetDword(rc2, KP_EFFECTIVE_KEYLEN), 0u);
  EXPECT_FALSE(Set(rc2, KP_MODE, &bits));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
}

TEST_F(KeyParamTest, HandlesTheContextDoesNotKnow) {
  HCRYPTKEY stranger = SecretKey(CKK_DES, Pattern(8, 1), false);
  HCRYPTKEY wide = static_cast<HCRYPTKEY>(0x1FFFF0F1Aull);
  Bytes iv(8, 1);
  for (HCRYPTKEY h : {stranger, wide}) {
    EXPECT_FALSE(SetIV(h, iv));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
    EXPECT_EQ(Get(h, KP_IV).error, NTE_BAD_KEY);
    SetLastError(kUntouched);
    EXPECT_FALSE(context->OnDestroyKey(h));
    EXPECT_EQ(GetLastError(), NTE_FAIL);
  }
  // A key of no known type stays in the table when it cannot be reset.
  HCRYPTKEY des2 = SecretKey(CKK_DES2, Pattern(16, 1));
  EXPECT_FALSE(context->OnDestroyKey(des2));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_TRUE(container->HasObject(static_cast<CK_OBJECT_HANDLE>(des2)));

  // Without a container or a main session.
  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 1));
  DWORD session = context->m_hSession;
  context->m_hSession = 0;
  EXPECT_FALSE(context->OnDestroyKey(des));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(Get(des, KP_KEYLEN).error, NTE_FAIL);
  context->m_hSession = session;
  context->m_pContainer = nullptr;
  EXPECT_FALSE(SetIV(des, iv));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(Get(des, KP_IV).error, NTE_FAIL);
  EXPECT_FALSE(context->OnDestroyKey(des));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
}

// ---- The container's key pairs ----

using blobtest::BigEndian;
using blobtest::SelfSignedCertificate;

class KeyPairParamTest : public KeyParamTest {
 protected:
  void SetUp() override {
    KeyParamTest::SetUp();
    Login();
    exchange = EVP_RSA_gen(1024);
    signature = EVP_RSA_gen(2048);
    Pair(exchange, "bulk1");
    Pair(signature, "bulk2");
    certificate = SelfSignedCertificate(exchange);
    Object(CKO_CERTIFICATE, nullptr, "bulk1", &certificate);
    ASSERT_TRUE(container->LoadKeys(context->m_hSession, false));
    ASSERT_TRUE(container->LoadKeys(context->m_hSession, true));
  }
  void TearDown() override {
    EVP_PKEY_free(exchange);
    EVP_PKEY_free(signature);
    KeyParamTest::TearDown();
  }

  void Object(CK_OBJECT_CLASS cls, EVP_PKEY* key, const std::string& id, const Bytes* pCert = nullptr) {
    CK_KEY_TYPE type = CKK_RSA;
    CK_CERTIFICATE_TYPE certType = CKC_X_509;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    std::string form = std::string(CKA_VENDOR_CONTAINER_PREFIX) + kContainer + std::string(1, '\0');
    Bytes n, e, d;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, 4},
                                   {CKA_TOKEN, &yes, 1},
                                   {CKA_ID, const_cast<char*>(id.data()), static_cast<CK_ULONG>(id.size())},
                                   {CKA_VENDOR_CONTAINER, &form[0], static_cast<CK_ULONG>(form.size())}};
    if (pCert != nullptr) {
      t.push_back({CKA_CERTIFICATE_TYPE, &certType, 4});
      t.push_back({CKA_VALUE, const_cast<BYTE*>(pCert->data()), static_cast<CK_ULONG>(pCert->size())});
    } else {
      n = BigEndian(key, OSSL_PKEY_PARAM_RSA_N);
      e = BigEndian(key, OSSL_PKEY_PARAM_RSA_E);
      d = BigEndian(key, OSSL_PKEY_PARAM_RSA_D);
      t.push_back({CKA_KEY_TYPE, &type, 4});
      t.push_back({CKA_MODULUS, n.data(), static_cast<CK_ULONG>(n.size())});
      t.push_back({CKA_PUBLIC_EXPONENT, e.data(), static_cast<CK_ULONG>(e.size())});
      if (cls == CKO_PRIVATE_KEY) t.push_back({CKA_PRIVATE_EXPONENT, d.data(), static_cast<CK_ULONG>(d.size())});
      // The container tells the pairs apart by their encryption usage.
      t.push_back({cls == CKO_PRIVATE_KEY ? CKA_DECRYPT : CKA_ENCRYPT, id.back() == '1' ? &yes : &no, 1});
    }
    CK_OBJECT_HANDLE h = 0;
    ASSERT_EQ(PKCS11_ENTRY(f, C_CreateObject)(context->m_hSession, t.data(), t.size(), &h), CKR_OK);
  }
  void Pair(EVP_PKEY* key, const std::string& id) {
    Object(CKO_PUBLIC_KEY, key, id);
    Object(CKO_PRIVATE_KEY, key, id);
  }

  EVP_PKEY* exchange = nullptr;
  EVP_PKEY* signature = nullptr;
  Bytes certificate;
};

TEST_F(KeyPairParamTest, PairsAnswerFromTheToken) {
  for (HCRYPTKEY h : {EXCHANGE_PAIR_HANDLE, SIGNATURE_PAIR_HANDLE}) {
    EXPECT_EQ(GetDword(h, KP_PERMISSIONS), static_cast<DWORD>(CRYPT_ENCRYPT | CRYPT_DECRYPT));
    EXPECT_EQ(GetDword(h, KP_ALGID), static_cast<DWORD>(CALG_RSA_SIGN));
  }
  EXPECT_EQ(GetDword(EXCHANGE_PAIR_HANDLE, KP_KEYLEN), 1024u);
  EXPECT_EQ(GetDword(SIGNATURE_PAIR_HANDLE, KP_BLOCKLEN), 2048u);
  Got keyLength = Get(SIGNATURE_PAIR_HANDLE, KP_KEYLEN, -1);
  EXPECT_TRUE(keyLength.ok);
  EXPECT_EQ(keyLength.length, 4u);

  Got iv = Get(EXCHANGE_PAIR_HANDLE, KP_IV);
  EXPECT_EQ(iv.error, NTE_BAD_TYPE);
  EXPECT_NE(ReadLog().find("_GetRSAParam dwParam = 0x00000001"), std::string::npos);
}

TEST_F(KeyPairParamTest, CertificateOfAPair) {
  Got query = Get(EXCHANGE_PAIR_HANDLE, KP_CERTIFICATE, -1);
  EXPECT_TRUE(query.ok);
  EXPECT_EQ(query.length, certificate.size());
  Got tooShort = Get(EXCHANGE_PAIR_HANDLE, KP_CERTIFICATE, static_cast<int>(certificate.size() - 1));
  EXPECT_EQ(tooShort.error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(tooShort.length, certificate.size());
  Got got = Get(EXCHANGE_PAIR_HANDLE, KP_CERTIFICATE, static_cast<int>(certificate.size() + 100));
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, certificate);

  Got none = Get(SIGNATURE_PAIR_HANDLE, KP_CERTIFICATE, -1);
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, NTE_FAIL);
}

TEST_F(KeyPairParamTest, DestroyingAPairForgetsNothing) {
  EXPECT_TRUE(context->OnDestroyKey(EXCHANGE_PAIR_HANDLE));
  EXPECT_TRUE(context->OnDestroyKey(SIGNATURE_PAIR_HANDLE));
  EXPECT_NE(container->GetRSAPriKeyHandle(AT_KEYEXCHANGE), 0u);
  EXPECT_NE(container->GetRSAPriKeyHandle(AT_SIGNATURE), 0u);
  EXPECT_EQ(GetDword(EXCHANGE_PAIR_HANDLE, KP_KEYLEN), 1024u);
}

TEST_F(KeyPairParamTest, ACertificateSetOnAPairIsStoredOnTheToken) {
  Bytes der = SelfSignedCertificate(signature);
  ASSERT_TRUE(Set(SIGNATURE_PAIR_HANDLE, KP_CERTIFICATE, der.data())) << std::hex << GetLastError();
  EXPECT_NE(container->GetCertHandle(AT_SIGNATURE), 0u);
  EXPECT_EQ(Get(SIGNATURE_PAIR_HANDLE, KP_CERTIFICATE, 4096).value, der);
  // A certificate of another key is the writer's to refuse.
  EXPECT_FALSE(Set(SIGNATURE_PAIR_HANDLE, KP_CERTIFICATE, certificate.data()));
  EXPECT_EQ(Get(SIGNATURE_PAIR_HANDLE, KP_CERTIFICATE, 4096).value, der);
}

TEST_F(KeyPairParamTest, ACertificateGoesOnlyToAPair) {
  HCRYPTKEY des = SecretKey(CKK_DES, Pattern(8, 1));
  EXPECT_FALSE(Set(des, KP_CERTIFICATE, certificate.data()));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  EXPECT_FALSE(Set(EXCHANGE_PAIR_HANDLE, KP_CERTIFICATE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
