// The host screen: its definition and screen updates from the screen stream,
// the character cells it draws with their attributes, the cursor and caret,
// the taps and keys it sends back byte for byte, and screen streams that
// break off or lie.
#include <gtest/gtest.h>

#include "client/controls/CuiHostScreen.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

constexpr int kPrompt = 1;
constexpr int kLeft = 10, kTop = 40, kWidth = 220, kHeight = 200;

// Screen set-up: columns, rows, flags, background, text, wide, two flags.
Bytes ScreenSetup(int columns, int rows, int flags, int back, int text, bool wide = false) {
  return Bytes{6, static_cast<BYTE>(columns), static_cast<BYTE>(rows), static_cast<BYTE>(flags),
               static_cast<BYTE>(back), static_cast<BYTE>(text), wide, 0, 0};
}
Bytes Text(const char* s) {
  Bytes b{1};
  for (; *s; ++s) b.push_back(static_cast<BYTE>(*s));
  b.push_back(0);
  return b;
}
Bytes Attr(int flags, int back, int text) {
  return Bytes{3, static_cast<BYTE>(flags), static_cast<BYTE>(back), static_cast<BYTE>(text)};
}
Bytes Cursor(int column, int row) { return Bytes{5, static_cast<BYTE>(column), static_cast<BYTE>(row)}; }
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Packet& HostScreen(Packet& p, const Bytes& stream, DWORD events = 0, int fontSize = 0) {
  p.Head(vxHostScreen, kPrompt, events).Block(10, 10, 100, 20, "Host");
  // The field block: align .. theme, the font size, style, multiline, then the place.
  for (int i = 0; i < 7; ++i) p.U8(0);
  p.U8(fontSize).U8(0).U8(0).I16(kLeft).I16(kTop).I16(kWidth).I16(kHeight).I16(0).I16(0).I32(1).I32(1).I32(1);
  p.U8(0).I32(static_cast<uint32_t>(stream.size()));
  return p.Append(stream);
}

Packet Screen(const Bytes& stream, DWORD events = 0, int fontSize = 0) {
  Packet p;
  p.Seq(true, 5).Build("Host", 2).Form();
  HostScreen(p, stream, events, fontSize);
  return p.Focus(1, 0, kPrompt);
}

Packet HostValue(const Bytes& stream) {
  Packet p;
  p.U8('1').I16(kPrompt).U8(PROP_HOST_VALUE).U8(0).I16(0).U8(27).I32(static_cast<uint32_t>(stream.size()));
  return p.Append(stream);
}

// The rendered screen bitmap's pixel.
COLORREF ScreenPixel(const CuiHostScreen* c, int x, int y) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, c->GetScreenBitmap());
  const COLORREF px = GetPixel(dc, x, y);
  SelectObject(dc, old);
  DeleteDC(dc);
  return px;
}

// Whether a cell holds any pixel of the colour.
bool CellHas(const CuiHostScreen* c, int column, int row, COLORREF colour) {
  const int w = c->GetCellWidth(), h = c->GetCellHeight();
  for (int y = (row - 1) * h; y < row * h; ++y)
    for (int x = (column - 1) * w; x < column * w; ++x)
      if (ScreenPixel(c, x, y) == colour) return true;
  return false;
}

constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(0, 0, 0xFF), kYellow = RGB(0xFF, 0xFF, 0);

