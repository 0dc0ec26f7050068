// The process-wide table of the dialogs' texts: English from the program,
// replaced from a language file when one is found. The file is read at the
// first text request, once per process.
#pragma once

#include <windows.h>

#include <string>

#include "IniFile.h"

// m_langId before anything sets it.
#define MULTILANGUAGE_LANGID_UNSET 0x1FFFFFFF

namespace orvik {

class MultiLanguage {
 public:
  MultiLanguage();
  virtual ~MultiLanguage();

  MultiLanguage(const MultiLanguage&) = delete;
  MultiLanguage& operator=(const MultiLanguage&) = delete;

  // The one instance, built on the first call.
  static MultiLanguage* GetInstance();

  // Set once each at module load.
  static void SetLanguageId(DWORD langId);
  static void SetLanguageBaseName(const char* baseName);
  static void SetLanguageDirectory(const char* directory);

  // The text for the id, or builtInText when the file gives none.
  static std::string GetText(UINT id, const char* builtInText);
  // Replaces the dialog's title and the texts of its buttons and statics.
  static void TranslateDialog(HWND hWnd, UINT titleId);

  // The steps behind the operations above, which run them on the one
  // instance under its lock; a caller of these serialises its own calls.
  bool AutoLoad();
  bool LoadLanguage(const std::string& baseName, DWORD langId);
  bool LoadFile(const std::string& path);
  bool ReadSettings();
  bool SelectSection(const std::string& name);
  std::string GetString(const std::string& key, const std::string& defaultValue);
  std::string GetStringById(UINT id, const std::string& defaultValue);
  int GetInt(const std::string& key, int defaultValue);
  void SetDirectory(const std::string& directory);

 private:
  void ResetLoad();
  bool AutoLoadDue() const { return !m_bLoaded && !m_bAutoLoadTried; }
  std::string LookUpText(UINT id, const char* builtInText);

  IniFile m_file;
  IniSection* m_pCurrentSection;
  bool m_bUseBuiltIn;
  bool m_bAutoLoadTried;
  bool m_bLoaded;
  std::string m_directory;
  std::string m_baseName;
  DWORD m_langId;
  std::string m_language;
  DWORD m_fontHeight;
  std::string m_fontFace;

  // Serialises the load and the lookups of the one instance.
  CRITICAL_SECTION m_cs;
};

}  // namespace orvik
