// The process-wide table from 32-bit provider handle to its context.
//
// Create, find and remove never overlap: CreateContext and Remove take the
// provider lock themselves (it is re-entrant), and every caller of Find
// holds it already.
#pragma once

#include <windows.h>

#include <map>

class CCspContext;

class CCspContextMgr {
 public:
  static CCspContextMgr* GetInstance();

  virtual ~CCspContextMgr();

  DWORD GenerateHandle();
  CCspContext* CreateContext();
  CCspContext* Find(ULONG_PTR hProv);
  DWORD Remove(ULONG_PTR hProv);

 private:
  CCspContextMgr();
  CCspContextMgr(const CCspContextMgr&) = delete;
  CCspContextMgr& operator=(const CCspContextMgr&) = delete;

  std::map<DWORD, CCspContext*> m_contexts;
};

// Sets the process-wide handle counter; the next handle is value + 1. Only
// tests of the counter's wrap call it.
void CspSetHandleCounterForTest(DWORD value);
