// The language table: which file is read, the texts it gives, the once-only
// load, and the translation of a dialog's controls.
#include <windows.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <winsub_control.h>

#include <filesystem>
#include <string>

#include "AppLanguage.h"
#include "LangFiles.h"
#include "MultiLanguage.h"
#include "template_builder.h"
#include "test_env.h"

namespace fs = std::filesystem;
using langtest::LanguageFile;
using langtest::Strings;
using langtest::WriteLanguageFile;

namespace {

const char kHello[] = "Hello %s !";

// ---------------------------------------------------------------- the table's own steps

class LanguageFileTest : public testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::string path = csptest::TestRoot() + "/files/test.lng";
    csptest::WriteFile(path, text);
    return winsub::WindowsPath(path);
  }
  orvik::MultiLanguage m_table;
};

TEST_F(LanguageFileTest, TextsByIdWithTheBuiltInTextAsDefault) {
  ASSERT_TRUE(m_table.LoadFile(Write(LanguageFile(2052, {{"5000", "Ni hao %s !"},
                                                         {"1", "Denglu"},
                                                         {"5006", INI_MISSING_VALUE},
                                                         {"-1", "minus one"},
                                                         {"5001", ""}}))));
  EXPECT_EQ("Ni hao %s !", m_table.GetStringById(5000, kHello));
  EXPECT_EQ("Denglu", m_table.GetStringById(1, "&Login"));
  EXPECT_EQ("PIN error", m_table.GetStringById(5006, "PIN error"));  // the marker is no value
  EXPECT_EQ("Token selection", m_table.GetStringById(106, "Token selection"));
  EXPECT_EQ("", m_table.GetStringById(5001, "remain %d times"));  // an empty value is a value
  EXPECT_EQ("minus one", m_table.GetStringById(0xFFFFFFFF, "x"));
  // Lookups after the load are in "strings", not in "settings".
  EXPECT_EQ("d", m_table.GetString("Language", "d"));
  EXPECT_EQ(-7, m_table.GetInt("CodePage", -7));
}

TEST_F(LanguageFileTest, FilesWithoutWhatTheTableNeedsAreRejected) {
  const std::string strings = "[strings]\n5000=file\n";
  struct {
    const char* what;
    std::string text;
    bool accepted;
  } cases[] = {
      {"complete", "[settings]\nCodePage=2052\nLanguage=x\n" + strings, true},
      {"code page of letters reads as 0", "[settings]\nCodePage=abc\nLanguage=x\n" + strings, true},
      {"code page with blanks and a sign", "[settings]\nCodePage= +2052x\nLanguage=x\n" + strings, true},
      {"font height -1", "[settings]\nCodePage=2052\nLanguage=x\nFontHeight=-1\n" + strings, true},
      {"no settings", strings, false},
      {"settings spelt otherwise", "[Settings]\nCodePage=2052\nLanguage=x\n" + strings, false},
      {"no Language", "[settings]\nCodePage=2052\n" + strings, false},
      {"Language is the marker", "[settings]\nCodePage=2052\nLanguage=" INI_MISSING_VALUE "\n" + strings, false},
      {"no CodePage", "[settings]\nLanguage=x\n" + strings, false},
      {"CodePage -1", "[settings]\nCodePage=-1\nLanguage=x\n" + strings, false},
      {"CodePage - 1 after blanks", "[settings]\nCodePage=  -1 \nLanguage=x\n" + strings, false},
      {"no strings", "[settings]\nCodePage=2052\nLanguage=x\n[ strings ]\n5000=file\n", false},
      {"invalid line after a complete file", "[settings]\nCodePage=2052\nLanguage=x\n" + strings + "[open\n", false},
      {"empty file", "", false},
  };
  for (const auto& c : cases) {
    orvik::MultiLanguage table;
    EXPECT_EQ(c.accepted, table.LoadFile(Write(c.text))) << c.what;
    EXPECT_EQ(c.accepted ? "file" : "built-in", table.GetStringById(5000, "built-in")) << c.what;
  }
}

TEST_F(LanguageFileTest, AFailedLoadForgetsTheFileLoadedBefore) {
  ASSERT_TRUE(m_table.LoadFile(Write(LanguageFile(2052, {{"5000", "file"}}))));
  EXPECT_FALSE(m_table.LoadFile(Write("[settings]\nCodePage=-1\nLanguage=x\n[strings]\n5000=second\n")));
  EXPECT_EQ("built-in", m_table.GetStringById(5000, "built-in"));
  EXPECT_FALSE(m_table.SelectSection("strings"));
  EXPECT_FALSE(m_table.LoadLanguage("lang\\tovra_csp", 2052));  // no directory set
}

