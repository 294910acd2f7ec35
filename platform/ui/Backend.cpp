// The backend of the process and the off-screen backend.
#include "platform/ui/Backend.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ui/UiInternal.h"

namespace vx::ui {

namespace {

// Keeps the process's single backend behind a lock: CurrentBackend makes it on first use, and
// SetBackend swaps it and then marks the top-level windows dirty. The off-screen backend draws
// nothing and appends its sounds to a log with a lock of its own, which TakeSoundLog empties.
std::mutex g_soundLock;
std::vector<std::string> g_soundLog;

void LogSound(std::string what) {
  std::lock_guard<std::mutex> g(g_soundLock);
  g_soundLog.push_back(std::move(what));
}

// Shows nothing; windows are read with CaptureWindow. Sounds are noted so
// tests can see what would have been heard.
class OffscreenBackend : public Backend {
 public:
  const char* Name() const override { return "offscreen"; }
  bool Shows() const override { return false; }
  void Present(HWND, const RECT&, const uint32_t*, int, int) override {}
  void Withdraw(HWND) override {}
  void Beep(UINT type) override { LogSound("beep:" + std::to_string(type)); }
  bool PlayFile(const std::string& hostPath, bool) override {
    // Opened only to learn whether the file can be read; an unreadable one returns false and
    // leaves no log entry.
    FILE* f = std::fopen(hostPath.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    LogSound("play:" + hostPath);
    return true;
  }
  void StopSound() override { LogSound("stop"); }
};

std::mutex g_backendLock;
std::unique_ptr<Backend> g_backend;

std::unique_ptr<Backend> DefaultBackend() {
  const char* want = std::getenv("VEXLO_UI_BACKEND");
  std::string name = want && *want ? want : "";
  if (name.empty()) {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    name = (x && *x) || (wl && *wl) ? "sdl" : "offscreen";
  }
  auto b = MakeBackend(name);
  // An unknown name or a null from MakeSdlBackend ends here too, so the result is never null and
  // CurrentBackend can dereference it.
  return b ? std::move(b) : std::make_unique<OffscreenBackend>();
}

}  // namespace

std::unique_ptr<Backend> MakeSdlBackend();  // SdlBackend.cpp

std::unique_ptr<Backend> MakeBackend(const std::string& name) {
  if (name == "offscreen") return std::make_unique<OffscreenBackend>();
  if (name == "sdl") return MakeSdlBackend();
  return nullptr;
}

void SetBackend(std::unique_ptr<Backend> backend) {
  // Declared outside both lock scopes, so the replaced backend is destroyed at return, after
  // g_backendLock and the window lock are released.
  std::unique_ptr<Backend> old;
  {
    std::lock_guard<std::mutex> g(g_backendLock);
    old = std::move(g_backend);
    g_backend = backend ? std::move(backend) : std::make_unique<OffscreenBackend>();
  }
  // What is shown is presented again to the new backend.
  auto& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  for (HWND t : s.topLevel) MarkDirtyLocked(t);
  ++s.paintGeneration;
}

Backend& CurrentBackend() {
  std::lock_guard<std::mutex> g(g_backendLock);
  if (!g_backend) g_backend = DefaultBackend();
  return *g_backend;
}

std::vector<std::string> TakeSoundLog() {
  std::lock_guard<std::mutex> g(g_soundLock);
  std::vector<std::string> r;
  // The swap leaves the log empty, so each entry is handed out once.
  r.swap(g_soundLog);
  return r;
}

}  // namespace vx::ui
