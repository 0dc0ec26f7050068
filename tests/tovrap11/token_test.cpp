// Slots, sessions, login, objects and containers of the simulated token.
#include <set>

#include "token_fixture.h"

namespace t11 {
namespace {

using Tok = TokenTest;

TEST_F(Tok, DefaultLayoutHasTwoSlotsAndOneWorkingToken) {
  CK_ULONG n = 0;
  ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_FALSE, nullptr, &n));
  ASSERT_EQ(2u, n);
  CK_SLOT_ID ids[2];
  CK_ULONG small = 1;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetSlotList(CK_FALSE, ids, &small));
  EXPECT_EQ(2u, small);
  ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_FALSE, ids, &n));
  EXPECT_EQ(1u, ids[0]);
  EXPECT_EQ(2u, ids[1]);
  CK_SLOT_INFO si;
  ASSERT_EQ(CKR_OK, f->C_GetSlotInfo(2, &si));
  EXPECT_EQ(0u, si.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO ti;
  EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, f->C_GetTokenInfo(2, &ti));
  ASSERT_EQ(CKR_OK, f->C_GetTokenInfo(1, &ti));
  EXPECT_EQ(CKF_RNG, ti.flags & CKF_RNG);
  EXPECT_EQ(' ', ti.label[31]);  // blank padded
  EXPECT_EQ(CKR_SLOT_ID_INVALID, f->C_GetSlotInfo(9, &si));
}

TEST_F(Tok, SlotsAndTokenTextsAreConfigurable) {
  ASSERT_EQ(CKR_OK, ctl.AddSlot(0));
  ASSERT_EQ(CKR_OK, ctl.AddSlot(7));
  ASSERT_EQ(CKR_OK, ctl.InsertToken(7));
  ASSERT_EQ(CKR_OK, ctl.SetText(7, TSIM_SLOT_DESCRIPTION, "Reader Seven", 12));
  const uint8_t serial[16] = {0x00, 0x80, 0xFF, ' ', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(CKR_OK, ctl.SetText(7, TSIM_TOKEN_SERIAL, serial, 16));
  ASSERT_EQ(CKR_OK, ctl.SetText(7, TSIM_TOKEN_LABEL, "", 0));
  ASSERT_EQ(CKR_OK, ctl.SetTokenFlags(7, 0));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, ctl.SetText(7, TSIM_TOKEN_MODEL, "12345678901234567", 17));

  CK_SLOT_ID ids[4];
  CK_ULONG n = 4;
  ASSERT_EQ(CKR_OK, f->C_GetSlotList(CK_FALSE, ids, &n));
  ASSERT_EQ(4u, n);
  EXPECT_EQ(0u, ids[0]);
  EXPECT_EQ(7u, ids[3]);
  CK_SLOT_INFO si;
  ASSERT_EQ(CKR_OK, f->C_GetSlotInfo(7, &si));
  EXPECT_EQ(0, memcmp(si.slotDescription, "Reader Seven    ", 16));
  EXPECT_EQ(' ', si.slotDescription[63]);
  EXPECT_EQ(CKF_TOKEN_PRESENT, si.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO ti;
  ASSERT_EQ(CKR_OK, f->C_GetTokenInfo(7, &ti));
  EXPECT_EQ(0, memcmp(ti.serialNumber, serial, 16));
  EXPECT_EQ(0u, ti.flags & CKF_RNG);
  for (uint8_t ch : ti.label) EXPECT_EQ(' ', ch);
}

TEST_F(Tok, SecondInitializeAnswersAlreadyInitialized) {
  EXPECT_EQ(CKR_CRYPTOKI_ALREADY_INITIALIZED, f->C_Initialize(nullptr));
  ASSERT_EQ(CKR_OK, f->C_Finalize(nullptr));
  CK_ULONG n;
  EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, f->C_GetSlotList(CK_FALSE, nullptr, &n));
  EXPECT_EQ(CKR_OK, f->C_Initialize(nullptr));
}

TEST_F(Tok, LoginIsSharedByEverySessionOfTheToken) {
  CK_SESSION_HANDLE a = Open(), b = Open(), ro = Open(1, CKF_SERIAL_SESSION);
  CK_SESSION_INFO info;
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(b, &info));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
  ASSERT_EQ(CKR_OK, Login(a));
  EXPECT_EQ(CKR_USER_ALREADY_LOGGED_IN, Login(b));
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(b, &info));
  EXPECT_EQ(CKS_RW_USER_FUNCTIONS, info.state);
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(ro, &info));
  EXPECT_EQ(CKS_RO_USER_FUNCTIONS, info.state);
  ASSERT_EQ(CKR_OK, f->C_Logout(b));
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(a, &info));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
  EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, f->C_Logout(a));
}

