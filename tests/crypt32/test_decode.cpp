// CryptDecodeObject: the alternative-name extension and string values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cert_maker.h"

using namespace crypt32test;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// An aligned heap block of exactly the given size, so that a write past it shows.
struct Block {
  explicit Block(size_t n) : size(n), data(new BYTE[n ? n : 1]) { memset(data.get(), 0xCC, n); }
  template <class T>
  T* As() const {
    return reinterpret_cast<T*>(data.get());
  }
  bool Holds(const void* p, size_t n) const {
    auto* b = static_cast<const BYTE*>(p);
    return b >= data.get() && b + n <= data.get() + size;
  }
  size_t size;
  std::unique_ptr<BYTE[]> data;
};

// The size query, then the value into a block of exactly that size.
std::unique_ptr<Block> Decode(LPCSTR type, const Bytes& der, DWORD* error = nullptr) {
  DWORD size = 0;
  if (!CryptDecodeObject(kEncoding, type, der.data(), (DWORD)der.size(), 0, nullptr, &size)) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  auto block = std::make_unique<Block>(size);
  DWORD given = size;
  if (!CryptDecodeObject(kEncoding, type, der.data(), (DWORD)der.size(), 0, block->data.get(), &given)) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  EXPECT_EQ(given, size);
  return block;
}

Bytes AltNameValue(const Bytes& cert) {
  Context ctx(cert);
  EXPECT_NE(ctx.p, nullptr);
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, ctx.p->pCertInfo->cExtension, ctx.p->pCertInfo->rgExtension);
  EXPECT_NE(ext, nullptr);
  return ext ? Bytes(ext->Value.pbData, ext->Value.pbData + ext->Value.cbData) : Bytes();
}

// A short string value: tag, length, bytes.
Bytes StringDer(BYTE tag, const std::string& text) {
  Bytes der(text.size() + 2);
  der[0] = tag;
  der[1] = (BYTE)text.size();
  memcpy(der.data() + 2, text.data(), text.size());
  return der;
}

const char kUpnSan[] =
    "otherName:1.3.6.1.4.1.311.20.2.3;UTF8:alice@corp.example,email:alice@mail.example,DNS:host.example,"
    "IP:10.1.2.3,URI:http://x.example/,RID:1.2.3.4,otherName:1.2.3.5;OCTETSTRING:AB";

}  // namespace

TEST(DecodeAltName, GivesEveryEntryInOneSelfContainedBlock) {
  Bytes value = AltNameValue(MakeCert({.extensions = {{"subjectAltName", kUpnSan}}}));
  for (LPCSTR type : {X509_ALTERNATE_NAME, (LPCSTR)szOID_SUBJECT_ALT_NAME2}) {
    Bytes input = value;
    std::unique_ptr<Block> block = Decode(type, input);
    ASSERT_NE(block, nullptr);
    std::fill(input.begin(), input.end(), 0);  // the result must not point into the input

    auto* info = block->As<CERT_ALT_NAME_INFO>();
    ASSERT_EQ(info->cAltEntry, 7u);
    ASSERT_TRUE(block->Holds(info->rgAltEntry, 7 * sizeof(CERT_ALT_NAME_ENTRY)));
    const CERT_ALT_NAME_ENTRY* e = info->rgAltEntry;

    ASSERT_EQ(e[0].dwAltNameChoice, (DWORD)CERT_ALT_NAME_OTHER_NAME);
    ASSERT_TRUE(block->Holds(e[0].pOtherName, sizeof(CERT_OTHER_NAME)));
    EXPECT_STREQ(e[0].pOtherName->pszObjId, szOID_NT_PRINCIPAL_NAME);
    Bytes upn = StringDer(0x0C, "alice@corp.example");
    const CRYPT_OBJID_BLOB& v = e[0].pOtherName->Value;
    ASSERT_TRUE(block->Holds(v.pbData, v.cbData));
    EXPECT_EQ(Bytes(v.pbData, v.pbData + v.cbData), upn) << "the value without its explicit tag";

    EXPECT_EQ(e[1].dwAltNameChoice, (DWORD)CERT_ALT_NAME_RFC822_NAME);
    EXPECT_TRUE(block->Holds(e[1].pwszRfc822Name, sizeof(WCHAR)));
    EXPECT_STREQ(e[1].pwszRfc822Name, L"alice@mail.example");
    EXPECT_EQ(e[2].dwAltNameChoice, (DWORD)CERT_ALT_NAME_DNS_NAME);
    EXPECT_STREQ(e[2].pwszDNSName, L"host.example");
    EXPECT_EQ(e[3].dwAltNameChoice, (DWORD)CERT_ALT_NAME_IP_ADDRESS);
    EXPECT_EQ(Bytes(e[3].IPAddress.pbData, e[3].IPAddress.pbData + e[3].IPAddress.cbData), (Bytes{10, 1, 2, 3}));
    EXPECT_EQ(e[4].dwAltNameChoice, (DWORD)CERT_ALT_NAME_URL);
    EXPECT_STREQ(e[4].pwszURL, L"http://x.example/");
    EXPECT_EQ(e[5].dwAltNameChoice, (DWORD)CERT_ALT_NAME_REGISTERED_ID);
    EXPECT_STREQ(e[5].pszRegisteredID, "1.2.3.4");
    EXPECT_EQ(e[6].dwAltNameChoice, (DWORD)CERT_ALT_NAME_OTHER_NAME);
    EXPECT_STREQ(e[6].pOtherName->pszObjId, "1.2.3.5");
  }
}

