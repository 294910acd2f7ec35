// The check box, frame and image: their definitions and property updates from
// the screen stream, what they draw, their pen and key input with the reply
// records byte for byte, and definitions that break off or lie.
#include <gtest/gtest.h>

#include <map>

#include "client/controls/CuiCheckBox.h"
#include "client/controls/CuiFrame.h"
#include "client/controls/CuiImage.h"
#include "common/gdi/CapiDPI.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/shell/CutPacketUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

class ImageClient : public CappClient {
 public:
  using CappClient::CappClient;
  bool LoadStoreObject(int kind, int prompt, const WCHAR* name, CbyteBuf& out) override {
    asked.push_back({kind, prompt, name});
    auto it = images.find(name);
    if (it == images.end()) return false;
    out.WriteRaw(it->second.data(), static_cast<LONG>(it->second.size()));
    out.SetReadPos(0);
    return true;
  }
  struct Ask {
    int kind, prompt;
    std::u16string name;
  };
  void RequestRepaint(bool full) override {
    repaints.push_back(full);
    CappClient::RequestRepaint(full);
  }
  std::map<std::u16string, Bytes> images;
  std::vector<Ask> asked;
  std::vector<bool> repaints;
};

// A field block with an alignment and autosize (the rest as Packet::Block).
Packet& FieldBlock(Packet& p, int left, int top, int w, int h, int align = 0, int autosize = 0) {
  p.U8(align).U8(0).U8(autosize);
  for (int i = 0; i < 6; ++i) p.U8(0);
  return p.U8(0).I16(left).I16(top).I16(w).I16(h).I16(0).I16(0).I32(1).I32(1).I32(1);
}

Packet& CheckBox(Packet& p, int prompt, int top, bool checked) {
  p.Head(vxCheckBox, prompt).Block(10, top, 70, 20, "Paid").Block(90, top, 20, 12);
  return p.U8(0).U8(checked);
}

Packet& Frame(Packet& p, int prompt, int left, int top, int w, int h, const char* caption, int style, int align = 0) {
  p.Head(vxFrame, prompt);
  return FieldBlock(p, left, top, w, h, align).U8(0).Str(caption).U8(style);
}

Packet& EmbeddedImage(Packet& p, int prompt, int top, int align, const Bytes& png, int autosize = 0) {
  p.Head(vxImage, prompt).Block(10, top, 60, 20, "Logo");
  FieldBlock(p, 90, top, 100, 60, 0, autosize).U8(0).U8(align).U8(1).I32(static_cast<uint32_t>(png.size()));
  return p.Append(png);
}

Packet& StoredImage(Packet& p, int prompt, int top, const char* name) {
  p.Head(vxImage, prompt).Block(0, 0, 0, 0, "");
  return FieldBlock(p, 90, top, 100, 60, 0, 1).U8(0).U8(8).U8(0).Str(name);
}

// Form, check box 1 (checked), group box 2, image 3 (embedded, centred),
// stored image 4 (fit to content), horizontal rule 5, vertical rule 6.
Packet OrderScreen(const Bytes& png) {
  Packet p;
  p.Seq(true, 5).Build("Order", 7).Form();
  CheckBox(p, 1, 30, true);
  Frame(p, 2, 10, 60, 190, 80, "Delivery", CuiFrame::kGroupBox);
  EmbeddedImage(p, 3, 150, 8, png);
  StoredImage(p, 4, 215, "Stock");
  Frame(p, 5, 10, 280, 190, 20, "Notes", CuiFrame::kHorizontalRule, 1);
  Frame(p, 6, 205, 60, 30, 240, "Side", CuiFrame::kVerticalRule, 1);
  return p.Focus(1, 0, 1);
}

Packet Property(int prompt, int id, int type) { return Packet().U8('1').I16(prompt).U8(id).U8(0).I16(0).U8(type); }

