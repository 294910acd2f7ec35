// The splash and the status popup through the window layer: the splash is
// kept while anyone still holds it and shows the program's picture and
// version; the status popup wraps its text into lines, is never smaller than
// its minimum, holds the keyboard back and goes after its time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/shell/CappClient.h"
#include "client/shell/CappWindows.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

void Shot(HWND hwnd, const char* name) {
  if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
    vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenWindowed(client)); }
  void TearDown() override {
    g_splashWnd.Release(true);
    CloseWindowed(client);
  }
  void Wait(DWORD ms) {
    vx::AdvanceClock(ms);
    vx::uitest::RunUntilIdle();
  }

  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(Windows, TheSplashStaysWhileItIsStillHeld) {
  HWND splash = g_splashWnd.Show(client.GetMainWindow());
  ASSERT_NE(splash, nullptr);
  ASSERT_EQ(g_splashWnd.Show(client.GetMainWindow()), splash);  // the same window, held twice
  EXPECT_EQ(g_splashWnd.References(), 2);
  Wait(3000);
  g_splashWnd.Release(false);
  Wait(3000);
  EXPECT_TRUE(IsWindow(splash)) << "one holder is left";
  EXPECT_FALSE(IsWindowVisible(client.GetMainWindow()));
  // The last release before its two seconds: it goes when they are up.
  g_splashWnd.Show(client.GetMainWindow());
  g_splashWnd.Release(false);
  Wait(500);
  EXPECT_TRUE(IsWindow(splash));
  g_splashWnd.Release(false);
  Wait(2000);
  EXPECT_FALSE(IsWindow(splash));
  EXPECT_EQ(g_splashWnd.Handle(), nullptr);
  EXPECT_TRUE(IsWindowVisible(client.GetMainWindow()));
  g_splashWnd.Release(false);  // a closed splash ignores releases
}

TEST_F(Windows, AForcedReleaseClosesTheSplashAtOnce) {
  HWND splash = g_splashWnd.Show(client.GetMainWindow());
  g_splashWnd.Show(client.GetMainWindow());
  g_splashWnd.Release(true);
  EXPECT_FALSE(IsWindow(splash));
}

TEST_F(Windows, TheSplashShowsThePictureAndTheVersion) {
  HWND splash = g_splashWnd.Show(client.GetMainWindow());
  ASSERT_NE(splash, nullptr);
  vx::uitest::RunUntilIdle();
  Shot(splash, "splash");
  vx::Image img;
  ASSERT_TRUE(vx::ui::CaptureWindow(splash, img));
  EXPECT_EQ(img.width, g_apiDPI.ScaleRound(CuiSplashWnd::kWidth));
  EXPECT_EQ(img.height, g_apiDPI.ScaleRound(CuiSplashWnd::kHeight));
  auto at = [&](int x, int y) { return img.pixels[static_cast<size_t>(y) * img.width + x] & 0xFFFFFF; };
  EXPECT_EQ(at(2, 2), 0u);  // black around the picture
  // The picture's mark at its place: the blue tile of PNG 500.
  const int s = g_apiDPI.ScaleRound(1);
  EXPECT_EQ(at(8 * s + 10 * s, 8 * s + 35 * s), 0x2F6DB5u);
  // White text along the bottom right.
  int white = 0;
  for (int y = img.height * 3 / 4; y < img.height; ++y)
    for (int x = img.width / 2; x < img.width; ++x) white += at(x, y) > 0xC0C0C0 ? 1 : 0;
  EXPECT_GT(white, 10);
}

TEST_F(Windows, AStatusWrapsItsLinesAndGoesAfterItsTime) {
  Feed(client, LoginScreen(5));
  Packet status;
  status.U8(';').Str("one\\ntwo").I16(3);
  Feed(client, status);
  CuiStatusPopup& popup = client.StatusPopup();
  HWND hwnd = popup.Handle();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(std::u16string(popup.Text().GetText()), u"one\r\ntwo");
  EXPECT_TRUE(client.Keyboard().IsSuspended());
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "status-two-lines");
  RECT rc{};
  GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, g_apiDPI.ScaleRound(CuiStatusPopup::kMinWidth));
  EXPECT_EQ(rc.bottom, g_apiDPI.ScaleRound(CuiStatusPopup::kMinHeight));
  // Two lines of ink: rows with text, a gap, rows with text.
  vx::Image img;
  ASSERT_TRUE(vx::ui::CaptureWindow(hwnd, img));
  const uint32_t fill = img.pixels[static_cast<size_t>(6) * img.width + 6] & 0xFFFFFF;
  int runs = 0;
  bool inked = false;
  for (int y = 2; y < img.height - 2; ++y) {
    bool row = false;
    for (int x = 2; x < img.width - 2 && !row; ++x) row = (img.pixels[static_cast<size_t>(y) * img.width + x] & 0xFFFFFF) != fill;
    if (row && !inked) ++runs;
    inked = row;
  }
  EXPECT_EQ(runs, 2);
  Wait(3100);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(popup.Handle(), nullptr);
  EXPECT_FALSE(client.Keyboard().IsSuspended());  // back over the form
}

