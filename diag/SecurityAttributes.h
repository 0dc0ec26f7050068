// Security attributes whose descriptor carries the low-integrity mandatory
// label, so that an object created with them can be opened from processes
// of low integrity. Empty on Windows 9x, which has no security descriptors.
#pragma once

#include <windows.h>

namespace our_test_namespace {

class CSecurityAttributes {
 public:
  CSecurityAttributes();
  virtual ~CSecurityAttributes();

  // All zero when the descriptor could not be prepared.
  LPSECURITY_ATTRIBUTES GetSecurityAttributes() { return &m_securityAttributes; }
  const SECURITY_ATTRIBUTES& GetSecurityAttributes() const { return m_securityAttributes; }
  // advapi32, while it is held for the label; null when it was not loaded.
  HMODULE GetAdvapiModule() const { return m_hAdvapi; }

 private:
  CSecurityAttributes(const CSecurityAttributes&) = delete;
  CSecurityAttributes& operator=(const CSecurityAttributes&) = delete;

  SECURITY_DESCRIPTOR m_securityDescriptor;
  SECURITY_ATTRIBUTES m_securityAttributes;
  HMODULE m_hAdvapi;
  // The converted label descriptor, which holds the system access list that
  // m_securityDescriptor points to.
  PSECURITY_DESCRIPTOR m_pLabelDescriptor;
};

}  // namespace our_test_namespace

// Built last among the module's static objects.
extern our_test_namespace::CSecurityAttributes g_securityAttributes;
