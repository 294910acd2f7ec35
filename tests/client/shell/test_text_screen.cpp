// The text screen of a terminal application and the command bar: a form's
// script draws with the Screen object, adds command bar buttons with the
// MenuStrip object and asks for input with App.GetInput, all through the real
// engine in mobile mode; the drawing is compared with a reference picture,
// the typing and the taps go through the window layer, and what reaches the
// engine is checked byte for byte. Packets built by hand cover the edges the
// engine does not produce.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "client/shell/CappShell.h"
#include "client/shell/CappStartup.h"
#include "client/shell/CappWindows.h"
#include "common/CmCommon.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "platform/ui/Backend.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/TestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/ErrorLogLines.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tests/support/TestSupport.h"

using namespace clienttest;
using namespace ScreenWire;
namespace ui = vx::uitest;

namespace {

std::string ShotPath(const char* name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return (dir && *dir ? std::string(dir) : vxtest::Root()) + "/" + name;
}

// ---- The terminal application, end to end ------------------------------------------------

bool BuildTerminalDb() {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").EnvProp(59, u"Standard").EnvProp(35, u"1");
  db.Menu(u"Main", u"Main Menu", {{u"Count", u"Stock count"}});
  // Enter on the field draws the count screen, puts two buttons on the
  // command bar and asks for the count at the cell after "Count:".
  db.Form(u"Count", appdb::DesignedFormRecord(u"Count", u"Stock count", {{1, u"Cmd", u"Start"}}, u"FFFFFF"),
          u"Option Explicit\r\n"
          u"Private Sub Cmd_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
          u"  Dim answer\r\n"
          u"  Screen.Clear\r\n"
          u"  Screen.Print 1, 0, \"STOCK COUNT\"\r\n"
          u"  Screen.DrawLine 0, 1, 27, 1\r\n"
          u"  Screen.Print 1, 2, \"Item  A-100\"\r\n"
          u"  Screen.Print 1, 3, \"Bin   B-7 (old)\"\r\n"
          u"  Screen.Print 1, 3, \"Bin   B-12\", False, True\r\n"
          u"  Screen.DrawLine 0, 5, 27, 8\r\n"
          u"  Screen.Print 2, 6, \"On hand: 40\"\r\n"
          u"  Screen.Print 1, 9, \"Count:\"\r\n"
          u"  MenuStrip.AppendItem \"RECOUNT\", \"Recount\"\r\n"
          u"  MenuStrip.AppendItem \"SKIP\", \"Skip\"\r\n"
          u"  MenuStrip.Show True\r\n"
          u"  answer = App.GetInput(8, 9, 0)\r\n"
          u"End Sub\r\n");
  std::string error;
  const bool ok = db.Build(&error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

class TerminalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    ASSERT_TRUE(BuildTerminalDb());
    ASSERT_TRUE(clienttest::RegisterEngine());
  }
  void TearDown() override { clienttest::EndEngineWorld(); }
  template <class Done>
  bool WaitFor(Done&& done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      ui::Advance(50);
    }
    return false;
  }
  bool WaitForForm(CappShell& shell, const char16_t* name) {
    return WaitFor([&] {
      return shell.Client().GetFormName().GetText() == std::u16string(name) && shell.Client().GetControlCount() > 0;
    });
  }
};

bool HasText(const CappTextScreen& screen, const std::u16string& text) {
  for (const auto& e : screen.Entries())
    if (e->kind == CappTextScreen::kText && e->text.GetText() == text) return true;
  return false;
}

