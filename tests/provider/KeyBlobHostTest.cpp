// Key blobs through the host with the real provider module and the simulated
// token beside it: an OpenSSL key pair imported as a PRIVATEKEYBLOB becomes
// the container's exchange pair, which then exports OpenSSL's public key,
// unwraps and wraps session keys for it and signs for it, also after the
// token has been taken out and put back.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <winsub_uia.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "HostTokenFixture.h"
#include "KeyBlobUtil.h"
#include "LoginCodes.h"
#include "PinDialogAnswer.h"
#include "resource.h"

namespace providertest {
namespace {

using namespace blobtest;

const DWORD kWaitMs = 10000;
// The handle a client sees for the container's exchange pair.
const HCRYPTKEY kExchangePair = 0xFFFF0F1A;
const HCRYPTKEY kSignaturePair = 0xFFFF0E1B;

class KeyBlobHostTest : public HostTokenTest {
 protected:
  HCRYPTPROV Acquire() {
    HCRYPTPROV hProv = 0;
    EXPECT_TRUE(t.CPAcquireContext(&hProv, "alpha", 0, NULL)) << std::hex << GetLastError();
    return hProv;
  }

  // Runs the call on a thread of its own, as a client's call that may show
  // the PIN dialog, and types the PIN into any dialog that comes up.
  BOOL AnsweringThePin(std::function<BOOL()> call, DWORD* pError) { return providertest::CallTypingPin(call, pError); }

  HCRYPTKEY Import(HCRYPTPROV hProv, const Bytes& blob) {
    HCRYPTKEY hKey = 0;
    DWORD error = 0;
    EXPECT_TRUE(AnsweringThePin(
        [&] { return t.CPImportKey(hProv, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hKey); }, &error))
        << std::hex << error;
    return hKey;
  }

  Bytes Export(HCRYPTPROV hProv, HCRYPTKEY hKey, HCRYPTKEY hPubKey, DWORD type) {
    DWORD length = 0;
    if (!t.CPExportKey(hProv, hKey, hPubKey, type, 0, NULL, &length)) return Bytes();
    Bytes blob(length);
    EXPECT_TRUE(t.CPExportKey(hProv, hKey, hPubKey, type, 0, blob.data(), &length)) << std::hex << GetLastError();
    blob.resize(length);
    return blob;
  }

  // A session of the test's own on the token the provider uses.
  CK_SESSION_HANDLE OwnSession() {
    if (own == 0) {
      EXPECT_EQ(Token<CK_C_OpenSession>("C_OpenSession")(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, NULL, NULL, &own),
                CKR_OK);
    }
    return own;
  }
  void TearDown() override {
    if (own != 0) Token<CK_C_CloseSession>("C_CloseSession")(own);
  }

  bool Exists(HCRYPTKEY hKey) {
    CK_OBJECT_CLASS objectClass = 0;
    CK_ATTRIBUTE a = {CKA_CLASS, &objectClass, sizeof(objectClass)};
    return Token<CK_C_GetAttributeValue>("C_GetAttributeValue")(OwnSession(), (CK_OBJECT_HANDLE)hKey, &a, 1) ==
           CKR_OK;
  }

  // The session objects of the process on the token.
  size_t SessionObjects() {
    CK_BBOOL bFalse = CK_FALSE;
    CK_ATTRIBUTE search = {CKA_TOKEN, &bFalse, sizeof(bFalse)};
    EXPECT_EQ(Token<CK_C_FindObjectsInit>("C_FindObjectsInit")(OwnSession(), &search, 1), CKR_OK);
    CK_OBJECT_HANDLE found[64];
    CK_ULONG count = 0, total = 0;
    while (Token<CK_C_FindObjects>("C_FindObjects")(OwnSession(), found, 64, &count) == CKR_OK && count != 0)
      total += count;
    Token<CK_C_FindObjectsFinal>("C_FindObjectsFinal")(OwnSession());
    return total;
  }

  CK_SESSION_HANDLE own = 0;

