// Where the fields of a screen land and what a hidden one leaves: anchors and
// autosize against the form laid out in the client's view, at display scales
// 1 and 2, a form smaller than its view raised to it, a new view size laying
// the screen out again, and the caption of a field the script hides.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/shell/CappSysRecords.h"
#include "common/gdi/CapiDPI.h"
#include "engine/screens/CmPrompt.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;

namespace {

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

Packet Property(int prompt, int id, int type) { return Packet().U8('1').I16(prompt).U8(id).U8(0).I16(0).U8(type); }

// An appearance block with its anchor, autosize and anchor distances.
struct Geometry {
  int anchor, autosize, left, top, width, height, right, bottom;
};
Packet& AnchoredBlock(Packet& p, const Geometry& g, const char* caption = nullptr) {
  p.U8(0).U8(g.anchor).U8(g.autosize);
  for (int i = 0; i < 6; ++i) p.U8(0);
  p.U8(0).I16(g.left).I16(g.top).I16(g.width).I16(g.height).I16(g.right).I16(g.bottom).I32(1).I32(1).I32(1);
  if (caption) p.Str(caption);
  return p;
}

// A frame (field block only) of that geometry at `prompt`.
Packet& AnchoredFrame(Packet& p, int prompt, const Geometry& g) {
  p.Head(vxFrame, prompt);
  return AnchoredBlock(p, g).U8(0).Str(std::to_string(prompt)).U8(0);
}

// A form of the design size with its own field autosize.
Packet& SizedForm(Packet& p, int width, int height, int autosize = 0) {
  p.Head(vxForm, 0).Block(0, 0, 240, 20, "Title");
  return AnchoredBlock(p, Geometry{0, autosize, 0, 0, width, height, 0, 0}).U8(0).U8(0).Str("").U8(0);
}

struct Expected {
  const char* what;
  Geometry design;
  RECT at;  // at display scale 1 in a 240 by 320 form
};

// The field anchor and autosize rules, one frame each.
const Expected kFrames[] = {
    {"fill across, no left anchor", {0, 2, 90, 40, 50, 20, 0, 0}, {0, 40, 240, 60}},
    {"fill across, left anchor", {1, 2, 90, 40, 50, 20, 0, 0}, {90, 40, 240, 60}},
    {"fill down", {0, 4, 10, 200, 50, 20, 0, 0}, {10, 200, 60, 320}},
    {"anchored right", {4, 0, 90, 70, 50, 20, 10, 0}, {180, 70, 230, 90}},
    {"anchored bottom", {8, 0, 10, 70, 50, 20, 0, 30}, {10, 270, 60, 290}},
    {"stretched across", {5, 0, 10, 100, 50, 20, 20, 0}, {10, 100, 220, 120}},
    {"stretched down", {10, 0, 100, 100, 50, 20, 0, 30}, {100, 100, 150, 290}},
    {"left and top only", {3, 0, 30, 130, 50, 20, 0, 0}, {30, 130, 80, 150}},
};

Packet AnchorScreen(int formWidth, int formHeight, int sequence = 3) {
  Packet p;
  p.Seq(true, sequence).Build("Anchors", 1 + static_cast<int>(std::size(kFrames)));
  SizedForm(p, formWidth, formHeight);
  int prompt = 1;
  for (const Expected& e : kFrames) AnchoredFrame(p, prompt++, e.design);
  return p.Focus(1, 0, 1);
}

// The device's settings with the display scale the client takes at start.
class ScaledShell : public RecordingShell {
 public:
  bool GetSysRecord(LONG kind, const WCHAR* name, CstrBuf& out) override {
    if (kind != 4 || std::u16string_view(name) != u"EnvProps") return false;
    out.Empty();
    out.SetField(CappSysRecords::kEnvScale, scale.c_str());
    return true;
  }
  std::u16string scale = u"1";
};

class Layout : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseWindowed(client);
    g_apiDPI.Init(1.0);
  }
  // The client's windows at the display scale with a view of 240 by 320
  // design pixels.
  void Open(double scale) {
    shell.scale = scale == 2.0 ? u"2" : u"1";
    ASSERT_TRUE(OpenWindowed(client));
    ASSERT_EQ(g_apiDPI.GetScale(), scale);
    const SIZE view = client.GetViewSize();
    ASSERT_EQ(view.cx, g_apiDPI.ScaleRound(240));
    ASSERT_EQ(view.cy, g_apiDPI.ScaleRound(320));
  }
  void ExpectFrames(double scale) {
    int prompt = 1;
    for (const Expected& e : kFrames) {
      SCOPED_TRACE(e.what);
      const RECT r = client.GetControl(prompt++)->GetFieldRect();
      EXPECT_EQ(r.left, static_cast<LONG>(e.at.left * scale));
      EXPECT_EQ(r.top, static_cast<LONG>(e.at.top * scale));
      EXPECT_EQ(r.right, static_cast<LONG>(e.at.right * scale));
      EXPECT_EQ(r.bottom, static_cast<LONG>(e.at.bottom * scale));
    }
  }
  ScaledShell shell;
  CappClient client{&shell};
};

}  // namespace

