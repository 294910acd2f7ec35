#include "common/CmCommon.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Check.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCrc32.h"
#include "platform/base/Utf16.h"
#include "platform/com/Guid.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Resource.h"
#include "platform/registry/Registry.h"

// A library sets these up from its load-time constructor, which the loader
// runs before the plain initializers of the library's other parts: so they
// are made first, ahead of every initializer without a priority.
#define VX_FIRST_MADE [[gnu::init_priority(200)]]
VX_FIRST_MADE CmCommon g_Common;
VX_FIRST_MADE CstrBuf g_strInstallDir;
VX_FIRST_MADE CstrBuf g_strSettingsDir;
VX_FIRST_MADE CstrBuf g_strTempDir;
VX_FIRST_MADE CstrBuf g_strStorageDir;
VX_FIRST_MADE CstrBuf g_strSettingsFile;
LCID g_lcidProcess = 0;

namespace {

// An object of this very module: the message table is the one of the module
// that holds this code (the engine library carries none, even when the program
// that loads it does).
const char kModuleAnchor = 0;

constexpr const WCHAR* kApplicationIni = u"\\Application\\Client.ini";
constexpr const WCHAR* kEnvironment = u"Environment";

int DefaultMessageBox(const WCHAR* text, const WCHAR* caption, UINT /*style*/) {
  std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(caption ? caption : u"").c_str(),
               Utf16ToUtf8(text ? text : u"").c_str());
  return IDOK;
}

std::atomic<CmMessageBoxHandler> g_messageBox{DefaultMessageBox};
std::atomic<CmCommon::QuitHandler> g_quit{nullptr};
std::atomic<bool> g_desktop{false};

uint32_t BE32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A REG_SZ value under the product key (at most 1024 bytes).
bool ReadRegistryText(const WCHAR* keyPath, const WCHAR* name, REGSAM access, CstrBuf& out) {
  out.Empty();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, access, &key) != ERROR_SUCCESS) return false;
  WCHAR buffer[513] = {};
  DWORD type = 0, size = 1024;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[std::min<DWORD>(size / 2, 512)] = 0;
  out.SetText(buffer);
  return out.NotEmpty();
}

}  // namespace

CmCommon::CmCommon() : m_bTranslate(1), m_bLanguageLoaded(0) {}

CmCommon::~CmCommon() = default;

bool CmCommon::IsDesktop() { return g_desktop.load(); }
void CmCommon::SetDesktop(bool on) { g_desktop.store(on); }

CmMessageBoxHandler CmCommon::SetMessageBoxHandler(CmMessageBoxHandler handler) {
  return g_messageBox.exchange(handler ? handler : DefaultMessageBox);
}

CmCommon::QuitHandler CmCommon::SetQuitHandler(QuitHandler handler) { return g_quit.exchange(handler); }

void CmCommon::InitFolders(const WCHAR* registryKey, const WCHAR* settingsFileName) {
  try {
    if (g_strInstallDir.NotEmpty()) return;
    m_strRegKey.SetText(registryKey);
    if (!GetInstallDir(g_strInstallDir)) GetModuleFolder(g_strInstallDir);

    g_strSettingsDir.BuildPath(false, u"%USERDATA%", u"Vexlo5");
    CioFile::CreateFolders(g_strSettingsDir);  // expands in place
    CstrBuf appData;
    appData.BuildPath(false, u"%APPDATA%", u"Vexlo5");
    CioFile::CreateFolders(appData);
    g_strTempDir.BuildPath(false, u"%APPDATA%", u"Vexlo5", u"Temp");
    CioFile::CreateFolders(g_strTempDir);

    g_strStorageDir.BuildPath(false, u"%APPDATA%", u"Vexlo5");
    if (!IsDesktop()) {
      // A mounted storage card is a folder of the root with the temporary bit;
      // the first that takes a test file becomes the storage folder.
      WIN32_FIND_DATAW fd{};
      HANDLE find = FindFirstFileW(u"\\*", &fd);
      if (find != INVALID_HANDLE_VALUE) {
        do {
          if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (fd.dwFileAttributes & FILE_ATTRIBUTE_TEMPORARY)) {
            std::u16string card = u"\\" + std::u16string(fd.cFileName);
            std::u16string test = card + u"\\TestFile";
            CioFile f;
            if (f.Open(test.c_str(), OPEN_ALWAYS, -1, 0)) {
              f.Close();
              CioFile::DeleteFile(test.c_str());
              g_strStorageDir.SetText(card.c_str());
              break;
            }
          }
        } while (FindNextFileW(find, &fd));
        FindClose(find);
      }
    }

    g_strSettingsFile.BuildPath(false, u"%APPDATA%", u"Vexlo5", settingsFileName);
    CioFile::ExpandPath(g_strSettingsFile);
  } catch (...) {
    vx::LogCaught(u"CmCommon::InitFolders");
  }
}

