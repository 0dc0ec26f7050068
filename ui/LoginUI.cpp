#include "LoginUI.h"

#include <windows.h>

#include <string.h>

#include <memory>
#include <string>

#include "MultiLanguage.h"
#include "OSInfo.h"
#include "SlotMgr.h"
#include "resource.h"

CLoginUI* g_loginUiDialog = nullptr;
BYTE g_loginUiNoHook = 0;
HHOOK g_loginUiHook = nullptr;
int g_loginUiCaret = 0;
BYTE g_loginUiUpper = 0;
BYTE g_loginUiShifted = 0;
BYTE g_loginUiCapsDown = 0;
BYTE g_loginUiShiftDown = 0;

namespace {

const UINT_PTR kEnterTimer = 1;
const UINT kEnterTimerMs = 100;

const UINT IDS_HELLO = 5000;
const UINT IDS_PIN_COUNT_LOW = 5001;
const UINT IDS_PIN_FINAL_TRY = 5002;
const UINT IDS_PIN_LOCKED = 5003;
const UINT IDS_PIN_TITLE = 5005;
const UINT IDS_PIN_ERROR = 5006;

const char kHello[] = "Hello %s !";
const char kPinCountLow[] = "PIN verification failed, check your PIN and re-input please! remain %d times!";
const char kPinFinalTry[] =
    "PIN verification failed, check your PIN and re-input please!\n\n"
    "This is the last chance, if the PIN still invalid, the token will be locked!";
const char kPinLocked[] = "Sorry, your token had been locked !\n\nContact your administrator!";
const char kPinTitle[] = "PIN Verfication";
const char kPinError[] = "PIN error, please re-input !";

// What the greeting and the retry message buffers hold, without the NUL.
const size_t kGreetingMax = 254;
const size_t kCountLowMax = 259;

// The id of "brastelmon-token-removed", known once a dialog has started.
UINT g_tokenRemovedMessage = 0;

// The dialog that runs on this thread, set and cleared with g_loginUiDialog.
// A hook procedure runs on the thread that installed the hook, so a hook that
// could not be removed acts for no dialog of another thread.
thread_local CLoginUI* t_threadDialog = nullptr;

// A text from a language file is never used as a printf format: one whose
// only conversion is the expected one (besides "%%") gets the argument in
// its place, and any other text is refused.
bool PutArgument(const std::string& text, char conversion, const std::string& argument, std::string* pResult) {
  std::string result;
  bool placed = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (next == '%') {
      result += '%';
    } else if (next == conversion && !placed) {
      result += argument;
      placed = true;
    } else {
      return false;
    }
    ++i;
  }
  if (!placed) return false;
  *pResult = result;
  return true;
}

// The text for the id with its one argument; the built-in text when the
// language file's text does not have exactly that one conversion.
std::string TextWithArgument(UINT id, const char* builtInText, char conversion, const std::string& argument,
                             size_t maxLength) {
  std::string result;
  if (!PutArgument(orvik::MultiLanguage::GetText(id, builtInText), conversion, argument, &result))
    PutArgument(builtInText, conversion, argument, &result);
  if (result.size() > maxLength) result.resize(maxLength);
  return result;
}

bool HookInUse() { return !g_loginUiNoHook && g_loginUiHook != nullptr; }

// Swallow: the key goes nowhere else.
const LRESULT kSwallow = 1;

}  // namespace

BEGIN_MESSAGE_MAP(CLoginUI, CDialog)
  ON_EN_SETFOCUS(IDC_EDIT_PIN, &CLoginUI::OnSetfocusPin)
  ON_EN_KILLFOCUS(IDC_EDIT_PIN, &CLoginUI::OnKillfocusPin)
  ON_EN_CHANGE(IDC_EDIT_PIN, &CLoginUI::OnChangePin)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CLoginUI::CLoginUI(DWORD slotId, CWnd* pParent)
    : CDialog(IDD_LOGIN_DIALOG, pParent),
      m_slotId(slotId),
      m_result(0),
      m_maxPinLength(0),
      m_minPinLength(0),
      m_bEnterPressed(0) {}

CLoginUI::~CLoginUI() {
  // The hook must never reach a dialog object that is gone.
  if (g_loginUiDialog == this) g_loginUiDialog = nullptr;
  if (t_threadDialog == this) t_threadDialog = nullptr;
}

DWORD CLoginUI::GetResult() { return m_result; }

void CLoginUI::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_EDIT_PIN, m_edit);
}

