/*
 * Drives a label scanner through one of two driver families, the first whose library loads, and
 * turns each label read into posted key messages. Load resolves the driver's functions into m_pApi
 * and binds the family; Enable, IsEnabled and Trigger refuse while no family is bound or a read is
 * under way. Trigger starts a thread for ReadLabel, which waits for the driver and passes the
 * bytes to Post. Unload joins that thread before it frees what the thread uses.
 */
#include "client/shell/CdevScanner.h"

#include <cstring>

#include "client/shell/ScannerLibraries.h"
#include "platform/window/Window.h"

using namespace scanlib;

// One table serves both families; a function the loaded library does not export stays null, and
// BindScan or BindItcScan decides which nulls are acceptable.
struct CdevScanner::Api {
  // Family 1
  ScanFindFirst findFirst = nullptr;
  ScanHandleCall findClose = nullptr, close = nullptr, enable = nullptr, disable = nullptr;
  ScanOpen open = nullptr;
  ScanGetStatus getStatus = nullptr;
  ScanSetSoftTrigger softTrigger = nullptr;
  ScanAllocateBuffer allocate = nullptr;
  ScanDeallocateBuffer deallocate = nullptr;
  ScanReadLabelWait readWait = nullptr;
  // Family 2
  ItcOpen itcOpen = nullptr;
  ItcClose itcClose = nullptr;
  ItcSetFlag itcSetEnable = nullptr, itcTrigger = nullptr;
  ItcGetFlag itcGetEnable = nullptr;
  ItcSyncRead itcRead = nullptr;
};

namespace {

// Family 2 reads into one buffer of the process.
BYTE g_itcBuffer[CdevScanner::kBufferSize];

template <class Fn>
void Find(HMODULE library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(GetProcAddress(library, name));
}

DWORD FieldAt(const BYTE* p, DWORD offset) {
  DWORD v = 0;
  std::memcpy(&v, p + offset, sizeof(v));
  return v;
}

// Opens the family-2 device "default" for one operation.
struct ItcDevice {
  ItcClose close;
  INT_PTR handle = 0;
  bool open = false;
  ItcDevice(ItcOpen openFn, ItcClose closeFn) : close(closeFn) {
    open = openFn(&handle, u"default") >= 0;
  }
  // Closes on every way out of the using method, but only a handle that was opened.
  ~ItcDevice() {
    if (open) close(handle);
  }
};

}  // namespace

void CdevScanner::LabelSpan(const BYTE* buffer, DWORD& offset, DWORD& length) {
  // The record's own size tells which fields it has: below 16 the default offset holds, and below
  // 20 the length is taken as 0, so nothing is posted.
  const DWORD size = FieldAt(buffer, kLabelSizeField);
  offset = size >= 16 ? FieldAt(buffer, kLabelOffsetField) : kLabelDefaultOffset;
  length = size >= 20 ? FieldAt(buffer, kLabelLengthField) : 0;
  // The driver's numbers are held to the buffer it was given.
  if (offset > kBufferSize) offset = kBufferSize;
  // The offset is limited first, so this subtraction cannot wrap; an offset at the buffer's end
  // leaves a length of 0.
  if (length > kBufferSize - offset) length = kBufferSize - offset;
}

bool CdevScanner::Load(const WCHAR* scanLibrary, const WCHAR* itcLibrary) {
  Unload();
  m_pApi = new Api();
  if ((m_hLibrary = LoadLibraryW(scanLibrary)) != nullptr) {
    m_family = kScan;
  } else if ((m_hLibrary = LoadLibraryW(itcLibrary)) != nullptr) {
    m_family = kItcScan;
  } else {
    return false;  // no scanner on this device
  }
  Api& a = *m_pApi;
  Find(m_hLibrary, "SCAN_FindFirst_W", a.findFirst);
  Find(m_hLibrary, "SCAN_FindClose", a.findClose);
  Find(m_hLibrary, "SCAN_Open", a.open);
  Find(m_hLibrary, "SCAN_Close", a.close);
  Find(m_hLibrary, "SCAN_Enable", a.enable);
  Find(m_hLibrary, "SCAN_Disable", a.disable);
  Find(m_hLibrary, "SCAN_GetScanStatus", a.getStatus);
  Find(m_hLibrary, "SCAN_SetSoftTrigger", a.softTrigger);
  Find(m_hLibrary, "SCAN_AllocateBuffer_W", a.allocate);
  Find(m_hLibrary, "SCAN_DeallocateBuffer_W", a.deallocate);
  Find(m_hLibrary, "SCAN_ReadLabelWait_W", a.readWait);
  Find(m_hLibrary, "ITCSCAN_Open", a.itcOpen);
  Find(m_hLibrary, "ITCSCAN_Close", a.itcClose);
  Find(m_hLibrary, "ITCSCAN_SetScannerEnable", a.itcSetEnable);
  Find(m_hLibrary, "ITCSCAN_GetScannerEnable", a.itcGetEnable);
  Find(m_hLibrary, "ITCSCAN_SetTriggerScanner", a.itcTrigger);
  Find(m_hLibrary, "ITCSCAN_SyncRead", a.itcRead);
  // m_family is already set here, since Unload looks at it to release what a half-finished
  // BindScan opened.
  const bool bound = m_family == kScan ? BindScan() : BindItcScan();
  if (!bound) Unload();
  return bound;
}

