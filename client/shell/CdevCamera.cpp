/*
 * Answers camera requests one after another, each with its own reply. A capture either gives up
 * the screen to the device's camera and replies with an empty block, or waits here while window
 * messages keep running. That wait ends when the state reaches 2, the time runs out or the program
 * quits.
 */
#include "client/shell/CdevCamera.h"

#include "client/shell/CappClient.h"
#include "client/shell/CdevReply.h"
#include "interfaces/DeviceWire.h"
#include "interfaces/IioMC.h"
#include "platform/kernel/Clock.h"
#include "platform/window/Window.h"

namespace {
constexpr SHORT kDefaultTimeoutSeconds = 60;
constexpr DWORD kPumpPauseMs = 10;
}  // namespace

void CdevCamera::Execute(CbyteBuf& request) {
  while (request.More()) {
    const BYTE op = request.ReadByte();
    CbyteBuf params;
    if (!request.ReadBlock(params)) request.Skip(request.Remaining());  // nothing after it can be framed
    CbyteBuf reply;
    if (op == devwire::kCameraTakePicture) {
      TakePicture(params, reply);
    } else {
      cdev::WriteStatus(reply, op, false,
                        op == devwire::kCameraOption ? devwire::kCameraOptionRefused : devwire::kUnknownRequest);
    }
    SendReply(reply);
  }
}

void CdevCamera::SendReply(CbyteBuf& reply) { cdev::SendThrough(m_pHost, kChanDevice5, reply); }

void CdevCamera::TakePicture(CbyteBuf& params, CbyteBuf& reply) {
  // Parameters shorter than two bytes carry no time-out, so the 60 seconds apply.
  const SHORT seconds = params.Remaining() >= 2 ? params.ReadShort() : kDefaultTimeoutSeconds;
  if (!(m_nativeCamera && m_nativeCamera())) {
    // The device's own camera takes the screen meanwhile.
    if (m_pClient) m_pClient->StepAsideForCamera();
    reply.WriteByte(devwire::kCameraTakePicture);
    reply.BeginBlock();
    reply.EndBlock();
    return;
  }
  m_result.Empty();
  m_result.WriteByte(devwire::kCameraTakePicture);
  m_result.BeginBlock();
  // Must come before the state is reset and the thread replaced: assigning to a std::thread that
  // is still joinable ends the program.
  StopWorker();
  m_state = 0;
  // The worker has no camera to drive: it leaves the state running, so the
  // capture ends by its time-out.
  m_worker = std::thread([] {});
  // 30 seconds become 30000 ms; a negative value counts as 0.
  WaitForCapture(static_cast<DWORD>(seconds < 0 ? 0 : seconds) * 1000u);
  reply.AssignBuf(m_result);
}

void CdevCamera::WaitForCapture(DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  bool quit = false;
  WPARAM quitCode = 0;
  while (m_state != 2) {
    MSG msg;
    while (!quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quit = true;
        quitCode = msg.wParam;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (m_state == 2) break;
    // The unsigned difference stays right when the tick count wraps around to zero.
    if (quit || GetTickCount() - start > timeoutMs) {
      if (HWND capture = FindWindowW(nullptr, kCaptureTitle)) DestroyWindow(capture);
      StopWorker();
      // Whatever the result held gives way to the time-out status, also when a quit ended the
      // wait.
      m_result.Empty();
      cdev::WriteStatus(m_result, devwire::kCameraTakePicture, false, devwire::kCameraTimedOut);
      break;
    }
    Sleep(kPumpPauseMs);
  }
  // The program's loop must still see the quit it asked for.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

void CdevCamera::StopWorker() {
  // Blocks until the worker returns by itself, as nothing here tells it to stop.
  if (m_worker.joinable()) m_worker.join();
}
