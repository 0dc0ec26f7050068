#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <stddef.h>
#include <vector>

#include "CsLock.h"
#include "CspContext.h"
#include "CspContextMgr.h"
#include "XHashMan.h"

namespace {

class ContextTableTest : public testing::Test {
 protected:
  // Outside the module nothing creates the two locks.
  static void SetUpTestSuite() {
    InitializeCriticalSection(&g_csProvider);
    InitializeCriticalSection(&g_csTokenEvent);
  }
  CCspContextMgr* mgr = CCspContextMgr::GetInstance();
};

std::vector<int>* g_destroyed = nullptr;

class RecordingHash : public XHashMan {
 public:
  explicit RecordingHash(int id) : m_id(id) {}
  ~RecordingHash() override {
    if (g_destroyed != nullptr) g_destroyed->push_back(m_id);
  }

 private:
  int m_id;
};

class PrintingHash : public XHashMan {
 public:
  explicit PrintingHash(DWORD id) : m_id(id) {}
  ~PrintingHash() override { fprintf(stderr, "destroyed %u;", m_id); }

 private:
  DWORD m_id;
};

TEST_F(ContextTableTest, HandlesCountFromOneAndAreNeverReused) {
  std::vector<DWORD> handles;
  for (int i = 0; i < 3; ++i) handles.push_back(mgr->CreateContext()->m_hProv);
  EXPECT_THAT(handles, testing::ElementsAre(1u, 2u, 3u));

  EXPECT_EQ(mgr->Remove(2), 0u);
  EXPECT_EQ(mgr->Find(2), nullptr);
  EXPECT_EQ(mgr->CreateContext()->m_hProv, 4u);
  EXPECT_EQ(mgr->Find(1)->m_hProv, 1u);
  EXPECT_EQ(mgr->Find(4)->m_hProv, 4u);
}

TEST_F(ContextTableTest, LookupsUseTheLow32Bits) {
  CCspContext* context = mgr->CreateContext();
  ULONG_PTR high = (ULONG_PTR)0xABCD0000u << 32;
  EXPECT_EQ(mgr->Find(high | context->m_hProv), context);
  EXPECT_EQ(mgr->Find(0), nullptr);
  EXPECT_EQ(mgr->Find(high), nullptr);
  EXPECT_EQ(mgr->Find(context->m_hProv + 1), nullptr);

  EXPECT_EQ(mgr->Remove(0), (DWORD)NTE_BAD_UID);
  EXPECT_EQ(mgr->Remove(high), (DWORD)NTE_BAD_UID);
  EXPECT_EQ(mgr->Remove(context->m_hProv + 1), (DWORD)NTE_BAD_UID);
  EXPECT_EQ(mgr->Remove(high | context->m_hProv), 0u);
  EXPECT_EQ(mgr->Find(1), nullptr);
  EXPECT_EQ(mgr->Remove(1), (DWORD)NTE_BAD_UID);
}

TEST_F(ContextTableTest, WrapToZeroIsRefusedAndLiveHandlesAreSkipped) {
  EXPECT_EQ(mgr->CreateContext()->m_hProv, 1u);
  CspSetHandleCounterForTest(0xFFFFFFFEu);
  EXPECT_EQ(mgr->CreateContext()->m_hProv, 0xFFFFFFFFu);
  EXPECT_EQ(mgr->CreateContext(), nullptr);
  // 1 is still in use, so the next context receives 2.
  EXPECT_EQ(mgr->CreateContext()->m_hProv, 2u);
  EXPECT_EQ(mgr->Find(1)->m_hProv, 1u);
}

TEST_F(ContextTableTest, NewContextHoldsItsInitialValues) {
  CCspContext* c = mgr->CreateContext();
  EXPECT_EQ(c->m_hProv, 1u);
  EXPECT_TRUE(c->m_enumContainers.empty());
  EXPECT_TRUE(c->m_enumContainerPos == c->m_enumContainers.end());
  EXPECT_TRUE(c->m_hashes.empty());
  EXPECT_EQ(c->m_pContainer, nullptr);
  EXPECT_TRUE(c->m_containerName.empty());
  const DWORD zeroes[] = {c->m_enumAlgsIndex, c->m_enumAlgsExIndex, c->m_hRc4EncryptKey, c->m_hRc4DecryptKey,
                          c->m_slotId,        c->m_hSession,        c->m_hSessionEn,     c->m_hSessionDe,
                          c->m_rc2EffectiveBits, c->GetSessionHandle()};
  for (DWORD value : zeroes) EXPECT_EQ(value, 0u);
  EXPECT_EQ(c->m_encryptKeyType, 0x80000000u);
  EXPECT_EQ(c->m_decryptKeyType, 0x80000000u);

  std::vector<BYTE> zero(72, 0);
  EXPECT_EQ(memcmp(c->m_opInitialised, zero.data(), 14), 0);
  EXPECT_EQ(memcmp(c->m_ivs, zero.data(), 72), 0);
  EXPECT_EQ(memcmp(c->m_salts, zero.data(), 32), 0);
  EXPECT_EQ(memcmp(c->m_flags, zero.data(), 3), 0);

  c->m_hSession = 0x1234;
  EXPECT_EQ(c->GetSessionHandle(), 0x1234u);
}

TEST_F(ContextTableTest, OwnedBlocksHaveTheirLayouts) {
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, rc2), 0u);
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, des3), 8u);
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, des), 16u);
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, idea), 24u);
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, aes), 40u);
  EXPECT_EQ(offsetof(CSP_IV_BLOCK, ssf33), 56u);
  EXPECT_EQ(offsetof(CSP_SALT_BLOCK, rc2Salt), 0u);
  EXPECT_EQ(offsetof(CSP_SALT_BLOCK, rc2SaltLen), 12u);
  EXPECT_EQ(offsetof(CSP_SALT_BLOCK, rc4Salt), 16u);
  EXPECT_EQ(offsetof(CSP_SALT_BLOCK, rc4SaltLen), 28u);
  EXPECT_EQ(CSP_OP_DECRYPT_BASE + CSP_OP_SSF33, 13);

  CCspContext* c = mgr->CreateContext();
  c->m_bVerifyOnly = 1;
  c->m_bHasContainer = 1;
  EXPECT_EQ(c->m_flags[0], 1);
  EXPECT_EQ(c->m_flags[1], 0);
  EXPECT_EQ(c->m_flags[2], 1);
}

