// Helpers of the engine tests: a client's event sink, byte arrays, the error
// log, a stand-in script engine, and the engine driven on the virtual clock.
#pragma once

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/CmIPC.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmScreenState.h"
#include "engine/runtime/ioMC.h"
#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/TestHarness.h"
#include "tests/data/AppDbTestUtil.h"

namespace enginetest {

using Bytes = std::vector<BYTE>;

// Brings the screen sequence to n (0 .. 254) the way forms opened bring it on.
inline void SetScreenSequence(CmScreenState& screen, BYTE n) {
  for (int i = 0; i < 255 && screen.Sequence() != n; ++i) screen.NextSequence();
}

inline SAFEARRAY* MakeArray(const Bytes& b) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(b.size()));
  void* p = nullptr;
  if (!b.empty() && SUCCEEDED(SafeArrayAccessData(a, &p))) {
    std::copy(b.begin(), b.end(), static_cast<BYTE*>(p));
    SafeArrayUnaccessData(a);
  }
  return a;
}

inline Bytes ArrayBytes(SAFEARRAY* a) {
  Bytes out;
  if (!a) return out;
  void* p = nullptr;
  if (FAILED(SafeArrayAccessData(a, &p))) return out;
  out.assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + a->rgsabound[0].cElements);
  SafeArrayUnaccessData(a);
  return out;
}

// Record-encoding pieces built by hand.
inline void Long(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<BYTE>(v >> s));
}
inline void String(Bytes& b, const std::string& utf8) {
  if (utf8.empty()) return Long(b, 0);
  Long(b, static_cast<uint32_t>(utf8.size() + 1));
  b.insert(b.end(), utf8.begin(), utf8.end());
  b.push_back(0);
}

// The client's side of the events: what it was sent and asked, in order.
class EventSink : public vx::DispatchObject<EventSink> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT mceEchoData(LONG dest, SAFEARRAY** data) {
    packets.push_back({dest, ArrayBytes(data ? *data : nullptr)});
    log.push_back("echo");
    if (onEcho) onEcho(packets.back().second);
    return S_OK;
  }
  HRESULT mceGetSize(LONG* w, LONG* h) {
    ++sizeAsked;
    *w = width;
    *h = height;
    log.push_back("size");
    return S_OK;
  }
  std::vector<std::pair<LONG, Bytes>> packets;
  // The client's answer to what it was sent, when a test plays the user.
  std::function<void(const Bytes&)> onEcho;
  std::vector<std::string> log;
  int sizeAsked = 0;
  LONG width = 240, height = 320;
};

inline constexpr vx::DispMember kSinkMembers[] = {
    vx::Method<&EventSink::mceEchoData>(kDispMceEchoData, u"mceEchoData(Dest As Int, ByRef Data As Byte())"),
    vx::Method<&EventSink::mceGetSize>(kDispMceGetSize, u"mceGetSize(ByRef piWidth As Int, ByRef piHeight As Int)"),
};
inline const vx::DispInterface EventSink::kDispInterface{DIID__IioMCEvents, u"_IioMCEvents", kSinkMembers};

// Advises a sink on an engine object; the cookie, 0 on failure.
inline DWORD Advise(IUnknown* engine, IUnknown* sink) {
  vx::ComPtr<IConnectionPointContainer> cpc;
  vx::ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  if (FAILED(engine->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid())) ||
      FAILED(cpc->FindConnectionPoint(DIID__IioMCEvents, cp.Put())) || FAILED(cp->Advise(sink, &cookie)))
    return 0;
  return cookie;
}

// Every error record in the log, oldest first, with what it says each is for.
struct LoggedError {
  std::string description, user, form;
};
inline std::vector<LoggedError> LoggedRecords() {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  CbyteBuf log;
  std::vector<LoggedError> out;
  std::string bytes = appdbtest::ReadBytes(vx::DeviceToLinuxPath(path.GetBuffer()));
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  CbyteBuf rec;
  while (CmIPC::NextEntry(log, rec)) {
    CmErrorInfo info;
    LONG date = 0, time = 0;
    if (CmIPC::ReadErrorRecord(rec, info, date, time))
      out.push_back({Utf16ToUtf8(info.description.GetBuffer()), Utf16ToUtf8(info.context3.GetBuffer()),
                     Utf16ToUtf8(info.context4.GetBuffer())});
  }
  return out;
}

// The descriptions of every error record in the log, oldest first.
inline std::vector<std::string> LoggedErrors() {
  std::vector<std::string> out;
  for (const LoggedError& e : LoggedRecords()) out.push_back(e.description);
  return out;
}

inline bool Logged(const std::string& text) {
  for (const std::string& e : LoggedErrors())
    if (e.find(text) != std::string::npos) return true;
  return false;
}

// The client's input records as they come in: characters (record code and
// text) and a key (special code or character, shift).
inline Bytes CharsRecord(BYTE code, const std::string& text) {
  Bytes b = {code, 0, 0, 0, 2};
  String(b, text);
  return b;
}
inline Bytes KeyRecord(bool special, BYTE key, bool shift = false) {
  return {14, 0, 0, 0, 2, special, shift, 0, 0, 0, key};
}
// One record for the current screen (its sequence filled in), taken by the
// main loop as the client's input is.
inline void SendClientRecord(CmEnvironment& env, Bytes record) {
  if (record.size() > 2 && record[0] != 10 && record[0] != 18) record[2] = env.ScreenState().Sequence();
  env.m_ClientInput.WriteRaw(record.data(), static_cast<LONG>(record.size()));
  // A session ended meanwhile (the host's end of session can come at any
  // pump) has no client to take it: the record stays unread, as on a device.
  if (env.m_pClient) env.m_pClient->Run();
}