TEST_F(Tok, SoLoginMakesUserLoginReportAnotherUser) {
  CK_SESSION_HANDLE s = Open();
  ASSERT_EQ(CKR_OK, Login(s, "87654321", CKU_SO));
  EXPECT_EQ(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, Login(s));
  CK_SESSION_INFO info;
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(s, &info));
  EXPECT_EQ(CKS_RW_SO_FUNCTIONS, info.state);
  ASSERT_EQ(CKR_OK, f->C_Logout(s));
  EXPECT_EQ(CKR_OK, Login(s));
}

// The counter through wrong, count-low, final-try and locked, seen through
// C_Login results, E_GetPinInfo and the token flags.
TEST_F(Tok, PinCounterRunsDownToLocked) {
  ASSERT_EQ(CKR_OK, ctl.SetPinTries(1, CKU_USER, 3, 3));
  CK_SESSION_HANDLE s = Open();
  struct Step {
    const char* pin;
    CK_RV rv;
    uint8_t left;
    CK_FLAGS flags;
  } steps[] = {
      {"0000", CKR_PIN_INCORRECT, 2, CKF_USER_PIN_COUNT_LOW},
      {"0000", CKR_PIN_INCORRECT, 1, CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY},
      {"0000", CKR_PIN_INCORRECT, 0, CKF_USER_PIN_LOCKED},
      {"12345678", CKR_PIN_LOCKED, 0, CKF_USER_PIN_LOCKED},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(st.rv, Login(s, st.pin));
    AUX_PIN_INFO pi;
    ASSERT_EQ(CKR_OK, x->E_GetPinInfo(1, &pi));
    EXPECT_EQ(st.left, pi.bUserPinTriesLeft);
    EXPECT_EQ(st.flags, static_cast<CK_FLAGS>(pi.flags));
    CK_TOKEN_INFO ti;
    ASSERT_EQ(CKR_OK, f->C_GetTokenInfo(1, &ti));
    EXPECT_EQ(st.flags, ti.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED));
  }
}

TEST_F(Tok, RightPinResetsTheCounter) {
  CK_SESSION_HANDLE s = Open();
  EXPECT_EQ(CKR_PIN_INCORRECT, Login(s, "1234567"));
  ASSERT_EQ(CKR_OK, Login(s));
  AUX_PIN_INFO pi;
  ASSERT_EQ(CKR_OK, x->E_GetPinInfo(1, &pi));
  EXPECT_EQ(10, pi.bUserPinTriesLeft);
  EXPECT_EQ(0u, static_cast<CK_FLAGS>(pi.flags));
  ASSERT_EQ(CKR_OK, ctl.SetPinFlags(1, CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY));
  ASSERT_EQ(CKR_OK, x->E_GetPinInfo(1, &pi));
  EXPECT_EQ(CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY, static_cast<CK_FLAGS>(pi.flags));
}

TEST_F(Tok, PrivateObjectsAreFoundOnlyWhileLoggedIn) {
  CK_SESSION_HANDLE s = Open();
  Template priv;
  priv.U32(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Bool(CKA_PRIVATE, true).Str(CKA_LABEL, "secret");
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, f->C_CreateObject(s, priv.data(), priv.size(), &h));
  ASSERT_EQ(CKR_OK, Login(s));
  h = Create(s, priv);
  Template pub;
  pub.U32(CKA_CLASS, CKO_DATA).Bool(CKA_TOKEN, true).Str(CKA_LABEL, "open");
  CK_OBJECT_HANDLE p = Create(s, pub);
  Template all;
  all.U32(CKA_CLASS, CKO_DATA);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{h, p}), Find(s, all));
  ASSERT_EQ(CKR_OK, f->C_Logout(s));
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{p}), Find(s, all));
  CK_RV rv;
  Attribute(s, h, CKA_LABEL, &rv);
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, rv);
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, h));
}

