#include "SelectSlotUI.h"

#include "CsLock.h"
#include "MultiLanguage.h"
#include "resource.h"

namespace {

// Texts of the list's column headers.
const UINT kTextColumnNumber = 1016;
const UINT kTextColumnName = 1014;

const int kColumnNumberWidth = 35;
const int kColumnNameWidth = 100;

}  // namespace

BEGIN_MESSAGE_MAP(CSelectSlotUI, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_LIST_SLOTS, &CSelectSlotUI::OnLvnItemchangedList)
  ON_NOTIFY(LVN_DELETEITEM, IDC_LIST_SLOTS, &CSelectSlotUI::OnLvnDeleteitemList)
END_MESSAGE_MAP()

DWORD CSelectSlotUI::SelectSlot(const CSlotMap& slots, std::shared_ptr<CSlot>* ppSlot) {
  ppSlot->reset();
  if (slots.empty()) return NTE_FAIL;

  DWORD slotId = 0;
  bool bChosen = false;
  {
    CSelectSlotUI dlg(slots, nullptr);
    INT_PTR nResult = dlg.DoModal();
    slotId = dlg.m_selectedSlotId;
    // Only OK on a listed token is a choice: a cancel, a dialog that could
    // not be shown, or OK on an empty list all leave id 0, which may well be
    // a real slot that the user never saw.
    bChosen = nResult == IDOK && dlg.HasEntry(slotId);
  }
  if (!bChosen) return NTE_FAIL;

  // The slot table may have been enumerated again while the dialog was up.
  *ppSlot = CSlotMgr::GetInstance()->GetSlot(slotId);
  return *ppSlot ? 0 : NTE_FAIL;
}

CSelectSlotUI::CSelectSlotUI(const CSlotMap& slots, CWnd* pParentWnd)
    : CDialog(IDD_SELECT_SLOT, pParentWnd), m_selectedSlotId(0), m_slots(slots) {
  InitializeCriticalSection(&m_lock);
}

CSelectSlotUI::~CSelectSlotUI() { DeleteCriticalSection(&m_lock); }

void CSelectSlotUI::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LIST_SLOTS, m_list);
}

BOOL CSelectSlotUI::OnInitDialog() {
  CDialog::OnInitDialog();
  BuildEntryList();
  InitListColumns();
  FillList();
  orvik::MultiLanguage::TranslateDialog(m_hWnd, IDD_SELECT_SLOT);
  return TRUE;
}

void CSelectSlotUI::BuildEntryList() {
  CCsLock lock(&m_lock);
  m_entries.clear();
  for (const auto& [slotId, pSlot] : m_slots) {
    if (!pSlot || !pSlot->m_tokenPresent) continue;
    SlotEntry entry;
    entry.slotId = slotId;
    entry.readerName = pSlot->GetReaderName();
    entry.label = pSlot->GetLabel();
    if (entry.readerName.empty() || entry.label.empty()) continue;
    m_entries.push_back(std::move(entry));
  }
}

void CSelectSlotUI::InitListColumns() {
  const std::string headers[] = {orvik::MultiLanguage::GetText(kTextColumnNumber, "No"),
                                 orvik::MultiLanguage::GetText(kTextColumnName, "USBKEY Name")};
  const int widths[] = {kColumnNumberWidth, kColumnNameWidth};
  for (int i = 0; i < 2; ++i) {
    if (headers[i].empty()) break;
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = widths[i];
    column.pszText = const_cast<LPSTR>(headers[i].c_str());
    column.iSubItem = i;
    m_list.InsertColumn(i, &column);
  }
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_TRACKSELECT | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP);
}

void CSelectSlotUI::FillList() {
  m_list.DeleteAllItems();
  int nRow = 0;
  for (const SlotEntry& entry : m_entries) {
    CString text;
    text.Format("%d.", nRow + 1);
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = nRow;
    item.pszText = text.GetBuffer();
    item.lParam = static_cast<LPARAM>(entry.slotId);
    int nItem = m_list.InsertItem(&item);
    text.ReleaseBuffer();
    if (nItem < 0) continue;
    m_list.SetItemText(nItem, 1, entry.label.c_str());
    ++nRow;
  }
  // Raises LVN_ITEMCHANGED, which makes the first row the choice.
  m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  m_list.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
}

bool CSelectSlotUI::HasEntry(DWORD slotId) const {
  for (const SlotEntry& entry : m_entries) {
    if (entry.slotId == slotId) return true;
  }
  return false;
}

void CSelectSlotUI::OnLvnItemchangedList(NMHDR* pNMHDR, LRESULT* pResult) {
  UINT nSelected = m_list.GetSelectedCount();
  int nItem = m_list.GetNextItem(-1, LVNI_SELECTED);
  CWnd* pOk = GetDlgItem(IDOK);
  if (nSelected > 0 && nItem >= 0) {
    if (pOk != nullptr) pOk->EnableWindow(TRUE);
    m_selectedSlotId = static_cast<DWORD>(m_list.GetItemData(nItem));
  } else if (pOk != nullptr) {
    pOk->EnableWindow(FALSE);
  }
  *pResult = 0;
}

void CSelectSlotUI::OnLvnDeleteitemList(NMHDR* pNMHDR, LRESULT* pResult) { *pResult = 0; }

void CSelectSlotUI::OnOK() { CDialog::OnOK(); }

void CSelectSlotUI::OnCancel() {
  m_selectedSlotId = 0;
  CDialog::OnCancel();
}
