// The command bar's menu set in a real client, through the window layer: the
// toggle and the four buttons with their pictures, the options menu and the
// input-method menu opened by taps and chosen by taps and keys, the pressed
// look drawn with the bar's skin, and a server button's picture that the
// server sends after the button.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <string>

#include "client/ui/CapiSip.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Resource.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;
namespace ui = vx::uitest;

namespace {

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : vxtest::Root()) + "/" + name + ".png";
}

// What a person sees: the main window with the open menu over it.
bool SaveWithMenu(HWND main, HWND menu, const std::string& name) {
  vx::Image screen, popup;
  if (!vx::ui::CaptureWindow(main, screen) || !vx::ui::CaptureWindow(menu, popup)) return false;
  RECT m{}, p{};
  GetWindowRect(main, &m);
  GetWindowRect(menu, &p);
  for (int y = 0; y < popup.height; ++y)
    for (int x = 0; x < popup.width; ++x) {
      const int sx = p.left - m.left + x, sy = p.top - m.top + y;
      if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) continue;
      screen.pixels[static_cast<size_t>(sy) * screen.width + sx] = popup.pixels[static_cast<size_t>(y) * popup.width + x];
    }
  return vx::SavePng(screen, ShotPath(name));
}

// Stored pictures by name, as the system database would hold them, and the
// requests for the ones it does not hold.
class PictureShell : public RecordingShell {
 public:
  bool ReadSysImage(const WCHAR* name, CbyteBuf& out) override {
    out.Empty();
    auto it = pictures.find(name);
    if (it == pictures.end()) return false;
    out.WriteRaw(it->second.data(), static_cast<LONG>(it->second.size()));
    return true;
  }
  void RequestStoreObject(SHORT tag, const WCHAR* name) override { requests.push_back({tag, name}); }
  std::map<std::u16string, Bytes> pictures;
  std::vector<std::pair<SHORT, std::u16string>> requests;
};

Bytes ResourceBytes(int id) {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_RCDATA);
  HGLOBAL data = res ? LoadResource(nullptr, res) : nullptr;
  const BYTE* p = data ? static_cast<const BYTE*>(LockResource(data)) : nullptr;
  return p ? Bytes(p, p + SizeofResource(nullptr, res)) : Bytes();
}

class CommandBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    Feed(client, LoginScreen());
    Feed(client, Packet().U8('k').U8(1));
    // The bar is made without waiting for the input methods; it is told
    // once they are listed.
    ASSERT_TRUE(g_apiSip.WaitReady());
    ui::RunUntilIdle();
    ASSERT_TRUE(bar().IsShown());
  }
  void TearDown() override {
    ui::OnPopupMenu(nullptr);
    CloseWindowed(client);
  }
  CuiCommandBar& bar() { return client.CommandBar(); }
  void TapRect(RECT r) {
    ui::Advance(1000);  // apart from the last tap: no double tap
    ui::Tap(bar().Handle(), (r.left + r.right) / 2 - bar().ScrollOffset(), (r.top + r.bottom) / 2);
    ui::Advance(CuiCommandBar::kPressedMs);
  }
  void ToMenuSet() {
    if (!bar().InMenuMode()) TapRect(bar().ToggleRect());
    ASSERT_TRUE(bar().InMenuMode());
  }
  int MenuButton(int type) {
    const auto& set = bar().MenuButtons();
    for (size_t i = 0; i < set.size(); ++i)
      if (set[i]->type == type) return static_cast<int>(i);
    return -1;
  }
  // Taps a button of the menu set; `act` plays the person at the menu it opens.
  ui::PopupMenuSeen OpenMenu(int type, std::function<void(const ui::PopupMenuSeen&)> act) {
    ui::PopupMenuSeen seen{};
    ui::OnPopupMenu([&](const ui::PopupMenuSeen& s) {
      seen = s;
      act(s);
      return false;
    });
    const int i = MenuButton(type);
    EXPECT_GE(i, 0);
    if (i >= 0) TapRect(bar().MenuButtons()[static_cast<size_t>(i)]->rect);
    ui::OnPopupMenu(nullptr);
    return seen;
  }
  static void TapItem(const ui::PopupMenuSeen& s, size_t i) {
    ui::Tap(s.window, (s.rects[i].left + s.rects[i].right) / 2, (s.rects[i].top + s.rects[i].bottom) / 2);
  }

  PictureShell shell;
  CappClient client{&shell};
};

}  // namespace