class HostScreenTest : public ::testing::Test {
 protected:
  void Load(const Bytes& stream, DWORD events = 0, int fontSize = 0) {
    Feed(client, Screen(stream, events, fontSize));
    ASSERT_EQ(client.GetControlCount(), 2u);
  }
  CuiHostScreen* Host() { return dynamic_cast<CuiHostScreen*>(client.GetControl(kPrompt)); }
  Bytes Click(int counter, int x, int y, bool activate) {
    CuiTheme& t = client.GetTheme();
    return Bytes{2, 1, 5, 0, static_cast<BYTE>(counter), 0, kPrompt, 0, 0, 0, 0,
                 0, static_cast<BYTE>(t.XToColumn(x)), 0, static_cast<BYTE>(t.YToRow(y)), activate};
  }
  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(HostScreenTest, TheFactoryMakesTheHostScreen) {
  auto c = CreateFieldControl(vxHostScreen, &client);
  ASSERT_NE(dynamic_cast<CuiHostScreen*>(c.get()), nullptr);
  EXPECT_EQ(c->GetType(), vxHostScreen);
}

TEST_F(HostScreenTest, TheDefinitionSetsUpClearsAndDrawsTheScreen) {
  // 10 by 3, white on blue; "AB", then black on white (reverse of 1, 16) "C" at 3,2.
  Load(ScreenSetup(10, 3, 0, 9, 16) + Bytes{7} + Text("AB") + Cursor(3, 2) + Attr(0x04, 1, 16) + Text("C"));
  CuiHostScreen* h = Host();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetColumns(), 10);
  EXPECT_EQ(h->GetRows(), 3);
  EXPECT_EQ(h->GetCursorColumn(), 4);
  EXPECT_EQ(h->GetCursorRow(), 2);
  EXPECT_EQ(h->GetAttributes(), 0x04u);
  EXPECT_EQ(h->GetTextColor(), kBlack);
  EXPECT_EQ(h->GetBackColor(), kWhite);
  // The clear made the field's back colour the screen's background.
  EXPECT_EQ(h->Definition().field.backColor1, static_cast<DWORD>(RGB(0, 0, 0xFF)));
  ASSERT_NE(h->GetScreenBitmap(), nullptr);
  BITMAP bm{};
  GetObjectW(h->GetScreenBitmap(), sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, kWidth);
  EXPECT_EQ(bm.bmHeight, kHeight);
  ASSERT_GT(h->GetCellWidth(), 0);
  EXPECT_TRUE(CellHas(h, 1, 1, kWhite)) << "white A";
  EXPECT_TRUE(CellHas(h, 1, 1, kBlue));
  EXPECT_TRUE(CellHas(h, 3, 2, kBlack)) << "black C";
  EXPECT_FALSE(CellHas(h, 3, 2, kBlue)) << "on white";
  EXPECT_FALSE(CellHas(h, 5, 3, kWhite)) << "cleared to blue";
  EXPECT_EQ(ScreenPixel(h, kWidth - 1, kHeight - 1), kBlue);
}

TEST_F(HostScreenTest, CellsComeFromTheFieldFontOrTheThemesTerminalSize) {
  Load(ScreenSetup(10, 3, 0, 1, 16), 0, 20);
  const int big = Host()->GetCellHeight(), bigWidth = Host()->GetCellWidth();
  Load(ScreenSetup(10, 3, 0, 1, 16), 0, 8);
  const int small = Host()->GetCellHeight();
  EXPECT_GT(big, small);
  EXPECT_GT(small, 0);
  // No size of its own, or plain mode: the theme's terminal font size.
  client.GetTheme().SetByte(0xFF000C, 20);
  Load(ScreenSetup(10, 3, 0, 1, 16));
  EXPECT_EQ(Host()->GetCellHeight(), big);
  EXPECT_EQ(Host()->GetCellWidth(), bigWidth);
  client.GetTheme().SetPlainMode(true);
  Load(ScreenSetup(10, 3, 0, 1, 16), 0, 8);
  EXPECT_EQ(Host()->GetCellHeight(), big);
}

