// The device's asset identifier: the bytes of a small tag file that survives
// reinstallation, shown as "A" + three hex digits + "-" + five hex digits (the
// CRC of the bytes). The settings file's `AssetId` key (section Environment)
// names the tag file in use; the default is "_asset.tag" in %APPDATA%\Vexlo5.
// Nothing is cached: every operation reads the files again, so a replaced tag
// shows at once. The node makes one at start-up and every discovery answer
// carries its text; the UI thread and the discovery worker each use their own
// object and share only the files.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

class CceAssetId {
 public:
  // The tag file's default path, unexpanded.
  static constexpr const WCHAR* kDefaultTag = u"%APPDATA%\\Vexlo5\\_asset.tag";
  static constexpr int kTextLength = 10;

  CceAssetId() = default;
  virtual ~CceAssetId() = default;

  // LoadFromIni, else LoadFromTag(true).
  bool Load();
  // "Error" when no identifier could be read or made, else the text form.
  bool GetText(CstrBuf& out);
  bool LoadFromIni();
  bool ReadFile();
  bool LoadFromTag(bool save);
  bool Save();

  const CbyteBuf& Bytes() const { return m_Bytes; }
  // The text form of any bytes: "A", then the CRC's 8 hex digits with "-"
  // after the third.
  static void TextOf(const BYTE* bytes, size_t n, CstrBuf& out);

 private:
  // Every byte of the file at `path` into the buffer; false when it cannot be read.
  bool ReadAll(const WCHAR* path);
  bool WriteIniKey(const WCHAR* value);
  static void SettingsFile(CstrBuf& out);

  CbyteBuf m_Bytes;
};
