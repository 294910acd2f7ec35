// Labels (types 10 and 17) and buttons as the engine defines them, through
// the real interpreter: taps and double taps with their reply records byte
// for byte, the pressed look held 100 ms, properties 25 and 111-120, pictures
// by name from the system database, and the drawn screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiButton.h"
#include "client/controls/CuiImage.h"
#include "client/controls/CuiLabel.h"
#include "client/shell/CappSysRecords.h"
#include "common/CmCommon.h"
#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/controls/StoredImages.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

// The sequence number given to the test screens. It comes back as the third byte of the replies,
// so Screen, Focus and Click must use the same one.
constexpr int kSeq = 6;

// An unset or empty variable gives the current directory, so ShotPath("button-pressed") is then
// "./button-pressed.png". The null test has to come before the look at the first character.
std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// The shell of the device: stored pictures come from the system database;
// every reply notes the clock when it left.
class DeviceShell : public RecordingShell {
 public:
  // Counts the read before trying it, so a name the database lacks counts too. Tests compare the
  // count before and after a step to see whether a picture was really read again.
  bool ReadSysImage(const WCHAR* name, CbyteBuf& out) override {
    ++imageReads;
    return records.ReadSysRecord(name, out);
  }
  // The time is noted before the base class records the reply, so sentAt[0] belongs to replies[0].
  // Clearing replies does not clear sentAt, so after a clear the two indexes no longer match.
  void SendReply(BYTE service, CbyteBuf& buf, bool raw) override {
    sentAt.push_back(vx::ClockNow());
    RecordingShell::SendReply(service, buf, raw);
  }
  CappSysRecords records;
  int imageReads = 0;
  std::vector<uint64_t> sentAt;
};

// Builds a property change up to its type byte; the caller must append the value in the matching
// form. The tests here use type 11 with U8, 18 with I16 and 31 with Str.
Packet Property(int prompt, int id, int type) { return Packet().U8('1').I16(prompt).U8(id).U8(0).I16(0).U8(type); }

// Screens are built from the engine's own prompt definitions, fed to the client as packets, and
// judged by the replies the shell catches, the controls' state and the painted pixels.
class LabelsAndButtons : public ::testing::Test {
 protected:
  // Needs the system database open before a test stores or reads pictures by name. With the
  // virtual clock, the tests decide how much time passes, so the 100 ms press can be checked to
  // the millisecond.
  void SetUp() override {
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    ASSERT_TRUE(shell.records.OpenSystemDatabase());
    vx::SetVirtualClock(true);
  }
  // The clock setting is global and outlives the fixture, so it must be put back for the tests
  // that follow. GoogleTest calls this even when an ASSERT in SetUp failed.
  void TearDown() override {
    vx::SetVirtualClock(false);
    shell.records.Close();
  }

