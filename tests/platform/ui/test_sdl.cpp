// The SDL backend on a real X server (Xvfb): a painted frame shows, and what
// the display holds reads back as the same pixels we composed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "UiTestUtil.h"
#include "platform/ui/Backend.h"
#include "tests/support/TestSupport.h"

namespace {

// A child whose SDL cannot open the virtual display has nothing to test: it
// says so, and the parent skips with that reason.
bool OpenSdl() {
  auto backend = vx::ui::MakeBackend("sdl");
  if (!backend) {
    vxtest::NoteChildCannotRun("SDL cannot open the virtual display");
    return false;
  }
  vx::ui::SetBackend(std::move(backend));
  return true;
}

// Runs a child on a virtual display of `screen`: its result, or a skip with
// the reason when the display or SDL could not start.
#define EXPECT_DISPLAY_CHILD_PASSES(name, screen)                                                  \
  do {                                                                                           \
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed"; \
    const int pid = vxtest::SpawnChildOnVirtualDisplay(name, screen);                           \
    ASSERT_GE(pid, 0);                                                                           \
    std::string skip;                                                                            \
    const int code = vxtest::WaitDisplayChild(pid, skip);                                        \
    if (!skip.empty()) GTEST_SKIP() << skip;                                                     \
    EXPECT_EQ(code, 0);                                                                          \
  } while (0)

VEXLO_TEST_CHILD(sdl_frame) {
  if (!OpenSdl()) return vxtest::kChildCannotRun;
  HWND top = uitest::Make(RGB(200, 30, 30), RECT{0, 0, 64, 48});
  uitest::Make(RGB(20, 40, 220), RECT{8, 8, 40, 24}, top);
  HWND text = CreateWindowExW(0, u"EDIT", u"Vexlo", WS_CHILD | WS_VISIBLE, 4, 28, 56, 16, top, nullptr, nullptr,
                              nullptr);
  (void)text;
  vx::uitest::RunUntilIdle();
  vx::Image composed;
  if (!vx::ui::CaptureWindow(top, composed)) return 4;
  std::vector<uint32_t> shown;
  int w = 0, h = 0;
  if (!vx::ui::CurrentBackend().ReadBack(top, shown, w, h)) {
    std::fprintf(stderr, "no read-back\n");
    return 5;
  }
  if (w != composed.width || h != composed.height) return 6;
  long diff = 0;
  for (size_t i = 0; i < shown.size(); ++i) diff += (shown[i] & 0xFFFFFF) != (composed.pixels[i] & 0xFFFFFF);
  std::fprintf(stderr, "%ld of %zu pixels differ\n", diff, shown.size());
  DestroyWindow(top);
  vx::ui::SetBackend(nullptr);
  return diff == 0 ? 0 : 1;
}

// A popup menu is a window of its own on the display: what it shows reads
// back as the menu we drew, and Escape closes it with no choice.
VEXLO_TEST_CHILD(sdl_menu) {
  if (!OpenSdl()) return vxtest::kChildCannotRun;
  HWND top = uitest::Make(RGB(240, 240, 240), RECT{0, 0, 200, 160});
  vx::uitest::RunUntilIdle();
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING | MF_CHECKED, 1, u"First");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 2, u"Second");
  long diff = -1;
  vx::uitest::OnPopupMenu([&](const vx::uitest::PopupMenuSeen& s) {
    vx::uitest::KeyPress(VK_DOWN);
    vx::Image composed;
    std::vector<uint32_t> shown;
    int w = 0, h = 0;
    if (vx::ui::CaptureWindow(s.window, composed) && vx::ui::CurrentBackend().ReadBack(s.window, shown, w, h) &&
        w == composed.width && h == composed.height) {
      diff = 0;
      for (size_t i = 0; i < shown.size(); ++i) diff += (shown[i] & 0xFFFFFF) != (composed.pixels[i] & 0xFFFFFF);
    }
    vx::uitest::KeyPress(VK_ESCAPE);
    return false;
  });
  const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 20, 20, 0, top, nullptr);
  vx::uitest::OnPopupMenu(nullptr);
  DestroyMenu(menu);
  DestroyWindow(top);
  vx::ui::SetBackend(nullptr);
  std::fprintf(stderr, "menu: %ld pixels differ, chosen %d\n", diff, chosen);
  return diff == 0 && chosen == 0 ? 0 : 1;
}

TEST(SdlBackend, ShowsAPaintedFrameUnderXvfbAndReadsBackTheSamePixels) {
  EXPECT_DISPLAY_CHILD_PASSES("sdl_frame", "320x240x24");
}

TEST(SdlBackend, ShowsAPopupMenuUnderXvfbAndEscapeClosesIt) {
  EXPECT_DISPLAY_CHILD_PASSES("sdl_menu", "320x240x24");
}

}  // namespace
