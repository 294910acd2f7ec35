// The client's own dialogs over its main frame, driven as a person would:
// keys and characters into their fields, taps on their buttons, on the
// off-screen backend and the virtual clock. Each dialog is met through the
// shown hook, which is where a person (or the headless script) starts typing.
#include <cstdlib>
#include <functional>
#include <string>

#include "client/shell/CappClient.h"
#include "client/ui/CuiDialogs.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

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

}  // namespace
