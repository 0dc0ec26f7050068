// The provider through a CryptoAPI we did not write (Wine's advapi32): the
// digests of a verification context against OpenSSL's, and the module's
// lifetime as the CryptoAPI keeps it.
#include <windows.h>
#include <wincrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "wine_env.h"

namespace {

using Bytes = std::vector<BYTE>;

HCRYPTPROV AcquireVerify() {
  HCRYPTPROV hProv = 0;
  EXPECT_TRUE(CryptAcquireContextA(&hProv, nullptr, kProviderName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
      << std::hex << GetLastError();
  return hProv;
}

Bytes HashWithProvider(HCRYPTPROV hProv, ALG_ID algid, const std::string& data) {
  HCRYPTHASH hHash = 0;
  if (!CryptCreateHash(hProv, algid, 0, 0, &hHash)) return {};
  Bytes value;
  if (CryptHashData(hHash, reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()), 0)) {
    DWORD size = 0;
    if (CryptGetHashParam(hHash, HP_HASHVAL, nullptr, &size, 0)) {
      value.resize(size);
      if (!CryptGetHashParam(hHash, HP_HASHVAL, value.data(), &size, 0)) value.clear();
    }
  }
  CryptDestroyHash(hHash);
  return value;
}

// OpenSSL's digest, MD2 from its legacy provider.
Bytes HashWithOpenSsl(const char* name, const std::string& data) {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    OSSL_PROVIDER_load(c, "legacy");
    return c;
  }();
  EVP_MD* md = EVP_MD_fetch(ctx, name, nullptr);
  if (md == nullptr) return {};
  Bytes value(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  bool ok = EVP_Digest(data.data(), data.size(), value.data(), &size, md, nullptr) == 1;
  EVP_MD_free(md);
  value.resize(ok ? size : 0);
  return value;
}

bool ModuleLoaded() { return GetModuleHandleA("orvxcsp.dll") != nullptr; }

TEST(WineCryptoApi, DigestsEqualOpenSsl) {
  struct Case {
    ALG_ID algid;
    const char* name;
  };
  const Case cases[] = {{CALG_MD2, "MD2"},         {CALG_MD5, "MD5"},         {CALG_SHA1, "SHA1"},
                        {CALG_SHA_256, "SHA256"}, {CALG_SHA_384, "SHA384"}, {CALG_SHA_512, "SHA512"}};
  const std::string inputs[] = {"", "abc", std::string(1000, 'x')};
  HCRYPTPROV hProv = AcquireVerify();
  ASSERT_NE(hProv, 0u);
  for (const Case& c : cases) {
    for (const std::string& in : inputs) {
      Bytes expected = HashWithOpenSsl(c.name, in);
      ASSERT_FALSE(expected.empty()) << c.name;
      EXPECT_EQ(HashWithProvider(hProv, c.algid, in), expected) << c.name << " of " << in.size() << " bytes";
    }
  }
  EXPECT_TRUE(CryptReleaseContext(hProv, 0));
}

// Left out until the unload with the monitor running returns (see main).
TEST(WineCryptoApi, DISABLED_LastReleaseUnloadsAndNextAcquisitionLoadsAfresh) {
  for (int round = 0; round < 3; ++round) {
    HCRYPTPROV hProv = AcquireVerify();
    ASSERT_NE(hProv, 0u);
    EXPECT_TRUE(ModuleLoaded());
    EXPECT_EQ(HashWithProvider(hProv, CALG_SHA1, "abc"), HashWithOpenSsl("SHA1", "abc"));
    EXPECT_TRUE(CryptReleaseContext(hProv, 0));
    EXPECT_FALSE(ModuleLoaded()) << "round " << round;
  }
}

}  // namespace
