/*
 * Reads, writes, lists, deletes, exports and imports registry data, mostly in text form. The calls
 * that read or change values under a root and path open the key themselves and close it before
 * returning. GetValue and GetBool interpret what GetText returns, and SetDword goes through
 * SetValue. The text, name and data buffers belong to the object and are reused, so a returned
 * pointer holds its content only until the next reading call on the same object.
 */
#include "cnc/CapiReg.h"

#include <algorithm>
#include <cstring>

#include "common/CioFile.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/registry/RegistryText.h"

namespace {

// A guard that closes an opened key on every way out.
struct KeyCloser {
  HKEY key;
  ~KeyCloser() {
    if (key) RegCloseKey(key);
  }
};

}  // namespace

HKEY CapiReg::Open(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  // Full access is asked for even when the caller only reads, so a key that grants less counts as
  // missing.
  if (RegOpenKeyExW(root, path ? path : u"", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return nullptr;
  return key;
}

void CapiReg::FormatData(bool allTypes) {
  const std::u16string text = vx::RegValueText(m_dwType, m_Data, std::min(m_dwSize, kDataSize), allTypes);
  const size_t n = std::min<size_t>(text.size(), kTextUnits - 1);
  std::memcpy(m_Text, text.data(), n * sizeof(WCHAR));
  m_Text[n] = 0;
}

const WCHAR* CapiReg::QueryValueText(HKEY key, const WCHAR* name) {
  m_Text[0] = 0;
  // The size is input and output: it must hold the buffer's capacity before the call. A value
  // larger than that makes the query fail and reads as an empty text.
  m_dwSize = kDataSize;
  m_dwType = REG_NONE;
  if (RegQueryValueExW(key, name, nullptr, &m_dwType, m_Data, &m_dwSize) != ERROR_SUCCESS) {
    m_dwSize = 0;
    return m_Text;
  }
  FormatData(false);
  return m_Text;
}

const WCHAR* CapiReg::GetText(HKEY root, const WCHAR* path, const WCHAR* name) {
  KeyCloser key{Open(root, path)};
  // Cleared before the key is checked, so that a missing key does not return the text of an
  // earlier query.
  m_Text[0] = 0;
  if (!key.key) return m_Text;
  return QueryValueText(key.key, name);
}

LONG CapiReg::GetValue(HKEY root, const WCHAR* path, const WCHAR* name) {
  const std::string text = Utf16ToUtf8(GetText(root, path, name));
  if (text.empty()) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // The whole text has to be a number: "12" gives 12, while "12a" gives 0, the same as a missing
  // value.
  if (end == text.c_str() || *end) return 0;
  return static_cast<LONG>(value);
}

bool CapiReg::GetBool(HKEY root, const WCHAR* path, const WCHAR* name) {
  const WCHAR* text = GetText(root, path, name);
  // Only the first character is compared with zero, so "0" and "01" are both false while "no" is
  // true.
  return text[0] != 0 && WStrCmpI(text, u"False") != 0 && text[0] != u'0';
}

bool CapiReg::KeyExists(HKEY root, const WCHAR* path) {
  KeyCloser key{Open(root, path)};
  return key.key != nullptr;
}

const WCHAR* CapiReg::EnumValueName(HKEY root, const WCHAR* path, DWORD index) {
  m_Name[0] = 0;
  KeyCloser key{Open(root, path)};
  if (!key.key) return m_Name;
  m_dwNameLength = kNameUnits;
  // An empty name comes back for an index past the end, but also for a name that does not fit and
  // for the key's unnamed default value.
  if (RegEnumValueW(key.key, index, m_Name, &m_dwNameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    m_Name[0] = 0;
  return m_Name;
}

void CapiReg::EnumValues(HKEY root, const WCHAR* path, CstrBuf& out) {
  out.Empty();
  KeyCloser key{Open(root, path)};
  if (!key.key) return;
  for (int i = 0; i < kMaxEnumerated; ++i) {
    // Each call overwrites both lengths with what it found, so they return to full capacity every
    // round; otherwise a short entry would leave too little room for a longer one.
    m_dwNameLength = kNameUnits;
    m_dwSize = kDataSize;
    if (RegEnumValueW(key.key, static_cast<DWORD>(i), m_Name, &m_dwNameLength, nullptr, &m_dwType, m_Data,
                      &m_dwSize) != ERROR_SUCCESS)
      break;
    FormatData(true);
    // Values A=1 and B=2 come out as A, U+0002, 1, U+0001, B, U+0002, 2.
    if (i > 0) out.AppendChar(0x0001);
    out.Append(m_Name);
    out.AppendChar(0x0002);
    out.Append(m_Text);
  }
}

void CapiReg::CreateKey(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS)
    RegCloseKey(key);
}

void CapiReg::SetValue(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* data, DWORD type) {
  KeyCloser key{Open(root, path)};
  if (!key.key) {
    CreateKey(root, path);
    // The new handle goes into the guard, which closes it on return like one opened at the first
    // try.
    key.key = Open(root, path);
  }
  if (!key.key) return;
  const WCHAR* text = data ? data : u"";
  if (type == REG_SZ) {
    RegSetValueExW(key.key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((WStrLen(text) + 1) * sizeof(WCHAR)));
  } else if (type == REG_DWORD) {
    const DWORD value = static_cast<DWORD>(std::strtol(Utf16ToUtf8(text).c_str(), nullptr, 10));
    RegSetValueExW(key.key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
  } else if (type == REG_MULTI_SZ) {
    // Up to and including the NUL of the last string: the scan stops at two
    // NULs in a row, and after 4000 units.
    DWORD units = 0;
    while (units < kDataSize && !(text[units] == 0 && (units == 0 || text[units - 1] == 0))) ++units;
    // The scan stops on the second closing NUL, and the added unit includes it: for a, NUL, b,
    // NUL, NUL it stops at 4 and 5 units are written. Callers must therefore end the data with two
    // NULs.
    RegSetValueExW(key.key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text),
                   (units + 1) * static_cast<DWORD>(sizeof(WCHAR)));
  }
}

// The number travels as decimal text that SetValue parses back: -1 becomes "-1" and is stored as
// 0xFFFFFFFF.
void CapiReg::SetDword(HKEY root, const WCHAR* path, const WCHAR* name, LONG number) {
  WCHAR text[16];
  WFormat(text, 16, u"%d", static_cast<int>(number));
  SetValue(root, path, name, text, REG_DWORD);
}

void CapiReg::DeleteValue(HKEY root, const WCHAR* path, const WCHAR* name) {
  KeyCloser key{Open(root, path)};
  if (key.key) RegDeleteValueW(key.key, name);
}

void CapiReg::DeleteKey(HKEY root, const WCHAR* path) {
  std::u16string full(path ? path : u"");
  // A key is deleted by name through its parent: A\B\C opens A\B and deletes C. Without a
  // backslash the parent is the root itself.
  const size_t slash = full.rfind(u'\\');
  const std::u16string parent = slash == std::u16string::npos ? u"" : full.substr(0, slash);
  const std::u16string last = slash == std::u16string::npos ? full : full.substr(slash + 1);
  KeyCloser key{Open(root, parent.c_str())};
  if (key.key) RegDeleteKeyW(key.key, last.c_str());
}

bool CapiReg::ExportKey(HKEY root, const WCHAR* path, const WCHAR* valueName, const WCHAR* filePath) {
  std::u16string text;
  const bool made = valueName ? vx::RegExportValueText(root, path, valueName, text)
                              : vx::RegExportKeyText(root, path, text);
  // Checked before the file is opened, because CREATE_ALWAYS would empty an existing file even
  // with nothing to export.
  if (!made || text.empty()) return false;
  CioFile file;
  if (file.Open(filePath, CREATE_ALWAYS, CioFile::kUtf16)) {
    file.WriteLine(u"Windows Registry Editor Version 5.00", false);
    file.WriteLine(text.c_str(), true);
  }
  return true;
}

// False means that the file could not be opened; the outcome of parsing and applying is not
// reported.
bool CapiReg::ImportText(const WCHAR* filePath) {
  CioFile file;
  if (!file.Open(filePath, OPEN_EXISTING)) return false;
  CstrBuf text;
  file.ReadAll(text, true);
  vx::RegApplyText(vx::RegParseText(text.GetText()));
  return true;
}
