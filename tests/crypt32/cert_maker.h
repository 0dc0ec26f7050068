// Certificates made in the test with OpenSSL.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

namespace crypt32test {

using Bytes = std::vector<BYTE>;

struct NameEntry {
  std::string field;  // short name: CN, OU, O, emailAddress, C, L
  std::string value;  // UTF-8, or the raw bytes when type is not an MBSTRING_ kind
  int type = 0;       // 0: UTF-8 text
};

struct Extension {
  std::string name;   // extendedKeyUsage, subjectAltName, ...
  std::string value;  // OpenSSL configuration syntax, "DER:..." for raw bytes
};

struct CertSpec {
  std::vector<NameEntry> subject{{"CN", "Alice"}};
  std::vector<NameEntry> issuer{{"CN", "RootCA"}};
  std::string notBefore = "20200101000000Z";
  std::string notAfter = "20300101000000Z";
  long serial = 0x0102;
  std::vector<Extension> extensions{};
};

Bytes MakeCert(const CertSpec& spec);

// The DER encodings of the certificate's subject and issuer, as OpenSSL
// reads them.
Bytes SubjectDer(const Bytes& cert);
Bytes IssuerDer(const Bytes& cert);

// A context that is released at the end of the scope.
struct Context {
  explicit Context(const Bytes& der)
      : p(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), (DWORD)der.size())) {}
  ~Context() { CertFreeCertificateContext(p); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  PCCERT_CONTEXT p;
};

}  // namespace crypt32test
