// The operations users wait for, through the provider's entry points as the
// host loaded them, each side by side with the same work done directly: a
// signature against the token's own C_SignInit + C_Sign on the same key,
// bulk ciphers against the token's C_EncryptUpdate / C_DecryptUpdate on the
// same key object, and hashing against OpenSSL's EVP_DigestUpdate.
//
// The container "bench" on slot 1 of the simulated token holds a 2048-bit
// signature pair and exchange pair; the session keys are SIMPLEBLOBs that
// OpenSSL wrapped for the exchange key, so the provider's key handle is the
// token's object and the direct calls use that very object.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchProvider.h"
#include "PublicKeyBlob.h"
#include "pkcs11.h"
#include "tovrap11_control.h"

namespace {

using benchprovider::Figure;
using benchprovider::Side;
using benchprovider::SideBySide;
typedef std::vector<BYTE> Bytes;

const char kContainer[] = "bench";
const char kPin[] = "12345678";

CRYPTOHOST_CP_TABLE g_t;
std::string g_root;
Tovrap11Control g_control;
CK_FUNCTION_LIST* g_f = nullptr;
CK_SESSION_HANDLE g_direct = 0;  // the benchmark's own session on slot 1
HCRYPTPROV g_hProv = 0;          // the container's context for ciphers and hashes
HCRYPTKEY g_h3des = 0, g_hAes = 0;
CK_OBJECT_HANDLE g_signKey = 0;

bool Login() {
  CK_RV rv = g_f->C_Login(g_direct, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kPin)),
                          sizeof kPin - 1);
  return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN;
}

// A context on the container, logged in with the PIN given on it.
bool AcquireLoggedIn(HCRYPTPROV* phProv, DWORD flags) {
  if (!g_t.CPAcquireContext(phProv, kContainer, flags | CRYPT_SILENT, NULL)) return false;
  return g_t.CPSetProvParam(*phProv, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(kPin), 0) != FALSE;
}

// A session key of the given value imported into the context as a
// SIMPLEBLOB wrapped by OpenSSL for the exchange key.
HCRYPTKEY ImportSessionKey(EVP_PKEY* exchange, ALG_ID algid, const Bytes& value) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(exchange, NULL);
  size_t length = static_cast<size_t>(EVP_PKEY_get_size(exchange));
  Bytes wrapped(length);
  bool ok = EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_encrypt(ctx, wrapped.data(), &length, value.data(), value.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return 0;
  BLOBHEADER header = {SIMPLEBLOB, CUR_BLOB_VERSION, 0, algid};
  ALG_ID wrapAlg = CALG_RSA_KEYX;
  Bytes blob(sizeof header + sizeof wrapAlg);
  memcpy(blob.data(), &header, sizeof header);
  memcpy(blob.data() + sizeof header, &wrapAlg, sizeof wrapAlg);
  blob.insert(blob.end(), wrapped.rbegin(), wrapped.rbegin() + static_cast<long>(length));
  HCRYPTKEY hKey = 0;
  if (!g_t.CPImportKey(g_hProv, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &hKey)) return 0;
  return hKey;
}

CK_OBJECT_HANDLE FindSignatureKey() {
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  std::string id = std::string(kContainer) + "2";
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
  CK_OBJECT_HANDLE found[2] = {0, 0};
  CK_ULONG n = 0;
  if (g_f->C_FindObjectsInit(g_direct, t, 2) != CKR_OK) return 0;
  g_f->C_FindObjects(g_direct, found, 2, &n);
  g_f->C_FindObjectsFinal(g_direct);
  return n == 1 ? found[0] : 0;
}

