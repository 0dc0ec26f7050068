// Key generation and random numbers through the host, with the real
// provider module and the simulated token beside it; the token's objects
// are looked at through the same library the provider loaded.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "HostTokenFixture.h"
#include "KeyBlobUtil.h"

namespace providertest {
namespace {

typedef std::vector<BYTE> Bytes;

class KeyGenHostTest : public HostTokenTest {
 protected:
  HCRYPTPROV Acquire(const char* name, DWORD flags) {
    HCRYPTPROV h = 0;
    EXPECT_TRUE(t.CPAcquireContext(&h, name, flags, NULL)) << std::hex << GetLastError();
    return h;
  }

  // The token's objects of a class with the given CKA_ID, seen from a
  // session of the test's own.
  std::vector<CK_OBJECT_HANDLE> Objects(CK_OBJECT_CLASS cls, const std::string& id) {
    CK_SESSION_HANDLE s = 0;
    EXPECT_EQ(Token<CK_C_OpenSession>("C_OpenSession")(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &s), CKR_OK);
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, 4}, {CKA_ID, const_cast<char*>(id.data()), (CK_ULONG)id.size()}};
    EXPECT_EQ(Token<CK_C_FindObjectsInit>("C_FindObjectsInit")(s, tmpl, 2), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> found(16);
    CK_ULONG n = 0;
    EXPECT_EQ(Token<CK_C_FindObjects>("C_FindObjects")(s, found.data(), 16, &n), CKR_OK);
    Token<CK_C_FindObjectsFinal>("C_FindObjectsFinal")(s);
    found.resize(n);
    if (n == 1) modulus = Read(s, found[0], CKA_MODULUS);
    Token<CK_C_CloseSession>("C_CloseSession")(s);
    return found;
  }
  Bytes Read(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, NULL, 0};
    if (Token<CK_C_GetAttributeValue>("C_GetAttributeValue")(s, h, &a, 1) != CKR_OK) return Bytes();
    Bytes v(a.ulValueLen);
    a.pValue = v.data();
    Token<CK_C_GetAttributeValue>("C_GetAttributeValue")(s, h, &a, 1);
    return v;
  }

  Bytes modulus;  // of the last single public key found
};

TEST_F(KeyGenHostTest, APairGeneratedInTheContainerStaysOnTheToken) {
  HCRYPTPROV h = Acquire("alpha", 0);
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));

  HCRYPTKEY key = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_KEYEXCHANGE, 0x02000000 | CRYPT_EXPORTABLE, &key)) << std::hex << GetLastError();
  EXPECT_EQ(key, (HCRYPTKEY)0xFFFF0F1Au);
  ASSERT_EQ(Objects(CKO_PUBLIC_KEY, "alpha1").size(), 1u);
  EXPECT_EQ(modulus.size(), 64u);
  EXPECT_EQ(Objects(CKO_PRIVATE_KEY, "alpha1").size(), 1u);

  // The public-key blob of the pair is the token's key.
  BYTE blob[200];
  DWORD length = sizeof(blob);
  ASSERT_TRUE(t.CPExportKey(h, key, 0, PUBLICKEYBLOB, 0, blob, &length)) << std::hex << GetLastError();
  ASSERT_EQ(length, 20u + 64u);
  Bytes little(modulus.rbegin(), modulus.rend());
  EXPECT_EQ(Bytes(blob + 20, blob + 84), little);

  // A session key and random numbers on the same context.
  HCRYPTKEY session = 0;
  ASSERT_TRUE(t.CPGenKey(h, CALG_RC2, 0x00800000, &session)) << std::hex << GetLastError();
  EXPECT_EQ(Objects(CKO_SECRET_KEY, "alpha_rc2").size(), 1u);
  BYTE random[16] = {0};
  EXPECT_TRUE(t.CPGenRandom(h, sizeof(random), random));
  ASSERT_TRUE(t.CPReleaseContext(h, 0));

  // The session key went with the context's session; the pair did not.
  EXPECT_TRUE(Objects(CKO_SECRET_KEY, "alpha_rc2").empty());
  h = Acquire("alpha", 0);
  HCRYPTKEY user = 0;
  EXPECT_TRUE(t.CPGetUserKey(h, AT_KEYEXCHANGE, &user)) << std::hex << GetLastError();
  EXPECT_EQ(user, (HCRYPTKEY)0xFFFF0F1Au);
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

