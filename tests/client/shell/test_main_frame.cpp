// The main frame's messages as other programs, dialogs and threads send
// them: through the window layer to the frame, with what follows for the
// user (the program leaving, the screen gone, a question asked) and the
// records that leave, byte for byte.
#include <cstdlib>
#include <string>

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"
#include "platform/window/WindowPos.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

// A shell that counts what the frame asks of it, with an optional exit
// password in its settings (hex of the plain text, as stored).
class FrameShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    ++envReads;
    CstrBuf env;
    env.SetField(37, exitPassword.c_str());
    out.SetFromBuf(env);
    return true;
  }
  void ResetConnection() override { ++reconnects; }
  void GoConnect() override { ++goConnects; }
  void DeliverComEvent(void* object) override { comEvents.push_back(object); }
  std::u16string exitPassword;
  int envReads = 0;
  int reconnects = 0;
  int goConnects = 0;
  std::vector<void*> comEvents;
};

class MainFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    Feed(client, LoginScreen(5));
    ASSERT_EQ(client.GetControlCount(), 5u);
    shell.replies.clear();
    vx::uitest::TakeMessageBoxes();
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  void Post(UINT msg, LPARAM lp = 0) {
    ASSERT_TRUE(PostMessageW(client.GetMainWindow(), msg, 0, lp));
    vx::uitest::RunUntilIdle();
  }
  // The typed-text record: type, two unused bytes, an unused big-endian
  // number, then little-endian UTF-16 (with its NUL when asked).
  static Bytes TypedText(BYTE type, const std::u16string& text, bool nul = true) {
    Bytes b{type, 0xAA, 0xBB, 0x12, 0x34};
    for (char16_t u : text) b.push_back(static_cast<BYTE>(u)), b.push_back(static_cast<BYTE>(u >> 8));
    if (nul) b.push_back(0), b.push_back(0);
    return b;
  }
  LRESULT CopyData(ULONG_PTR kind, Bytes payload) {
    COPYDATASTRUCT cds{};
    cds.dwData = kind;
    cds.cbData = static_cast<DWORD>(payload.size());
    cds.lpData = payload.empty() ? nullptr : payload.data();
    return SendMessageW(client.GetMainWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }

  FrameShell shell;
  CappClient client{&shell};
};

// The heartbeat takes up a screen held back while the interpreter could not
// run (here the camera's hold) within its 10 ms, through the frame's timer;
// with nothing held it stops, so a client idle on a form sleeps: a second
// on the clock runs next to nothing on its thread.
TEST_F(MainFrame, TheHeartbeatBuildsAHeldScreenAndAnIdleFrameSleeps) {
  vx::uitest::Advance(100);  // the first beat finds nothing held
  EXPECT_LE(vx::uitest::Advance(1000), 2u) << "messages run in an idle second";
  const int builds = client.GetBuildCount();
  client.SetCameraHold(true);
  Feed(client, LoginScreen(6));
  EXPECT_EQ(client.GetBuildCount(), builds) << "held";
  client.SetCameraHold(false);
  vx::uitest::Advance(kHeartbeatMs);
  EXPECT_EQ(client.GetBuildCount(), builds + 1) << "built by the heartbeat";
  EXPECT_EQ(client.GetControlCount(), 5u);
  vx::uitest::Advance(100);
  EXPECT_LE(vx::uitest::Advance(1000), 2u) << "messages run in an idle second";
}

TEST_F(MainFrame, TheConnectionDialogsCancelLeavesAskingTheExitPassword) {
  Post(WM_USER + 501);
  EXPECT_EQ(shell.exits, std::vector<bool>{true});
  Post(WM_USER + 500);
  EXPECT_EQ(shell.exits, (std::vector<bool>{true, true}));
}

TEST_F(MainFrame, TheLinksEndOfSessionClearsTheScreenAndLeaves) {
  Post(WM_USER + 506, 5);  // another code: nothing
  EXPECT_EQ(client.GetControlCount(), 5u);
  EXPECT_TRUE(shell.exits.empty());
  Post(WM_USER + 506, 243);
  EXPECT_EQ(client.GetControlCount(), 0u);
  EXPECT_EQ(client.GetScreenSequence(), 0);
  EXPECT_EQ(shell.exits, std::vector<bool>{true});
}

