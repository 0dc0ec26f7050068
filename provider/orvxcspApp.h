// The module's application object: creates the module's two locks when the
// module is loaded and deletes them when it is unloaded.
#pragma once

#include <afxwin.h>

class CORVXCSPApp : public CWinApp {
 public:
  CORVXCSPApp();
  virtual ~CORVXCSPApp();

  virtual BOOL InitInstance();
  virtual int ExitInstance();

  void InitLanguage();

  DECLARE_MESSAGE_MAP()
};

extern CORVXCSPApp theApp;