class SimpleControls : public ::testing::Test {
 protected:
  void SetUp() override {
    png = pixeltest::QuartersPng(40, 30);
    Feed(client, OrderScreen(png));
    ASSERT_EQ(client.GetControlCount(), 7u);
  }
  CuiCheckBox* Box() { return static_cast<CuiCheckBox*>(client.GetControl(1)); }
  CuiFrame* Frame(int prompt) { return static_cast<CuiFrame*>(client.GetControl(prompt)); }
  CuiImage* Image(int prompt) { return static_cast<CuiImage*>(client.GetControl(prompt)); }
  void Tap(int x, int y) {
    client.Input().OnPenDown(x, y);
    client.Input().OnPenUp(x, y);
  }
  // Kind 2: link mode 1, sequence 5, the counter, prompt, item 0, sub-item 0,
  // the terminal cell under the pen, activate.
  Bytes Click(int counter, int prompt, int x, int y, bool activate) {
    CuiTheme& t = client.GetTheme();
    return Bytes{2, 1, 5, 0, static_cast<BYTE>(counter), 0, static_cast<BYTE>(prompt), 0, 0, 0, 0,
                 0, static_cast<BYTE>(t.XToColumn(x)), 0, static_cast<BYTE>(t.YToRow(y)), activate};
  }
  Bytes png;
  RecordingShell shell;
  ImageClient client{&shell};
};

TEST_F(SimpleControls, TheFactoryMakesEachControl) {
  for (int type : {vxCheckBox, vxFrame, vxImage}) {
    auto c = CreateFieldControl(type, &client);
    ASSERT_NE(c, nullptr) << type;
    EXPECT_EQ(c->GetType(), type);
  }
  EXPECT_NE(dynamic_cast<CuiCheckBox*>(client.GetControl(1)), nullptr);
  EXPECT_NE(dynamic_cast<CuiFrame*>(client.GetControl(2)), nullptr);
  EXPECT_NE(dynamic_cast<CuiImage*>(client.GetControl(3)), nullptr);
}

// ---- Check box ----------------------------------------------------------------------

TEST_F(SimpleControls, CheckBoxReadsItsFlagAsAnUnmodifiedValueInASquareField) {
  EXPECT_TRUE(Box()->IsChecked());
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"1");
  EXPECT_FALSE(Box()->IsModified());
  // Designed 20 by 12: a square on the larger side.
  const RECT r = Box()->GetFieldRect();
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 30);
  EXPECT_EQ(r.right - r.left, 20);
  EXPECT_EQ(r.bottom - r.top, 20);
  // A square below 8 pixels is not shown.
  Feed(client, Property(1, PROP_FIELD_WIDTH, 18).I16(7));
  Feed(client, Property(1, PROP_FIELD_HEIGHT, 18).I16(5));
  EXPECT_EQ(Box()->GetFieldRect().right, 0);
  Feed(client, Property(1, PROP_FIELD_HEIGHT, 18).I16(8));
  EXPECT_EQ(Box()->GetFieldRect().right - Box()->GetFieldRect().left, 8);
}

