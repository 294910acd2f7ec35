// A module of the test for module scope: it links the static foundation, as
// every deliverable does, and lets the test read and set one foundation global
// (the install folder) from inside the module.
#include <cstring>

#include "common/CmCommon.h"

extern "C" __attribute__((visibility("default"))) void ScopeSetInstallDir(const WCHAR* text) {
  g_strInstallDir.SetText(text);
}

extern "C" __attribute__((visibility("default"))) int ScopeGetInstallDir(WCHAR* out, int room) {
  const WCHAR* text = g_strInstallDir.GetText();
  int n = 0;
  while (text && text[n] && n + 1 < room) {
    out[n] = text[n];
    ++n;
  }
  if (room > 0) out[n] = 0;
  return n;
}

// Not in the module's export list: must stay invisible although it is
// marked visible in the source.
extern "C" __attribute__((visibility("default"))) int ScopeNotExported() { return 1; }