TEST_F(Tok, SessionObjectsEndWithTheirSession) {
  CK_SESSION_HANDLE a = Open(), b = Open();
  CK_OBJECT_HANDLE k = SecretKey(a, CKK_DES, Hex("0123456789abcdef"));
  Template t;
  t.U32(CKA_CLASS, CKO_SECRET_KEY);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{k}), Find(b, t));  // visible to the process's other sessions
  ASSERT_EQ(CKR_OK, f->C_CloseSession(a));
  EXPECT_TRUE(Find(b, t).empty());
  CK_RV rv;
  Attribute(b, k, CKA_VALUE, &rv);
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, rv);
}

TEST_F(Tok, LastSessionClosedEndsTheLogin) {
  CK_SESSION_HANDLE a = Open();
  ASSERT_EQ(CKR_OK, Login(a));
  ASSERT_EQ(CKR_OK, f->C_CloseSession(a));
  CK_SESSION_HANDLE b = Open();
  CK_SESSION_INFO info;
  ASSERT_EQ(CKR_OK, f->C_GetSessionInfo(b, &info));
  EXPECT_EQ(CKS_RW_PUBLIC_SESSION, info.state);
}

// Objects created with the creation form are filed under the name form.
TEST_F(Tok, ContainerCreationFormIsFiledUnderTheName) {
  CK_SESSION_HANDLE s = Open();
  ASSERT_EQ(CKR_OK, Login(s));
  auto creation = [](const std::string& name) { return std::string(CKA_VENDOR_CONTAINER_PREFIX) + name; };
  Template cert;
  cert.U32(CKA_CLASS, CKO_CERTIFICATE).Bool(CKA_TOKEN, true).Str(CKA_VENDOR_CONTAINER, creation("alpha"), true)
      .Str(CKA_VALUE, "der");
  CK_OBJECT_HANDLE c = Create(s, cert);
  Template other;
  other.U32(CKA_CLASS, CKO_CERTIFICATE).Bool(CKA_TOKEN, true).Str(CKA_VENDOR_CONTAINER, creation("alphabet"), true)
      .Str(CKA_VALUE, "der");
  Create(s, other);

  Template byName;
  byName.Str(CKA_VENDOR_CONTAINER, "alpha", true);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{c}), Find(s, byName));
  Template byCreationForm;
  byCreationForm.Str(CKA_VENDOR_CONTAINER, creation("alpha"), true);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{c}), Find(s, byCreationForm));
  EXPECT_EQ((Bytes{'a', 'l', 'p', 'h', 'a', 0}), Attribute(s, c, CKA_VENDOR_CONTAINER));

  // The token lists the containers its objects are filed under.
  CK_ULONG len = 0;
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, nullptr, &len));
  std::string names(len, '\0');
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, names.data(), &len));
  EXPECT_EQ(std::string("alpha\0alphabet\0\0", 16), names);
  // Deleting a container takes its objects with it.
  ASSERT_EQ(CKR_OK, x->E_DeleteContainer(1, "alpha"));
  EXPECT_TRUE(Find(s, byName).empty());
}

TEST_F(Tok, ContainerListIsControllableAndEnumeratesByTheBufferRule) {
  CK_ULONG len = 99;
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, nullptr, &len));
  EXPECT_EQ(0u, len);
  ASSERT_EQ(CKR_OK, ctl.SetContainerNames(1, "a\0b\0a", 5));
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, nullptr, &len));
  ASSERT_EQ(7u, len);
  char small[6];
  CK_ULONG smallLen = sizeof small;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, x->E_EnumContainers(1, small, &smallLen));
  EXPECT_EQ(7u, smallLen);
  char buf[7];
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, buf, &len));
  EXPECT_EQ(0, memcmp(buf, "a\0b\0a\0\0", 7));
  EXPECT_EQ(CKR_OK, x->E_CreateContainer(1, "b"));  // already there: kept once
  ASSERT_EQ(CKR_OK, x->E_EnumContainers(1, nullptr, &len));
  EXPECT_EQ(7u, len);
}

TEST_F(Tok, PropertiesAndSettingsFollowTheControl) {
  uint8_t v = 0;
  CK_ULONG n = 1;
  ASSERT_EQ(CKR_OK, x->E_GetTokenProperty(1, 1, nullptr, 0, &v, &n));
  EXPECT_EQ(1, v);
  ASSERT_EQ(CKR_OK, ctl.SetTokenProperty(1, 1, "\0", 1));
  ASSERT_EQ(CKR_OK, x->E_GetTokenProperty(1, 1, nullptr, 0, &v, &n));
  EXPECT_EQ(0, v);
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, x->E_GetTokenProperty(1, 77, nullptr, 0, &v, &n));
  ASSERT_EQ(CKR_OK, ctl.SetTokenSetting(1, "2200000000", 11));
  char buf[11] = {};
  n = 11;
  ASSERT_EQ(CKR_OK, x->E_GetTokenSetting(1, buf, &n));
  EXPECT_EQ(0, memcmp(buf, "22", 2));
  EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, x->E_GetTokenSetting(2, buf, &n));
}

