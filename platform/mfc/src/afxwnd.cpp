// Command targets, window objects and message routing.
#include <afxwin.h>
#include <commctrl.h>

#include "afximpl.h"

#include <mutex>
#include <unordered_map>

namespace {

// Window objects attached to windows of this module, and the temporary
// objects FromHandle made for the others. One table for all threads; the
// temporaries are released once their window is gone.
std::mutex g_mapLock;
std::unordered_map<HWND, CWnd*>* g_permanent;
std::unordered_map<HWND, CWnd*>* g_temporary;

// The message the calling thread is handling, for CWnd::Default. Plain data:
// no thread-exit destructor may keep the module loaded.
thread_local MSG t_lastMsg;

void DropDeadTemporariesLocked() {
  if (g_temporary == nullptr) return;
  for (auto it = g_temporary->begin(); it != g_temporary->end();) {
    if (!::IsWindow(it->first)) {
      delete it->second;
      it = g_temporary->erase(it);
    } else {
      ++it;
    }
  }
}

bool EntryMatches(const AFX_MSGMAP_ENTRY& e, UINT nMessage, UINT nCode, UINT nID) {
  if (e.nMessage == AFX_REGISTERED_MESSAGE_ENTRY)
    return nMessage != 0 && e.pnRegisteredMessage != nullptr && *e.pnRegisteredMessage == nMessage;
  if (e.nMessage != nMessage) return false;
  switch (nMessage) {
    case WM_COMMAND:
    case WM_NOTIFY:
      return e.nCode == nCode && nID >= e.nID && nID <= e.nLastID;
    case WM_COMMAND + WM_REFLECT_BASE:
    case WM_NOTIFY + WM_REFLECT_BASE:
      return e.nCode == nCode;
    default:
      return true;
  }
}

}  // namespace

void AfxReleaseWindowMaps() {
  std::lock_guard<std::mutex> lock(g_mapLock);
  if (g_temporary != nullptr) {
    for (auto& entry : *g_temporary) delete entry.second;
    delete g_temporary;
    g_temporary = nullptr;
  }
  if (g_permanent != nullptr) {
    for (auto& entry : *g_permanent) entry.second->m_hWnd = nullptr;
    delete g_permanent;
    g_permanent = nullptr;
  }
}

void AfxDetachDeadWindows() {
  std::lock_guard<std::mutex> lock(g_mapLock);
  if (g_permanent != nullptr) {
    for (auto it = g_permanent->begin(); it != g_permanent->end();) {
      if (!::IsWindow(it->first)) {
        it->second->m_hWnd = nullptr;
        it = g_permanent->erase(it);
      } else {
        ++it;
      }
    }
  }
  DropDeadTemporariesLocked();
}

/////////////////////////////////////////////////////////////////////////////
// CCmdTarget

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP messageMap = {nullptr, &entries[0]};
  return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::DispatchMessageMap(UINT nMessage, UINT nCode, UINT nID, WPARAM wParam, LPARAM lParam,
                                    LRESULT* pResult) {
  for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap != nullptr;
       pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn != nullptr; ++e) {
      if (EntryMatches(*e, nMessage, nCode, nID)) {
        LRESULT lResult = 0;
        BOOL bHandled = e->pfn(this, nMessage, wParam, lParam, &lResult);
        if (pResult != nullptr) *pResult = lResult;
        return bHandled;
      }
    }
  }
  return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
  return DispatchMessageMap(WM_COMMAND, static_cast<UINT>(nCode) & 0xFFFF, nID, 0, 0, nullptr);
}

/////////////////////////////////////////////////////////////////////////////
// CWnd

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::CWnd() : m_hWnd(nullptr), m_pfnSuper(nullptr), m_bTemporary(FALSE) {}

CWnd::CWnd(HWND hWnd) : m_hWnd(hWnd), m_pfnSuper(nullptr), m_bTemporary(TRUE) {}