// A box, list or input box is shown only while its modal wait runs, which
// takes its answer: once the test's calls have returned, none is left shown.
inline bool NothingShownUnanswerable(const CmEnvironment& env) {
  return !env.m_MsgBox.Busy() && !env.m_Menu.Shown() && !env.m_InputBox.Shown();
}

// One tick of the engine's 1 ms timer on the virtual clock.
inline void Tick(uint64_t ms = 1) { vx::wintest::AdvanceClockAndRun(ms); }

// The world a whole engine runs in for a test: the virtual clock, the
// apartment, the Basic engine's class and an error log of the test's own.
inline void EnterEngineWorld(DWORD& cookie) {
  vx::SetVirtualClock(true);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ASSERT_EQ(vx::script::RegisterScriptEngineClass(&cookie), S_OK);
  CstrBuf log;
  CmIPC::ErrorLogPath(log);
  std::error_code ec;
  std::filesystem::remove(vx::DeviceToLinuxPath(log.GetBuffer()), ec);
}
// After the engine has gone and its windows have had their ticks.
inline void LeaveEngineWorld(DWORD cookie) {
  CoRevokeClassObject(cookie);
  CoUninitialize();
  vx::SetVirtualClock(false);
}

// A test inside the engine's world; what the engine left runs its last ticks
// before the world goes.
class EngineWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(EnterEngineWorld(m_cookie)); }
  void TearDown() override {
    for (int i = 0; i < 20; ++i) Tick(100);
    LeaveEngineWorld(m_cookie);
  }

 private:
  DWORD m_cookie = 0;
};

// Init leaves the project start to the engine window's tick. Left waiting, a
// fixture's first message pump (a box's wait, a list's load) would run it in
// the middle of whatever the test shows, and the start puts a new client and
// forms in place of the fixture's: the start runs here, before anything is
// shown, with the window's own ticks as its timer gives them (the first only
// counts), and the application start it asks for is left to the fixture.
inline void RunPendingStart(CmEnvironment& env) {
  const HWND engine = env.m_ScriptHost.GetHwnd();
  for (int i = 0; i < 2 && env.m_ScriptHost.IsStartPending(); ++i)
    SendMessageW(engine, WM_TIMER, CmScriptHost::kTimerTick, 0);
  EXPECT_FALSE(env.m_ScriptHost.IsStartPending());
  EXPECT_FALSE(env.m_ScriptHost.IsStopRequested());
  env.m_nPendingAction = kActNone;
}

// Asks the engine to stop and runs its shut-down on the virtual clock until
// the quit message comes; empties the queue afterwards. True when it quit.
inline bool ShutDownAndDrain(IioMC* engine) {
  bool wasVirtual = vx::IsVirtualClock();
  vx::SetVirtualClock(true);
  engine->Shutdown();
  for (int i = 0; i < 400 && !vx::wintest::QuitPending(); ++i) Tick(100);
  bool quit = vx::wintest::QuitPending();
  vx::SetVirtualClock(wasVirtual);
  // What the shut-down posted to other windows (a data connection's close,
  // which lets go of its connector) still runs; the quit message is dropped.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return quit;
}

// A script engine that never reports idle, to hold the shut-down at its wait.
class BusyScriptEngine : public vx::ComObject<BusyScriptEngine, IScriptEngine2, vx::ConnectionPointContainerImpl> {
 public:
  BusyScriptEngine() { AddConnectionPoint(&m_events); }
  STDMETHODIMP AddExtension(BSTR, IDispatch*, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP DisableCommands(BSTR) override { return S_OK; }
  STDMETHODIMP GetProcedure(BSTR, IScriptProcedure**) override { return E_NOTIMPL; }
  STDMETHODIMP BindEvents(BSTR, IDispatch*, IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP IsModuleLoaded(BSTR, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP LoadModule(BSTR, VARIANT_BOOL* loaded) override {
    if (loaded) *loaded = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP UnloadModuleByName(BSTR, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP RemoveExtensions(BSTR, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP GetErrorLine(LONG*) override { return S_OK; }
  STDMETHODIMP GetErrorText(BSTR*) override { return S_OK; }
  STDMETHODIMP Evaluate(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP IsIdle(VARIANT_BOOL* idle) override {
    *idle = VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP PrepareUnload(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP Finish(VARIANT_BOOL* done) override {
    ++finished;
    if (done) *done = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP SetDebugMode(VARIANT_BOOL) override { return S_OK; }
  STDMETHODIMP DebugCommand(BSTR*, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP SetScript(SHORT, BSTR) override { return S_OK; }
  STDMETHODIMP ModuleCount(SHORT* n) override {
    *n = 1;
    return S_OK;
  }
  STDMETHODIMP SelectModule(SHORT, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP UnloadModule(SHORT, VARIANT_BOOL*) override { return S_OK; }
  STDMETHODIMP SetModuleName(SHORT, BSTR) override { return S_OK; }
  STDMETHODIMP SetInitObject(IDispatch*) override { return S_OK; }

  static inline int finished = 0;
  vx::ConnectionPoint m_events{GetUnknown(), DIID_ScriptEngineEvents};
};

}  // namespace enginetest