bool CmCommon::GetInstallDir(CstrBuf& out) {
  try {
    return ReadRegistryText(m_strRegKey.GetBuffer(), u"InstallDir", KEY_ALL_ACCESS, out);
  } catch (...) {
    return false;
  }
}

bool CmCommon::GetModuleFolder(CstrBuf& out) {
  out.Empty();
  WCHAR path[513] = {};
  if (GetModuleFileNameW(nullptr, path, 512) == 0) return false;
  if (WCHAR* slash = const_cast<WCHAR*>(WStrRChr(path, u'\\'))) *slash = 0;
  out.SetText(path);
  return out.NotEmpty();
}

void CmCommon::GetDeviceGuid(const WCHAR* iniPath, CstrBuf& out) {
  try {
    CioIniFile ini;
    out.SetText(ini.GetString(iniPath, kEnvironment, u"GUID", u""));
    bool desktop = IsDesktop();
    if (out.IsEmpty() && !desktop) out.SetText(ini.GetString(kApplicationIni, kEnvironment, u"GUID", u""));
    if (out.NotEmpty()) return;
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return;
    out.FromGUID(guid);
    // Another program starting at the same moment (the node beside the client
    // or the engine) may be making one too: each file takes a GUID only where
    // it holds none yet, and the one it holds is the one used, so that the
    // device has one identity. A file that cannot be written leaves the new
    // GUID in use for this run.
    // A write refused for a moment (the other program replacing the file) is
    // tried again, so that the program does not go on with a GUID not stored.
    auto takeStored = [&out, &ini](const WCHAR* path) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        const WCHAR* stored = ini.AddString(path, kEnvironment, u"GUID", out.GetBuffer());
        if (stored && *stored) {
          out.SetText(stored);
          return;
        }
        Sleep(25);
      }
    };
    if (!desktop) {
      // The device always has its persistent "\Application" folder; the host
      // tree gets it the first time it is needed.
      CstrBuf folder(u"\\Application");
      CioFile::CreateFolders(folder);
      takeStored(kApplicationIni);
    }
    takeStored(iniPath);
  } catch (...) {
    vx::LogCaught(u"CmCommon::GetDeviceGuid");
  }
}

void CmCommon::GetDatabasePath(CstrBuf& out) {
  try {
    out.BuildPath(false, u"%USERDATA%", u"Vexlo5", u"Vexlo.xdb");
    CstrBuf folder;
    if (IsDesktop()) {
      if (ReadRegistryText(m_strRegKey.GetBuffer(), u"XDBDir", KEY_READ, folder))
        out.BuildPath(false, folder.GetBuffer(), u"Vexlo.xdb");
    } else {
      CstrBuf settings;
      settings.BuildPath(false, g_strSettingsDir.GetBuffer(), u"Client.ini");
      CioIniFile ini;
      folder.SetText(ini.GetString(settings.GetBuffer(), kEnvironment, u"VexloDB", u""));
      if (folder.NotEmpty()) out.BuildPath(false, folder.GetBuffer(), u"Vexlo5", u"Vexlo.xdb");
    }
    CioFile::ExpandPath(out);
  } catch (...) {
    vx::LogCaught(u"CmCommon::GetDatabasePath");
  }
}

