// The SDL backend on a real X server (Xvfb): a painted frame shows, and what
// the display holds reads back as the same pixels we composed.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// What an input method gives SDL, pushed onto SDL's own queue as the method
// would (no input method runs on the virtual display): the focused window
// hears when the composition begins, once however often it changes, and
// when it ends, before the composed characters.
VEXLO_TEST_CHILD(sdl_composition) {
  if (!OpenSdl()) return vxtest::kChildCannotRun;
  HWND top = uitest::Make(RGB(240, 240, 240), RECT{0, 0, 100, 60});
  HWND field = uitest::Make(RGB(255, 255, 255), RECT{10, 10, 90, 30}, top);
  SetFocus(field);
  vx::uitest::RunUntilIdle();
  uitest::Log().clear();
  auto push = [](Uint32 type, const char* text) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_TEXTEDITING) {
      std::snprintf(e.edit.text, sizeof e.edit.text, "%s", text);
      e.edit.length = 0;
    } else {
      std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    }
    return SDL_PushEvent(&e) == 1;
  };
  // "ka", then "kana" being composed, then the chosen word.
  if (!push(SDL_TEXTEDITING, "\xE3\x81\x8B") || !push(SDL_TEXTEDITING, "\xE3\x81\x8B\xE3\x81\xAA") ||
      !push(SDL_TEXTINPUT, "\xE4\xBB\xAE")) {
    std::fprintf(stderr, "SDL took no event: %s\n", SDL_GetError());
    return 4;
  }
  std::vector<UINT> heard;
  const uint64_t start = vx::ClockNow();
  MSG msg;
  while (heard.size() < 3 && vx::ClockNow() - start < 20000) {
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The backend's thread posts what it took from SDL: wait for it.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      continue;
    }
    DispatchMessageW(&msg);
    heard.clear();
    for (const uitest::Seen& m : uitest::Log())
      if (m.hwnd == field &&
          (m.msg == WM_IME_STARTCOMPOSITION || m.msg == WM_IME_ENDCOMPOSITION || m.msg == WM_CHAR))
        heard.push_back(m.msg);
  }
  const std::vector<UINT> expected{WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION, WM_CHAR};
  std::fprintf(stderr, "heard %zu messages\n", heard.size());
  DestroyWindow(top);
  vx::ui::SetBackend(nullptr);
  return heard == expected ? 0 : 1;
}

TEST(SdlBackend, ShowsAPaintedFrameUnderXvfbAndReadsBackTheSamePixels) {
  EXPECT_DISPLAY_CHILD_PASSES("sdl_frame", "320x240x24");
}

TEST(SdlBackend, ShowsAPopupMenuUnderXvfbAndEscapeClosesIt) {
  EXPECT_DISPLAY_CHILD_PASSES("sdl_menu", "320x240x24");
}

TEST(SdlBackend, AnInputMethodsCompositionReachesTheFocusedWindow) {
  EXPECT_DISPLAY_CHILD_PASSES("sdl_composition", "320x240x24");
}

}  // namespace
