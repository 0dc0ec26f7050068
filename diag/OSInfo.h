// Which Windows this is: the version record, classified into a product code,
// a product name and a version text. The rest of the provider only asks
// IsWin9x (no keyboard hook, no domain rules and no security descriptor
// there).
#pragma once

#include <windows.h>

#include <string>

// Product codes.
#define OSINFO_UNKNOWN 0
#define OSINFO_WIN32S 1
#define OSINFO_WINNT 2
#define OSINFO_WIN95 3
#define OSINFO_WIN95_OSR2 4
#define OSINFO_WIN98 5
#define OSINFO_WIN98_SE 6
#define OSINFO_WINME 7
#define OSINFO_WIN2000 8
#define OSINFO_WINXP 9
#define OSINFO_WINSERVER2003 10
#define OSINFO_WINVISTA 11
#define OSINFO_WIN7 12
#define OSINFO_WIN8 14
#define OSINFO_WINSERVER2012 15
#define OSINFO_WIN10 16

class COSInfo {
 public:
  // Queries and classifies; never fails (a failed query leaves code 0 and
  // empty texts).
  COSInfo();
  ~COSInfo();

  bool IsWin9x() const;

  const OSVERSIONINFOEXA& GetVersionInfo() const { return m_versionInfo; }
  bool IsExtended() const { return m_bExtended != 0; }
  bool IsValid() const { return m_bValid != 0; }
  DWORD GetProductCode() const { return m_productCode; }
  const std::string& GetName() const { return m_name; }
  const std::string& GetVersionText() const { return m_versionText; }

 private:
  COSInfo(const COSInfo&) = delete;
  COSInfo& operator=(const COSInfo&) = delete;

  void Describe();

  OSVERSIONINFOEXA m_versionInfo;
  BYTE m_bExtended;
  BYTE m_bValid;
  DWORD m_productCode;
  std::string m_name;
  std::string m_versionText;
};

// The process-wide facts, built first among the module's static objects.
extern COSInfo g_osInfo;

namespace our_test_namespace {

class noncopyable {
 protected:
  noncopyable() {}
  virtual ~noncopyable() {}

 private:
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

// The same classification, told apart up to Windows 10 through the NT
// version numbers (which GetVersionExA hides from programs without a
// compatibility manifest), plus whether the process runs in a remote
// session.
class COSVersion : private noncopyable {
 public:
  COSVersion();
  virtual ~COSVersion();

  bool IsWin9x() const;

  const OSVERSIONINFOEXA& GetVersionInfo() const { return m_versionInfo; }
  bool IsExtended() const { return m_bExtended != 0; }
  bool IsValid() const { return m_bValid != 0; }
  bool IsRemoteSession() const { return m_bRemoteSession != 0; }
  DWORD GetProductCode() const { return m_productCode; }
  const std::string& GetName() const { return m_name; }
  const std::string& GetVersionText() const { return m_versionText; }

 private:
  void Describe();
  void CheckRemoteSession();

  OSVERSIONINFOEXA m_versionInfo;
  BYTE m_bExtended;
  BYTE m_bValid;
  BYTE m_bRemoteSession;
  DWORD m_productCode;
  std::string m_name;
  std::string m_versionText;
};

}  // namespace our_test_namespace
