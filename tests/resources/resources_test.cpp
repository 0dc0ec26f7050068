// The module's dialog templates and icon, read back from the window manager
// under the module's handle and checked field by field.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "resource.h"

namespace {

HMODULE ThisModule() {
  Dl_info info;
  dladdr(reinterpret_cast<void*>(&ThisModule), &info);
  return static_cast<HMODULE>(info.dli_fbase);
}

std::vector<BYTE> LoadBytes(LPCSTR type, WORD id) {
  HMODULE hModule = ThisModule();
  HRSRC hRes = FindResourceA(hModule, MAKEINTRESOURCEA(id), type);
  if (hRes == nullptr) return {};
  HGLOBAL hData = LoadResource(hModule, hRes);
  const BYTE* p = static_cast<const BYTE*>(LockResource(hData));
  DWORD size = SizeofResource(hModule, hRes);
  return p ? std::vector<BYTE>(p, p + size) : std::vector<BYTE>();
}

class Reader {
 public:
  explicit Reader(const std::vector<BYTE>& data) : m_data(data) {}
  WORD Word() {
    EXPECT_LE(m_pos + 2, m_data.size());
    if (m_pos + 2 > m_data.size()) return 0;
    WORD v = static_cast<WORD>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
  }
  DWORD Dword() {
    DWORD lo = Word();
    return lo | (static_cast<DWORD>(Word()) << 16);
  }
  BYTE Byte() {
    EXPECT_LT(m_pos, m_data.size());
    return m_pos < m_data.size() ? m_data[m_pos++] : 0;
  }
  short Short() { return static_cast<short>(Word()); }
  void Align4() {
    while (m_pos % 4 != 0) ++m_pos;
  }
  // A string, or "#n" for an ordinal, "" for none.
  std::string SzOrOrd() {
    WORD first = Word();
    if (first == 0xFFFF) return "#" + std::to_string(Word());
    std::string s;
    for (WORD c = first; c != 0; c = Word()) s += static_cast<char>(c);
    return s;
  }
  bool AtEnd() const { return m_pos == m_data.size(); }

