// The default container: chosen by the certificates of the slot's
// containers (certificates made by OpenSSL, filed on the simulated token).
// Built a second time as the Windows 98 program, where no name matches.
#include <gtest/gtest.h>
#include <winsub_control.h>

#include "OSInfo.h"
#include "cert_maker.h"
#include "slot_container_fixture.h"

// After the fixture, whose PIN cache writer asks OpenSSL for its older calls.
#include <openssl/evp.h>
#include <openssl/x509.h>

using namespace tokentest;
using crypt32test::CertSpec;
using crypt32test::MakeCert;

namespace {

const char kLogonUsage[] = "1.3.6.1.4.1.311.20.2.2";
const char kUpnType[] = "1.3.6.1.4.1.311.20.2.3";

// A certificate with the given key usage (none: no extension) and
// alternative names.
Bytes Cert(const std::string& notBefore, const std::string& usage, const std::string& upn = "",
           const std::string& email = "") {
  CertSpec spec;
  spec.notBefore = notBefore;
  if (!usage.empty()) spec.extensions.push_back({"extendedKeyUsage", usage});
  std::string names;
  if (!upn.empty()) names = std::string("otherName:") + kUpnType + ";UTF8:" + upn;
  if (!email.empty()) names += (names.empty() ? "" : ",") + std::string("email:") + email;
  if (!names.empty()) spec.extensions.push_back({"subjectAltName", names});
  return MakeCert(spec);
}

Bytes Logon(const std::string& notBefore, const std::string& upn = "", const std::string& email = "") {
  return Cert(notBefore, kLogonUsage, upn, email);
}
Bytes Other(const std::string& notBefore) { return Cert(notBefore, "clientAuth"); }

// The certificate issued again for the given key: a container's certificate
// is paired with its key pair only when it certifies the pair's key.
Bytes ForKey(const Bytes& der, EVP_PKEY* key) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(NULL, &p, static_cast<long>(der.size()));
  EXPECT_NE(x, nullptr);
  if (x == nullptr) return der;
  EXPECT_EQ(X509_set_pubkey(x, key), 1);
  EXPECT_GT(X509_sign(x, key, EVP_sha256()), 0);
  unsigned char* out = NULL;
  int n = i2d_X509(x, &out);
  Bytes issued(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  X509_free(x);
  return issued;
}

const char k2020[] = "20200101000000Z";
const char k2022[] = "20220101000000Z";
const char k2025[] = "20250101000000Z";

struct ContainerSpec {
  std::string name;
  Bytes exchangeCert{};   // empty: none
  Bytes signatureCert{};  // empty: none
};

class DefaultContainerTest : public SlotContainerTest {
 protected:
  // The containers on the token, each certificate with a public key of the
  // same CKA_ID, and the slot's table loaded from them.
  void Put(const std::vector<ContainerSpec>& containers) {
    for (const ContainerSpec& c : containers) {
      ASSERT_EQ(PKCS11_ENTRY(aux, E_CreateContainer)(1, c.name.c_str()), CKR_OK);
      for (DWORD keySpec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
        const Bytes& der = keySpec == AT_KEYEXCHANGE ? c.exchangeCert : c.signatureCert;
        if (der.empty()) continue;
        std::string id = c.name + (keySpec == AT_KEYEXCHANGE ? "1" : "2");
        RsaKey(c.name, id, keySpec == AT_KEYEXCHANGE);
        Certificate(ForKey(der, rsa.get()), c.name, id);
      }
    }
    ASSERT_TRUE(slot->LoadCtn());
  }

  // Every container off the token, and the table emptied.
  void Clear() {
    std::string names = TokenNames();
    for (size_t at = 0; at < names.size() && names[at] != 0; at = names.find('\0', at) + 1)
      PKCS11_ENTRY(aux, E_DeleteContainer)(1, names.c_str() + at);
    ASSERT_TRUE(slot->LoadCtn());
    ASSERT_TRUE(slot->m_containers.empty());
  }