// ---------------------------------------------------------------- the process's table

TEST(LanguageTableTest, TheFileIsReadOnceAtTheFirstText) {
  std::string folder = langtest::UseTestLanguageFolder(2052);
  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"5000", "first %s"}, {"1", "Denglu"}}));

  EXPECT_EQ("first %s", orvik::MultiLanguage::GetText(5000, kHello));
  EXPECT_EQ("Denglu", orvik::MultiLanguage::GetText(1, "&Login"));
  EXPECT_EQ("Denglu", orvik::MultiLanguage::GetText(1, "&OK"));  // one key, both dialogs' buttons
  EXPECT_EQ("No", orvik::MultiLanguage::GetText(1016, "No"));
  EXPECT_EQ("", orvik::MultiLanguage::GetText(1016, nullptr));

  // A change or removal of the file is seen by the next process only.
  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"5000", "second %s"}}));
  EXPECT_EQ("first %s", orvik::MultiLanguage::GetText(5000, kHello));
  fs::remove_all(folder);
  EXPECT_EQ("first %s", orvik::MultiLanguage::GetText(5000, kHello));
  EXPECT_EQ("Denglu", orvik::MultiLanguage::GetText(1, "&Login"));
}

TEST(LanguageTableTest, AFailedLoadIsNotTriedAgain) {
  std::string folder = langtest::UseTestLanguageFolder(2052);
  EXPECT_EQ(kHello, orvik::MultiLanguage::GetText(5000, kHello));
  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"5000", "file %s"}}));
  EXPECT_EQ(kHello, orvik::MultiLanguage::GetText(5000, kHello));
}

TEST(LanguageTableTest, TheLanguageIdNamesTheFile) {
  std::string folder = langtest::UseTestLanguageFolder(1028);
  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"5000", "2052"}}));
  WriteLanguageFile(folder, 1028, LanguageFile(1028, {{"5000", "1028"}}));
  EXPECT_EQ("1028", orvik::MultiLanguage::GetText(5000, kHello));
}

// Runs at exit after the table's destructor, as a destructor of another
// process-wide object would at unload.
void AskForATextAfterTheTableIsGone() {
  if (orvik::MultiLanguage::GetText(5000, kHello) != kHello) _exit(3);
}

TEST(LanguageTableTest, ATextAskedForAfterTheTableIsGoneIsTheBuiltInOne) {
  // Registered before the table is built, so it runs after the table is destroyed.
  ASSERT_EQ(0, atexit(AskForATextAfterTheTableIsGone));
  std::string folder = langtest::UseTestLanguageFolder(2052);
  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"5000", "file %s"}}));
  EXPECT_EQ("file %s", orvik::MultiLanguage::GetText(5000, kHello));
}

// ---------------------------------------------------------------- the start-up set-up

TEST(InitLanguageTest, SystemLanguageMapsToTheLanguageOfTheFiles) {
  struct {
    LANGID system;
    int used;
  } cases[] = {{1028, 1028}, {2052, 2052}, {3076, 1028}, {4100, 1028}, {5124, 1028}, {1033, 1033},
               {1031, 1033}, {2057, 1033}, {1041, 1033}, {0x0404, 1028}, {0x7c04, 1033}};
  for (const auto& c : cases) {
    WinSubSetLangIds(c.system, 1041);
    WinSubDebugOutputCapture(TRUE);
    InitModuleLanguage();
    std::vector<std::string> output = winsub::CapturedDebugOutput();
    WinSubDebugOutputCapture(FALSE);
    ASSERT_EQ(1u, output.size()) << c.system;
    EXPECT_EQ("kovad GetUserDefaultLangID: " + std::to_string(c.used), output[0]) << c.system;
  }
}

// Runs the start-up set-up and one text request in a fresh process: a host
// program in <root>/app loads the module from <root>/module.
class FolderChoiceTest : public testing::Test {
 protected:
  void SetUp() override {
    m_app = csptest::TestRoot() + "/app";
    m_module = csptest::TestRoot() + "/module";
    m_programFiles = csptest::TestRoot() + "/Program Files (x86)";
    m_product = m_programFiles + "/TOVRAZuro/Halvex";
    fs::create_directories(m_app);
    fs::create_directories(m_module);
    fs::copy_file(std::string(CSP_BIN_DIR) + "/ui_lang_host", m_app + "/host");
    fs::copy_file(std::string(CSP_BIN_DIR) + "/ui_lang_probe.dll", m_module + "/orvxcsp.dll");
  }