TEST_F(MainFrame, TheOtherApplicationMessagesReachTheirHandlers) {
  int marker = 0;
  Post(WM_USER + 556, reinterpret_cast<LPARAM>(&marker));
  ASSERT_EQ(shell.comEvents.size(), 1u);
  EXPECT_EQ(shell.comEvents[0], &marker);
  const int reads = shell.envReads;
  Post(WM_USER + 557);  // the theme named in the settings is read again
  EXPECT_EQ(shell.envReads, reads + 1);
  Post(WM_USER + 558);
  EXPECT_EQ(shell.switches, 1);
  // The configuration closed: connecting resumes where it was, the session
  // is not started again.
  const int resumed = shell.goConnects;
  Post(WM_USER + 560);
  EXPECT_EQ(shell.goConnects, resumed + 1);
  EXPECT_EQ(shell.reconnects, 0);
  // A message of the range that means nothing is still the frame's own.
  EXPECT_EQ(SendMessageW(client.GetMainWindow(), WM_USER + 570, 1, 1), 0);
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_EQ(client.GetControlCount(), 5u);
  EXPECT_TRUE(shell.replies.empty());
}

TEST_F(MainFrame, TypedTextFromAnotherProgramIsSentAsTextInput) {
  EXPECT_EQ(CopyData(kCopyDataText, TypedText(5, u"abc")), 0);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].service, 0);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{17, 1, 5, 0, 1, 0, 0, 0, 4, 'a', 'b', 'c', 0}));
}

TEST_F(MainFrame, TypedTextOfAnotherKindOrTypeOrCutShortIsIgnored) {
  const struct {
    const char* what;
    ULONG_PTR kind;
    Bytes payload;
  } cases[] = {
      {"another dwData", 81, TypedText(5, u"abc")},
      {"another type", kCopyDataText, TypedText(4, u"abc")},
      {"no payload", kCopyDataText, {}},
      {"the head only", kCopyDataText, TypedText(5, u"", false)},
      {"cut inside the head", kCopyDataText, Bytes{5, 0, 0}},
      {"an empty text", kCopyDataText, TypedText(5, u"")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopyData(c.kind, c.payload), 0) << c.what;
    EXPECT_TRUE(shell.replies.empty()) << c.what;
    shell.replies.clear();
  }
}

TEST_F(MainFrame, TypedTextWithoutItsEndIsCutAtThePayloadsEnd) {
  Bytes payload = TypedText(5, u"xyz", false);
  payload.push_back('q');  // half a unit: dropped
  EXPECT_EQ(CopyData(kCopyDataText, payload), 0);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{17, 1, 5, 0, 1, 0, 0, 0, 4, 'x', 'y', 'z', 0}));
}

TEST_F(MainFrame, TypedTextFirstSendsTheChangedValueOfTheFocusedField) {
  ASSERT_EQ(GetFocus(), client.GetInputWindow());
  vx::uitest::Type(u"ab");  // the user box (prompt 2) is changed, not yet sent
  ASSERT_TRUE(shell.replies.empty());
  EXPECT_EQ(CopyData(kCopyDataText, TypedText(5, u"")), 0);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[0], 1);  // the changed value, and no text after it
}

TEST_F(MainFrame, ClosingAsksWhetherToExitAndNoStays) {
  vx::uitest::AnswerMessageBoxes({IDNO});
  EXPECT_EQ(SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0), 1);
  vx::uitest::RunUntilIdle();
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Exit Session");
  EXPECT_EQ(boxes[0].text, u"Do you want to exit?");
  EXPECT_EQ(boxes[0].type & 0xF, static_cast<UINT>(MB_YESNO));
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_TRUE(IsWindow(client.GetMainWindow()));
  EXPECT_EQ(GetFocus(), client.GetInputWindow());

  vx::uitest::AnswerMessageBoxes({IDYES});
  SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0);
  EXPECT_EQ(shell.exits, std::vector<bool>{false});  // nothing more to ask
}