// A new field font size or style drops the field's font: the next screen
// update draws in a new "Courier New" of that size and style, on cells of
// its size.
TEST_F(HostScreenTest, AFontPropertyMakesANewFontWhoseCellsTheScreenTakes) {
  Load(ScreenSetup(10, 3, 0, 1, 16), 0, 20);
  const int bigHeight = Host()->GetCellHeight(), bigWidth = Host()->GetCellWidth();
  Load(ScreenSetup(10, 3, 0, 1, 16) + Bytes{7} + Text("M"), 0, 8);
  const int smallHeight = Host()->GetCellHeight();
  ASSERT_LT(smallHeight, bigHeight);
  // The ink of a cell (on black): its pixels' brightness.
  const auto ink = [&](int column, int row) {
    const int w = Host()->GetCellWidth(), h = Host()->GetCellHeight();
    int n = 0;
    for (int y = (row - 1) * h; y < row * h; ++y)
      for (int x = (column - 1) * w; x < column * w; ++x) n += GetRValue(ScreenPixel(Host(), x, y));
    return n;
  };
  const int regular = ink(1, 1);
  ASSERT_GT(regular, 0);
  Feed(client, Packet().U8('1').I16(kPrompt).U8(PROP_FIELD_FONTSIZE).U8(0).I16(0).U8(17).U8(20));
  EXPECT_EQ(Host()->GetCellHeight(), bigHeight);
  EXPECT_EQ(Host()->GetCellWidth(), bigWidth);
  // Bold at the small size again: the same cells, more ink.
  Feed(client, Packet().U8('1').I16(kPrompt).U8(PROP_FIELD_FONTSIZE).U8(0).I16(0).U8(17).U8(8));
  EXPECT_EQ(Host()->GetCellHeight(), smallHeight);
  Feed(client, Packet().U8('1').I16(kPrompt).U8(PROP_FIELD_FONTSTYLE).U8(0).I16(0).U8(17).U8(CuiFont::kBold));
  Feed(client, HostValue(Bytes{7} + Text("M")));
  EXPECT_EQ(Host()->GetCellHeight(), smallHeight);
  EXPECT_GT(ink(1, 1), regular);
  pixeltest::Surface shot(240, 300);
  client.PaintCanvas(shot.dc, RECT{0, 0, 240, 300});
  ASSERT_TRUE(vx::SavePng(shot.Image(), pixeltest::ShotPath("host-screen-bold")));
}

TEST_F(HostScreenTest, AttributesGiveTheColoursOfTheirIndexes) {
  struct Case {
    int flags, back, text;
    COLORREF wantText, wantBack;
  } cases[] = {
      {0, 1, 16, kWhite, kBlack},
      {0x04, 1, 16, kBlack, kWhite},
      {0x44, 1, 16, kWhite, kWhite},                      // invisible
      {0x02, 1, 2, RGB(0x20, 0x20, 0xA0), kBlack},           // bright dark blue
      {0x02, 1, 16, kWhite, kBlack},                      // at most 255
      {0x10, 1, 15, RGB(0xA0, 0xA0, 0xA0), kBlack},       // dim light grey
      {0x10, 16, 1, kBlack, kWhite},                      // at least 0
      {0x06, 8, 1, RGB(0xA0, 0xA0, 0xA0), kBlack},  // bright reverse: from the drawn text
      {0, 3, 11, RGB(0, 0xFF, 0xFF), RGB(0, 0x80, 0)},
  };
  for (const Case& c : cases) {
    Load(ScreenSetup(10, 3, 0, 1, 16) + Attr(c.flags, c.back, c.text));
    EXPECT_EQ(Host()->GetTextColor(), c.wantText) << c.flags << " " << c.back << " " << c.text;
    EXPECT_EQ(Host()->GetBackColor(), c.wantBack) << c.flags << " " << c.back << " " << c.text;
  }
  // An index with no colour keeps the colour as it was.
  Load(ScreenSetup(10, 3, 0, 9, 16) + Attr(0, 0, 17));
  EXPECT_EQ(Host()->GetTextColor(), kWhite);
  EXPECT_EQ(Host()->GetBackColor(), kBlue);
}

