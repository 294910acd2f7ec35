// The SDL backend on a real X server (Xvfb): a painted frame shows, and what
// the display holds reads back as the same pixels we composed.
#include <cstdio>
#include <cstdlib>

#include "UiTestUtil.h"
#include "platform/ui/Backend.h"
#include "tests/support/TestSupport.h"

namespace {

VEXLO_TEST_CHILD(sdl_frame) {
  auto backend = vx::ui::MakeBackend("sdl");
  if (!backend) {
    std::fprintf(stderr, "SDL cannot open the display\n");
    return 3;
  }
  vx::ui::SetBackend(std::move(backend));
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
  auto backend = vx::ui::MakeBackend("sdl");
  if (!backend) return 3;
  vx::ui::SetBackend(std::move(backend));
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
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  const int pid = vxtest::SpawnChildOnVirtualDisplay("sdl_frame", "320x240x24");
  ASSERT_GE(pid, 0);
  EXPECT_EQ(vxtest::WaitChild(pid, 120000), 0);
}

TEST(SdlBackend, ShowsAPopupMenuUnderXvfbAndEscapeClosesIt) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string self = vxtest::SelfPath();
    setenv("VEXLO_UI_BACKEND", "sdl", 1);
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);  // as above: SDL's own allocations
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 320x240x24", self.c_str(), "--vexlo-child=sdl_menu",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  EXPECT_EQ(vxtest::WaitChild(pid, 120000), 0);
}

}  // namespace
