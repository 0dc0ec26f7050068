// Certificate contexts: the fields they carry, bad encodings, the simple
// display name and the enhanced key usage.
#include <gtest/gtest.h>

#include <openssl/asn1.h>

#include <cstring>
#include <memory>

#include "cert_maker.h"

using namespace crypt32test;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

ULONGLONG Ticks(const FILETIME& t) { return (ULONGLONG)t.dwHighDateTime << 32 | t.dwLowDateTime; }

Bytes BlobBytes(const CRYPT_DATA_BLOB& b) { return Bytes(b.pbData, b.pbData + b.cbData); }

}  // namespace

TEST(CertContext, CarriesTheCertificatesFields) {
  CertSpec spec;
  spec.notAfter = "20300615123000Z";
  spec.extensions = {{"extendedKeyUsage", "clientAuth"}, {"subjectAltName", "critical,DNS:host.example"}};
  Bytes der = MakeCert(spec);
  Context ctx(der);
  ASSERT_NE(ctx.p, nullptr);
  EXPECT_EQ(ctx.p->dwCertEncodingType, kEncoding);
  ASSERT_EQ(ctx.p->cbCertEncoded, der.size());
  EXPECT_EQ(memcmp(ctx.p->pbCertEncoded, der.data(), der.size()), 0);
  EXPECT_EQ(ctx.p->hCertStore, nullptr);

  const CERT_INFO* info = ctx.p->pCertInfo;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->dwVersion, (DWORD)CERT_V3);
  EXPECT_EQ(BlobBytes(info->SerialNumber), (Bytes{0x02, 0x01})) << "serial number least significant byte first";
  EXPECT_STREQ(info->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
  EXPECT_EQ(info->SignatureAlgorithm.Parameters.cbData, 0u);
  EXPECT_EQ(BlobBytes(info->Subject), SubjectDer(der));
  EXPECT_EQ(BlobBytes(info->Issuer), IssuerDer(der));
  // 2020-01-01 00:00:00 UTC and 2030-06-15 12:30:00 UTC in 100 ns steps from 1601.
  EXPECT_EQ(Ticks(info->NotBefore), 132223104000000000ULL);
  EXPECT_EQ(Ticks(info->NotAfter), (1907757000ULL + 11644473600ULL) * 10000000ULL);

  const CERT_PUBLIC_KEY_INFO& key = info->SubjectPublicKeyInfo;
  EXPECT_STREQ(key.Algorithm.pszObjId, "1.2.840.10045.2.1");
  // The named curve's OID, P-256.
  EXPECT_EQ(BlobBytes(key.Algorithm.Parameters), (Bytes{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}));
  EXPECT_EQ(key.PublicKey.cbData, 65u);
  EXPECT_EQ(key.PublicKey.pbData[0], 0x04);
  EXPECT_EQ(key.PublicKey.cUnusedBits, 0u);
  EXPECT_EQ(info->IssuerUniqueId.cbData, 0u);

  ASSERT_EQ(info->cExtension, 2u);
  EXPECT_STREQ(info->rgExtension[0].pszObjId, szOID_ENHANCED_KEY_USAGE);
  EXPECT_FALSE(info->rgExtension[0].fCritical);
  PCERT_EXTENSION san = CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  ASSERT_EQ(san, &info->rgExtension[1]);
  EXPECT_TRUE(san->fCritical);
  // The extension's value: the GeneralNames SEQUENCE, without the OCTET STRING around it.
  Bytes expected{0x30, 0x0E, 0x82, 0x0C};
  expected.insert(expected.end(), {'h', 'o', 's', 't', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e'});
  EXPECT_EQ(BlobBytes(san->Value), expected);

  SetLastError(0);
  EXPECT_EQ(CertFindExtension("2.5.29.19", info->cExtension, info->rgExtension), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST(CertContext, ReleaseTakesOnlyLiveContextsOfItsOwn) {
  Bytes der = MakeCert({});
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, der.data(), (DWORD)der.size());
  ASSERT_NE(ctx, nullptr);
  EXPECT_TRUE(CertFreeCertificateContext(ctx));
  EXPECT_FALSE(CertFreeCertificateContext(ctx)) << "a second release";
  EXPECT_EQ(GetLastError(), (DWORD)E_INVALIDARG);
  CERT_CONTEXT foreign{};
  EXPECT_FALSE(CertFreeCertificateContext(&foreign));
  EXPECT_TRUE(CertFreeCertificateContext(nullptr));
}

TEST(CertContext, NotBeforeOrdersAsTheDatesDo) {
  // UTCTime and GeneralizedTime dates, in ascending order.
  const char* dates[] = {"19500101000000Z", "19991231235959Z", "20200101000000Z", "20200101000001Z",
                         "20491231235959Z", "20500101000000Z", "21060207062816Z"};
  std::vector<std::unique_ptr<Context>> contexts;
  for (const char* date : dates) {
    CertSpec spec;
    spec.notBefore = date;
    spec.notAfter = "99991231235959Z";
    contexts.push_back(std::make_unique<Context>(MakeCert(spec)));
    ASSERT_NE(contexts.back()->p, nullptr) << date;
  }
  for (size_t i = 0; i < contexts.size(); ++i) {
    const FILETIME& a = contexts[i]->p->pCertInfo->NotBefore;
    EXPECT_EQ(CompareFileTime(&a, &a), 0);
    for (size_t j = i + 1; j < contexts.size(); ++j) {
      const FILETIME& b = contexts[j]->p->pCertInfo->NotBefore;
      EXPECT_LT(CompareFileTime(&a, &b), 0) << dates[i] << " before " << dates[j];
      EXPECT_GT(CompareFileTime(&b, &a), 0);
    }
  }
}

TEST(CertContext, RefusesWhatIsNoCertificate) {
  struct Case {
    const char* what;
    DWORD encoding;
    Bytes der;
    bool nullData;
    DWORD error;
  } cases[] = {
      {"no data", kEncoding, {}, true, (DWORD)E_INVALIDARG},
      {"PKCS #7 encoding alone", PKCS_7_ASN_ENCODING, MakeCert({}), false, (DWORD)E_INVALIDARG},
      {"no bytes", kEncoding, {}, false, CRYPT_E_ASN1_EOD},
      {"one byte", kEncoding, {0x30}, false, CRYPT_E_ASN1_EOD},
      {"not a SEQUENCE", kEncoding, {0x04, 0x03, 'a', 'b', 'c'}, false, CRYPT_E_ASN1_BADTAG},
      {"text", kEncoding, {'h', 'e', 'l', 'l', 'o'}, false, CRYPT_E_ASN1_BADTAG},
      {"longer than its bytes", kEncoding, {0x30, 0x82, 0x10, 0x00, 0x30, 0x00}, false, CRYPT_E_ASN1_EOD},
      {"five length bytes", kEncoding, {0x30, 0x85, 0, 0, 0, 0, 2}, false, CRYPT_E_ASN1_CORRUPT},
      {"indefinite length", kEncoding, {0x30, 0x80, 0x00, 0x00}, false, CRYPT_E_ASN1_CORRUPT},
      {"a SEQUENCE of something else", kEncoding, {0x30, 0x03, 0x02, 0x01, 0x01}, false, CRYPT_E_ASN1_CORRUPT},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // Exactly as many bytes as the case holds, so a read past them shows.
    std::unique_ptr<BYTE[]> data(c.der.empty() ? nullptr : new BYTE[c.der.size()]);
    if (!c.der.empty()) memcpy(data.get(), c.der.data(), c.der.size());
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(c.encoding, c.nullData ? nullptr : data.get(),
                                                      c.nullData ? 10 : (DWORD)c.der.size());
    EXPECT_EQ(ctx, nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    CertFreeCertificateContext(ctx);
  }
}

TEST(CertContext, TruncatedCertificateFailsAtEveryLength) {
  Bytes der = MakeCert({.extensions = {{"subjectAltName", "email:a@b.example"}}});
  for (size_t n = 0; n < der.size(); ++n) {
    std::unique_ptr<BYTE[]> prefix(new BYTE[n + 1]);
    memcpy(prefix.get(), der.data(), n);
    SetLastError(0);
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, prefix.get(), (DWORD)n);
    EXPECT_EQ(ctx, nullptr) << n << " bytes";
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD) << n << " bytes";
    CertFreeCertificateContext(ctx);
  }
}

TEST(CertContext, TakesTheCertificateOutOfLongerData) {
  Bytes der = MakeCert({});
  Bytes longer = der;
  longer.insert(longer.end(), {0xFF, 0xFF, 0xFF});
  Context ctx(longer);
  ASSERT_NE(ctx.p, nullptr);
  EXPECT_EQ(ctx.p->cbCertEncoded, der.size());
}

TEST(CertContext, DamagedInnerBytesFailOrDecodeWithinTheBuffer) {
  // Every byte in turn set to 0xFF: each either still decodes or fails with a
  // decoder error; none reads past the certificate.
  Bytes der = MakeCert({.extensions = {{"extendedKeyUsage", "clientAuth"}}});
  for (size_t i = 0; i < der.size(); ++i) {
    std::unique_ptr<BYTE[]> copy(new BYTE[der.size()]);
    memcpy(copy.get(), der.data(), der.size());
    copy[i] = 0xFF;
    PCCERT_CONTEXT ctx = CertCreateCertificateContext(kEncoding, copy.get(), (DWORD)der.size());
    if (ctx == nullptr) {
      DWORD error = GetLastError();
      EXPECT_TRUE(error == CRYPT_E_ASN1_BADTAG || error == CRYPT_E_ASN1_EOD || error == CRYPT_E_ASN1_CORRUPT)
          << "byte " << i << ": 0x" << std::hex << error;
    }
    CertFreeCertificateContext(ctx);
  }
}

// ---------------------------------------------------------------- names

TEST(CertName, SimpleDisplayNameTakesTheFirstAttributeOfTheRule) {
  struct Case {
    const char* what;
    std::vector<NameEntry> name;
    const char* expected;
  } cases[] = {
      {"common name first", {{"C", "DE"}, {"O", "Acme"}, {"OU", "Dev"}, {"CN", "Alice"}, {"emailAddress", "a@x.example"}},
       "Alice"},
      {"then the unit", {{"O", "Acme"}, {"OU", "Dev"}, {"emailAddress", "a@x.example"}}, "Dev"},
      {"then the organisation", {{"C", "DE"}, {"emailAddress", "a@x.example"}, {"O", "Acme"}}, "Acme"},
      {"then the e-mail address", {{"C", "DE"}, {"emailAddress", "alice@mail.example"}}, "alice@mail.example"},
      {"then the first attribute", {{"L", "Berlin"}, {"C", "DE"}}, "Berlin"},
      {"an empty common name is passed over", {{"CN", "", V_ASN1_UTF8STRING}, {"O", "Acme"}}, "Acme"},
      {"the first of two common names", {{"CN", "Alice"}, {"CN", "Bob"}}, "Alice"},
      {"UTF-8 text", {{"CN", "J\xC3\xBCrgen"}}, "J\xC3\xBCrgen"},
      {"a BMPString", {{"CN", std::string("\0Z\0o\0\xEB", 6), V_ASN1_BMPSTRING}}, "Zo\xC3\xAB"},
      {"no attribute", {}, ""},
  };
  for (const Case& c : cases) {
    for (DWORD flags : {0u, (DWORD)CERT_NAME_ISSUER_FLAG}) {
      CertSpec spec;
      (flags ? spec.issuer : spec.subject) = c.name;
      Context ctx(MakeCert(spec));
      ASSERT_NE(ctx.p, nullptr) << c.what;
      char name[128];
      memset(name, 'x', sizeof name);
      DWORD n = CertGetNameStringA(ctx.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name, sizeof name);
      EXPECT_STREQ(name, c.expected) << c.what << (flags ? " (issuer)" : " (subject)");
      EXPECT_EQ(n, strlen(c.expected) + 1) << c.what;
    }
  }
}

TEST(CertName, SubjectAndIssuerMakeTheLabel) {
  Context ctx(MakeCert({}));
  char subject[64], issuer[64];
  ASSERT_EQ(CertGetNameStringA(ctx.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject), 6u);
  ASSERT_EQ(CertGetNameStringA(ctx.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, issuer,
                               sizeof issuer),
            7u);
  EXPECT_EQ(std::string(subject) + "'s" + issuer + " ID", "Alice'sRootCA ID");
}

TEST(CertName, FollowsTheBufferRules) {
  Context alice(MakeCert({}));
  Context jurgen(MakeCert({.subject = {{"CN", "J\xC3\xBCrgen"}}}));
  Context nobody(MakeCert({.subject = {}}));
  struct Case {
    const char* what;
    PCCERT_CONTEXT ctx;
    DWORD type;
    bool buffer;
    DWORD size;
    DWORD result;
    const char* text;  // what the buffer holds afterwards
  } cases[] = {
      {"no buffer asks for the size", alice.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, false, 100, 6, nullptr},
      {"size 0 asks for the size", alice.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 0, 6, "untouched"},
      {"an exact buffer", alice.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 6, 6, "Alice"},
      {"a short buffer is cut", alice.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 3, 3, "Al"},
      {"a one-character buffer", alice.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 1, 1, ""},
      {"a cut between characters", jurgen.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 3, 2, "J"},
      {"an empty name's size", nobody.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, false, 0, 1, nullptr},
      {"an empty name", nobody.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 10, 1, ""},
      {"no context", nullptr, CERT_NAME_SIMPLE_DISPLAY_TYPE, true, 10, 1, ""},
      {"another name type", alice.p, 1 /* e-mail */, true, 10, 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[16];
    strcpy(buffer, "untouched");
    DWORD n = CertGetNameStringA(c.ctx, c.type, 0, nullptr, c.buffer ? buffer : nullptr, c.size);
    EXPECT_EQ(n, c.result) << c.what;
    if (c.text) {
      EXPECT_STREQ(buffer, c.text) << c.what;
    }
  }
}

// ---------------------------------------------------------------- key usage

namespace {

struct Usage {
  BOOL ok;
  DWORD error;
  std::vector<std::string> oids;
};

// The size query, then the value into a block of exactly that size.
Usage GetUsage(PCCERT_CONTEXT ctx) {
  Usage u{};
  DWORD size = 0;
  SetLastError(0xDEAD);
  if (!CertGetEnhancedKeyUsage(ctx, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
    u.error = GetLastError();
    return u;
  }
  std::unique_ptr<BYTE[]> block(new BYTE[size]);
  auto* usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(block.get());
  SetLastError(0xDEAD);
  u.ok = CertGetEnhancedKeyUsage(ctx, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size);
  u.error = GetLastError();
  if (u.ok)
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) u.oids.push_back(usage->rgpszUsageIdentifier[i]);
  return u;
}

}  // namespace

TEST(CertUsage, ListsTheExtensionsUsagesAndTellsAnAbsentOneApart) {
  struct Case {
    const char* what;
    std::vector<Extension> extensions;
    std::vector<std::string> oids;
    DWORD error;  // after the value call
  } cases[] = {
      {"smart-card logon and client authentication",
       {{"extendedKeyUsage", "1.3.6.1.4.1.311.20.2.2,clientAuth"}},
       {szOID_KP_SMARTCARD_LOGON, "1.3.6.1.5.5.7.3.2"},
       0xDEAD},
      {"another usage only", {{"extendedKeyUsage", "emailProtection"}}, {"1.3.6.1.5.5.7.3.4"}, 0xDEAD},
      {"no extension: good for every use", {{"subjectAltName", "DNS:host.example"}}, {}, CRYPT_E_NOT_FOUND},
      {"an extension with no usage: good for none", {{"extendedKeyUsage", "DER:30:00"}}, {}, 0},
  };
  for (const Case& c : cases) {
    Context ctx(MakeCert({.extensions = c.extensions}));
    Usage u = GetUsage(ctx.p);
    EXPECT_TRUE(u.ok) << c.what;
    EXPECT_EQ(u.oids, c.oids) << c.what;
    EXPECT_EQ(u.error, c.error) << c.what;
  }
}

TEST(CertUsage, FollowsTheBufferRulesAndRefusesBadInput) {
  Context ctx(MakeCert({.extensions = {{"extendedKeyUsage", "1.3.6.1.4.1.311.20.2.2"}}}));
  DWORD need = 0;
  ASSERT_TRUE(CertGetEnhancedKeyUsage(ctx.p, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &need));
  EXPECT_EQ(need, sizeof(CERT_ENHKEY_USAGE) + sizeof(LPSTR) + strlen(szOID_KP_SMARTCARD_LOGON) + 1);
  std::unique_ptr<BYTE[]> block(new BYTE[need]);
  memset(block.get(), 0xCC, need);
  DWORD size = need - 1;
  EXPECT_FALSE(CertGetEnhancedKeyUsage(ctx.p, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG,
                                       reinterpret_cast<PCERT_ENHKEY_USAGE>(block.get()), &size));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(size, need);
  EXPECT_EQ(block[0], 0xCC) << "a short buffer is left alone";

  Context badTag(MakeCert({.extensions = {{"extendedKeyUsage", "DER:04:00"}}}));
  Context badContent(MakeCert({.extensions = {{"extendedKeyUsage", "DER:30:03:02:01:01"}}}));
  struct Case {
    const char* what;
    PCCERT_CONTEXT ctx;
    DWORD* size;
    DWORD error;
  } cases[] = {
      {"an extension that is no SEQUENCE", badTag.p, &size, CRYPT_E_ASN1_BADTAG},
      {"a SEQUENCE of no identifiers", badContent.p, &size, CRYPT_E_ASN1_CORRUPT},
      {"no context", nullptr, &size, (DWORD)E_INVALIDARG},
      {"no size", ctx.p, nullptr, (DWORD)E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CertGetEnhancedKeyUsage(c.ctx, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, c.size)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}
