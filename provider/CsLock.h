// Scoped guard of a critical section: the provider lock and the token-event
// lock are always taken through it, so every way out of a scope (exceptions
// included) leaves the section again.
#pragma once

#include <windows.h>

// Created by the application object's InitInstance, deleted by ExitInstance.
extern CRITICAL_SECTION g_csProvider;
extern CRITICAL_SECTION g_csTokenEvent;

class CCsLock {
 public:
  // A null pointer makes the guard do nothing.
  explicit CCsLock(CRITICAL_SECTION* pcs);
  ~CCsLock();

  CCsLock(const CCsLock&) = delete;
  CCsLock& operator=(const CCsLock&) = delete;

 private:
  CRITICAL_SECTION* m_pcs;
};
