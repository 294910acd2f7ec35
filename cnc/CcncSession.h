// A management session: the node's answering side of the link with a
// management server, on a connection the listener accepted (from an allowed
// address only) or on one the node made when asked by message 1594. The
// session waits for the server's hello, runs the link's security handshake
// when the node's settings ask for it, and only then accepts; in the ready
// state it carries out the records the server sends:
//   11 request...   the request goes to the device-management library, the
//                   reply back to the server
//   12 file name    the received file is renamed into the transfer folder
//                   (a bare name only; an existing file is not replaced)
//   13 destination  the received file is copied into one of the device's
//                   own folders
//   16              the session closes
// Any other type byte is skipped.
#pragma once

#include <deque>
#include <vector>

#include "cnc/CcncLink.h"
#include "platform/window/Reentry.h"

class CcncSession : public CcncLink {
 public:
  enum Record : BYTE { kRecordRequest = 11, kRecordRename = 12, kRecordCopy = 13, kRecordClose = 16 };

  CcncSession() = default;
  // The worker calls this object's operations: it stops before they go.
  ~CcncSession() override { TerminateThread(INFINITE); }

  // Takes over an accepted socket; `id` numbers the session (the tick of the
  // accept). True when the session's worker runs.
  bool AttachAccepted(HWND manager, SOCKET socket, const WCHAR* guidText, DWORD id);
  // Connects to a management server (address in network order).
  bool ConnectOut(HWND manager, ULONG address, USHORT port, const WCHAR* guidText);

  void OnSocketEvent(LONG event, LONG value) override;
  void OnWindowTimer(UINT_PTR id) override;
  bool Parse() override;
  void SetState(LONG state) override;

  // The records of one received item, in order.
  void OnRecord(const BYTE* bytes, LONG n);

 private:
  bool Prepare(HWND manager, const WCHAR* guidText);
  void ExecuteRequest(CbyteBuf& record);
  void RenameTempFile(CbyteBuf& record);
  void CopyTempFile(CbyteBuf& record);

  // Received items wait while the management library serves a request further
  // down this thread's stack; this timer looks again.
  static constexpr UINT_PTR kTimerWaitLibrary = 1;
  static constexpr UINT kWaitLibraryMs = 100;
  HWND m_hManager = nullptr;
  // For the re-entry injector: the server's last request, and the copies of it
  // the server is made to send again, taken as received items are.
  std::vector<BYTE> m_lastRequest;
  std::deque<std::vector<BYTE>> m_sentAgain;
  vx::reentry::Registrations m_reentry;
};