TEST_F(MainFrame, TheExitQuestionIsTheClientsOwnBoxOverTheFrameAndATapAnswersIt) {
  bool asked = false;
  CuiDialogFrame::SetShownHook([&](HWND box, const char* name) {
    ASSERT_STREQ(name, "msgbox");
    asked = true;
    // Over the main frame, which takes no input meanwhile.
    EXPECT_EQ(GetParent(box), client.GetMainWindow());
    EXPECT_FALSE(IsWindowEnabled(client.GetMainWindow()));
    RECT frame{}, r{};
    GetWindowRect(client.GetMainWindow(), &frame);
    GetWindowRect(box, &r);
    EXPECT_EQ(r.left - frame.left, (240 - 210) / 2);
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/exit-question.png");
    // Keys (a scanner's Enter suffix among them) answer nothing: only a tap does.
    for (UINT vk : {VK_RETURN, VK_SPACE, VK_ESCAPE, VK_TAB}) vx::uitest::KeyPress(vk);
    ASSERT_TRUE(IsWindow(box));
    // "No", the right one of two buttons that share the bottom row.
    const int w = r.right - r.left, h = r.bottom - r.top;
    vx::uitest::Tap(box, w * 3 / 4, h - 16, 50);
  });
  SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0);
  CuiDialogFrame::SetShownHook(nullptr);
  vx::uitest::RunUntilIdle();
  EXPECT_TRUE(asked);
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].answer, IDNO);
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_TRUE(IsWindowEnabled(client.GetMainWindow()));
  EXPECT_EQ(GetFocus(), client.GetInputWindow());
}

// Under the re-entry injector the exit question, which only a tap answers,
// is answered by a tap on one of its buttons, whichever the seed gives: a box
// the injector opens never waits for ever.
TEST_F(MainFrame, TheInjectedUserAnswersTheExitQuestionWithATapOnAButton) {
  const bool wasOn = vx::reentry::On();
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(seed);
    vx::reentry::Start(seed);
    SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0);
    if (!wasOn) vx::reentry::Stop();
    vx::uitest::RunUntilIdle();
    auto boxes = vx::uitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].answer == IDYES || boxes[0].answer == IDNO) << boxes[0].answer;
    EXPECT_TRUE(IsWindowEnabled(client.GetMainWindow()));
    shell.exits.clear();
  }
}

TEST_F(MainFrame, ClosingWithAnExitPasswordLeavesTheQuestionToItsPrompt) {
  shell.exitPassword = u"436667";
  SendMessageW(client.GetMainWindow(), WM_CLOSE, 0, 0);
  vx::uitest::RunUntilIdle();
  EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
  EXPECT_EQ(shell.exits, std::vector<bool>{true});
}

TEST_F(MainFrame, TheStatusWearsTheThemesColoursAndANewScreenTakesItAway) {
  client.GetTheme().SetColor(0xF0001, RGB(0x10, 0x60, 0xA0));
  client.GetTheme().SetColor(0xF0006, RGB(0xFF, 0xFF, 0xFF));
  Packet status;
  status.U8(';').Str("Order saved").I16(30);
  Feed(client, status);
  HWND popup = client.StatusPopup().Handle();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(IsWindowVisible(popup));
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/status-popup.png");
  vx::Image shot;
  ASSERT_TRUE(vx::ui::CaptureWindow(popup, shot));
  ASSERT_GT(shot.width, 8);
  EXPECT_EQ(shot.pixels[4 * shot.width + 4] & 0xFFFFFF, 0x1060A0u);  // inside the edge, above the text

  Feed(client, LoginScreen(6));
  EXPECT_EQ(client.GetBuildCount(), 2);
  EXPECT_EQ(client.StatusPopup().Handle(), nullptr);
  EXPECT_FALSE(IsWindow(popup));
}

// The settings record as the system database holds it.
class SettingsShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override {
    if (kind != 4 || std::u16string(id) != u"EnvProps") return false;
    out.SetFromBuf(env);
    return true;
  }
  CstrBuf env;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    vx::SetScreenSize(320, 480);
  }
  void TearDown() override {
    client.DestroyWindows();
    g_apiDPI.Init(1.0);
    vx::SetScreenSize(240, 320);
    vx::SetVirtualClock(false);
  }
  SettingsShell shell;
  CappClient client{&shell};
};

