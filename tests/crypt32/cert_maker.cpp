#include "cert_maker.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace crypt32test {
namespace {

EVP_PKEY* Key() {
  static EVP_PKEY* key = EVP_EC_gen("P-256");
  return key;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void FillName(X509_NAME* name, const std::vector<NameEntry>& entries) {
  for (const NameEntry& e : entries)
    Check(X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type ? e.type : MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(e.value.data()), (int)e.value.size(), -1,
                                     0) == 1,
          "name entry");
}

template <class F>
Bytes NameDer(const Bytes& cert, F get) {
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, (long)cert.size());
  Check(x != nullptr, "decode");
  unsigned char* out = nullptr;
  int n = i2d_X509_NAME(get(x), &out);
  Bytes der(out, out + n);
  OPENSSL_free(out);
  X509_free(x);
  return der;
}

}  // namespace

Bytes MakeCert(const CertSpec& spec) {
  X509* x = X509_new();
  Check(x && X509_set_version(x, 2) == 1, "version");
  Check(ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial) == 1, "serial");
  FillName(X509_get_subject_name(x), spec.subject);
  FillName(X509_get_issuer_name(x), spec.issuer);
  Check(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), spec.notBefore.c_str()) == 1, "notBefore");
  Check(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), spec.notAfter.c_str()) == 1, "notAfter");
  Check(X509_set_pubkey(x, Key()) == 1, "key");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (const Extension& e : spec.extensions) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, &ctx, e.name.c_str(), e.value.c_str());
    Check(ext != nullptr && X509_add_ext(x, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
  }
  Check(X509_sign(x, Key(), EVP_sha256()) > 0, "sign");
  unsigned char* out = nullptr;
  int n = i2d_X509(x, &out);
  Check(n > 0, "encode");
  Bytes der(out, out + n);
  OPENSSL_free(out);
  X509_free(x);
  return der;
}

Bytes SubjectDer(const Bytes& cert) { return NameDer(cert, X509_get_subject_name); }
Bytes IssuerDer(const Bytes& cert) { return NameDer(cert, X509_get_issuer_name); }

}  // namespace crypt32test