BOOL CLoginUI::OnInitDialog() {
  CDialog::OnInitDialog();

  g_loginUiDialog = this;
  t_threadDialog = this;
  g_tokenRemovedMessage = RegisterWindowMessageA(TOKEN_REMOVED_MESSAGE_NAME);

  BYTE keys[256] = {0};
  GetKeyboardState(keys);
  g_loginUiUpper = keys[VK_CAPITAL] & 0x01;

  g_loginUiNoHook = g_osInfo.IsWin9x() ? 1 : 0;
  if (!g_loginUiNoHook) {
    g_loginUiString.Empty();
    g_loginUiCaret = 0;
  }

  m_maxPinLength = 20;
  m_minPinLength = 6;

  GotoDlgCtrl(&m_edit);
  orvik::MultiLanguage::TranslateDialog(m_hWnd, IDD_LOGIN_DIALOG);
  CWnd* pLogin = GetDlgItem(IDOK);
  if (pLogin != nullptr) pLogin->EnableWindow(FALSE);
  InitKeyMap();

  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot) return FALSE;

  ShowGreeting(pSlot->GetLabel());
  SetTimer(kEnterTimer, kEnterTimerMs);

  CWnd* pForeground = CWnd::GetForegroundWindow();
  HWND hForeground = pForeground != nullptr ? pForeground->m_hWnd : nullptr;
  if (hForeground == m_hWnd) return FALSE;

  DWORD foregroundThread = GetWindowThreadProcessId(hForeground, nullptr);
  DWORD thisThread = GetCurrentThreadId();
  AttachThreadInput(thisThread, foregroundThread, TRUE);
  SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
  SetForegroundWindow();
  SetActiveWindow();
  AttachThreadInput(thisThread, foregroundThread, FALSE);
  return TRUE;
}

void CLoginUI::ShowGreeting(const std::string& label) {
  std::string greeting = TextWithArgument(IDS_HELLO, kHello, 's', label, kGreetingMax);
  SetDlgItemText(IDC_STATIC_TOKEN_NAME, greeting.c_str());
}

void CLoginUI::InitKeyMap() {
  AddKeyMapping('0', "0)");
  AddKeyMapping('1', "1!");
  AddKeyMapping('2', "2@");
  AddKeyMapping('3', "3#");
  AddKeyMapping('4', "4$");
  AddKeyMapping('5', "5%");
  AddKeyMapping('6', "6^");
  AddKeyMapping('7', "7&");
  AddKeyMapping('8', "8*");
  AddKeyMapping('9', "9(");
  AddKeyMapping(VK_OEM_1, ";:");
  AddKeyMapping(VK_OEM_PLUS, "=+");
  AddKeyMapping(VK_OEM_COMMA, ",<");
  AddKeyMapping(VK_OEM_MINUS, "-_");
  AddKeyMapping(VK_OEM_PERIOD, ".>");
  AddKeyMapping(VK_OEM_2, "/?");
  AddKeyMapping(VK_OEM_3, "`~");
  AddKeyMapping(VK_OEM_4, "[{");
  AddKeyMapping(VK_OEM_5, "\\|");
  AddKeyMapping(VK_OEM_6, "]}");
  AddKeyMapping(VK_OEM_7, "'\"");
}

void CLoginUI::AddKeyMapping(int vk, LPCSTR chars) { g_loginUiMap.emplace(vk, CString(chars)); }

void CLoginUI::OnSetfocusPin() {
  if (g_loginUiNoHook || g_loginUiHook != nullptr) return;
  // No hook saw the keys while the edit was without the focus, or since the
  // last dialog: a Shift let go meanwhile must not shift what comes next.
  g_loginUiShiftDown = 0;
  g_loginUiShifted = 0;
  g_loginUiCapsDown = 0;
  g_loginUiUpper = (GetKeyState(VK_CAPITAL) & 0x01) != 0 ? 1 : 0;
  g_loginUiHook = SetWindowsHookExA(WH_KEYBOARD_LL, &CLoginUI::LowLevelKeyboardProc, AfxGetInstanceHandle(), 0);
}

void CLoginUI::OnKillfocusPin() {
  UINT defaultId = IsPinLengthValid() ? IDOK : IDCANCEL;
  SendMessage(DM_SETDEFID, defaultId);
  CWnd* pButton = GetDlgItem(static_cast<int>(defaultId));
  if (pButton != nullptr) SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pButton->m_hWnd), TRUE);
  RemoveHook();
}

void CLoginUI::RemoveHook() {
  if (!HookInUse()) return;
  // A hook that cannot be removed is forgotten all the same: it then passes
  // every key on (no hook in use), and the next focus gain, or the next
  // dialog on any thread, installs one of its own. Its procedure stays
  // installed, so the module stays loaded for the life of the process.
  if (!UnhookWindowsHookEx(g_loginUiHook)) {
    HMODULE hModule = NULL;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&CLoginUI::LowLevelKeyboardProc), &hModule);
  }
  g_loginUiHook = nullptr;
}

