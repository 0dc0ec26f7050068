// The forms of a container name: the split of the reader form, and the
// names of new containers.
#include <gtest/gtest.h>
#include <winsub_control.h>

#include <string>

#include "ContainerPath.h"

namespace {

TEST(ContainerPathTest, Split) {
  struct Case {
    const char* full;
    bool ok;
    const char* reader;
    const char* container;
  } cases[] = {
      {"", true, "", ""},
      {"box", true, "", "box"},
      {"\\\\.\\Reader 1\\box", true, "Reader 1", "box"},
      {"\\\\.\\Reader 1", true, "Reader 1", ""},
      {"\\\\.\\Reader 1\\", true, "Reader 1", ""},
      {"\\\\.\\R", true, "R", ""},
      {"\\\\.\\\\box", true, "", "box"},
      {"\\\\.\\a\\b\\c", false, "", ""},
      {"\\\\.\\", false, "", ""},
      {"box\\x", false, "", ""},
      {"\\\\x\\Reader\\box", false, "", ""},
      {"//./Reader/box", true, "", "//./Reader/box"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    std::string reader = "stale", container = "stale";
    EXPECT_EQ(SplitContainerPath(c.full, reader, container), c.ok);
    EXPECT_EQ(reader, c.reader);
    EXPECT_EQ(container, c.container);
  }
}

TEST(ContainerPathTest, NewNamesFromGuids) {
  const GUID guid = {0x0A1B2C3D, 0x4E5F, 0x0607, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
  WinSubSetFixedGuid(&guid);
  EXPECT_EQ(MakeNewContainerName(), "0A1B2C3D-4E5F-0607-8091-A2B3C4D5E6F7");
  WinSubSetFixedGuid(nullptr);

  std::string a = MakeNewContainerName(), b = MakeNewContainerName();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[dash], '-');
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF-"), std::string::npos);

  WinSubSetGuidFailure(E_FAIL);
  EXPECT_EQ(MakeNewContainerName(), "6AC5EC82-F50C-4fd3-80A9-D14E7597E89D");
  WinSubSetGuidFailure(S_OK);
}

}  // namespace