TEST_F(Tok, InjectedFaultsHitTheNamedCallOnly) {
  ASSERT_EQ(CKR_OK, ctl.FailCall("C_OpenSession", CKR_DEVICE_MEMORY, 1, 2));
  CK_SESSION_HANDLE h;
  EXPECT_EQ(CKR_OK, f->C_OpenSession(1, 6, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_DEVICE_MEMORY, f->C_OpenSession(1, 6, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_DEVICE_MEMORY, f->C_OpenSession(1, 6, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_OK, f->C_OpenSession(1, 6, nullptr, nullptr, &h));
  ASSERT_EQ(CKR_OK, ctl.FailNextCall("E_DeleteContainer", AUXR_CONTAINER_NOT_FOUND));
  EXPECT_EQ(AUXR_CONTAINER_NOT_FOUND, x->E_DeleteContainer(1, "x"));
}

TEST_F(Tok, ForcedHandleReplacesTheObjectThatHeldIt) {
  CK_SESSION_HANDLE s = Open();
  CK_OBJECT_HANDLE first = SecretKey(s, CKK_DES, Hex("0123456789abcdef"));
  ASSERT_EQ(CKR_OK, ctl.ForceNextObjectHandle(first));
  EXPECT_EQ(first, SecretKey(s, CKK_AES, Bytes(16, 1)));
  EXPECT_EQ(CKK_AES, Attribute(s, first, CKA_KEY_TYPE)[0]);
  // Handles handed out on their own are unique and never the reserved values.
  std::set<CK_OBJECT_HANDLE> seen{first};
  for (int i = 0; i < 50; ++i) {
    CK_OBJECT_HANDLE h = SecretKey(s, CKK_RC4, Bytes(5, 2), i % 2 == 0);
    EXPECT_TRUE(seen.insert(h).second);
    EXPECT_NE(0u, h);
    EXPECT_NE(0xFFFF0F1Au, h);
    EXPECT_NE(0xFFFF0E1Bu, h);
  }
}

TEST_F(Tok, GenerateKeyTakesTheLengthFromTheParameterLength) {
  CK_SESSION_HANDLE s = Open();
  CK_MECHANISM m{CKM_RC2_KEY_GEN, nullptr, 5};
  Template t;
  t.U32(CKA_CLASS, CKO_SECRET_KEY).Bool(CKA_TOKEN, false).Bool(CKA_SENSITIVE, false);
  CK_OBJECT_HANDLE k = 0;
  ASSERT_EQ(CKR_OK, f->C_GenerateKey(s, &m, t.data(), t.size(), &k));
  EXPECT_EQ(5u, Attribute(s, k, CKA_VALUE).size());
  // CKA_VALUE_LEN wins where it is given; fixed-length ciphers ignore both.
  t.U32(CKA_VALUE_LEN, 16);
  m.ulParameterLen = 16;
  ASSERT_EQ(CKR_OK, f->C_GenerateKey(s, &m, t.data(), t.size(), &k));
  EXPECT_EQ(16u, Attribute(s, k, CKA_VALUE).size());
  struct {
    CK_MECHANISM_TYPE mech;
    size_t len;
  } fixed[] = {{CKM_DES_KEY_GEN, 8}, {CKM_DES3_KEY_GEN, 24}, {CKM_IDEA_KEY_GEN, 16}, {CKM_SSF33_KEY_GEN, 16}};
  for (const auto& e : fixed) {
    CK_MECHANISM fm{e.mech, nullptr, static_cast<CK_ULONG>(e.len)};
    Template ft;
    ft.U32(CKA_CLASS, CKO_SECRET_KEY);
    ASSERT_EQ(CKR_OK, f->C_GenerateKey(s, &fm, ft.data(), ft.size(), &k)) << e.mech;
    Bytes v = Attribute(s, k, CKA_VALUE);
    EXPECT_EQ(e.len, v.size());
    if (e.mech != CKM_IDEA_KEY_GEN && e.mech != CKM_SSF33_KEY_GEN) {
      for (uint8_t b : v) EXPECT_EQ(1, __builtin_popcount(b) & 1);  // odd DES parity
    }
  }
}

TEST_F(Tok, SensitiveValuesAreNotReadable) {
  CK_SESSION_HANDLE s = Open();
  Template t;
  t.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_AES).Bool(CKA_SENSITIVE, true).Add(CKA_VALUE, Bytes(16, 3));
  CK_OBJECT_HANDLE k = Create(s, t);
  CK_RV rv;
  Attribute(s, k, CKA_VALUE, &rv);
  EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, rv);
  // Keys imported without a word on sensitivity can be read back.
  CK_OBJECT_HANDLE plain = SecretKey(s, CKK_AES, Bytes(16, 4));
  EXPECT_EQ(Bytes(16, 4), Attribute(s, plain, CKA_VALUE, &rv));
  EXPECT_EQ(CKR_OK, rv);
}

TEST_F(Tok, BadInputGetsStandardCodes) {
  CK_SESSION_HANDLE s = Open();
  CK_OBJECT_HANDLE key = SecretKey(s, CKK_DES, Hex("0123456789abcdef"));
  CK_OBJECT_HANDLE h;
  Template noClass;
  noClass.Str(CKA_LABEL, "x");
  Template clash;
  clash.U32(CKA_CLASS, CKO_DATA).U32(CKA_CLASS, CKO_SECRET_KEY);
  Template rsaSecret;
  rsaSecret.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_RSA).Add(CKA_VALUE, Bytes(8));
  Template badLen;
  badLen.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_DES).Add(CKA_VALUE, Bytes(7));
  Template wideBool;
  wideBool.U32(CKA_CLASS, CKO_DATA).U32(CKA_TOKEN, 1);
  Template unknown;
  unknown.U32(CKA_CLASS, CKO_DATA).Str(0x7777, "?");
  Template valueLen;
  valueLen.U32(CKA_CLASS, CKO_SECRET_KEY).U32(CKA_KEY_TYPE, CKK_DES).Add(CKA_VALUE, Bytes(8)).U32(CKA_VALUE_LEN, 9);
  struct {
    const char* what;
    Template* t;
    CK_RV rv;
  } templates[] = {
      {"no class", &noClass, CKR_TEMPLATE_INCOMPLETE},
      {"two classes", &clash, CKR_TEMPLATE_INCONSISTENT},
      {"RSA secret key", &rsaSecret, CKR_TEMPLATE_INCONSISTENT},
      {"DES of 7 bytes", &badLen, CKR_ATTRIBUTE_VALUE_INVALID},
      {"4-byte boolean", &wideBool, CKR_ATTRIBUTE_VALUE_INVALID},
      {"unknown attribute", &unknown, CKR_ATTRIBUTE_TYPE_INVALID},
      {"value length disagrees", &valueLen, CKR_TEMPLATE_INCONSISTENT},
  };
  for (auto& e : templates) EXPECT_EQ(e.rv, f->C_CreateObject(s, e.t->data(), e.t->size(), &h)) << e.what;

  CK_ATTRIBUTE nullValue = Attr(CKA_LABEL, nullptr, 4);
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_CreateObject(s, &nullValue, 1, &h));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_CreateObject(s, nullptr, 1, &h));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_CreateObject(s, noClass.data(), 1, nullptr));
  EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f->C_CloseSession(12345));
  EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, f->C_Login(0, CKU_USER, nullptr, 0));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_Login(s, CKU_USER, nullptr, 4));
  EXPECT_EQ(CKR_USER_TYPE_INVALID, f->C_Login(s, 7, nullptr, 0));
  EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, f->C_DestroyObject(s, 4242));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_GetSessionInfo(s, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_GetSlotList(CK_FALSE, nullptr, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, x->E_GetPinInfo(1, nullptr));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, x->E_CreateContainer(1, nullptr));
  AUX_PIN_INFO pi;
  EXPECT_EQ(CKR_SLOT_ID_INVALID, x->E_GetPinInfo(5, &pi));
  EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, f->C_OpenSession(2, 6, nullptr, nullptr, &h));
  EXPECT_EQ(CKR_SESSION_PARALLEL_NOT_SUPPORTED, f->C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &h));

  // Mechanisms, keys and parameters.
  Bytes iv(8, 0), out;
  EXPECT_EQ(CKR_MECHANISM_INVALID, Crypt(true, s, 0x1234, key, iv, Bytes(8), &out));
  EXPECT_EQ(CKR_KEY_HANDLE_INVALID, Crypt(true, s, CKM_DES_CBC, 999, iv, Bytes(8), &out));
  EXPECT_EQ(CKR_KEY_TYPE_INCONSISTENT, Crypt(true, s, CKM_AES_CBC, key, Bytes(16), Bytes(16), &out));
  EXPECT_EQ(CKR_MECHANISM_PARAM_INVALID, Crypt(true, s, CKM_DES_CBC, key, Bytes(7), Bytes(8), &out));
  EXPECT_EQ(CKR_DATA_LEN_RANGE, Crypt(true, s, CKM_DES_CBC, key, iv, Bytes(9), &out));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_EncryptInit(s, nullptr, key));
  CK_ULONG n = 0;
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, f->C_Encrypt(s, iv.data(), 8, nullptr, &n));
  EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, f->C_FindObjects(s, &h, 1, &n));
  CK_MECHANISM sign{CKM_AES_CBC, nullptr, 0};
  EXPECT_EQ(CKR_MECHANISM_INVALID, f->C_SignInit(s, &sign, key));
  CK_MECHANISM gen{0x4242, nullptr, 0};
  EXPECT_EQ(CKR_MECHANISM_INVALID, f->C_GenerateKey(s, &gen, nullptr, 0, &h));
  EXPECT_EQ(CKR_ARGUMENTS_BAD, f->C_GenerateRandom(s, nullptr, 4));
  EXPECT_EQ(CKR_OK, f->C_GenerateRandom(s, nullptr, 0));
}

