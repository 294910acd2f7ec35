// The integrated barcode scanner: binds at start-up to the device's scanner
// library by name ("ScnAPI32.dll", the SCAN_ family, else "itcscan.dll", the
// ITCSCAN_ family), enables, disables and triggers it on the screen command
// '[' and reads one label per trigger on a thread of its own. The label's
// characters are posted to the input window as key input, so they reach the
// focused control, the wedge-scan filter or the engine as typed text.
//
// Without either library (as on a Linux machine) nothing is bound and every
// call does nothing; a scanner that types (USB or Bluetooth, keyboard-wedge
// style) then works through the input window's wedge-scan collection.
//
// Lengths and offsets the library reports are held to the 16384-byte buffers,
// so a faulty driver cannot make the client read past them.
//
// Threads: Load, Enable, IsEnabled, Trigger and Unload on the UI thread; the
// read thread touches nothing but the library and PostMessage.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/base/WinTypes.h"
#include "platform/kernel/Library.h"

class CdevScanner {
 public:
  static constexpr DWORD kBufferSize = 16384;
  enum Family { kNone = 0, kScan = 1, kItcScan = 2 };

  CdevScanner() = default;
  ~CdevScanner() { Unload(); }
  CdevScanner(const CdevScanner&) = delete;
  CdevScanner& operator=(const CdevScanner&) = delete;

  // The window that receives a label's characters (the input window).
  void SetTarget(std::function<HWND()> target) { m_target = std::move(target); }
  // Binds the first family's library, else the second's; true when bound.
  bool Load(const WCHAR* scanLibrary = u"ScnAPI32.dll", const WCHAR* itcLibrary = u"itcscan.dll");
  bool Enable(bool on);
  bool IsEnabled();
  // Starts one read when the scanner is idle.
  bool Trigger();
  void Unload();
  Family GetFamily() const { return m_family; }
  // Waits until no read runs (tests and the end of the run).
  void WaitIdle();

  // Where a family-1 label's bytes lie in its buffer, held inside the buffer.
  static void LabelSpan(const BYTE* buffer, DWORD& offset, DWORD& length);
  // A family-2 read's length, held to its buffer.
  static DWORD ReadLength(DWORD returned) { return returned < kBufferSize ? returned : kBufferSize; }

 private:
  struct Api;
  bool BindScan();
  bool BindItcScan();
  void ReadLabel();
  void Post(const BYTE* bytes, DWORD n);
  bool Idle() const { return !m_bReading.load(); }

  HMODULE m_hLibrary = nullptr;
  Family m_family = kNone;
  void* m_hScanner = nullptr;  // family 1: the open device
  BYTE* m_pLabel = nullptr;    // family 1: the library's label buffer
  WCHAR m_device[261] = {};
  std::function<HWND()> m_target;
  std::atomic<bool> m_bReading{false};
  std::thread m_reader;
  Api* m_pApi = nullptr;
};