TEST_F(HostScreenTest, TextRunsWrapAndSkipUnknownBytes) {
  // Wide: the pair 41 00 is A, 00 00 ends the run; then byte 9 alone is skipped.
  Load(ScreenSetup(80, 24, 0, 1, 16, true) + Bytes{7, 1, 0x41, 0, 0x42, 0, 0, 0, 9} + Cursor(1, 3));
  EXPECT_TRUE(Host()->IsWide());
  EXPECT_EQ(Host()->GetCursorColumn(), 1);
  EXPECT_EQ(Host()->GetCursorRow(), 3);
  Load(ScreenSetup(80, 24, 0, 1, 16, true) + Bytes{1, 0x41, 0, 0x42, 0, 0, 0, 9, 5, 7, 2});
  EXPECT_EQ(Host()->GetCursorColumn(), 7) << "9 took one byte only";
  EXPECT_EQ(Host()->GetCursorRow(), 2);
  Load(ScreenSetup(80, 24, 0, 1, 16, true) + Bytes{1, 0x41, 0, 0x42, 0, 0, 0});
  EXPECT_EQ(Host()->GetCursorColumn(), 3);
  // The 81st character of a row lands in column 1 of the next.
  Load(ScreenSetup(80, 24, 0, 1, 16) + Cursor(79, 1) + Text("xyz"));
  EXPECT_EQ(Host()->GetCursorColumn(), 2);
  EXPECT_EQ(Host()->GetCursorRow(), 2);
  // A character of 256 or more takes two cells.
  Load(ScreenSetup(80, 24, 0, 1, 16, true) + Bytes{1, 0x34, 0x12, 0, 0});
  EXPECT_EQ(Host()->GetCursorColumn(), 3);
}

TEST_F(HostScreenTest, ScreenUpdatesDrawIntoTheBitmapWithoutClearingIt) {
  Load(ScreenSetup(10, 3, 0, 9, 16) + Bytes{7} + Text("A"));
  HBITMAP bitmap = Host()->GetScreenBitmap();
  ASSERT_TRUE(CellHas(Host(), 1, 1, kWhite));
  // The field grows: the bitmap keeps its first size.
  Feed(client, Packet().U8('1').I16(kPrompt).U8(PROP_FIELD_WIDTH).U8(0).I16(0).U8(18).I16(300));
  Feed(client, HostValue(Cursor(1, 2) + Attr(0, 1, 14) + Text("B")));
  EXPECT_EQ(Host()->GetScreenBitmap(), bitmap);
  BITMAP bm{};
  GetObjectW(bitmap, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, kWidth);
  EXPECT_TRUE(CellHas(Host(), 1, 1, kWhite)) << "the A stays";
  EXPECT_TRUE(CellHas(Host(), 1, 2, RGB(0xFF, 0xFF, 0))) << "yellow B";
  EXPECT_EQ(Host()->GetCursorColumn(), 2);
  // Only the clear command clears.
  Feed(client, HostValue(Attr(0, 3, 16) + Bytes{7}));
  EXPECT_FALSE(CellHas(Host(), 1, 1, kWhite));
  EXPECT_EQ(ScreenPixel(Host(), 0, 0), RGB(0, 0x80, 0));
  EXPECT_EQ(Host()->GetCursorRow(), 1);
}