CWnd::~CWnd() {
  if (m_bTemporary || m_hWnd == nullptr) return;
  HWND hWnd = m_hWnd;
  {
    std::lock_guard<std::mutex> lock(g_mapLock);
    if (g_permanent != nullptr) {
      auto it = g_permanent->find(hWnd);
      if (it != g_permanent->end() && it->second == this) g_permanent->erase(it);
    }
  }
  m_hWnd = nullptr;
  // The object owned the window: it goes with it.
  if (::IsWindow(hWnd)) {
    if (m_pfnSuper != nullptr) ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    ::DestroyWindow(hWnd);
  }
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (hWnd == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mapLock);
  if (g_permanent == nullptr) return nullptr;
  auto it = g_permanent->find(hWnd);
  return it == g_permanent->end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
  if (hWnd == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_mapLock);
  if (g_permanent != nullptr) {
    auto it = g_permanent->find(hWnd);
    if (it != g_permanent->end()) return it->second;
  }
  DropDeadTemporariesLocked();
  if (g_temporary == nullptr) g_temporary = new std::unordered_map<HWND, CWnd*>();
  auto it = g_temporary->find(hWnd);
  if (it != g_temporary->end()) return it->second;
  CWnd* pWnd = new CWnd(hWnd);
  (*g_temporary)[hWnd] = pWnd;
  return pWnd;
}

BOOL CWnd::Attach(HWND hWndNew) {
  if (hWndNew == nullptr || m_hWnd != nullptr) return FALSE;
  std::lock_guard<std::mutex> lock(g_mapLock);
  if (g_permanent == nullptr) g_permanent = new std::unordered_map<HWND, CWnd*>();
  if (g_permanent->count(hWndNew) != 0) return FALSE;
  (*g_permanent)[hWndNew] = this;
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hWnd = m_hWnd;
  if (hWnd != nullptr) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    if (g_permanent != nullptr) {
      auto it = g_permanent->find(hWnd);
      if (it != g_permanent->end() && it->second == this) g_permanent->erase(it);
    }
  }
  m_hWnd = nullptr;
  return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
  if (!::IsWindow(hWnd) || !Attach(hWnd)) return FALSE;
  WNDPROC pfnOld = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  if (pfnOld == nullptr) {
    Detach();
    return FALSE;
  }
  if (pfnOld != &AfxWndProc) m_pfnSuper = pfnOld;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  if (pParent == nullptr) return FALSE;
  HWND hWndControl = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
  return hWndControl != nullptr && SubclassWindow(hWndControl);
}

HWND CWnd::UnsubclassWindow() {
  if (m_hWnd != nullptr && m_pfnSuper != nullptr)
    ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

LRESULT CWnd::SendDlgItemMessageA(int nID, UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
}

void CWnd::SetDlgItemTextA(int nID, LPCSTR lpszString) { ::SetDlgItemTextA(m_hWnd, nID, lpszString); }

int CWnd::GetDlgItemTextA(int nID, CString& rString) const {
  HWND hWndItem = ::GetDlgItem(m_hWnd, nID);
  if (hWndItem == nullptr) {
    rString.Empty();
    return 0;
  }
  FromHandle(hWndItem)->GetWindowTextA(rString);
  return rString.GetLength();
}

void CWnd::SetWindowTextA(LPCSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

int CWnd::GetWindowTextA(LPSTR lpszStringBuf, int nMaxCount) const {
  return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowTextA(CString& rString) const {
  int nLen = ::GetWindowTextLengthA(m_hWnd);
  LPSTR p = rString.GetBuffer(nLen);
  int nGot = ::GetWindowTextA(m_hWnd, p, nLen + 1);
  rString.ReleaseBuffer(nGot < 0 ? 0 : nGot);
}

int CWnd::GetWindowTextLengthA() const { return ::GetWindowTextLengthA(m_hWnd); }

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE)); }

DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE)); }

BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }

BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }

BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
  return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
}

BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }

CWnd* CWnd::SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }

CWnd* CWnd::GetForegroundWindow() { return FromHandle(::GetForegroundWindow()); }

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }

