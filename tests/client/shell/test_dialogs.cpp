// The client's own dialogs over its main frame, driven as a person would:
// keys and characters into their fields, taps on their buttons, on the
// off-screen backend and the virtual clock. Each dialog is met through the
// shown hook, which is where a person (or the headless script) starts typing.
#include <cstdlib>
#include <functional>
#include <string>

#include "client/shell/CappClient.h"
#include "client/ui/CapiSip.h"
#include "client/ui/CuiDialogs.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/PopupShot.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;

namespace {

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return dir && *dir ? std::string(dir) + "/" + name + ".png" : std::string();
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
  }
  void TearDown() override {
    CuiDialogFrame::SetShownHook(nullptr);
    client.DestroyWindows();
    vx::uitest::TakeMessageBoxes();
    vx::SetVirtualClock(false);
  }
  // The person's part, played once the dialog shows.
  void WhenShown(std::function<void(HWND, const char*)> person) {
    CuiDialogFrame::SetShownHook([this, person](HWND dialog, const char* name) {
      shown.push_back(name);
      person(dialog, name);
    });
  }
  static void Shot(HWND hwnd, const char* name) {
    const std::string path = ShotPath(name);
    if (!path.empty()) vx::uitest::SaveScreenshot(hwnd, path);
  }
  // The middle of a dialog's button of that code.
  static POINT ButtonCentre(const CuiDialogFrame& d, int code) {
    for (const auto& b : d.Buttons())
      if (b.code == code) return POINT{(b.rect.left + b.rect.right) / 2, (b.rect.top + b.rect.bottom) / 2};
    ADD_FAILURE() << "no button " << code;
    return POINT{};
  }

  RecordingShell shell;
  CappClient client{&shell};
  std::vector<std::string> shown;
};

TEST_F(Dialogs, NetworkLoginTakesTheThreeFieldsWithTabAndEnter) {
  CstrBuf domain, user, password(u"stale");
  WhenShown([&](HWND dialog, const char*) {
    // Nothing known: the focus starts in the domain box.
    vx::uitest::Type(u"corp");
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"alice");
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"s\u00e9cr\u0151t");  // characters above 0xFF kept whole
    Shot(dialog, "network-login");
    vx::uitest::KeyPress(VK_RETURN);
  });
  ASSERT_TRUE(client.ShowLoginDialog(domain, user, password));
  EXPECT_EQ(shown, (std::vector<std::string>{"login"}));
  EXPECT_EQ(std::u16string(domain.GetText()), u"corp");
  EXPECT_EQ(std::u16string(user.GetText()), u"alice");
  EXPECT_EQ(std::u16string(password.GetText()), u"s\u00e9cr\u0151t");
  // The canvas has the keys again.
  EXPECT_EQ(GetFocus(), client.GetInputWindow());
}

TEST_F(Dialogs, NetworkLoginFocusesTheFirstMissingFieldAndAnEmptyDomainIsADot) {
  CstrBuf domain(u""), user(u"bob"), password;
  WhenShown([&](HWND, const char*) {
    // Domain empty: the typing lands there; Tab twice reaches the password.
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"pw");
    vx::uitest::KeyPress(VK_RETURN);
  });
  ASSERT_TRUE(client.ShowLoginDialog(domain, user, password));
  EXPECT_EQ(std::u16string(domain.GetText()), u".");
  EXPECT_EQ(std::u16string(user.GetText()), u"bob");
  EXPECT_EQ(std::u16string(password.GetText()), u"pw");

  // Tab from the password box goes round to the domain box.
  CstrBuf d2(u"corp"), u2(u"bob"), p2;
  WhenShown([&](HWND, const char*) {
    vx::uitest::Type(u"x");  // the password box: domain and user known
    vx::uitest::KeyPress(VK_TAB);
    vx::uitest::Type(u"2");  // appended to the selected domain replaces it
    vx::uitest::KeyPress(VK_RETURN);
  });
  ASSERT_TRUE(client.ShowLoginDialog(d2, u2, p2));
  EXPECT_EQ(std::u16string(d2.GetText()), u"2");
  EXPECT_EQ(std::u16string(p2.GetText()), u"x");
}

