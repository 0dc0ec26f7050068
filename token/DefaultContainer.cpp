// The default container of a token: the one a name-less acquisition opens,
// chosen by the certificates the containers hold.
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "Container.h"
#include "OSInfo.h"
#include "Slot.h"
#include "ProcAddress.h"

namespace {

const DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
const DWORD kNameChars = 260;

const char kSmartCardLogonUsage[] = "1.3.6.1.4.1.311.20.2.2";
const char kSmartCardLogonUsageOld[] = "1.3.6.1.4.1.311.20.2.1";

// The computer's DNS domain, upper-cased; every choice runs under
// g_csProvider, which serialises its use.
WCHAR s_computerDomain[kNameChars];

typedef BOOL(WINAPI* PFN_GetComputerNameExA)(COMPUTER_NAME_FORMAT, LPSTR, LPDWORD);

// Restores the thread's last error: the choice sets no code of its own.
class CLastErrorKeeper {
 public:
  CLastErrorKeeper() : m_error(GetLastError()) {}
  ~CLastErrorKeeper() { SetLastError(m_error); }

 private:
  DWORD m_error;
};

// One name into its buffer, under the rule of GetCertAltNames.
void TakeName(const WCHAR* text, DWORD textLength, WCHAR* buffer, DWORD capacity, DWORD* pLength) {
  if (buffer != NULL && *pLength != 0 && textLength < *pLength && textLength < capacity) {
    wmemcpy(buffer, text, textLength);
    buffer[textLength] = 0;
  }
  *pLength = textLength;
}

}  // namespace

bool IsSmartCardLogonCert(const BYTE* pbCert, DWORD cbCert, FILETIME* pNotBefore) {
  PCCERT_CONTEXT pContext = CertCreateCertificateContext(kCertEncoding, pbCert, cbCert);
  if (pContext == NULL) return false;
  if (pNotBefore != NULL) *pNotBefore = pContext->pCertInfo->NotBefore;

  bool logon = false;
  DWORD size = 0;
  if (CertGetEnhancedKeyUsage(pContext, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, NULL, &size) && size != 0) {
    std::vector<BYTE> buffer(size, 0);
    PCERT_ENHKEY_USAGE pUsage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    if (CertGetEnhancedKeyUsage(pContext, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, pUsage, &size)) {
      if (pUsage->cUsageIdentifier == 0) {
        // No extension at all: good for every use, smart-card logon too.
        logon = GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
      } else {
        for (DWORD i = 0; i < pUsage->cUsageIdentifier && !logon; ++i) {
          const char* usage = pUsage->rgpszUsageIdentifier[i];
          logon = usage != NULL && (strcmp(usage, kSmartCardLogonUsage) == 0 ||
                                    strcmp(usage, kSmartCardLogonUsageOld) == 0);
        }
      }
    }
  }
  CertFreeCertificateContext(pContext);
  return logon;
}

bool GetCertAltNames(const BYTE* pbCert, DWORD cbCert, WCHAR* pUpn, DWORD* pUpnLength, WCHAR* pEmail,
                     DWORD* pEmailLength) {
  if (pUpnLength == NULL || pEmailLength == NULL) return false;
  // The sizes the caller gave: a later name never writes past them.
  const DWORD upnCapacity = *pUpnLength;
  const DWORD emailCapacity = *pEmailLength;

  PCCERT_CONTEXT pContext = CertCreateCertificateContext(kCertEncoding, pbCert, cbCert);
  if (pContext == NULL) return false;
  bool ok = false;
  PCERT_EXTENSION pExtension =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, pContext->pCertInfo->cExtension, pContext->pCertInfo->rgExtension);
  DWORD size = 0;
  if (pExtension != NULL && CryptDecodeObject(kCertEncoding, szOID_SUBJECT_ALT_NAME2, pExtension->Value.pbData,
                                              pExtension->Value.cbData, 0, NULL, &size)) {
    std::vector<BYTE> decoded(size, 0);
    if (CryptDecodeObject(kCertEncoding, szOID_SUBJECT_ALT_NAME2, pExtension->Value.pbData,
                          pExtension->Value.cbData, 0, decoded.data(), &size)) {
      const CERT_ALT_NAME_INFO* pInfo = reinterpret_cast<const CERT_ALT_NAME_INFO*>(decoded.data());
      ok = true;
      for (DWORD i = 0; i < pInfo->cAltEntry && ok; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = pInfo->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_OTHER_NAME) {
          // Whatever its type: its value as a string.
          alignas(8) BYTE value[260];
          DWORD valueSize = sizeof(value);
          const CERT_OTHER_NAME* pOther = entry.pOtherName;
          if (pOther == NULL || !CryptDecodeObject(kCertEncoding, X509_UNICODE_ANY_STRING, pOther->Value.pbData,
                                                   pOther->Value.cbData, 0, value, &valueSize)) {
            ok = false;
            break;
          }
          const CERT_NAME_VALUE* pValue = reinterpret_cast<const CERT_NAME_VALUE*>(value);
          const WCHAR* text = reinterpret_cast<const WCHAR*>(pValue->Value.pbData);
          DWORD textLength =
              text != NULL ? static_cast<DWORD>(wcsnlen(text, pValue->Value.cbData / sizeof(WCHAR))) : 0;
          TakeName(text, textLength, pUpn, upnCapacity, pUpnLength);
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_RFC822_NAME) {
          const WCHAR* text = entry.pwszRfc822Name;
          DWORD textLength = text != NULL ? static_cast<DWORD>(wcslen(text)) : 0;
          TakeName(text, textLength, pEmail, emailCapacity, pEmailLength);
        }
      }
    }
  }
  CertFreeCertificateContext(pContext);
  return ok;
}

