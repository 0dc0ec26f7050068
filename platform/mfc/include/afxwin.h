// The part of MFC that the provider uses: application and thread objects,
// module state, windows, dialogs, edit controls, message maps and CString.
// Written on user32's public calls only.
#pragma once

#include <windows.h>
#include <stdarg.h>

#define AFXAPI
#define AFX_CDECL
#define AFX_DATA
#define AFX_MSG_CALL
#define afx_msg

// Diagnostics of the debug library: nothing in this build.
#define TRACE(...) ((void)0)
#define TRACE0(s) ((void)0)
#define TRACE1(s, a) ((void)0)
#define TRACE2(s, a, b) ((void)0)
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define UNUSED_ALWAYS(x) ((void)(x))
#define DEBUG_NEW new

struct __POSITION {};
typedef __POSITION* POSITION;

class CWnd;
class CWinApp;
class CWinThread;
class CCmdTarget;

/////////////////////////////////////////////////////////////////////////////
// CString: single-byte characters. Storage is wiped when it is released, so
// a secret held in a CString does not linger in freed memory.

class CString {
 public:
  CString();
  CString(const CString& s);
  CString(CString&& s) noexcept;
  CString(LPCSTR psz);
  CString(LPCSTR pch, int nLength);
  explicit CString(char ch, int nRepeat = 1);
  ~CString();

  CString& operator=(const CString& s);
  CString& operator=(CString&& s) noexcept;
  CString& operator=(LPCSTR psz);
  CString& operator=(char ch);

  int GetLength() const { return m_nLength; }
  BOOL IsEmpty() const { return m_nLength == 0; }
  void Empty();
  char GetAt(int nIndex) const { return m_pchData[nIndex]; }
  void SetAt(int nIndex, char ch) { m_pchData[nIndex] = ch; }
  char operator[](int nIndex) const { return m_pchData[nIndex]; }
  operator LPCSTR() const { return m_pchData; }
  LPCSTR GetString() const { return m_pchData; }

  CString& operator+=(const CString& s);
  CString& operator+=(LPCSTR psz);
  CString& operator+=(char ch);
  void Append(LPCSTR pch, int nLength);

  int Compare(LPCSTR psz) const;
  int CompareNoCase(LPCSTR psz) const;

  // A negative count gives the empty string; a count at or beyond the end
  // gives all there is.
  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;

  void Format(LPCSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(LPCSTR pszFormat, va_list args) __attribute__((format(printf, 2, 0)));
  void AppendFormat(LPCSTR pszFormat, ...) __attribute__((format(printf, 2, 3)));

  // The buffer holds at least nMinBufLength characters and a terminating
  // NUL; ReleaseBuffer(-1) takes the length from the first NUL.
  LPSTR GetBuffer(int nMinBufLength);
  LPSTR GetBuffer() { return GetBuffer(0); }
  LPSTR GetBufferSetLength(int nNewLength);
  void ReleaseBuffer(int nNewLength = -1);

  int Find(char ch, int nStart = 0) const;
  int Find(LPCSTR pszSub, int nStart = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(LPCSTR pszCharSet) const;
  int Replace(char chOld, char chNew);
  int Replace(LPCSTR pszOld, LPCSTR pszNew);
  int Remove(char ch);
  int Insert(int nIndex, char ch);
  int Insert(int nIndex, LPCSTR psz);
  int Delete(int nIndex, int nCount = 1);

  CString& MakeUpper();
  CString& MakeLower();
  CString& MakeReverse();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();

 private:
  void Reserve(int nCapacity);
  void Assign(LPCSTR pch, int nLength);
  void Release();

  char* m_pchData;  // never null; the shared empty text while m_nCapacity is 0
  int m_nLength;
  int m_nCapacity;  // characters the heap block holds, without the NUL
};

CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, LPCSTR b);
CString operator+(LPCSTR a, const CString& b);
CString operator+(const CString& a, char b);
CString operator+(char a, const CString& b);
bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCSTR b);
bool operator==(LPCSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCSTR b);
bool operator!=(LPCSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);