// The end of a session (255 243) hides the bar with the session's other
// windows; the next session's command shows it again.
TEST_F(CommandBar, TheEndOfASessionHidesTheBarWithTheOtherWindows) {
  ASSERT_TRUE(IsWindowVisible(bar().Handle()));
  Feed(client, Packet().U8(0xFF).U8(0xF3));
  EXPECT_EQ(shell.exits, std::vector<bool>{true});
  EXPECT_FALSE(IsWindowVisible(client.GetBackgroundWindow()));
  EXPECT_FALSE(bar().IsShown());
  EXPECT_FALSE(IsWindowVisible(bar().Handle()));
  Feed(client, Packet().U8('k').U8(1));
  EXPECT_TRUE(bar().IsShown());
  EXPECT_TRUE(IsWindowVisible(bar().Handle()));
}

TEST_F(CommandBar, TheMenuSetHasItsFourButtonsEachWithItsPicture) {
  const auto& set = bar().MenuButtons();
  ASSERT_EQ(set.size(), 4u) << "the device has a panel and five input methods";
  const struct {
    int type;
    const char16_t* caption;
  } expected[] = {{CuiCommandButton::kKeyboard, u"Keyboard"},
                  {CuiCommandButton::kInputMode, u"Input Mode"},
                  {CuiCommandButton::kOptions, u"Options"},
                  {CuiCommandButton::kSettings, u"Settings"}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(set[i]->type, expected[i].type);
    EXPECT_EQ(std::u16string(set[i]->caption.GetText()), expected[i].caption);
    int w = 0, h = 0;
    ASSERT_TRUE(set[i]->image.IsLoaded()) << i;
    set[i]->image.GetSize(w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
  }
  int w = 0, h = 0;
  ASSERT_TRUE(bar().ToggleImage().IsLoaded());
  bar().ToggleImage().GetSize(w, h);
  EXPECT_EQ(w, 16);
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar-server-set")));
  ToMenuSet();
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar-menu-set")));
}

TEST_F(CommandBar, WithOneInputMethodThereIsNoInputModeAndWithoutAPanelNoKeyboard) {
  HWND main = client.GetMainWindow();
  CuiCommandBar plain(&main, &client.GetTheme());
  ASSERT_TRUE(plain.Create(false, 1));
  std::vector<int> types;
  for (auto& b : plain.MenuButtons()) types.push_back(b->type);
  EXPECT_EQ(types, (std::vector<int>{CuiCommandButton::kOptions, CuiCommandButton::kSettings}));
}

TEST_F(CommandBar, OptionsOffersResetAndExitAboveTheBarsRightCorner) {
  ToMenuSet();
  RECT barRect{}, menuRect{};
  GetWindowRect(bar().Handle(), &barRect);
  // Escape: nothing happens.
  auto seen = OpenMenu(CuiCommandButton::kOptions, [&](const ui::PopupMenuSeen& s) {
    GetWindowRect(s.window, &menuRect);
    ui::RunUntilIdle();
    EXPECT_TRUE(SaveWithMenu(client.GetMainWindow(), s.window, "command-bar-options-menu"));
    ui::KeyPress(VK_ESCAPE);
  });
  EXPECT_EQ(seen.items, (std::vector<std::u16string>{u"Reset Connection", u"", u"Exit Session"}));
  EXPECT_EQ(menuRect.right, barRect.right);
  EXPECT_EQ(menuRect.bottom, barRect.top);
  EXPECT_EQ(shell.resets, 0);
  EXPECT_TRUE(shell.exits.empty());
  // A tap on "Reset Connection" resets the link.
  OpenMenu(CuiCommandButton::kOptions, [&](const ui::PopupMenuSeen& s) { TapItem(s, 0); });
  EXPECT_EQ(shell.resets, 1);
  EXPECT_TRUE(shell.exits.empty());
  // Down past the separator to "Exit Session", Enter: the session ends, asking first.
  OpenMenu(CuiCommandButton::kOptions, [&](const ui::PopupMenuSeen&) {
    ui::KeyPress(VK_DOWN);
    ui::KeyPress(VK_DOWN);
    ui::KeyPress(VK_RETURN);
  });
  EXPECT_EQ(shell.resets, 1);
  EXPECT_EQ(shell.exits, (std::vector<bool>{true}));
  // A tap outside closes it with nothing done; the bar takes taps again.
  OpenMenu(CuiCommandButton::kOptions, [&](const ui::PopupMenuSeen&) { ui::Tap(client.GetMainWindow(), 10, 10); });
  EXPECT_EQ(shell.resets, 1);
  EXPECT_EQ(shell.exits.size(), 1u);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetActiveWindow(), client.GetMainWindow());
}