TEST_F(Layout, AnchorsAndAutosizeFollowTheFormAtEachScale) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    Open(scale);
    Feed(client, AnchorScreen(240, 320));
    ASSERT_EQ(client.GetControlCount(), 1 + std::size(kFrames));
    ExpectFrames(scale);
    const SIZE form = client.GetLayoutSize();
    pixeltest::Surface shot(form.cx, form.cy);
    client.PaintCanvas(shot.dc, RECT{0, 0, form.cx, form.cy});
    ASSERT_TRUE(vx::SavePng(shot.Image(), ShotPath(scale == 1.0 ? "anchors-240x320" : "anchors-480x640")));
    CloseWindowed(client);
  }
}

TEST_F(Layout, AFormSmallerThanItsViewIsRaisedToIt) {
  Open(1.0);
  // Designed 200 by 150: laid out as the 240 by 320 view, and the anchored
  // fields keep their distances to the view's edges.
  Feed(client, AnchorScreen(200, 150));
  EXPECT_EQ(client.GetLayoutSize().cx, 240);
  EXPECT_EQ(client.GetLayoutSize().cy, 320);
  EXPECT_EQ(client.GetControl(0)->GetFieldRect().right, 240);
  EXPECT_EQ(client.GetControl(0)->GetFieldRect().bottom, 320);
  ExpectFrames(1.0);
  // A form larger than the view keeps its size (the screen scrolls).
  Packet p;
  p.Seq(true, 4).Build("Wide", 1);
  SizedForm(p, 400, 500);
  Feed(client, p.Focus(1, 0, 0));
  EXPECT_EQ(std::u16string(client.GetFormName().GetText()), u"Wide");
  EXPECT_EQ(client.GetControl(0)->GetFieldRect().right, 400);
  EXPECT_EQ(client.GetLayoutSize().cx, 400);
  EXPECT_EQ(client.GetLayoutSize().cy, 500);
  // Autosize fits a larger form to the view.
  p = Packet();
  p.Seq(true, 5).Build("Fitted", 1);
  SizedForm(p, 400, 500, AUTOSIZE_FILL);
  Feed(client, p.Focus(1, 0, 0));
  EXPECT_EQ(client.GetLayoutSize().cx, 240);
  EXPECT_EQ(client.GetLayoutSize().cy, 320);
}