bool SetUp() {
  g_root = benchprovider::SetUpProvider(&g_t);
  if (g_root.empty() || !g_control.Load(CSP_BIN_DIR "/tovrap11.dll")) return false;
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(g_control.module, "C_GetFunctionList"));
  if (getList == nullptr || getList(&g_f) != CKR_OK) return false;
  // The provider initialises the library at its first acquisition.
  HCRYPTPROV hVerify = 0;
  if (!g_t.CPAcquireContext(&hVerify, NULL, CRYPT_VERIFYCONTEXT, NULL)) return false;
  g_t.CPReleaseContext(hVerify, 0);
  if (g_f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &g_direct) != CKR_OK) return false;
  if (!Login()) return false;

  // The PIN given on a silent context logs the token in for the creation.
  if (!g_t.CPAcquireContext(&hVerify, NULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT, NULL) ||
      !g_t.CPSetProvParam(hVerify, PP_SIGNATURE_PIN, reinterpret_cast<const BYTE*>(kPin), 0) ||
      !AcquireLoggedIn(&g_hProv, CRYPT_NEWKEYSET))
    return false;
  g_t.CPReleaseContext(hVerify, 0);
  HCRYPTKEY hSign = 0, hExchange = 0;
  if (!g_t.CPGenKey(g_hProv, AT_SIGNATURE, 2048u << 16, &hSign) ||
      !g_t.CPGenKey(g_hProv, AT_KEYEXCHANGE, 2048u << 16, &hExchange))
    return false;
  DWORD length = 0;
  if (!g_t.CPExportKey(g_hProv, hExchange, 0, PUBLICKEYBLOB, 0, NULL, &length)) return false;
  Bytes blob(length);
  if (!g_t.CPExportKey(g_hProv, hExchange, 0, PUBLICKEYBLOB, 0, blob.data(), &length)) return false;
  example::PKey exchange = example::KeyFromPublicKeyBlob(blob);
  if (!exchange) return false;
  g_h3des = ImportSessionKey(exchange.get(), CALG_3DES, Bytes(24, 0x23));
  g_hAes = ImportSessionKey(exchange.get(), CALG_AES, Bytes(32, 0x11));
  g_signKey = FindSignatureKey();
  return g_h3des != 0 && g_hAes != 0 && g_signKey != 0;
}

// RSA-2048 over a SHA-256 hash. A SHA-256 signature logs the token out and
// closes the context's session, so every signature has a context of its
// own, acquired and logged in untimed; the direct side logs in again
// untimed as well.
void Sign(benchmark::State& state) {
  const Bytes data(32, 0x42);
  Bytes signature(256);
  HCRYPTPROV hProv = 0;
  HCRYPTHASH hHash = 0;
  Side provider;
  provider.prepare = [&] {
    if (hProv != 0) g_t.CPReleaseContext(hProv, 0);
    hProv = 0;
    return AcquireLoggedIn(&hProv, 0) && g_t.CPCreateHash(hProv, CALG_SHA_256, 0, 0, &hHash) &&
           g_t.CPHashData(hProv, hHash, data.data(), static_cast<DWORD>(data.size()), 0);
  };
  provider.run = [&] {
    DWORD length = static_cast<DWORD>(signature.size());
    return g_t.CPSignHash(hProv, hHash, AT_SIGNATURE, NULL, 0, signature.data(), &length) && length == 256;
  };
  // The DigestInfo the provider signs: the SHA-256 prefix and a hash value.
  Bytes digestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  digestInfo.resize(51, 0x5A);
  Side direct;
  direct.prepare = Login;
  direct.run = [&] {
    CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG length = 256;
    return g_f->C_SignInit(g_direct, &m, g_signKey) == CKR_OK &&
           g_f->C_Sign(g_direct, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), signature.data(),
                       &length) == CKR_OK;
  };
  SideBySide(state, 1, provider, direct, Figure::TimeRatio);
  if (hProv != 0) g_t.CPReleaseContext(hProv, 0);
  state.SetLabel("provider time / direct time, goal <= 1.05");
}

