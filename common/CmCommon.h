// The process-wide environment of every deliverable: the install folder, the
// data folders under the device root, the settings file, the device GUID, the
// local database path, the process locale, and the translation of
// user-visible English texts through the BTF message table.
//
// One global instance (g_Common) per deliverable. Start-up calls, in order,
// InitFolders (registry key "SOFTWARE\Quellhavn\Vexlo5\Mobile", settings file
// "Client.ini"), InitLocale(0), then GetDatabasePath. The folder values and the
// language block are written at start-up and read afterwards without locks.
//
// BTF message table (resource type "BTF", id 5001, of the module that holds
// this code; all integers big-endian): language blocks back to back, each a
// 2-byte language code (first letter * 256 + second), a 4-byte data length and
// the entries: 4-byte key (CmCrc32Text of the English text), 4-byte length L of
// the text in bytes with its NUL, the UTF-16LE text with its NUL.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

#ifndef MB_OK
#define MB_OK 0x00000000u
#endif
#ifndef MB_ICONHAND
#define MB_ICONHAND 0x00000010u
#endif
#ifndef MB_TASKMODAL
#define MB_TASKMODAL 0x00002000u
#endif
#ifndef MB_TOPMOST
#define MB_TOPMOST 0x00040000u
#endif
#ifndef IDOK
#define IDOK 1
#endif

// Shows a message box without an owner window and returns the button chosen.
// Installed by the window layer once message boxes exist; until then the
// default writes the caption and text to stderr and answers IDOK.
typedef int (*CmMessageBoxHandler)(const WCHAR* text, const WCHAR* caption, UINT style);

class CmCommon {
 public:
  // The resource id of the message table.
  static constexpr WORD kMessageTableId = 5001;

  CmCommon();
  virtual ~CmCommon();
  CmCommon(const CmCommon&) = delete;
  CmCommon& operator=(const CmCommon&) = delete;

  // Sets up the folders once per process (nothing when the install folder is
  // already known).
  void InitFolders(const WCHAR* registryKey, const WCHAR* settingsFileName);
  // "InstallDir" (REG_SZ) under the registry key; true when not empty.
  bool GetInstallDir(CstrBuf& out);
  // The running program's folder (its file name cut at the last backslash).
  bool GetModuleFolder(CstrBuf& out);
  // The device GUID of the settings: from iniPath, else "\Application\Client.ini",
  // else a new one written to both (36 upper-case hexadecimal digits and dashes).
  void GetDeviceGuid(const WCHAR* iniPath, CstrBuf& out);
  // The local application database file, expanded.
  void GetDatabasePath(CstrBuf& out);
  // Sets the process locale (0: the settings' Locale, else the user's default)
  // and loads its language.
  void InitLocale(LCID lcid);
  // Copies the language block of a locale (0: the process locale) from the
  // message table into block; empty when there is none.
  void LoadLanguage(LCID lcid, CbyteBuf& block);
  // First letter * 256 + second letter of the locale's message-table language;
  // 0 for the English locales and every locale the table does not name.
  static WORD LanguageCode(LCID lcid);
  // The translation of an English text, or the text itself. The result points
  // into the language block: valid until the next LoadLanguage.
  const WCHAR* TranslateText(const WCHAR* text);
  // The same lookup in a language block of LoadLanguage: the block's text
  // (valid while the block is unchanged) or the text itself.
  static const WCHAR* FindText(const CbyteBuf& block, const WCHAR* text);
  // style | moreStyle | MB_TOPMOST (desktop builds also MB_TASKMODAL: 0x42000 in all).
  int MessageBox(const WCHAR* text, UINT style, UINT moreStyle, const WCHAR* caption);
  // Ends the process at once with exit code -1 (desktop builds call the quit
  // handler instead when one is installed).
  void FatalExit();

  void EnableTranslation(bool on) { m_bTranslate = on ? 1 : 0; }
  bool IsLanguageLoaded() const { return m_bLanguageLoaded != 0; }
  const WCHAR* GetRegistryKey() const { return m_strRegKey.GetText(); }

  // Seams. Each returns the handler installed before; null restores the default.
  static CmMessageBoxHandler SetMessageBoxHandler(CmMessageBoxHandler handler);
  typedef void (*QuitHandler)(int exitCode);
  static QuitHandler SetQuitHandler(QuitHandler handler);

  // Desktop builds (the node agent and the device-management library) differ
  // in a few places: path macros, storage cards, the device GUID, the database
  // path. The programs of those builds switch this on at start-up.
  static bool IsDesktop();
  static void SetDesktop(bool on);

  // Shows "Memory allocation error; ..." translated, top-most with the stop
  // icon; programs install it with CmSetNoMemoryReporter (CmMemory.h).
  static void ReportNoMemory(const WCHAR* text);

 private:
  BYTE m_bTranslate;
  BYTE m_bLanguageLoaded;
  CstrBuf m_strRegKey;
  CbyteBuf m_Language;
};

extern CmCommon g_Common;

// Process-wide values set by InitFolders and InitLocale.
extern CstrBuf g_strInstallDir;   // registry "InstallDir", else the program's folder
extern CstrBuf g_strSettingsDir;  // %USERDATA%\Vexlo5, expanded and created
extern CstrBuf g_strTempDir;      // %APPDATA%\Vexlo5\Temp, expanded and created
extern CstrBuf g_strStorageDir;   // the first writable storage card, else %APPDATA%\Vexlo5
extern CstrBuf g_strSettingsFile;  // %APPDATA%\Vexlo5\<settings file name>, expanded
extern LCID g_lcidProcess;        // set by InitLocale

// One of the values above, or `fallback` while it is unset. It is read as it
// stands, without settling the buffer: the link's and the node's threads read
// these at once, and a settling read of an empty or pending buffer writes it.
inline const WCHAR* ProcessValueOr(const CstrBuf& value, const WCHAR* fallback) {
  const WCHAR* text = value.GetText();
  return *text ? text : fallback;
}