TEST_F(Dialogs, NetworkLoginCancelledByEscapeOrTheCancelButtonKeepsNamesAndEmptiesThePassword) {
  for (int how = 0; how < 2; ++how) {
    CstrBuf domain(u"corp"), user(u"alice"), password(u"old");
    CuiLoginDialog* seen = nullptr;
    (void)seen;
    WhenShown([&](HWND dialog, const char*) {
      vx::uitest::Type(u"typed");
      if (how == 0) {
        vx::uitest::KeyPress(VK_ESCAPE);
      } else {
        // The Cancel button lies at the right of the bottom band.
        RECT rc{};
        GetClientRect(dialog, &rc);
        vx::uitest::Tap(dialog, rc.right - 20, rc.bottom - 15);
      }
    });
    EXPECT_FALSE(client.ShowLoginDialog(domain, user, password)) << how;
    EXPECT_EQ(std::u16string(domain.GetText()), u"corp");
    EXPECT_EQ(std::u16string(user.GetText()), u"alice");
    EXPECT_EQ(std::u16string(password.GetText()), u"");
  }
}

TEST_F(Dialogs, APressHeldLongerThanATapDoesNothing) {
  CstrBuf domain(u"d"), user(u"u"), password;
  WhenShown([&](HWND dialog, const char*) {
    vx::uitest::Type(u"p");
    RECT rc{};
    GetClientRect(dialog, &rc);
    const POINT ok{20, rc.bottom - 15};
    vx::uitest::Tap(dialog, ok.x, ok.y, 400);  // held: the dialog stays
    ASSERT_TRUE(IsWindow(dialog));
    vx::uitest::Tap(dialog, ok.x, ok.y, 50);  // a tap: accepted
  });
  ASSERT_TRUE(client.ShowLoginDialog(domain, user, password));
  EXPECT_EQ(std::u16string(password.GetText()), u"p");
}

TEST_F(Dialogs, ExitPasswordIsComparedExactlyAndAWrongOneIsToldAndMayBeTriedAgain) {
  vx::uitest::AnswerMessageBoxes({IDOK, IDOK});
  int tries = 0;
  WhenShown([&](HWND, const char*) {
    vx::uitest::Type(u"exit");  // wrong case
    vx::uitest::KeyPress(VK_RETURN);
    ++tries;
    vx::uitest::Type(u"");
    Shot(client.GetMainWindow(), "exit-password");
    vx::uitest::Type(u"Exit");
    vx::uitest::KeyPress(VK_RETURN);
  });
  EXPECT_TRUE(client.AskExitPassword(u"Exit"));
  EXPECT_EQ(tries, 1);
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Invalid Password");
  EXPECT_EQ(boxes[0].caption, u"Exit Password");

  // Escape cancels; no password means no prompt at all.
  shown.clear();
  WhenShown([&](HWND, const char*) { vx::uitest::KeyPress(VK_ESCAPE); });
  EXPECT_FALSE(client.AskExitPassword(u"Exit"));
  EXPECT_TRUE(client.AskExitPassword(u""));
  EXPECT_EQ(shown, (std::vector<std::string>{"password"}));
}

TEST_F(Dialogs, ServerSelectionGivesTheChosenEntryAsAOneEntryHostsRecord) {
  // Three hosts; ports (attribute 4) and the first remote's name (10) per entry.
  const std::u16string hosts =
      u"alpha\x02" u"beta\x02" u"gamma\x01\x01\x01"
      u"1\x02" u"2\x02" u"3\x01\x01\x01\x01\x01\x01"
      u"r1\x02" u"r2\x02" u"r3";
  CuiServerSelectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  WhenShown([&](HWND, const char*) {
    vx::uitest::KeyPress(VK_UP);  // at the first row: stays
    vx::uitest::KeyPress(VK_DOWN);
    vx::uitest::KeyPress(VK_DOWN);
    vx::uitest::KeyPress(VK_DOWN);  // at the last row: stays
    Shot(client.GetMainWindow(), "server-selection");
    vx::uitest::KeyPress(VK_RETURN);
  });
  ASSERT_TRUE(dialog.Prompt(hosts.c_str(), u"Select Vexlo Server"));
  EXPECT_EQ(dialog.Selected(), 2);
  EXPECT_EQ(std::u16string(dialog.Result().GetText()), u"gamma\x01\x01\x01" u"3\x01\x01\x01\x01\x01\x01" u"r3");

  // A double tap on a row accepts it; Escape cancels.
  WhenShown([&](HWND dlg, const char*) {
    vx::uitest::Tap(dlg, 100, 68);  // row 1
    vx::uitest::Advance(100);
    vx::uitest::Tap(dlg, 100, 68);
  });
  ASSERT_TRUE(dialog.Prompt(hosts.c_str(), u"Select Vexlo Server"));
  EXPECT_EQ(std::u16string(dialog.Result().GetText()), u"alpha\x01\x01\x01" u"1\x01\x01\x01\x01\x01\x01" u"r1");
  WhenShown([&](HWND, const char*) { vx::uitest::KeyPress(VK_ESCAPE); });
  EXPECT_FALSE(dialog.Prompt(hosts.c_str(), u"Select Vexlo Server"));
}