  // The engine's label of `type` at prompt `prompt`.
  Bytes Label(int type, int prompt, const char16_t* caption, RECT r, BYTE align = 0, DWORD back = 0) {
    // The caption goes in through its property, everything else straight into the label block.
    // That block wants a size and not edges: RECT{10, 30, 130, 50} becomes left 10, top 30, width
    // 120, height 20.
    return enginescreen::Definition(engine, type, prompt, u"", r, [&](CmPrompt& p) {
      CmPropValue v;
      v.SetString(caption);
      p.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      CmAppearance& l = p.LabelBlock();
      l.left = r.left, l.top = r.top, l.width = r.right - r.left, l.height = r.bottom - r.top;
      l.align = align;
      // Zero stands for no background, so a black one, which is also 0, cannot be asked for here.
      if (back) l.backColor1 = back, l.backFill = 1;
    });
  }
  // The engine's button: style, image by name, image size and padding set
  // through its properties.
  Bytes Button(int prompt, const char16_t* caption, RECT r, int style = 0, const char16_t* image = u"",
               BYTE align = 0) {
    return enginescreen::Definition(engine, vxButton, prompt, u"", r, [&](CmPrompt& p) {
      CmPropValue v;
      v.SetString(caption);
      p.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      v.SetString(image);
      p.SetProperty(PROP_IMAGE_RESID, 0, 0, v);
      // The image size matches the 24 by 18 picture the tests store as "Truck". The left, top and
      // bottom paddings differ from one another, and all of this is set whatever the style.
      const std::pair<int, int> numbers[] = {{PROP_BUTTON_STYLE, style}, {PROP_IMAGE_WIDTH, 24},
                                             {PROP_IMAGE_HEIGHT, 18},   {PROP_IMAGE_PADLEFT, 4},
                                             {PROP_IMAGE_PADRIGHT, 4},  {PROP_IMAGE_PADTOP, 3},
                                             {PROP_IMAGE_PADBOTTOM, 2}};
      for (auto [id, n] : numbers) {
        v.SetULong(static_cast<ULONG>(n));
        p.SetProperty(id, 0, 0, v);
      }
      // A button is aligned through its field block, whereas Label above sets the alignment in the
      // label block.
      p.FieldBlock().align = align;
    });
  }
  // Form, label 1 (type `labelType`), text box 2, button 3; the focus on 2.
  Packet Screen(int labelType = vxLabel, RECT label = RECT{10, 30, 130, 50}) {
    // The 4 given to Build counts the form as well as the three controls. The focus starts on the
    // text box, so a tap on label 1 has a focus change to ask for.
    Packet p;
    p.Seq(true, kSeq).Build("Order", 4).Form();
    p.Append(Label(labelType, 1, u"Order number", label));
    p.TextBox(2, "Qty", 60);
    p.Append(Button(3, u"Send", RECT{10, 100, 110, 130}));
    return p.Focus(1, 0, 2);
  }
  // Gives null both when there is no such prompt and when the control is of another class, so a
  // non-null result also proves the class.
  CuiLabel* LabelAt(int prompt) { return dynamic_cast<CuiLabel*>(client.GetControl(prompt)); }
  CuiButton* ButtonAt(int prompt) { return dynamic_cast<CuiButton*>(client.GetControl(prompt)); }
  // The hold is virtual time and costs no real waiting. A hold shorter than CuiButton::kPressMs
  // leaves a button's click pending after the pen-up.
  void Tap(int x, int y, uint64_t heldMs) {
    client.Input().OnPenDown(x, y);
    vx::AdvanceClock(heldMs);
    client.Input().OnPenUp(x, y);
  }
  // The expected focus request, with counter and prompt as two bytes each, high byte first.
  // Focus(2, 1) is 9 1 6 0 2 0 1. The high bytes are fixed at 0, so it serves only values up to
  // 255.
  Bytes Focus(int counter, int prompt) { return Bytes{9, 1, kSeq, 0, static_cast<BYTE>(counter), 0, static_cast<BYTE>(prompt)}; }
  // The position is reported as a column and row, not in pixels, so the expected values are worked
  // out with the client's own theme. The last byte is 1 for a double tap and 0 for a single one.
  Bytes Click(int counter, int prompt, int x, int y, bool activate) {
    Packet r;
    r.U8(2).U8(1).U8(kSeq).I16(counter).I16(prompt).I16(0).I16(0);
    r.I16(client.GetTheme().XToColumn(x)).I16(client.GetTheme().YToRow(y)).U8(activate);
    return r.b;
  }

  screentest::TestHost engine;
  // Must stay declared before client, which takes its address. Members are destroyed in reverse
  // order, so the shell also outlives the client.
  DeviceShell shell;
  CappClient client{&shell};
};

// The parameter is the control type, so each TEST_P runs once for a plain label and once for a
// voice task.
class LabelTypes : public LabelsAndButtons, public ::testing::WithParamInterface<int> {};

}  // namespace