/////////////////////////////////////////////////////////////////////////////
// Message maps.
//
// Each entry carries a small dispatcher made by the entry's macro inside the
// class's own map function, so handlers may be protected members. Handlers
// are named as &Class::Member.

typedef BOOL (*AFX_PMSGHANDLER)(CCmdTarget* pTarget, UINT message, WPARAM wParam, LPARAM lParam,
                                LRESULT* pResult);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;                   // message; WM_COMMAND/WM_NOTIFY, + WM_REFLECT_BASE when reflected
  UINT nCode;                      // notification code of WM_COMMAND/WM_NOTIFY entries
  UINT nID;                        // first control id
  UINT nLastID;                    // last control id
  const UINT* pnRegisteredMessage;  // ON_REGISTERED_MESSAGE: the variable holding the id
  AFX_PMSGHANDLER pfn;             // null ends the table
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Reflected notifications travel as these messages to the control's map.
#define WM_REFLECT_BASE 0xBC00
// Marks an ON_REGISTERED_MESSAGE entry.
#define AFX_REGISTERED_MESSAGE_ENTRY 0xFFFFFFFFu

#define DECLARE_MESSAGE_MAP()                    \
 protected:                                      \
  static const AFX_MSGMAP* GetThisMessageMap();  \
  virtual const AFX_MSGMAP* GetMessageMap() const;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                               \
    typedef theClass ThisClass __attribute__((unused));                           \
    typedef baseClass TheBaseClass;                                               \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                       \
  { 0, 0, 0, 0, nullptr, nullptr }                                              \
  }                                                                             \
  ;                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                           \
  }

#define AFX_MSG_HANDLER_(body)                                                         \
  [](CCmdTarget* pTarget_, UINT message_, WPARAM wParam_, LPARAM lParam_, LRESULT* pResult_) \
      -> BOOL {                                                                         \
    (void)message_;                                                                     \
    (void)wParam_;                                                                      \
    (void)lParam_;                                                                      \
    (void)pResult_;                                                                     \
    ThisClass* pThis_ = static_cast<ThisClass*>(pTarget_);                              \
    body;                                                                               \
    return TRUE;                                                                        \
  }

#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, nullptr, AFX_MSG_HANDLER_(pThis_->OnTimer((UINT_PTR)wParam_))},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, nullptr, AFX_MSG_HANDLER_(pThis_->OnDestroy())},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, nullptr, AFX_MSG_HANDLER_(pThis_->OnClose())},
#define ON_MESSAGE(message, memberFxn) \
  {(UINT)(message), 0, 0, 0, nullptr, AFX_MSG_HANDLER_(*pResult_ = (pThis_->*(memberFxn))(wParam_, lParam_))},
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)            \
  {AFX_REGISTERED_MESSAGE_ENTRY, 0, 0, 0, &(nMessageVariable),         \
   AFX_MSG_HANDLER_(*pResult_ = (pThis_->*(memberFxn))(wParam_, lParam_))},
#define ON_COMMAND(id, memberFxn) \
  {WM_COMMAND, 0, (UINT)(id), (UINT)(id), nullptr, AFX_MSG_HANDLER_((pThis_->*(memberFxn))())},
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                       \
  {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), nullptr,               \
   AFX_MSG_HANDLER_((pThis_->*(memberFxn))())},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                   \
  {WM_NOTIFY, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), nullptr,           \
   AFX_MSG_HANDLER_((pThis_->*(memberFxn))((NMHDR*)lParam_, pResult_))},
// A reflected notification is handled by the control and not passed on to
// its parent.
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn)                                  \
  {WM_COMMAND + WM_REFLECT_BASE, (UINT)(wNotifyCode), 0, 0, nullptr,              \
   AFX_MSG_HANDLER_((pThis_->*(memberFxn))())},
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn)                                   \
  {WM_NOTIFY + WM_REFLECT_BASE, (UINT)(wNotifyCode), 0, 0, nullptr,               \
   AFX_MSG_HANDLER_((pThis_->*(memberFxn))((NMHDR*)lParam_, pResult_))},