TEST_F(CommandBar, InputModeListsTheMethodsWithTheCurrentCheckedAndSwitches) {
  ToMenuSet();
  const Bytes current = [] {
    Packet p;
    p.U8(114).Str("Alpha");
    return p.b;
  }();
  shell.replies.clear();
  Feed(client, Packet().U8('r'));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, current);
  RECT barRect{}, menuRect{};
  GetWindowRect(bar().Handle(), &barRect);
  auto seen = OpenMenu(CuiCommandButton::kInputMode, [&](const ui::PopupMenuSeen& s) {
    GetWindowRect(s.window, &menuRect);
    ui::RunUntilIdle();
    EXPECT_TRUE(SaveWithMenu(client.GetMainWindow(), s.window, "command-bar-input-mode-menu"));
    TapItem(s, 4);
  });
  EXPECT_EQ(seen.items,
            (std::vector<std::u16string>{u"FullAlpha", u"FullAlphaNum", u"Alpha", u"AlphaNum", u"Num"}));
  EXPECT_EQ(seen.checked, (std::vector<bool>{false, false, true, false, false}));
  const RECT button = bar().MenuButtons()[static_cast<size_t>(MenuButton(CuiCommandButton::kInputMode))]->rect;
  EXPECT_EQ(menuRect.bottom, barRect.top + button.top) << "opens upwards from the button";
  // The engine asks which is current: the one chosen, byte for byte.
  shell.replies.clear();
  Feed(client, Packet().U8('r'));
  ASSERT_EQ(shell.replies.size(), 1u);
  Packet num;
  num.U8(114).Str("Num");
  EXPECT_EQ(shell.replies[0].bytes, num.b);
  EXPECT_FALSE(g_apiSip.IsShown()) << "the panel stays as it was: hidden";
  // By keys, from the end: Up marks the last, Up again "AlphaNum".
  seen = OpenMenu(CuiCommandButton::kInputMode, [&](const ui::PopupMenuSeen&) {
    ui::KeyPress(VK_UP);
    ui::KeyPress(VK_UP);
    ui::KeyPress(VK_RETURN);
  });
  EXPECT_EQ(seen.checked, (std::vector<bool>{false, false, false, false, true}));
  shell.replies.clear();
  Feed(client, Packet().U8('r'));
  Packet alphaNum;
  alphaNum.U8(114).Str("AlphaNum");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, alphaNum.b);
  // The program's one controller keeps the choice: back as it was for the tests after.
  Feed(client, Packet().U8('p').Str("Alpha"));
}

// The panel shown by the host stays shown across a choice in the menu: the
// menu puts the panel back as it last knew it, which the panel's own report
// of its change keeps up to date.
TEST_F(CommandBar, AChoiceInTheInputModeMenuLeavesAShownPanelShown) {
  ToMenuSet();
  Feed(client, Packet().U8('o').U8(1));
  ui::RunUntilIdle();
  ASSERT_TRUE(g_apiSip.IsShown());
  OpenMenu(CuiCommandButton::kInputMode, [&](const ui::PopupMenuSeen& s) { TapItem(s, 3); });
  ui::RunUntilIdle();
  EXPECT_TRUE(g_apiSip.IsShown());
  Feed(client, Packet().U8('o').U8(0));
  ui::RunUntilIdle();
  EXPECT_FALSE(g_apiSip.IsShown());
  OpenMenu(CuiCommandButton::kInputMode, [&](const ui::PopupMenuSeen& s) { TapItem(s, 2); });
  ui::RunUntilIdle();
  EXPECT_FALSE(g_apiSip.IsShown());
  Feed(client, Packet().U8('p').Str("Alpha"));
}

