// The PIN dialog on Windows 98: no keyboard hook; the edit masks what is
// typed, keeps at most 20 characters, Escape cancels and Enter presses the
// default button.
#include "LoginUiFixture.h"
#include "OSInfo.h"

using namespace logintest;

namespace {

TEST_F(LoginUiTest, Windows98TypesIntoTheEditWithoutAHook) {
  ASSERT_TRUE(g_osInfo.IsWin9x());
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(g_loginUiNoHook, 1);
  EXPECT_FALSE(State().hooked);

  ASSERT_TRUE(WinSubUiaTypeText("abc"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), "***");
  EXPECT_EQ(State().realText, "abc");
  EXPECT_FALSE(LoginEnabled());

  // A paste that makes the text longer than 20 characters is cut to 20.
  ::SendMessageA(Item(IDC_EDIT_PIN), EM_REPLACESEL, TRUE,
                 reinterpret_cast<LPARAM>("defghijklmnopqrstuvwxyz"));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(State().realText, "abcdefghijklmnopqrst");
  EXPECT_EQ(Text(Item(IDC_EDIT_PIN)), std::string(20, '*'));
  EXPECT_TRUE(LoginEnabled());
  ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
  EXPECT_EQ(Finish(), IDCANCEL);
  EXPECT_EQ(m_getResult.load(), 0u);

  ASSERT_NE(Open(), nullptr);
  ASSERT_TRUE(WinSubUiaTypeText("12345678\n"));
  EXPECT_EQ(Finish(), IDOK);
  EXPECT_EQ(m_getResult.load(), 1u);
  EXPECT_EQ(g_loginUiHook, nullptr);
}

}  // namespace
