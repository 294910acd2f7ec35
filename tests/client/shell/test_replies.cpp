// The client's reply records, byte for byte.
#include <gtest/gtest.h>

#include "tests/client/shell/ClientTestUtil.h"

using namespace clienttest;

namespace {

class Replies : public ::testing::Test {
 protected:
  void SetUp() override { Feed(client, LoginScreen(5)); }
  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(Replies, EditedValueGoesBeforeTheKeyWithConsecutiveCounters) {
  for (char16_t ch : std::u16string(u"ab")) client.Input().OnChar(ch);
  EXPECT_TRUE(shell.replies.empty());  // edited on the client only
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 2u);
  // Kind 1: kind, link mode, sequence, counter 1, prompt 2, value kind 1,
  // the text, anchor line and position, caret line and position (a
  // single-line box has line 0 only).
  const Bytes value = {1, 1, 5, 0, 1, 0, 2, 1, 0, 0, 0, 3, 'a', 'b', 0, 0, 0, 0, 2, 0, 0, 0, 2};
  EXPECT_EQ(shell.replies[0].bytes, value);
  EXPECT_EQ(shell.replies[0].service, 0);
  EXPECT_FALSE(shell.replies[0].raw);
  // Kind 14: counter 2, virtual key, no shift, key 13.
  const Bytes key = {14, 1, 5, 0, 2, 1, 0, 0, 0, 0, 13};
  EXPECT_EQ(shell.replies[1].bytes, key);
  EXPECT_TRUE(client.RepliesOutstanding());
}

TEST_F(Replies, KeysTypedWhileARepliesOutstandingGoOutAsTypeAhead) {
  client.Input().OnKeyDown(VK_TAB);  // counter 1, outstanding
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{14, 1, 5, 0, 1, 1, 0, 0, 0, 0, 9}));
  client.Input().OnChar(u'x');
  client.Input().OnChar(u'y');
  EXPECT_EQ(client.GetControl(2)->GetValue().GetText(), std::u16string(u""));
  client.SendClick(4, 0, 0, 0, 0, false);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{23, 1, 5, 0, 2, 0, 0, 0, 3, 'x', 'y', 0}));
  // Kind 2: prompt, item, sub-item, column, row, activate.
  EXPECT_EQ(shell.replies[2].bytes, (Bytes{2, 1, 5, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Replies, FocusAcceptTextAndScreenSize) {
  client.SendFocus(2);  // already focused: nothing
  EXPECT_TRUE(shell.replies.empty());
  client.SendFocus(3);
  client.SendAccept();
  client.SendText(u"scan");
  client.SendText(u"");  // nothing
  client.SendScreenSize();
  ASSERT_EQ(shell.replies.size(), 4u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{9, 1, 5, 0, 1, 0, 3}));
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{19, 1, 5, 0, 2, 0, 2}));
  EXPECT_EQ(shell.replies[2].bytes, (Bytes{17, 1, 5, 0, 3, 0, 0, 0, 5, 's', 'c', 'a', 'n', 0}));
  // Kind 18 has no sequence: width and height (no window: 0 by 0).
  EXPECT_EQ(shell.replies[3].bytes, (Bytes{18, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Replies, InputPanelRepliesGoOnServiceSixWithoutAModeByte) {
  Feed(client, Packet().U8('q').U8('r'));
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[0].service, 6);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{113, 0, 0, 0, 0}));
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{114, 0, 0, 0, 0}));
}

TEST_F(Replies, CounterWrapsAsSixteenBits) {
  Feed(client, Packet().U8(0x9A).U8(4).U8(0).U8(5).I16(0x7FFF));
  client.Input().OnKeyDown(VK_TAB);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes[3], 0x80);
  EXPECT_EQ(shell.replies[0].bytes[4], 0x00);
}

TEST_F(Replies, PasswordValueGoesInClearWithFullUnits) {
  client.SendFocus(3);
  Feed(client, Packet().Seq(false, 5).Focus(1, client.GetReplyCounter(), 3));
  shell.replies.clear();
  client.Input().OnChar(u'\u0142');  // beyond one byte: kept whole
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 2u);
  const Bytes& v = shell.replies[0].bytes;
  ASSERT_GE(v.size(), 15u);
  EXPECT_EQ(Bytes(v.begin() + 8, v.begin() + 15), (Bytes{0, 0, 0, 3, 0xC5, 0x82, 0}));
}

}  // namespace
