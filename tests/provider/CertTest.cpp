// Certificates written for the container's key pairs on the simulated
// token, made by OpenSSL for the keys the token generated.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "KeyContextFixture.h"

using namespace keytest;

namespace {

Bytes NameDer(const Bytes& cert, bool issuer) {
  const unsigned char* p = cert.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
  auto* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
  Bytes out(static_cast<size_t>(i2d_X509_NAME(name, nullptr)));
  unsigned char* q = out.data();
  i2d_X509_NAME(name, &q);
  X509_free(x);
  return out;
}

class CertTest : public KeyContextTest {
 protected:
  void SetUp() override {
    KeyContextTest::SetUp();
    Login();
    GeneratePair(AT_KEYEXCHANGE);
    GeneratePair(AT_SIGNATURE);
  }

  // Every object of the container carries the label.
  void ExpectLabels(const std::string& label) {
    for (CK_OBJECT_HANDLE h : container->GetObjectHandles()) EXPECT_EQ(Read(h, CKA_LABEL), B(label)) << h;
  }
};

TEST_F(CertTest, TheCertificateObjectAndTheContainersNewLabels) {
  Bytes der = CertForPair(AT_KEYEXCHANGE, "Alice", "RootCA");
  StartRecording();
  SetLastError(kSentinel);
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, der.data())) << std::hex << GetLastError();

  CK_OBJECT_HANDLE cert = container->GetCertHandle(AT_KEYEXCHANGE);
  ASSERT_NE(cert, 0u);
  EXPECT_TRUE(container->HasObject(cert));
  EXPECT_EQ(container->GetCertHandle(AT_SIGNATURE), 0u);
  ASSERT_EQ(calls.created.size(), 1u);
  Bytes serial = {0x02, 0x02, 0x01, 0x02};
  std::string form = std::string(CKA_VENDOR_CONTAINER_PREFIX) + "alpha" + '\0';
  EXPECT_EQ(calls.created[0], (RecordedTemplate{{CKA_CLASS, U32(CKO_CERTIFICATE)},
                                                {CKA_TOKEN, Bytes{1}},
                                                {CKA_PRIVATE, Bytes{0}},
                                                {CKA_LABEL, B("Alice'sRootCA ID")},
                                                {CKA_CERTIFICATE_TYPE, U32(CKC_X_509)},
                                                {CKA_SUBJECT, NameDer(der, false)},
                                                {CKA_ISSUER, NameDer(der, true)},
                                                {CKA_SERIAL_NUMBER, serial},
                                                {CKA_VALUE, der},
                                                {CKA_ID, B("alpha1")},
                                                {CKA_VENDOR_CONTAINER, B(form)}}));
  EXPECT_EQ(Read(cert, CKA_VALUE), der);
  EXPECT_EQ(Read(cert, CKA_VENDOR_CONTAINER), B(std::string("alpha") + '\0'));
  ExpectLabels("Alice'sRootCA ID");
  EXPECT_EQ(container->GetObjectHandles().size(), 5u);

  // A fresh look at the container pairs it with the exchange key by its id.
  CContainer reloaded(1, "alpha");
  ASSERT_TRUE(reloaded.LoadKeys(session, true));
  ASSERT_TRUE(reloaded.LoadKeys(session, false));
  EXPECT_EQ(reloaded.GetCertHandle(AT_KEYEXCHANGE), cert);
  EXPECT_EQ(reloaded.GetCertHandle(AT_SIGNATURE), 0u);
}

