// The engine's side of the connector in tests: the connector created by ProgID
// through the COM layer, connections made by NewConn, and the small calls the
// tests make through IioDB.
#pragma once

#include <string>

#include "interfaces/IioDB.h"
#include "platform/com/Com.h"
#include "platform/window/TestHarness.h"
#include "tests/localdb/LocalDbTestUtil.h"

namespace localdbtest {

inline std::u16string Str(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

// One engine thread's view of the connector.
class Engine {
 public:
  Engine() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid{};
    m_hr = CLSIDFromProgID(u"VexloLocalDb.ioThread", &clsid);
    if (SUCCEEDED(m_hr)) m_hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IioThread, thread.PutVoid());
    if (thread) {
      BSTR id = SysAllocString(u"VxT");
      thread->Init(reinterpret_cast<LONG_PTR>(server.hwnd()), reinterpret_cast<LONG_PTR>(owner.hwnd()), id, 2);
      SysFreeString(id);
    }
  }
  ~Engine() { CoUninitialize(); }

  // A new connection; its window in *window.
  vx::ComPtr<IioDB> Connect(const std::u16string& record, LONG source, HWND* window, HRESULT* result = nullptr) {
    BSTR props = SysAllocString(record.c_str());
    LONGLONG handle = 0;
    IDispatch* disp = nullptr;
    HRESULT hr = thread->NewConn(source, 7, props, &handle, &disp);
    SysFreeString(props);
    if (result) *result = hr;
    if (window) *window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(handle));
    vx::ComPtr<IioDB> db;
    if (disp) {
      disp->QueryInterface(IID_IioDB, db.PutVoid());
      disp->Release();
    }
    return db;
  }

  // Asks the connection to close and end, as the engine does when it lets it go.
  static void End(HWND window) {
    PostMessageW(window, kIoMsgClose, 0, 0);
    for (int i = 0; i < 100 && IsWindow(window); ++i) vx::wintest::AdvanceClockAndRun(25);
  }

  HRESULT m_hr = E_FAIL;
  Recorder server, owner;
  vx::ComPtr<IioThread> thread;
};

inline HRESULT Execute(IioDB* db, const std::u16string& sql, IDispatch* err = nullptr) {
  BSTR s = SysAllocString(sql.c_str());
  HRESULT hr = db->Execute(s, err);
  SysFreeString(s);
  return hr;
}

inline std::u16string Read(IioDB* db, const std::u16string& sql, HRESULT* result = nullptr) {
  BSTR s = SysAllocString(sql.c_str());
  BSTR rows = nullptr;
  HRESULT hr = db->Read(s, &rows, VARIANT_TRUE, nullptr);
  if (result) *result = hr;
  std::u16string out = Str(rows);
  SysFreeString(rows);
  SysFreeString(s);
  return out;
}

inline std::u16string ErrMsg(IioDB* db) {
  BSTR text = nullptr;
  db->GetErrMsg(&text);
  std::u16string out = Str(text);
  SysFreeString(text);
  return out;
}

}  // namespace localdbtest
