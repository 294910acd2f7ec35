// A stand-in for the family-1 scanner library ("ScnAPI32.dll"): one device
// "SCN1:", an enabled flag, and a label the test sets, written into the label
// buffer with the size, offset and length fields the test chooses (also
// hostile ones).
#include <cstring>
#include <string>
#include <vector>

#include "client/shell/ScannerLibraries.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
DWORD g_enabled = 0;
DWORD g_triggers = 0;
bool g_haveLabel = false;
std::vector<BYTE> g_label;
DWORD g_sizeField = 0, g_offsetField = 0, g_lengthField = 0;
int g_handle = 0;
DWORD g_bufferSize = 0;
}  // namespace

EXPORT void ScanDouble_SetLabel(const BYTE* bytes, DWORD n, DWORD sizeField, DWORD offsetField, DWORD lengthField) {
  g_label.assign(bytes, bytes + n);
  g_haveLabel = true;
  g_sizeField = sizeField;
  g_offsetField = offsetField;
  g_lengthField = lengthField;
}
EXPORT DWORD ScanDouble_Enabled() { return g_enabled; }
EXPORT DWORD ScanDouble_Triggers() { return g_triggers; }

EXPORT DWORD SCAN_FindFirst_W(void* record, void** find) {
  DWORD size = 0;
  std::memcpy(&size, record, sizeof(size));
  if (size != scanlib::kFindRecordSize) return 1;
  const char16_t name[] = u"SCN1:";
  std::memcpy(static_cast<BYTE*>(record) + scanlib::kFindNameOffset, name, sizeof(name));
  *find = &g_handle;
  return 0;
}
EXPORT DWORD SCAN_FindClose(void*) { return 0; }
EXPORT DWORD SCAN_Open(const WCHAR* device, void** handle) {
  if (std::u16string(device) != u"SCN1:") return 1;
  *handle = &g_handle;
  return 0;
}
EXPORT DWORD SCAN_Close(void*) { return 0; }
EXPORT DWORD SCAN_Enable(void*) { return (g_enabled = 1), 0; }
EXPORT DWORD SCAN_Disable(void*) { return (g_enabled = 0), 0; }
EXPORT DWORD SCAN_GetScanStatus(void*, void* status) {
  std::memcpy(static_cast<BYTE*>(status) + scanlib::kStatusEnabledOffset, &g_enabled, sizeof(g_enabled));
  return 0;
}
EXPORT DWORD SCAN_SetSoftTrigger(void*, DWORD* flag) {
  if (flag && *flag == 1) ++g_triggers;
  return 0;
}
EXPORT void* SCAN_AllocateBuffer_W(BOOL, DWORD size) {
  g_bufferSize = size;
  return new BYTE[size]();
}
EXPORT DWORD SCAN_DeallocateBuffer_W(void* buffer) {
  delete[] static_cast<BYTE*>(buffer);
  return 0;
}
EXPORT DWORD SCAN_ReadLabelWait_W(void*, void* buffer, DWORD) {
  if (!g_haveLabel) return 1;  // timed out
  g_haveLabel = false;
  BYTE* b = static_cast<BYTE*>(buffer);
  std::memcpy(b + scanlib::kLabelSizeField, &g_sizeField, 4);
  std::memcpy(b + scanlib::kLabelOffsetField, &g_offsetField, 4);
  std::memcpy(b + scanlib::kLabelLengthField, &g_lengthField, 4);
  // The label's bytes go where the offset field says (or the default place),
  // as far as the buffer goes.
  const DWORD at = g_sizeField >= 16 ? g_offsetField : scanlib::kLabelDefaultOffset;
  for (size_t i = 0; i < g_label.size() && at + i < g_bufferSize; ++i) b[at + i] = g_label[i];
  return 0;
}
