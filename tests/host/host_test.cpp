#include <dlfcn.h>

#include <vector>

#include "host_fixture.h"

namespace hosttest {
namespace {

std::vector<ULONG_PTR> Args(const FakeProviderState* fake, size_t n) {
  return std::vector<ULONG_PTR>(fake->last.args, fake->last.args + n);
}

template <class... A>
std::vector<ULONG_PTR> V(A... args) {
  return {(ULONG_PTR)args...};
}

TEST_F(HostTest, AcquireAndReleasePassProviderHandlesThrough) {
  fake_->nextProv = 0x0000000700000005;  // all 64 bits reach the application
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextA(&h, "box", kProvName, PROV_RSA_FULL, CRYPT_SILENT));
  EXPECT_EQ(h, 0x0000000700000005u);
  EXPECT_STREQ(fake_->last.name, "CPAcquireContext");
  EXPECT_STREQ(fake_->container, "box");
  EXPECT_EQ(fake_->last.args[2], ULONG_PTR{CRYPT_SILENT});
  EXPECT_EQ(fake_->vtVersion, 3u);
  EXPECT_EQ(fake_->vtProvType, DWORD{PROV_RSA_FULL});
  EXPECT_STREQ(fake_->vtProvName, kProvName);
  EXPECT_TRUE(fake_->vtHasFunctions);

  ASSERT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_STREQ(fake_->last.name, "CPReleaseContext");
  EXPECT_EQ(Args(fake_, 2), V(h, 0));

  int calls = fake_->calls;
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));
  EXPECT_EQ(fake_->calls, calls);

  // The module stays loaded after its last context is gone: same module state.
  HCRYPTPROV h2 = Acquire(0x42);
  EXPECT_EQ(h2, 0x42u);
  EXPECT_EQ(fake_->calls, calls + 1);
  EXPECT_STREQ(fake_->container, "(null)");
}

TEST_F(HostTest, KeyAndHashCallsReachTheProviderWithItsOwnHandles) {
  HCRYPTPROV h = Acquire(0x51);
  const ULONG_PTR kPair = 0xFFFF0E1B;           // a pseudo handle of the provider
  const ULONG_PTR kHashValue = 0x7A0000001230;  // a hash handle that is an address

  fake_->nextHandle = kPair;
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(h, AT_SIGNATURE, &key));
  EXPECT_STREQ(fake_->last.name, "CPGetUserKey");
  EXPECT_EQ(Args(fake_, 2), V(h, AT_SIGNATURE));

  fake_->nextHandle = kHashValue;
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, &hash));
  EXPECT_EQ(Args(fake_, 4), V(h, CALG_SHA1, 0, 0));

  const BYTE data[3] = {1, 2, 3};
  ASSERT_TRUE(CryptHashData(hash, data, 3, 0));
  EXPECT_STREQ(fake_->last.name, "CPHashData");
  EXPECT_EQ(Args(fake_, 5), V(h, kHashValue, data, 3, 0));

  BYTE sig[64];
  DWORD sigLen = sizeof sig;
  ASSERT_TRUE(CryptSignHashA(hash, AT_SIGNATURE, nullptr, 0, sig, &sigLen));
  EXPECT_STREQ(fake_->last.name, "CPSignHash");
  EXPECT_EQ(Args(fake_, 7), V(h, kHashValue, AT_SIGNATURE, 0, 0, sig, &sigLen));

  ASSERT_TRUE(CryptVerifySignatureA(hash, sig, 48, key, nullptr, 1));
  EXPECT_STREQ(fake_->last.name, "CPVerifySignature");
  EXPECT_EQ(Args(fake_, 7), V(h, kHashValue, sig, 48, kPair, 0, 1));

  BYTE buf[16];
  DWORD len = 8;
  ASSERT_TRUE(CryptEncrypt(key, hash, TRUE, 0, buf, &len, sizeof buf));
  EXPECT_STREQ(fake_->last.name, "CPEncrypt");
  EXPECT_EQ(Args(fake_, 8), V(h, kPair, kHashValue, TRUE, 0, buf, &len, sizeof buf));

  ASSERT_TRUE(CryptGetProvParam(h, PP_NAME, buf, &len, 0));
  EXPECT_STREQ(fake_->last.name, "CPGetProvParam");
  EXPECT_EQ(Args(fake_, 5), V(h, PP_NAME, buf, &len, 0));

  ASSERT_TRUE(CryptDestroyHash(hash));
  EXPECT_EQ(Args(fake_, 2), V(h, kHashValue));

  // Handles the host does not know never reach the provider.
  int calls = fake_->calls;
  HCRYPTPROV other = Acquire(0x52);
  HCRYPTHASH hash2 = 0;
  ++calls;
  EXPECT_FALSE(CryptHashData(hash, data, 3, 0)) << "destroyed hash";
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_HASH));
  EXPECT_FALSE(CryptCreateHash(other, CALG_SHA1, key, 0, &hash2)) << "key of another context";
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));
  EXPECT_FALSE(CryptDestroyKey(12345));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));
  EXPECT_FALSE(CryptGenRandom(0x53, sizeof buf, buf)) << "provider handle never handed out";
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));
  EXPECT_EQ(fake_->calls, calls);

  // Releasing a context spends its keys.
  ASSERT_TRUE(CryptReleaseContext(h, 0));
  calls = fake_->calls;
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));
  EXPECT_EQ(fake_->calls, calls);
}

