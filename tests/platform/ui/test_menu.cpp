// Popup menus through the window layer: chosen by a tap or by keys as a
// person would, closed by Escape or a tap outside, placed by their alignment
// and kept on the screen, and drawn so that the marked and checked items show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/window/TestHarness.h"
#include "tests/platform/ui/UiTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using uitest::UiTest;
namespace ut = vx::uitest;

enum : UINT_PTR { kOpen = 10, kSave = 11, kGrey = 12, kExit = 13 };

struct MenuTest : UiTest {
  HWND owner = nullptr;
  HMENU menu = nullptr;
  ut::PopupMenuSeen seen{};
  void SetUp() override {
    UiTest::SetUp();
    owner = Keep(uitest::Make(RGB(240, 240, 240), RECT{0, 0, 240, 320}));
    SetActiveWindow(owner);
    SetFocus(owner);
    menu = CreatePopupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, kOpen, u"Open"));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_CHECKED, kSave, u"Save"));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_GRAYED, kGrey, u"Unavailable"));
    ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, kExit, u"Exit Session"));
  }
  void TearDown() override {
    ut::OnPopupMenu(nullptr);
    if (menu) DestroyMenu(menu);
    UiTest::TearDown();
  }
  // Opens the menu at (x, y); `act` plays the person's part once it shows.
  BOOL Track(UINT flags, int x, int y, std::function<void(const ut::PopupMenuSeen&)> act) {
    ut::OnPopupMenu([this, act](const ut::PopupMenuSeen& s) {
      seen = s;
      act(s);
      return false;
    });
    return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
  }
  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  static std::string Shot(const char* name) {
    const char* dir = std::getenv("VEXLO_SHOTS");
    return std::string(dir && *dir ? dir : vxtest::Root()) + "/" + name;
  }
};

TEST_F(MenuTest, ATapChoosesTheItemUnderThePen) {
  // Separators and greyed items cannot be chosen: the menu stays, and the
  // next tap on an item decides.
  struct Case {
    std::vector<int> taps;  // item positions tapped in turn
    UINT_PTR chosen;
  };
  const Case cases[] = {{{0}, kOpen}, {{1}, kSave}, {{4}, kExit}, {{3, 4}, kExit}, {{2, 0}, kOpen}};
  for (const Case& c : cases) {
    const BOOL r = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen& s) {
      for (int i : c.taps) {
        const POINT p = Centre(s.rects[static_cast<size_t>(i)]);
        ut::Tap(s.window, p.x, p.y);
      }
    });
    EXPECT_EQ(static_cast<UINT_PTR>(r), c.chosen) << "first tap on item " << c.taps[0];
    EXPECT_FALSE(IsWindow(seen.window));
    EXPECT_EQ(GetActiveWindow(), owner);
    EXPECT_EQ(GetFocus(), owner);
    EXPECT_EQ(GetCapture(), nullptr);
  }
  EXPECT_EQ(seen.items, (std::vector<std::u16string>{u"Open", u"Save", u"Unavailable", u"", u"Exit Session"}));
}

TEST_F(MenuTest, ATapOutsideClosesWithNoChoiceAndReachesNothingElse) {
  uitest::Log().clear();
  const BOOL r = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen&) { ut::Tap(owner, 200, 300); });
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(IsWindow(seen.window));
  // The pen down that closed the menu is the menu's: the owner never saw it.
  EXPECT_TRUE(uitest::Of({WM_LBUTTONDOWN}).empty());
}

TEST_F(MenuTest, KeysMarkAndChooseSkippingWhatCannotBeChosen) {
  struct Case {
    std::vector<UINT> keys;
    UINT_PTR chosen;
  };
  const Case cases[] = {
      {{VK_DOWN, VK_RETURN}, kOpen},
      {{VK_DOWN, VK_DOWN, VK_RETURN}, kSave},
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, kExit},           // past the greyed item and the separator
      {{VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, kOpen},  // wraps round
      {{VK_UP, VK_RETURN}, kExit},                               // from nothing marked: the last
      {{VK_DOWN, VK_ESCAPE}, 0},
  };
  for (const Case& c : cases) {
    const BOOL r = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen&) {
      ut::KeyPress(VK_RETURN);  // nothing marked yet: Enter chooses nothing
      for (UINT k : c.keys) ut::KeyPress(k);
    });
    EXPECT_EQ(static_cast<UINT_PTR>(r), c.chosen) << c.keys.size() << " keys";
    EXPECT_FALSE(IsWindow(seen.window));
  }
}

