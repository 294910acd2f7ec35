#include "common/CmWinCE.h"

#include <sys/utsname.h>

#include <algorithm>
#include <string>

#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/kernel/Resource.h"

namespace {

struct PlatformEntry {
  int code;
  const WCHAR* name;
};

constexpr PlatformEntry kPlatforms[] = {
    {2, u"HPC"},           {3, u"HPC2000"},      {10, u"PocketPC"},     {11, u"PocketPC2002"}, {12, u"PocketPC2003"},
    {20, u"CE400"},        {21, u"CE420"},       {22, u"CE500"},        {24, u"CE700"},        {30, u"SmartPhone50"},
    {31, u"SmartPhone60"}, {32, u"SmartPhone65"}, {40, u"Mobile50"},    {41, u"Mobile60"},     {42, u"Mobile65"},
    {50, u"VRC8900.NET"},  {51, u"DT-X8"},       {52, u"JT-H300HT"},    {53, u"MotorolaCE60"}, {54, u"Falcon"},
    {55, u"Thor"},         {56, u"MX7T"},        {57, u"Keyence"},      {100, u"Win32"},       {101, u"Win32"},
};

bool FileExists(const WCHAR* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The install folder the per-platform folders and the node program lie in.
const WCHAR* InstallFolder() { return ProcessValueOr(g_strInstallDir, vx::kInstallFolder); }

// The value of "FileVersion" in a version resource: the key (without case,
// found unit by unit), its NUL, one unit more, then the text up to its NUL or
// the end of the data.
bool FindFileVersion(const BYTE* data, DWORD size, std::u16string& value) {
  static const char16_t kKey[] = u"FileVersion";
  constexpr size_t kKeyUnits = sizeof kKey / sizeof kKey[0] - 1;
  size_t units = size / sizeof(WCHAR);
  auto unitAt = [data](size_t i) {
    return static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);  // version resources are little-endian
  };
  for (size_t at = 0; at + kKeyUnits < units; ++at) {
    if (unitAt(at) != u'F' && unitAt(at) != u'f') continue;
    size_t k = 0;
    while (k < kKeyUnits && WCharUpper(unitAt(at + k)) == WCharUpper(kKey[k])) ++k;
    if (k < kKeyUnits || unitAt(at + kKeyUnits) != 0) continue;
    value.clear();
    for (size_t v = at + kKeyUnits + 2; v < units && unitAt(v); ++v) value += unitAt(v);
    return true;
  }
  return false;
}

// "5, 0, 8, 15" and "5.0.8.15" alike: spaces dropped, commas read as points,
// the first four fields as decimal numbers (a missing field is 0).
void ParseVersion(const std::u16string& text, unsigned long parts[4]) {
  std::u16string clean;
  for (char16_t c : text)
    if (c != u' ') clean += c == u',' ? u'.' : c;
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    size_t end = clean.find(u'.', at);
    if (end == std::u16string::npos) end = clean.size();
    unsigned long n = 0;
    for (size_t j = at; j < end && clean[j] >= u'0' && clean[j] <= u'9'; ++j)
      n = std::min<unsigned long>(n * 10 + static_cast<unsigned long>(clean[j] - u'0'), 0xFFFFFFFFul);
    parts[i] = n;
    if (end == clean.size()) break;
    at = end + 1;
  }
}

}  // namespace

std::string CmWinCE::ProcessorNameOf(const std::string& machine) {
  // The names servers file their per-platform client programs under: the
  // x64 builds have always said "X64", whatever the host calls the machine.
  struct Alias {
    const char* machine;
    const char* name;
  };
  static constexpr Alias kAliases[] = {{"x86_64", "X64"}, {"amd64", "X64"}, {"i386", "X86"}, {"i486", "X86"},
                                       {"i586", "X86"},   {"i686", "X86"},  {"aarch64", "ARM64"}, {"arm64", "ARM64"}};
  for (const auto& a : kAliases)
    if (machine == a.machine) return a.name;
  if (machine.empty()) return "UNKNOWN";
  std::string upper = machine;
  for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return upper;
}

int CmWinCE::PlatformCode() { return sizeof(void*) == 8 ? 101 : 100; }

const WCHAR* CmWinCE::ProcessorName() {
  static const std::u16string* name = [] {
    // The processor this build was made for; the host's word only where the
    // compiler does not say (a 32-bit build on a 64-bit host still runs as x86).
#if defined(__x86_64__)
    std::string machine = "x86_64";
#elif defined(__i386__)
    std::string machine = "i686";
#elif defined(__aarch64__)
    std::string machine = "aarch64";
#else
    struct utsname u {};
    std::string machine = uname(&u) == 0 && u.machine[0] ? u.machine : "";
#endif
    return new std::u16string(Utf8ToUtf16(ProcessorNameOf(machine)));
  }();
  return name->c_str();
}

const WCHAR* CmWinCE::PlatformName(int code) {
  for (const auto& p : kPlatforms)
    if (p.code == code) return p.name;
  return u"";
}

bool CmWinCE::PlatformPath(CstrBuf& out, int code, const WCHAR* subfolder, const WCHAR* fileName) {
  if (!out.BuildPath(false, InstallFolder(), u"WinCE", PlatformName(code), subfolder && *subfolder ? subfolder : nullptr))
    return false;
  return !(fileName && *fileName) || out.BuildPath(true, fileName);
}

bool CmWinCE::GetNodePath(CstrBuf& out) { return out.BuildPath(false, InstallFolder(), u"VexloNode.exe"); }

bool CmWinCE::NodeExists() {
  CstrBuf path;
  return GetNodePath(path) && FileExists(path.GetText());
}

bool CmWinCE::ClientExists(int code, const WCHAR* subfolder) {
  CstrBuf path;
  return PlatformPath(path, code, subfolder, u"VexloClient.exe") && FileExists(path.GetText());
}

bool CmWinCE::IsClientVersion(int code, const WCHAR* subfolder, BYTE& major, BYTE& minor, BYTE& build,
                              BYTE& revision) {
  major = minor = build = revision = 0;
  HMODULE file = nullptr;
  try {
    CstrBuf path;
    if (!PlatformPath(path, code, subfolder, u"VexloClient.exe")) return false;
    std::string host;
    if (!vx::DeviceToLinuxPath(path.GetText(), host)) return false;
    file = vx::OpenResourceFile(host);
    if (!file) return false;
    HRSRC res = FindResourceW(file, MAKEINTRESOURCE(1), RT_VERSION);
    HGLOBAL data = res ? LoadResource(file, res) : nullptr;
    const BYTE* bytes = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
    std::u16string text;
    bool found = bytes && FindFileVersion(bytes, SizeofResource(file, res), text);
    vx::CloseResourceFile(file);
    file = nullptr;
    if (!found) return false;
    unsigned long parts[4];
    ParseVersion(text, parts);
    major = static_cast<BYTE>(parts[0]);
    minor = static_cast<BYTE>(parts[1]);
    build = static_cast<BYTE>(parts[2]);
    revision = static_cast<BYTE>(parts[3]);
    // Compared in full: 5.0.264.15 must not pass for 5.0.8.15 through its low byte.
    return parts[0] == 5 && parts[1] == 0 && parts[2] == 8 && parts[3] == 15;
  } catch (...) {
    if (file) vx::CloseResourceFile(file);
    // A check that breaks down must not force a reinstall of the client.
    return true;
  }
}