  void SetProgramFiles(const std::string& value, REGSAM view) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                                             nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, (const BYTE*)value.c_str(),
                                            (DWORD)value.size() + 1));
    RegCloseKey(key);
  }

  // The text for 5000 that the module gets on a system of that language.
  std::string Text(LANGID systemLangId) {
    std::string command = "WINSUB_LANGID=" + std::to_string(systemLangId) + " '" + m_app + "/host' '" +
                          winsub::WindowsPath(m_module + "/orvxcsp.dll") + "' 5000 built-in";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string out;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0) out.append(chunk, n);
    int status = pclose(pipe);
    if (status != 0) return "host failed: " + std::to_string(status);
    return out;
  }

  static std::string File(const std::string& text) { return LanguageFile(1, {{"5000", text}}); }

  std::string m_app, m_module, m_programFiles, m_product;
};

TEST_F(FolderChoiceTest, TheModuleFolderWinsWhenItHoldsTheFile) {
  WriteLanguageFile(m_module, 2052, File("module 2052"));
  WriteLanguageFile(m_module, 1028, File("module 1028"));
  WriteLanguageFile(m_module, 1033, File("module 1033"));
  SetProgramFiles(winsub::WindowsPath(m_programFiles), KEY_WOW64_32KEY);
  WriteLanguageFile(m_product, 2052, File("product 2052"));
  WriteLanguageFile(m_app, 2052, File("host 2052"));

  EXPECT_EQ("module 2052", Text(2052));
  EXPECT_EQ("module 1028", Text(4100));
  EXPECT_EQ("module 1033", Text(1031));
}

TEST_F(FolderChoiceTest, WithoutAFileBesideTheModuleTheProgramFilesFolderIsTaken) {
  WriteLanguageFile(m_module, 1033, File("module 1033"));
  SetProgramFiles(winsub::WindowsPath(m_programFiles), KEY_WOW64_32KEY);
  WriteLanguageFile(m_product, 2052, File("product 2052"));
  WriteLanguageFile(m_app, 2052, File("host 2052"));
  WriteLanguageFile(m_app, 1028, File("host 1028"));

  EXPECT_EQ("product 2052", Text(2052));
  // Taken even when it holds no file: the host program's folder is not tried.
  EXPECT_EQ("built-in", Text(3076));
}

TEST_F(FolderChoiceTest, TheHostProgramsFolderIsTheLastResort) {
  WriteLanguageFile(m_app, 2052, File("host 2052"));
  EXPECT_EQ("host 2052", Text(2052));  // no program files folder at all

  // Only in the native view, which the language set-up does not read.
  SetProgramFiles(winsub::WindowsPath(m_programFiles), 0);
  WriteLanguageFile(m_product, 2052, File("product 2052"));
  EXPECT_EQ("host 2052", Text(2052));

  SetProgramFiles("", KEY_WOW64_32KEY);
  EXPECT_EQ("host 2052", Text(2052));
}

TEST_F(FolderChoiceTest, AProgramFilesValueThatFillsTheBufferIsNoFolder) {
  WriteLanguageFile(m_app, 2052, File("host 2052"));
  // 260 bytes without a NUL fit the buffer exactly; longer ones fail the query.
  std::string full(MAX_PATH, 'p');
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0,
                                           nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, (const BYTE*)full.data(), MAX_PATH));
  RegCloseKey(key);
  // Read as a relative folder "ppp...\TOVRAZuro\Halvex" without a file.
  EXPECT_EQ("built-in", Text(2052));
  SetProgramFiles(std::string(MAX_PATH + 40, 'p'), KEY_WOW64_32KEY);
  EXPECT_EQ("host 2052", Text(2052));
}

// ---------------------------------------------------------------- dialogs

using u32test::DialogSpec;
using u32test::ItemSpec;

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr int kNested = 1500;

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

class TranslateDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    DialogSpec spec{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                    0,
                    0,
                    0,
                    188,
                    77,
                    "User-PIN verification",
                    8,
                    "MS Sans Serif",
                    {{kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 78, 36, 103, 12, 1000, 0x81, "", "pin"},
                     {kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 78, 56, 48, 14, IDOK, 0x80, "", "&Login"},
                     {kChild | WS_TABSTOP, 0, 133, 56, 48, 14, IDCANCEL, 0x80, "", "&Cancel"},
                     {kChild | WS_GROUP, 0, 34, 39, 40, 8, 1011, 0x82, "", "User PIN:"},
                     {kChild | WS_GROUP, 0, 34, 7, 147, 8, 1003, 0x82, "", "Token name unknown !"},
                     {kChild, 0, 7, 12, 20, 20, 0xFFFF, 0x82, "", "icon"},
                     {kChild, 0, 7, 60, 20, 8, 0, 0x82, "", "zero"},
                     {kChild | WS_BORDER, 0, 7, 23, 178, 30, 1002, 0, "SysListView32", "List1"}}};
    m_template = u32test::BuildTemplate(spec, false);
    m_dialog = CreateDialogIndirectParamA(nullptr, (LPCDLGTEMPLATEA)m_template.data(), nullptr, QuietDialogProc, 0);
    ASSERT_NE(nullptr, m_dialog);
    // A grandchild with a translated id: only the direct children change.
    m_nested = CreateWindowExA(0, "Button", "inner", WS_CHILD, 0, 0, 10, 10, GetDlgItem(m_dialog, 1011),
                               (HMENU)(INT_PTR)kNested, nullptr, nullptr);
    ASSERT_NE(nullptr, m_nested);
  }
  void TearDown() override {
    if (m_dialog != nullptr) DestroyWindow(m_dialog);
  }

  static std::string Text(HWND hWnd) {
    char text[1024] = {0};
    GetWindowTextA(hWnd, text, sizeof(text));
    return text;
  }
  std::string Item(int id) { return Text(GetDlgItem(m_dialog, id)); }
  std::string ZeroIdItem() {
    for (HWND h = GetWindow(m_dialog, GW_CHILD); h != nullptr; h = GetWindow(h, GW_HWNDNEXT))
      if (GetDlgCtrlID(h) == 0) return Text(h);
    return "none";
  }

  std::vector<unsigned char> m_template;
  HWND m_dialog = nullptr;
  HWND m_nested = nullptr;
};

TEST_F(TranslateDialogTest, TitleButtonsAndStaticsTakeTheFileTexts) {
  std::string folder = langtest::UseTestLanguageFolder(2052);
  WriteLanguageFile(folder, 2052,
                    LanguageFile(2052, {{"104", "Yonghu PIN"}, {"1", "Denglu"}, {"2", "Quxiao"}, {"1011", "PIN:"},
                                        {"65535", "tubiao"}, {"1000", "edit!"}, {"1002", "list!"}, {"0", "zero!"},
                                        {"1500", "nested!"}}));

  orvik::MultiLanguage::TranslateDialog(m_dialog, 104);

  EXPECT_EQ("Yonghu PIN", Text(m_dialog));
  EXPECT_EQ("Denglu", Item(IDOK));
  EXPECT_EQ("Quxiao", Item(IDCANCEL));
  EXPECT_EQ("PIN:", Item(1011));
  EXPECT_EQ("Token name unknown !", Item(1003));  // no file text: the template's
  EXPECT_EQ("tubiao", Item(0xFFFF));
  EXPECT_EQ("pin", Item(1000));
  EXPECT_EQ("List1", Item(1002));
  EXPECT_EQ("zero", ZeroIdItem());
  EXPECT_EQ("inner", Text(m_nested));
}

TEST_F(TranslateDialogTest, WithoutAFileTheTextsStayAndLongOnesAreCut) {
  langtest::UseTestLanguageFolder(2052);
  std::string longTitle(600, 'T');
  std::string longText(400, 'S');
  SetWindowTextA(m_dialog, longTitle.c_str());
  SetWindowTextA(GetDlgItem(m_dialog, 1011), longText.c_str());

  orvik::MultiLanguage::TranslateDialog(m_dialog, 104);

  EXPECT_EQ(std::string(259, 'T'), Text(m_dialog));
  EXPECT_EQ(std::string(259, 'S'), Item(1011));
  EXPECT_EQ("&Login", Item(IDOK));
  EXPECT_EQ("Token name unknown !", Item(1003));
}

// Not even the once-per-process load runs: a file that appears afterwards is
// the one the first real dialog reads.
TEST_F(TranslateDialogTest, NoWindowIsNoWork) {
  std::string folder = langtest::UseTestLanguageFolder(2052);
  HWND gone = CreateDialogIndirectParamA(nullptr, (LPCDLGTEMPLATEA)m_template.data(), nullptr, QuietDialogProc, 0);
  ASSERT_NE(nullptr, gone);
  ASSERT_TRUE(DestroyWindow(gone));
  orvik::MultiLanguage::TranslateDialog(nullptr, 104);
  orvik::MultiLanguage::TranslateDialog(gone, 104);
  orvik::MultiLanguage::TranslateDialog((HWND)(INT_PTR)0x7777, 104);

  WriteLanguageFile(folder, 2052, LanguageFile(2052, {{"104", "Yonghu PIN"}}));
  orvik::MultiLanguage::TranslateDialog(m_dialog, 104);
  EXPECT_EQ("Yonghu PIN", Text(m_dialog));
}

}  // namespace