TEST_F(MenuTest, WithoutReturnCmdTheOwnerGetsTheCommand) {
  uitest::Log().clear();
  const BOOL r = Track(0, 20, 20, [&](const ut::PopupMenuSeen& s) {
    const POINT p = Centre(s.rects[4]);
    ut::Tap(s.window, p.x, p.y);
  });
  EXPECT_TRUE(r);
  ut::RunUntilIdle();
  auto commands = uitest::Of({WM_COMMAND});
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].wParam, kExit);
  // TPM_NONOTIFY: the choice is not posted.
  uitest::Log().clear();
  EXPECT_TRUE(Track(TPM_NONOTIFY, 20, 20, [&](const ut::PopupMenuSeen&) {
    ut::KeyPress(VK_DOWN);
    ut::KeyPress(VK_RETURN);
  }));
  ut::RunUntilIdle();
  EXPECT_TRUE(uitest::Of({WM_COMMAND}).empty());
}

TEST_F(MenuTest, AlignmentPlacesTheMenuAndTheScreenKeepsItWhole) {
  RECT rc{};
  struct Case {
    UINT flags;
    int x, y;
    bool rightEdgeAtX, bottomEdgeAtY;
  };
  const Case cases[] = {{TPM_LEFTALIGN | TPM_TOPALIGN, 30, 40, false, false},
                        {TPM_RIGHTALIGN | TPM_BOTTOMALIGN, 230, 290, true, true}};
  for (const Case& c : cases) {
    Track(c.flags | TPM_RETURNCMD, c.x, c.y, [&](const ut::PopupMenuSeen& s) {
      GetWindowRect(s.window, &rc);
      ut::KeyPress(VK_ESCAPE);
    });
    EXPECT_EQ(c.rightEdgeAtX ? rc.right : rc.left, c.x);
    EXPECT_EQ(c.bottomEdgeAtY ? rc.bottom : rc.top, c.y);
  }
  // Opened at the bottom right corner with top-left alignment: moved back in.
  Track(TPM_RETURNCMD, 239, 319, [&](const ut::PopupMenuSeen& s) {
    GetWindowRect(s.window, &rc);
    ut::KeyPress(VK_ESCAPE);
  });
  EXPECT_EQ(rc.right, 240);
  EXPECT_EQ(rc.bottom, 320);
}