// The replies are numbered 1, 2, 3 across the whole test, so the counters in the expected records
// depend on the order of the taps.
TEST_P(LabelTypes, ATapOnTheLabelAsksForTheFocusUnlessItHasIt) {
  Feed(client, Screen(GetParam()));
  ASSERT_NE(LabelAt(1), nullptr);
  EXPECT_EQ(LabelAt(1)->GetType(), GetParam());
  EXPECT_EQ(std::u16string(LabelAt(1)->GetCaption().GetText()), u"Order number");
  const RECT& r = LabelAt(1)->GetLabelRect();
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 130);
  Tap(20, 40, 30);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Focus(1, 1));
  // A double tap asks the same way.
  client.Input().OnDoubleClick(20, 40);
  ASSERT_EQ(shell.replies.size(), 2u);
  EXPECT_EQ(shell.replies[1].bytes, Focus(2, 1));
  // Display-only does not matter to a label.
  Feed(client, Property(1, PROP_CTL_DISPLAYONLY, 11).U8(1));
  Tap(20, 40, 30);
  ASSERT_EQ(shell.replies.size(), 3u);
  EXPECT_EQ(shell.replies[2].bytes, Focus(3, 1));
  // Focused: nothing goes.
  Feed(client, Packet().Seq(false, kSeq).Focus(1, 3, 1));
  // Emptied so that the check below sees only what the next tap sends.
  shell.replies.clear();
  Tap(20, 40, 30);
  EXPECT_TRUE(shell.replies.empty());
  // Hidden: not hit.
  Feed(client, Property(1, PROP_CTL_VISIBLE, 11).U8(0));
  EXPECT_FALSE(LabelAt(1)->HitTest(20, 40));
}

// The label is 6 pixels wide, from 10 to 16, and the tap at x 12 lies inside it. The miss
// therefore comes from the width and not from the position.
TEST_P(LabelTypes, ALabelTooNarrowToShowIsNotHit) {
  Feed(client, Screen(GetParam(), RECT{10, 30, 16, 50}));
  ASSERT_NE(LabelAt(1), nullptr);
  EXPECT_FALSE(LabelAt(1)->HitTest(12, 40));
  Tap(12, 40, 30);
  EXPECT_TRUE(shell.replies.empty());
}

INSTANTIATE_TEST_SUITE_P(LabelsAndVoiceTasks, LabelTypes, ::testing::Values(int{vxLabel}, int{vxVocollectTask}));

// The "\\r" in the source is two characters, a backslash and an r, and both controls turn the pair
// into CR LF. A button keeps the text as its button caption, and its label caption stays empty.
TEST_F(LabelsAndButtons, CaptionPropertyTurnsBackslashRIntoALineBreak) {
  Feed(client, Screen());
  Feed(client, Property(1, PROP_LABEL_CAPTION, 31).Str("Two\\rlines"));
  EXPECT_EQ(std::u16string(LabelAt(1)->GetCaption().GetText()), u"Two\r\nlines");
  Feed(client, Property(3, PROP_LABEL_CAPTION, 31).Str("Send\\rall"));
  EXPECT_EQ(std::u16string(ButtonAt(3)->GetButtonCaption().GetText()), u"Send\r\nall");
  EXPECT_EQ(std::u16string(ButtonAt(3)->GetCaption().GetText()), u"") << "a button has no label";
}

// The block is written by hand to pin the byte order. The four paddings are 1 to 4, all different,
// so any two fields read in the wrong order would show.
TEST_F(LabelsAndButtons, TheButtonReadsItsPaddingBottomLeftRightTop) {
  Packet p;
  p.Seq(true, kSeq).Build("Pad", 2).Form();
  p.Head(vxButton, 1).Block(10, 100, 100, 30).U8(0);  // field block, display-only
  // The style comes first, then the image height before its width: 18, then 24.
  p.U8(1).I16(18).I16(24).Str("Go").Str("").I16(1).I16(2).I16(3).I16(4);
  Feed(client, p.Focus(1, 0, 1));
  CuiButton* b = ButtonAt(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetStyle(), CuiButton::kStyleImage);
  EXPECT_EQ(b->GetImageSize().cx, 24);
  EXPECT_EQ(b->GetImageSize().cy, 18);
  EXPECT_EQ(b->GetPadding().bottom, 1);
  EXPECT_EQ(b->GetPadding().left, 2);
  EXPECT_EQ(b->GetPadding().right, 3);
  EXPECT_EQ(b->GetPadding().top, 4);
}

