#include "MultiLanguage.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "CsLock.h"

namespace orvik {

namespace {

const DWORD kDefaultLangId = 1033;
const char kDefaultLanguage[] = "English";
const DWORD kDefaultFontHeight = 8;
const char kDefaultFontFace[] = "Tahoma";
const char kSettingsSection[] = "settings";
const char kStringsSection[] = "strings";

// Window texts and class names are read up to 259 characters.
const int kTextBufferSize = MAX_PATH;

// Set when the instance is destroyed at unload: a text asked for later, from
// the destructor of another process-wide object, is the built-in one.
std::atomic<bool> g_bTableDestroyed(false);
std::atomic<MultiLanguage*> g_pInstance(NULL);

// A decimal number as the C runtime's atoi reads it: leading white space, a
// sign, digits up to the first other character; no number reads as 0. Values
// beyond the range of an int stop at its ends.
int ReadDecimal(const std::string& text) {
  long value = strtol(text.c_str(), NULL, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string FileNameFor(const std::string& directory, const std::string& baseName, DWORD langId) {
  char id[16];
  snprintf(id, sizeof(id), "%u", static_cast<unsigned>(langId));
  std::string path(directory);
  if (path.empty() || path[path.size() - 1] != '\\') path += '\\';
  path += baseName;
  path += '_';
  path += id;
  path += ".lng";
  return path;
}

std::string WindowText(HWND hWnd) {
  char text[kTextBufferSize] = {0};
  GetWindowTextA(hWnd, text, kTextBufferSize);
  text[kTextBufferSize - 1] = '\0';
  return text;
}

bool IsTranslatedControl(HWND hWnd) {
  char className[kTextBufferSize] = {0};
  if (GetClassNameA(hWnd, className, kTextBufferSize) <= 0) return false;
  className[kTextBufferSize - 1] = '\0';
  return _stricmp(className, "button") == 0 || _stricmp(className, "static") == 0;
}

}  // namespace

MultiLanguage::MultiLanguage()
    : m_file(),
      m_pCurrentSection(NULL),
      m_bUseBuiltIn(true),
      m_bAutoLoadTried(false),
      m_bLoaded(false),
      m_directory(),
      m_baseName(),
      m_langId(MULTILANGUAGE_LANGID_UNSET),
      m_language(kDefaultLanguage),
      m_fontHeight(kDefaultFontHeight),
      m_fontFace(kDefaultFontFace) {
  InitializeCriticalSection(&m_cs);
}

MultiLanguage::~MultiLanguage() {
  if (g_pInstance.load() == this) g_bTableDestroyed.store(true);
  m_bUseBuiltIn = true;
  m_bAutoLoadTried = true;
  m_pCurrentSection = NULL;
  DeleteCriticalSection(&m_cs);
}

MultiLanguage* MultiLanguage::GetInstance() {
  static MultiLanguage instance;
  g_pInstance.store(&instance);
  return &instance;
}

void MultiLanguage::SetLanguageId(DWORD langId) {
  if (g_bTableDestroyed.load()) return;
  MultiLanguage* pThis = GetInstance();
  CCsLock lock(&pThis->m_cs);
  pThis->m_langId = langId;
}

void MultiLanguage::SetLanguageBaseName(const char* baseName) {
  if (g_bTableDestroyed.load()) return;
  MultiLanguage* pThis = GetInstance();
  CCsLock lock(&pThis->m_cs);
  pThis->m_baseName = baseName != NULL ? baseName : "";
}

void MultiLanguage::SetLanguageDirectory(const char* directory) {
  if (g_bTableDestroyed.load()) return;
  MultiLanguage* pThis = GetInstance();
  CCsLock lock(&pThis->m_cs);
  pThis->SetDirectory(directory != NULL ? directory : "");
}

std::string MultiLanguage::GetText(UINT id, const char* builtInText) {
  if (builtInText == NULL) builtInText = "";
  if (g_bTableDestroyed.load()) return builtInText;
  MultiLanguage* pThis = GetInstance();
  CCsLock lock(&pThis->m_cs);
  return pThis->LookUpText(id, builtInText);
}

std::string MultiLanguage::LookUpText(UINT id, const char* builtInText) {
  if (AutoLoadDue()) AutoLoad();
  if (m_bUseBuiltIn) return builtInText;
  return GetStringById(id, builtInText);
}

void MultiLanguage::TranslateDialog(HWND hWnd, UINT titleId) {
  if (hWnd == NULL || !IsWindow(hWnd)) return;

  // The lock is not held while the windows are changed: a window of another
  // thread answers there, and that thread may be asking for a text itself.
  SetWindowTextA(hWnd, GetText(titleId, WindowText(hWnd).c_str()).c_str());

  for (HWND hChild = GetWindow(hWnd, GW_CHILD); hChild != NULL; hChild = GetWindow(hChild, GW_HWNDNEXT)) {
    int controlId = GetDlgCtrlID(hChild);
    if (controlId == 0 || !IsTranslatedControl(hChild)) continue;
    SetWindowTextA(hChild, GetText(static_cast<UINT>(controlId), WindowText(hChild).c_str()).c_str());
  }
}

bool MultiLanguage::AutoLoad() {
  m_pCurrentSection = NULL;
  m_bUseBuiltIn = true;
  m_bAutoLoadTried = true;

  if (m_directory.empty() || m_baseName.empty()) {
    // The host program's folder and name stand in for what was not set.
    char programPath[MAX_PATH] = {0};
    DWORD length = GetModuleFileNameA(NULL, programPath, MAX_PATH);
    programPath[MAX_PATH - 1] = '\0';
    std::string path(length == 0 ? "" : programPath);
    std::string::size_type slash = path.rfind('\\');
    if (path.empty() || slash == std::string::npos) return false;
    if (m_directory.empty()) SetDirectory(path.substr(0, slash));
    if (m_baseName.empty()) {
      std::string fileName = path.substr(slash + 1);
      std::string::size_type dot = fileName.rfind('.');
      m_baseName = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    }
  }

  if (m_langId == MULTILANGUAGE_LANGID_UNSET) m_langId = GetUserDefaultLangID();

  return LoadLanguage(m_baseName, m_langId);
}

void MultiLanguage::ResetLoad() {
  m_bLoaded = false;
  m_pCurrentSection = NULL;
  m_langId = kDefaultLangId;
  m_language = kDefaultLanguage;
  m_bUseBuiltIn = true;
}

bool MultiLanguage::LoadLanguage(const std::string& baseName, DWORD langId) {
  ResetLoad();
  if (m_directory.empty()) return false;
  return LoadFile(FileNameFor(m_directory, baseName, langId));
}

bool MultiLanguage::LoadFile(const std::string& path) {
  ResetLoad();
  if (!m_file.Load(path.c_str())) return false;
  if (!ReadSettings()) {
    ResetLoad();
    return false;
  }
  m_bUseBuiltIn = false;
  m_bLoaded = true;
  return true;
}

bool MultiLanguage::ReadSettings() {
  // Loaded while the settings are read, so that the lookups see the file.
  m_bLoaded = true;

  bool ok = SelectSection(kSettingsSection);
  if (ok) {
    int codePage = GetInt("CodePage", -1);
    m_langId = static_cast<DWORD>(codePage);
    ok = codePage != -1;
  }
  if (ok) {
    m_language = GetString("Language", INI_MISSING_VALUE);
    ok = m_language != INI_MISSING_VALUE;
  }
  if (ok) {
    m_fontFace = GetString("FontFace", kDefaultFontFace);
    int fontHeight = GetInt("FontHeight", -1);
    m_fontHeight = fontHeight == -1 ? kDefaultFontHeight : static_cast<DWORD>(fontHeight);
    ok = SelectSection(kStringsSection);
  }

  if (!ok) m_bLoaded = false;
  return ok;
}

bool MultiLanguage::SelectSection(const std::string& name) {
  if (!m_bLoaded) return false;
  IniSection* pSection = m_file.FindSection(name);
  if (pSection == NULL) return false;
  m_pCurrentSection = pSection;
  return true;
}

std::string MultiLanguage::GetString(const std::string& key, const std::string& defaultValue) {
  if (!m_bLoaded || m_pCurrentSection == NULL) return defaultValue;
  std::string value = m_pCurrentSection->GetValue(key);
  return value == INI_MISSING_VALUE ? defaultValue : value;
}

std::string MultiLanguage::GetStringById(UINT id, const std::string& defaultValue) {
  if (!m_bLoaded) return defaultValue;
  char key[16];
  snprintf(key, sizeof(key), "%d", static_cast<int>(id));
  return GetString(key, defaultValue);
}

int MultiLanguage::GetInt(const std::string& key, int defaultValue) {
  if (!m_bLoaded) return defaultValue;
  std::string value = GetString(key, INI_MISSING_VALUE);
  if (value == INI_MISSING_VALUE) return defaultValue;
  return ReadDecimal(value);
}

void MultiLanguage::SetDirectory(const std::string& directory) { m_directory = directory; }

}  // namespace orvik
