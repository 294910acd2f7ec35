// The COM object host (service code kChanDeviceObject): the engine or the
// host server uses automation objects installed on the device. It creates
// them by ProgID through the platform's COM layer, calls their methods by
// name with arguments converted to the types their type information declares,
// answers with the result and the arguments as the method left them, forwards
// their events and releases them (records in interfaces/DeviceWire.h).
//
// Contract:
// - Execute(request) performs the records in order; Reply() then holds the
//   answer of the last one, which the dispatcher sends when it is not empty.
//   A record with an unknown op ends the request (its length is unknown) and
//   is logged.
// - One hosted object per ProgID (compared without regard to case). Each
//   create of a hosted ProgID counts one more share on the host's side; each
//   release drops one, and only the last one unadvises the events and lets go
//   of the object. The count never depends on what the object's Release says.
// - A call whose argument count exceeds the declared parameters (and the
//   method has no parameter array) is refused with status 0; so are unknown
//   names (matched exactly), arguments that do not convert, and failures of
//   the call. Every argument of a record is read before anything is decided,
//   so a refused call never misframes the records after it.
// - Events may fire on any thread: each becomes one whole record in the
//   object's event buffer (under its lock), and a message posted to the
//   host's own window on the UI thread sends what has gathered, with the
//   service code, through the shell's service callback. Events gathered
//   when the last release comes are sent before the release's reply.
// - UI thread for everything but the events' arrival.
#pragma once

#include <memory>
#include <vector>

#include "client/shell/IappShell.h"
#include "common/CbyteBuf.h"
#include "common/Check.h"
#include "common/CstrBuf.h"
#include "platform/com/Com.h"
#include "platform/window/Window.h"

class CappComObject;

// Posted to the host's window when an object's event buffer took a record;
// lParam is the object.
constexpr UINT WM_APP_OBJECTEVENT = WM_USER + 556;

class CappComHost {
 public:
  explicit CappComHost(IappServiceHost* services);
  ~CappComHost();
  CappComHost(const CappComHost&) = delete;
  CappComHost& operator=(const CappComHost&) = delete;

  void Execute(CbyteBuf& request);
  CbyteBuf& Reply() { return m_reply; }

  HRESULT CreateObject(const WCHAR* progId, BYTE slot, bool connectEvents);
  void CallMethod(CbyteBuf& request, BYTE slot, WORD requestId);
  void ReleaseObject(const WCHAR* progId);
  // The hosted object of a ProgID and its position in the list, or null.
  CappComObject* FindObject(const WCHAR* progId, size_t* position = nullptr);
  // Appends the events the object gathered to `out` and empties its buffer,
  // when the object is still hosted.
  void TakeEvent(CbyteBuf& out, CappComObject* object);
  // Releases every hosted object and the window.
  void ReleaseAll();

  size_t ObjectCount() const { return m_objects.size(); }
  // The host-side shares of a hosted ProgID (0 when not hosted).
  LONG Shares(const WCHAR* progId);
  HWND NotifyWindow() const { return m_hNotify; }

 private:
  bool EnsureWindow();
  void LogUnknownOp(BYTE op);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  IappServiceHost* m_pServices;
  CbyteBuf m_reply;
  std::vector<vx::ComPtr<CappComObject>> m_objects;  // the list's reference each
  HWND m_hNotify = nullptr;
  // The UI thread, which made the host: requests, events taken and releases.
  vx::ThreadAffinity m_affinity;
};