 private:
  const std::vector<BYTE>& m_data;
  size_t m_pos = 0;
};

struct Control {
  DWORD id;
  std::string cls;  // "#128" Button, "#129" Edit, "#130" Static, or a name
  std::string text;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};

struct Dialog {
  bool extended;
  DWORD style;
  DWORD exStyle;
  short cx, cy;
  std::string menu, cls, title;
  WORD pointSize;
  std::string face;
  std::vector<Control> controls;
};

Dialog Parse(const std::vector<BYTE>& data) {
  Dialog d{};
  Reader r(data);
  WORD w0 = r.Word();
  WORD w1 = r.Word();
  d.extended = w0 == 1 && w1 == 0xFFFF;
  if (d.extended) {
    EXPECT_EQ(r.Dword(), 0u);  // help id
    d.exStyle = r.Dword();
    d.style = r.Dword();
  } else {
    d.style = w0 | (static_cast<DWORD>(w1) << 16);
    d.exStyle = r.Dword();
  }
  WORD count = r.Word();
  EXPECT_EQ(r.Short(), 0);
  EXPECT_EQ(r.Short(), 0);
  d.cx = r.Short();
  d.cy = r.Short();
  d.menu = r.SzOrOrd();
  d.cls = r.SzOrOrd();
  d.title = r.SzOrOrd();
  if (d.style & DS_SETFONT) {
    d.pointSize = r.Word();
    if (d.extended) {
      r.Word();  // weight
      r.Byte();  // italic
      r.Byte();  // charset
    }
    d.face = r.SzOrOrd();
  }
  for (WORD i = 0; i < count; ++i) {
    Control c{};
    r.Align4();
    if (d.extended) {
      EXPECT_EQ(r.Dword(), 0u);
      c.exStyle = r.Dword();
      c.style = r.Dword();
    } else {
      c.style = r.Dword();
      c.exStyle = r.Dword();
    }
    c.x = r.Short();
    c.y = r.Short();
    c.cx = r.Short();
    c.cy = r.Short();
    c.id = d.extended ? r.Dword() : r.Word();
    c.cls = r.SzOrOrd();
    c.text = r.SzOrOrd();
    EXPECT_EQ(r.Word(), 0u) << "creation data of control " << c.id;
    d.controls.push_back(c);
  }
  EXPECT_TRUE(r.AtEnd());
  return d;
}

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

void ExpectControls(const Dialog& d, const std::vector<Control>& expected) {
  ASSERT_EQ(d.controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Control& a = d.controls[i];
    const Control& e = expected[i];
    SCOPED_TRACE("control " + std::to_string(i) + " (" + std::to_string(e.id) + ")");
    EXPECT_EQ(a.id, e.id);
    EXPECT_EQ(a.cls, e.cls);
    EXPECT_EQ(a.text, e.text);
    EXPECT_EQ(a.x, e.x);
    EXPECT_EQ(a.y, e.y);
    EXPECT_EQ(a.cx, e.cx);
    EXPECT_EQ(a.cy, e.cy);
    EXPECT_EQ(a.style, e.style) << std::hex << a.style << " vs " << e.style;
    EXPECT_EQ(a.exStyle, e.exStyle);
  }
}

TEST(ResourcesTest, PinDialogTemplate) {
  std::vector<BYTE> data = LoadBytes(RT_DIALOG, 104);
  ASSERT_FALSE(data.empty());
  Dialog d = Parse(data);
  EXPECT_FALSE(d.extended);
  EXPECT_EQ(d.style, kDialogStyle);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 188);
  EXPECT_EQ(d.cy, 77);
  EXPECT_EQ(d.menu, "");
  EXPECT_EQ(d.cls, "");
  EXPECT_EQ(d.title, "User-PIN verification");
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(d.face, "MS Sans Serif");
  ExpectControls(d, {
      {1000, "#129", "", 78, 36, 103, 12,
       kChild | ES_PASSWORD | ES_AUTOHSCROLL | ES_NOHIDESEL | WS_BORDER | WS_TABSTOP, 0},
      {IDOK, "#128", "&Login", 78, 56, 48, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
      {IDCANCEL, "#128", "&Cancel", 133, 56, 48, 14, kChild | WS_TABSTOP, 0},
      {1011, "#130", "User PIN:", 34, 39, 40, 8, kChild | WS_GROUP, 0},
      {1010, "#130", "Now need verify your user PIN .", 50, 20, 131, 8, kChild | WS_GROUP, 0},
      {1003, "#130", "Token name unknown !", 34, 7, 147, 8, kChild | WS_GROUP, 0},
      {65535, "#130", "#1002", 7, 12, 20, 20, kChild | SS_ICON, 0},
  });
}

TEST(ResourcesTest, TokenSelectionTemplate) {
  std::vector<BYTE> data = LoadBytes(RT_DIALOG, 106);
  ASSERT_FALSE(data.empty());
  Dialog d = Parse(data);
  EXPECT_TRUE(d.extended);
  EXPECT_EQ(d.style, kDialogStyle);
  EXPECT_EQ(d.exStyle, 0u);
  EXPECT_EQ(d.cx, 192);
  EXPECT_EQ(d.cy, 113);
  EXPECT_EQ(d.title, "Token selection");
  EXPECT_EQ(d.pointSize, 8);
  EXPECT_EQ(d.face, "MS Sans Serif");
  ExpectControls(d, {
      {IDOK, "#128", "&OK", 79, 93, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
      {IDCANCEL, "#128", "&Cancel", 135, 93, 50, 14, kChild | WS_TABSTOP, 0},
      {1002, "SysListView32", "List1", 7, 23, 178, 66,
       kChild | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOLABELWRAP | LVS_NOSORTHEADER | WS_BORDER |
           WS_TABSTOP,
       WS_EX_CLIENTEDGE},
      {1013, "#130", "Please select a token to continue...", 7, 7, 178, 8, kChild | WS_GROUP, 0},
  });
}

TEST(ResourcesTest, TokenIconGroupAndImage) {
  std::vector<BYTE> group = LoadBytes(RT_GROUP_ICON, 1002);
  ASSERT_EQ(group.size(), 20u);
  Reader r(group);
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Word(), 1);  // icons
  EXPECT_EQ(r.Word(), 1);  // one image
  EXPECT_EQ(r.Byte(), 32);
  EXPECT_EQ(r.Byte(), 32);
  r.Byte();
  r.Byte();
  r.Word();
  EXPECT_EQ(r.Word(), 4);  // bits per pixel
  DWORD cbImage = r.Dword();
  WORD imageId = r.Word();
  std::vector<BYTE> image = LoadBytes(RT_ICON, imageId);
  ASSERT_EQ(image.size(), cbImage);
  Reader ri(image);
  EXPECT_EQ(ri.Dword(), 40u);
  EXPECT_EQ(ri.Dword(), 32u);
  EXPECT_EQ(ri.Dword(), 64u);  // colour and mask
  // The dialog's icon control loads it by its id.
  EXPECT_NE(LoadIconA(ThisModule(), MAKEINTRESOURCEA(IDI_TOKEN)), nullptr);
}

}  // namespace
