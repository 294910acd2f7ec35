#include "cnc/CceAssetId.h"

#include "cnc/CncFiles.h"
#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CmCommon.h"
#include "common/CmCrc32.h"
#include "platform/base/Utf16.h"
#include "platform/com/Guid.h"
#include "platform/kernel/File.h"

namespace {
constexpr const WCHAR* kSection = u"Environment";
constexpr const WCHAR* kKey = u"AssetId";
constexpr const WCHAR* kSettingsFallback = u"%APPDATA%\\Vexlo5\\Client.ini";

}  // namespace

void CceAssetId::SettingsFile(CstrBuf& out) {
  // The settings file of CmCommon once it is initialised; its default place before.
  out.SetText(ProcessValueOr(g_strSettingsFile, kSettingsFallback));
  CioFile::ExpandPath(out);
}

void CceAssetId::TextOf(const BYTE* bytes, size_t n, CstrBuf& out) {
  const DWORD crc = CmCrc32(bytes, n);
  WCHAR hex[9];
  WFormat(hex, 9, u"%08X", static_cast<unsigned>(crc));
  out.SetText(u"A");
  out.AppendN(hex, 3);
  out.AppendChar(u'-');
  out.Append(hex + 3);
}

bool CceAssetId::ReadAll(const WCHAR* path) {
  m_Bytes.Empty();
  CioFile file;
  if (!file.Open(path, OPEN_EXISTING)) return false;
  // From the first byte on: a byte-order mark is part of the identifier.
  if (file.Seek(0, 0) != 0) return false;
  file.ReadToBuffer(m_Bytes, 0, false);
  file.Close();
  return m_Bytes.GetLength() > 0;
}

bool CceAssetId::WriteIniKey(const WCHAR* value) {
  CstrBuf settings;
  SettingsFile(settings);
  CreateFoldersOf(settings.GetText());
  CioIniFile ini;
  return ini.WriteString(settings.GetText(), kSection, kKey, value);
}

bool CceAssetId::LoadFromIni() {
  m_Bytes.Empty();
  CstrBuf settings;
  SettingsFile(settings);
  CioIniFile ini;
  CstrBuf named(ini.GetString(settings.GetText(), kSection, kKey, u""));
  if (named.GetLength() == 0) return false;
  return ReadAll(named.GetText());
}

bool CceAssetId::ReadFile() {
  m_Bytes.Empty();
  WriteIniKey(kDefaultTag);
  if (ReadAll(kDefaultTag)) return true;
  // A new identifier: a GUID with its first three fields big-endian.
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return false;
  m_Bytes.Empty();
  m_Bytes.WriteLong(static_cast<LONG>(guid.Data1));
  m_Bytes.WriteShort(guid.Data2);
  m_Bytes.WriteShort(guid.Data3);
  m_Bytes.WriteRaw(guid.Data4, 8);
  Save();  // a tag that cannot be written leaves the identifier in memory only
  return true;
}

bool CceAssetId::LoadFromTag(bool save) {
  m_Bytes.Empty();
  if (!ReadFile()) return false;
  if (save) return Save();
  return m_Bytes.GetLength() > 0;
}

bool CceAssetId::Save() {
  WriteIniKey(kDefaultTag);
  CstrBuf path(kDefaultTag);
  CioFile::ExpandPath(path);
  CreateFoldersOf(path.GetText());
  {
    CioFile file;
    if (file.Open(path.GetText(), CREATE_ALWAYS)) file.Write(m_Bytes.GetBuffer(), m_Bytes.GetLength());
  }
  return CioFile::Exists(path.GetText());
}

bool CceAssetId::Load() { return LoadFromIni() || LoadFromTag(true); }

bool CceAssetId::GetText(CstrBuf& out) {
  out.SetText(u"Error");
  if (!Load()) return false;
  TextOf(m_Bytes.GetBuffer(), static_cast<size_t>(m_Bytes.GetLength()), out);
  return true;
}