TEST_F(HostScreenTest, LineDrawingDrawsBlackLinesWithoutABackground) {
  Load(ScreenSetup(10, 3, 0, 9, 16) + Bytes{7} + Attr(0x80, 1, 16) + Bytes{1, 'q', 'x', 'a', 21, 0});
  CuiHostScreen* h = Host();
  EXPECT_EQ(h->GetCursorColumn(), 5);
  const int w = h->GetCellWidth(), ch = h->GetCellHeight();
  // q: across the middle; x: down the middle; a: nothing; 21 (as t): vertical, branch right.
  EXPECT_EQ(ScreenPixel(h, 0, ch / 2), kBlack);
  EXPECT_EQ(ScreenPixel(h, w - 1, ch / 2), kBlack);
  EXPECT_EQ(ScreenPixel(h, w / 2, 0), kBlue);
  EXPECT_EQ(ScreenPixel(h, w + w / 2, 0), kBlack);
  EXPECT_EQ(ScreenPixel(h, w + w / 2, ch - 1), kBlack);
  EXPECT_EQ(ScreenPixel(h, w, ch / 2), kBlue);
  EXPECT_FALSE(CellHas(h, 3, 1, kBlack));
  EXPECT_EQ(ScreenPixel(h, 3 * w + w / 2, 0), kBlack);
  EXPECT_EQ(ScreenPixel(h, 4 * w - 1, ch / 2), kBlack);
  EXPECT_EQ(ScreenPixel(h, 3 * w, ch / 2), kBlue);
}

TEST_F(HostScreenTest, TheScreenDrawsAsTheReference) {
  Bytes s = ScreenSetup(24, 8, 0, 15, 1) + Bytes{7} + Text("HOST SCREEN 24x8") + Cursor(1, 2) + Attr(0x02, 1, 10) +
            Text("Bright green") + Cursor(1, 3) + Attr(0x04, 1, 16) + Text("Reverse") + Attr(0x08, 2, 14) +
            Text(" Under ") + Cursor(1, 4) + Attr(0x10, 1, 16) + Text("Dim") + Attr(0x40, 5, 16) +
            Text("hidden") + Attr(0x80, 15, 1) + Cursor(1, 5) + Bytes{1, 'l', 'q', 'q', 'w', 'q', 'k', 0} +
            Cursor(1, 6) + Bytes{1, 't', 'q', 'q', 'n', 'q', 'u', 0} + Cursor(1, 7) +
            Bytes{1, 'm', 'q', 'q', 'v', 'q', 'j', 0} + Attr(0, 1, 13) + Cursor(20, 8) + Text("end");
  Load(s);
  pixeltest::Surface surface(240, 250);
  client.PaintCanvas(surface.dc, RECT{0, 0, 240, 250});
  pixeltest::ExpectReference(surface.Image(), "host-screen");
}

TEST_F(HostScreenTest, TheCaretStandsAtTheCursorWhileFocused) {
  vx::uitest::UseOffscreen();
  ASSERT_TRUE(client.CreateWindows(240, 320));
  // Focused by the screen's focus record: the caret at column 3, row 2.
  Load(ScreenSetup(10, 3, 0, 1, 16) + Cursor(3, 2));
  const int w = Host()->GetCellWidth(), h = Host()->GetCellHeight();
  POINT p{};
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, kLeft + 2 * w);
  EXPECT_EQ(p.y, kTop + h);
  // Moved and focused again.
  Feed(client, HostValue(Cursor(5, 3)));
  Host()->OnGotFocus();
  ASSERT_TRUE(GetCaretPos(&p));
  EXPECT_EQ(p.x, kLeft + 4 * w);
  EXPECT_EQ(p.y, kTop + 2 * h);
  // Before any cursor position there is no caret to place.
  DestroyCaret();
  CuiHostScreen fresh(&client);
  fresh.OnGotFocus();
  EXPECT_FALSE(GetCaretPos(&p));
  client.DestroyWindows();
}

TEST_F(HostScreenTest, TapsAreClicksAndKeysGoAsKeyEvents) {
  Load(ScreenSetup(10, 3, 0, 1, 16), kEventsAllKeys);
  client.Input().OnPenDown(50, 60);
  client.Input().OnPenUp(50, 60);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Click(1, 50, 60, false));
  Host()->OnDoubleClick(50, 60);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, Click(2, 50, 60, true));
  // A label tap on the focused control sends nothing (it has the focus).
  client.Input().OnPenDown(20, 15);
  client.Input().OnPenUp(20, 15);
  EXPECT_EQ(shell.replies.size(), 2u);
  // Kind 14: link mode, sequence, counter, virtual, shift, the key.
  client.Input().OnKeyDown(VK_DOWN);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[2].bytes, (Bytes{14, 1, 5, 0, 3, 1, 0, 0, 0, 0, VK_DOWN}));
  client.Input().OnKeyDown(VK_ESCAPE);
  ASSERT_EQ(shell.replies.size(), 4u);
  EXPECT_EQ(shell.replies[3].bytes, (Bytes{14, 1, 5, 0, 4, 1, 0, 0, 0, 0, VK_ESCAPE}));
  EXPECT_FALSE(Host()->IsModified());
}

