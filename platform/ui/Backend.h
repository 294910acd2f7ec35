// Where the windows people see end up. One backend serves the process:
// - "offscreen": nothing is shown; windows are read with CaptureWindow and
//   saved as PNG. The default in tests and whenever there is no display.
// - "sdl": every shown top-level window becomes a window on the person's
//   screen (X11 or Wayland, through SDL2), showing our pixels; their keys,
//   text, mouse and touch come back as input (vx::ui::Input*).
// The choice: VEXLO_UI_BACKEND=offscreen|sdl when set, else sdl when DISPLAY
// or WAYLAND_DISPLAY is set and SDL can open it, else offscreen. Tests pick
// one with SetBackend before their first window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/Window.h"

namespace vx::ui {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* Name() const = 0;
  // Whether anything is shown (when not, windows are not composed to present).
  virtual bool Shows() const { return true; }
  // A top-level window's pixels (0x00RRGGBB, top row first) at its screen
  // position, after each paint that changed them; called on the window's thread.
  virtual void Present(HWND top, const RECT& screenRect, const uint32_t* pixels, int width, int height) = 0;
  // The window is no longer shown (hidden or destroyed).
  virtual void Withdraw(HWND top) = 0;
  virtual void Beep(UINT type) = 0;
  // Plays a sound file (a host path); false when it cannot be read.
  virtual bool PlayFile(const std::string& hostPath, bool wait) = 0;
  virtual void StopSound() = 0;
  // The system clipboard of the person's desktop, when there is one.
  virtual void ClipboardTextChanged(const std::u16string& /*text*/) {}
  // Reads back what the screen shows of a presented window (tests of a real
  // display); false when the backend cannot.
  virtual bool ReadBack(HWND /*top*/, std::vector<uint32_t>& /*pixels*/, int& /*width*/, int& /*height*/) {
    return false;
  }
};

// Replaces the backend (null: the off-screen one).
void SetBackend(std::unique_ptr<Backend> backend);
Backend& CurrentBackend();
// A new backend by name; null when it cannot start (no display, no SDL).
std::unique_ptr<Backend> MakeBackend(const std::string& name);

// What the off-screen backend heard, for tests: "beep:<type>", "play:<path>",
// "stop", in order.
std::vector<std::string> TakeSoundLog();

}  // namespace vx::ui
