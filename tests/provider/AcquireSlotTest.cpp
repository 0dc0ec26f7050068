// Opening, creating and deleting the container once the slot choice is
// made, when another acquisition has enumerated the slots in between and
// replaced the chosen slot object.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ContextTokenFixture.h"

using namespace ctxtest;

namespace {

typedef CCspContextTestAccess Access;

class AcquireSlotTest : public ContextTokenTest {
 protected:
  void SetUp() override {
    ContextTokenTest::SetUp();
    ASSERT_EQ(control.SetContainerNames(kSlot, "box\0", 4), CKR_OK);
    Manager()->ReloadAllContainers();
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_OpenSession)(kSlot, 6, nullptr, nullptr, &context->m_hSession), CKR_OK);
    chosen = Slot();
    // The slot's session ended (as with a token taken out and put back), so
    // the other acquisition, which enumerates the slots and reads their
    // tables again under one hold of the lock, gives the slot a new object.
    ASSERT_EQ(PKCS11_ENTRY(Functions(), C_CloseSession)(chosen->m_hSession), CKR_OK);
    CCsLock lock(&g_csProvider);
    ASSERT_TRUE(Manager()->Init());
    Manager()->ReloadAllContainers();
    ASSERT_NE(Slot(), chosen);
    ASSERT_TRUE(Slot()->LoginAsUser(kPin, 8));
  }

  // The context's container step on the slot object its choice gave.
  Outcome Open(DWORD flags, const std::string& name) {
    return RunWithoutDialog([&](CCspContext* c) { return Access::OpenContainer(c, chosen, flags, name); });
  }

  bool HasContainer(CCspContext* p) {
    CCsLock lock(&g_csProvider);
    p->CheckContainer();
    return p->m_pContainer != NULL;
  }

  bool CurrentTableHolds(const std::string& name) {
    for (const auto& entry : Slot()->GetContainers())
      if (entry.second == name) return true;
    return false;
  }

  std::shared_ptr<CSlot> chosen;
};

TEST_F(AcquireSlotTest, ANewContainerGoesInTheTableThatFollowsTheToken) {
  Outcome made = Open(CRYPT_NEWKEYSET, "fresh");
  ASSERT_TRUE(made.result);
  EXPECT_TRUE(CurrentTableHolds("fresh"));
  EXPECT_TRUE(HasContainer(context.get()));
  EXPECT_EQ(context->m_containerName, "fresh");
}

TEST_F(AcquireSlotTest, ADeletionReachesContextsOnTheCurrentTable) {
  CCspContext holder(2);
  holder.m_slotId = static_cast<DWORD>(kSlot);
  holder.m_bHasContainer = 1;
  {
    CCsLock lock(&g_csProvider);
    ASSERT_TRUE(Access::OpenContainer(&holder, Slot(), 0, "box"));
  }
  ASSERT_TRUE(HasContainer(&holder));

  Outcome gone = Open(CRYPT_DELETEKEYSET, "box");
  ASSERT_TRUE(gone.result);
  EXPECT_FALSE(CurrentTableHolds("box"));
  EXPECT_FALSE(HasContainer(&holder));
}

}  // namespace