TEST_F(CertTest, TheSameCertificateAgainChangesNothing) {
  Bytes der = CertForPair(AT_SIGNATURE, "Bob");
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_SIGNATURE, der.data()));
  CK_OBJECT_HANDLE cert = container->GetCertHandle(AT_SIGNATURE);
  CK_OBJECT_HANDLE pub = container->GetRSAPubKeyHandle(AT_SIGNATURE);
  SetLabel(pub, "kept");

  StartRecording();
  // Trailing bytes after the certificate are not part of it.
  Bytes longer = der;
  longer.insert(longer.end(), {0xDE, 0xAD});
  control.FailNextCall("C_DestroyObject", CKR_DEVICE_ERROR);
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_SIGNATURE, longer.data()));
  EXPECT_TRUE(calls.created.empty());
  EXPECT_EQ(container->GetCertHandle(AT_SIGNATURE), cert);
  EXPECT_TRUE(Exists(cert));
  EXPECT_EQ(Read(pub, CKA_LABEL), B("kept"));
  // The armed failure was never reached: the next destroy meets it.
  EXPECT_NE(PKCS11_ENTRY(f, C_DestroyObject)(session, 0x7FFFFFF0), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(CertTest, ANewCertificateReplacesOnlyItsKeySpecs) {
  Bytes sigCert = CertForPair(AT_SIGNATURE, "Signer");
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_SIGNATURE, sigCert.data()));
  CK_OBJECT_HANDLE sig = container->GetCertHandle(AT_SIGNATURE);

  Bytes first = CertForPair(AT_KEYEXCHANGE, "Carol", "CA one");
  Bytes second = CertForPair(AT_KEYEXCHANGE, "Carol", "CA two");
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, first.data()));
  CK_OBJECT_HANDLE old = container->GetCertHandle(AT_KEYEXCHANGE);
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, second.data()));
  CK_OBJECT_HANDLE now = container->GetCertHandle(AT_KEYEXCHANGE);

  EXPECT_NE(now, old);
  EXPECT_FALSE(Exists(old));
  EXPECT_FALSE(container->HasObject(old));
  EXPECT_EQ(Read(now, CKA_VALUE), second);
  // The signature pair and its certificate stay, under the new label.
  EXPECT_EQ(container->GetCertHandle(AT_SIGNATURE), sig);
  EXPECT_EQ(Read(sig, CKA_VALUE), sigCert);
  EXPECT_TRUE(Exists(container->GetRSAPriKeyHandle(AT_SIGNATURE)));
  EXPECT_EQ(Find(CKO_CERTIFICATE).size(), 2u);
  ExpectLabels("Carol'sCA two ID");
}

TEST_F(CertTest, ACertificateForAnotherKeyIsRefused) {
  Bytes mine = CertForPair(AT_KEYEXCHANGE, "Dave");
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, mine.data()));
  CK_OBJECT_HANDLE cert = container->GetCertHandle(AT_KEYEXCHANGE);

  blobtest::PKey other(EVP_RSA_gen(1024)), longer(EVP_RSA_gen(2048));
  blobtest::PKey ec(EVP_EC_gen("P-256"));
  struct Case {
    const char* what;
    Bytes der;
  } cases[] = {
      {"another key of the same size", MakeCert(other.get(), "Mallory")},
      {"a longer key", MakeCert(longer.get(), "Mallory")},
      {"the signature pair's key", CertForPair(AT_SIGNATURE, "Mallory")},
      {"not an RSA key", MakeCert(ec.get(), "Mallory")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, k.der.data()));
    EXPECT_EQ(GetLastError(), NTE_FAIL);
    EXPECT_TRUE(Logged("Error:CCspContext::_WriteX509ToToken _ComparePublicKey Error"));
    EXPECT_EQ(container->GetCertHandle(AT_KEYEXCHANGE), cert);
    EXPECT_EQ(Read(cert, CKA_VALUE), mine);
    ExpectLabels("Dave'sRootCA ID");
    EXPECT_EQ(Find(CKO_CERTIFICATE).size(), 1u);
  }
}

TEST_F(CertTest, HeadersThatAreNotACertificate) {
  struct Case {
    const char* what;
    Bytes input;
    const char* text;
  } cases[] = {
      {"a SET", {0x31, 0x03, 0x02, 0x01, 0x01}, "Error:CCspContext::_WriteCert2Token not support cert"},
      {"five length bytes", {0x30, 0x85, 0x00, 0x00, 0x00, 0x00, 0x10}, "Err: SizeLen>4  !"},
      {"indefinite length", {0x30, 0x80, 0x00, 0x00}, "Error:CCspContext::_WriteCert2Token"},
      {"short form, not a certificate", {0x30, 0x03, 0x02, 0x01, 0x01}, "Error:CCspContext::_WriteCert2Token"},
      {"long form, not a certificate", {0x30, 0x82, 0x00, 0x05, 1, 2, 3, 4, 5}, "Error:CCspContext::_WriteCert2Token"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, k.input.data()));
    EXPECT_EQ(GetLastError(), NTE_FAIL);
    EXPECT_TRUE(Logged(k.text));
  }
  EXPECT_TRUE(Find(CKO_CERTIFICATE).empty());
  EXPECT_TRUE(Logged("Info: Run to: Cal cert's size!"));

  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CertTest, AHeaderClaimingMoreThanTheCallerHasIsNotRead) {
  // The certificate ends where readable memory ends, and its header claims
  // more than is there.
  Bytes der = CertForPair(AT_KEYEXCHANGE, "Frank");
  long page = sysconf(_SC_PAGESIZE);
  BYTE* region = static_cast<BYTE*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(region, MAP_FAILED);
  ASSERT_EQ(mprotect(region + page, page, PROT_NONE), 0);
  ASSERT_EQ(der[1], 0x82);
  BYTE* start = region + page - der.size();
  memcpy(start, der.data(), der.size());
  start[3] = static_cast<BYTE>(start[3] + 0x10);
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, start));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  // The length bytes themselves cut off.
  BYTE* edge = region + page - 3;
  memcpy(edge, "\x30\x84\x00", 3);
  EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, edge));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  munmap(region, 2 * page);
  EXPECT_TRUE(Find(CKO_CERTIFICATE).empty());
}

