// A form taller than the screen: the focus sent by the server scrolls its
// field into view, a field that shows can be tapped, and a finger dragged
// over the form scrolls it back. Pen positions are given on the background
// window, which stays where it is, as a finger on the glass does.
#include <cstdlib>
#include <string>

#include "client/shell/CappClient.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

constexpr int kFields = 6;
int FieldTop(int prompt) { return 40 + (prompt - 1) * 100; }  // 40 .. 540

// A 240 x 600 form with six text boxes down its length.
Packet TallForm(int width = 240, int height = 600) {
  Packet p;
  p.Seq(true, 5).Build("Tall", kFields + 1).Form(width, height);
  for (int prompt = 1; prompt <= kFields; ++prompt)
    p.TextBox(prompt, ("Field " + std::to_string(prompt)).c_str(), FieldTop(prompt));
  return p.Focus(1, 0, 1);
}

class Scrolling : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    ASSERT_TRUE(client.CreateWindows(240, 320));
    GetClientRect(client.GetBackgroundWindow(), &view);
    ASSERT_GT(view.bottom, 200);
    ASSERT_LT(view.bottom, 600);
  }
  void TearDown() override {
    client.DestroyWindows();
    vx::SetVirtualClock(false);
  }
  static void Shot(HWND hwnd, const char* name) {
    if (const char* dir = std::getenv("VEXLO_DIALOG_SHOTS"))
      vx::uitest::SaveScreenshot(hwnd, std::string(dir) + "/" + name + ".png");
  }
  // Where the canvas sits in the background window.
  POINT CanvasOrigin() const {
    POINT origin{0, 0};
    MapWindowPoints(client.GetInputWindow(), client.GetBackgroundWindow(), &origin, 1);
    return origin;
  }

  RecordingShell shell;
  CappClient client{&shell};
  RECT view{};
};

TEST_F(Scrolling, TheFocusOnTheLastFieldScrollsItIntoViewAndADragScrollsBack) {
  Feed(client, TallForm());
  ASSERT_EQ(client.GetControlCount(), static_cast<size_t>(kFields + 1));
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(client.GetScrollMaxY(), 600 - view.bottom);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-top");

  // The server moves the focus to the last field: by as little as needed,
  // its bottom comes to the view's bottom.
  Packet focus;
  focus.Focus(1, 0, kFields);
  Feed(client, focus);
  ASSERT_EQ(client.GetFocusedPrompt(), kFields);
  const LONG scrolled = FieldTop(kFields) + 20 - view.bottom;
  EXPECT_EQ(client.GetScrollY(), scrolled);
  EXPECT_EQ(CanvasOrigin().y, -scrolled);
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-last-field");

  // A field that shows now can be tapped where it is seen.
  shell.replies.clear();
  vx::uitest::Tap(client.GetBackgroundWindow(), 150, FieldTop(kFields - 1) - scrolled + 10);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{9, 1, 5, 0, 1, 0, kFields - 1}));

  // A finger put on the form beside the fields and drawn down scrolls back.
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 236, 20);
  for (int y = 40; y <= 300; y += 20) {
    vx::uitest::Advance(30);
    vx::uitest::PenMove(bg, 236, y);
  }
  vx::uitest::Advance(30);
  vx::uitest::PenUp(bg, 236, 300);
  vx::uitest::Advance(2000);  // any momentum runs out
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
  EXPECT_EQ(shell.replies.size(), 1u);  // the drag chose nothing
  vx::uitest::RunUntilIdle();
  Shot(client.GetMainWindow(), "tall-form-dragged-back");
}

TEST_F(Scrolling, AFormThatFitsDoesNotScrollAndANewScreenStartsAtTheTop) {
  Feed(client, TallForm());
  Packet focus;
  focus.Focus(1, 0, kFields);
  Feed(client, focus);
  ASSERT_GT(client.GetScrollY(), 0);
  // The focus back on the first field scrolls up to its caption.
  Packet first;
  first.Focus(1, 0, 1);
  Feed(client, first);
  EXPECT_EQ(client.GetScrollY(), 0);
  Feed(client, focus);
  ASSERT_GT(client.GetScrollY(), 0);

  Feed(client, LoginScreen(6));  // 240 x 300 fits
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(client.GetScrollMaxY(), 0);
  HWND bg = client.GetBackgroundWindow();
  vx::uitest::PenDown(bg, 236, 200);
  vx::uitest::Advance(30);
  vx::uitest::PenMove(bg, 236, 50);
  vx::uitest::PenUp(bg, 236, 50);
  vx::uitest::Advance(1000);
  EXPECT_EQ(client.GetScrollY(), 0);
  EXPECT_EQ(CanvasOrigin().y, 0);
}

}  // namespace
