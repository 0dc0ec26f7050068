#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <windows.h>

namespace {

class PointerProbe : public ::testing::Test {
 protected:
  // Three pages: readable and writable, read-only, then unmapped.
  void SetUp() override {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    base_ = static_cast<char*>(mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base_, MAP_FAILED);
    ASSERT_EQ(mprotect(base_ + page_, page_, PROT_READ), 0);
    ASSERT_EQ(munmap(base_ + 2 * page_, page_), 0);
  }
  void TearDown() override { munmap(base_, 2 * page_); }

  size_t page_ = 0;
  char* base_ = nullptr;
};

TEST_F(PointerProbe, Read) {
  EXPECT_FALSE(IsBadReadPtr(base_, 2 * page_));           // both mapped pages
  EXPECT_FALSE(IsBadReadPtr(base_ + page_ - 1, 2));        // across the page seam
  EXPECT_TRUE(IsBadReadPtr(base_ + 2 * page_, 1));         // unmapped
  EXPECT_TRUE(IsBadReadPtr(base_ + page_, page_ + 1));     // runs into the unmapped page
  EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
  EXPECT_TRUE(IsBadReadPtr(nullptr, 0));                   // null is always bad
  EXPECT_FALSE(IsBadReadPtr(base_ + 2 * page_, 0));        // nothing to read
  EXPECT_TRUE(IsBadReadPtr(base_, ~(UINT_PTR)0));          // wraps around
  int onStack = 0;
  EXPECT_FALSE(IsBadReadPtr(&onStack, sizeof(onStack)));
  EXPECT_FALSE(IsBadReadPtr(reinterpret_cast<const void*>(&IsBadReadPtr), 16));
}

TEST_F(PointerProbe, Write) {
  EXPECT_FALSE(IsBadWritePtr(base_, page_));
  EXPECT_TRUE(IsBadWritePtr(base_ + page_ - 1, 2));  // the second byte is read-only
  EXPECT_TRUE(IsBadWritePtr(base_ + 2 * page_, 1));
  EXPECT_TRUE(IsBadWritePtr(nullptr, 4));
  EXPECT_TRUE(IsBadWritePtr(reinterpret_cast<void*>(&IsBadWritePtr), 1));  // code
}

TEST_F(PointerProbe, VirtualQueryOfUnmappedAndPrivateMemory) {
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(base_ + 2 * page_ + 5, &info, sizeof(info)), sizeof(info));
  EXPECT_EQ(info.State, (DWORD)MEM_FREE);
  EXPECT_EQ(info.AllocationBase, nullptr);
  EXPECT_EQ(info.BaseAddress, base_ + 2 * page_);

  ASSERT_EQ(VirtualQuery(base_ + page_ + 5, &info, sizeof(info)), sizeof(info));
  EXPECT_EQ(info.State, (DWORD)MEM_COMMIT);
  EXPECT_EQ(info.Type, (DWORD)MEM_PRIVATE);
  EXPECT_EQ(info.Protect, (DWORD)PAGE_READONLY);
  EXPECT_EQ(info.BaseAddress, base_ + page_);

  EXPECT_EQ(VirtualQuery(base_, &info, sizeof(info) - 1), 0u);
}

}  // namespace