TEST_F(CertTest, TheSubjectNeedsThreeCharacters) {
  struct Case {
    const char* subject;
    const char* issuer;  // empty: an issuer name without any entry
    BOOL ok;
    const char* text;    // the label, or the report of a refusal
  } cases[] = {
      {"Al", "RootCA", FALSE, "CSP return 0x80090020"},
      {"Ali", "RootCA", TRUE, "Ali'sRootCA ID"},
      {"Alice", "", FALSE, "Error:CCspContext::_WriteX509ToToken i2d_X509_NAME 3 len = 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.subject);
    Bytes der;
    if (k.issuer[0] != '\0') {
      der = CertForPair(AT_KEYEXCHANGE, k.subject, k.issuer);
    } else {
      EVP_PKEY* key = TokenPublicKey(AT_KEYEXCHANGE);
      der = MakeCert(key, k.subject, "x");
      EVP_PKEY_free(key);
      const unsigned char* p = der.data();
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      auto* empty = X509_NAME_new();
      X509_set_issuer_name(x, empty);
      X509_NAME_free(empty);
      if (!issuerKey) issuerKey.reset(EVP_RSA_gen(1024));
      X509_sign(x, issuerKey.get(), EVP_sha256());
      der.assign(static_cast<size_t>(i2d_X509(x, nullptr)), 0);
      unsigned char* q = der.data();
      i2d_X509(x, &q);
      X509_free(x);
    }
    SetLastError(kSentinel);
    EXPECT_EQ(ctx->_WriteCert2Token(AT_KEYEXCHANGE, der.data()), k.ok);
    if (!k.ok) {
      EXPECT_EQ(GetLastError(), NTE_FAIL);
      EXPECT_TRUE(Logged(k.text));
    } else {
      EXPECT_EQ(Read(container->GetCertHandle(AT_KEYEXCHANGE), CKA_LABEL), B(k.text));
    }
    EXPECT_EQ(Find(CKO_CERTIFICATE).size(), k.ok || container->GetCertHandle(AT_KEYEXCHANGE) ? 1u : 0u);
  }
}

TEST_F(CertTest, NamesOfAnotherContainerAndKeySpec) {
  UseContainer("abc");
  GeneratePair(AT_SIGNATURE);
  Bytes der = CertForPair(AT_SIGNATURE, "Grace");
  StartRecording();
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_SIGNATURE, der.data()));
  ASSERT_EQ(calls.created.size(), 1u);
  const RecordedTemplate& t = calls.created[0];
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(t[9], (Recorded{CKA_ID, B("abc2")}));
  EXPECT_EQ(t[10].type, CKA_VENDOR_CONTAINER);
  EXPECT_EQ(t[10].value.size(), 40u);
  EXPECT_EQ(t[10].value, B(std::string(CKA_VENDOR_CONTAINER_PREFIX) + "abc" + '\0'));
}

TEST_F(CertTest, TheTokenRefusesTheNewObject) {
  Bytes first = CertForPair(AT_KEYEXCHANGE, "Heidi");
  Bytes second = CertForPair(AT_KEYEXCHANGE, "Heidi", "Other CA");
  struct Case {
    CK_RV rv;
    DWORD code;
    const char* text;
  } cases[] = {
      {CKR_DEVICE_MEMORY, SCARD_E_WRITE_TOO_MANY, "Error:CCspContext::_WriteX509ToToken C_CreateObject ret = 0x00000031"},
      {CKR_DEVICE_ERROR, NTE_FAIL, "Error:CCspContext::_WriteX509ToToken C_CreateObject ret = 0x00000030"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, first.data()));
    CK_OBJECT_HANDLE old = container->GetCertHandle(AT_KEYEXCHANGE);
    control.FailNextCall("C_CreateObject", k.rv);
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, second.data()));
    EXPECT_EQ(GetLastError(), k.code);
    EXPECT_TRUE(Logged(k.text));
    // The old certificate went first; the labels are already the new ones.
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(container->GetCertHandle(AT_KEYEXCHANGE), 0u);
    EXPECT_TRUE(Find(CKO_CERTIFICATE).empty());
    ExpectLabels("Heidi'sOther CA ID");
  }
}