TEST_F(LabelsAndButtons, ImagePropertiesOfTheButton) {
  Feed(client, Screen());
  CuiButton* b = ButtonAt(3);
  ASSERT_NE(b, nullptr);
  // Each value differs from the one Button set, such as height 31 against 18, so a match shows
  // that the packet changed it. The lambdas capture nothing and so convert to plain function
  // pointers.
  const struct {
    int id;
    int value;
    LONG (*read)(CuiButton*);
  } cases[] = {
      {PROP_IMAGE_HEIGHT, 31, [](CuiButton* c) { return c->GetImageSize().cy; }},
      {PROP_IMAGE_WIDTH, 37, [](CuiButton* c) { return c->GetImageSize().cx; }},
      {PROP_IMAGE_PADBOTTOM, 5, [](CuiButton* c) { return c->GetPadding().bottom; }},
      {PROP_IMAGE_PADLEFT, 6, [](CuiButton* c) { return c->GetPadding().left; }},
      {PROP_IMAGE_PADRIGHT, 7, [](CuiButton* c) { return c->GetPadding().right; }},
      {PROP_IMAGE_PADTOP, 8, [](CuiButton* c) { return c->GetPadding().top; }},
      {PROP_BUTTON_STYLE, 1, [](CuiButton* c) { return static_cast<LONG>(c->GetStyle()); }},
  };
  for (const auto& c : cases) {
    // The same button object is read after each packet: a property changes the control in place
    // and does not rebuild it.
    Feed(client, Property(3, c.id, 18).I16(c.value));
    EXPECT_EQ(c.read(b), c.value) << c.id;
  }
  // The name reloads at once, also when it is the same.
  const Bytes png = pixeltest::QuartersPng(24, 18);
  ASSERT_TRUE(storedimages::StoreRow(shell.records, u"Truck", png));
  // Counted from here, since building the screen may already have read pictures.
  const int before = shell.imageReads;
  Feed(client, Property(3, PROP_IMAGE_RESID, 31).Str("Truck"));
  EXPECT_EQ(shell.imageReads, before + 1);
  EXPECT_TRUE(b->Picture().IsLoaded());
  Feed(client, Property(3, PROP_IMAGE_RESID, 31).Str("Truck"));
  EXPECT_EQ(shell.imageReads, before + 2);
  // An update of another object leaves the picture; one of its own name reloads it.
  b->OnStoreObjectUpdated(u"Other");
  EXPECT_EQ(shell.imageReads, before + 2);
  // The name is matched without regard to case: "TRUCK" reloads the picture named "Truck".
  b->OnStoreObjectUpdated(u"TRUCK");
  EXPECT_EQ(shell.imageReads, before + 3);
  // A name the database does not hold leaves no picture.
  Feed(client, Property(3, PROP_IMAGE_RESID, 31).Str("Missing"));
  EXPECT_FALSE(b->Picture().IsLoaded());
}

// The pen is down for 30 ms. After 69 more, at 99, nothing has been sent; one more makes 100 and
// the click goes out.
TEST_F(LabelsAndButtons, AQuickTapKeepsThePressedLookFor100MsBeforeTheClick) {
  Feed(client, Screen());
  const uint64_t down = vx::ClockNow();
  client.Input().OnPenDown(50, 115);
  EXPECT_TRUE(ButtonAt(3)->IsPressed());
  // Painted now, while the button is down, because the look is gone by the time the picture is
  // saved at the end.
  pixeltest::Surface pressed(240, 300);
  client.PaintCanvas(pressed.dc, RECT{0, 0, 240, 300});
  vx::AdvanceClock(30);
  // The pen-up returns at once; the look stays and the click waits for it.
  client.Input().OnPenUp(50, 115);
  EXPECT_TRUE(ButtonAt(3)->IsPressed());
  EXPECT_TRUE(shell.replies.empty());
  vx::wintest::AdvanceClockAndRun(69);
  EXPECT_TRUE(shell.replies.empty());
  vx::wintest::AdvanceClockAndRun(1);
  EXPECT_FALSE(ButtonAt(3)->IsPressed());
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Click(1, 3, 50, 115, false));
  EXPECT_GE(shell.sentAt[0] - down, CuiButton::kPressMs);
  ASSERT_TRUE(vx::SavePng(pressed.Image(), ShotPath("button-pressed")));
}

