// The token-selection dialog: one row per candidate token, and the slot of
// the row the user chose.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <list>
#include <memory>
#include <string>

#include "SlotMgr.h"

class CSelectSlotUI : public CDialog {
 public:
  // Lets the user choose one of the slots. 0 with the chosen slot, or
  // NTE_FAIL with a null slot (no candidates, cancelled, nothing chosen, or
  // the slot gone from the slot manager meanwhile).
  static DWORD SelectSlot(const CSlotMap& slots, std::shared_ptr<CSlot>* ppSlot);

  CSelectSlotUI(const CSlotMap& slots, CWnd* pParentWnd);
  virtual ~CSelectSlotUI();

  struct SlotEntry {
    DWORD slotId;
    std::string readerName;
    std::string label;
  };

  CListCtrl m_list;
  // Slot id of the selected row; 0 while nothing was chosen, and after a
  // cancel.
  DWORD m_selectedSlotId;
  CSlotMap m_slots;
  // The rows, in row order.
  std::list<SlotEntry> m_entries;
  // Held while m_entries is rebuilt.
  CRITICAL_SECTION m_lock;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  afx_msg void OnLvnItemchangedList(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnLvnDeleteitemList(NMHDR* pNMHDR, LRESULT* pResult);

  DECLARE_MESSAGE_MAP()

 private:
  void BuildEntryList();
  void InitListColumns();
  void FillList();
  // Whether the id is that of one of the rows.
  bool HasEntry(DWORD slotId) const;
};