// The person at the device while the engine waits for the count: the wait
// runs its own message loop on the client's thread and the clock stands
// still in it, so a helper moves the clock on while the person looks at the
// screen every 20 ms (a timer of their own) and acts once it asks for input.
class User {
 public:
  explicit User(std::function<bool()> act) : m_act(std::move(act)) {
    static ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &User::Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = u"VexloTestUser";
      return RegisterClassW(&wc);
    }();
    (void)atom;
    m_hWnd = CreateWindowExW(0, u"VexloTestUser", u"", 0, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~User() {
    StopClock();
    DestroyWindow(m_hWnd);
  }
  void Start() {
    SetTimer(m_hWnd, 1, 20, nullptr);
    RunClock();
  }
  // The clock runs on (until Still), so the engine's wait sees the answer.
  void RunClock() {
    StopClock();
    m_bStop = false;
    m_clock = std::thread([this] {
      for (int i = 0; i < 20000 && !m_bStop; ++i) {
        vx::AdvanceClock(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // The clock stands still again (the person looks at a screen that waits).
  void Still() { StopClock(); }
  bool Acted() const { return m_bActed; }

 private:
  void StopClock() {
    m_bStop = true;
    if (m_clock.joinable()) m_clock.join();
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<User*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg != WM_TIMER || !self) return DefWindowProcW(hwnd, msg, wp, lp);
    if (!self->m_bActed && self->m_act()) {
      self->m_bActed = true;
      KillTimer(hwnd, 1);
    }
    return 0;
  }
  std::function<bool()> m_act;
  HWND m_hWnd = nullptr;
  bool m_bActed = false;
  std::atomic<bool> m_bStop{false};
  std::thread m_clock;
};

TEST_F(TerminalSession, TheCountScreenIsDrawnTypedIntoAndItsCommandBarAnswers) {
  CappShell shell;
  std::vector<Reply> replies;
  shell.SetReplyTap([&](BYTE service, const BYTE* b, LONG n, bool raw) {
    replies.push_back({service, Bytes(b, b + n), raw});
  });
  CappStartOptions options;
  options.batch = true;
  ASSERT_TRUE(shell.Init(u"00000000-0000-0000-0000-000000000039", options));
  g_splashWnd.Release(true);
  ASSERT_TRUE(WaitForForm(shell, u"VxLogin"));
  CappClient& client = shell.Client();
  ui::Type(u"demo");
  ui::KeyPress(VK_TAB);
  ui::Advance(100);
  ui::Type(u"demo");
  ui::KeyPress(VK_RETURN);
  ASSERT_TRUE(WaitForForm(shell, u"VxMenu"));
  ui::KeyPress(VK_RETURN);
  ASSERT_TRUE(WaitForForm(shell, u"Count"));
  ui::Advance(100);
  ui::Type(u"go");

  // Once the count is asked for: what the script drew, then the count typed.
  const std::string reference = std::string(VEXLO_REFERENCE_DIR) + "/terminal-count.png";
  long differing = -3;
  BYTE field = 0;
  size_t asked = 0;
  bool drawn = false;
  User* user = nullptr;
  User person([&] {
    if (client.GetDisplayMode() != kModeInput) return false;
    user->Still();
    ui::RunUntilIdle();
    if (std::getenv("VEXLO_UPDATE_REFERENCES")) ui::SaveScreenshot(client.GetMainWindow(), reference);
    ui::SaveScreenshot(client.GetMainWindow(), ShotPath("terminal-count.png"));
    differing = ui::DifferingPixels(client.GetMainWindow(), reference);
    field = client.Input().TerminalField().GetId();
    drawn = HasText(client.TextScreen(), u"STOCK COUNT") && HasText(client.TextScreen(), u"Bin   B-12");
    asked = replies.size();
    ui::Type(u"ABC\r");
    user->RunClock();
    return true;
  });
  user = &person;
  person.Start();
  ui::KeyPress(VK_RETURN);
  for (int i = 0; i < 100 && !person.Acted(); ++i) ui::Advance(50);
  // The answer ends the engine's wait: the form comes back.
  auto answered = [&] { return client.GetDisplayMode() == kModeForm; };
  for (int i = 0; i < 100 && !answered(); ++i) ui::Advance(50);
  person.Still();
  ASSERT_TRUE(person.Acted()) << "the screen never asked for input";
  EXPECT_EQ(differing, 0);
  EXPECT_TRUE(drawn);
  // The count went back as record 13 with the field's id, and the engine
  // took it as the answer.
  ASSERT_GT(replies.size(), asked);
  EXPECT_EQ(replies[asked].bytes, (Bytes{13, 1, field, 0, 0, 0, 4, 'A', 'B', 'C', 0}));
  EXPECT_EQ(replies[asked].service, 0);
  EXPECT_TRUE(answered());

  // The bar the script filled; a tap on "Recount" through the window layer
  // sends record 11 with its command.
  const CuiCommandBar& bar = client.CommandBar();
  ASSERT_TRUE(bar.IsShown());
  ASSERT_EQ(bar.ServerButtons().size(), 2u);
  EXPECT_EQ(std::u16string(bar.ServerButtons()[1]->caption.GetText()), u"Skip");
  ui::RunUntilIdle();
  replies.clear();
  RECT r = bar.ServerButtons()[0]->rect;
  ui::Tap(bar.Handle(), (r.left + r.right) / 2 - bar.ScrollOffset(), (r.top + r.bottom) / 2, 120);
  ASSERT_FALSE(replies.empty());
  const Reply& command = replies.front();
  const SHORT counter = static_cast<SHORT>(client.GetReplyCounter() - (replies.size() - 1));
  EXPECT_EQ(command.bytes, (Bytes{11, 1, client.GetScreenSequence(), static_cast<BYTE>(counter >> 8),
                                  static_cast<BYTE>(counter), 0, 0, 0, 8, 'R', 'E', 'C', 'O', 'U', 'N', 'T', 0}));
  shell.Shutdown();
}

// ---- Packets of the text screen's edges --------------------------------------------------

class TextScreen : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    ui::RunUntilIdle();
    Feed(client, LoginScreen());
    ui::RunUntilIdle();
  }
  void TearDown() override { CloseWindowed(client); }
  void Show(const Packet& p) {
    Feed(client, p);
    ui::RunUntilIdle();
  }
  // A full repaint of the canvas, as a covered window gets.
  void Repaint() {
    client.Repaint(true);
    ui::RunUntilIdle();
  }
  const CappTextScreen& Screen() { return client.TextScreen(); }
  int X(int column) { return client.GetTheme().ColumnToX(column); }
  int Y(int row) { return client.GetTheme().RowToY(row); }
  // Pixels of the ink colour in a rectangle of the canvas.
  long Ink(const RECT& r) {
    HDC dc = GetDC(client.GetInputWindow());
    const COLORREF ink = CappTextScreen::Ink(client.GetTheme());
    long n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if ((GetPixel(dc, x, y) & 0xFFFFFF) == (ink & 0xFFFFFF)) ++n;
    ReleaseDC(client.GetInputWindow(), dc);
    return n;
  }
  RecordingShell shell;
  CappClient client{&shell};
};

Packet& Text(Packet& p, int column, int row, const char* text) { return p.U8('E').I16(column).I16(row).Str(text); }

TEST_F(TextScreen, LinesBoxesAndNegativeCellsBecomeEntriesInCanvasPixels) {
  Packet p;
  Text(p, -3, -1, "AT ZERO");
  p.U8('G').I16(5).I16(4).I16(2).I16(2);   // second cell above: a line at the first row
  p.U8('G').I16(3).I16(1).I16(3).I16(6);   // same column: a vertical line
  p.U8('G').I16(1).I16(7).I16(9).I16(10);  // a box: two horizontal, then two vertical
  Show(p);
  const auto& e = Screen().Entries();
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[0]->kind, CappTextScreen::kText);
  EXPECT_EQ(e[0]->rect.left, 0);
  EXPECT_EQ(e[0]->rect.top, 0);
  const struct {
    BYTE kind;
    RECT rect;
  } want[] = {
      {CappTextScreen::kHorizontal, {X(5), Y(4), X(5), Y(5)}},
      {CappTextScreen::kVertical, {X(3), Y(1), X(4), Y(6)}},
      {CappTextScreen::kHorizontal, {X(1), Y(7), X(9), Y(8)}},
      {CappTextScreen::kHorizontal, {X(1), Y(10), X(9), Y(11)}},
      {CappTextScreen::kVertical, {X(1), Y(7), X(2), Y(10)}},
      {CappTextScreen::kVertical, {X(9), Y(7), X(10), Y(10)}},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i + 1]->kind, want[i].kind);
    EXPECT_EQ(e[i + 1]->rect.left, want[i].rect.left);
    EXPECT_EQ(e[i + 1]->rect.top, want[i].rect.top);
    EXPECT_EQ(e[i + 1]->rect.right, want[i].rect.right);
    EXPECT_EQ(e[i + 1]->rect.bottom, want[i].rect.bottom);
  }
  // The cursor is the end of the last text.
  EXPECT_EQ(Screen().Cursor().x, e[0]->rect.right);
  EXPECT_EQ(Screen().Cursor().y, 0);
}