TEST_F(Dialogs, ConnectionProgressShowsAfterItsFirstSecondAndItsButtonsPostToTheFrame) {
  CuiConnectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  dialog.SetHost(u"host.example");
  dialog.SetEngineInstalled(true);
  dialog.Show();
  ASSERT_NE(dialog.Handle(), nullptr);
  EXPECT_FALSE(dialog.IsVisible());
  ASSERT_EQ(dialog.Buttons().size(), 3u);
  EXPECT_EQ(dialog.Buttons()[0].code, CuiConnectDialog::kSettings);
  EXPECT_EQ(dialog.Buttons()[1].code, CuiConnectDialog::kOffline);
  EXPECT_EQ(dialog.Buttons()[2].code, CuiConnectDialog::kCancel);
  vx::uitest::Advance(1000);
  EXPECT_TRUE(dialog.IsVisible());
  vx::uitest::Advance(2000);
  EXPECT_EQ(dialog.Seconds(), 3);
  Shot(dialog.Handle(), "connecting");

  // "Cancel" hides it and posts WM_USER + 501 to the main frame.
  static UINT posted = 0;
  posted = 0;
  const LONG_PTR old = SetWindowLongPtrW(
      client.GetMainWindow(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m >= WM_USER + 500 && m < WM_USER + 600) posted = m;
        return DefWindowProcW(h, m, w, l);
      }));
  const POINT cancel = ButtonCentre(dialog, CuiConnectDialog::kCancel);
  vx::uitest::Tap(dialog.Handle(), cancel.x, cancel.y);
  SetWindowLongPtrW(client.GetMainWindow(), GWLP_WNDPROC, old);
  EXPECT_EQ(posted, WM_USER + 501u);
  EXPECT_FALSE(dialog.IsVisible());
  // Shown again, a repeated attempt is visible at once and counts on.
  dialog.Show();
  EXPECT_TRUE(dialog.IsVisible());
  vx::uitest::Advance(1000);
  EXPECT_EQ(dialog.Seconds(), 4);
  dialog.CloseAndReset();
  EXPECT_EQ(dialog.Seconds(), 0);
}

// A shell whose settings carry a configuration password ("Cfg" as hex).
class PasswordShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    CstrBuf env;
    env.SetField(27, u"436667");
    out.SetFromBuf(env);
    return true;
  }
  void ResetConnection() override { ++resets; }
  int resets = 0;
};

TEST(ConfigurationPassword, GuardsTheDialogAndACancelRestartsTheSession) {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  PasswordShell shell;
  CappClient client{&shell};
  ASSERT_TRUE(client.CreateWindows(240, 320));
  std::vector<std::u16string> captions;
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    EXPECT_STREQ(name, "password");
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  client.ConfigureWithPassword(false);
  EXPECT_FALSE(client.ConfigDialog().IsOpen());
  EXPECT_EQ(shell.resets, 1);
  CuiDialogFrame::SetShownHook([&](HWND, const char*) {
    vx::uitest::Type(u"Cfg");
    vx::uitest::KeyPress(VK_RETURN);
  });
  client.ConfigureWithPassword(false);
  EXPECT_TRUE(client.ConfigDialog().IsOpen());
  client.ConfigDialog().Close();
  // Forced open, no password is asked.
  CuiDialogFrame::SetShownHook([&](HWND, const char*) { ADD_FAILURE() << "asked"; });
  client.ConfigureWithPassword(true);
  EXPECT_TRUE(client.ConfigDialog().IsOpen());
  client.ConfigDialog().Close();
  CuiDialogFrame::SetShownHook(nullptr);
  client.DestroyWindows();
  vx::SetVirtualClock(false);
}

// How many pixels wide the bright (text) part of an edit box is, and how
// wide `text` is in the box's font.
struct TextInView {
  int lit = -1;
  int wanted = 0;
};
TextInView MeasureTextInView(HWND box, std::u16string_view text) {
  TextInView out;
  vx::uitest::RunUntilIdle();
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(box, WM_GETFONT, 0, 0)));
  SIZE s{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &s);
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  out.wanted = s.cx;
  vx::Image shot;
  if (!vx::ui::CaptureWindow(box, shot)) return out;
  int first = shot.width, last = -1;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if ((shot.pixels[static_cast<size_t>(y) * static_cast<size_t>(shot.width) + static_cast<size_t>(x)] & 0xFF) > 0x80)
        first = std::min(first, x), last = std::max(last, x);
  out.lit = last >= first ? last - first + 1 : 0;
  return out;
}

