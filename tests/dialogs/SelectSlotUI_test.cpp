// The token-selection dialog on the simulated token's slots, run modally on
// a thread of its own that holds the provider lock as a provider call does,
// and played through UI automation from the test thread.
#include <gtest/gtest.h>
#include <winsub_control.h>
#include <winsub_uia.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MultiLanguage.h"
#include "SelectSlotUI.h"
#include "resource.h"
#include "token_test_util.h"

namespace {

const DWORD kWaitMs = 10000;

std::string CellText(HWND hList, int row, int column) {
  char text[64] = {0};
  WinSubUiaListGetCellText(hList, row, column, text, sizeof(text));
  return text;
}

std::string WindowText(HWND hWnd) {
  char text[128] = {0};
  WinSubUiaGetText(hWnd, text, sizeof(text));
  return text;
}

// Header text and width of a column; an empty text when there is no such
// column.
std::pair<std::string, int> Column(HWND hList, int index) {
  char text[64] = {0};
  LVCOLUMNA column = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.pszText = text;
  column.cchTextMax = sizeof(text);
  if (!::SendMessageA(hList, LVM_GETCOLUMNA, index, reinterpret_cast<LPARAM>(&column))) return {"", -1};
  return {text, column.cx};
}

LPARAM ItemData(HWND hList, int row) {
  LVITEMA item = {};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  if (!::SendMessageA(hList, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return -1;
  return item.lParam;
}

class SelectSlotTest : public tokentest::TokenTest {
 protected:
  void TearDown() override {
    if (m_thread.joinable()) {
      HWND hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, 0);
      if (hDlg != nullptr) WinSubUiaClose(hDlg);
      m_thread.join();
    }
  }

  void AddLabelledSlots(const std::vector<std::pair<CK_SLOT_ID, std::string>>& slots) {
    for (const auto& [id, label] : slots) AddSlot(id, "Reader " + std::to_string(id), true, label);
  }

  CSlotMap InitSlots() {
    EXPECT_TRUE(InitWithoutMonitor());
    return Manager()->GetSlots();
  }

  // SelectSlot on the dialog thread; returns the dialog once it is up and
  // idle.
  HWND Start(const CSlotMap& slots) {
    m_thread = std::thread([this, slots] {
      CCsLock lock(&g_csProvider);
      m_rc = CSelectSlotUI::SelectSlot(slots, &m_slot);
    });
    HWND hDlg = WinSubUiaWaitForDialog(IDD_SELECT_SLOT, kWaitMs);
    if (hDlg != nullptr) WinSubUiaWaitForIdle(hDlg, kWaitMs);
    return hDlg;
  }

  void Finish() { m_thread.join(); }

  std::thread m_thread;
  DWORD m_rc = 0x12345678;
  std::shared_ptr<CSlot> m_slot = std::make_shared<CSlot>(77, "stale");
};

TEST_F(SelectSlotTest, ShowsOneRowPerTokenInSlotIdOrderAndOkTakesTheFirst) {
  AddLabelledSlots({{4, "beta"}, {2, "alpha"}});
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  HWND hOk = ::GetDlgItem(hDlg, IDOK);

  EXPECT_EQ(WindowText(hDlg), "Token selection");
  EXPECT_EQ(WindowText(::GetDlgItem(hDlg, IDC_STATIC_SELECT_PROMPT)), "Please select a token to continue...");
  EXPECT_EQ(Column(hList, 0), std::make_pair(std::string("No"), 35));
  EXPECT_EQ(Column(hList, 1), std::make_pair(std::string("USBKEY Name"), 100));
  EXPECT_EQ(Column(hList, 2).second, -1);
  EXPECT_EQ(::SendMessageA(hList, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), 0x429);

  ASSERT_EQ(WinSubUiaListGetRowCount(hList), 2);
  EXPECT_EQ(CellText(hList, 0, 0), "1.");
  EXPECT_EQ(CellText(hList, 0, 1), "alpha");
  EXPECT_EQ(CellText(hList, 1, 0), "2.");
  EXPECT_EQ(CellText(hList, 1, 1), "beta");
  EXPECT_EQ(ItemData(hList, 0), 2);
  EXPECT_EQ(ItemData(hList, 1), 4);
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), 0);
  EXPECT_EQ(::SendMessageA(hList, LVM_GETITEMSTATE, 0, LVIS_SELECTED | LVIS_FOCUSED),
            LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_TRUE(WinSubUiaIsEnabled(hOk));

  ASSERT_TRUE(WinSubUiaClick(hOk));
  Finish();
  EXPECT_EQ(m_rc, 0u);
  ASSERT_NE(m_slot, nullptr);
  EXPECT_EQ(m_slot, Manager()->GetSlot(2));
}

TEST_F(SelectSlotTest, AnotherRowAndOkTakesThatSlotAndAClearedSelectionCannotBeConfirmed) {
  AddLabelledSlots({{1, "alpha"}, {3, "gamma"}, {5, "epsilon"}});
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  HWND hOk = ::GetDlgItem(hDlg, IDOK);

  ASSERT_TRUE(WinSubUiaListClickRow(hList, 2));
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), 2);
  EXPECT_TRUE(WinSubUiaIsEnabled(hOk));

  // Empty space below the rows: no selection, and OK is off for the mouse
  // and for Enter alike.
  ASSERT_TRUE(WinSubUiaListClickRow(hList, -1));
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), -1);
  EXPECT_FALSE(WinSubUiaIsEnabled(hOk));
  WinSubUiaClick(hOk);
  ASSERT_TRUE(WinSubUiaPressKey(VK_RETURN));
  ASSERT_TRUE(WinSubUiaWaitForIdle(hDlg, kWaitMs));
  EXPECT_TRUE(::IsWindow(hDlg));
  EXPECT_TRUE(WinSubUiaIsVisible(hDlg));

  ASSERT_TRUE(WinSubUiaListClickRow(hList, 1));
  EXPECT_TRUE(WinSubUiaIsEnabled(hOk));
  ASSERT_TRUE(WinSubUiaClick(hOk));
  Finish();
  EXPECT_EQ(m_rc, 0u);
  EXPECT_EQ(m_slot, Manager()->GetSlot(3));
}