/////////////////////////////////////////////////////////////////////////////
// Objects and command targets.

class CObject {
 public:
  virtual ~CObject() {}

 protected:
  CObject() {}

 private:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};

class CCmdTarget : public CObject {
 public:
  CCmdTarget() {}

  // Command (WM_COMMAND) dispatch through the message map.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

 protected:
  // Finds the first entry of this object's map chain for the message and
  // runs it; TRUE when an entry handled it.
  BOOL DispatchMessageMap(UINT nMessage, UINT nCode, UINT nID, WPARAM wParam, LPARAM lParam,
                          LRESULT* pResult);
};

/////////////////////////////////////////////////////////////////////////////
// Windows.

class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd();
  explicit CWnd(HWND hWnd);  // a window object that does not own the window
  virtual ~CWnd();

  HWND m_hWnd;

  // HWND_TOPMOST, for SetWindowPos.
  static const CWnd wndTopMost;
  static const CWnd wndTop;
  static const CWnd wndBottom;
  static const CWnd wndNoTopMost;

  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The window object of a window: the one attached to it, else a temporary
  // object of the calling thread that lives until the window is gone.
  static CWnd* FromHandle(HWND hWnd);
  static CWnd* FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWndNew);
  HWND Detach();
  // Routes the window's messages through this object's WindowProc.
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
  HWND UnsubclassWindow();
  BOOL DestroyWindow();

  CWnd* GetDlgItem(int nID) const;
  int GetDlgCtrlID() const;
  CWnd* GetParent() const;
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void SetDlgItemText(int nID, LPCSTR lpszString);
  int GetDlgItemText(int nID, CString& rString) const;

  void SetWindowText(LPCSTR lpszString);
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
  void GetWindowText(CString& rString) const;
  int GetWindowTextLength() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;

  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  BOOL ShowWindow(int nCmdShow);
  BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  BOOL SetForegroundWindow();
  CWnd* SetActiveWindow();
  CWnd* SetFocus();
  static CWnd* GetFocus();
  static CWnd* GetForegroundWindow();

  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
  BOOL KillTimer(UINT_PTR nIDEvent);

  int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual BOOL PreTranslateMessage(MSG* pMsg);

  // Handlers of the standard messages; each does the default processing.
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnDestroy();
  afx_msg void OnClose();

 protected:
  // Every message of a subclassed window comes here; the default runs the
  // message map (OnWndMsg) and then DefWindowProc.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // A notification a child sent to its parent, offered to the child first.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  static BOOL ReflectLastMsg(HWND hWndChild, UINT message, WPARAM wParam, LPARAM lParam,
                             LRESULT* pResult);
  virtual void DoDataExchange(CDataExchange* pDX);
  virtual void PostNcDestroy();
  // Default processing of the message being handled.
  LRESULT Default();

  WNDPROC m_pfnSuper;  // the window procedure that SubclassWindow replaced

  DECLARE_MESSAGE_MAP()

 private:
  friend LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
  friend class CDialog;
  BOOL m_bTemporary;
};

LRESULT AfxCallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
  HWND PrepareCtrl(int nIDC);
  void Fail();

  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  HWND m_hWndLastControl;
};

// Binds a dialog control to a window object once (subclassing it).
void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

/////////////////////////////////////////////////////////////////////////////
// Dialogs.

class CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  explicit CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
  virtual ~CDialog();

  // Runs the dialog of the template found in AfxGetResourceHandle();
  // returns the EndDialog result, or -1 when it could not be created.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* pWndCtrl);
  void SetDefID(UINT nID);
  DWORD GetDefID() const;

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

  LPCSTR m_lpszTemplateName;
  UINT m_nIDHelp;
  CWnd* m_pParentWnd;

 protected:
  static INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()
};