TEST_F(CertTest, ARelabelThatFailsStopsButTheWriteGoesOn) {
  CObjectHandleSet table = container->GetObjectHandles();
  std::vector<CK_OBJECT_HANDLE> handles(table.begin(), table.end());
  ASSERT_EQ(handles.size(), 4u);
  for (CK_OBJECT_HANDLE h : handles) SetLabel(h, "old");
  Bytes der = CertForPair(AT_KEYEXCHANGE, "Ivan");
  control.FailCall("C_SetAttributeValue", CKR_DEVICE_ERROR, 1, 1);
  ASSERT_TRUE(ctx->_WriteCert2Token(AT_KEYEXCHANGE, der.data()));
  EXPECT_TRUE(Logged("Error:CCspContext C_SetAttributeValue ret = 0x00000030"));
  // Ascending handle order: the first got the label, the rest kept theirs.
  EXPECT_EQ(Read(handles[0], CKA_LABEL), B("Ivan'sRootCA ID"));
  for (size_t i = 1; i < handles.size(); ++i) EXPECT_EQ(Read(handles[i], CKA_LABEL), B("old")) << i;
  EXPECT_EQ(Read(container->GetCertHandle(AT_KEYEXCHANGE), CKA_LABEL), B("Ivan'sRootCA ID"));
}

TEST_F(CertTest, PublicModulusAsTheTokenKeepsIt) {
  CK_OBJECT_HANDLE pub = container->GetRSAPubKeyHandle(AT_KEYEXCHANGE);
  Bytes modulus = Read(pub, CKA_MODULUS);
  DWORD length = 0;
  ASSERT_TRUE(ctx->_GetRSAPublicKey(AT_KEYEXCHANGE, nullptr, &length));
  EXPECT_EQ(length, 128u);
  Bytes buffer(200, 0xCC);
  length = 127;
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->_GetRSAPublicKey(AT_KEYEXCHANGE, buffer.data(), &length));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(buffer[0], 0xCC);
  length = static_cast<DWORD>(buffer.size());
  ASSERT_TRUE(ctx->_GetRSAPublicKey(AT_KEYEXCHANGE, buffer.data(), &length));
  EXPECT_EQ(length, 128u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 128), modulus);  // big-endian
  EXPECT_EQ(buffer[128], 0xCC);

  struct Case {
    const char* what;
    DWORD keySpec;
    CK_ULONG skip;  // of C_GetAttributeValue; ~0: no failure
    DWORD* pLength;
    DWORD code;
    const char* text;
  } cases[] = {
      {"null length", AT_KEYEXCHANGE, ~0u, nullptr, ERROR_INVALID_PARAMETER, nullptr},
      {"no public key", 3 + 1, ~0u, &length, NTE_FAIL, "Error:CCspContext::_GetRSAPublicKey GetRSAPubKeyHandle"},
      {"length query", AT_KEYEXCHANGE, 0, &length, NTE_FAIL,
       "Error:CCspContext::GetRSAPublicKey C_GetAttributeValue 1 ret = 0x00000030"},
      {"read", AT_KEYEXCHANGE, 1, &length, NTE_FAIL,
       "Error:CCspContext::GetRSAPublicKey C_GetAttributeValue 2 ret = 0x00000030"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.skip != ~0u) control.FailCall("C_GetAttributeValue", CKR_DEVICE_ERROR, k.skip, 1);
    length = static_cast<DWORD>(buffer.size());
    SetLastError(kSentinel);
    EXPECT_FALSE(ctx->_GetRSAPublicKey(k.keySpec, buffer.data(), k.pLength));
    EXPECT_EQ(GetLastError(), k.code);
    if (k.text) {
      EXPECT_TRUE(Logged(k.text));
    }
    control.ClearFailures();
  }
}

TEST_F(CertTest, ComparingModuli) {
  Bytes modulus = Read(container->GetRSAPubKeyHandle(AT_SIGNATURE), CKA_MODULUS);
  Bytes little(modulus.rbegin(), modulus.rend());
  EXPECT_TRUE(ctx->_ComparePublicKey(AT_SIGNATURE, little.data(), 128));
  EXPECT_TRUE(Logged("the smart card pubkey is:"));
  EXPECT_TRUE(Logged("the cert pubkey is:"));
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->_ComparePublicKey(AT_SIGNATURE, modulus.data(), 128));  // big-endian is not it
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_FALSE(ctx->_ComparePublicKey(AT_SIGNATURE, nullptr, 128));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Against a 2048-bit pair the lengths differ, and nothing is compared.
  UseContainer("wide");
  GeneratePair(AT_SIGNATURE, 0x08000000);
  size_t reported = tokentest::CountOf(Log(), "the smart card pubkey is:");
  SetLastError(kSentinel);
  EXPECT_FALSE(ctx->_ComparePublicKey(AT_SIGNATURE, little.data(), 128));
  EXPECT_EQ(GetLastError(), NTE_FAIL);
  EXPECT_EQ(static_cast<size_t>(tokentest::CountOf(Log(), "the smart card pubkey is:")), reported);
}

}  // namespace