// The box ignores its autosize; a side stretched between two edges of the
// form (240 by 300) is the side of the square, the top and bottom stretch
// winning over the left and right.
TEST_F(SimpleControls, TheCheckBoxIsASquareOfItsStretchedSideWhateverItsAutosize) {
  const struct {
    int anchor, autosize, left, top, width, height, right, bottom;
    RECT field;
  } cases[] = {
      {0, AUTOSIZE_HORZ, 90, 30, 20, 12, 0, 0, {90, 30, 110, 50}},
      {0, AUTOSIZE_VERT, 90, 30, 20, 12, 0, 0, {90, 30, 110, 50}},
      {0, AUTOSIZE_FILL, 90, 30, 12, 20, 0, 0, {90, 30, 110, 50}},
      {ANCHOR_LEFT | ANCHOR_RIGHT, 0, 90, 30, 20, 60, 100, 0, {90, 30, 140, 80}},
      {ANCHOR_TOP | ANCHOR_BOTTOM, 0, 90, 30, 100, 20, 0, 200, {90, 30, 160, 100}},
      {ANCHOR_LEFT | ANCHOR_RIGHT | ANCHOR_TOP | ANCHOR_BOTTOM, 0, 90, 30, 20, 20, 100, 200, {90, 30, 160, 100}},
      {ANCHOR_RIGHT, 0, 90, 30, 20, 12, 10, 0, {210, 30, 230, 50}},
      {ANCHOR_RIGHT | ANCHOR_TOP | ANCHOR_BOTTOM, AUTOSIZE_HORZ, 90, 30, 20, 12, 10, 200, {160, 30, 230, 100}},
      {ANCHOR_BOTTOM | ANCHOR_LEFT | ANCHOR_RIGHT, 0, 90, 30, 20, 12, 100, 10, {90, 240, 140, 290}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "anchor " << c.anchor << " autosize " << c.autosize);
    Packet p;
    p.Seq(true, 5).Build("Box", 2).Form();
    p.Head(vxCheckBox, 1).Block(10, 30, 70, 20, "Paid");
    p.U8(0).U8(c.anchor).U8(c.autosize);
    for (int i = 0; i < 6; ++i) p.U8(0);
    p.U8(0).I16(c.left).I16(c.top).I16(c.width).I16(c.height).I16(c.right).I16(c.bottom).I32(1).I32(1).I32(1);
    Feed(client, p.U8(0).U8(1).Focus(1, 0, 1));
    const RECT r = Box()->GetFieldRect();
    EXPECT_EQ(r.left, c.field.left);
    EXPECT_EQ(r.top, c.field.top);
    EXPECT_EQ(r.right, c.field.right);
    EXPECT_EQ(r.bottom, c.field.bottom);
    if (c.anchor == (ANCHOR_RIGHT | ANCHOR_TOP | ANCHOR_BOTTOM)) {
      pixeltest::Surface s(240, 300);
      client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
      ASSERT_TRUE(vx::SavePng(s.Image(), pixeltest::ShotPath("check-box-anchored")));
    }
  }
}

// At a display scale of 2 every control's design pixels are drawn and hit
// twice as large: the check box's square too, which it makes of its own.
TEST_F(SimpleControls, AtADisplayScaleEveryControlTakesItsDesignTwiceAsLarge) {
  g_apiDPI.Init(2.0);
  struct ScaleBack {
    ~ScaleBack() { g_apiDPI.Init(1.0); }
  } back;
  Feed(client, OrderScreen(png));
  const struct {
    int prompt;
    RECT field;
  } cases[] = {
      {1, {180, 60, 220, 100}},   // the check box, designed at (90, 30), 20 by 12: a square
      {2, {20, 120, 400, 280}},   // the group box
      {3, {180, 300, 380, 420}},  // the embedded image
      {5, {20, 560, 400, 600}},   // the horizontal rule
      {6, {410, 120, 470, 600}},  // the vertical rule
  };
  for (const auto& c : cases) {
    const RECT r = client.GetControl(c.prompt)->GetFieldRect();
    EXPECT_EQ(r.left, c.field.left) << c.prompt;
    EXPECT_EQ(r.top, c.field.top) << c.prompt;
    EXPECT_EQ(r.right, c.field.right) << c.prompt;
    EXPECT_EQ(r.bottom, c.field.bottom) << c.prompt;
  }
  // The box is under the pen where it shows, not where it was designed.
  EXPECT_TRUE(Box()->HitTest(200, 80));
  EXPECT_FALSE(Box()->HitTest(100, 35));
}

TEST_F(SimpleControls, SpaceTogglesTheBoxAndTheValueGoesBeforeTheKey) {
  client.Input().OnChar(u'x');  // other characters do nothing
  EXPECT_FALSE(Box()->IsModified());
  client.Input().OnChar(u' ');
  EXPECT_FALSE(Box()->IsChecked());
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"0");
  EXPECT_TRUE(shell.replies.empty()) << "toggled on the client only";
  client.Input().OnKeyDown(VK_RETURN);
  ASSERT_EQ(shell.replies.size(), 2u);
  // Kind 1: link mode, sequence, counter 1, prompt 1, value kind 8, the flag.
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{1, 1, 5, 0, 1, 0, 1, 8, 0}));
  EXPECT_EQ(shell.replies[1].bytes, (Bytes{14, 1, 5, 0, 2, 1, 0, 0, 0, 0, 13}));
  EXPECT_FALSE(Box()->IsModified());
  // Toggled back: the flag 1.
  CbyteBuf out;
  Box()->InsertChar(u' ');
  ASSERT_TRUE(Box()->WriteValue(out));
  EXPECT_EQ(Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()), (Bytes{8, 1}));
}

