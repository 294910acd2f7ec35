// Terminal output byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "engine/screens/CmTermWriter.h"
#include "tests/engine/screens/ScreenTestHost.h"

namespace {

// Pins the exact bytes that a terminal writer appends to a byte buffer. In the fixture the writer
// holds pointers to a test host and to the buffer, so successive writes in one test add to the
// same output. Out copies the buffer by its length, which lets whole sequences be compared as
// strings.
std::string Out(CbyteBuf& buf) { return std::string(reinterpret_cast<const char*>(buf.GetBuffer()), buf.GetLength()); }

class TermWriterTest : public ::testing::Test {
 protected:
  screentest::TestHost host;
  CbyteBuf buf;
  // Must stay below host and buf: members are built in declaration order, and the writer takes
  // both addresses.
  CmTermWriter writer{&host, &buf};
};

}  // namespace

TEST_F(TermWriterTest, WriteAtOriginResetsThenPlacesTheCursor) {
  writer.WriteAt(0, 0, u"", false, false);
  const BYTE expected[] = {0x1B, 0x5B, 0x30, 0x6D, 0x1B, 0x5B, 0x31, 0x3B, 0x31, 0x48};
  ASSERT_EQ(buf.GetLength(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected), 10), Out(buf));
  writer.WriteAt(4, 2, u"Qty", true, true);
  // The first write's 10 bytes are skipped. No second reset follows, and zero-based x 4, y 2
  // becomes row 3, column 5.
  EXPECT_EQ(Out(buf).substr(10), "\x1b[7m\x1b[3;5HQty\x1b[K");
}

TEST_F(TermWriterTest, TextGoesOutInTheDeviceCodePage) {
  writer.WriteAt(-1, -1, u"\u00e9", false, false);
  EXPECT_EQ(Out(buf), "\x1b[0m\xc3\xa9\r\n");
}

TEST_F(TermWriterTest, ControlCharactersInTextAreShownNotObeyed) {
  // A caption that would retitle the terminal, ring it and clear the screen.
  writer.WriteAt(2, 1, u"Item\x1b]0;owned\x07\x1b[2J\r\n\x7f\x9b" u"5", false, false);
  writer.WriteText(u"\x01", false, true);
  EXPECT_EQ(Out(buf), "\x1b[0m\x1b[2;3HItem?]0;owned??[2J????5?\r\n");
}

TEST_F(TermWriterTest, AttributesBellsAndClearing) {
  struct Case {
    void (*run)(CmTermWriter&);
    std::string bytes;
  };
  const Case cases[] = {
      {[](CmTermWriter& w) { w.Bell(0); }, "\x1b[0m\x07"},
      {[](CmTermWriter& w) { w.Bell(1000); }, "\x1b[0m" + std::string(255, '\x07')},
      {[](CmTermWriter& w) { w.UnderlineOn(), w.UnderlineOff(); }, "\x1b[0m\x1b[4m\x1b[24m"},
      {[](CmTermWriter& w) { w.ClearScreen(); }, "\x1b[0m\x1b[2J\x1b[H"},
      {[](CmTermWriter& w) { w.InverseOn(), w.ClearToEol(); }, "\x1b[0m\x1b[7m\x1b[0m\x1b[K"},
      // Every first write of a buffer starts from plain text.
      {[](CmTermWriter& w) { w.UnderlineOff(); }, "\x1b[0m\x1b[24m"},
      {[](CmTermWriter& w) { w.InverseOff(); }, "\x1b[0m"},
      {[](CmTermWriter& w) { w.ResetAttributes(); }, "\x1b[0m"},
      {[](CmTermWriter& w) { w.WriteChar('x'); }, "\x1b[0mx"},
      {[](CmTermWriter& w) { w.WriteNumber(42); }, "\x1b[0m42"},
      {[](CmTermWriter& w) { w.WriteText(u"a", false, true); }, "\x1b[0ma\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh buffer and writer for each case, since the leading reset appears only at a buffer's
    // first write.
    CbyteBuf out;
    CmTermWriter w(&host, &out);
    c.run(w);
    EXPECT_EQ(Out(out), c.bytes);
  }
}

TEST_F(TermWriterTest, BoxHasDashedEdgesBarredSidesAndBlankCorners) {
  // Both corners are inclusive: columns 2 to 6 become 3 to 7. Dashes fill only 4 to 6, leaving the
  // corner cells blank.
  writer.DrawBox(2, 1, 6, 4);
  EXPECT_EQ(Out(buf),
            "\x1b[0m"
            "\x1b[2;4H---"
            "\x1b[3;3H|\x1b[3;7H|"
            "\x1b[4;3H|\x1b[4;7H|"
            "\x1b[5;4H---");
}

TEST_F(TermWriterTest, BoxOfOneRowOrOneColumn) {
  // With a single row there are no corners to leave out, so columns 0 to 3 give four dashes.
  writer.DrawBox(0, 0, 3, 0);
  writer.DrawBox(1, 1, 1, 2);
  EXPECT_EQ(Out(buf), "\x1b[0m\x1b[1;1H----\x1b[2;2H|\x1b[3;2H|");
}

TEST_F(TermWriterTest, HostileBoxIsCutToWhatATerminalShows) {
  writer.DrawBox(0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_LT(buf.GetLength(), 100000);
}