TEST_F(TextScreen, ATextClearedToItsLineEndStaysOnEveryLaterRepaint) {
  // "Bin B-12" over "Bin B-7 (old)", then the rest of the line cleared: the
  // new text shows, the old tail does not, and a second paint shows the same.
  Packet p;
  Text(p, 1, 5, "a line below this one");
  Text(p, 1, 3, "Bin B-7 (old)");
  Text(p, 1, 3, "Bin B-12");
  p.U8('B');
  Show(p);
  const RECT shown{X(1), Y(3), Screen().Cursor().x, Y(4)};
  const RECT tail{Screen().Cursor().x + 1, Y(3), X(20), Y(4)};
  const RECT below{X(1), Y(5), X(20), Y(6)};
  for (int paint = 0; paint < 2; ++paint) {
    SCOPED_TRACE(paint);
    Repaint();
    EXPECT_GT(Ink(shown), 20);
    EXPECT_EQ(Ink(tail), 0);
    EXPECT_GT(Ink(below), 10) << "a line below the cursor's is no part of its line";
  }
  // Cleared to the end of the screen from there: the lines below go, the
  // line above stays.
  Text(p = Packet(), 1, 1, "above");
  Text(p, 1, 3, "Bin");
  p.U8('C');
  Show(p);
  for (int paint = 0; paint < 2; ++paint) {
    Repaint();
    EXPECT_GT(Ink(RECT{X(1), Y(1), X(6), Y(2)}), 10);
    EXPECT_GT(Ink(RECT{X(1), Y(3), X(4), Y(4)}), 10);
    EXPECT_EQ(Ink(below), 0);
  }
}