TEST_F(ContextTableTest, RemovingAContextDestroysItsHashesInOrder) {
  std::vector<int> destroyed;
  g_destroyed = &destroyed;
  CCspContext* c = mgr->CreateContext();
  for (int id = 1; id <= 3; ++id) c->m_hashes.push_back(new RecordingHash(id));
  EXPECT_EQ(mgr->Remove(c->m_hProv), 0u);
  EXPECT_THAT(destroyed, testing::ElementsAre(1, 2, 3));
  g_destroyed = nullptr;
}

// The table's own destruction at exit destroys what is left, in ascending
// handle order.
TEST_F(ContextTableTest, TableDestructionDestroysContextsInHandleOrder) {
  EXPECT_EXIT(
      {
        CspSetHandleCounterForTest(10);
        std::vector<CCspContext*> contexts;
        for (int i = 0; i < 3; ++i) contexts.push_back(mgr->CreateContext());
        // Added in descending order; each names its context's handle.
        for (int i = 2; i >= 0; --i) contexts[i]->m_hashes.push_back(new PrintingHash(contexts[i]->m_hProv));
        exit(0);
      },
      testing::ExitedWithCode(0), "destroyed 11;destroyed 12;destroyed 13;");
}

TEST(ReverseBytesTest, ReversesInPlace) {
  const struct {
    std::vector<BYTE> in;
    std::vector<BYTE> out;
  } cases[] = {
      {{1, 2, 3}, {3, 2, 1}},
      {{1, 2, 3, 4}, {4, 3, 2, 1}},
      {{7}, {7}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<BYTE> buffer = c.in;
    buffer.push_back(0xEE);  // past the length: untouched
    ReverseBytes(buffer.data(), (DWORD)c.in.size());
    std::vector<BYTE> expected = c.out;
    expected.push_back(0xEE);
    EXPECT_EQ(buffer, expected);
  }
}

}  // namespace
