// Taps through the window layer on controls that do not have the focus: the
// control under the pen takes its own release, so one tap ticks a check box
// or clicks a button; the focus moves only where the control asks for it.
#include <gtest/gtest.h>

#include "client/controls/CuiControl.h"
#include "client/shell/CappClient.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

// The login screen (text box 2 focused) with a check box 5 and a label 6.
Packet TapScreen() {
  Packet p;
  p.Seq(true, 5).Build("Login", 7).Form().Label(1, "Please sign in", 30).TextBox(2, "User", 60);
  p.TextBox(3, "Password", 90, "", true).Button(4, "OK", 130);
  p.Head(vxCheckBox, 5).Block(10, 170, 70, 20, "Paid").Block(90, 170, 20, 12).U8(0).U8(0);
  p.Label(6, "Notes", 200);
  return p.Focus(1, 0, 2);
}

class Taps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    Feed(client, TapScreen());
    ASSERT_EQ(client.GetFocusedPrompt(), 2);
    shell.replies.clear();
  }
  void TearDown() override { CloseWindowed(client); }
  // A quick tap in the middle of a control's field or label, as the pen gives it.
  void TapOn(int prompt, bool label = false) {
    CuiControl* c = client.GetControl(prompt);
    ASSERT_NE(c, nullptr);
    const RECT& r = label ? c->GetLabelRect() : c->GetFieldRect();
    vx::uitest::Tap(client.GetInputWindow(), (r.left + r.right) / 2 - client.GetScrollX(),
                    (r.top + r.bottom) / 2 - client.GetScrollY(), 30);
    vx::AdvanceClock(300);  // a button's pressed look
    vx::uitest::RunUntilIdle();
  }
  std::vector<BYTE> Kinds() const {
    std::vector<BYTE> kinds;
    for (const Reply& r : shell.replies) kinds.push_back(r.bytes.empty() ? 0 : r.bytes[0]);
    return kinds;
  }

  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(Taps, OneTapOnAnUnfocusedCheckBoxIsItsClick) {
  TapOn(5);
  ASSERT_EQ(Kinds(), (std::vector<BYTE>{2}));
  // Kind 2: link mode, sequence, counter 1, prompt 5, item and sub-item 0.
  const Bytes& b = shell.replies[0].bytes;
  ASSERT_GE(b.size(), 11u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 11), (Bytes{2, 1, 5, 0, 1, 0, 5, 0, 0, 0, 0}));
}

TEST_F(Taps, OneTapOnAnUnfocusedButtonIsItsClick) {
  TapOn(4);
  ASSERT_EQ(Kinds(), (std::vector<BYTE>{2}));
  EXPECT_EQ(shell.replies[0].bytes[6], 4);
}

TEST_F(Taps, ALabelOrACheckBoxCaptionAsksForTheFocus) {
  TapOn(6, true);
  TapOn(5, true);
  ASSERT_EQ(Kinds(), (std::vector<BYTE>{9, 9}));
}

}  // namespace