TEST_F(CommandBar, ThePressedLookIsTheSkinsFrame) {
  ToMenuSet();
  const int i = MenuButton(CuiCommandButton::kKeyboard);
  ASSERT_GE(i, 0);
  const RECT r = bar().MenuButtons()[static_cast<size_t>(i)]->rect;
  ui::Advance(1000);
  ui::PenDown(bar().Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_EQ(bar().PressedIndex(), i);
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar-pressed")));
  HDC dc = GetDC(bar().Handle());
  // The frame of the skins' style 7 along the raised top edge and down the
  // sides; inside, the pressed colour.
  const COLORREF frame = RGB(0x00, 0x79, 0x6B);
  const int mid = (r.left + r.right) / 2, top = r.top - 1;
  EXPECT_EQ(GetPixel(dc, mid, top) & 0xFFFFFF, frame);
  EXPECT_EQ(GetPixel(dc, r.left, (r.top + r.bottom) / 2) & 0xFFFFFF, frame);
  EXPECT_EQ(GetPixel(dc, r.right - 1, (r.top + r.bottom) / 2) & 0xFFFFFF, frame);
  const COLORREF inside = GetPixel(dc, r.left + 2, top + 2) & 0xFFFFFF;
  EXPECT_NE(inside, frame);
  ReleaseDC(bar().Handle(), dc);
  // Held too long for a tap: nothing is performed, the look goes.
  ui::Advance(300);
  ui::PenUp(bar().Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ui::Advance(CuiCommandBar::kPressedMs);
  EXPECT_EQ(bar().PressedIndex(), -2);
}

TEST_F(CommandBar, AServerButtonsPictureThatArrivesLaterIsShown) {
  const Bytes picture = ResourceBytes(710);
  ASSERT_FALSE(picture.empty());
  shell.pictures[u"box.png"] = picture;
  Packet p;
  p.U8('h').I16(-1).Str("PICK").Str("Pick").Str("box.png");
  p.U8('h').I16(-1).Str("LOAD").Str("Load").Str("truck.png");
  Feed(client, p);
  ui::RunUntilIdle();
  const auto& set = bar().ServerButtons();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_TRUE(set[0]->image.IsLoaded()) << "stored already";
  EXPECT_FALSE(set[1]->image.IsLoaded()) << "not stored yet";
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0], (std::pair<SHORT, std::u16string>{0, u"truck.png"}));
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar-picture-missing")));
  // The server's record arrives for the asker (id 0): the button shows it.
  // Another name changes nothing.
  shell.pictures[u"truck.png"] = picture;
  client.OnStoreRecordUpdated(0, u"other.png");
  EXPECT_FALSE(set[1]->image.IsLoaded());
  client.OnStoreRecordUpdated(0, u"truck.png");
  EXPECT_TRUE(set[1]->image.IsLoaded());
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar-picture-arrived")));
  // Its picture area is no longer the bar's plain fill.
  HDC dc = GetDC(bar().Handle());
  const RECT r = set[1]->rect;
  const COLORREF fill = GetPixel(dc, r.left + 3, r.top + 2) & 0xFFFFFF;
  long inked = 0;
  for (int y = r.top + 2; y < r.bottom - 14; ++y)
    for (int x = r.left + 2; x < r.right - 2; ++x) inked += (GetPixel(dc, x, y) & 0xFFFFFF) != fill;
  ReleaseDC(bar().Handle(), dc);
  EXPECT_GT(inked, 20);
}