TEST(DecodeAltName, TheUpnDecodesIntoTheBufferSizeTheSlotUses) {
  // The other-name value as a string, into 260 bytes: the structure and the
  // wide text with its NUL must fit, so 58 characters do and 59 do not.
  struct Case {
    size_t length;
    BOOL ok;
  } cases[] = {{18, TRUE}, {58, TRUE}, {59, FALSE}};
  for (const Case& c : cases) {
    std::string upn(c.length - 12, 'u');
    upn += "@corp.exampl";
    Bytes der = StringDer(0x0C, upn);
    alignas(8) BYTE buffer[260];
    DWORD size = sizeof buffer;
    BOOL ok = CryptDecodeObject(kEncoding, X509_UNICODE_ANY_STRING, der.data(), (DWORD)der.size(), 0, buffer, &size);
    EXPECT_EQ(ok, c.ok) << c.length;
    if (ok) {
      auto* value = reinterpret_cast<CERT_NAME_VALUE*>(buffer);
      EXPECT_EQ(value->dwValueType, (DWORD)CERT_RDN_UTF8_STRING);
      EXPECT_EQ(value->Value.cbData, c.length * sizeof(WCHAR));
      EXPECT_EQ(std::wstring(reinterpret_cast<LPCWSTR>(value->Value.pbData)), std::wstring(upn.begin(), upn.end()));
    } else {
      EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
      EXPECT_EQ(size, sizeof(CERT_NAME_VALUE) + (c.length + 1) * sizeof(WCHAR));
    }
  }
}

TEST(DecodeAltName, AShortBufferGetsTheSizeAndIsLeftAlone) {
  Bytes value = AltNameValue(MakeCert({.extensions = {{"subjectAltName", kUpnSan}}}));
  DWORD need = 0;
  ASSERT_TRUE(CryptDecodeObject(kEncoding, X509_ALTERNATE_NAME, value.data(), (DWORD)value.size(), 0, nullptr, &need));
  Block block(need);
  DWORD size = need - 1;
  EXPECT_FALSE(
      CryptDecodeObject(kEncoding, X509_ALTERNATE_NAME, value.data(), (DWORD)value.size(), 0, block.data.get(), &size));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MORE_DATA);
  EXPECT_EQ(size, need);
  for (size_t i = 0; i < need; ++i) ASSERT_EQ(block.data[i], 0xCC) << i;
}

