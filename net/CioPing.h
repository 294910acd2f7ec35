// One ICMP echo to a host: did the matching echo reply come back in time?
// Either at once (Start without a window) or on the object's own worker
// thread, which then posts the caller's message to the caller's window with
// wParam 1 (answered) or 0 (not answered) and lParam 0. The script server
// object uses the worker form so that a slow host never blocks the engine.
//
// Replies are matched by type (echo reply), identifier, sequence and sender;
// every other datagram on the socket (our own request seen on a raw socket,
// other programs' pings, ICMP errors, runts) is skipped, and the wait goes on
// until the time-out.
#pragma once

#include <atomic>

#include "common/CThread.h"
#include "common/CstrBuf.h"
#include "platform/window/Window.h"

class CioPing : public CThread {
 public:
  static constexpr DWORD kDefaultTimeout = 1000;
  static constexpr int kRequestSize = 44;
  static constexpr int kBufferSize = 1024;

  CioPing();
  // Stops a running worker first: it uses the members below.
  ~CioPing() override;

  // Keeps the four values (after stopping an earlier worker run, which then
  // posts nothing). Without a window: pings now and returns the result. With
  // one: starts the worker and returns whether it started.
  bool Start(const WCHAR* host, DWORD timeout, HWND window, UINT message);
  // The worker: pings, then posts the result to the window; returns 0.
  unsigned long EntryPoint() override;
  // One echo to the kept host within the kept time-out. Not to be called by
  // the owner while the worker runs.
  bool Ping();

  // The 44-byte echo request (into a zeroed buffer of at least kRequestSize):
  // type 8, code 0, checksum, identifier, sequence 0, tick count, 32 x 0x45.
  // Multi-byte fields are big-endian.
  static void BuildRequest(BYTE* out, USHORT id, DWORD tick);
  // Whether a received IPv4 datagram is the echo reply to request `id`.
  static bool CheckReply(const BYTE* datagram, int len, USHORT id);

 private:
  bool PingStarted();
  // Waits between two reads; false when the worker is asked to stop.
  bool Pause(DWORD ms);
  void StopWorker();

  CstrBuf m_strHost;
  DWORD m_dwTimeout;
  HWND m_hWnd;
  UINT m_uMsg;
  // Set while an owner stops the worker: its result is then not posted.
  std::atomic<bool> m_bCancel;
};
