/*
 * Wraps the handle-based registry calls into one-shot reads and writes that open a key, do one
 * operation and close it again. The typed getters go through ReadValue and then check type and
 * size; the setters turn their argument into bytes for WriteValue. Nothing is kept between calls,
 * so opening, reading and closing are separate steps that other processes can interleave with.
 */
#include <cstring>
#include <new>
#include <vector>

#include "platform/base/Utf16.h"
#include "platform/registry/Registry.h"

namespace vx {

namespace {

// Reads one value whole; the value may change size between the size query and
// the read, so the read is repeated until the buffer holds it.
bool ReadValue(HKEY root, const WCHAR* path, const WCHAR* name, DWORD& type, std::vector<BYTE>& data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  LONG rc = ERROR_MORE_DATA;
  // Growing the buffer can throw; catching it here lets the key still be closed below.
  try {
    DWORD size = 0;
    rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    for (int tries = 0; rc == ERROR_SUCCESS && tries < 8; ++tries) {
      data.resize(size);
      size = static_cast<DWORD>(data.size());
      rc = RegQueryValueExW(key, name, nullptr, &type, data.empty() ? nullptr : data.data(), &size);
      if (rc == ERROR_MORE_DATA) {
        // Success keeps the loop going; size now holds the larger length for the next resize.
        rc = ERROR_SUCCESS;
        continue;
      }
      // The value may have shrunk since the size query, so the unused tail is dropped.
      if (rc == ERROR_SUCCESS) data.resize(size);
      break;
    }
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool WriteValue(HKEY root, const WCHAR* path, const WCHAR* name, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  LONG rc = RegSetValueExW(key, name, 0, type, data, size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

LONG RegKeyStatus(HKEY root, const WCHAR* path) {
  HKEY key = nullptr;
  const LONG err = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
  if (key) RegCloseKey(key);
  return err;
}

bool RegGetString(HKEY root, const WCHAR* path, const WCHAR* name, std::u16string& out) {
  try {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ReadValue(root, path, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    // An odd last byte is dropped: 7 bytes give 3 units.
    std::u16string text(data.size() / sizeof(WCHAR), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    if (size_t nul = text.find(u'\0'); nul != text.npos) text.resize(nul);
    // Assigned last, so a failed read leaves the caller's string unchanged.
    out = std::move(text);
    return true;
  } catch (...) {
    return false;
  }
}

bool RegGetDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD& out) {
  try {
    DWORD type = 0;
    std::vector<BYTE> data;
    // The exact size check keeps the copy below within the data.
    if (!ReadValue(root, path, name, type, data) || type != REG_DWORD || data.size() != 4) return false;
    std::memcpy(&out, data.data(), sizeof out);
    return true;
  } catch (...) {
    return false;
  }
}

bool RegSetString(HKEY root, const WCHAR* path, const WCHAR* name, const WCHAR* text, DWORD type) {
  static const WCHAR kEmpty[1] = {0};
  if (!text) text = kEmpty;
  // The size counts the NUL: "ab" is stored as (2 + 1) * 2 = 6 bytes.
  return WriteValue(root, path, name, type, reinterpret_cast<const BYTE*>(text),
                    static_cast<DWORD>((WStrLen(text) + 1) * sizeof(WCHAR)));
}

bool RegSetDword(HKEY root, const WCHAR* path, const WCHAR* name, DWORD value) {
  return WriteValue(root, path, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

}  // namespace vx
