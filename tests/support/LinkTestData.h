// What the link tests send: pseudo-random bytes, files under the device root,
// and the answering side's security settings.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "platform/kernel/File.h"

namespace linktest {

// n bytes of a linear congruential sequence from `seed`.
inline std::vector<BYTE> Pattern(size_t n, unsigned seed) {
  std::vector<BYTE> out(n);
  unsigned x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = BYTE(x >> 16);
  }
  return out;
}

// A file in the "Vexlo5" folder of %APPDATA% (made when missing).
inline bool WriteFile(const WCHAR* path, const std::vector<BYTE>& bytes) {
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  CioFile f;
  return f.Open(path, CREATE_ALWAYS) && f.Write(bytes.data(), static_cast<int>(bytes.size()));
}

inline std::vector<BYTE> ReadFile(const WCHAR* path) {
  CioFile f;
  if (!f.Open(path, OPEN_EXISTING)) return {};
  std::vector<BYTE> out(static_cast<size_t>(f.GetSize()));
  if (!out.empty() && f.Read(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) return {};
  return out;
}

// The answering side's security settings: groups 1 to 13 of a
// U+0004-delimited text, the ones not given empty.
inline std::u16string SecuritySettings(std::initializer_list<std::pair<int, std::u16string>> groups) {
  std::u16string parts[13];
  for (auto& g : groups) parts[g.first - 1] = g.second;
  std::u16string out;
  for (int i = 0; i < 13; ++i) out += (i ? std::u16string(1, u'\x4') : u"") + parts[i];
  return out;
}

}  // namespace linktest
