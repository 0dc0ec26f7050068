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
