// The maker's tables are reached by byte offset, as the provider reaches
// them: a shifted entry makes these fail even if the header shifted with it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "pkcs11.h"

namespace {

std::string Path() { return std::string(CSP_BIN_DIR) + "/tovrap11.dll"; }

template <typename Fn>
Fn At(const void* table, size_t offset) {
  Fn fn;
  memcpy(&fn, static_cast<const char*>(table) + offset, sizeof fn);
  return fn;
}

struct Lists {
  void* module = nullptr;
  const void* fl = nullptr;
  const void* aux = nullptr;
};

Lists LoadLists() {
  Lists l;
  l.module = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(nullptr, l.module) << dlerror();
  if (!l.module) return l;
  using GetList = CK_RV (*)(void**);
  auto get = reinterpret_cast<GetList>(dlsym(l.module, "C_GetFunctionList"));
  auto getAux = reinterpret_cast<GetList>(dlsym(l.module, "E_GetAuxFunctionList"));
  void* p = nullptr;
  EXPECT_EQ(0u, get(&p));
  l.fl = p;
  EXPECT_EQ(0u, getAux(&p));
  l.aux = p;
  return l;
}

// Every standard entry at 10 + 8 x its standard index, from C_GetSlotList
// on, holds the function of that name (the library exports them all).
TEST(Layout, FunctionListEntriesSitAtTheMakersOffsets) {
  Lists l = LoadLists();
  ASSERT_TRUE(l.fl);
  static const struct {
    size_t offset;
    const char* name;
  } table[] = {
      {0x002, "C_Initialize"},      {0x00a, "C_Finalize"},         {0x012, "C_GetInfo"},
      {0x01a, "C_GetFunctionList"}, {0x02a, "C_GetSlotList"},      {0x032, "C_GetSlotInfo"},
      {0x03a, "C_GetTokenInfo"},    {0x06a, "C_OpenSession"},      {0x072, "C_CloseSession"},
      {0x082, "C_GetSessionInfo"},  {0x09a, "C_Login"},            {0x0a2, "C_Logout"},
      {0x0aa, "C_CreateObject"},    {0x0ba, "C_DestroyObject"},    {0x0ca, "C_GetAttributeValue"},
      {0x0d2, "C_SetAttributeValue"}, {0x0da, "C_FindObjectsInit"}, {0x0e2, "C_FindObjects"},
      {0x0ea, "C_FindObjectsFinal"}, {0x0f2, "C_EncryptInit"},     {0x0fa, "C_Encrypt"},
      {0x102, "C_EncryptUpdate"},   {0x10a, "C_EncryptFinal"},     {0x112, "C_DecryptInit"},
      {0x11a, "C_Decrypt"},         {0x122, "C_DecryptUpdate"},    {0x12a, "C_DecryptFinal"},
      {0x15a, "C_SignInit"},        {0x162, "C_Sign"},             {0x18a, "C_VerifyInit"},
      {0x192, "C_Verify"},          {0x1da, "C_GenerateKey"},      {0x1e2, "C_GenerateKeyPair"},
      {0x20a, "C_GenerateRandom"},  {0x222, "C_WaitForSlotEvent"},
  };
  for (const auto& e : table) {
    void* entry = At<void*>(l.fl, e.offset);
    EXPECT_EQ(dlsym(l.module, e.name), entry) << e.name << " at 0x" << std::hex << e.offset;
  }
  // The maker's entry at 34 hands out the extension list.
  using GetList = CK_RV (*)(void**);
  void* aux = nullptr;
  ASSERT_EQ(0u, At<GetList>(l.fl, 34)(&aux));
  EXPECT_EQ(l.aux, aux);
}

// Calls made through the raw offsets behave as the provider expects.
TEST(Layout, CallsThroughRawOffsets) {
  Lists l = LoadLists();
  ASSERT_TRUE(l.fl && l.aux);
  using Callback = void (*)(uint32_t, void*);
  At<uint32_t (*)(Callback)>(l.aux, 0x50)(nullptr);  // registered before C_Initialize, as the loaders do
  auto init = At<uint32_t (*)(void*)>(l.fl, 0x002);
  ASSERT_EQ(0u, init(nullptr));
  EXPECT_EQ(0x191u, init(nullptr));  // the second loader

  uint32_t count = 0;
  ASSERT_EQ(0u, At<uint32_t (*)(uint8_t, uint32_t*, uint32_t*)>(l.fl, 0x02a)(0, nullptr, &count));
  EXPECT_EQ(2u, count);

  uint8_t slotInfo[104] = {};
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, void*)>(l.fl, 0x032)(1, slotInfo));
  uint32_t slotFlags;
  memcpy(&slotFlags, slotInfo + 96, 4);
  EXPECT_EQ(1u, slotFlags & 1u);

  uint8_t tokenInfo[160] = {};
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, void*)>(l.fl, 0x03a)(1, tokenInfo));
  uint32_t tokenFlags;
  memcpy(&tokenFlags, tokenInfo + 96, 4);
  EXPECT_EQ(1u, tokenFlags & 1u);
  EXPECT_EQ(0, memcmp(tokenInfo + 64, "Orvik2200TZ", 11));

  uint32_t session = 0;
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, uint32_t, void*, void*, uint32_t*)>(l.fl, 0x06a)(1, 6, nullptr, nullptr,
                                                                                           &session));
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, uint32_t, const char*, uint32_t)>(l.fl, 0x09a)(session, 1, "12345678", 8));
  uint32_t sessionInfo[4] = {};
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, void*)>(l.fl, 0x082)(session, sessionInfo));
  EXPECT_EQ(3u, sessionInfo[1]);

  uint8_t random[16] = {};
  EXPECT_EQ(0u, At<uint32_t (*)(uint32_t, uint8_t*, uint32_t)>(l.fl, 0x20a)(session, random, sizeof random));
  uint32_t slot = 99;
  EXPECT_EQ(CKR_NO_EVENT, At<uint32_t (*)(uint32_t, uint32_t*, void*)>(l.fl, 0x222)(1, &slot, nullptr));
  EXPECT_EQ(0u, At<uint32_t (*)(uint32_t)>(l.fl, 0x0a2)(session));
  EXPECT_EQ(0u, At<uint32_t (*)(uint32_t)>(l.fl, 0x072)(session));

  // Extension list.
  uint8_t value = 0;
  uint32_t valueLen = 1;
  EXPECT_EQ(0u, At<uint32_t (*)(uint32_t, uint32_t, void*, uint32_t, uint8_t*, uint32_t*)>(l.aux, 0x10)(
                    1, 1, nullptr, 0, &value, &valueLen));
  EXPECT_EQ(1u, value);

  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, const char*)>(l.aux, 0x30)(1, "alpha"));
  auto enumContainers = At<uint32_t (*)(uint32_t, char*, uint32_t*)>(l.aux, 0x28);
  uint32_t len = 0;
  ASSERT_EQ(0u, enumContainers(1, nullptr, &len));
  ASSERT_EQ(7u, len);
  char names[7] = {};
  ASSERT_EQ(0u, enumContainers(1, names, &len));
  EXPECT_EQ(0, memcmp(names, "alpha\0\0", 7));
  auto deleteContainer = At<uint32_t (*)(uint32_t, const char*)>(l.aux, 0x38);
  EXPECT_EQ(0u, deleteContainer(1, "alpha"));
  EXPECT_EQ(0x8043544Fu, deleteContainer(1, "alpha"));

  uint8_t pinInfo[8];
  memset(pinInfo, 0xEE, sizeof pinInfo);
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, void*)>(l.aux, 0x40)(1, pinInfo));
  uint32_t pinFlags;
  memcpy(&pinFlags, pinInfo + 4, 4);
  EXPECT_EQ(10u, pinInfo[3]);
  EXPECT_EQ(0u, pinFlags);

  char setting[11] = {};
  uint32_t settingLen = 11;
  ASSERT_EQ(0u, At<uint32_t (*)(uint32_t, char*, uint32_t*)>(l.aux, 0x58)(1, setting, &settingLen));
  EXPECT_NE(0, memcmp(setting, "22", 2));
}

}  // namespace