int CWnd::MessageBoxA(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  if (lpszCaption == nullptr) lpszCaption = AfxGetAppName();
  return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

LRESULT CWnd::SendMessageA(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessageA(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG* pMsg) { return FALSE; }

void CWnd::OnTimer(UINT_PTR nIDEvent) { Default(); }

void CWnd::OnDestroy() { Default(); }

void CWnd::OnClose() { Default(); }

void CWnd::DoDataExchange(CDataExchange* pDX) {}

void CWnd::PostNcDestroy() {}

LRESULT CWnd::Default() { return DefWindowProcA(t_lastMsg.message, t_lastMsg.wParam, t_lastMsg.lParam); }

LRESULT CWnd::DefWindowProcA(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper != nullptr) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT lResult = 0;
  if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = DefWindowProcA(message, wParam, lParam);
  return lResult;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *pResult = 1;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    if (lParam == 0) return FALSE;
    LRESULT lResult = 0;
    if (!OnNotify(wParam, lParam, &lResult)) return FALSE;
    *pResult = lResult;
    return TRUE;
  }
  return DispatchMessageMap(message, 0, 0, wParam, lParam, pResult);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT nID = LOWORD(wParam);
  int nCode = HIWORD(wParam);
  HWND hWndCtrl = reinterpret_cast<HWND>(lParam);
  if (hWndCtrl != nullptr && hWndCtrl != m_hWnd) {
    LRESULT lResult = 0;
    if (ReflectLastMsg(hWndCtrl, WM_COMMAND, wParam, lParam, &lResult)) return TRUE;
  }
  return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const NMHDR* pNMHDR = reinterpret_cast<const NMHDR*>(lParam);
  if (pNMHDR->hwndFrom != nullptr && pNMHDR->hwndFrom != m_hWnd &&
      ReflectLastMsg(pNMHDR->hwndFrom, WM_NOTIFY, wParam, lParam, pResult))
    return TRUE;
  return DispatchMessageMap(WM_NOTIFY, pNMHDR->code, static_cast<UINT>(pNMHDR->idFrom), wParam, lParam, pResult);
}

BOOL CWnd::ReflectLastMsg(HWND hWndChild, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  CWnd* pChild = FromHandlePermanent(hWndChild);
  return pChild != nullptr && pChild->OnChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  switch (message) {
    case WM_COMMAND:
      return DispatchMessageMap(WM_COMMAND + WM_REFLECT_BASE, HIWORD(wParam), 0, wParam, lParam, pResult);
    case WM_NOTIFY:
      return DispatchMessageMap(WM_NOTIFY + WM_REFLECT_BASE, reinterpret_cast<const NMHDR*>(lParam)->code, 0,
                                wParam, lParam, pResult);
    default:
      return FALSE;
  }
}

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  MSG saved = t_lastMsg;
  t_lastMsg.hwnd = hWnd;
  t_lastMsg.message = nMsg;
  t_lastMsg.wParam = wParam;
  t_lastMsg.lParam = lParam;
  LRESULT lResult = 0;
  try {
    lResult = pWnd->WindowProc(nMsg, wParam, lParam);
  } catch (...) {
    // Nothing may unwind through the window manager's frames.
    lResult = 0;
  }
  t_lastMsg = saved;
  if (nMsg == WM_NCDESTROY && pWnd->m_hWnd == hWnd) {
    pWnd->m_pfnSuper = nullptr;
    pWnd->Detach();
    pWnd->PostNcDestroy();
  }
  return lResult;
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
  CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
  if (pWnd == nullptr) return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
  return AfxCallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
}

/////////////////////////////////////////////////////////////////////////////
// Dialog data exchange

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd), m_hWndLastControl(nullptr) {}

HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND hWndCtrl = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
  m_hWndLastControl = hWndCtrl;
  return hWndCtrl;
}

void CDataExchange::Fail() {
  if (m_hWndLastControl != nullptr) ::SetFocus(m_hWndLastControl);
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (rControl.m_hWnd != nullptr) return;
  HWND hWndCtrl = pDX->PrepareCtrl(nIDC);
  if (hWndCtrl != nullptr) rControl.SubclassWindow(hWndCtrl);
}
