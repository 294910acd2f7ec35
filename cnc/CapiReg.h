// The node's registry helpers: values read as text, number or flag; string,
// number and multi-string values written (the key made when missing); keys and
// values deleted; a key's values listed; and keys exported to and imported
// from registry-editor text files. Every operation opens the key it needs and
// closes it again. Texts returned point into the object's buffers and stay
// valid until its next operation. No operation reports the registry's error
// code: failures give an empty text, 0, false or nothing done.
#pragma once

#include "common/CstrBuf.h"
#include "platform/registry/Registry.h"

// The product's own key, under HKEY_LOCAL_MACHINE.
inline constexpr const WCHAR* kProductKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";

class CapiReg {
 public:
  static constexpr DWORD kDataSize = 4000;
  static constexpr DWORD kTextUnits = 4001;
  static constexpr DWORD kNameUnits = 2000;
  static constexpr int kMaxEnumerated = 1000;

  CapiReg() = default;
  virtual ~CapiReg() = default;

  // The value's text: string types up to the first NUL, REG_DWORD in signed
  // decimal, anything else (and data over 4000 bytes) empty.
  const WCHAR* QueryValueText(HKEY key, const WCHAR* name);
  const WCHAR* GetText(HKEY root, const WCHAR* path, const WCHAR* name);
  LONG GetValue(HKEY root, const WCHAR* path, const WCHAR* name);
  // False for a missing or empty text, "False" in any case, or a text starting with 0.
  bool GetBool(HKEY root, const WCHAR* path, const WCHAR* name);
  bool KeyExists(HKEY root, const WCHAR* path);
  const WCHAR* EnumValueName(HKEY root, const WCHAR* path, DWORD index);
  // Up to 1000 values: name U+0002 data, joined by U+0001. The data are
  // formatted by type from the size the registry returned (strings up to their
  // first NUL within that size, numbers in decimal, other types in hex), so
  // no value is read past its end.
  void EnumValues(HKEY root, const WCHAR* path, CstrBuf& out);

  void CreateKey(HKEY root, const WCHAR* path);
  // REG_SZ, REG_DWORD (the text as a signed decimal) and REG_MULTI_SZ (up to
  // the double NUL, at most 4000 units); other types write nothing.
  void SetValue(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* data, DWORD type);
  void SetDword(HKEY root, const WCHAR* path, const WCHAR* name, LONG number);
  void DeleteValue(HKEY root, const WCHAR* path, const WCHAR* name);
  // Deletes the last part of the path from its parent; a key with subkeys stays.
  void DeleteKey(HKEY root, const WCHAR* path);

  // A registry-editor text file (UTF-16LE, "Windows Registry Editor Version
  // 5.00", then the sections) of a key with its subkeys or of one value, every
  // value written with its type and bytes. False when the key or the value is
  // missing (no file is touched then).
  bool ExportKey(HKEY root, const WCHAR* path, const WCHAR* valueName, const WCHAR* filePath);
  // Recreates the keys and values of such a file, each value with its type.
  // False when the file cannot be opened.
  bool ImportText(const WCHAR* filePath);

  DWORD LastType() const { return m_dwType; }
  DWORD LastSize() const { return m_dwSize; }

 private:
  // Opens the key (full access); null when it cannot be opened.
  static HKEY Open(HKEY root, const WCHAR* path);
  // Formats m_Data (m_dwSize bytes of type m_dwType) into m_Text.
  void FormatData(bool allTypes);

  BYTE m_Data[kDataSize] = {};
  WCHAR m_Text[kTextUnits] = {};
  WCHAR m_Name[kNameUnits] = {};
  DWORD m_dwSize = 0, m_dwType = 0, m_dwNameLength = 0;
};