TEST_F(TextScreen, ClearsEmptyItAndAnEmptyScreenPaintsNothing) {
  Packet p;
  Text(p, 0, 0, "gone");
  p.U8('D');
  Show(p);
  ASSERT_EQ(Screen().Entries().size(), 1u);
  EXPECT_EQ(Screen().Entries()[0]->kind, CappTextScreen::kEraseScreen);
  EXPECT_EQ(Screen().Cursor().x, 0);
  // The erase hides the form: its label's caption shows no more.
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("text-screen-cleared.png")));
  Show(Packet().U8('5'));
  EXPECT_TRUE(Screen().Entries().empty());
  // A new form empties it too.
  Show(Text(p = Packet(), 0, 0, "x"));
  EXPECT_EQ(Screen().Entries().size(), 1u);
  Show(LoginScreen());
  EXPECT_TRUE(Screen().Entries().empty());
}

TEST_F(TextScreen, EnterInTheTerminalFieldLeavesItsTextOnTheScreen) {
  Show(Packet().U8('2').U8(3).U8(7).I16(2).I16(3).I16(0).Str(""));
  shell.replies.clear();
  ui::Type(u"ABC\r");
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{13, 1, 7, 0, 0, 0, 4, 'A', 'B', 'C', 0}));
  ASSERT_EQ(Screen().Entries().size(), 1u);
  EXPECT_EQ(std::u16string(Screen().Entries()[0]->text.GetText()), u"ABC");
  EXPECT_EQ(Screen().Entries()[0]->rect.left, X(2));
  EXPECT_EQ(Screen().Entries()[0]->rect.top, Y(3));
  // Escape sends "ESC" and leaves nothing on the screen.
  shell.replies.clear();
  ui::Type(u"\x1B");
  EXPECT_EQ(Screen().Entries().size(), 1u);
}

// ---- The command bar from the stream -----------------------------------------------------

Packet& BarButton(Packet& p, int index, const std::string& command, const std::string& caption) {
  return p.U8('h').I16(index).Str(command).Str(caption).Str("");
}