// The middle of a row of the configuration dialog's current page, in its window.
POINT ConfigRowCentre(CuiConfigDialog& config, const CuiPropItem& row) {
  return POINT{(row.rect.left + row.rect.right) / 2, (row.rect.top + row.rect.bottom) / 2 - config.ScrollOffset()};
}

// The row of that caption on the current page, dragged into view.
const CuiPropItem* ScrollToRow(CuiConfigDialog& config, std::u16string_view caption) {
  const CuiPropItem* row = nullptr;
  for (auto& child : config.Current()->children)
    if (std::u16string_view(child->caption.GetText()) == caption) row = child.get();
  if (!row) return nullptr;
  RECT rc{};
  GetClientRect(config.Handle(), &rc);
  for (int i = 0; i < 10 && ConfigRowCentre(config, *row).y > rc.bottom - 40; ++i) {
    vx::uitest::PenDown(config.Handle(), 100, 250);
    vx::uitest::PenMove(config.Handle(), 100, 220);
    vx::uitest::PenMove(config.Handle(), 100, 200);
    vx::uitest::PenUp(config.Handle(), 100, 200);
    vx::uitest::Advance(2000);  // the pending tap and any momentum run out
  }
  const int y = ConfigRowCentre(config, *row).y;
  return y > 40 && y < rc.bottom - 20 ? row : nullptr;
}

// A shell that keeps the settings record it is given and writes.
class SettingsShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    out.SetFromBuf(env);
    return true;
  }
  bool WriteSysRecordRaw(LONG kind, const WCHAR* id, const WCHAR* text) override {
    if (kind == 4 && std::u16string(id) == u"EnvProps") env.SetText(text), ++writes;
    return true;
  }
  CstrBuf env;
  int writes = 0;
};

TEST(ConfigurationPassword, OneThatCannotBeStoredIsRefusedAndTheStoredOneStays) {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  SettingsShell shell;
  shell.env.SetField(27, u"436667");  // "Cfg"
  shell.env.SetField(16, u"800");
  CappClient client{&shell};
  ASSERT_TRUE(client.CreateWindows(240, 320));
  client.ConfigureWithPassword(true);
  CuiConfigDialog& config = client.ConfigDialog();
  ASSERT_TRUE(config.IsOpen());
  // The first page holds the device's settings, the configuration password among them.
  POINT p = ConfigRowCentre(config, *config.Current()->children.front());
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  const CuiPropItem* row = ScrollToRow(config, u"Configuration Password");
  ASSERT_TRUE(row);
  ASSERT_EQ(std::u16string(row->value.GetText()), u"Cfg");
  int shown = 0;
  bool stayed = false;
  vx::uitest::AnswerMessageBoxes({IDOK});
  CuiDialogFrame::SetShownHook([&](HWND dialog, const char* name) {
    // The tap's own editor; any other dialog is left to whoever opened it.
    if (std::string(name) != "value" || shown++ > 0) return;
    vx::uitest::KeyPress(VK_END);
    vx::uitest::Type(u"\u0142");  // beyond what a stored password holds
    vx::uitest::KeyPress(VK_RETURN);
    stayed = IsWindow(dialog) && IsWindowVisible(dialog);
    if (stayed) vx::uitest::KeyPress(VK_ESCAPE);
  });
  p = ConfigRowCentre(config, *row);
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_EQ(shown, 1);
  const auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(u"U+00FF"), std::u16string::npos);
  // The editor stayed for a correction; nothing was written and the
  // stored password and the other settings are as they were.
  EXPECT_TRUE(stayed);
  EXPECT_EQ(shell.writes, 0);
  CstrBuf group;
  group.GetField(shell.env.GetBuffer(), 27);
  EXPECT_EQ(std::u16string(group.GetText()), u"436667");
  group.GetField(shell.env.GetBuffer(), 16);
  EXPECT_EQ(std::u16string(group.GetText()), u"800");
  EXPECT_EQ(std::u16string(row->value.GetText()), u"Cfg");
  config.Close();
  client.DestroyWindows();
  vx::SetVirtualClock(false);
}

