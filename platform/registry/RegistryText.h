// Registry-editor text: the "[ROOT\key]" sections and "name"=data lines of
// a registration file. Export writes every value so that an import gives it
// back with its type and bytes: strings quoted (with \ and " escaped),
// REG_DWORD as dword:xxxxxxxx, every other type as hex(N): pairs (hex: for
// REG_BINARY), the default value as @. Import reads those forms, and also
// the plain "name"="text" lines of older files (all text between the first
// and the last quote). Lines are separated by LF; CR LF is read as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace vx {

// The text of a value as the node shows it: string types up to their first
// NUL within `size`, REG_DWORD in signed decimal, anything else empty (or,
// with `allTypes`, the bytes as upper-case hex pairs).
std::u16string RegValueText(DWORD type, const BYTE* data, DWORD size, bool allTypes);

// "HKEY_LOCAL_MACHINE" and the others; null for a handle that is no root.
const WCHAR* RegRootName(HKEY root);
// The root of a name (without regard to case); null for an unknown one.
HKEY RegRootOf(std::u16string_view name);

// Appends the sections of a key: its subkeys' first (recursively), then its
// own section with its values. False when the key cannot be opened.
bool RegExportKeyText(HKEY root, const WCHAR* path, std::u16string& text);
// Appends a section with one value. False (nothing appended) when the value
// is missing.
bool RegExportValueText(HKEY root, const WCHAR* path, const WCHAR* name, std::u16string& text);

struct RegTextValue {
  std::u16string name;  // empty: the default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};
struct RegTextSection {
  HKEY root = nullptr;
  std::u16string path;
  std::vector<RegTextValue> values;
};
// The sections of a text. Sections of unknown roots are left out with their
// lines, and so are value lines that do not parse; lines before the first
// section are ignored. Never reads outside the text.
std::vector<RegTextSection> RegParseText(std::u16string_view text);
// Creates each section's key and writes its values (keys with an empty path
// take no values). False when a key could not be made.
bool RegApplyText(const std::vector<RegTextSection>& sections);

}  // namespace vx