TEST_F(HostTest, ProviderFailuresReachTheCallerUnchanged) {
  fake_->failNext = NTE_BAD_KEYSET;
  HCRYPTPROV h = 0;
  EXPECT_FALSE(CryptAcquireContextA(&h, "none", kProvName, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEYSET));
  EXPECT_EQ(h, 0xFFFFFFFFu);  // what the provider wrote
  BYTE buf[8];
  DWORD len = sizeof buf;
  EXPECT_FALSE(CryptGetProvParam(h, PP_NAME, buf, &len, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));

  h = Acquire(0x61);
  fake_->failNext = ERROR_MORE_DATA;
  EXPECT_FALSE(CryptGetProvParam(h, PP_NAME, buf, &len, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));

  fake_->failNext = NTE_BAD_ALGID;
  HCRYPTHASH hash = 0;
  EXPECT_FALSE(CryptCreateHash(h, CALG_MD4, 0, 0, &hash));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_ALGID));
  EXPECT_EQ(hash, 0u);

  fake_->failNext = NTE_BAD_UID;
  EXPECT_FALSE(CryptReleaseContext(h, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));
  EXPECT_FALSE(CryptGetProvParam(h, PP_NAME, buf, &len, 0)) << "released whatever the provider answered";
}

struct RefusalCase {
  const char* what;
  const char* registeredName;  // null: nothing registered
  const char* image;
  DWORD registeredType;
  const char* askedName;  // null: the default provider of the type
  DWORD code;
};

TEST_F(HostTest, RefusesProvidersItCannotUse) {
  const RefusalCase cases[] = {
      {"module lacking an entry point", "Incomplete", "hostfake_incomplete.dll", PROV_RSA_FULL, "Incomplete",
       DWORD(NTE_PROVIDER_DLL_FAIL)},
      {"registered type differs", "Other Type", "hostfake_full.dll", 24, "Other Type",
       DWORD(NTE_PROV_TYPE_NO_MATCH)},
      {"no module at the image path", "Missing", "no_such_provider.dll", PROV_RSA_FULL, "Missing",
       DWORD(NTE_PROV_DLL_NOT_FOUND)},
      {"unknown provider name", nullptr, nullptr, 0, "Nobody", DWORD(NTE_KEYSET_NOT_DEF)},
      {"no default provider of the type", nullptr, nullptr, 0, nullptr, DWORD(NTE_PROV_TYPE_NOT_DEF)},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.registeredName != nullptr) {
      ASSERT_TRUE(CryptoHostRegisterProvider(c.registeredName, ImagePath(c.image).c_str(), c.registeredType));
    }
    HCRYPTPROV h = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptAcquireContextA(&h, nullptr, c.askedName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), c.code);
  }
  EXPECT_EQ(fake_->calls, 0) << "a refused acquisition never reaches a provider";

  // The refused module is not kept loaded.
  std::string incomplete = std::string(CSP_BIN_DIR) + "/hostfake_incomplete.dll";
  void* still = dlopen(incomplete.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still != nullptr) dlclose(still);
}