TEST_F(MenuTest, TheMarkedItemIsHighlightedAndTheCheckedOneTicked) {
  COLORREF marked = 0, plain = 0, tick = 0, untickedColumn = 0;
  Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen& s) {
    ut::KeyPress(VK_DOWN);
    ut::KeyPress(VK_DOWN);  // "Save", the checked item
    EXPECT_TRUE(ut::SaveScreenshot(s.window, Shot("menu-marked.png")));
    const RECT& save = s.rects[1];
    const RECT& open = s.rects[0];
    marked = uitest::PixelAt(s.window, save.right - 3, save.top + 2);
    plain = uitest::PixelAt(s.window, open.right - 3, open.top + 2);
    // The tick crosses the middle of the check column.
    for (int x = save.left; x < save.left + 20 && tick != RGB(255, 255, 255); ++x)
      for (int y = save.top; y < save.bottom; ++y)
        if (uitest::PixelAt(s.window, x, y) == RGB(255, 255, 255)) tick = RGB(255, 255, 255);
    for (int x = open.left; x < open.left + 20; ++x)
      for (int y = open.top; y < open.bottom; ++y)
        if (uitest::PixelAt(s.window, x, y) != RGB(255, 255, 255)) untickedColumn = 1;
    ut::KeyPress(VK_ESCAPE);
  });
  EXPECT_EQ(marked, static_cast<COLORREF>(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_EQ(plain, RGB(255, 255, 255));
  EXPECT_EQ(tick, RGB(255, 255, 255));
  EXPECT_EQ(untickedColumn, 0u) << "an unchecked item's column stays empty";
}

TEST_F(MenuTest, ARightToLeftOwnersMenuIsMirrored) {
  SetWindowLongW(owner, GWL_EXSTYLE, GetWindowLongW(owner, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  COLORREF leftColumn = 0, rightColumn = 0;
  const BOOL r = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen& s) {
    EXPECT_TRUE(GetWindowLongW(s.window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    ut::KeyPress(VK_DOWN);
    ut::KeyPress(VK_DOWN);
    EXPECT_TRUE(ut::SaveScreenshot(s.window, Shot("menu-right-to-left.png")));
    // The tick of "Save" (marked: white on the highlight) stands at the right.
    const RECT& save = s.rects[1];
    for (int y = save.top; y < save.bottom; ++y) {
      for (int x = save.left; x < save.left + 20; ++x)
        if (uitest::PixelAt(s.window, x, y) == RGB(255, 255, 255)) leftColumn = 1;
      for (int x = save.right - 20; x < save.right; ++x)
        if (uitest::PixelAt(s.window, x, y) == RGB(255, 255, 255)) rightColumn = 1;
    }
    const POINT p = Centre(s.rects[4]);
    ut::Tap(s.window, p.x, p.y);
  });
  EXPECT_EQ(static_cast<UINT_PTR>(r), kExit);
  EXPECT_EQ(rightColumn, 1u);
  EXPECT_EQ(leftColumn, 0u);
}

TEST_F(MenuTest, HandlesAreCheckedAndCheckMarksChange) {
  EXPECT_EQ(GetMenuItemCount(menu), 5);
  EXPECT_EQ(CheckMenuItem(menu, kSave, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(CheckMenuItem(menu, 0, MF_BYPOSITION | MF_CHECKED), static_cast<DWORD>(MF_UNCHECKED));
  EXPECT_EQ(CheckMenuItem(menu, 99, MF_CHECKED), static_cast<DWORD>(-1));
  HMENU gone = CreatePopupMenu();
  ASSERT_TRUE(DestroyMenu(gone));
  EXPECT_FALSE(DestroyMenu(gone));
  EXPECT_FALSE(AppendMenuW(gone, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  EXPECT_FALSE(TrackPopupMenu(gone, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
  // An empty menu does not open.
  HMENU empty = CreatePopupMenu();
  EXPECT_FALSE(TrackPopupMenu(empty, TPM_RETURNCMD, 0, 0, 0, owner, nullptr));
  DestroyMenu(empty);
}

TEST_F(MenuTest, TheMenuIsDrawnAndMeasuredInItsOwnersFont) {
  // Without a font of its owner's the default GUI font; an owner that
  // answers WM_GETFONT (here an edit field given a large font) lends its own,
  // and every item grows with it.
  const BOOL none = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen&) { ut::KeyPress(VK_ESCAPE); });
  EXPECT_EQ(none, 0);
  const ut::PopupMenuSeen plain = seen;
  EXPECT_EQ(plain.font, nullptr);
  HWND field = Keep(CreateWindowExW(0, u"EDIT", u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 30, owner, nullptr, nullptr,
                                    nullptr));
  ASSERT_NE(field, nullptr);
  HFONT big = CreateFontW(-30, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"DejaVu Sans");
  ASSERT_NE(big, nullptr);
  SendMessageW(field, WM_SETFONT, reinterpret_cast<WPARAM>(big), 0);
  ut::OnPopupMenu([this](const ut::PopupMenuSeen& s) {
    seen = s;
    EXPECT_TRUE(ut::SaveScreenshot(s.window, Shot("menu-owner-font.png")));
    ut::KeyPress(VK_ESCAPE);
    return false;
  });
  TrackPopupMenu(menu, TPM_RETURNCMD, 20, 20, 0, field, nullptr);
  EXPECT_EQ(seen.font, big);
  ASSERT_EQ(seen.rects.size(), plain.rects.size());
  const auto height = [](const RECT& r) { return r.bottom - r.top; };
  EXPECT_GE(height(seen.rects[0]), height(plain.rects[0]) + 15) << "the items are as tall as the font asks";
  EXPECT_GT(seen.rects[4].right - seen.rects[4].left, plain.rects[4].right - plain.rects[4].left);
  DestroyWindow(field);
  DeleteObject(big);
}

TEST_F(MenuTest, AQuitEndsTheMenuAndStaysQueued) {
  const BOOL r = Track(TPM_RETURNCMD, 20, 20, [&](const ut::PopupMenuSeen&) { PostQuitMessage(3); });
  EXPECT_EQ(r, 0);
  int code = 0;
  EXPECT_TRUE(vx::wintest::QuitPending(&code));
  EXPECT_EQ(code, 3);
  MSG m;
  PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

}  // namespace