// There is no separate hold here, so the full kPressMs must pass after the double tap before the
// click leaves.
TEST_F(LabelsAndButtons, ADoubleTapIsAClickWithTheDoubleFlag) {
  Feed(client, Screen());
  const uint64_t start = vx::ClockNow();
  client.Input().OnDoubleClick(60, 120);
  EXPECT_TRUE(ButtonAt(3)->IsPressed());
  EXPECT_TRUE(shell.replies.empty());
  vx::wintest::AdvanceClockAndRun(CuiButton::kPressMs);
  ASSERT_EQ(shell.replies.size(), 1u);
  EXPECT_EQ(shell.replies[0].bytes, Click(1, 3, 60, 120, true));
  EXPECT_GE(shell.sentAt[0] - start, CuiButton::kPressMs);
  EXPECT_FALSE(ButtonAt(3)->IsPressed());
}

// A pen-up alone is not a click. A display-only button is not hit at all, unlike a display-only
// label, which still asks for the focus.
TEST_F(LabelsAndButtons, NoClickWithoutAPressOrFromADisplayOnlyButton) {
  Feed(client, Screen());
  client.Input().OnPenUp(50, 115);
  EXPECT_TRUE(shell.replies.empty());
  Feed(client, Property(3, PROP_CTL_DISPLAYONLY, 11).U8(1));
  EXPECT_FALSE(ButtonAt(3)->HitTest(50, 115));
  // Held for 150 ms, longer than the pressed look lasts, so the missing reply cannot be a click
  // still waiting.
  Tap(50, 115, 150);
  EXPECT_TRUE(shell.replies.empty());
  EXPECT_FALSE(ButtonAt(3)->IsPressed());
}