// A certificate issued by OpenSSL for the public key in a PUBLICKEYBLOB.
Bytes CertificateFor(const BYTE* blob, DWORD cbBlob) {
  blobtest::PKey key = blobtest::KeyFromBlob(blob, cbBlob);
  EXPECT_TRUE(key);
  blobtest::PKey issuer(EVP_RSA_gen(1024));
  return blobtest::IssueCertificate(key.get(), "Alice", issuer.get(), "RootCA", 42);
}

TEST_F(KeyGenHostTest, EnrollmentGeneratesThePairAndStoresItsCertificate) {
  HCRYPTPROV h = Acquire("alpha", 0);
  ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_SIGNATURE, 0x04000000, &key)) << std::hex << GetLastError();
  BYTE blob[300];
  DWORD length = sizeof(blob);
  ASSERT_TRUE(t.CPExportKey(h, key, 0, PUBLICKEYBLOB, 0, blob, &length)) << std::hex << GetLastError();
  Bytes der = CertificateFor(blob, length);

  ASSERT_TRUE(t.CPSetKeyParam(h, key, KP_CERTIFICATE, der.data(), 0)) << std::hex << GetLastError();
  ASSERT_EQ(Objects(CKO_CERTIFICATE, "alpha2").size(), 1u);
  // The same certificate again is accepted as it is.
  ASSERT_TRUE(t.CPSetKeyParam(h, key, KP_CERTIFICATE, der.data(), 0)) << std::hex << GetLastError();
  EXPECT_EQ(Objects(CKO_CERTIFICATE, "alpha2").size(), 1u);
  ASSERT_TRUE(t.CPReleaseContext(h, 0));

  // Another context finds the certificate with its pair.
  h = Acquire("alpha", 0);
  HCRYPTKEY user = 0;
  ASSERT_TRUE(t.CPGetUserKey(h, AT_SIGNATURE, &user)) << std::hex << GetLastError();
  Bytes stored(der.size() + 16);
  length = static_cast<DWORD>(stored.size());
  ASSERT_TRUE(t.CPGetKeyParam(h, user, KP_CERTIFICATE, stored.data(), &length, 0)) << std::hex << GetLastError();
  stored.resize(length);
  EXPECT_EQ(stored, der);
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