TEST_F(SimpleControls, ATapIsAClickAndTheServerSetsTheBox) {
  Tap(95, 35);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Click(1, 1, 95, 35, false));
  EXPECT_TRUE(Box()->IsChecked()) << "a tap leaves the box to the server";
  // A double tap is a click with the activate flag.
  Box()->OnDoubleClick(95, 35);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, Click(2, 1, 95, 35, true));
  // A release without a press on the box sends nothing.
  Box()->OnPenUp(95, 35);
  EXPECT_EQ(shell.replies.size(), 2u);
  // The server's answer: not a change to report back.
  Feed(client, Property(1, PROP_CHECKBOX_VALUE, 11).U8(0));
  EXPECT_FALSE(Box()->IsChecked());
  EXPECT_FALSE(Box()->IsModified());
  // The value property: any non-zero number checks.
  Feed(client, Property(1, PROP_CTL_VALUE, 19).I32(2));
  EXPECT_TRUE(Box()->IsChecked());
  EXPECT_EQ(std::u16string(Box()->GetValue().GetText()), u"1");
  // Toggle and can-focus are not handled.
  Feed(client, Property(1, PROP_CHECKBOX_TOGGLE, 11).U8(1));
  Feed(client, Property(1, PROP_CHECKBOX_CANFOCUS, 11).U8(0));
  EXPECT_TRUE(Box()->IsChecked());
}

TEST_F(SimpleControls, LabelTapsAndDisplayOnlyBoxes) {
  // The label of the focused box: the pointer is taken, nothing is sent.
  DWORD routing = 99;
  EXPECT_TRUE(Box()->RouteHit(20, 35, routing));
  EXPECT_EQ(routing, 99u) << "no pen routing for the focused control's label";
  Tap(20, 35);
  EXPECT_TRUE(shell.replies.empty());
  // Not focused: the label takes the pen; its release asks for the focus.
  Feed(client, Packet().Focus(1, 0, 3));
  shell.replies.clear();
  routing = 0;
  EXPECT_TRUE(Box()->RouteHit(20, 35, routing));
  EXPECT_EQ(routing, static_cast<DWORD>(kRoutePen));
  Box()->OnPenDown(20, 35);
  Box()->OnPenUp(20, 35);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, (Bytes{9, 1, 5, 0, 1, 0, 1}));
  // Display-only or hidden: never hit.
  Feed(client, Property(1, PROP_CTL_DISPLAYONLY, 11).U8(1));
  EXPECT_FALSE(Box()->HitTest(95, 35));
  EXPECT_FALSE(Box()->RouteHit(95, 35, routing));
  Feed(client, Property(1, PROP_CTL_DISPLAYONLY, 11).U8(0));
  EXPECT_TRUE(Box()->HitTest(95, 35));
  Feed(client, Property(1, PROP_CTL_VISIBLE, 11).U8(0));
  EXPECT_FALSE(Box()->HitTest(95, 35));
}

// ---- Frame --------------------------------------------------------------------------

TEST_F(SimpleControls, FramesReadCaptionAndStyleAndAreNeverHit) {
  EXPECT_EQ(std::u16string(Frame(2)->GetCaption().GetText()), u"Delivery");
  EXPECT_EQ(Frame(2)->GetFrameStyle(), CuiFrame::kGroupBox);
  EXPECT_EQ(Frame(5)->GetFrameStyle(), CuiFrame::kHorizontalRule);
  EXPECT_EQ(Frame(6)->GetFrameStyle(), CuiFrame::kVerticalRule);
  DWORD routing = 0;
  EXPECT_FALSE(Frame(2)->HitTest(100, 100));
  EXPECT_FALSE(Frame(2)->RouteHit(100, 100, routing));
  // A tap inside the group box lands on nothing.
  Tap(30, 120);
  EXPECT_TRUE(shell.replies.empty());
  // The caption property keeps a backslash-r as two characters.
  Feed(client, Property(2, PROP_LABEL_CAPTION, 31).Str("A\\rB"));
  EXPECT_EQ(std::u16string(Frame(2)->GetCaption().GetText()), u"A\\rB");
  Feed(client, Property(2, PROP_FRAME_STYLE, 17).U8(2));
  EXPECT_EQ(Frame(2)->GetFrameStyle(), CuiFrame::kHorizontalRule);
}