TEST(DecodeAltName, RefusesBadInputAndUnknownTypes) {
  Bytes good = AltNameValue(MakeCert({.extensions = {{"subjectAltName", "email:a@b.example"}}}));
  DWORD size = 0;
  struct Case {
    const char* what;
    DWORD encoding;
    LPCSTR type;
    Bytes der;
    DWORD flags;
    DWORD* size;
    DWORD error;
  } cases[] = {
      {"no bytes", kEncoding, X509_ALTERNATE_NAME, {}, 0, &size, CRYPT_E_ASN1_EOD},
      {"not a SEQUENCE", kEncoding, X509_ALTERNATE_NAME, {0x04, 0x00}, 0, &size, CRYPT_E_ASN1_BADTAG},
      {"longer than its bytes", kEncoding, X509_ALTERNATE_NAME, {0x30, 0x05, 0x81, 0x01}, 0, &size, CRYPT_E_ASN1_EOD},
      {"an unknown choice", kEncoding, X509_ALTERNATE_NAME, {0x30, 0x03, 0x8A, 0x01, 0x41}, 0, &size,
       CRYPT_E_ASN1_CORRUPT},
      {"another structure type", kEncoding, (LPCSTR)13, good, 0, &size, (DWORD)ERROR_FILE_NOT_FOUND},
      {"another OID", kEncoding, szOID_ISSUER_ALT_NAME2, good, 0, &size, (DWORD)ERROR_FILE_NOT_FOUND},
      {"no structure type", kEncoding, nullptr, good, 0, &size, (DWORD)ERROR_FILE_NOT_FOUND},
      {"PKCS #7 encoding alone", PKCS_7_ASN_ENCODING, X509_ALTERNATE_NAME, good, 0, &size, (DWORD)ERROR_FILE_NOT_FOUND},
      {"the allocation flag", kEncoding, X509_ALTERNATE_NAME, good, CRYPT_DECODE_ALLOC_FLAG, &size,
       (DWORD)E_INVALIDARG},
      {"no size", kEncoding, X509_ALTERNATE_NAME, good, 0, nullptr, (DWORD)E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    std::unique_ptr<BYTE[]> data(new BYTE[c.der.size() + 1]);
    if (!c.der.empty()) memcpy(data.get(), c.der.data(), c.der.size());
    EXPECT_FALSE(CryptDecodeObject(c.encoding, c.type, data.get(), (DWORD)c.der.size(), c.flags, nullptr, c.size))
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Every shorter prefix of a good value ends early.
  for (size_t n = 0; n < good.size(); ++n) {
    std::unique_ptr<BYTE[]> prefix(new BYTE[n + 1]);
    memcpy(prefix.get(), good.data(), n);
    EXPECT_FALSE(CryptDecodeObject(kEncoding, X509_ALTERNATE_NAME, prefix.get(), (DWORD)n, 0, nullptr, &size)) << n;
    EXPECT_EQ(GetLastError(), CRYPT_E_ASN1_EOD) << n;
  }
}

TEST(DecodeString, GivesWideTextForTheStringTypes) {
  struct Case {
    const char* what;
    Bytes der;
    DWORD type;
    std::wstring text;
  } cases[] = {
      {"UTF8String", {0x0C, 0x07, 'J', 0xC3, 0xBC, 'r', 'g', 'e', 'n'}, CERT_RDN_UTF8_STRING, L"J\u00FCrgen"},
      {"empty UTF8String", {0x0C, 0x00}, CERT_RDN_UTF8_STRING, L""},
      {"BMPString", {0x1E, 0x06, 0x00, 'Z', 0x00, 'o', 0x00, 0xEB}, CERT_RDN_BMP_STRING, L"Zo\u00EB"},
      {"BMPString surrogate pair", {0x1E, 0x04, 0xD8, 0x3D, 0xDE, 0x00}, CERT_RDN_BMP_STRING, L"\U0001F600"},
      {"IA5String", {0x16, 0x03, 'a', '@', 'b'}, CERT_RDN_IA5_STRING, L"a@b"},
      {"PrintableString", {0x13, 0x02, 'A', 'B'}, CERT_RDN_PRINTABLE_STRING, L"AB"},
      {"TeletexString as Latin-1", {0x14, 0x01, 0xE9}, CERT_RDN_TELETEX_STRING, L"\u00E9"},
      {"UniversalString", {0x1C, 0x04, 0x00, 0x01, 0xF6, 0x00}, CERT_RDN_UNIVERSAL_STRING, L"\U0001F600"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Block> block = Decode(X509_UNICODE_ANY_STRING, c.der);
    ASSERT_NE(block, nullptr) << c.what;
    auto* value = block->As<CERT_NAME_VALUE>();
    EXPECT_EQ(value->dwValueType, c.type) << c.what;
    ASSERT_EQ(value->Value.cbData, c.text.size() * sizeof(WCHAR)) << c.what;
    ASSERT_TRUE(block->Holds(value->Value.pbData, value->Value.cbData + sizeof(WCHAR))) << c.what;
    EXPECT_EQ(std::wstring(reinterpret_cast<LPCWSTR>(value->Value.pbData)), c.text) << c.what;
  }
}

TEST(DecodeString, KeepsAnOctetStringsBytesAndRefusesOtherData) {
  std::unique_ptr<Block> block = Decode(X509_UNICODE_ANY_STRING, {0x04, 0x03, 0x01, 0x02, 0x03});
  ASSERT_NE(block, nullptr);
  auto* value = block->As<CERT_NAME_VALUE>();
  EXPECT_EQ(value->dwValueType, (DWORD)CERT_RDN_OCTET_STRING);
  EXPECT_EQ(Bytes(value->Value.pbData, value->Value.pbData + value->Value.cbData), (Bytes{1, 2, 3}));

  struct Case {
    const char* what;
    Bytes der;
    DWORD error;
  } cases[] = {
      {"no bytes", {}, CRYPT_E_ASN1_EOD},
      {"longer than its bytes", {0x0C, 0x05, 'a'}, CRYPT_E_ASN1_EOD},
      {"a BMPString of odd length", {0x1E, 0x03, 0x00, 'a', 0x00}, CRYPT_E_ASN1_CORRUPT},
      {"a UniversalString of six bytes", {0x1C, 0x06, 0, 0, 0, 'a', 0, 0}, CRYPT_E_ASN1_CORRUPT},
      {"a SEQUENCE", {0x30, 0x00}, CRYPT_E_ASN1_BADTAG},
      {"an INTEGER", {0x02, 0x01, 0x05}, CRYPT_E_ASN1_BADTAG},
  };
  for (const Case& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(Decode(X509_UNICODE_ANY_STRING, c.der, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}
