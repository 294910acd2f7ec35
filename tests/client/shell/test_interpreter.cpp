// The screen-command interpreter against packets built by hand.
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/CutPacketUtil.h"

#include "client/controls/CuiTextBox.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/ErrorLogLines.h"

using namespace clienttest;

namespace {

const Bytes kResend = {255, 245};

// A screen that cannot be read: two definitions of prompt 0.
Packet BadBuild() { return Packet().Seq(true, 2).Build("Twice", 2).Form().Form(); }

// Error-log records whose text begins with `start`.
size_t LogRecordsStartingWith(const std::u16string& start) {
  size_t n = 0;
  for (const CmErrorInfo& r : vxtest::ErrorLogRecords())
    if (std::u16string(r.description.GetText()).rfind(start, 0) == 0) ++n;
  return n;
}

class Interpreter : public ::testing::Test {
 protected:
  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(Interpreter, FullBuildMakesControlsByPromptNumberAndFocuses) {
  Feed(client, LoginScreen());
  EXPECT_EQ(client.GetBuildCount(), 1);
  ASSERT_EQ(client.GetControlCount(), 5u);
  EXPECT_EQ(client.GetFormName().GetText(), std::u16string(u"Login"));
  EXPECT_EQ(client.GetScreenSequence(), 5);
  EXPECT_EQ(client.GetFocusedPrompt(), 2);
  for (int prompt = 0; prompt < 5; ++prompt) ASSERT_EQ(client.GetControl(prompt)->GetPromptNumber(), prompt);
  EXPECT_EQ(client.GetControl(3)->GetType(), 1);
  EXPECT_TRUE(static_cast<CuiTextBox*>(client.GetControl(3))->IsPassword());
  // Drawn: the form first, then the page's controls.
  ASSERT_EQ(client.GetDrawOrder().size(), 5u);
  EXPECT_EQ(client.GetDrawOrder()[0]->GetPromptNumber(), 0);
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_EQ(client.PendingInput(), 0);
}

TEST_F(Interpreter, UpdatesAndFocusFollowPromptNumbersNotListPositions) {
  // Definitions out of prompt order: the update and the focus still find
  // the prompt they name.
  Packet p;
  p.Seq(true, 1).Build("F", 3).Form().TextBox(7, "Seven", 60).TextBox(3, "Three", 90).Focus(1, 0, 3);
  p.U8('1').I16(7).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("seven");
  Feed(client, p);
  ASSERT_EQ(client.GetControlCount(), 3u);
  EXPECT_EQ(client.GetFocusedPrompt(), 3);
  EXPECT_EQ(client.GetControl(7)->GetValue().GetText(), std::u16string(u"seven"));
  EXPECT_EQ(client.GetControl(3)->GetValue().GetText(), std::u16string(u""));
}

TEST_F(Interpreter, UpdateForAMissingPromptIsReadAndDropped) {
  Feed(client, LoginScreen());
  Packet p;
  p.Seq(false, 5);
  p.U8('1').I16(42).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("lost");
  p.U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("ann");
  Feed(client, p);
  EXPECT_EQ(client.GetControl(2)->GetValue().GetText(), std::u16string(u"ann"));
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_EQ(client.GetErrorCount(), 0);
}

// A list box whose definition breaks off reads the update after it as its
// own data up to the packet's end: the screen is what arrived, and the
// update, eaten, changes nothing of the screen before.
TEST_F(Interpreter, ADefinitionCutShortTakesTheRestOfThePacket) {
  Feed(client, LoginScreen());
  Packet p;
  p.Seq(true, 6).Build("Other", 2).Form().Head(3, 1).Block(0, 0, 10, 10, "list");
  p.U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("never");
  Feed(client, p);
  EXPECT_EQ(client.GetBuildCount(), 2);
  EXPECT_EQ(client.GetControlCount(), 2u);
  EXPECT_EQ(client.GetFormName().GetText(), std::u16string(u"Other"));
  ASSERT_NE(client.GetControl(1), nullptr);
  EXPECT_EQ(client.GetControl(1)->GetType(), vxListBox);
  EXPECT_EQ(client.GetControl(2), nullptr);
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_EQ(client.GetErrorCount(), 0);
  EXPECT_EQ(client.PendingInput(), 0);
}

TEST_F(Interpreter, StaleSequenceDropsTheRestAndAsksForAResend) {
  Feed(client, LoginScreen(5));
  Packet p;
  p.Seq(false, 9).U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("late");
  Feed(client, p);
  EXPECT_EQ(client.GetControl(2)->GetValue().GetText(), std::u16string(u""));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, kResend);
  EXPECT_EQ(client.GetScreenSequence(), 5);
  EXPECT_EQ(client.GetErrorCount(), 0);  // not serious
  // With the reset flag any sequence is taken.
  Feed(client, Packet().Seq(true, 9));
  EXPECT_EQ(client.GetScreenSequence(), 9);
}

TEST_F(Interpreter, FocusOnAMissingPromptAsksForAResend) {
  Feed(client, LoginScreen());
  Feed(client, Packet().Seq(false, 5).U8('3').U8(1).I16(0).I16(12));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, kResend);
}

TEST_F(Interpreter, FocusTakesTheEnginesCounterWhenTheLinkModeDiffers) {
  Feed(client, LoginScreen());
  Feed(client, Packet().Seq(false, 5).U8('3').U8(0).I16(40).I16(3));
  EXPECT_EQ(client.GetReplyCounter(), 40);
  EXPECT_FALSE(client.RepliesOutstanding());
  EXPECT_EQ(client.GetFocusedPrompt(), 3);
  // Same link mode, another counter: replies are outstanding.
  Feed(client, Packet().Seq(false, 5).U8('3').U8(1).I16(38).I16(2));
  EXPECT_TRUE(client.RepliesOutstanding());
}