// However the dialog is cancelled, and even when the slot manager holds a
// slot 0 with a token (the id a cancel leaves behind), nothing is chosen.
TEST_F(SelectSlotTest, CancelFailsWithANullSlot) {
  AddLabelledSlots({{0, "zero"}, {1, "one"}});
  CSlotMap slots = InitSlots();
  ASSERT_NE(Manager()->GetSlot(0), nullptr);
  enum Way { kCancelButton, kEscape, kCloseBox, kCancelAfterChoosing };
  for (Way way : {kCancelButton, kEscape, kCloseBox, kCancelAfterChoosing}) {
    SCOPED_TRACE(way);
    m_slot = std::make_shared<CSlot>(77, "stale");
    HWND hDlg = Start(slots);
    ASSERT_NE(hDlg, nullptr);
    HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
    ASSERT_EQ(CellText(hList, 0, 1), "zero");
    switch (way) {
      case kCancelButton:
        ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)));
        break;
      case kEscape:
        ASSERT_TRUE(WinSubUiaPressKey(VK_ESCAPE));
        break;
      case kCloseBox:
        ASSERT_TRUE(WinSubUiaClose(hDlg));
        break;
      case kCancelAfterChoosing:
        ASSERT_TRUE(WinSubUiaListClickRow(hList, 1));
        ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDCANCEL)));
        break;
    }
    Finish();
    EXPECT_EQ(m_rc, static_cast<DWORD>(NTE_FAIL));
    EXPECT_EQ(m_slot, nullptr);
  }
}

// Slot 0 chosen on purpose is a choice like any other.
TEST_F(SelectSlotTest, OkOnSlotZeroTakesIt) {
  AddLabelledSlots({{0, "zero"}, {1, "one"}});
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_rc, 0u);
  EXPECT_EQ(m_slot, Manager()->GetSlot(0));
}

TEST_F(SelectSlotTest, SlotsWithoutAUsableTokenHaveNoRow) {
  AddSlot(1, "Reader 1", false);                        // no token
  AddSlot(2, "Reader 2", true, std::string(32, ' '));  // label of blanks
  AddSlot(3, std::string(1, '\0'), true, "nameless");  // no reader name
  AddSlot(4, "Reader 4", true, "unusable");
  ASSERT_EQ(control.SetTokenFlags(4, 0), CKR_OK);       // never marked present
  AddSlot(6, "Reader 6", true, "six");
  CSlotMap slots = InitSlots();
  ASSERT_EQ(slots.size(), 5u);
  ASSERT_EQ(slots.at(3)->GetReaderName(), "");

  HWND hDlg = Start(slots);
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  ASSERT_EQ(WinSubUiaListGetRowCount(hList), 1);
  EXPECT_EQ(CellText(hList, 0, 0), "1.");
  EXPECT_EQ(CellText(hList, 0, 1), "six");
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_rc, 0u);
  EXPECT_EQ(m_slot, Manager()->GetSlot(6));
}

// No row left: the list is empty, OK stays enabled as in the template, and
// OK chooses nothing, not even the slot 0 that the manager holds.
TEST_F(SelectSlotTest, OkOnAnEmptyListFails) {
  AddSlot(0, "Reader 0", false);
  AddSlot(1, "Reader 1", true, std::string(32, ' '));
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  EXPECT_EQ(WinSubUiaListGetRowCount(hList), 0);
  EXPECT_EQ(WinSubUiaListGetSelectedRow(hList), -1);
  HWND hOk = ::GetDlgItem(hDlg, IDOK);
  EXPECT_TRUE(WinSubUiaIsEnabled(hOk));
  ASSERT_TRUE(WinSubUiaClick(hOk));
  Finish();
  EXPECT_EQ(m_rc, static_cast<DWORD>(NTE_FAIL));
  EXPECT_EQ(m_slot, nullptr);
}