bool CdevScanner::BindScan() {
  Api& a = *m_pApi;
  if (!a.findFirst || !a.findClose || !a.open || !a.close || !a.getStatus || !a.allocate || !a.deallocate ||
      !a.readWait || !a.enable || !a.disable)
    return false;
  BYTE find[kFindRecordSize] = {};
  const DWORD size = kFindRecordSize;
  std::memcpy(find, &size, sizeof(size));
  void* search = nullptr;
  if (a.findFirst(find, &search) != 0) return false;
  a.findClose(search);
  // The name is the driver's text: held to our 260 characters and ended.
  std::memcpy(m_device, find + kFindNameOffset, sizeof(m_device) - sizeof(WCHAR));
  m_device[260] = 0;
  if (a.open(m_device, &m_hScanner) != 0) return false;
  m_pLabel = static_cast<BYTE*>(a.allocate(TRUE, kBufferSize));
  return m_pLabel != nullptr;
}

bool CdevScanner::BindItcScan() {
  const Api& a = *m_pApi;
  // The trigger function is not required; ReadLabel skips it when it is null.
  return a.itcOpen && a.itcClose && a.itcGetEnable && a.itcSetEnable && a.itcRead;
}

void CdevScanner::Unload() {
  // The order matters: the reader thread uses the label buffer, the handle and the library's code,
  // so it ends first, and the buffer and handle are released through functions that FreeLibrary
  // may unmap.
  WaitIdle();
  if (m_family == kScan && m_pApi) {
    if (m_pLabel) m_pApi->deallocate(m_pLabel);
    if (m_hScanner) m_pApi->close(m_hScanner);
  }
  m_pLabel = nullptr;
  m_hScanner = nullptr;
  m_family = kNone;
  if (m_hLibrary) FreeLibrary(m_hLibrary);
  m_hLibrary = nullptr;
  delete m_pApi;
  m_pApi = nullptr;
}

void CdevScanner::WaitIdle() {
  if (m_reader.joinable()) m_reader.join();
}

bool CdevScanner::Enable(bool on) {
  if (m_family == kNone || !Idle()) return false;
  const Api& a = *m_pApi;
  if (m_family == kItcScan) {
    ItcDevice device(a.itcOpen, a.itcClose);
    return device.open && a.itcSetEnable(device.handle, on ? 1 : 0) >= 0;
  }
  return (on ? a.enable : a.disable)(m_hScanner) == 0;
}

bool CdevScanner::IsEnabled() {
  if (m_family == kNone || !Idle()) return false;
  const Api& a = *m_pApi;
  if (m_family == kItcScan) {
    ItcDevice device(a.itcOpen, a.itcClose);
    LONG enabled = 0;
    return device.open && a.itcGetEnable(device.handle, &enabled) >= 0 && enabled != 0;
  }
  BYTE status[kStatusRecordSize] = {};
  const DWORD size = kStatusRecordSize;
  std::memcpy(status, &size, sizeof(size));
  return a.getStatus(m_hScanner, status) == 0 && FieldAt(status, kStatusEnabledOffset) != 0;
}

bool CdevScanner::Trigger() {
  if (m_family == kNone || !Idle()) return false;
  // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
  // first.
  WaitIdle();  // the finished read's thread
  // Set before the thread starts; set afterwards, it could overwrite the false of a read that had
  // already ended and block later reads.
  m_bReading = true;
  m_reader = std::thread([this] { ReadLabel(); });
  return true;
}

void CdevScanner::ReadLabel() {
  const Api& a = *m_pApi;
  if (m_family == kScan) {
    DWORD on = 1;
    if (a.softTrigger) a.softTrigger(m_hScanner, &on);
    if (a.readWait(m_hScanner, m_pLabel, kReadWaitMs) == 0) {
      DWORD offset = 0, length = 0;
      LabelSpan(m_pLabel, offset, length);
      Post(m_pLabel + offset, length);
    }
  } else {
    ItcDevice device(a.itcOpen, a.itcClose);
    if (device.open) {
      if (a.itcTrigger) a.itcTrigger(device.handle, 1);
      std::memset(g_itcBuffer, 0, sizeof(g_itcBuffer));
      ItcRead read{g_itcBuffer, kBufferSize, 0, kSyncReadMs};
      const bool ok = a.itcRead(device.handle, &read) >= 0;
      // Runs after a failed read too, so the trigger is not left on.
      if (a.itcTrigger) a.itcTrigger(device.handle, 0);
      if (ok) Post(g_itcBuffer, ReadLength(read.returned));
    }
  }
  // Comes last, since other calls may use the driver as soon as this is false.
  m_bReading = false;
}

// Runs on the reader thread, so it posts and does not wait for the window. The bytes 65, 49, 13
// become WM_CHAR 65, WM_CHAR 49 and WM_KEYDOWN 13; a 13 before the last place stays a WM_CHAR.
// Without a target window the label is dropped.
void CdevScanner::Post(const BYTE* bytes, DWORD n) {
  HWND target = m_target ? m_target() : nullptr;
  if (!target) return;
  for (DWORD i = 0; i < n; ++i) {
    // A label that ends with Enter or Tab ends with that key press.
    const bool lastKey = i + 1 == n && (bytes[i] == 13 || bytes[i] == 9);
    PostMessageW(target, lastKey ? WM_KEYDOWN : WM_CHAR, bytes[i], 0);
  }
}
