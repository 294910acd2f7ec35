// The picture service (service code kChanDevice5): records of an op byte and
// a parameter block, each answered at once through the shell's service
// callback. Op 2 takes a picture: with "Use Native Camera" set a capture
// worker runs while the UI thread keeps pumping messages, until the worker
// finishes or the time-out passes; without it the client's windows step aside
// for the device's own camera and come back. This client's worker captures
// nothing, so a native capture ends by its time-out.
//
// A WM_QUIT met while waiting ends the wait and is posted again, so the
// program's own loop still ends.
//
// UI thread only; the worker touches nothing but the capture state.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "client/shell/IappShell.h"
#include "common/CbyteBuf.h"

class CappClient;

class CdevCamera {
 public:
  static constexpr const WCHAR* kCaptureTitle = u"Vexlo Image Capture";

  CdevCamera(IappServiceHost* host, CappClient* client, std::function<bool()> nativeCamera)
      : m_pHost(host), m_pClient(client), m_nativeCamera(std::move(nativeCamera)) {}
  ~CdevCamera() { StopWorker(); }
  CdevCamera(const CdevCamera&) = delete;
  CdevCamera& operator=(const CdevCamera&) = delete;

  void Execute(CbyteBuf& request);

 private:
  void TakePicture(CbyteBuf& params, CbyteBuf& reply);
  void WaitForCapture(DWORD timeoutMs);
  void StopWorker();
  void SendReply(CbyteBuf& reply);

  IappServiceHost* m_pHost;
  CappClient* m_pClient;
  std::function<bool()> m_nativeCamera;
  CbyteBuf m_result;                    // the capture's outcome: op byte and block
  std::atomic<LONG> m_state{2};         // 0 while a capture runs, 2 when the worker is done
  std::thread m_worker;
};