TEST_F(Interpreter, TruncatedPacketsNeverCrashAndShowWhatArrived) {
  const Packet full = LoginScreen();
  // Cut in the packet's head: nothing is built and the old screen stays.
  Packet head;
  head.Seq(true, 5).Build("Login", 5);
  for (size_t cut = 1; cut < head.b.size(); ++cut) {
    RecordingShell s;
    CappClient c(&s);
    Feed(c, LoginScreen(4));  // a screen to keep
    Packet p;
    p.b.assign(full.b.begin(), full.b.begin() + static_cast<long>(cut));
    Feed(c, p);
    EXPECT_EQ(c.PendingInput(), 0) << cut;
    ASSERT_EQ(c.GetControlCount(), 5u) << cut;
    EXPECT_EQ(c.GetBuildCount(), 1) << cut;
  }
  // Cut in the form or after it: the form's record cut leaves the old
  // screen, a later cut shows what arrived.
  EXPECT_GT(FeedEachCut(full, head.b.size(), full.b.size(), LoginScreen(4), 5), 0);
}

TEST_F(Interpreter, ElevenSeriousErrorsLeaveWithoutThePassword) {
  vx::uitest::UseOffscreen();
  vx::uitest::AnswerMessageBoxes({IDOK});
  for (int i = 0; i < 11; ++i) Feed(client, BadBuild());
  ASSERT_EQ(shell.exits.size(), 1u);
  EXPECT_FALSE(shell.exits[0]);
  auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Unrecoverable packet error detected, aborting");
  EXPECT_EQ(boxes[0].caption, u"System Error");
  EXPECT_EQ(shell.replies.size(), 10u);  // ten resends before the limit
}

TEST_F(Interpreter, AGoodPacketLowersTheErrorScore) {
  Feed(client, BadBuild());
  EXPECT_EQ(client.GetErrorCount(), 10);
  Feed(client, Packet().Seq(true, 1));
  EXPECT_EQ(client.GetErrorCount(), 9);
}

// An unknown command byte leaves the rest of its packet unreadable: the
// packet is asked again as for any serious packet error, and eleven in a row
// end the program with the box.
TEST_F(Interpreter, AnUnknownCommandAsksForAResendAndElevenInARowEndTheProgram) {
  vx::uitest::UseOffscreen();
  Feed(client, LoginScreen());
  const std::u16string logged = u"A screen packet holds command ";
  const size_t before = LogRecordsStartingWith(logged + u"126,");
  const size_t other = LogRecordsStartingWith(logged + u"128,");
  Packet p;
  p.Seq(false, 5);
  p.U8('1').I16(2).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("ann");
  p.U8(0x7E).U8(0x01).U8(0x02);
  p.U8('1').I16(3).U8(PROP_CTL_VALUE).U8(0).I16(0).U8(ScreenWire::kValueText).Str("lost");
  Feed(client, p);
  EXPECT_EQ(client.GetControl(2)->GetValue().GetText(), std::u16string(u"ann"));
  EXPECT_EQ(client.GetControl(3)->GetValue().GetText(), std::u16string(u""));  // dropped
  EXPECT_EQ(client.PendingInput(), 0);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].service, 0);
  EXPECT_EQ(shell.replies[0].bytes, kResend);
  EXPECT_TRUE(shell.replies[0].raw);
  EXPECT_EQ(client.GetErrorCount(), 10);
  EXPECT_TRUE(shell.exits.empty());
  EXPECT_EQ(LogRecordsStartingWith(logged + u"126,"), before + 1);

  // Ten more with no good packet between: a score of 110 ends the program
  // without the exit password, after the box. Each byte is logged once.
  vx::uitest::AnswerMessageBoxes({IDOK});
  for (int i = 0; i < 10; ++i) Feed(client, Packet().Seq(false, 5).U8(0x80));
  ASSERT_EQ(shell.exits, std::vector<bool>{false});
  const auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"System Error");
  EXPECT_EQ(boxes[0].text, u"Unrecoverable packet error detected, aborting");
  EXPECT_EQ(shell.replies.size(), 10u);  // ten resends before the limit
  EXPECT_EQ(LogRecordsStartingWith(logged + u"128,"), other + 1);
}

TEST_F(Interpreter, SessionCommandsSetStateAndAnswerScanCharacters) {
  Feed(client, Packet().U8(0x9A).U8(4).U8(1).U8(7).I16(300));
  EXPECT_TRUE(client.RemoteInput());
  EXPECT_EQ(client.GetScreenSequence(), 7);
  EXPECT_EQ(client.GetReplyCounter(), 300);
  Feed(client, Packet().U8(0x9A).U8(6).U8('$').U8(0).U8(0x9A).U8(25).Str("ann"));
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{10, 1}));
  EXPECT_EQ(client.GetUser().GetText(), std::u16string(u"ann"));
}

TEST_F(Interpreter, EndOfSessionResetsAndAsksTheExitPassword) {
  Feed(client, LoginScreen());
  Feed(client, Packet().U8(0xFF).U8(0xF3));
  EXPECT_EQ(client.GetControlCount(), 0u);
  EXPECT_EQ(client.GetScreenSequence(), 0);
  ASSERT_EQ(shell.exits.size(), 1u);
  EXPECT_TRUE(shell.exits[0]);
}

}  // namespace