TEST_F(SelectSlotTest, AnEmptyMapFailsWithoutADialog) {
  std::shared_ptr<CSlot> slot = std::make_shared<CSlot>(77, "stale");
  EXPECT_EQ(CSelectSlotUI::SelectSlot(CSlotMap(), &slot), static_cast<DWORD>(NTE_FAIL));
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(WinSubUiaWaitForDialog(IDD_SELECT_SLOT, 0), nullptr);
}

// The chosen slot is looked up again by id: the manager's current object is
// returned, and an id the manager does not know fails.
TEST_F(SelectSlotTest, TheChosenSlotComesFromTheSlotManager) {
  AddLabelledSlots({{1, "one"}});
  CSlotMap slots = InitSlots();
  std::shared_ptr<CSlot> managed = slots.at(1);
  auto own = [](DWORD id, const char* label) {
    auto slot = std::make_shared<CSlot>(id, "Reader " + std::to_string(id));
    slot->m_tokenPresent = 1;
    slot->m_label = label;
    return slot;
  };
  CSlotMap candidates = {{1, own(1, "copy of one")}, {9, own(9, "unknown")}};

  HWND hDlg = Start(candidates);
  ASSERT_NE(hDlg, nullptr);
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_rc, 0u);
  EXPECT_EQ(m_slot, managed);

  hDlg = Start(candidates);
  ASSERT_NE(hDlg, nullptr);
  ASSERT_TRUE(WinSubUiaListClickRow(::GetDlgItem(hDlg, IDC_LIST_SLOTS), 1));
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_rc, static_cast<DWORD>(NTE_FAIL));
  EXPECT_EQ(m_slot, nullptr);
}

TEST_F(SelectSlotTest, RowNumbersPastNineAreComplete) {
  std::vector<std::pair<CK_SLOT_ID, std::string>> labelled;
  for (CK_SLOT_ID id = 1; id <= 11; ++id) labelled.push_back({id, "token " + std::to_string(id)});
  AddLabelledSlots(labelled);
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  ASSERT_EQ(WinSubUiaListGetRowCount(hList), 11);
  EXPECT_EQ(CellText(hList, 8, 0), "9.");
  EXPECT_EQ(CellText(hList, 9, 0), "10.");
  EXPECT_EQ(CellText(hList, 10, 0), "11.");
  EXPECT_EQ(CellText(hList, 10, 1), "token 11");
  ASSERT_TRUE(WinSubUiaListClickRow(hList, 10));
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_slot, Manager()->GetSlot(11));
}

// ---- Texts from a language file ----

struct LanguageCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> strings;
  std::vector<std::pair<std::string, int>> columns;
  const char* title;
  const char* ok;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

class SelectSlotLanguageTest : public SelectSlotTest, public ::testing::WithParamInterface<LanguageCase> {};

// A header text that is empty ends the columns there.
TEST_P(SelectSlotLanguageTest, HeadersAndDialogTexts) {
  const LanguageCase& c = GetParam();
  std::string folder = csptest::TestRoot() + "/langdir";
  std::string file = "[settings]\r\nCodePage=1033\r\nLanguage=Test\r\n[strings]\r\n";
  for (const auto& [key, value] : c.strings) file += key + "=" + value + "\r\n";
  csptest::WriteFile(folder + "/lang/tovra_csp_1033.lng", file);
  orvik::MultiLanguage::SetLanguageId(1033);
  orvik::MultiLanguage::SetLanguageBaseName("lang\\tovra_csp");
  orvik::MultiLanguage::SetLanguageDirectory(winsub::WindowsPath(folder).c_str());

  AddLabelledSlots({{1, "one"}});
  HWND hDlg = Start(InitSlots());
  ASSERT_NE(hDlg, nullptr);
  HWND hList = ::GetDlgItem(hDlg, IDC_LIST_SLOTS);
  std::vector<std::pair<std::string, int>> columns;
  for (int i = 0; Column(hList, i).second != -1; ++i) columns.push_back(Column(hList, i));
  EXPECT_EQ(columns, c.columns);
  EXPECT_EQ(WindowText(hDlg), c.title);
  EXPECT_EQ(WindowText(::GetDlgItem(hDlg, IDOK)), c.ok);
  // The rows do not depend on the columns.
  EXPECT_EQ(WinSubUiaListGetRowCount(hList), 1);
  ASSERT_TRUE(WinSubUiaClick(::GetDlgItem(hDlg, IDOK)));
  Finish();
  EXPECT_EQ(m_rc, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SelectSlotLanguageTest,
    ::testing::Values(
        LanguageCase{"translated",
                     {{"1016", "Nr"}, {"1014", "Name"}, {"106", "Auswahl"}, {"1", "&Gut"}},
                     {{"Nr", 35}, {"Name", 100}},
                     "Auswahl",
                     "&Gut"},
        LanguageCase{"emptyName", {{"1014", ""}}, {{"No", 35}}, "Token selection", "&OK"},
        LanguageCase{"emptyNumber", {{"1016", ""}, {"1014", "Name"}}, {}, "Token selection", "&OK"}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.name); });

}  // namespace