// The value editor shows the stored value from its first digit.
TEST(ConfigurationValueEditor, ShowsTheStoredValueFromItsStart) {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  SettingsShell shell;
  shell.env.SetField(16, u"123456");
  CappClient client{&shell};
  ASSERT_TRUE(client.CreateWindows(240, 320));
  client.ConfigureWithPassword(true);
  CuiConfigDialog& config = client.ConfigDialog();
  ASSERT_TRUE(config.IsOpen());
  POINT p = ConfigRowCentre(config, *config.Current()->children.front());
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  const CuiPropItem* row = ScrollToRow(config, u"Maximum Picture Width");
  ASSERT_TRUE(row);
  TextInView seen;
  CuiDialogFrame::SetShownHook([&](HWND, const char* name) {
    ASSERT_STREQ(name, "value");
    seen = MeasureTextInView(GetFocus(), u"123456");
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  p = ConfigRowCentre(config, *row);
  vx::uitest::Tap(config.Handle(), p.x, p.y);
  CuiDialogFrame::SetShownHook(nullptr);
  ASSERT_GT(seen.wanted, 10);
  EXPECT_GE(seen.lit, seen.wanted * 3 / 4) << "the box shows " << seen.lit << " of " << seen.wanted << " pixels";
  config.Close();
  client.DestroyWindows();
  vx::SetVirtualClock(false);
}

// A question open over the settings when the frame grows stays centred on
// the dialog, laid out and drawn again at the new size (210 wide, one line of
// text: 138 high).
TEST(ConfigurationQuestion, StaysCentredOnTheDialogWhenTheFrameGrows) {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  SettingsShell shell;
  CappClient client{&shell};
  ASSERT_TRUE(client.CreateWindows(240, 320));
  client.ConfigureWithPassword(true);
  CuiConfigDialog& config = client.ConfigDialog();
  ASSERT_TRUE(config.IsOpen());
  RECT frame{}, before{}, after{};
  GetWindowRect(client.GetMainWindow(), &frame);
  int asked = 0;
  CuiDialogFrame::SetShownHook([&](HWND box, const char* name) {
    if (std::string(name) != "msgbox") return;
    ++asked;
    GetWindowRect(box, &before);
    MoveWindow(client.GetMainWindow(), frame.left, frame.top, 480, 640, TRUE);
    vx::uitest::RunUntilIdle();
    GetWindowRect(box, &after);
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vxtest::SaveWithPopup(client.GetMainWindow(), box, std::string(dir) + "/configuration-question-recentred.png");
    // "No", the right one of the two buttons.
    vx::uitest::Tap(box, (after.right - after.left) * 3 / 4, after.bottom - after.top - 16);
  });
  vx::uitest::Tap(config.Handle(), 10, 10);  // the back arrow at the top: "Do you want to exit?"
  CuiDialogFrame::SetShownHook(nullptr);
  ASSERT_EQ(asked, 1);
  EXPECT_EQ(before.left - frame.left, 15);
  EXPECT_EQ(before.top - frame.top, 91);
  EXPECT_EQ(after.left - frame.left, 135);
  EXPECT_EQ(after.top - frame.top, 251);
  EXPECT_EQ(after.right - after.left, 210);
  const auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_TRUE(config.IsOpen());
  config.Close();
  client.DestroyWindows();
  vx::SetVirtualClock(false);
}

}  // namespace

// Known names are shown from their first letter: the boxes are filled after
// they have their size, so a name is not scrolled as if the box were a few
// pixels wide (which once left only "p" of "corp" in view).
TEST_F(Dialogs, NetworkLoginShowsAKnownNameFromItsStart) {
  CstrBuf domain(u"corp"), user(u"alice"), password;
  TextInView seen;
  WhenShown([&](HWND dialog, const char*) {
    // The domain box is the highest of the dialog's fields.
    HWND box = nullptr;
    RECT boxRect{};
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(c, &r);
      if (!box || r.top < boxRect.top) box = c, boxRect = r;
    }
    ASSERT_TRUE(box);
    seen = MeasureTextInView(box, u"corp");
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  EXPECT_FALSE(client.ShowLoginDialog(domain, user, password));
  ASSERT_GT(seen.wanted, 10);
  EXPECT_GE(seen.lit, seen.wanted * 3 / 4) << "the domain box shows " << seen.lit << " of " << seen.wanted << " pixels";
}

namespace {

// The keyboard modes a dialog asks its host for, in order.
struct RecordingInputHost : IappInputHost {
  bool ShowInputPanel(int mode) override {
    modes.push_back(mode);
    return true;
  }
  bool GetKeyTarget(HWND& target) override {
    target = nullptr;
    return false;
  }
  void InputAreaChanged() override {}
  std::vector<int> modes;
};

// The input panel's show calls, in order, with no panel behind them.
struct RecordingSip : CapiSip {
  bool Show(int flags) override {
    calls.push_back(flags);
    return true;
  }
  std::vector<int> calls;
};

// The window shows what its canvas holds, pixel for pixel, at a few places.
void ExpectWindowShowsCanvas(HWND dialog, HDC canvas) {
  ASSERT_NE(canvas, nullptr);
  InvalidateRect(dialog, nullptr, TRUE);
  vx::uitest::RunUntilIdle();
  RECT c{};
  GetClientRect(dialog, &c);
  HDC dc = GetDC(dialog);
  for (POINT p : {POINT{5, 5}, POINT{c.right / 2, 19}, POINT{c.right / 3, c.bottom - 19}, POINT{c.right - 3, c.bottom / 2}})
    EXPECT_EQ(GetPixel(dc, p.x, p.y), GetPixel(canvas, p.x, p.y)) << p.x << "," << p.y;
  ReleaseDC(dialog, dc);
}

const std::u16string kThreeHosts =
    u"alpha\x02" u"beta\x02" u"gamma\x01\x01\x01"
    u"1\x02" u"2\x02" u"3\x01\x01\x01\x01\x01\x01"
    u"r1\x02" u"r2\x02" u"r3";

POINT Middle(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

TEST_F(Dialogs, NetworkLoginAsksForKeyboardModeOneWhileItShowsAndZeroAfter) {
  // Through the client: its keyboard mode and the input panel.
  CstrBuf domain(u"corp"), user(u"alice"), password;
  int modeShown = -1;
  bool panelShown = false;
  WhenShown([&](HWND dialog, const char*) {
    modeShown = client.Keyboard().InputMode();
    panelShown = g_apiSip.IsShown();
    // Above the panel, whose keys stay free to tap.
    RECT d{}, panel{};
    GetWindowRect(dialog, &d);
    GetWindowRect(g_apiSip.PanelWindow(), &panel);
    EXPECT_LE(d.bottom, panel.top);
    Shot(dialog, "network-login-over-panel");
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  EXPECT_FALSE(client.ShowLoginDialog(domain, user, password));
  EXPECT_EQ(modeShown, 1);
  EXPECT_TRUE(panelShown);
  EXPECT_EQ(client.Keyboard().InputMode(), 0);
  EXPECT_FALSE(g_apiSip.IsShown());

  // The calls themselves, recorded by a stand-in host.
  RecordingInputHost host;
  CuiLoginDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  dialog.SetInputHost(&host);
  std::vector<int> atShow;
  WhenShown([&](HWND, const char*) {
    atShow = host.modes;
    vx::uitest::KeyPress(VK_RETURN);
  });
  CstrBuf d, u, p;
  EXPECT_TRUE(dialog.Prompt(d, u, p));
  EXPECT_EQ(atShow, std::vector<int>{1});
  EXPECT_EQ(host.modes, (std::vector<int>{1, 0}));
}

TEST_F(Dialogs, NetworkLoginIsATopMostFramedPopupPaintedFromItsCanvas) {
  CstrBuf domain(u"corp"), user(u"alice"), password;
  CuiLoginDialog login(client.MainWindowSlot(), &client.GetTheme());
  LONG_PTR style = 0, ex = 0;
  WhenShown([&](HWND dialog, const char*) {
    style = GetWindowLongPtrW(dialog, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE);
    ex = GetWindowLongPtrW(dialog, GWL_EXSTYLE);
    EXPECT_EQ(GetPixel(login.Canvas(), 5, 5), COLORREF{0x887051});  // the title band
    ExpectWindowShowsCanvas(dialog, login.Canvas());
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  EXPECT_FALSE(login.Prompt(domain, user, password));
  EXPECT_EQ(static_cast<DWORD>(style), DWORD{0x86400000});
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_EQ(login.Canvas(), nullptr);  // freed with the window
}

TEST_F(Dialogs, NetworkLoginButtonsCountOnlyWhereThePenWentDownAndShowTheirPressedLook) {
  CstrBuf domain(u"corp"), user(u"alice"), password;
  CuiLoginDialog login(client.MainWindowSlot(), &client.GetTheme());
  WhenShown([&](HWND dialog, const char*) {
    vx::uitest::Type(u"pw");
    const POINT ok = ButtonCentre(login, IDOK), cancel = ButtonCentre(login, IDCANCEL);
    // Down on Cancel, up on OK; down on OK, up on Cancel: neither counts.
    vx::uitest::PenDown(dialog, cancel.x, cancel.y);
    vx::uitest::Advance(50);
    vx::uitest::PenUp(dialog, ok.x, ok.y);
    ASSERT_TRUE(IsWindow(dialog));
    vx::uitest::PenDown(dialog, ok.x, ok.y);
    vx::uitest::RunUntilIdle();
    // The pressed look of OK, drawn at once.
    const std::string dir = vxtest::Root();
    ASSERT_TRUE(vx::uitest::SaveScreenshot(dialog, dir + "/login-up.png"));
    Shot(dialog, "network-login-ok-pressed");
    vx::uitest::Advance(50);
    vx::uitest::PenUp(dialog, cancel.x, cancel.y);
    ASSERT_TRUE(IsWindow(dialog));
    const long pressedDiffers = vx::uitest::DifferingPixels(dialog, dir + "/login-up.png");
    EXPECT_GT(pressedDiffers, 50) << "the pressed look differs from the released one";
    vx::uitest::Tap(dialog, ok.x, ok.y);
  });
  ASSERT_TRUE(login.Prompt(domain, user, password));
  EXPECT_EQ(std::u16string(password.GetText()), u"pw");
}

TEST_F(Dialogs, ServerSelectionShowsTheInputPanelWhileItIsUpAndIsAFramedChild) {
  // The program's own panel, shown while the dialog is up.
  CuiServerSelectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  bool panelShown = false;
  LONG_PTR style = 0, ex = 0;
  WhenShown([&](HWND dlg, const char*) {
    panelShown = g_apiSip.IsShown();
    style = GetWindowLongPtrW(dlg, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_VISIBLE);
    ex = GetWindowLongPtrW(dlg, GWL_EXSTYLE);
    EXPECT_EQ(GetParent(dlg), client.GetMainWindow());
    // Above the panel, so that its buttons stay within reach.
    RECT d{}, panel{};
    GetWindowRect(dlg, &d);
    GetWindowRect(g_apiSip.PanelWindow(), &panel);
    EXPECT_LE(d.bottom, panel.top);
    ExpectWindowShowsCanvas(dlg, dialog.Canvas());
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  EXPECT_FALSE(dialog.Prompt(kThreeHosts.c_str(), u"Select Vexlo Server"));
  EXPECT_TRUE(panelShown);
  EXPECT_FALSE(g_apiSip.IsShown());
  EXPECT_EQ(static_cast<DWORD>(style), DWORD{0x46400000});
  EXPECT_TRUE(ex & WS_EX_TOPMOST);

  // The calls, recorded by a stand-in panel: 3 once shown, 0 after.
  RecordingSip sip;
  dialog.SetInputPanel(&sip);
  std::vector<int> atShow;
  WhenShown([&](HWND, const char*) {
    atShow = sip.calls;
    vx::uitest::KeyPress(VK_RETURN);
  });
  EXPECT_TRUE(dialog.Prompt(kThreeHosts.c_str(), u"Select Vexlo Server"));
  EXPECT_EQ(atShow, std::vector<int>{3});
  EXPECT_EQ(sip.calls, (std::vector<int>{3, 0}));
}

TEST_F(Dialogs, ServerSelectionTapRules) {
  CuiServerSelectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  RecordingSip sip;
  dialog.SetInputPanel(&sip);
  using Person = std::function<void(HWND)>;
  auto row = [&](int i) { return Middle(dialog.Rows()[static_cast<size_t>(i)]); };
  auto button = [&](int code) { return ButtonCentre(dialog, code); };
  auto drag = [](HWND h, POINT from, POINT to, DWORD held) {
    vx::uitest::PenDown(h, from.x, from.y);
    vx::uitest::Advance(held);
    vx::uitest::PenUp(h, to.x, to.y);
  };
  const struct {
    const char* what;
    Person person;
    bool accepted;
    int selected;
  } cases[] = {
      {"a first tap held long only starts the clock; a tap soon after on the row is a double tap",
       [&](HWND h) {
         const POINT r = row(1);
         vx::uitest::Tap(h, r.x, r.y, 400);
         ASSERT_TRUE(IsWindow(h));
         vx::uitest::Advance(300);
         vx::uitest::Tap(h, r.x, r.y);
       },
       true, 1},
      {"a press on OK released elsewhere is a tap: a row tapped soon after is a double tap",
       [&](HWND h) {
         const POINT ok = button(IDOK), r = row(2);
         drag(h, ok, POINT{ok.x, ok.y - 60}, 50);
         ASSERT_TRUE(IsWindow(h));
         vx::uitest::Advance(200);
         vx::uitest::Tap(h, r.x, r.y);
       },
       true, 2},
      {"a first press on OK held long only starts the clock: the dialog stays, a row tapped soon after accepts",
       [&](HWND h) {
         const POINT ok = button(IDOK), r = row(2);
         vx::uitest::Tap(h, ok.x, ok.y, 400);
         ASSERT_TRUE(IsWindow(h)) << "a long first press on OK is no choice";
         vx::uitest::Advance(300);
         vx::uitest::Tap(h, r.x, r.y);
       },
       true, 2},
      {"a first press on Cancel held long only starts the clock too",
       [&](HWND h) {
         const POINT c = button(IDCANCEL);
         vx::uitest::Tap(h, c.x, c.y, 400);
         ASSERT_TRUE(IsWindow(h));
         vx::uitest::Advance(1000);
         vx::uitest::KeyPress(VK_DOWN);
         vx::uitest::KeyPress(VK_RETURN);
       },
       true, 1},
      {"a long press on OK after a first tap is no double tap but a release on OK: accepts",
       [&](HWND h) {
         const POINT ok = button(IDOK), title{ok.x, 10};
         vx::uitest::Tap(h, title.x, title.y);
         vx::uitest::Advance(1000);
         vx::uitest::Tap(h, ok.x, ok.y, 400);
       },
       true, 0},
      {"the button the pen comes up on decides: down on Cancel, up on OK accepts",
       [&](HWND h) { drag(h, button(IDCANCEL), button(IDOK), 50); },
       true, 0},
      {"down on OK, up on Cancel cancels",
       [&](HWND h) { drag(h, button(IDOK), button(IDCANCEL), 50); },
       false, 0},
      {"a double tap accepts the selected row wherever the second tap comes up",
       [&](HWND h) {
         const POINT r0 = row(0), r2 = row(2);
         vx::uitest::Tap(h, r0.x, r0.y);
         vx::uitest::Advance(100);
         drag(h, r0, POINT{r2.x, 10}, 50);
       },
       true, 0},
      {"a double tap that comes up on Cancel cancels",
       [&](HWND h) {
         const POINT r1 = row(1), c = button(IDCANCEL);
         vx::uitest::Tap(h, r1.x, r1.y);
         vx::uitest::Advance(100);
         vx::uitest::Tap(h, c.x, c.y);
       },
       false, 1},
      {"two taps 800 ms apart are no double tap",
       [&](HWND h) {
         const POINT r = row(1);
         vx::uitest::Tap(h, r.x, r.y);
         vx::uitest::Advance(800);
         vx::uitest::Tap(h, r.x, r.y);
         ASSERT_TRUE(IsWindow(h));
         vx::uitest::KeyPress(VK_ESCAPE);
       },
       false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool seen = false;
    WhenShown([&](HWND h, const char*) {
      // Each prompt starts at the first row and with no tap behind it.
      vx::uitest::KeyPress(VK_UP);
      vx::uitest::KeyPress(VK_UP);
      vx::uitest::Advance(1000);
      c.person(h);
      seen = true;
    });
    EXPECT_EQ(dialog.Prompt(kThreeHosts.c_str(), u"Select Vexlo Server"), c.accepted);
    EXPECT_TRUE(seen);
    EXPECT_EQ(dialog.Selected(), c.selected);
    if (c.accepted) {
      CstrBuf expected;
      CuiServerSelectDialog::EntryRecord(kThreeHosts.c_str(), c.selected, expected);
      EXPECT_EQ(std::u16string(dialog.Result().GetText()), std::u16string(expected.GetText()));
    }
  }
}

TEST_F(Dialogs, ServerSelectionPictures) {
  CuiServerSelectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
  WhenShown([&](HWND h, const char*) {
    vx::uitest::KeyPress(VK_DOWN);
    Shot(client.GetMainWindow(), "server-selection-second-row");
    const POINT c = ButtonCentre(dialog, IDCANCEL);
    vx::uitest::PenDown(h, c.x, c.y);
    vx::uitest::RunUntilIdle();
    Shot(client.GetMainWindow(), "server-selection-cancel-pressed");
    vx::uitest::Advance(50);
    vx::uitest::PenUp(h, c.x, c.y);
  });
  EXPECT_FALSE(dialog.Prompt(kThreeHosts.c_str(), u"Select Vexlo Server"));
}

// A quit while a prompt waits (the program told to end) ends the prompt: its
// window goes with it, so that nothing later reaches the dialog object once
// its caller has let it go, and the quit stays queued for the program's loop.
TEST_F(Dialogs, AQuitWhileAPromptWaitsTakesItsWindowAlong) {
  for (const std::string which : {"password", "server"}) {
    HWND seen = nullptr;
    WhenShown([&](HWND dialog, const char*) {
      seen = dialog;
      PostQuitMessage(0);
    });
    if (which == "password") {
      EXPECT_FALSE(client.AskExitPassword(u"Exit"));
    } else {
      CuiServerSelectDialog dialog(client.MainWindowSlot(), &client.GetTheme());
      EXPECT_FALSE(dialog.Prompt(kThreeHosts.c_str(), u"Select Vexlo Server"));
    }
    ASSERT_NE(seen, nullptr) << which;
    EXPECT_FALSE(IsWindow(seen)) << which;
    MSG m;
    EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << which;
  }
}