TEST_F(LabelsAndButtons, ImagesByNameComeFromTheSystemDatabase) {
  const Bytes png = pixeltest::QuartersPng(40, 30);
  // Stored before the screen is fed, as the controls look the picture up by name when they are
  // defined.
  ASSERT_TRUE(storedimages::StoreRow(shell.records, u"Stock", png));
  Packet p;
  p.Seq(true, kSeq).Build("Stock", 3).Form();
  // An image control of the stored picture, fitted to it.
  p.Head(vxImage, 1).Block(0, 0, 0, 0, "");
  p.U8(0).U8(0).U8(1);
  for (int i = 0; i < 6; ++i) p.U8(0);
  p.U8(0).I16(20).I16(40).I16(100).I16(60).I16(0).I16(0).I32(1).I32(1).I32(1);
  p.U8(0).U8(8).U8(0).Str("Stock");
  p.Append(Button(2, u"Stock", RECT{10, 150, 150, 190}, CuiButton::kStyleImage, u"Stock"));
  Feed(client, p.Focus(1, 0, 1));
  CuiImage* image = dynamic_cast<CuiImage*>(client.GetControl(1));
  ASSERT_NE(image, nullptr);
  int w = 0, h = 0;
  // The size is that of the stored PNG, 40 by 30, which shows that the control loaded this very
  // picture.
  ASSERT_TRUE(image->Picture().GetSize(w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  ASSERT_TRUE(ButtonAt(2)->Picture().IsLoaded());
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  // The stored picture's top-left quarter inside the image control.
  EXPECT_EQ(s.At(image->GetFieldRect().left + 10 + 4, image->GetFieldRect().top + 8), RGB(0xD0, 0x30, 0x30));
  ASSERT_TRUE(vx::SavePng(s.Image(), ShotPath("images-by-name")));
}

TEST_F(LabelsAndButtons, TheScreenDrawsAsTheReference) {
  const Bytes png = pixeltest::QuartersPng(24, 18);
  ASSERT_TRUE(storedimages::StoreRow(shell.records, u"Truck", png));
  Packet p;
  // Nine counts the form and the eight controls, as the control count checked below does.
  p.Seq(true, kSeq).Build("Looks", 9).Form();
  p.Append(Label(vxLabel, 1, u"Left label", RECT{10, 25, 150, 45}));
  p.Append(Label(vxLabel, 2, u"Centred", RECT{10, 50, 150, 70}, AlignCenter));
  // The only label with a background colour. Its caption is at the right, so the pixel probed at
  // (12, 77), two pixels in from the top-left corner, shows plain background.
  p.Append(Label(vxVocollectTask, 3, u"Voice task", RECT{10, 75, 150, 95}, AlignRight, RGB(0x30, 0x60, 0xA0)));
  p.Append(Label(vxLabel, 4, u"UP", RECT{200, 25, 230, 120}, AlignVertical));
  p.Append(Button(5, u"Send", RECT{10, 130, 110, 160}));
  p.Append(Button(6, u"Load", RECT{120, 130, 230, 160}, CuiButton::kStyleImage, u"Truck", AlignLeft));
  p.Append(Button(7, u"Top", RECT{10, 170, 110, 230}, CuiButton::kStyleImage, u"Truck", AlignCenter));
  p.Append(Button(8, u"Right", RECT{120, 170, 230, 200}, CuiButton::kStyleImage, u"Truck", AlignRight));
  Feed(client, p.Focus(1, 0, 5));
  ASSERT_EQ(client.GetControlCount(), 9u);
  pixeltest::Surface s(240, 300);
  client.PaintCanvas(s.dc, RECT{0, 0, 240, 300});
  // Saved before the comparison, so the drawn screen is there to look at if it differs from the
  // reference.
  ASSERT_TRUE(vx::SavePng(s.Image(), ShotPath("labels-buttons")));
  // The voice task's label has its background.
  EXPECT_EQ(s.At(12, 77), RGB(0x30, 0x60, 0xA0));
  pixeltest::ExpectReference(s.Image(), "labels-buttons");
}

// A label filling the form's height (autosize 4) breaks its caption at words
// and centres it; one filling both ways (6) breaks it and keeps it at the
// left. A single-line label breaks the same way and shows the first line.
TEST_F(LabelsAndButtons, ALabelFillingTheFormBreaksItsCaptionAsItsAutosizeSays) {
  // The table keeps two effects apart: in each row wrapped follows the multiline flag, while
  // centred follows the autosize value.
  const struct {
    BYTE autosize;
    bool multiline;
    bool wrapped;
    bool centred;
    const char* shot;
  } cases[] = {
      {AUTOSIZE_VERT, true, true, true, "label-autosize-4"},
      {AUTOSIZE_VERT, false, false, true, nullptr},
      {AUTOSIZE_FILL, true, true, false, nullptr},
      {AUTOSIZE_FILL, false, false, false, nullptr},
  };
  const char16_t* caption = u"Count every crate on the top shelf, then those on the floor";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "autosize " << int{c.autosize} << (c.multiline ? " multiline" : ""));
    // A new client for each case, so no control or caption carries over from the one before.
    CappClient fresh{&shell};
    Packet p;
    p.Seq(true, kSeq).Build("Count", 2).Form();
    // Built here and not with Label, which has no way to set autosize or multiline.
    p.Append(enginescreen::Definition(engine, vxLabel, 1, u"", RECT{20, 40, 200, 60}, [&](CmPrompt& prompt) {
      CmPropValue v;
      v.SetString(caption);
      prompt.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      CmAppearance& l = prompt.LabelBlock();
      l.left = 20, l.top = 40, l.width = 180, l.height = 20;
      l.autosize = c.autosize;
      l.multiline = c.multiline;
    }));
    Feed(fresh, p.Focus(1, 0, 1));
    auto* label = dynamic_cast<CuiLabel*>(fresh.GetControl(1));
    ASSERT_NE(label, nullptr);
    // A copy and not a reference, so the rectangle stays fixed while the caption is changed below.
    const RECT r = label->GetLabelRect();
    EXPECT_EQ(r.bottom, 300) << "fills the form's height";
    // Autosize 6 has the horizontal bit, so the label moves out to the form's left edge; 4 lacks
    // it and the label keeps its left of 20.
    EXPECT_EQ(r.left, c.autosize & AUTOSIZE_HORZ ? 0 : 20);
    // The caption's ink: the screen with the caption against the one without.
    pixeltest::Surface with(240, 300), without(240, 300);
    fresh.PaintCanvas(with.dc, RECT{0, 0, 240, 300});
    // Emptying the caption leaves the rest of the screen the same, so the pixels that differ are
    // the caption's ink.
    Feed(fresh, Property(1, PROP_LABEL_CAPTION, 31).Str(""));
    fresh.PaintCanvas(without.dc, RECT{0, 0, 240, 300});
    // The box starts inside out, so the first differing pixel sets all four sides. If none
    // differs, left stays greater than right and the ASSERT_LT fails. The right and bottom edges
    // are one past the last ink pixel.
    LONG left = r.right, right = r.left, top = r.bottom, bottom = r.top;
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x)
        if (with.At(x, y) != without.At(x, y))
          left = std::min(left, x), right = std::max(right, x + 1), top = std::min(top, y), bottom = std::max(bottom, y + 1);
    ASSERT_LT(left, right) << "the caption shows";
    TEXTMETRICW tm{};
    CuiAppearance labelLook;  // the theme's label font: size and style 0
    CuiFont* font = fresh.GetTheme().ResolveFont(labelLook);
    ASSERT_NE(font, nullptr);
    // The metrics are those of the font selected into the DC, so the label's font goes in first,
    // and the old one is put back afterwards.
    HGDIOBJ old = SelectObject(with.dc, font->GetHandle());
    GetTextMetricsW(with.dc, &tm);
    SelectObject(with.dc, old);
    // One and a half line heights separate one line from two. With a height of 14 the limit is 21:
    // a single line's ink stays below it and two lines go over.
    EXPECT_EQ(bottom - top > tm.tmHeight * 3 / 2, c.wrapped) << top << ".." << bottom;
    // Broken at a word, so no line runs into the right edge.
    EXPECT_LT(right, r.right - 4);
    // Ink from 30 to 190 in a label from 20 to 200 gives margins of 10 and 10. Two pixels of
    // difference are allowed, as glyphs seldom fill their cells evenly.
    const LONG marginLeft = left - r.left, marginRight = r.right - right;
    if (c.centred)
      EXPECT_LE(std::abs(marginLeft - marginRight), 2) << marginLeft << " " << marginRight;
    else
      EXPECT_LE(marginLeft, 4);
    if (c.shot) {
      ASSERT_TRUE(vx::SavePng(with.Image(), ShotPath(c.shot)));
      pixeltest::ExpectReference(with.Image(), c.shot);
    }
  }
}

