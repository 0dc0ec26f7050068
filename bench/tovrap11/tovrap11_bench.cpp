// The token's own overhead: the same work through tovrap11.dll and through
// OpenSSL directly, on the same key and data.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pkcs11.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Token {
  CK_FUNCTION_LIST* f = nullptr;
  CK_SESSION_HANDLE s = 0;
  EVP_PKEY* rsa = nullptr;
  CK_OBJECT_HANDLE hPriv = 0, hAes = 0, hDes3 = 0;
  Bytes aesKey = Bytes(32, 0x11), des3Key = Bytes(24, 0x23), iv = Bytes(16, 0);

  Token() {
    char dir[] = "/tmp/tovrap11-bench-XXXXXX";
    if (mkdtemp(dir)) setenv("TOVRAP11_STORE_DIR", dir, 1);
    void* m = dlopen((std::string(CSP_BIN_DIR) + "/tovrap11.dll").c_str(), RTLD_NOW);
    if (!m) abort();
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(m, "C_GetFunctionList"))(&f);
    f->C_Initialize(nullptr);
    f->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &s);
    f->C_Login(s, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("12345678")), 8);
    rsa = EVP_RSA_gen(2048);
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,        OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,  OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    CK_ATTRIBUTE_TYPE types[] = {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                 CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    std::vector<Bytes> parts;
    for (const char* n : names) {
      BIGNUM* bn = nullptr;
      EVP_PKEY_get_bn_param(rsa, n, &bn);
      Bytes b(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, b.data());
      BN_free(bn);
      parts.push_back(b);
    }
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_KEY_TYPE kt = CKK_RSA;
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, 4}, {CKA_KEY_TYPE, &kt, 4}};
    for (size_t i = 0; i < parts.size(); ++i)
      t.push_back({types[i], parts[i].data(), static_cast<CK_ULONG>(parts[i].size())});
    f->C_CreateObject(s, t.data(), static_cast<CK_ULONG>(t.size()), &hPriv);
    hAes = Secret(CKK_AES, aesKey);
    hDes3 = Secret(CKK_DES3, des3Key);
  }
  CK_OBJECT_HANDLE Secret(CK_KEY_TYPE kt, Bytes& value) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 4}, {CKA_KEY_TYPE, &kt, 4},
                        {CKA_VALUE, value.data(), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE h = 0;
    f->C_CreateObject(s, t, 3, &h);
    return h;
  }
};

Token& T() {
  static Token t;
  return t;
}

const Bytes kDigestInfo = [] {
  Bytes b = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  b.resize(35, 0x42);
  return b;
}();

void RsaSignToken(benchmark::State& st) {
  Token& t = T();
  Bytes in = kDigestInfo, sig(256);
  CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
  for (auto _ : st) {
    CK_ULONG n = 256;
    if (t.f->C_SignInit(t.s, &m, t.hPriv) != CKR_OK ||
        t.f->C_Sign(t.s, in.data(), static_cast<CK_ULONG>(in.size()), sig.data(), &n) != CKR_OK)
      st.SkipWithError("token sign failed");
  }
}

void RsaSignOpenSsl(benchmark::State& st) {
  Token& t = T();
  Bytes sig(256);
  for (auto _ : st) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(t.rsa, nullptr);
    size_t n = sig.size();
    EVP_PKEY_sign_init(c);
    EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING);
    if (EVP_PKEY_sign(c, sig.data(), &n, kDigestInfo.data(), kDigestInfo.size()) != 1) st.SkipWithError("sign");
    EVP_PKEY_CTX_free(c);
  }
}

void BulkToken(benchmark::State& st, bool aes) {
  Token& t = T();
  size_t len = static_cast<size_t>(st.range(0));
  Bytes in(len, 0x5A), out(len + 16);
  CK_MECHANISM m{aes ? CKM_AES_CBC_PAD : CKM_DES3_CBC_PAD, t.iv.data(), aes ? 16u : 8u};
  for (auto _ : st) {
    CK_ULONG n = static_cast<CK_ULONG>(out.size());
    if (t.f->C_EncryptInit(t.s, &m, aes ? t.hAes : t.hDes3) != CKR_OK ||
        t.f->C_Encrypt(t.s, in.data(), static_cast<CK_ULONG>(len), out.data(), &n) != CKR_OK)
      st.SkipWithError("token encrypt failed");
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * len));
}

void BulkOpenSsl(benchmark::State& st, bool aes) {
  Token& t = T();
  size_t len = static_cast<size_t>(st.range(0));
  Bytes in(len, 0x5A), out(len + 16);
  const EVP_CIPHER* cipher = aes ? EVP_aes_256_cbc() : EVP_des_ede3_cbc();
  for (auto _ : st) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    EVP_EncryptInit_ex(c, cipher, nullptr, aes ? t.aesKey.data() : t.des3Key.data(), t.iv.data());
    EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(len));
    EVP_EncryptFinal_ex(c, out.data() + n, &m);
    EVP_CIPHER_CTX_free(c);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * len));
}

void AesToken(benchmark::State& st) { BulkToken(st, true); }
void AesOpenSsl(benchmark::State& st) { BulkOpenSsl(st, true); }
void Des3Token(benchmark::State& st) { BulkToken(st, false); }
void Des3OpenSsl(benchmark::State& st) { BulkOpenSsl(st, false); }

}  // namespace

BENCHMARK(RsaSignToken)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaSignOpenSsl)->Unit(benchmark::kMicrosecond);
BENCHMARK(AesToken)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(AesOpenSsl)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(Des3Token)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK(Des3OpenSsl)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