TEST_F(Tok, ShortBuffersGetTheNeededLength) {
  CK_SESSION_HANDLE s = Open();
  CK_OBJECT_HANDLE k = SecretKey(s, CKK_AES, Bytes(32, 9));
  uint8_t small[8];
  CK_ATTRIBUTE a = Attr(CKA_VALUE, small, sizeof small);
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_GetAttributeValue(s, k, &a, 1));
  EXPECT_EQ(32u, a.ulValueLen);
  CK_ATTRIBUTE missing = Attr(CKA_MODULUS, nullptr, 0);
  EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, f->C_GetAttributeValue(s, k, &missing, 1));
  EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, missing.ulValueLen);

  CK_MECHANISM m{CKM_AES_CBC_PAD, nullptr, 16};
  Bytes iv(16, 0);
  m.pParameter = iv.data();
  ASSERT_EQ(CKR_OK, f->C_EncryptInit(s, &m, k));
  Bytes data(20, 1);
  Bytes out(48, 0xEE);
  CK_ULONG n = 16;
  EXPECT_EQ(CKR_BUFFER_TOO_SMALL, f->C_Encrypt(s, data.data(), 20, out.data(), &n));
  EXPECT_EQ(32u, n);
  EXPECT_EQ(0xEE, out[0]);  // nothing written
  n = 32;
  EXPECT_EQ(CKR_OK, f->C_Encrypt(s, data.data(), 20, out.data(), &n));
  EXPECT_EQ(0xEE, out[32]);
}

// The public key the provider makes from a certificate: modulus, no exponent.
TEST_F(Tok, PublicKeyFromAModulusAloneGetsTheUsualExponent) {
  CK_SESSION_HANDLE s = Open();
  Bytes modulus(128, 0xC5);
  Template t;
  t.U32(CKA_CLASS, CKO_PUBLIC_KEY).Bool(CKA_TOKEN, false).Bool(CKA_PRIVATE, false).Str(CKA_LABEL, "l")
      .Add(CKA_ID, {}).U32(CKA_KEY_TYPE, CKK_RSA).Bool(CKA_LOCAL, false).Add(CKA_MODULUS, modulus)
      .U32(CKA_MODULUS_BITS, 1024).Str(CKA_VENDOR_CONTAINER, "box", true);
  CK_OBJECT_HANDLE h = Create(s, t);
  EXPECT_EQ((Bytes{1, 0, 1}), Attribute(s, h, CKA_PUBLIC_EXPONENT));
  Template search;
  search.U32(CKA_CLASS, CKO_PUBLIC_KEY).Add(CKA_ID, {}).Add(CKA_MODULUS, modulus);
  EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{h}), Find(s, search));
}

}  // namespace
}  // namespace t11