TEST_F(CommandBar, OnHighResolutionScreensEachPictureHasItsOwnTwin) {
  g_apiDPI.Init(2.0);
  HWND main = client.GetMainWindow();
  CuiCommandBar big(&main, &client.GetTheme());
  const bool created = big.Create(true, 5);
  g_apiDPI.Init(1.0);
  ASSERT_TRUE(created);
  int w = 0, h = 0;
  ASSERT_TRUE(big.ToggleImage().IsLoaded());
  big.ToggleImage().GetSize(w, h);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  // The toggle's twin is its own picture, not the keyboard's at the next id.
  const Bytes keyboard = ResourceBytes(102), toggleTwin = ResourceBytes(201);
  ASSERT_FALSE(keyboard.empty());
  ASSERT_FALSE(toggleTwin.empty());
  EXPECT_NE(keyboard, toggleTwin);
  ASSERT_EQ(big.MenuButtons().size(), 4u);
  for (auto& m : big.MenuButtons()) {
    ASSERT_TRUE(m->image.IsLoaded());
    m->image.GetSize(w, h);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
  }
}

namespace {

// A device whose methods include one of the family that cannot be switched
// to from the menu.
class StandInSip : public CapiSip {
 public:
  explicit StandInSip(std::vector<const char16_t*> names) : m_names(std::move(names)) {}
  ~StandInSip() override { TerminateThread(kReadyMs); }  // the worker calls into this object

 protected:
  void EnumerateMethods(std::vector<ImeInfo>& out) override {
    int mode = 2;
    for (const char16_t* n : m_names) {
      ImeInfo info;
      info.name.SetText(n);
      info.mode = mode++;
      out.push_back(std::move(info));
    }
  }

 private:
  std::vector<const char16_t*> m_names;
};

}  // namespace

TEST_F(CommandBar, AMethodTheMenuCannotSwitchToRefusesTheWholeMenu) {
  HWND main = client.GetMainWindow();
  int menus = 0;
  ui::OnPopupMenu([&](const ui::PopupMenuSeen&) {
    ++menus;
    return true;
  });
  {
    StandInSip sip({u"Alpha", u"vrc89 Wedge", u"Num"});
    ASSERT_TRUE(sip.Attach(&main, &client.GetTheme()));
    ui::TakeMessageBoxes();
    ui::AnswerMessageBoxes({IDOK});
    EXPECT_FALSE(sip.SetInputMethod(10, 200));
    const auto boxes = ui::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"This option is not supported on this device.");
    EXPECT_EQ(boxes[0].caption, u"");
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST);
    EXPECT_EQ(menus, 0);
    sip.Detach(main);
  }
  {
    // Without it the menu opens (and is ended unanswered here).
    StandInSip sip({u"Alpha", u"Num"});
    ASSERT_TRUE(sip.Attach(&main, &client.GetTheme()));
    EXPECT_FALSE(sip.SetInputMethod(10, 200));
    EXPECT_EQ(menus, 1);
    EXPECT_TRUE(ui::TakeMessageBoxes().empty());
    sip.Detach(main);
  }
}

namespace {

// A device whose input methods take long to list: the listing waits until
// the test lets it go, or, should the bar wait for it, until a watchdog does
// (which the test then sees).
class SlowSip : public CapiSip {
 public:
  ~SlowSip() override {
    Release(false);
    TerminateThread(kReadyMs);
    if (m_watchdog.joinable()) m_watchdog.join();
  }
  void StartWatchdog() {
    m_watchdog = std::thread([this] {
      std::unique_lock<std::mutex> g(m_lock);
      if (!m_cv.wait_for(g, std::chrono::seconds(3), [this] { return m_released; })) {
        m_byWatchdog = true;
        m_released = true;
        m_cv.notify_all();
      }
    });
  }
  void Release(bool byTest = true) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_released && byTest) m_byTest = true;
    m_released = true;
    m_cv.notify_all();
  }
  bool ReleasedByWatchdog() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_byWatchdog;
  }

 protected:
  void EnumerateMethods(std::vector<ImeInfo>& out) override {
    {
      std::unique_lock<std::mutex> g(m_lock);
      m_cv.wait(g, [this] { return m_released; });
    }
    int mode = 2;
    for (const char16_t* n : {u"Alpha", u"Num", u"AlphaNum"}) {
      ImeInfo info;
      info.name.SetText(n);
      info.mode = mode++;
      out.push_back(std::move(info));
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_released = false, m_byWatchdog = false, m_byTest = false;
  std::thread m_watchdog;
};

}  // namespace

