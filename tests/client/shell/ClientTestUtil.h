// Helpers of the client tests (and of its benchmark and fuzz target): screen
// packets built by hand byte by byte, and a shell that records what the
// client sends and asks.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "client/shell/CappClient.h"
#include "client/shell/IappShell.h"
#include "interfaces/EngineWindow.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/TestHarness.h"

namespace clienttest {

using Bytes = std::vector<BYTE>;

struct Packet {
  Bytes b;
  Packet& U8(int v) {
    b.push_back(static_cast<BYTE>(v));
    return *this;
  }
  Packet& I16(int v) { return U8(v >> 8).U8(v); }
  Packet& I32(uint32_t v) { return U8(v >> 24).U8(v >> 16).U8(v >> 8).U8(v); }
  Packet& Str(const std::string& utf8) {
    if (utf8.empty()) return I32(0);
    I32(static_cast<uint32_t>(utf8.size() + 1));
    b.insert(b.end(), utf8.begin(), utf8.end());
    return U8(0);
  }
  // An appearance block: nine zero bytes (align .. font style), multiline,
  // left, top, width, height, two anchor distances, three unset colours, and
  // for a label block its caption.
  Packet& Block(int left, int top, int width, int height, const char* caption = nullptr) {
    for (int i = 0; i < 9; ++i) U8(0);
    U8(0).I16(left).I16(top).I16(width).I16(height).I16(0).I16(0).I32(1).I32(1).I32(1);
    if (caption) Str(caption);
    return *this;
  }
  // Type, prompt, page 1, events, visible, z-order 0.
  Packet& Head(int type, int prompt, uint32_t events = 0) { return U8(type).I16(prompt).U8(1).I32(events).U8(1).I16(0); }
  Packet& Form(int width = 240, int height = 300) {
    return Head(0, 0).Block(0, 0, 240, 20, "Title").Block(0, 0, width, height).U8(0).U8(0).Str("").U8(0);
  }
  Packet& Label(int prompt, const char* caption, int top) { return Head(10, prompt).Block(10, top, 80, 20, caption); }
  Packet& TextBox(int prompt, const char* caption, int top, const char* value = "", bool password = false,
                  uint32_t events = 0) {
    return Head(1, prompt, events)
        .Block(10, top, 70, 20, caption)
        .Block(90, top, 140, 20)
        .U8(0)  // display-only
        .U8(password)
        .U8(0)
        .Str(value)
        .I16(0)
        .I16(0)
        .I16(0)
        .I16(0);
  }
  Packet& Button(int prompt, const char* caption, int top) {
    return Head(9, prompt).Block(10, top, 100, 30).U8(0).U8(0).I16(0).I16(0).Str(caption).Str("").I16(0).I16(0).I16(0).I16(0);
  }
  Packet& Seq(bool reset, int sequence) { return U8('/').U8(reset).U8(sequence); }
  Packet& Build(const char* name, int count) { return U8('0').Str(name).I16(count); }
  Packet& Focus(int linkMode, int counter, int prompt) { return U8('2').U8(1).U8(linkMode).I16(counter).I16(prompt); }
  Packet& Append(const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

struct Reply {
  BYTE service;
  Bytes bytes;
  bool raw;
};

class RecordingShell : public IappShell {
 public:
  void ExitApp(bool ask) override { exits.push_back(ask); }
  void SwitchToMobile() override { ++switches; }
  void SetMobileTarget(const WCHAR*, LONG) override {}
  bool GetSysRecord(LONG, const WCHAR*, CstrBuf&) override { return false; }
  void ResetConnection() override { ++resets; }
  void SendReply(BYTE service, CbyteBuf& buf, bool raw) override {
    const BYTE* p = buf.ReadPtr();
    replies.push_back({service, Bytes(p, p + buf.Remaining()), raw});
    buf.Empty();
  }
  bool WriteSysRecordRaw(LONG, const WCHAR*, const WCHAR*) override { return true; }
  bool IsEngineInstalled() const override { return false; }

  std::vector<Reply> replies;
  std::vector<bool> exits;
  int switches = 0;
  int resets = 0;
};

// The client's windows on the off-screen backend, in virtual time; and back.
inline bool OpenWindowed(CappClient& client, int width = 240, int height = 320) {
  vx::SetVirtualClock(true);
  vx::uitest::UseOffscreen();
  return client.CreateWindows(width, height);
}
// What the host shows to be answered (a list, a terminal field, the host's
// box) can still be answered: the window that takes its keys is there, shown
// and taking input.
inline bool ShownCanBeAnswered(CappClient& client) {
  const int mode = client.GetDisplayMode();
  if (mode < ScreenWire::kModeList || mode > ScreenWire::kModeMessageBox) return true;
  HWND target = nullptr;
  return client.GetKeyTarget(target) && IsWindow(target) && IsWindowVisible(target) && IsWindowEnabled(target);
}
inline void CloseWindowed(CappClient& client) {
  client.DestroyWindows();
  vx::SetVirtualClock(false);
}

inline void Feed(CappClient& client, const Packet& p) {
  client.AppendInput(p.b.data(), static_cast<LONG>(p.b.size()));
  client.ProcessScreenCommands();
}

// The login-like screen: form, label 1, user box 2, password box 3, button 4.
inline Packet LoginScreen(int sequence = 5) {
  Packet p;
  p.Seq(true, sequence).Build("Login", 5).Form().Label(1, "Please sign in", 30).TextBox(2, "User", 60);
  p.TextBox(3, "Password", 90, "", true).Button(4, "OK", 130).Focus(1, 0, 2);
  return p;
}

// A multi-column list (prompt 1) of 3 columns and `rows` rows under a
// heading, both scroll bars shown.
inline Packet MultiListScreen(int rows, int scroll = 6) {
  Packet p;
  p.Seq(true, 4).Build("Stock", 2).Form();
  p.Head(22, 1).Block(0, 0, 0, 0, "").Block(0, 20, 240, 280).U8(0);
  p.U8(3).Str(std::string("Item\x03" "0\x03" "60")).Str(std::string("Qty\x03" "2\x03" "40")).Str("Bin");
  p.I16(rows);
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(i);
    p.U8(0).U8(0).Str("I" + n + "\x02" + n + "\x02" + "B" + n);
  }
  p.I16(0).U8(1).U8(scroll).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(1).I16(0);
  p.Focus(1, 0, 1);
  return p;
}

// A COM server registered by its own DllRegisterServer (the module loaded
// only for that, then let go again).
inline bool RegisterServer(const char16_t* module) {
  HMODULE lib = LoadLibraryW(module);
  if (!lib) return false;
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  const bool ok = reg && reg() == S_OK;
  FreeLibrary(lib);
  return ok;
}

// The engine, and the script engine that runs the forms' modules.
inline bool RegisterEngine() { return RegisterServer(u"VexloEnv.dll") && RegisterServer(u"vx_script.dll"); }

// The end of a test that ran engines on the virtual clock: they finish their
// shut-down on the clock and let go of themselves, after a session that left
// the program too (its quit is taken first); then the real clock again, the
// queue emptied and the apartment left.
inline void EndEngineWorld() {
  // A quit may come before an engine's own (a session that left the program
  // posts one, a box's wait posts it again for the loop outside): the ticks
  // go on until no engine window is left.
  for (int i = 0; i < 100; ++i) {
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    if (!FindWindowW(nullptr, kEngineWindowTitle)) break;
    vx::uitest::Advance(100);
  }
  vx::SetVirtualClock(false);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  CoUninitialize();
}

}  // namespace clienttest