// A pair replaced by generation or by a PRIVATEKEYBLOB comes without the
// old pair's certificate, also after a reload, until its own is written;
// nothing else leaves the token.
TEST_F(KeyGenHostTest, AReplacedPairNoLongerComesWithTheOldPairsCertificate) {
  auto pin = [&](HCRYPTPROV h) {
    ASSERT_TRUE(t.CPSetProvParam(h, PP_KEYEXCHANGE_PIN, reinterpret_cast<const BYTE*>(kPin), 0));
  };
  auto certificateOf = [&](HCRYPTPROV h, HCRYPTKEY pair) {
    BYTE blob[300];
    DWORD length = sizeof(blob);
    EXPECT_TRUE(t.CPExportKey(h, pair, 0, PUBLICKEYBLOB, 0, blob, &length)) << std::hex << GetLastError();
    return CertificateFor(blob, length);
  };
  auto stored = [&](HCRYPTPROV h, HCRYPTKEY pair) {
    Bytes der(2048);
    DWORD length = static_cast<DWORD>(der.size());
    SetLastError(0);
    if (!t.CPGetKeyParam(h, pair, KP_CERTIFICATE, der.data(), &length, 0)) return Bytes();
    der.resize(length);
    return der;
  };
  const HCRYPTKEY kExchange = 0xFFFF0F1A, kSignature = 0xFFFF0E1B;
  HCRYPTPROV h = Acquire("alpha", 0);
  pin(h);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(t.CPGenKey(h, AT_SIGNATURE, 0x04000000, &key)) << std::hex << GetLastError();
  Bytes signatureCert = certificateOf(h, kSignature);
  ASSERT_TRUE(t.CPSetKeyParam(h, kSignature, KP_CERTIFICATE, signatureCert.data(), 0)) << std::hex << GetLastError();

  struct Case {
    const char* what;
    std::function<BOOL(HCRYPTPROV)> replace;
  } cases[] = {
      {"generated again", [&](HCRYPTPROV hProv) { return t.CPGenKey(hProv, AT_KEYEXCHANGE, 0x04000000, &key); }},
      {"imported", [&](HCRYPTPROV hProv) {
         blobtest::PKey fresh(EVP_RSA_gen(1024));
         Bytes blob = blobtest::PrivateKeyBlob(fresh.get(), CALG_RSA_KEYX);
         return t.CPImportKey(hProv, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &key);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(t.CPGenKey(h, AT_KEYEXCHANGE, 0x04000000, &key)) << std::hex << GetLastError();
    Bytes oldCert = certificateOf(h, kExchange);
    ASSERT_TRUE(t.CPSetKeyParam(h, kExchange, KP_CERTIFICATE, oldCert.data(), 0)) << std::hex << GetLastError();
    ASSERT_EQ(stored(h, kExchange), oldCert);

    ASSERT_TRUE(c.replace(h)) << std::hex << GetLastError();
    EXPECT_EQ(stored(h, kExchange), Bytes());
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);

    // Found afresh on the token, the pair still has no certificate.
    ASSERT_TRUE(t.CPReleaseContext(h, 0));
    ASSERT_EQ(control.RemoveToken(1), CKR_OK);
    ASSERT_EQ(control.InsertToken(1), CKR_OK);
    ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
    h = Acquire("alpha", 0);
    pin(h);
    EXPECT_EQ(stored(h, kExchange), Bytes());
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);

    // The old certificate is another key's; the pair's own replaces it.
    SetLastError(0);
    EXPECT_FALSE(t.CPSetKeyParam(h, kExchange, KP_CERTIFICATE, oldCert.data(), 0));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
    Bytes newCert = certificateOf(h, kExchange);
    ASSERT_TRUE(t.CPSetKeyParam(h, kExchange, KP_CERTIFICATE, newCert.data(), 0)) << std::hex << GetLastError();
    EXPECT_EQ(stored(h, kExchange), newCert);
    EXPECT_EQ(Objects(CKO_CERTIFICATE, "alpha1").size(), 1u);

    EXPECT_EQ(Objects(CKO_CERTIFICATE, "alpha2").size(), 1u);
    EXPECT_EQ(Objects(CKO_PUBLIC_KEY, "alpha2").size(), 1u);
    EXPECT_EQ(stored(h, kSignature), signatureCert);
  }
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

// A null buffer is refused before the token is asked, unless no bytes are
// asked for.
TEST_F(KeyGenHostTest, RandomNumbersNeedTheirBuffer) {
  HCRYPTPROV h = Acquire("alpha", 0);
  BYTE random[16] = {0};
  struct Case {
    BYTE* buffer;
    DWORD length;
    BOOL result;
    DWORD code;
  } cases[] = {
      {NULL, 8, FALSE, ERROR_INVALID_PARAMETER},
      {NULL, 0, TRUE, 0},
      {random, sizeof(random), TRUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SetLastError(0);
    EXPECT_EQ(t.CPGenRandom(h, c.length, c.buffer), c.result);
    EXPECT_EQ(GetLastError(), c.code);
  }
  // The refusal reaches no token: a fault armed before it is still armed.
  ASSERT_EQ(control.FailNextCall("C_GenerateRandom", CKR_DEVICE_REMOVED), CKR_OK);
  EXPECT_FALSE(t.CPGenRandom(h, 8, NULL));
  EXPECT_EQ(Token<CK_C_GenerateRandom>("C_GenerateRandom")(0, NULL, 0), (CK_RV)CKR_DEVICE_REMOVED);
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

TEST_F(KeyGenHostTest, AVerificationContextHasNeitherKeysNorRandomNumbers) {
  HCRYPTPROV h = Acquire(NULL, CRYPT_VERIFYCONTEXT);
  HCRYPTKEY key = 0x77;
  BYTE random[8];
  // A code an earlier call left must not pass for the reason.
  SetLastError(ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(t.CPGenRandom(h, sizeof(random), random));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  SetLastError(ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(t.CPGenKey(h, AT_SIGNATURE, 0, &key));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  EXPECT_FALSE(t.CPGenKey(h, CALG_DES, 0, &key));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  EXPECT_FALSE(t.CPGenKey(h, CALG_AES_256, 0, &key));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_ALGID);
  EXPECT_EQ(key, 0x77u);
  EXPECT_TRUE(t.CPReleaseContext(h, 0));
}

}  // namespace
}  // namespace providertest