TEST_F(TextScreen, TheCommandBarCentresWhatFitsScrollsWhatDoesNotAndHidesByADrag) {
  CuiCommandBar& bar = client.CommandBar();
  EXPECT_FALSE(bar.IsShown()) << "the theme does not show it";
  Packet p;
  BarButton(p, -1, "ONE", "One");
  BarButton(p, -1, "TWO", "Two");
  p.U8('k').U8(1);
  Show(p);
  ASSERT_TRUE(bar.IsShown());
  ASSERT_EQ(bar.ServerButtons().size(), 2u);
  RECT area{};
  GetClientRect(bar.Handle(), &area);
  const RECT first = bar.ServerButtons()[0]->rect, last = bar.ServerButtons()[1]->rect;
  const int toggle = bar.ToggleRect().right;
  EXPECT_LE(std::abs((first.left - toggle) - (area.right - last.right)), 1) << "centred";
  EXPECT_EQ(bar.MaxScroll(), 0);
  ui::RunUntilIdle();
  ASSERT_TRUE(ui::SaveScreenshot(client.GetMainWindow(), ShotPath("command-bar.png")));

  // A tap held too long does nothing; a short one sends the command.
  shell.replies.clear();
  const int y = (first.top + first.bottom) / 2, x = (first.left + first.right) / 2;
  ui::Tap(bar.Handle(), x, y, 300);
  EXPECT_TRUE(shell.replies.empty());
  const SHORT counter = client.GetReplyCounter() + 1;
  ui::Advance(1000);
  // A tap shorter than the pressed look lasts: the button shows pressed on
  // until the look's time is up, and only then answers.
  const int second = x + (first.right - first.left);
  ui::PenDown(bar.Handle(), second, y);
  ui::Advance(50);
  ui::PenUp(bar.Handle(), second, y);
  EXPECT_EQ(bar.PressedIndex(), 1) << "the pressed look stays its time";
  EXPECT_TRUE(shell.replies.empty());
  ui::Advance(CuiCommandBar::kPressedMs - 50);
  EXPECT_EQ(bar.PressedIndex(), -2);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{11, 1, 5, static_cast<BYTE>(counter >> 8), static_cast<BYTE>(counter), 0, 0,
                                           0, 4, 'T', 'W', 'O', 0}));

  // Ten do not fit: they start at the left and scroll as far as the last one.
  Packet more;
  for (int i = 0; i < 8; ++i) BarButton(more, -1, "C" + std::to_string(i), "Item " + std::to_string(i));
  BarButton(more, 1, "NEW", "New");  // replaces the second
  Show(more);
  ASSERT_EQ(bar.ServerButtons().size(), 10u);
  EXPECT_EQ(std::u16string(bar.ServerButtons()[1]->caption.GetText()), u"New");
  EXPECT_EQ(bar.ServerButtons()[0]->rect.left, toggle);
  const int width = bar.ServerButtons()[0]->rect.right - bar.ServerButtons()[0]->rect.left;
  EXPECT_EQ(bar.MaxScroll(), 10 * width - (area.right - toggle));
  for (int i = 0; i < 8; ++i) {
    ui::Advance(1000);
    ui::PenDown(bar.Handle(), 200, y);
    for (int px = 180; px >= 40; px -= 20) ui::PenMove(bar.Handle(), px, y);
    ui::PenUp(bar.Handle(), 40, y);
    ui::Advance(3000);
  }
  EXPECT_EQ(bar.ScrollOffset(), bar.MaxScroll());

  // 'j' removes one, one it does not have changes nothing, 'i' removes all.
  Show(Packet().U8('j').I16(0).U8('j').I16(40));
  EXPECT_EQ(bar.ServerButtons().size(), 9u);
  EXPECT_EQ(std::u16string(bar.ServerButtons()[0]->caption.GetText()), u"New");
  Show(Packet().U8('i'));
  EXPECT_TRUE(bar.ServerButtons().empty());

  // A drag of 5 pixels down from the top edge keeps it, one of 15 hides it.
  ui::Advance(1000);
  ui::PenDown(bar.Handle(), 100, 2);
  ui::PenUp(bar.Handle(), 100, 7);
  EXPECT_TRUE(bar.IsShown());
  ui::Advance(1000);
  ui::PenDown(bar.Handle(), 100, 2);
  ui::PenMove(bar.Handle(), 100, 10);
  ui::PenUp(bar.Handle(), 100, 17);
  EXPECT_FALSE(bar.IsShown());
  // A stroke up from the screen's bottom edge brings it back.
  RECT view{};
  GetClientRect(client.GetBackgroundWindow(), &view);
  ui::PenDown(client.GetInputWindow(), 120, view.bottom - 3);
  ui::PenMove(client.GetInputWindow(), 120, view.bottom - 20);
  ui::PenUp(client.GetInputWindow(), 120, view.bottom - 30);
  EXPECT_TRUE(bar.IsShown());
}