  // The token's little-endian signature of a SHA-1 hash, as OpenSSL checks it.
  bool SignsFor(HCRYPTPROV hProv, EVP_PKEY* key, DWORD keySpec = AT_KEYEXCHANGE) {
    const BYTE data[] = "signed through the host";
    HCRYPTHASH hHash = 0;
    EXPECT_TRUE(t.CPCreateHash(hProv, CALG_SHA1, 0, 0, &hHash));
    EXPECT_TRUE(t.CPHashData(hProv, hHash, data, sizeof(data), 0));
    Bytes signature(256);
    DWORD length = static_cast<DWORD>(signature.size());
    DWORD error = 0;
    EXPECT_TRUE(AnsweringThePin(
        [&] { return t.CPSignHash(hProv, hHash, keySpec, NULL, 0, signature.data(), &length); }, &error))
        << std::hex << error;
    t.CPDestroyHash(hProv, hHash);
    signature.resize(length);
    signature = Reversed(signature);

    BYTE digest[SHA_DIGEST_LENGTH];
    SHA1(data, sizeof(data), digest);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, NULL);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    int ok = EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest, sizeof(digest));
    EVP_PKEY_CTX_free(ctx);
    return ok == 1;
  }
};

TEST_F(KeyBlobHostTest, AnImportedPairServesTheContainerAndOutlivesTheToken) {
  PKey key(EVP_RSA_gen(1024));
  HCRYPTPROV hProv = Acquire();
  EXPECT_EQ(Import(hProv, PrivateKeyBlob(key.get(), CALG_RSA_KEYX)), kExchangePair);

  HCRYPTKEY hUser = 0;
  EXPECT_TRUE(t.CPGetUserKey(hProv, AT_KEYEXCHANGE, &hUser));
  EXPECT_EQ(hUser, kExchangePair);
  EXPECT_EQ(Export(hProv, kExchangePair, 0, PUBLICKEYBLOB), PublicKeyBlob(key.get(), CALG_RSA_KEYX));

  // A session key wrapped by OpenSSL comes in and goes out again under the pair.
  Bytes value = Pattern(24, 0x52);
  HCRYPTKEY hSession = Import(hProv, SimpleBlobFor(key.get(), CALG_3DES, value));
  ASSERT_NE(hSession, 0u);
  Bytes blob = Export(hProv, hSession, kExchangePair, SIMPLEBLOB);
  ASSERT_EQ(blob.size(), 140u);
  EXPECT_EQ(DwordAt(blob, 4), (DWORD)CALG_3DES);
  EXPECT_EQ(RsaPkcs1(key.get(), Reversed(Bytes(blob.begin() + 12, blob.end())), false), value);

  EXPECT_TRUE(SignsFor(hProv, key.get()));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));

  // Out and in again: the pair is found on the token afresh.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_EQ(control.InsertToken(1), CKR_OK);
  ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  hProv = Acquire();
  EXPECT_EQ(Export(hProv, kExchangePair, 0, PUBLICKEYBLOB), PublicKeyBlob(key.get(), CALG_RSA_KEYX));
  EXPECT_TRUE(SignsFor(hProv, key.get()));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

TEST_F(KeyBlobHostTest, AnImportedSignaturePairStaysTheSignaturePair) {
  PKey exchange(EVP_RSA_gen(1024)), signature(EVP_RSA_gen(1024));
  HCRYPTPROV hProv = Acquire();
  EXPECT_EQ(Import(hProv, PrivateKeyBlob(exchange.get(), CALG_RSA_KEYX)), kExchangePair);
  EXPECT_EQ(Import(hProv, PrivateKeyBlob(signature.get(), CALG_RSA_SIGN)), kSignaturePair);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));

  // Found afresh on the token, each pair is still the one of its spec.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  ASSERT_EQ(control.InsertToken(1), CKR_OK);
  ASSERT_EQ(control.SetTokenFlags(1, 0x1), CKR_OK);
  hProv = Acquire();
  HCRYPTKEY hUser = 0;
  EXPECT_TRUE(t.CPGetUserKey(hProv, AT_SIGNATURE, &hUser)) << std::hex << GetLastError();
  EXPECT_EQ(hUser, kSignaturePair);
  EXPECT_EQ(Export(hProv, kSignaturePair, 0, PUBLICKEYBLOB), PublicKeyBlob(signature.get(), CALG_RSA_KEYX));
  EXPECT_EQ(Export(hProv, kExchangePair, 0, PUBLICKEYBLOB), PublicKeyBlob(exchange.get(), CALG_RSA_KEYX));
  EXPECT_TRUE(SignsFor(hProv, signature.get(), AT_SIGNATURE));
  EXPECT_TRUE(SignsFor(hProv, exchange.get(), AT_KEYEXCHANGE));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

