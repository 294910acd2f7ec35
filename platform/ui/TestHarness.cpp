#include <algorithm>
#include <cstdlib>

#include "platform/kernel/Clock.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"
#include "platform/window/TestHarness.h"

namespace vx::uitest {

namespace {

void PenAt(HWND hwnd, int x, int y, ui::Pen what) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  ui::InputPen(what, p);
  RunUntilIdle();
}

}  // namespace

void UseOffscreen() { ui::SetBackend(ui::MakeBackend("offscreen")); }

void KeyDown(UINT vk) {
  ui::InputKey(vk, true);
  RunUntilIdle();
}

void KeyUp(UINT vk) {
  ui::InputKey(vk, false);
  RunUntilIdle();
}

void KeyPress(UINT vk) {
  KeyDown(vk);
  KeyUp(vk);
}

void Type(std::u16string_view text) {
  for (char16_t c : text) ui::InputChar(c);
  RunUntilIdle();
}

void Scan(std::u16string_view data, std::u16string_view prefix, std::u16string_view suffix) {
  std::u16string all(prefix);
  all += data;
  all += suffix;
  Type(all);
}

void PenDown(HWND hwnd, int x, int y) { PenAt(hwnd, x, y, ui::Pen::Down); }
void PenMove(HWND hwnd, int x, int y) { PenAt(hwnd, x, y, ui::Pen::Move); }
void PenUp(HWND hwnd, int x, int y) { PenAt(hwnd, x, y, ui::Pen::Up); }

void Tap(HWND hwnd, int x, int y, DWORD holdMs) {
  POINT at{x, y};
  ClientToScreen(hwnd, &at);
  ui::InputPen(ui::Pen::Down, at);
  {
    // The hand that holds the pen is not held up by what its press brought
    // about: a box shown during the hold (under the re-entry injector, an exit
    // question at one of its pumps) waits for the user, who lifts the pen
    // before tapping it. The release can come at any wait of the hold.
    vx::reentry::Registration lift(
        "test: the pen lifted during a tap",
        [at] {
          if (!(GetAsyncKeyState(VK_LBUTTON) & 0x8000)) return false;
          ui::InputPen(ui::Pen::Up, at);
          return true;
        },
        vx::reentry::Kind::Answer);
    RunUntilIdle();
    Advance(holdMs);
  }
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) ui::InputPen(ui::Pen::Up, at);
  RunUntilIdle();
}

size_t RunUntilIdle() { return vx::wintest::RunUntilIdle(); }

size_t Advance(DWORD ms) { return vx::wintest::AdvanceClockAndRun(ms); }

bool SaveScreenshot(HWND hwnd, const std::string& hostPath) { return ui::SaveWindowPng(hwnd, hostPath); }

long DifferingPixels(const vx::Image& image, const std::string& referencePng) {
  FILE* f = std::fopen(referencePng.c_str(), "rb");
  if (!f) return -1;
  std::vector<BYTE> bytes;
  BYTE buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  vx::Image ref;
  if (!vx::DecodeImage(bytes.data(), bytes.size(), ref)) return -1;
  if (ref.width != image.width || ref.height != image.height) return -2;
  long diff = 0;
  for (size_t i = 0; i < ref.pixels.size(); ++i) diff += (ref.pixels[i] & 0xFFFFFF) != (image.pixels[i] & 0xFFFFFF);
  return diff;
}

long DifferingPixels(HWND hwnd, const std::string& referencePng) {
  vx::Image img;
  if (!ui::CaptureWindow(hwnd, img)) return -1;
  return DifferingPixels(img, referencePng);
}

}  // namespace vx::uitest
