// A stand-in for the family-2 scanner library ("itcscan.dll"): the device
// "default", its enable state, and a label the test sets with the returned
// length it chooses (also one past the buffer).
#include <cstring>
#include <string>
#include <vector>

#include "client/shell/ScannerLibraries.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
LONG g_enabled = 0;
LONG g_triggers = 0;
LONG g_opens = 0;
bool g_haveLabel = false;
std::vector<BYTE> g_label;
DWORD g_returned = 0;
}  // namespace

EXPORT void ItcDouble_SetLabel(const BYTE* bytes, DWORD n, DWORD returned) {
  g_label.assign(bytes, bytes + n);
  g_haveLabel = true;
  g_returned = returned;
}
EXPORT LONG ItcDouble_Enabled() { return g_enabled; }
EXPORT LONG ItcDouble_Triggers() { return g_triggers; }
EXPORT LONG ItcDouble_OpenDevices() { return g_opens; }

EXPORT LONG ITCSCAN_Open(INT_PTR* handle, const WCHAR* device) {
  if (std::u16string(device) != u"default") return -1;
  *handle = 7;
  ++g_opens;
  return 0;
}
EXPORT LONG ITCSCAN_Close(INT_PTR) { return --g_opens, 0; }
EXPORT LONG ITCSCAN_SetScannerEnable(INT_PTR, LONG flag) { return (g_enabled = flag), 0; }
EXPORT LONG ITCSCAN_GetScannerEnable(INT_PTR, LONG* flag) { return (*flag = g_enabled), 0; }
EXPORT LONG ITCSCAN_SetTriggerScanner(INT_PTR, LONG flag) {
  if (flag) ++g_triggers;
  return 0;
}
EXPORT LONG ITCSCAN_SyncRead(INT_PTR, scanlib::ItcRead* read) {
  if (!g_haveLabel) return -1;
  g_haveLabel = false;
  const size_t n = g_label.size() < read->size ? g_label.size() : read->size;
  std::memcpy(read->buffer, g_label.data(), n);
  read->returned = g_returned;
  return 0;
}
