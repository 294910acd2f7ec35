/*
 * Screens what a peer asks for: its address against a configured list, a file name against
 * characters that could lead out of a folder, and a path against a few permitted roots. The
 * address checks read their registry setting on each call and keep no copy of it. The folder check
 * expands both paths first, then puts each part after the root through the bare name check, so
 * names and paths obey one rule.
 */
#include "cnc/CncAccess.h"

#include <cstring>
#include <string>

#include "cnc/CapiReg.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "platform/net/Winsock.h"

namespace cnc {

namespace {

bool IsListSeparator(WCHAR c) { return c == u';' || c == u',' || c == u' ' || c == u'\t'; }

std::u16string Expanded(const WCHAR* path) {
  CstrBuf text(path ? path : u"");
  CioFile::ExpandPath(text);
  return std::u16string(text.GetText());
}

}  // namespace

bool IsPeerInList(const WCHAR* list, ULONG address) {
  const std::u16string text(list ? list : u"");
  bool any = false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsListSeparator(text[i])) ++i;
    size_t end = i;
    while (end < text.size() && !IsListSeparator(text[end])) ++end;
    if (end > i) {
      // Set for a word that is no address too, so a list of nothing but bad words refuses
      // everyone, loopback included, instead of counting as empty.
      any = true;
      const std::string word = Utf16ToUtf8(text.substr(i, end - i));
      // inet_addr takes "255.255.255.255" as INADDR_NONE too: no peer has it.
      const ULONG entry = inet_addr(word.c_str());
      if (entry != INADDR_NONE && entry == address) return true;
    }
    i = end;
  }
  if (any) return false;
  return (ntohl(address) >> 24) == 127;
}

bool GetBindAddress(ULONG& address) {
  CapiReg reg;
  const std::string text = Utf16ToUtf8(reg.GetText(HKEY_LOCAL_MACHINE, kProductKey, kBindValue));
  address = INADDR_ANY;
  if (text.empty()) return true;
  // A failed parse leaves INADDR_NONE here, and the caller keeps that value if the lookup below
  // fails as well.
  address = inet_addr(text.c_str());
  if (address != INADDR_NONE) return true;
  // A name ("localhost") stands for its first IPv4 address.
  const hostent* host = gethostbyname(text.c_str());
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) return false;
  std::memcpy(&address, host->h_addr_list[0], sizeof address);
  return address != INADDR_NONE;
}

bool IsPeerAllowed(ULONG address) {
  CapiReg reg;
  return IsPeerInList(reg.GetText(HKEY_LOCAL_MACHINE, kProductKey, kAllowValue), address);
}

bool IsBareFileName(const WCHAR* name) {
  if (!name || !*name) return false;
  size_t n = 0;
  for (const WCHAR* p = name; *p; ++p, ++n) {
    const WCHAR c = *p;
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return false;
  }
  // The terminator counts towards MAX_PATH, so a name has at most MAX_PATH - 1 units.
  if (n >= MAX_PATH) return false;
  const std::u16string_view text(name, n);
  return text != u"." && text != u"..";
}

bool IsBelowFolder(const WCHAR* path, const WCHAR* folder) {
  std::u16string full = Expanded(path);
  std::u16string root = Expanded(folder);
  while (!root.empty() && root.back() == u'\\') root.pop_back();
  // With the root "C:\A", the path "C:\A\" ends here because nothing follows the backslash.
  if (root.empty() || full.size() <= root.size() + 1) return false;
  // The backslash test keeps "C:\AB\x" from passing as a path below "C:\A".
  if (WStrNCmpI(full.c_str(), root.c_str(), root.size()) != 0 || full[root.size()] != u'\\') return false;
  // Every part after the folder must be a plain name.
  size_t start = root.size() + 1;
  // With <= a trailing backslash still yields one last, empty part, which the name check refuses.
  while (start <= full.size()) {
    size_t end = full.find(u'\\', start);
    if (end == std::u16string::npos) end = full.size();
    const std::u16string part = full.substr(start, end - start);
    if (!IsBareFileName(part.c_str())) return false;
    start = end + 1;
  }
  return true;
}

void GetInstallFolder(CstrBuf& out) {
  out.SetText(ProcessValueOr(g_strInstallDir, vx::kInstallFolder));
  CioFile::ExpandPath(out);
}

void GetTransferFolder(CstrBuf& out) {
  out.SetText(u"%APPDATA%\\Vexlo5\\Temp");
  CioFile::ExpandPath(out);
}

bool IsDeviceFolderPath(const WCHAR* path) {
  CstrBuf install;
  GetInstallFolder(install);
  return IsBelowFolder(path, install.GetText()) || IsBelowFolder(path, u"%USERDATA%\\Vexlo5") ||
         IsBelowFolder(path, u"%APPDATA%\\Vexlo5");
}

}  // namespace cnc
