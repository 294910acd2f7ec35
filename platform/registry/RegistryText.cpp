/*
 * Turns registry keys and values into registration-file text and back. Export opens keys for
 * reading, walks subkeys depth first and appends to a string the caller owns, so several exports
 * can share one text. Import takes two steps: parsing builds sections in memory only, and a
 * separate call writes them to the registry. The writing and parsing helpers mirror each other, so
 * a change to a form on one side needs the same change on the other.
 */
#include "platform/registry/RegistryText.h"

#include <cstring>

#include "platform/base/Utf16.h"

namespace vx {

namespace {

struct Root {
  HKEY key;
  const WCHAR* name;
};
// Handles and names are looked up both ways here. A root not in this table cannot be exported, and
// its sections are skipped on import.
const Root kRoots[] = {{HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
                       {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
                       {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
                       {HKEY_USERS, u"HKEY_USERS"}};

constexpr DWORD kMaxSubkeyUnits = 500;
constexpr DWORD kMaxNameUnits = 2000;

// Holds a key open for reading for the length of a scope. A null key means the open failed, so
// callers test it before use. Do not copy it: both copies would close the same handle.
struct OpenKey {
  HKEY key = nullptr;
  OpenKey(HKEY root, const WCHAR* path) {
    if (RegOpenKeyExW(root, path ? path : u"", 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  }
  ~OpenKey() {
    if (key) RegCloseKey(key);
  }
};

// Writes the lowest `digits` hex digits, highest first and padded with zeros: 0x1f with 2 digits
// takes shift 4 for '1', then shift 0 for 'f'. Higher bits are dropped.
void AppendHex(std::u16string& out, unsigned value, int digits) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

void AppendQuoted(std::u16string& out, std::u16string_view text) {
  out += u'"';
  for (char16_t c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  out += u'"';
}

// The data part of a value line.
void AppendData(std::u16string& out, DWORD type, const std::vector<BYTE>& data) {
  const size_t units = data.size() / 2;
  // ParseData puts exactly one NUL behind a quoted text, so quotes suit only a string that ends in
  // one. The bytes 41 00 00 00 become "A", while 41 00 alone, lacking the terminator, is written
  // as hex(1):41,00.
  const bool plainString = type == REG_SZ && data.size() % 2 == 0 &&
                           (units == 0 || (data[data.size() - 1] == 0 && data[data.size() - 2] == 0));
  if (plainString) {
    std::u16string text(units > 0 ? units - 1 : 0, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    if (text.find(u'\0') == std::u16string::npos) {
      AppendQuoted(out, text);
      return;
    }
  }
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v;
    std::memcpy(&v, data.data(), 4);
    out += u"dword:";
    AppendHex(out, v, 8);
    return;
  }
  if (type == REG_BINARY) {
    out += u"hex:";
  } else {
    out += u"hex(";
    std::u16string n;
    AppendHex(n, type, 8);
    // Leading zeros go, so 00000007 becomes 7. Type 0 has no other digit to find and is written as
    // a plain 0.
    const size_t first = n.find_first_not_of(u'0');
    out += first == std::u16string::npos ? u"0" : n.substr(first);
    out += u"):";
  }
  for (size_t i = 0; i < data.size(); ++i) {
    if (i) out += u',';
    AppendHex(out, data[i], 2);
  }
}

void AppendValueLine(std::u16string& out, const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  out += u'\n';
  if (name.empty())
    out += u'@';
  else
    AppendQuoted(out, name);
  out += u'=';
  AppendData(out, type, data);
}

bool AppendSectionLine(std::u16string& text, HKEY root, const WCHAR* path) {
  const WCHAR* rootName = RegRootName(root);
  if (!rootName) return false;
  if (!text.empty()) text += u'\n';
  text += u'[';
  text += rootName;
  text += u'\\';
  text += path ? path : u"";
  text += u']';
  return true;
}

// Reads the value at `index`, sizing the buffers from the key's longest name and largest data.
// False means the end of the list as well as an error, so a loop over the indices stops at either.
bool ReadValueAt(HKEY key, DWORD index, std::u16string& name, DWORD& type, std::vector<BYTE>& data) {
  DWORD nameUnits = 0, dataSize = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &nameUnits, &dataSize,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  name.assign(std::min<DWORD>(nameUnits, kMaxNameUnits) + 1, u'\0');
  data.resize(dataSize);
  DWORD n = static_cast<DWORD>(name.size()), size = dataSize;
  if (RegEnumValueW(key, index, name.data(), &n, nullptr, &type, data.empty() ? nullptr : data.data(), &size) !=
      ERROR_SUCCESS)
    return false;
  name.resize(n);
  data.resize(size);
  return true;
}

// ---- Parsing ----

bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
unsigned HexValue(char16_t c) {
  return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
}

// A quoted text at `at` (on the opening quote). With `toEnd` the text runs to
// the last quote of the line, as older files wrote quotes unescaped.
bool ParseQuoted(std::u16string_view line, size_t& at, std::u16string& out, bool toEnd) {
  if (at >= line.size() || line[at] != u'"') return false;
  const size_t last = line.rfind(u'"');
  size_t i = at + 1;
  out.clear();
  for (; i < line.size(); ++i) {
    const char16_t c = line[i];
    // With `toEnd`, "a"b" runs past the middle quote and gives a"b; without it the text ends after
    // a.
    if (c == u'"' && (!toEnd || i == last)) break;
    // A backslash before any other character stands for itself, so an unescaped "C:\dir" still
    // reads as C:\dir.
    if (c == u'\\' && i + 1 < line.size() && (line[i + 1] == u'\\' || line[i + 1] == u'"')) ++i;
    out += line[i];
  }
  if (i >= line.size()) return false;
  at = i + 1;
  return true;
}

// Reads two-digit pairs with a single comma between them and nothing else, not even spaces. An
// empty text is valid and gives no bytes; a comma after the last pair is accepted too.
bool ParseHexBytes(std::u16string_view text, std::vector<BYTE>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (i + 1 >= text.size() || !IsHex(text[i]) || !IsHex(text[i + 1])) return false;
    out.push_back(static_cast<BYTE>(HexValue(text[i]) << 4 | HexValue(text[i + 1])));
    i += 2;
    if (i < text.size() && text[i] != u',') return false;
    if (i < text.size()) ++i;
  }
  return true;
}

bool ParseData(std::u16string_view data, RegTextValue& value) {
  if (!data.empty() && data[0] == u'"') {
    std::u16string text;
    size_t at = 0;
    // Escaped quotes first; a line of an older file, whose quotes inside the
    // text were not escaped, runs to its last quote.
    if (!ParseQuoted(data, at, text, false) || at != data.size()) {
      // The first attempt may have moved `at` past an inner quote, so the second starts over.
      at = 0;
      if (!ParseQuoted(data, at, text, true) || at != data.size()) return false;
    }
    value.type = REG_SZ;
    value.data.resize((text.size() + 1) * 2);
    std::memcpy(value.data.data(), text.c_str(), value.data.size());
    return true;
  }
  if (data.substr(0, 6) == u"dword:") {
    const std::u16string_view digits = data.substr(6);
    if (digits.size() != 8) return false;
    DWORD v = 0;
    for (char16_t c : digits) {
      if (!IsHex(c)) return false;
      v = v << 4 | HexValue(c);
    }
    value.type = REG_DWORD;
    value.data.resize(4);
    std::memcpy(value.data.data(), &v, 4);
    return true;
  }
  if (data.substr(0, 4) == u"hex:") {
    value.type = REG_BINARY;
    return ParseHexBytes(data.substr(4), value.data);
  }
  if (data.substr(0, 4) == u"hex(") {
    const size_t close = data.find(u"):");
    // The type's digits start at index 4, so a bracket at 5 to 12 means one to eight of them,
    // which fit a DWORD. In hex(7): it is at 5.
    if (close == std::u16string_view::npos || close == 4 || close > 12) return false;
    DWORD type = 0;
    for (char16_t c : data.substr(4, close - 4)) {
      if (!IsHex(c)) return false;
      type = type << 4 | HexValue(c);
    }
    value.type = type;
    return ParseHexBytes(data.substr(close + 2), value.data);
  }
  return false;
}

bool ParseValueLine(std::u16string_view line, RegTextValue& value) {
  size_t at = 0;
  if (line.empty()) return false;
  if (line[0] == u'@') {
    value.name.clear();
    at = 1;
  } else if (line[0] == u'"') {
    // Names end at the first unescaped quote.
    if (!ParseQuoted(line, at, value.name, false)) return false;
  } else {
    return false;
  }
  if (at >= line.size() || line[at] != u'=') return false;
  return ParseData(line.substr(at + 1), value);
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::u16string RegValueText(DWORD type, const BYTE* data, DWORD size, bool allTypes) {
  std::u16string text;
  if (!data) return text;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // Testing i + 1 keeps an odd last byte from being read as half a unit. REG_MULTI_SZ shows just
    // its first string, because the loop stops at the first NUL.
    for (DWORD i = 0; i + 1 < size; i += 2) {
      char16_t unit;
      std::memcpy(&unit, data + i, 2);
      if (!unit) break;
      text += unit;
    }
  } else if (type == REG_DWORD && size == 4) {
    DWORD v;
    std::memcpy(&v, data, 4);
    text = Utf8ToUtf16(std::to_string(static_cast<int32_t>(v)));
  } else if (allTypes) {
    for (DWORD i = 0; i < size; ++i) {
      static constexpr char16_t kHex[] = u"0123456789ABCDEF";
      text += kHex[data[i] >> 4];
      text += kHex[data[i] & 0xF];
    }
  }
  return text;
}

const WCHAR* RegRootName(HKEY root) {
  for (const Root& r : kRoots)
    if (r.key == root) return r.name;
  return nullptr;
}

HKEY RegRootOf(std::u16string_view name) {
  // The lengths must match first, since the view need not end in a NUL and a mere prefix such as
  // HKEY_USER must not count.
  for (const Root& r : kRoots)
    if (name.size() == WStrLen(r.name) && WStrNCmpI(name.data(), r.name, name.size()) == 0) return r.key;
  return nullptr;
}

bool RegExportKeyText(HKEY root, const WCHAR* path, std::u16string& text) {
  OpenKey key(root, path);
  if (!key.key) return false;
  const std::u16string base(path ? path : u"");
  for (DWORD i = 0;; ++i) {
    WCHAR sub[kMaxSubkeyUnits + 1];
    DWORD n = kMaxSubkeyUnits + 1;
    if (RegEnumKeyExW(key.key, i, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Without this test the children of a root would get a path with a leading backslash.
    const std::u16string child = base.empty() ? std::u16string(sub) : base + u"\\" + sub;
    // A subkey that cannot be opened is passed over, and the rest of the tree is still exported.
    RegExportKeyText(root, child.c_str(), text);
  }
  if (!AppendSectionLine(text, root, path)) return false;
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  for (DWORD i = 0; ReadValueAt(key.key, i, name, type, data); ++i) AppendValueLine(text, name, type, data);
  return true;
}

bool RegExportValueText(HKEY root, const WCHAR* path, const WCHAR* name, std::u16string& text) {
  OpenKey key(root, path);
  if (!key.key) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(size);
  if (RegQueryValueExW(key.key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  // Built on its own so that an unknown root leaves `text` untouched. As it starts empty it gets
  // no line break of its own, and the one before it is added below.
  std::u16string section;
  if (!AppendSectionLine(section, root, path)) return false;
  if (!text.empty()) text += u'\n';
  text += section;
  AppendValueLine(text, name ? name : u"", type, data);
  return true;
}

std::vector<RegTextSection> RegParseText(std::u16string_view text) {
  std::vector<RegTextSection> sections;
  bool inSection = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    if (line[0] == u'[') {
      // Cleared before the root is known, so that lines under a rejected section are dropped
      // instead of joining the section before it.
      inSection = false;
      // The last bracket closes the line, since a key name may contain one: [HKEY_USERS\a]b] gives
      // the path a]b.
      const size_t close = line.rfind(u']');
      const size_t slash = line.find(u'\\');
      const std::u16string_view rootName =
          line.substr(1, (slash == std::u16string_view::npos ? close : std::min(slash, close)) - 1);
      HKEY root = close == std::u16string_view::npos ? nullptr : RegRootOf(rootName);
      if (!root) continue;
      RegTextSection section;
      section.root = root;
      if (slash != std::u16string_view::npos && slash < close) section.path = line.substr(slash + 1, close - slash - 1);
      sections.push_back(std::move(section));
      inSection = true;
      continue;
    }
    RegTextValue value;
    if (inSection && ParseValueLine(line, value)) sections.back().values.push_back(std::move(value));
  }
  return sections;
}

bool RegApplyText(const std::vector<RegTextSection>& sections) {
  bool all = true;
  for (const RegTextSection& s : sections) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(s.root, s.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      // The remaining sections are still applied after a failure; only the result records it.
      all = false;
      continue;
    }
    if (!s.path.empty())
      for (const RegTextValue& v : s.values)
        RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.empty() ? nullptr : v.data.data(),
                       static_cast<DWORD>(v.data.size()));
    RegCloseKey(key);
  }
  return all;
}

}  // namespace vx