// A session key leaves wrapped only while it is the context's own: not once
// destroyed, and never another container's. A destroyed key gives its token
// memory back; a key that CPDestroyKey refuses stays.
TEST_F(KeyBlobHostTest, OnlyTheContextsOwnSessionKeysLeaveAndDestroyedOnesLeaveTheToken) {
  ASSERT_EQ(control.SetContainerNames(1, "alpha\0beta", 11), CKR_OK);
  PKey key(EVP_RSA_gen(1024));
  HCRYPTPROV hProv = Acquire();
  ASSERT_EQ(Import(hProv, PrivateKeyBlob(key.get(), CALG_RSA_KEYX)), kExchangePair);
  HCRYPTPROV hOther = 0;
  ASSERT_TRUE(t.CPAcquireContext(&hOther, "beta", 0, NULL)) << std::hex << GetLastError();
  // A second context on the same container shares its table, not its keys.
  HCRYPTPROV hSame = 0;
  ASSERT_TRUE(t.CPAcquireContext(&hSame, "alpha", 0, NULL)) << std::hex << GetLastError();
  HCRYPTKEY theirs = 0, mine = 0, neighbours = 0;
  ASSERT_TRUE(t.CPGenKey(hOther, CALG_DES, 0, &theirs)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPGenKey(hSame, CALG_DES, 0, &neighbours)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPGenKey(hProv, CALG_DES, 0, &mine));
  EXPECT_EQ(Export(hProv, mine, kExchangePair, SIMPLEBLOB).size(), 140u);
  EXPECT_EQ(Export(hSame, neighbours, kExchangePair, SIMPLEBLOB).size(), 140u);
  ASSERT_TRUE(t.CPDestroyKey(hProv, mine));
  EXPECT_FALSE(Exists(mine));
  for (HCRYPTKEY refused : {mine, theirs, neighbours}) {
    SCOPED_TRACE(refused == mine ? "destroyed" : refused == theirs ? "another container's" : "another context's");
    for (bool query : {true, false}) {
      Bytes blob(200);
      DWORD length = static_cast<DWORD>(blob.size());
      SetLastError(0);
      EXPECT_FALSE(t.CPExportKey(hProv, refused, kExchangePair, SIMPLEBLOB, 0, query ? NULL : blob.data(), &length));
      EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_KEY);
      EXPECT_EQ(blob, Bytes(200));
    }
  }
  EXPECT_TRUE(Exists(theirs));

  // Import and destruction, over and over, use up nothing on the token.
  Bytes simple = SimpleBlobFor(key.get(), CALG_3DES, Pattern(24, 0x52));
  size_t before = SessionObjects();
  for (int i = 0; i < 40; ++i) {
    HCRYPTKEY h = Import(hProv, simple);
    ASSERT_TRUE(t.CPDestroyKey(hProv, h));
  }
  EXPECT_EQ(SessionObjects(), before);

  // A public key, which CPDestroyKey refuses, stays the context's.
  HCRYPTKEY pub = Import(hProv, PublicKeyBlob(key.get(), CALG_RSA_SIGN));
  SetLastError(0);
  EXPECT_FALSE(t.CPDestroyKey(hProv, pub));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_ALGID);
  EXPECT_TRUE(Exists(pub));
  EXPECT_TRUE(t.CPReleaseContext(hSame, 0));
  EXPECT_TRUE(t.CPReleaseContext(hOther, 0));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

