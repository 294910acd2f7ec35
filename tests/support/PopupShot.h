// A picture of a window as a person sees it with a popup over it (a message
// box): the window layer captures one window and its children, and a popup
// is a window of its own, so the popup's picture is laid over the window's
// where it stands on the screen.
#pragma once

#include <algorithm>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Ui.h"

namespace vxtest {

inline bool SaveWithPopup(HWND window, HWND popup, const std::string& hostPath) {
  vx::Image under, over;
  if (!vx::ui::CaptureWindow(window, under) || !vx::ui::CaptureWindow(popup, over)) return false;
  RECT w{}, p{};
  GetWindowRect(window, &w);
  GetWindowRect(popup, &p);
  const int dx = p.left - w.left, dy = p.top - w.top;
  for (int y = std::max(0, -dy); y < over.height && y + dy < under.height; ++y)
    for (int x = std::max(0, -dx); x < over.width && x + dx < under.width; ++x)
      under.pixels[static_cast<size_t>(y + dy) * static_cast<size_t>(under.width) + static_cast<size_t>(x + dx)] =
          over.pixels[static_cast<size_t>(y) * static_cast<size_t>(over.width) + static_cast<size_t>(x)];
  return vx::SavePng(under, hostPath);
}

}  // namespace vxtest
