// Loads the built tovrap11.dll the way the provider does and gives tests
// short helpers over its function list.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include <string>
#include <vector>

#include "pkcs11.h"
#include "tovrap11_control.h"

namespace t11 {

using Bytes = std::vector<uint8_t>;

inline std::string LibraryPath() { return std::string(CSP_BIN_DIR) + "/tovrap11.dll"; }

inline Bytes Hex(const std::string& text) {
  std::string h;
  for (char ch : text)
    if (ch != ' ') h += ch;
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

inline CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE t, const void* p, size_t n) {
  CK_ATTRIBUTE a;
  a.type = t;
  a.pValue = const_cast<void*>(p);
  a.ulValueLen = static_cast<CK_ULONG>(n);
  return a;
}

// Values that attribute templates point at must outlive the call.
struct Template {
  std::vector<CK_ATTRIBUTE> attrs;
  std::vector<std::unique_ptr<Bytes>> store;
  Template& Add(CK_ATTRIBUTE_TYPE t, const Bytes& v) {
    store.push_back(std::make_unique<Bytes>(v));
    attrs.push_back(Attr(t, store.back()->data(), v.size()));
    return *this;
  }
  Template& U32(CK_ATTRIBUTE_TYPE t, CK_ULONG v) {
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return Add(t, b);
  }
  Template& Bool(CK_ATTRIBUTE_TYPE t, bool v) { return Add(t, Bytes{static_cast<uint8_t>(v)}); }
  Template& Str(CK_ATTRIBUTE_TYPE t, const std::string& s, bool nul = false) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return Add(t, b);
  }
  CK_ATTRIBUTE* data() { return attrs.data(); }
  CK_ULONG size() const { return static_cast<CK_ULONG>(attrs.size()); }
};

class TokenTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(ctl.Load(LibraryPath().c_str())) << dlerror();
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(ctl.module, "C_GetFunctionList"));
    auto getAux = reinterpret_cast<CK_E_GetAuxFunctionList>(dlsym(ctl.module, "E_GetAuxFunctionList"));
    ASSERT_TRUE(get && getAux);
    ASSERT_EQ(CKR_OK, get(&f));
    ASSERT_EQ(CKR_OK, getAux(&x));
    ASSERT_EQ(CKR_OK, f->C_Initialize(nullptr));
  }

  CK_SESSION_HANDLE Open(CK_SLOT_ID slot = 1, CK_FLAGS flags = CKF_SERIAL_SESSION | CKF_RW_SESSION) {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(CKR_OK, f->C_OpenSession(slot, flags, nullptr, nullptr, &h));
    return h;
  }
  CK_RV Login(CK_SESSION_HANDLE h, const char* pin = "12345678", CK_USER_TYPE u = CKU_USER) {
    return f->C_Login(h, u, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                      static_cast<CK_ULONG>(strlen(pin)));
  }
  CK_OBJECT_HANDLE Create(CK_SESSION_HANDLE h, Template& t) {
    CK_OBJECT_HANDLE o = 0;
    EXPECT_EQ(CKR_OK, f->C_CreateObject(h, t.data(), t.size(), &o));
    return o;
  }
  CK_OBJECT_HANDLE SecretKey(CK_SESSION_HANDLE h, CK_KEY_TYPE kt, const Bytes& value, bool token = false) {
    Template t;
    t.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, kt).Bool(CKA_TOKEN, token).Add(CKA_VALUE, value);
    return Create(h, t);
  }
  std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE h, Template& t) {
    std::vector<CK_OBJECT_HANDLE> out;
    EXPECT_EQ(CKR_OK, f->C_FindObjectsInit(h, t.data(), t.size()));
    CK_OBJECT_HANDLE buf[16];
    CK_ULONG n = 0;
    do {
      EXPECT_EQ(CKR_OK, f->C_FindObjects(h, buf, 16, &n));
      out.insert(out.end(), buf, buf + n);
    } while (n == 16);
    EXPECT_EQ(CKR_OK, f->C_FindObjectsFinal(h));
    return out;
  }
  Bytes Attribute(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type, CK_RV* rvOut = nullptr) {
    CK_ATTRIBUTE a = Attr(type, nullptr, 0);
    CK_RV rv = f->C_GetAttributeValue(h, o, &a, 1);
    if (rvOut) *rvOut = rv;
    if (rv != CKR_OK) return {};
    Bytes v(a.ulValueLen);
    a = Attr(type, v.data(), v.size());
    rv = f->C_GetAttributeValue(h, o, &a, 1);
    if (rvOut) *rvOut = rv;
    return v;
  }
  // Whole-message encryption or decryption through the token.
  CK_RV Crypt(bool encrypt, CK_SESSION_HANDLE h, CK_MECHANISM_TYPE m, CK_OBJECT_HANDLE key, const Bytes& param,
              const Bytes& in, Bytes* out) {
    CK_MECHANISM mech;
    mech.mechanism = m;
    mech.pParameter = param.empty() ? nullptr : const_cast<uint8_t*>(param.data());
    mech.ulParameterLen = static_cast<CK_ULONG>(param.size());
    CK_RV rv = encrypt ? f->C_EncryptInit(h, &mech, key) : f->C_DecryptInit(h, &mech, key);
    if (rv != CKR_OK) return rv;
    CK_ULONG n = 0;
    Bytes data = in;
    rv = (encrypt ? f->C_Encrypt : f->C_Decrypt)(h, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &n);
    if (rv != CKR_OK) return rv;
    out->assign(n, 0);
    rv = (encrypt ? f->C_Encrypt : f->C_Decrypt)(h, data.data(), static_cast<CK_ULONG>(data.size()), out->data(), &n);
    out->resize(n);
    return rv;
  }

  Tovrap11Control ctl;
  CK_FUNCTION_LIST* f = nullptr;
  AUX_FUNCTION_LIST* x = nullptr;
};

// The fixture outside a test case (child processes, plain tests).
struct Probe : TokenTest {
  void TestBody() override {}
};

}  // namespace t11