TEST_F(Settings, RightToLeftDisplayScaleAndFullScreenComeFromTheSystemRecords) {
  shell.env.SetField(8, u"1");
  shell.env.SetField(29, u"2");
  shell.env.SetField(64, u"1");
  ASSERT_TRUE(client.CreateWindows(240, 320));
  EXPECT_TRUE(client.IsRightToLeft());
  EXPECT_TRUE(client.IsFullScreen());
  // Full screen: the whole screen, no frame.
  RECT rc{};
  GetWindowRect(client.GetMainWindow(), &rc);
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.top, 0);
  EXPECT_EQ(rc.right, 320);
  EXPECT_EQ(rc.bottom, 480);
  GetClientRect(client.GetMainWindow(), &rc);
  EXPECT_EQ(rc.right, 320);
  EXPECT_EQ(rc.bottom, 480);
  for (HWND hwnd : {client.GetMainWindow(), client.GetBackgroundWindow(), client.GetInputWindow()})
    EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  EXPECT_TRUE(client.GetTheme().IsRightToLeft());
  // The engine is told the size in design pixels: the display is twice as fine.
  // The frame's new size went out when it took the whole screen.
  const Bytes size{18, 1, 0, 0, 0, 160, 0, 0, 0, 240};
  ASSERT_FALSE(shell.replies.empty());
  EXPECT_EQ(shell.replies.back().bytes, size);
  shell.replies.clear();
  client.SendScreenSize();
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, size);
  Feed(client, LoginScreen(5));
  vx::uitest::RunUntilIdle();
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/right-to-left-full-screen.png");
  // The pick list, made at its first showing, reads right to left too.
  Packet list;
  list.U8('9').U8(1).U8(1).Str("Item").I16(2).Str("A").Str("B").U8('2').U8(2).I16(0);
  Feed(client, list);
  ASSERT_TRUE(client.ListWindow().IsVisible());
  EXPECT_NE(GetWindowLongPtrW(client.ListWindow().Handle(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
}

// A window at the display scale 2 (a desktop's screen): the frame is the
// handheld's 240 x 320 design at twice its size, the engine still lays its
// screens out on 240 x 320, and every control's design pixels are drawn and
// hit twice as large, so that nothing is cut off.
TEST_F(Settings, AWindowAtADisplayScaleShowsTheWholeDesignLarger) {
  shell.env.SetField(29, u"2");
  ASSERT_TRUE(client.CreateWindows(240, 320));
  RECT rc{};
  GetWindowRect(client.GetMainWindow(), &rc);
  EXPECT_EQ(rc.right - rc.left, 480);
  EXPECT_EQ(rc.bottom - rc.top, 640);
  GetClientRect(client.GetMainWindow(), &rc);
  LONG width = 0, height = 0;
  client.GetScreenSize(width, height);
  EXPECT_EQ(width, rc.right / 2);
  EXPECT_EQ(height, rc.bottom / 2);
  Feed(client, LoginScreen(5));
  vx::uitest::RunUntilIdle();
  CuiControl* user = client.GetControl(2);
  CuiControl* password = client.GetControl(3);
  ASSERT_NE(user, nullptr);
  ASSERT_NE(password, nullptr);
  // The user box's field is designed at (90, 60), 140 x 20.
  const RECT& field = user->GetFieldRect();
  EXPECT_EQ(field.left, 180);
  EXPECT_EQ(field.top, 120);
  EXPECT_EQ(field.right, 460);
  EXPECT_EQ(field.bottom, 160);
  // The password box (designed at top 90) is under the pen where it shows.
  EXPECT_TRUE(password->HitTest(300, 200));
  EXPECT_FALSE(user->HitTest(300, 200));
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(client.GetMainWindow(), std::string(dir) + "/login-at-scale-2.png");
}

TEST_F(Settings, NoSettingsOrAScaleOutOfRangeLeaveTheWindowsAsTheyAre) {
  shell.env.SetField(29, u"11");
  ASSERT_TRUE(client.CreateWindows(240, 320));
  EXPECT_FALSE(client.IsRightToLeft());
  EXPECT_FALSE(client.IsFullScreen());
  RECT rc{};
  GetWindowRect(client.GetMainWindow(), &rc);
  EXPECT_LE(rc.right - rc.left, 240);
  EXPECT_EQ(GetWindowLongPtrW(client.GetMainWindow(), GWL_EXSTYLE) & WS_EX_LAYOUTRTL, 0);
  EXPECT_EQ(g_apiDPI.GetScale(), 1.0);
  GetClientRect(client.GetMainWindow(), &rc);
  LONG width = 0, height = 0;
  client.GetScreenSize(width, height);
  EXPECT_EQ(width, rc.right);
  EXPECT_EQ(height, rc.bottom);
}

}  // namespace