TEST_F(HostTest, NoNameAsksForTheDefaultProviderOfTheType) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider Types\\Type 001",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(kProvName), sizeof kProvName),
            ERROR_SUCCESS);
  RegCloseKey(key);
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextA(&h, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_STREQ(fake_->vtProvName, kProvName);
  EXPECT_TRUE(CryptReleaseContext(h, 0));
}

TEST_F(HostTest, RawEntryPointsAndUnloading) {
  CRYPTOHOST_PROVIDER_INFO info;
  ASSERT_TRUE(CryptoHostLoadProvider(kProvName, &info));
  EXPECT_EQ(info.dwProvType, DWORD{PROV_RSA_FULL});
  EXPECT_EQ(info.szImagePath, ImagePath("hostfake_full.dll"));
  for (DWORD i = 0; i < CRYPTOHOST_ENTRY_POINT_COUNT; ++i) {
    SCOPED_TRACE(CryptoHostEntryPointName(i));
    EXPECT_NE(CryptoHostEntryPoint(&info.Functions, i), nullptr);
    EXPECT_EQ(CryptoHostEntryPoint(&info.Functions, i), GetProcAddress(info.hModule, CryptoHostEntryPointName(i)));
  }
  EXPECT_EQ(CryptoHostEntryPointName(CRYPTOHOST_ENTRY_POINT_COUNT), nullptr);

  // The raw table reaches the provider with handles the host would refuse.
  EXPECT_TRUE(info.Functions.CPHashSessionKey(0xBAD0, 0xBAD1, 0xBAD2, 7));
  EXPECT_EQ(Args(fake_, 4), V(0xBAD0, 0xBAD1, 0xBAD2, 7));

  HCRYPTPROV h = Acquire(0x71);
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGenKey(h, CALG_RC4, 0, &key));
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  BYTE buf[4];
  DWORD len = sizeof buf;
  EXPECT_FALSE(CryptGetProvParam(h, PP_NAME, buf, &len, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));
  EXPECT_FALSE(CryptDestroyKey(key));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEY));
  EXPECT_FALSE(CryptoHostUnloadProvider(kProvName));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

  // The next use loads the module afresh.
  fake_ = State(kProvName);
  ASSERT_NE(fake_, nullptr);
  EXPECT_EQ(fake_->calls, 0);
  EXPECT_EQ(Acquire(0x72), 0x72u);
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

bool FakeLoaded() {
  void* dl = dlopen(CSP_BIN_DIR "/hostfake_full.dll", RTLD_NOW | RTLD_NOLOAD);
  if (dl != nullptr) dlclose(dl);
  return dl != nullptr;
}

// Each context holds the module, as the CryptoAPI has it: the last release,
// and a failed acquisition, free it; the host's own reference of
// CryptoHostLoadProvider keeps it until CryptoHostUnloadProvider, which
// releases the contexts still open.
TEST_F(HostTest, ContextsHoldTheModule) {
  fake_->failNext = (DWORD)NTE_BAD_KEYSET;
  HCRYPTPROV h = 0;
  EXPECT_FALSE(CryptAcquireContextA(&h, "x", kProvName, PROV_RSA_FULL, 0));
  HCRYPTPROV a = Acquire(0x81);
  Acquire(0x82);
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  EXPECT_FALSE(FakeLoaded()) << "a failed acquisition or an open context kept a reference";
  EXPECT_FALSE(CryptReleaseContext(a, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_UID));

  h = 0;
  ASSERT_TRUE(CryptAcquireContextA(&h, nullptr, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(FakeLoaded());
  HCRYPTPROV second = 0;
  ASSERT_TRUE(CryptAcquireContextA(&second, nullptr, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_TRUE(FakeLoaded());
  EXPECT_TRUE(CryptReleaseContext(second, 0));
  EXPECT_FALSE(FakeLoaded());
}

}  // namespace
}  // namespace hosttest