void CmCommon::InitLocale(LCID lcid) {
  try {
    if (lcid) {
      g_lcidProcess = lcid;
    } else {
      CioIniFile ini;
      g_lcidProcess = static_cast<LCID>(ini.GetInt(g_strSettingsFile.GetBuffer(), kEnvironment, u"Locale", 0));
      if (!g_lcidProcess) g_lcidProcess = GetUserDefaultLCID();
    }
    // The code page of the process (CP_ACP) follows its locale.
    vx::SetProcessLocale(g_lcidProcess);
    LoadLanguage(g_lcidProcess, m_Language);
  } catch (...) {
    vx::LogCaught(u"CmCommon::InitLocale");
  }
}

WORD CmCommon::LanguageCode(LCID lcid) {
  for (const auto& row : vx::LocaleTable()) {
    if (row.lcid != lcid) continue;
    if (!row.messageCode[0]) return 0;
    return static_cast<WORD>(static_cast<BYTE>(row.messageCode[0]) * 256 + static_cast<BYTE>(row.messageCode[1]));
  }
  return 0;
}

void CmCommon::LoadLanguage(LCID lcid, CbyteBuf& block) {
  try {
    if (!lcid) lcid = g_lcidProcess;
    m_bLanguageLoaded = 0;
    block.Empty();
    WORD code = LanguageCode(lcid);
    if (!code) return;
    HMODULE self = vx::ModuleFromAddress(&kModuleAnchor);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCE(kMessageTableId), u"BTF");
    if (!res) return;
    auto* p = static_cast<const BYTE*>(LockResource(LoadResource(self, res)));
    size_t n = SizeofResource(self, res);
    if (!p) return;
    // Blocks: 2-byte code, 4-byte length, the entries. A length that runs past
    // the table ends the walk with nothing loaded.
    for (size_t at = 0; n - at >= 6;) {
      WORD blockCode = static_cast<WORD>(p[at] << 8 | p[at + 1]);
      size_t length = BE32(p + at + 2);
      at += 6;
      if (length > n - at) return;
      if (blockCode == code) {
        if (length == 0 || block.SetData(p + at, static_cast<LONG>(length))) m_bLanguageLoaded = 1;
        return;
      }
      at += length;
    }
  } catch (...) {
    vx::LogCaught(u"CmCommon::LoadLanguage");
  }
}

const WCHAR* CmCommon::TranslateText(const WCHAR* text) {
  if (!text || !m_bTranslate || !m_bLanguageLoaded) return text;
  return FindText(m_Language, text);
}

const WCHAR* CmCommon::FindText(const CbyteBuf& block, const WCHAR* text) {
  if (!text) return text;
  try {
    DWORD key = CmCrc32Text(text);
    const BYTE* p = block.GetBuffer();
    size_t n = static_cast<size_t>(block.GetLength());
    if (!p) return text;
    // Entries: 4-byte key, 4-byte length, the UTF-16LE text with its NUL. Only
    // a whole, even-sized, terminated text is handed out.
    for (size_t at = 0; n - at >= 8;) {
      DWORD entryKey = BE32(p + at);
      size_t length = BE32(p + at + 4);
      at += 8;
      if (length > n - at || length % 2) return text;
      if (entryKey == key) {
        if (length < 2 || p[at + length - 2] || p[at + length - 1]) return text;
        return reinterpret_cast<const WCHAR*>(p + at);
      }
      at += length;
    }
  } catch (...) {
    vx::LogCaught(u"CmCommon::TranslateText");
  }
  return text;
}

int CmCommon::MessageBox(const WCHAR* text, UINT style, UINT moreStyle, const WCHAR* caption) {
  try {
    // The desktop builds add 0x2000 as well (0x42000 in all).
    UINT all = style | moreStyle | MB_TOPMOST | (IsDesktop() ? MB_TASKMODAL : 0);
    return g_messageBox.load()(text, caption, all);
  } catch (...) {
    return 0;
  }
}

void CmCommon::FatalExit() {
  if (IsDesktop()) {
    if (QuitHandler quit = g_quit.load()) {
      quit(0);
      return;
    }
  }
  std::_Exit(-1);
}

void CmCommon::ReportNoMemory(const WCHAR* text) {
  g_Common.MessageBox(g_Common.TranslateText(text), MB_ICONHAND, 0, u"");
}