// A SIMPLEBLOB that cannot unwrap is refused before the PIN is asked for.
TEST_F(KeyBlobHostTest, ASimpleBlobThatCannotUnwrapAsksForNoPin) {
  PKey key(EVP_RSA_gen(1024));
  HCRYPTPROV hProv = Acquire();
  ASSERT_EQ(Import(hProv, PrivateKeyBlob(key.get(), CALG_RSA_KEYX)), kExchangePair);
  ASSERT_EQ(Token<CK_C_Logout>("C_Logout")(OwnSession()), CKR_OK);

  Bytes simple = SimpleBlobFor(key.get(), CALG_DES, Pattern(8, 1));
  Bytes longer = simple, wrappedBySignature(simple.begin(), simple.begin() + 12);
  longer.push_back(0);
  wrappedBySignature[9] = 0x24;
  struct Case {
    const char* what;
    Bytes blob;
    DWORD code;
  } cases[] = {
      {"a byte short of the modulus", Bytes(simple.begin(), simple.end() - 1), (DWORD)NTE_BAD_DATA},
      {"a byte past the modulus", longer, (DWORD)NTE_BAD_DATA},
      {"nothing wrapped", Bytes(simple.begin(), simple.begin() + 12), (DWORD)NTE_BAD_DATA},
      {"nothing wrapped, by the signature algorithm", wrappedBySignature, (DWORD)NTE_BAD_ALGID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HCRYPTKEY h = 0;
    DWORD error = 0;
    int dialogs = 0;
    EXPECT_FALSE(CallTypingPin(
        [&] { return t.CPImportKey(hProv, c.blob.data(), static_cast<DWORD>(c.blob.size()), 0, 0, &h); }, &error,
        &dialogs));
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(dialogs, 0);
  }
  // The token was logged out: the blob that unwraps asks for the PIN.
  HCRYPTKEY h = 0;
  DWORD error = 0;
  int dialogs = 0;
  EXPECT_TRUE(CallTypingPin(
      [&] { return t.CPImportKey(hProv, simple.data(), static_cast<DWORD>(simple.size()), 0, 0, &h); }, &error,
      &dialogs))
      << std::hex << error;
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

// Deciphering with the exchange pair uses its private key, so the user logs
// in first: through the dialog, or not at all for a silent context.
TEST_F(KeyBlobHostTest, RsaDecryptionWithTheExchangePairLogsInFirst) {
  PKey key(EVP_RSA_gen(1024));
  HCRYPTPROV hProv = Acquire();
  ASSERT_EQ(Import(hProv, PrivateKeyBlob(key.get(), CALG_RSA_KEYX)), kExchangePair);
  HCRYPTPROV hSilent = 0;
  ASSERT_TRUE(t.CPAcquireContext(&hSilent, "alpha", CRYPT_SILENT, NULL)) << std::hex << GetLastError();
  ASSERT_TRUE(t.CPSetProvParam(hProv, PP_KEYEXCHANGE_PIN, NULL, 0));

  const Bytes value = Pattern(20, 0x31);
  const Bytes cipher = Reversed(RsaPkcs1(key.get(), value, true));
  struct Case {
    const char* what;
    HCRYPTPROV hProv;
    PinAnswer answer;
    DWORD code;  // 0: deciphered
    int dialogs;
  } cases[] = {
      {"silent context", hSilent, PinAnswer::kCancel, SCARD_W_CARD_NOT_AUTHENTICATED, 0},
      {"dialog cancelled", hProv, PinAnswer::kCancel, CSP_E_LOGIN_CANCELLED, 1},
      {"PIN entered", hProv, PinAnswer::kTypePin, 0, 1},
      {"silent context, logged in", hSilent, PinAnswer::kCancel, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes data = cipher;
    DWORD length = static_cast<DWORD>(data.size());
    DWORD error = 0;
    int dialogs = -1;
    BOOL ok = CallAnsweringPin([&] { return t.CPDecrypt(c.hProv, kExchangePair, 0, TRUE, 0, data.data(), &length); },
                               c.answer, &error, &dialogs);
    EXPECT_EQ(dialogs, c.dialogs);
    EXPECT_EQ(error, c.code);
    if (c.code == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Bytes(data.begin(), data.begin() + length), value);
    }
  }
  EXPECT_TRUE(t.CPReleaseContext(hSilent, 0));
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

TEST_F(KeyBlobHostTest, RefusedBlobsAndKeysThroughTheEntryPoints) {
  HCRYPTPROV hProv = Acquire();
  const BYTE plain[] = {PLAINTEXTKEYBLOB, 2, 0, 0, 0x01, 0x66, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  HCRYPTKEY hKey = 0;
  EXPECT_FALSE(t.CPImportKey(hProv, plain, sizeof(plain), 0, 0, &hKey));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_TYPE);
  EXPECT_FALSE(t.CPImportKey(hProv, plain, 5, 0, 0, &hKey));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_DATA);
  DWORD length = 0;
  EXPECT_FALSE(t.CPExportKey(hProv, kExchangePair, 0, PRIVATEKEYBLOB, 0, NULL, &length));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_BAD_TYPE);
  for (DWORD spec : {0u, 4u}) {
    EXPECT_FALSE(t.CPGetUserKey(hProv, spec, &hKey));
    EXPECT_EQ(GetLastError(), (DWORD)NTE_FAIL);
  }
  // An empty container has no pair yet.
  EXPECT_FALSE(t.CPGetUserKey(hProv, AT_KEYEXCHANGE, &hKey));
  EXPECT_EQ(GetLastError(), (DWORD)NTE_NO_KEY);
  EXPECT_TRUE(t.CPReleaseContext(hProv, 0));
}

}  // namespace
}  // namespace providertest