TEST(CuiFrame, TheCaptionGapSitsByTheAlignment) {
  struct {
    BYTE align;
    int first, second;
  } cases[] = {{0, 4, 14}, {1, 9, 9}, {2, 14, 4}, {3, 0, 0}, {4, 0, 0}};
  for (auto& c : cases) {
    int first = -1, second = -1;
    CuiFrame::SplitParts(c.align, 4, 10, first, second);
    EXPECT_EQ(first, c.first) << int(c.align);
    EXPECT_EQ(second, c.second) << int(c.align);
  }
}

// ---- Image --------------------------------------------------------------------------

TEST_F(SimpleControls, ImagesComeEmbeddedOrByNameAndFitTheirContent) {
  int w = 0, h = 0;
  ASSERT_TRUE(Image(3)->Picture().GetSize(w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(Image(3)->GetImageAlign(), 8);
  EXPECT_EQ(std::u16string(Image(3)->GetImageName().GetText()), u"");
  // The stored image was asked for with the prompt; missing, it leaves the
  // field empty at its design size.
  ASSERT_EQ(client.asked.size(), 1u);
  EXPECT_EQ(client.asked[0].kind, 1);
  EXPECT_EQ(client.asked[0].prompt, 4);
  EXPECT_EQ(client.asked[0].name, u"Stock");
  EXPECT_FALSE(Image(4)->Picture().IsLoaded());
  EXPECT_EQ(Image(4)->GetFieldRect().right - Image(4)->GetFieldRect().left, 100);
  // An update of another object leaves it alone; its own name in another case loads it.
  client.images[u"Stock"] = png;
  client.repaints.clear();
  Image(4)->OnStoreObjectUpdated(u"Stocks");
  EXPECT_FALSE(Image(4)->Picture().IsLoaded());
  EXPECT_TRUE(client.repaints.empty());
  Image(4)->OnStoreObjectUpdated(u"STOCK");
  EXPECT_TRUE(Image(4)->Picture().IsLoaded());
  EXPECT_EQ(client.repaints.size(), 1u);
  // Fit to content: 40 by 30 plus 7 by 5, from the design origin.
  const RECT r = Image(4)->GetFieldRect();
  EXPECT_EQ(r.left, 90);
  EXPECT_EQ(r.top, 215);
  EXPECT_EQ(r.right - r.left, 47);
  EXPECT_EQ(r.bottom - r.top, 35);
}

TEST_F(SimpleControls, ImagePropertiesSetAlignmentBytesAndName) {
  Feed(client, Property(3, PROP_IMAGE_ALIGN, 17).U8(1));
  EXPECT_EQ(Image(3)->GetImageAlign(), 1);
  const Bytes small = pixeltest::QuartersPng(10, 6);
  Feed(client, Property(3, PROP_IMAGE_DATA, 27).I32(static_cast<uint32_t>(small.size())).Append(small));
  int w = 0, h = 0;
  ASSERT_TRUE(Image(3)->Picture().GetSize(w, h));
  EXPECT_EQ(w, 10);
  // Bytes that are no picture clear it.
  Feed(client, Property(3, PROP_IMAGE_DATA, 27).I32(3).U8(1).U8(2).U8(3));
  EXPECT_FALSE(Image(3)->Picture().IsLoaded());
  client.images[u"Logo"] = png;
  Feed(client, Property(3, PROP_IMAGE_RESID, 31).Str("Logo"));
  EXPECT_EQ(std::u16string(Image(3)->GetImageName().GetText()), u"Logo");
  EXPECT_TRUE(Image(3)->Picture().IsLoaded());
  // A tap on the image (not focused: the client asks for the focus first;
  // focused: a click).
  Feed(client, Packet().Focus(1, 0, 3));
  shell.replies.clear();
  Tap(100, 160);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Click(1, 3, 100, 160, false));
}

// ---- Drawing ------------------------------------------------------------------------

TEST_F(SimpleControls, TheScreenDrawsAsTheReference) {
  client.images[u"Stock"] = png;
  Image(4)->OnStoreObjectUpdated(u"Stock");
  pixeltest::Surface s(240, 320);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 320});
  // The embedded picture sits centred in its field: its four quarters.
  EXPECT_EQ(s.At(130, 170), RGB(0xD0, 0x30, 0x30));
  EXPECT_EQ(s.At(149, 194), RGB(0xE0, 0xC0, 0x20));
  pixeltest::ExpectReference(s.Image(), "simple-controls");
  // Alignment 1 draws nothing but the field's background.
  Feed(client, Property(3, PROP_IMAGE_ALIGN, 17).U8(1));
  pixeltest::Surface t(240, 320);
  client.PaintCanvas(t.dc, RECT{0, 0, 240, 320});
  for (int y = 150; y < 210; ++y)
    for (int x = 90; x < 190; ++x) {
      const COLORREF c = t.At(x, y);
      ASSERT_TRUE(c != RGB(0xD0, 0x30, 0x30) && c != RGB(0xE0, 0xC0, 0x20)) << x << "," << y;
    }
  // Unchecked: the check mark goes.
  Feed(client, Property(1, PROP_CHECKBOX_VALUE, 11).U8(0));
  pixeltest::Surface u(240, 320);
  client.PaintCanvas(u.dc, RECT{0, 0, 240, 320});
  long differ = 0;
  for (int y = 30; y < 50; ++y)
    for (int x = 90; x < 110; ++x) differ += t.At(x, y) != u.At(x, y);
  EXPECT_GT(differ, 10) << "the check mark is drawn only when checked";
}