  std::string Chosen(CK_SESSION_HANDLE s) {
    CContainer* c = slot->FindContainer(s, "");
    return c ? c->GetName() : "<none>";
  }
  std::string First() { return slot->m_containers.begin()->second; }
  std::string Last() { return slot->m_containers.rbegin()->second; }
};

#ifndef DEFAULT_CONTAINER_TEST_WIN98

TEST_F(DefaultContainerTest, TheChoiceByCertificates) {
  WinSubSetDnsDomain("corp.example", FALSE);
  struct Case {
    const char* what;
    std::vector<ContainerSpec> containers;
    std::string expected;  // "<first>" / "<last>": by table order
  } cases[] = {
      {"a logon certificate of the domain beats a newer one",
       {{"a", Logon(k2020, "alice@Corp.Example")}, {"b", Logon(k2025, "bob@elsewhere.example")}},
       "a"},
      {"the e-mail name matches when the UPN does not",
       {{"a", Logon(k2020, "alice@elsewhere.example", "alice@CORP.EXAMPLE")}, {"b", Logon(k2025)}},
       "a"},
      {"no separator is needed before the domain",
       {{"a", Logon(k2020, "alice@xcorp.example")}, {"b", Logon(k2025)}},
       "a"},
      {"the signature certificate counts too",
       {{"a", {}, Logon(k2020, "alice@corp.example")}, {"b", Logon(k2025)}},
       "a"},
      {"of several matches the last in table order",
       {{"a", Logon(k2020, "alice@corp.example")}, {"b", Logon(k2025, "bob@corp.example")}},
       "<last>"},
      {"else the newest logon certificate",
       {{"a", Logon(k2025, "alice@elsewhere.example")}, {"b", Logon(k2020, "bob@corp.example.org")}},
       "a"},
      {"equal dates: the first met",
       {{"a", Logon(k2022)}, {"b", Logon(k2022)}},
       "<first>"},
      {"a logon certificate beats a newer other one",
       {{"a", Other(k2025)}, {"b", Logon(k2020)}},
       "b"},
      {"no key usage extension counts as logon",
       {{"a", Other(k2025)}, {"b", Cert(k2020, "")}},
       "b"},
      {"the older logon key usage counts too",
       {{"a", Other(k2025)}, {"b", Cert(k2020, "1.3.6.1.4.1.311.20.2.1")}},
       "b"},
      {"a UPN that cannot be decoded leaves the newest-logon rule",
       {{"a", Logon(k2025, std::string(60, 'u') + "@corp.example")}, {"b", Logon(k2020)}},
       "a"},
      {"only other certificates: the newest",
       {{"a", Other(k2020)}, {"b", Other(k2025)}, {"c", {}}},
       "b"},
      {"no certificate: the first container",
       {{"a", {}}, {"b", {}}, {"c", {}}},
       "<first>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Put(k.containers);
    std::string expected = k.expected == "<first>" ? First() : k.expected == "<last>" ? Last() : k.expected;
    SetLastError(1234);
    EXPECT_EQ(Chosen(session), expected);
    EXPECT_EQ(GetLastError(), 1234u);
    Clear();
  }
}

TEST_F(DefaultContainerTest, TheDomainIsLookedUpAtEveryChoiceAndKeptWhenTheLookupFails) {
  Put({{"a", Logon(k2020, "alice@corp.example")}, {"b", Logon(k2025, "bob@elsewhere.example")}});
  EXPECT_EQ(Chosen(session), "b");  // no domain yet: no name rule
  WinSubSetDnsDomain("corp.example", FALSE);
  EXPECT_EQ(Chosen(session), "a");
  WinSubSetDnsDomain(NULL, TRUE);
  EXPECT_EQ(Chosen(session), "a");
  WinSubSetDnsDomain("elsewhere.example", FALSE);
  EXPECT_EQ(Chosen(session), "b");
}

TEST_F(DefaultContainerTest, ASessionThatCannotReadCertificatesGivesTheFirstContainer) {
  WinSubSetDnsDomain("corp.example", FALSE);
  Put({{"a", Logon(k2020, "alice@corp.example")}, {"b", Logon(k2025)}, {"c", Other(k2025)}});
  SetLastError(1234);
  EXPECT_EQ(Chosen(0), First());
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(CertificateTests, SmartCardLogon) {
  struct {
    const char* what;
    Bytes der;
    bool logon;
  } cases[] = {
      {"smart-card logon", Cert(k2022, std::string("clientAuth,") + kLogonUsage), true},
      {"the older identifier", Cert(k2022, "1.3.6.1.4.1.311.20.2.1"), true},
      {"no extension", Cert(k2022, ""), true},
      {"other uses only", Cert(k2022, "clientAuth,emailProtection"), false},
      {"a longer identifier", Cert(k2022, "1.3.6.1.4.1.311.20.2.22"), false},
  };
  for (const auto& k : cases) {
    FILETIME notBefore = {0, 0};
    EXPECT_EQ(IsSmartCardLogonCert(k.der.data(), static_cast<DWORD>(k.der.size()), &notBefore), k.logon) << k.what;
    // 2022-01-01 00:00 UTC in 100 ns since 1601.
    EXPECT_EQ((static_cast<ULONGLONG>(notBefore.dwHighDateTime) << 32) | notBefore.dwLowDateTime,
              (1640995200ull + 11644473600ull) * 10000000ull)
        << k.what;
  }
  Bytes der = Cert(k2022, "");
  FILETIME untouched = {7, 7};
  EXPECT_FALSE(IsSmartCardLogonCert(der.data(), static_cast<DWORD>(der.size() - 1), &untouched));
  EXPECT_EQ(untouched.dwLowDateTime, 7u);
}

// Buffers with a guard behind them.
struct NameBuffer {
  WCHAR text[260];
  WCHAR guard[4];
  NameBuffer() {
    for (WCHAR& c : text) c = L'#';
    for (WCHAR& c : guard) c = L'!';
  }
  bool Intact() const { return guard[0] == L'!' && guard[3] == L'!'; }
};

TEST(CertificateTests, AlternativeNames) {
  std::string upn(40, 'u');
  std::string longMail(300, 'm'), shorterMail(270, 'n');
  struct {
    const char* what;
    std::string names;  // subjectAltName, "" for none
    bool ok;
    DWORD upnLength, emailLength;
    std::wstring upnText, emailText;  // L"#": nothing copied
  } cases[] = {
      {"both", std::string("otherName:") + kUpnType + ";UTF8:al@x.example,email:al@y.example,DNS:h.example", true,
       12, 12, L"al@x.example", L"al@y.example"},
      {"a later, longer name is not copied",
       std::string("otherName:") + kUpnType + ";UTF8:ab,otherName:1.2.3.4;UTF8:abcdef", true, 6, 260, L"ab",
       L"#"},
      {"a later, shorter one is", "email:abcdef,email:xy", true, 260, 2, L"#", L"xy"},
      {"names longer than the buffer are never copied", "email:" + longMail + ",email:" + shorterMail, true, 260,
       270, L"#", L"#"},
      {"an other name that is no string", "otherName:1.2.3.4;INTEGER:5", false, 260, 260, L"#", L"#"},
      {"a UPN too long to decode", std::string("otherName:") + kUpnType + ";UTF8:" + std::string(59, 'v'), false,
       260, 260, L"#", L"#"},
      {"no alternative names", "", false, 260, 260, L"#", L"#"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CertSpec spec;
    if (!k.names.empty()) spec.extensions.push_back({"subjectAltName", k.names});
    Bytes der = MakeCert(spec);
    NameBuffer upnBuffer, emailBuffer;
    DWORD upnLength = 260, emailLength = 260;
    EXPECT_EQ(GetCertAltNames(der.data(), static_cast<DWORD>(der.size()), upnBuffer.text, &upnLength,
                              emailBuffer.text, &emailLength),
              k.ok);
    if (k.ok) {
      EXPECT_EQ(upnLength, k.upnLength);
      EXPECT_EQ(emailLength, k.emailLength);
    }
    EXPECT_EQ(k.upnText == L"#" ? upnBuffer.text[0] == L'#' : std::wstring(upnBuffer.text) == k.upnText, true);
    EXPECT_EQ(k.emailText == L"#" ? emailBuffer.text[0] == L'#' : std::wstring(emailBuffer.text) == k.emailText,
              true);
    EXPECT_TRUE(upnBuffer.Intact() && emailBuffer.Intact());
  }
  Bytes der = Cert(k2022, "", "a@b.example");
  DWORD length = 260;
  WCHAR buffer[260];
  EXPECT_FALSE(GetCertAltNames(der.data(), static_cast<DWORD>(der.size()), buffer, NULL, buffer, &length));
  EXPECT_FALSE(GetCertAltNames(der.data(), static_cast<DWORD>(der.size()), buffer, &length, buffer, NULL));
}

TEST(CertificateTests, DomainMatches) {
  struct {
    const WCHAR* name;
    bool match;
    const WCHAR* upper;
  } cases[] = {
      {L"alice@corp.example", true, L"ALICE@CORP.EXAMPLE"},
      {L"alice@xcorp.Example", true, L"ALICE@XCORP.EXAMPLE"},
      {L"corp.example", false, L"CORP.EXAMPLE"},
      {L"alice@corp.example.org", false, L"ALICE@CORP.EXAMPLE.ORG"},
      {L"", false, L""},
  };
  for (const auto& k : cases) {
    WCHAR name[64];
    wcscpy(name, k.name);
    EXPECT_EQ(CSlot::DomainMatches(L"CORP.EXAMPLE", name), k.match) << k.upper;
    EXPECT_STREQ(name, k.upper);
  }
}

TEST(CertificateTests, ComputerDomain) {
  WCHAR buffer[260] = L"KEPT";
  WinSubSetDnsDomain("", FALSE);
  CSlot::GetComputerDomain(buffer, 260);
  EXPECT_STREQ(buffer, L"KEPT");
  WinSubSetDnsDomain("corp.example", TRUE);
  CSlot::GetComputerDomain(buffer, 260);
  EXPECT_STREQ(buffer, L"KEPT");
  WinSubSetDnsDomain("Corp.Example", FALSE);
  CSlot::GetComputerDomain(buffer, 260);
  EXPECT_STREQ(buffer, L"CORP.EXAMPLE");
}

#else  // DEFAULT_CONTAINER_TEST_WIN98

TEST_F(DefaultContainerTest, OnWindows98NoNameMatches) {
  ASSERT_TRUE(g_osInfo.IsWin9x());
  WinSubSetDnsDomain("corp.example", FALSE);
  Put({{"a", Logon(k2020, "alice@corp.example", "alice@corp.example")}, {"b", Logon(k2025)}, {"c", Other(k2025)}});
  EXPECT_EQ(Chosen(session), "b");
}

#endif

}  // namespace