bool CLoginUI::IsPinLengthValid() {
  int length = m_edit.m_realText.GetLength();
  return m_minPinLength <= length && length <= m_maxPinLength;
}

void CLoginUI::RefreshPinDisplay() {
  if (HookInUse()) {
    m_edit.SetSecureText(g_loginUiString);
    m_edit.SendMessage(EM_SETSEL, static_cast<WPARAM>(g_loginUiCaret), static_cast<LPARAM>(g_loginUiCaret));
    m_edit.SendMessage(EM_SCROLLCARET);
  } else if (m_edit.m_realText.GetLength() > m_maxPinLength) {
    CString kept = m_edit.m_realText.Left(m_maxPinLength);
    m_edit.SetSecureText(kept);
  }
  CWnd* pLogin = GetDlgItem(IDOK);
  if (pLogin != nullptr) pLogin->EnableWindow(IsPinLengthValid() ? TRUE : FALSE);
}

void CLoginUI::OnChangePin() {
  if (!HookInUse()) RefreshPinDisplay();
}

LRESULT CALLBACK CLoginUI::LowLevelKeyboardProc(int nCode, WPARAM wParam, LPARAM lParam) {
  CLoginUI* pDialog = t_threadDialog;
  // The hook state is read only for a dialog of this thread, which holds the
  // provider lock; CallNextHookEx ignores the handle.
  if (pDialog == nullptr || !HookInUse() || nCode != HC_ACTION || lParam == 0)
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
  const KBDLLHOOKSTRUCT* pKey = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
  return pDialog->OnHookedKey(wParam, pKey->vkCode & 0xFF);
}

void CLoginUI::InsertAtCaret(char ch) {
  // Through a heap string, which is wiped when it goes.
  CString piece(ch, 1);
  g_loginUiString.Insert(g_loginUiCaret, piece);
  ++g_loginUiCaret;
}

LRESULT CLoginUI::OnHookedKey(WPARAM message, DWORD vk) {
  int length = g_loginUiString.GetLength();
  bool valid = m_minPinLength <= length && length <= m_maxPinLength;
  bool full = length >= m_maxPinLength;

  if ((vk == VK_RETURN || vk == VK_DIVIDE) && valid) {
    // Verified from the timer, on the dialog's own message loop.
    m_bEnterPressed = 1;
    return kSwallow;
  }

  switch (message) {
    case WM_SYSKEYDOWN:
      if (vk == 'O') {
        if (valid) m_bEnterPressed = 1;
        return kSwallow;
      }
      if (vk == 'C') {
        CancelAndHide();
        return kSwallow;
      }
      RefreshPinDisplay();
      return kSwallow;

    case WM_KEYUP:
      if ((vk == VK_LSHIFT || vk == VK_RSHIFT) && g_loginUiShiftDown) {
        g_loginUiShiftDown = 0;
        g_loginUiUpper ^= 1;
        g_loginUiShifted ^= 1;
      } else if (vk == VK_CAPITAL && g_loginUiCapsDown) {
        g_loginUiCapsDown = 0;
        return 0;
      }
      RefreshPinDisplay();
      return kSwallow;

    case WM_KEYDOWN:
      break;

    default:
      RefreshPinDisplay();
      return kSwallow;
  }

  if (vk < 0x21 && vk != VK_BACK && vk != VK_TAB && vk != VK_CAPITAL) {
    // Space, Escape, Enter with an invalid length, Control, ...
  } else if (vk == VK_BACK) {
    if (g_loginUiCaret > 0) {
      g_loginUiString.Delete(g_loginUiCaret - 1, 1);
      --g_loginUiCaret;
    }
  } else if (vk == VK_LEFT) {
    if (g_loginUiCaret > 0) --g_loginUiCaret;
  } else if (vk == VK_RIGHT) {
    if (g_loginUiCaret < length) ++g_loginUiCaret;
  } else if (vk == VK_TAB) {
    // The edit reports EN_KILLFOCUS, which moves the focus on and removes
    // the hook.
    SendDlgItemMessage(IDC_EDIT_PIN, WM_KILLFOCUS);
  } else if (vk == VK_CAPITAL && !g_loginUiCapsDown) {
    g_loginUiCapsDown = 1;
    g_loginUiUpper ^= 1;
    return 0;
  } else if ((vk == VK_LSHIFT || vk == VK_RSHIFT) && !g_loginUiShiftDown) {
    g_loginUiShiftDown = 1;
    g_loginUiUpper ^= 1;
    g_loginUiShifted ^= 1;
  } else if (vk >= 'A' && vk <= 'Z') {
    if (full) return kSwallow;
    InsertAtCaret(static_cast<char>(g_loginUiUpper ? vk : vk + 0x20));
  } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    if (full) return kSwallow;
    InsertAtCaret(static_cast<char>(vk - 0x30));
  } else {
    if (full) return kSwallow;
    std::map<int, CString>::const_iterator it = g_loginUiMap.find(static_cast<int>(vk));
    if (it != g_loginUiMap.end() && it->second.GetLength() == 2)
      InsertAtCaret(g_loginUiShifted ? it->second[1] : it->second[0]);
  }
  RefreshPinDisplay();
  return kSwallow;
}