TEST_F(TextScreen, ABarButtonCutShortIsAPacketErrorAndChangesNothing) {
  Packet p;
  p.U8('h').I16(-1).Str("CMD").I32(500).U8('x');
  Show(p);
  EXPECT_TRUE(client.CommandBar().ServerButtons().empty());
  ASSERT_FALSE(shell.replies.empty());
  EXPECT_EQ(shell.replies.back().bytes, (Bytes{255, 245}));
}

// ---- The commands that reach the device ------------------------------------------------

TEST_F(TextScreen, TheConversionModeIsSetAndTheSentenceModeKept) {
  HIMC context = ImmGetContext(client.GetMainWindow());
  ASSERT_TRUE(ImmSetConversionStatus(context, IME_CMODE_ALPHANUMERIC, 8));
  Show(Packet().U8('n').I32(IME_CMODE_NATIVE));
  DWORD conversion = 0, sentence = 0;
  ASSERT_TRUE(ImmGetConversionStatus(context, &conversion, &sentence));
  EXPECT_EQ(conversion, DWORD{IME_CMODE_NATIVE});
  EXPECT_EQ(sentence, 8u);
  ImmReleaseContext(client.GetMainWindow(), context);
}

TEST_F(TextScreen, ASoundFileIsPlayedWhereTheStreamPutsItAndAMissingOneIsNoBeep) {
  const std::string wav = vx::DeviceToLinuxPath(u"\\Temp\\ding.wav");
  std::filesystem::create_directories(std::filesystem::path(wav).parent_path());
  std::ofstream(wav) << "RIFF";
  vx::ui::TakeSoundLog();
  Show(Packet().U8('a').Str("\\Temp\\ding.wav").U8('A').U8(0x30).U8('a').Str("\\Temp\\missing.wav"));
  const std::vector<std::string> log = vx::ui::TakeSoundLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("ding.wav"), std::string::npos) << log[0];
  EXPECT_EQ(log[1], "beep:48") << "the beep after it, and nothing for the missing file";
}

TEST_F(TextScreen, TheProgramNamedIsStarted) {
  // A program that leaves a mark beside itself.
  const std::string script = vx::DeviceToLinuxPath(u"\\Temp\\mark.sh");
  const std::string mark = vx::DeviceToLinuxPath(u"\\Temp\\started.txt");
  std::filesystem::create_directories(std::filesystem::path(script).parent_path());
  std::filesystem::remove(mark);
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Show(Packet().U8('b').Str("\\Temp\\mark.sh").I32(5));
  bool started = false;
  for (int i = 0; i < 500 && !started; ++i) {
    started = std::filesystem::exists(mark);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
}

TEST_F(TextScreen, AProgramThatCannotStartIsLoggedAndTheSessionGoesOn) {
  Show(Packet().U8('b').Str("\\Program Files\\NoSuchTool.exe").I32(5).U8('A').U8(0));
  bool logged = false;
  for (const std::string& line : vxtest::ErrorLogLines())
    logged = logged || line == "CappClient.RunProgram: DeviceShell failed! Error(0X2)";
  EXPECT_TRUE(logged);
  EXPECT_EQ(client.GetErrorCount(), 0) << "the command after it was read";
  EXPECT_TRUE(shell.replies.empty());
}

}  // namespace