// ---- Broken definitions -------------------------------------------------------------

TEST_F(SimpleControls, TruncatedDefinitionsShowWhatArrived) {
  const Packet whole = OrderScreen(png);
  // Cuts from inside the form on: each shows what arrived once the form did.
  EXPECT_GT(FeedEachCut<ImageClient>(whole, 40, whole.b.size() - 8, LoginScreen(), 5), 100);
}

TEST_F(SimpleControls, EmbeddedLengthsThePacketCannotHoldEndTheScreen) {
  for (uint32_t length : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u, static_cast<uint32_t>(png.size() + 1)}) {
    RecordingShell s;
    ImageClient c(&s);
    Feed(c, LoginScreen());
    Packet p;
    p.Seq(true, 6).Build("Bad", 2).Form().Head(vxImage, 1).Block(10, 30, 60, 20, "Logo");
    FieldBlock(p, 90, 30, 100, 60).U8(0).U8(8).U8(1).I32(length).Append(png);
    Feed(c, p);
    // The record claims more than arrived: the screen is what arrived, the
    // image without a picture, and nothing of the packet is read twice.
    EXPECT_EQ(c.PendingInput(), 0) << length;
    ASSERT_EQ(c.GetControlCount(), 2u) << length;
    EXPECT_EQ(c.GetControl(1)->GetType(), vxImage) << length;
    EXPECT_FALSE(static_cast<CuiImage*>(c.GetControl(1))->Picture().IsLoaded()) << length;
  }
  // Bytes that are no picture: the field stays, empty.
  Packet p;
  p.Seq(true, 6).Build("Junk", 2).Form().Head(vxImage, 1).Block(10, 30, 60, 20, "Logo");
  FieldBlock(p, 90, 30, 100, 60, 0, 1).U8(0).U8(8).U8(1).I32(4).U8(0x89).U8('P').U8('N').U8('G');
  Feed(client, p);
  ASSERT_EQ(client.GetControlCount(), 2u);
  EXPECT_FALSE(Image(1)->Picture().IsLoaded());
  EXPECT_EQ(Image(1)->GetFieldRect().right - Image(1)->GetFieldRect().left, 100);
  // A byte-array property that breaks off changes nothing and crashes nothing.
  Feed(client, Property(1, PROP_IMAGE_DATA, 27).I32(1000).U8(1));
  EXPECT_FALSE(Image(1)->Picture().IsLoaded());
}

}  // namespace
