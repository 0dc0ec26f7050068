#include "SecurityAttributes.h"

#include <windows.h>
#include <sddl.h>

#include <string.h>

#include "OSInfo.h"
#include "ProcAddress.h"

namespace our_test_namespace {

namespace {

typedef BOOL(WINAPI* PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA)(
    LPCSTR stringSecurityDescriptor, DWORD stringSDRevision, PSECURITY_DESCRIPTOR* securityDescriptor,
    PULONG securityDescriptorSize);

// Low integrity, no writing up.
const char kLowIntegrityLabel[] = "S:(ML;;NW;;;LW)";

}  // namespace

CSecurityAttributes::CSecurityAttributes() : m_hAdvapi(nullptr), m_pLabelDescriptor(nullptr) {
  memset(&m_securityDescriptor, 0, sizeof(m_securityDescriptor));
  memset(&m_securityAttributes, 0, sizeof(m_securityAttributes));
  {
    COSVersion version;
    if (version.IsWin9x()) return;
  }
  if (!InitializeSecurityDescriptor(&m_securityDescriptor, SECURITY_DESCRIPTOR_REVISION)) return;
  // No discretionary list of our own: objects get their creator's default.
  m_securityAttributes.nLength = sizeof(SECURITY_ATTRIBUTES);
  m_securityAttributes.lpSecurityDescriptor = &m_securityDescriptor;
  m_securityAttributes.bInheritHandle = FALSE;

  // Looked up at run time: systems before Vista know no mandatory labels.
  m_hAdvapi = LoadLibraryA("advapi32.dll");
  if (m_hAdvapi == nullptr) return;
  PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA pfnConvert =
      GetExport<PFN_ConvertStringSecurityDescriptorToSecurityDescriptorA>(m_hAdvapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA");
  if (pfnConvert == nullptr) return;
  if (!pfnConvert(kLowIntegrityLabel, SDDL_REVISION_1, &m_pLabelDescriptor, nullptr)) {
    m_pLabelDescriptor = nullptr;
    return;
  }
  BOOL bSaclPresent = FALSE;
  BOOL bSaclDefaulted = FALSE;
  PACL pSacl = nullptr;
  if (GetSecurityDescriptorSacl(m_pLabelDescriptor, &bSaclPresent, &pSacl, &bSaclDefaulted) && bSaclPresent) {
    SetSecurityDescriptorSacl(&m_securityDescriptor, TRUE, pSacl, FALSE);
  }
}

CSecurityAttributes::~CSecurityAttributes() {
  if (m_pLabelDescriptor != nullptr) {
    LocalFree(m_pLabelDescriptor);
    m_pLabelDescriptor = nullptr;
  }
  if (m_hAdvapi != nullptr) {
    FreeLibrary(m_hAdvapi);
    m_hAdvapi = nullptr;
  }
}

}  // namespace our_test_namespace