void CLoginUI::OnTimer(UINT_PTR nIDEvent) {
  if (m_bEnterPressed) {
    m_bEnterPressed = 0;
    KillTimer(kEnterTimer);
    TriggerOK();
  }
  CDialog::OnTimer(nIDEvent);
}

void CLoginUI::TriggerOK() { OnOK(); }

void CLoginUI::OnOK() {
  g_loginUiCaret = 0;
  if (!IsPinLengthValid()) {
    ResetEntry();
    return;
  }
  m_result = VerifyPin();
  if (m_result != 0) {
    EndEntry();
    CDialog::OnOK();
  }
}

void CLoginUI::ResetEntry() {
  g_loginUiString.Empty();
  m_edit.SetSecureText("");
  CWnd* pLogin = GetDlgItem(IDOK);
  if (pLogin != nullptr) pLogin->EnableWindow(FALSE);
  GotoDlgCtrl(&m_edit);
  SetTimer(kEnterTimer, kEnterTimerMs);
}

DWORD CLoginUI::VerifyPin() {
  std::shared_ptr<CSlot> pSlot = CSlotMgr::GetInstance()->GetSlot(m_slotId);
  if (!pSlot) return 0;

  BOOL result = pSlot->LoginAsUser(m_edit.m_realText, static_cast<DWORD>(m_edit.m_realText.GetLength()));
  if (result) {
    KillTimer(kEnterTimer);
    RemoveHook();
    return static_cast<DWORD>(result);
  }

  std::string title = orvik::MultiLanguage::GetText(IDS_PIN_TITLE, kPinTitle);
  std::string text;
  UINT icon = MB_ICONEXCLAMATION;
  AUX_PIN_INFO info;
  memset(&info, 0, sizeof(info));
  if (!pSlot->GetPinInfo(&info)) {
    text = orvik::MultiLanguage::GetText(IDS_PIN_ERROR, kPinError);
  } else {
    unsigned triesLeft = info.bUserPinTriesLeft;
    CK_FLAGS flags = info.flags;
    if (flags & CKF_USER_PIN_LOCKED) {
      text = orvik::MultiLanguage::GetText(IDS_PIN_LOCKED, kPinLocked);
      icon = MB_ICONHAND;
    } else if (flags & CKF_USER_PIN_FINAL_TRY) {
      text = orvik::MultiLanguage::GetText(IDS_PIN_FINAL_TRY, kPinFinalTry);
    } else if (flags & CKF_USER_PIN_COUNT_LOW) {
      text = TextWithArgument(IDS_PIN_COUNT_LOW, kPinCountLow, 'd', std::to_string(triesLeft), kCountLowMax);
    } else {
      text = orvik::MultiLanguage::GetText(IDS_PIN_ERROR, kPinError);
    }
  }

  RemoveHook();
  MessageBox(text.c_str(), title.c_str(), MB_OK | icon);
  ResetEntry();
  return 0;
}

void CLoginUI::CancelAndHide() {
  OnCancel();
  ShowWindow(SW_HIDE);
}

void CLoginUI::OnCancel() {
  KillTimer(kEnterTimer);
  g_loginUiMap.clear();
  EndEntry();
  CDialog::OnCancel();
}

void CLoginUI::EndEntry() {
  RemoveHook();
  if (g_loginUiDialog == this) g_loginUiDialog = nullptr;
  if (t_threadDialog == this) t_threadDialog = nullptr;
  g_loginUiString.Empty();
  g_loginUiCaret = 0;
}

LRESULT CLoginUI::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != 0 && message == g_tokenRemovedMessage) OnCancel();
  // However the window goes, nothing of the typed PIN stays behind it.
  if (message == WM_DESTROY) {
    KillTimer(kEnterTimer);
    EndEntry();
  }
  return CDialog::WindowProc(message, wParam, lParam);
}