TEST_F(Layout, ANewViewSizeLaysTheAnchoredFieldsOutAgain) {
  Open(1.0);
  Feed(client, AnchorScreen(200, 150));
  // The frame grows: the form follows the view, and so do the fields that
  // keep to its right and bottom edges; the others stay.
  RECT frame{};
  GetWindowRect(client.GetMainWindow(), &frame);
  SetWindowPos(client.GetMainWindow(), nullptr, 0, 0, frame.right - frame.left + 60,
               frame.bottom - frame.top + 40, SWP_NOZORDER | SWP_NOMOVE);
  vx::uitest::RunUntilIdle();
  ASSERT_EQ(client.GetViewSize().cx, 300);
  ASSERT_EQ(client.GetViewSize().cy, 360);
  EXPECT_EQ(client.GetLayoutSize().cx, 300);
  EXPECT_EQ(client.GetLayoutSize().cy, 360);
  const RECT fill = client.GetControl(1)->GetFieldRect();
  EXPECT_EQ(fill.right, 300);
  const RECT right = client.GetControl(4)->GetFieldRect();
  EXPECT_EQ(right.left, 240);
  const RECT bottom = client.GetControl(5)->GetFieldRect();
  EXPECT_EQ(bottom.top, 310);
  const RECT still = client.GetControl(8)->GetFieldRect();
  EXPECT_EQ(still.left, 30);
  EXPECT_EQ(still.top, 130);
}

TEST_F(Layout, ALabelSizedToItsCaptionTakesTheCaptionsWidth) {
  Open(1.0);
  Packet p;
  p.Seq(true, 3).Build("Caption", 3);
  SizedForm(p, 240, 320);
  p.Head(vxLabel, 1);
  AnchoredBlock(p, Geometry{0, AUTOSIZE_CONTENT, 10, 40, 20, 20, 0, 0}, "A much longer caption");
  p.Head(vxLabel, 2);
  AnchoredBlock(p, Geometry{0, AUTOSIZE_CONTENT, 10, 70, 20, 20, 0, 0}, "Short");
  Feed(client, p.Focus(1, 0, 1));
  const LONG longer = client.GetControl(1)->GetLabelRect().right - 10;
  const LONG shorter = client.GetControl(2)->GetLabelRect().right - 10;
  // Wider than designed, and by the caption: the longer caption takes more.
  EXPECT_GT(shorter, 20);
  EXPECT_GT(longer, shorter + 40);
}

// The form's font size or style, or any other part of its look the theme
// takes, lays every control out again with the fonts resolved afresh: a
// label sized to its caption takes the caption's width in the new font.
TEST_F(Layout, AFormsLookLaysEveryControlOutAgainWithItsNewFont) {
  Open(1.0);
  Packet p;
  p.Seq(true, 3).Build("Caption", 2);
  SizedForm(p, 240, 320);
  p.Head(vxLabel, 1);
  AnchoredBlock(p, Geometry{0, AUTOSIZE_CONTENT, 10, 40, 20, 20, 0, 0}, "Counted by");
  Feed(client, p.Focus(1, 0, 1));
  CuiControl* label = client.GetControl(1);
  const auto captionWidth = [&] {
    CuiAppearance look;  // the label's font: the form's size and style
    return client.GetTheme().TextWidth(client.GetTheme().ResolveFont(look), u"Counted by") + 7;
  };
  const LONG before = label->GetLabelRect().right - 10;
  ASSERT_EQ(before, captionWidth());
  const struct {
    int id, value;
  } changes[] = {{PROP_FIELD_FONTSIZE, 16}, {PROP_FIELD_FONTSTYLE, CuiFont::kBold}, {PROP_FIELD_FONTSIZE, 0},
                 {PROP_FIELD_FONTSTYLE, 0}};
  LONG last = before;
  for (const auto& c : changes) {
    SCOPED_TRACE(testing::Message() << "property " << c.id << " = " << c.value);
    Feed(client, Packet().Seq(false, 3).U8('1').I16(0).U8(c.id).U8(0).I16(0).U8(ScreenWire::kValueByte).U8(c.value));
    const LONG width = label->GetLabelRect().right - 10;
    EXPECT_EQ(width, captionWidth());
    EXPECT_NE(width, last);
    last = width;
    if (c.id == PROP_FIELD_FONTSTYLE && c.value) {
      pixeltest::Surface shot(240, 320);
      client.PaintCanvas(shot.dc, RECT{0, 0, 240, 320});
      ASSERT_TRUE(vx::SavePng(shot.Image(), pixeltest::ShotPath("form-font-bold")));
    }
  }
  EXPECT_EQ(last, before) << "back to the first look";
}