TEST_F(LabelsAndButtons, ThePressedLookDiffersUnderTheDefaultTheme) {
  client.ReloadTheme();  // no record stored: the theme's own defaults
  // A button whose colours follow the theme.
  Packet p;
  p.Seq(true, kSeq).Build("Order", 4).Form();
  p.Append(Label(vxLabel, 1, u"Order number", RECT{10, 30, 130, 50}));
  // Made with the packet's own Button and not the fixture's, whose definition comes from the
  // engine's prompt.
  p.TextBox(2, "Qty", 60).Button(3, "Send", 100);
  Feed(client, p.Focus(1, 0, 2));
  const RECT r = ButtonAt(3)->GetFieldRect();
  pixeltest::Surface up(240, 300), down(240, 300);
  client.PaintCanvas(up.dc, RECT{0, 0, 240, 300});
  client.Input().OnPenDown(50, 115);
  // Without this, a tap that missed would only show up as two equal pictures.
  ASSERT_TRUE(ButtonAt(3)->IsPressed());
  client.PaintCanvas(down.dc, RECT{0, 0, 240, 300});
  int differing = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) differing += up.At(x, y) != down.At(x, y);
  // Most of the button changes, not only its caption.
  EXPECT_GT(differing, (r.right - r.left) * (r.bottom - r.top) / 2);
  // EXPECT_GT above does not end the test, so both pictures are written even when too few pixels
  // differ.
  ASSERT_TRUE(vx::SavePng(up.Image(), ShotPath("button-default-up")));
  ASSERT_TRUE(vx::SavePng(down.Image(), ShotPath("button-default-down")));
}
