// A window class that records every message it gets, for the window tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Thread.h"
#include "platform/window/TestHarness.h"
#include "platform/window/Window.h"

namespace wintest {

// Answers wParam * 2, so a test sees which call produced a result.
constexpr UINT kDouble = WM_USER + 100;

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  DWORD tid;
};

inline std::mutex& SeenLock() {
  static std::mutex m;
  return m;
}
inline std::vector<Seen>& SeenLog() {
  static std::vector<Seen> v;
  return v;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard<std::mutex> g(SeenLock());
    SeenLog().push_back(Seen{hwnd, msg, wParam, lParam, GetCurrentThreadId()});
  }
  if (msg == kDouble) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline const WCHAR* RecordingClass() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = u"VxRecording";
    return RegisterClassW(&wc) != 0;
  }();
  return registered ? u"VxRecording" : nullptr;
}

inline HWND MakeWindow(const WCHAR* title = nullptr, DWORD style = 0, HWND parent = nullptr) {
  return CreateWindowExW(0, RecordingClass(), title, style, 0, 0, 100, 100, parent, nullptr, nullptr, nullptr);
}

// The messages of the given numbers, in order, dropping the rest.
inline std::vector<Seen> SeenOf(std::initializer_list<UINT> msgs) {
  std::lock_guard<std::mutex> g(SeenLock());
  std::vector<Seen> r;
  for (auto& s : SeenLog())
    for (UINT m : msgs)
      if (s.msg == m) r.push_back(s);
  return r;
}

inline void ClearSeen() {
  std::lock_guard<std::mutex> g(SeenLock());
  SeenLog().clear();
}

// Every test runs on virtual time with an empty log.
struct WindowTest : testing::Test {
  void SetUp() override {
    vx::SetVirtualClock(true);
    ClearSeen();
  }
  void TearDown() override {
    vx::wintest::RunUntilIdle();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    vx::SetVirtualClock(false);
  }
};

}  // namespace wintest