TEST_F(HostScreenTest, HostileStreamsNeitherCrashNorLoseTheScreen) {
  const Bytes good = ScreenSetup(10, 3, 0, 9, 16) + Bytes{7} + Text("A");
  // Commands cut off anywhere: what arrived is applied, the rest dropped.
  const Bytes cuts[] = {Bytes{6, 10, 3, 0, 1}, Bytes{3, 4}, Bytes{5, 2}, Bytes{1, 'x', 'y'}, Bytes{6}, Bytes{1},
                        Bytes{3}, Bytes{5}};
  for (const Bytes& cut : cuts) {
    Load(good);
    HBITMAP bitmap = Host()->GetScreenBitmap();
    Feed(client, HostValue(cut));
    EXPECT_EQ(Host()->GetScreenBitmap(), bitmap);
    EXPECT_EQ(Host()->GetColumns(), 10) << cut.size();
    EXPECT_TRUE(CellHas(Host(), 1, 1, kWhite)) << "the screen stays";
  }
  // A wide run cut in the middle of a character.
  Load(ScreenSetup(10, 3, 0, 9, 16, true) + Bytes{1, 0x41, 0, 0x42});
  EXPECT_EQ(Host()->GetCursorColumn(), 2);
  // Huge sizes and positions draw outside the bitmap and change nothing in it.
  Load(good);
  Feed(client, HostValue(ScreenSetup(255, 255, 0, 1, 16) + Cursor(255, 255) + Text("far away") + Cursor(200, 250) +
                         Attr(0x80, 1, 16) + Bytes{1, 'n', 'n', 0} + Bytes(3000, 1)));
  EXPECT_TRUE(CellHas(Host(), 1, 1, kWhite));
  EXPECT_EQ(Host()->GetColumns(), 255);
  // A definition whose stream length passes the data breaks off; the screen
  // of the control that was there stays.
  Load(good);
  Packet lie;
  lie.U8('1').I16(kPrompt).U8(PROP_HOST_VALUE).U8(0).I16(0).U8(27).I32(5000).U8(7);
  Feed(client, lie);
  EXPECT_TRUE(CellHas(Host(), 1, 1, kWhite));
  // A definition whose stream length passes the data breaks off.
  Packet def;
  HostScreen(def, Bytes{7, 1, 'A', 0});
  def.b[def.b.size() - 8] = 0x7F;  // the length's high byte
  CuiHostScreen fresh(&client);
  CbyteBuf in;
  in.WriteRaw(def.b.data() + 1, static_cast<LONG>(def.b.size() - 1));
  in.SetReadPos(0);
  EXPECT_FALSE(fresh.ReadDefinition(in));
  // Negative too.
  def.b[def.b.size() - 8] = 0xFF;
  CbyteBuf neg;
  neg.WriteRaw(def.b.data() + 1, static_cast<LONG>(def.b.size() - 1));
  neg.SetReadPos(0);
  EXPECT_FALSE(fresh.ReadDefinition(neg));
  // Cut inside the length.
  CbyteBuf cut;
  cut.WriteRaw(def.b.data() + 1, static_cast<LONG>(def.b.size() - 7));
  cut.SetReadPos(0);
  EXPECT_FALSE(fresh.ReadDefinition(cut));
}

}  // namespace