// Pieces of one long stream: the provider's CPEncrypt/CPDecrypt without
// Final against the token's Update on an operation of the benchmark's own.
void Bulk(benchmark::State& state, bool aes, bool encrypt) {
  size_t size = static_cast<size_t>(state.range(0));
  HCRYPTKEY hKey = aes ? g_hAes : g_h3des;
  Bytes ivBytes(aes ? 16 : 8, 0);
  CK_MECHANISM m = {aes ? CKM_AES_CBC_PAD : CKM_DES3_CBC_PAD, ivBytes.data(), static_cast<CK_ULONG>(ivBytes.size())};
  CK_OBJECT_HANDLE object = static_cast<CK_OBJECT_HANDLE>(hKey);
  // The session keys are private objects: they need the token logged in.
  if (!Login()) {
    state.SkipWithError("login failed");
    return;
  }
  CK_RV rv = encrypt ? g_f->C_EncryptInit(g_direct, &m, object) : g_f->C_DecryptInit(g_direct, &m, object);
  if (rv != CKR_OK) {
    state.SkipWithError("direct Init failed");
    return;
  }
  Bytes buffer(size + 32, 0x5A), in(size, 0x5A), out(size + 32);
  Side provider;
  provider.run = [&] {
    DWORD length = static_cast<DWORD>(size);
    return encrypt ? g_t.CPEncrypt(g_hProv, hKey, 0, FALSE, 0, buffer.data(), &length,
                                   static_cast<DWORD>(buffer.size())) != FALSE
                   : g_t.CPDecrypt(g_hProv, hKey, 0, FALSE, 0, buffer.data(), &length) != FALSE;
  };
  Side direct;
  direct.run = [&] {
    CK_ULONG length = static_cast<CK_ULONG>(out.size());
    return (encrypt ? g_f->C_EncryptUpdate(g_direct, in.data(), static_cast<CK_ULONG>(size), out.data(), &length)
                    : g_f->C_DecryptUpdate(g_direct, in.data(), static_cast<CK_ULONG>(size), out.data(),
                                           &length)) == CKR_OK;
  };
  SideBySide(state, size < 4096 ? 16 : 1, provider, direct, Figure::SpeedRatio);
  // End both streams; what is left over does not matter.
  if (encrypt) {
    g_f->C_EncryptFinal(g_direct, nullptr, nullptr);
  } else {
    g_f->C_DecryptFinal(g_direct, nullptr, nullptr);
  }
  DWORD length = 0;
  Bytes tail(64);
  if (encrypt) {
    g_t.CPEncrypt(g_hProv, hKey, 0, TRUE, 0, tail.data(), &length, static_cast<DWORD>(tail.size()));
  } else {
    length = aes ? 16 : 8;
    g_t.CPDecrypt(g_hProv, hKey, 0, TRUE, 0, tail.data(), &length);
  }
  state.SetLabel("direct time / provider time, goal >= 0.9");
}

void Encrypt3des(benchmark::State& state) { Bulk(state, false, true); }
void Decrypt3des(benchmark::State& state) { Bulk(state, false, false); }
void EncryptAes256(benchmark::State& state) { Bulk(state, true, true); }
void DecryptAes256(benchmark::State& state) { Bulk(state, true, false); }

void HashSha256(benchmark::State& state) {
  size_t size = static_cast<size_t>(state.range(0));
  Bytes data(size, 0x61);
  HCRYPTHASH hHash = 0;
  if (!g_t.CPCreateHash(g_hProv, CALG_SHA_256, 0, 0, &hHash)) {
    state.SkipWithError("CPCreateHash failed");
    return;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  Side provider;
  provider.run = [&] { return g_t.CPHashData(g_hProv, hHash, data.data(), static_cast<DWORD>(size), 0) != FALSE; };
  Side direct;
  direct.run = [&] { return EVP_DigestUpdate(ctx, data.data(), size) == 1; };
  SideBySide(state, size <= 64 ? 256 : size <= 4096 ? 16 : 1, provider, direct, Figure::SpeedRatio);
  EVP_MD_CTX_free(ctx);
  g_t.CPDestroyHash(g_hProv, hHash);
  state.SetLabel(size <= 64 ? "extra_ns: the frame's own cost per call, goal < 100 ns"
                            : "direct time / provider time, goal >= 0.97");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SetUp()) {
    fprintf(stderr, "cannot set up the provider and the token\n");
    return 1;
  }
  struct Bulk {
    const char* name;
    void (*fn)(benchmark::State&);
  };
  for (const Bulk& b : {Bulk{"Encrypt/3DES", Encrypt3des}, Bulk{"Decrypt/3DES", Decrypt3des},
                        Bulk{"Encrypt/AES256", EncryptAes256}, Bulk{"Decrypt/AES256", DecryptAes256}})
    benchmark::RegisterBenchmark(b.name, b.fn)->Arg(1024)->Arg(65536)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("HashData/SHA256", HashSha256)
      ->Arg(64)
      ->Arg(4096)
      ->Arg(1 << 20)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  // Last: each signature logs the token out.
  benchmark::RegisterBenchmark("SignHash/RSA2048_SHA256", Sign)->UseManualTime()->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_t.CPReleaseContext(g_hProv, 0);
  std::filesystem::remove_all(g_root);
  return 0;
}