TEST_F(Windows, ALongStatusWrapsAtTheWidestPopup) {
  CloseWindowed(client);
  ASSERT_TRUE(OpenWindowed(client, 800, 600));
  std::string text;
  for (int i = 0; i < 150; ++i) text += "word" + std::to_string(i) + " ";
  client.StatusPopup().Show(std::u16string(text.begin(), text.end()).c_str(), 5000);
  HWND hwnd = client.StatusPopup().Handle();
  ASSERT_NE(hwnd, nullptr);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "status-long");
  RECT rc{};
  GetClientRect(hwnd, &rc);
  EXPECT_LE(rc.right, g_apiDPI.ScaleRound(CuiStatusPopup::kMaxTextWidth));
  EXPECT_GT(rc.right, g_apiDPI.ScaleRound(300));
  EXPECT_GT(rc.bottom, g_apiDPI.ScaleRound(CuiStatusPopup::kMinHeight));
  // Centred in the main window.
  RECT main{}, r{};
  GetClientRect(client.GetMainWindow(), &main);
  GetWindowRect(hwnd, &r);
  POINT origin{0, 0};
  ClientToScreen(client.GetMainWindow(), &origin);
  EXPECT_NEAR(r.left - origin.x, (main.right - (r.right - r.left)) / 2, 1);
  EXPECT_NEAR(r.top - origin.y, (main.bottom - (r.bottom - r.top)) / 2, 1);
}

TEST(StatusText, LineBreaksAsTheyAreWritten) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a\\r\\nb", u"a\r\nb"}, {u"a\\rb", u"a\r\nb"}, {u"a\\nb", u"a\r\nb"},
      {u"a\x01" u"b\x02" u"c\x03" u"d", u"a\r\nb\r\nc\r\nd"}, {u"a\\b", u"a\\b"}, {u"", u""},
  };
  for (const auto& c : cases) {
    CstrBuf t(c.in);
    CuiStatusPopup::ConvertLineBreaks(t);
    EXPECT_EQ(std::u16string(t.GetText() ? t.GetText() : u""), c.out);
  }
}

}  // namespace

namespace {

// The local edit boxes (here the network login's) tell the input method
// where to compose and where to list its candidates, as the system's
// messages to the focused box ask.
TEST_F(Windows, TheLoginsEditBoxPlacesTheInputMethod) {
  bool checked = false;
  CuiDialogFrame::SetShownHook([&](HWND dialog, const char* name) {
    ASSERT_STREQ(name, "login");
    HWND box = GetFocus();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(GetParent(box), dialog);
    SendMessageW(box, WM_IME_STARTCOMPOSITION, 0, 0);
    HIMC context = ImmGetContext(box);
    COMPOSITIONFORM composition{};
    ASSERT_TRUE(ImmGetCompositionWindow(context, &composition));
    EXPECT_EQ(composition.dwStyle, static_cast<DWORD>(CFS_FORCE_POSITION));
    EXPECT_EQ(composition.ptCurrentPos.x, 0);
    EXPECT_EQ(composition.ptCurrentPos.y, 0);
    LOGFONTW used{}, boxFont{};
    ASSERT_TRUE(ImmGetCompositionFontW(context, &used));
    HGDIOBJ font = reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0));
    if (!font) font = GetStockObject(DEFAULT_GUI_FONT);  // the box draws with it
    ASSERT_EQ(GetObjectW(font, sizeof boxFont, &boxFont), static_cast<int>(sizeof boxFont));
    EXPECT_EQ(std::u16string(used.lfFaceName), std::u16string(boxFont.lfFaceName));
    EXPECT_EQ(used.lfHeight, boxFont.lfHeight);
    EXPECT_EQ(SendMessageW(box, WM_IME_SETCONTEXT, 1, ISC_SHOWUIALL), 0);
    CANDIDATEFORM candidates{};
    ASSERT_TRUE(ImmGetCandidateWindow(context, 0, &candidates));
    EXPECT_EQ(candidates.dwStyle, static_cast<DWORD>(CFS_CANDIDATEPOS));
    RECT r{};
    GetWindowRect(box, &r);
    POINT corner{r.left, r.bottom};
    ScreenToClient(dialog, &corner);
    EXPECT_EQ(candidates.ptCurrentPos.x, corner.x);
    EXPECT_EQ(candidates.ptCurrentPos.y, corner.y);
    ImmReleaseContext(box, context);
    checked = true;
    vx::uitest::KeyPress(VK_ESCAPE);
  });
  CstrBuf domain, user, password;
  EXPECT_FALSE(client.ShowLoginDialog(domain, user, password));
  CuiDialogFrame::SetShownHook(nullptr);
  EXPECT_TRUE(checked);
}

}  // namespace