void CSlot::GetComputerDomain(WCHAR* buffer, DWORD size) {
  if (buffer == NULL || size == 0) return;
  HMODULE hKernel = GetModuleHandleA("kernel32.dll");
  PFN_GetComputerNameExA pGetComputerNameEx =
      hKernel != NULL
          ? GetExport<PFN_GetComputerNameExA>(hKernel, "GetComputerNameExA")
          : NULL;
  if (pGetComputerNameEx == NULL) return;

  char name[kNameChars];
  memset(name, 0, sizeof(name));
  DWORD nameSize = sizeof(name);
  if (!pGetComputerNameEx(ComputerNamePhysicalDnsDomain, name, &nameSize) || name[0] == 0) return;
  name[sizeof(name) - 1] = 0;

  WCHAR wide[kNameChars];
  if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kNameChars) == 0) return;
  wide[kNameChars - 1] = 0;
  DWORD length = static_cast<DWORD>(wcslen(wide));
  if (length >= size) length = size - 1;
  wmemcpy(buffer, wide, length);
  buffer[length] = 0;
  _wcsupr(buffer);
}

bool CSlot::DomainMatches(const WCHAR* domain, WCHAR* name) {
  if (domain == NULL || name == NULL) return false;
  _wcsupr(name);
  size_t domainLength = wcslen(domain);
  size_t nameLength = wcslen(name);
  // No separator is asked for before the domain.
  return nameLength > domainLength && wcscmp(name + (nameLength - domainLength), domain) == 0;
}

CContainer* CSlot::FindDefaultContainer(DWORD session) {
  if (m_containers.empty()) return NULL;
  CLastErrorKeeper keepLastError;

  const bool win9x = g_osInfo.IsWin9x();
  if (!win9x) GetComputerDomain(s_computerDomain, kNameChars);

  CContainer* pMatch = NULL;
  CContainer* pNewestLogon = NULL;
  CContainer* pFallback = m_containers.begin()->first;
  FILETIME newestLogon = {0, 0};
  FILETIME newestOther = {0, 0};

  for (const auto& entry : m_containers) {
    CContainer* pContainer = entry.first;
    pContainer->LoadKeys(session, false);
    for (DWORD keySpec : {static_cast<DWORD>(AT_KEYEXCHANGE), static_cast<DWORD>(AT_SIGNATURE)}) {
      if (pContainer->GetCertHandle(keySpec) == 0) continue;
      DWORD length = 0;
      if (!pContainer->GetCertValue(keySpec, session, NULL, &length) || length == 0) continue;
      std::vector<BYTE> der(length, 0);
      if (!pContainer->GetCertValue(keySpec, session, der.data(), &length)) continue;

      FILETIME notBefore = {0, 0};
      if (!IsSmartCardLogonCert(der.data(), length, &notBefore)) {
        if (CompareFileTime(&newestOther, &notBefore) < 0) {
          newestOther = notBefore;
          pFallback = pContainer;
        }
        continue;
      }

      WCHAR upn[kNameChars];
      WCHAR email[kNameChars];
      memset(upn, 0, sizeof(upn));
      memset(email, 0, sizeof(email));
      DWORD upnLength = kNameChars;
      DWORD emailLength = kNameChars;
      if (!win9x && s_computerDomain[0] != 0 &&
          GetCertAltNames(der.data(), length, upn, &upnLength, email, &emailLength) &&
          ((upnLength != 0 && DomainMatches(s_computerDomain, upn)) ||
           (emailLength != 0 && DomainMatches(s_computerDomain, email)))) {
        // The container's other key spec no longer matters.
        pMatch = pContainer;
        break;
      }
      if (CompareFileTime(&newestLogon, &notBefore) < 0) {
        newestLogon = notBefore;
        pNewestLogon = pContainer;
      }
    }
  }

  if (pMatch != NULL) return pMatch;
  if (pNewestLogon != NULL) return pNewestLogon;
  return pFallback;
}