class CStatic : public CWnd {
 public:
  CStatic() {}
};

class CButton : public CWnd {
 public:
  CButton() {}
  int GetCheck() const;
  void SetCheck(int nCheck);
};

class CEdit : public CWnd {
 public:
  CEdit() {}

  DWORD GetSel() const;
  void GetSel(int& nStartChar, int& nEndChar) const;
  void SetSel(DWORD dwSelection, BOOL bNoScroll = FALSE);
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  void ReplaceSel(LPCSTR lpszNewText, BOOL bCanUndo = FALSE);
  void LimitText(int nChars = 0);
  void SetLimitText(UINT nMax);
  UINT GetLimitText() const;
  void SetPasswordChar(char ch);
  char GetPasswordChar() const;
};

/////////////////////////////////////////////////////////////////////////////
// Threads, the application and the module state.

class CWinThread : public CCmdTarget {
 public:
  CWinThread();
  virtual ~CWinThread();

  CWnd* m_pMainWnd;
  virtual CWnd* GetMainWnd();

  virtual BOOL InitInstance();
  virtual int ExitInstance();
};

class CWinApp : public CWinThread {
 public:
  // A null name takes the module's file name without its extension.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  virtual ~CWinApp();

  LPCSTR m_pszAppName;
  HINSTANCE m_hInstance;

  virtual BOOL InitInstance();
  virtual int ExitInstance();

  DECLARE_MESSAGE_MAP()

 private:
  friend class CAfxModuleStartup;
  CString m_strAppName;
};

// One per module (MFC is linked into each module that uses it).
struct AFX_MODULE_STATE {
  CWinApp* m_pCurrentWinApp;
  HINSTANCE m_hCurrentInstanceHandle;
  HINSTANCE m_hCurrentResourceHandle;
  LPCSTR m_lpszCurrentAppName;
  // The activation context of the module; this platform has none, so it is
  // always null and AFX_MANAGE_STATE only switches the module state.
  HANDLE m_hActCtx;
  // Start-up ran (InitInstance returned TRUE) and shut-down has not run.
  BOOL m_bInitialized;
  // InitInstance returned FALSE: ExitInstance has run, and AfxGetApp() is
  // null from then on. This is how a failed load shows in the module.
  BOOL m_bInitFailed;
};

AFX_MODULE_STATE* AFXAPI AfxGetStaticModuleState();
AFX_MODULE_STATE* AFXAPI AfxGetModuleState();
BOOL AFXAPI AfxDeactivateActCtx(DWORD dwFlags, ULONG_PTR ulCookie);

// The scope of AFX_MANAGE_STATE: the given module state is the current one
// until the scope ends, when the previous one comes back.
class AFX_MAINTAIN_STATE2 {
 public:
  explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* pModuleState);
  ~AFX_MAINTAIN_STATE2();

 private:
  AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
  AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;
  AFX_MODULE_STATE* m_pPrevModuleState;
  BOOL m_bValidActCtxCookie;
  ULONG_PTR m_ulActCtxCookie;
};
#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)

CWinApp* AFXAPI AfxGetApp();
// The MFC thread object of the calling thread in this module: the
// application object on the thread that ran the module's start-up, else
// none.
CWinThread* AFXAPI AfxGetThread();
CWnd* AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
LPCSTR AFXAPI AfxGetAppName();
int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// MFC's module start-up and shut-down on a loader without DllMain. The module
// defines one, in the translation unit of its static objects and after them:
// its construction (at load, once those objects exist) records the module
// state and runs the application's InitInstance (a FALSE result runs
// ExitInstance at once and marks the start-up failed); its destruction, the
// first of that unit's objects at unload, runs ExitInstance and releases the
// module state.
class CAfxModuleStartup {
 public:
  CAfxModuleStartup();
  ~CAfxModuleStartup();

 private:
  CAfxModuleStartup(const CAfxModuleStartup&) = delete;
  CAfxModuleStartup& operator=(const CAfxModuleStartup&) = delete;
};