TEST_F(CommandBar, TheBarIsMadeWithoutWaitingForASlowListOfInputMethods) {
  HWND main = client.GetMainWindow();
  SlowSip sip;
  sip.StartWatchdog();
  ASSERT_TRUE(sip.Attach(&main, &client.GetTheme()));
  CuiCommandBar slow(&main, &client.GetTheme());
  slow.UseInputPanel(&sip);
  ASSERT_TRUE(slow.Create(true));
  EXPECT_FALSE(sip.ReleasedByWatchdog()) << "making the bar waited for the list";
  EXPECT_FALSE(sip.IsListed());
  // Meanwhile the set has what is known, and the bar answers taps.
  std::vector<int> types;
  for (auto& b : slow.MenuButtons()) types.push_back(b->type);
  EXPECT_EQ(types, (std::vector<int>{CuiCommandButton::kKeyboard, CuiCommandButton::kOptions,
                                     CuiCommandButton::kSettings}));
  slow.ApplyTheme();
  RECT area{};
  GetClientRect(main, &area);
  slow.Place(area);
  slow.Show(true);
  ui::Tap(slow.Handle(), (slow.ToggleRect().left + slow.ToggleRect().right) / 2, 5);
  ui::Advance(CuiCommandBar::kPressedMs);
  EXPECT_TRUE(slow.InMenuMode());
  EXPECT_FALSE(sip.ReleasedByWatchdog());
  // "Options" is tapped; while its pressed look still shows, the list is
  // done: the bar is told and "Input Mode" takes its place before it, laid
  // out beside the others, and the tapped button still answers as itself.
  std::vector<std::u16string> opened;
  ui::OnPopupMenu([&](const ui::PopupMenuSeen& m) {
    opened = m.items;
    ui::KeyPress(VK_ESCAPE);
    return false;
  });
  ui::Advance(1000);
  const RECT options = slow.MenuButtons()[1]->rect;
  ui::Tap(slow.Handle(), (options.left + options.right) / 2, (options.top + options.bottom) / 2);
  EXPECT_TRUE(opened.empty()) << "the pressed look shows first";
  sip.Release();
  ASSERT_TRUE(sip.WaitReady());
  ui::RunUntilIdle();
  ui::Advance(CuiCommandBar::kPressedMs);
  ui::OnPopupMenu(nullptr);
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"Reset Connection", u"", u"Exit Session"}));
  types.clear();
  for (auto& b : slow.MenuButtons()) types.push_back(b->type);
  EXPECT_EQ(types, (std::vector<int>{CuiCommandButton::kKeyboard, CuiCommandButton::kInputMode,
                                     CuiCommandButton::kOptions, CuiCommandButton::kSettings}));
  const auto& set = slow.MenuButtons();
  for (size_t i = 1; i < set.size(); ++i) EXPECT_EQ(set[i]->rect.left, set[i - 1]->rect.right) << i;
  EXPECT_FALSE(sip.ReleasedByWatchdog());
  ASSERT_TRUE(ui::SaveScreenshot(main, ShotPath("command-bar-methods-listed-later")));
  slow.Destroy();
  sip.Detach(main);
}

// A server button tapped and at once Tab: the button's command goes out
// first, then the key, each once, as when the look has ended first.
TEST_F(CommandBar, AServerButtonsTapGoesOutBeforeAKeyPressedAtOnce) {
  Feed(client, Packet().U8('h').I16(-1).Str("PICK").Str("Pick").Str(""));
  ui::RunUntilIdle();
  ASSERT_EQ(bar().ServerButtons().size(), 1u);
  ASSERT_FALSE(bar().InMenuMode());
  const RECT r = bar().ServerButtons()[0]->rect;
  ui::Advance(1000);
  shell.replies.clear();
  ui::Tap(bar().Handle(), (r.left + r.right) / 2 - bar().ScrollOffset(), (r.top + r.bottom) / 2, 30);
  ui::KeyPress(VK_TAB);
  ui::Advance(CuiCommandBar::kPressedMs * 2);
  std::vector<int> kinds;
  for (const Reply& reply : shell.replies)
    if (!reply.bytes.empty()) kinds.push_back(reply.bytes[0]);
  EXPECT_EQ(kinds, (std::vector<int>{ScreenWire::kReplyCommand, ScreenWire::kReplyKey}));
}