TEST_F(Layout, ThemeCellsScaleTheDesign) {
  Open(1.0);
  CuiThemeValue cells;
  cells.SetByte(CuiTheme::kScaleCells);
  client.GetTheme().SetValue(THM_DISPLAY_FLAG, cells);
  Packet p;
  p.Seq(true, 3).Build("Cells", 2);
  SizedForm(p, 240, 320);
  AnchoredFrame(p, 1, Geometry{0, 0, 2, 3, 10, 2, 0, 0});
  Feed(client, p.Focus(1, 0, 1));
  CuiTheme& t = client.GetTheme();
  const RECT r = client.GetControl(1)->GetFieldRect();
  ASSERT_GT(t.ColumnToX(1), 1);
  EXPECT_EQ(r.left, t.ColumnToX(2));
  EXPECT_EQ(r.top, t.RowToY(3));
  EXPECT_EQ(r.right, t.ColumnToX(2) + t.ColumnToX(10));
  EXPECT_EQ(r.bottom, t.RowToY(3) + t.RowToY(2));
}

// ---- A hidden field's caption -------------------------------------------------------

class HiddenCaption : public ::testing::Test {
 protected:
  Packet ScreenWith(int type) {
    Packet p;
    p.Seq(true, 2).Build("Hidden", 2).Form();
    p.Append(enginescreen::Definition(engine, type, 1, u"", RECT{10, 80, 230, 160}, [](CmPrompt& prompt) {
      CmPropValue v;
      v.SetString(u"Hidden caption");
      prompt.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      CmAppearance& l = prompt.LabelBlock();
      l.left = 10, l.top = 40, l.width = 200, l.height = 30;
    }));
    return p.Focus(1, 0, 1);
  }
  static long Differing(const pixeltest::Surface& a, const pixeltest::Surface& b, const RECT& r) {
    long n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
  }
  screentest::TestHost engine;
  RecordingShell shell;
  CappClient client{&shell};
};

TEST_F(HiddenCaption, AFieldTheScriptHidesLeavesNoCaption) {
  // The form alone: what the label's place shows with no field there.
  Packet bare;
  bare.Seq(true, 1).Build("Hidden", 1).Form().Focus(1, 0, 0);
  Feed(client, bare);
  pixeltest::Surface empty(240, 300);
  client.PaintCanvas(empty.dc, RECT{0, 0, 240, 300});
  for (int type : {vxTextBox, vxCheckBox, vxComboBox, vxImage, vxListBox, vxListView, vxHostScreen, vxSignature,
                   vxDataGrid, vxImageList, vxDesktop, vxButtonList}) {
    SCOPED_TRACE(type);
    Feed(client, ScreenWith(type));
    ASSERT_NE(client.GetControl(1), nullptr);
    const RECT label = client.GetControl(1)->GetLabelRect();
    ASSERT_GT(label.right, label.left);
    pixeltest::Surface shown(240, 300), hidden(240, 300);
    client.PaintCanvas(shown.dc, RECT{0, 0, 240, 300});
    EXPECT_GT(Differing(shown, empty, label), 20) << "the caption shows while the field is visible";
    Feed(client, Property(1, PROP_CTL_VISIBLE, 11).U8(0));
    client.PaintCanvas(hidden.dc, RECT{0, 0, 240, 300});
    EXPECT_EQ(Differing(hidden, empty, label), 0) << "the hidden field's caption is gone";
    if (type == vxTextBox) {
      ASSERT_TRUE(vx::SavePng(shown.Image(), ShotPath("hidden-caption-shown")));
      ASSERT_TRUE(vx::SavePng(hidden.Image(), ShotPath("hidden-caption-hidden")));
    }
  }
}
