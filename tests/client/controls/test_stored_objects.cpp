// Stored pictures the server pushes (service 9) reach the controls that show
// them, through the real shell: the screen arrives as a packet, then the
// object row; the picture on the canvas changes for the controls the update
// names and for no others. The form's background picture, by name, at its
// placement, follows the same road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/controls/CuiButton.h"
#include "client/controls/CuiForm.h"
#include "client/controls/CuiImage.h"
#include "client/controls/CuiImageList.h"
#include "client/controls/CuiListBox.h"
#include "client/controls/CuiMultiList.h"
#include "client/shell/CappShell.h"
#include "common/CmCommon.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/controls/StoredImages.h"
#include "tests/client/ui/PixelTest.h"

using namespace clienttest;
using namespace ScreenWire;

namespace {

constexpr int kSeq = 3;
constexpr COLORREF kRed = RGB(0xD0, 0x20, 0x20), kGreen = RGB(0x20, 0xB0, 0x40), kBlue = RGB(0x20, 0x40, 0xD0);

std::string ShotPath(const std::string& name) {
  const char* dir = std::getenv("VEXLO_DIALOG_SHOTS");
  return std::string(dir && *dir ? dir : ".") + "/" + name + ".png";
}

// A picture of one colour with a white frame, so that its placement shows.
Bytes Picture(int w, int h, COLORREF colour) {
  vx::Image img;
  img.width = w, img.height = h;
  img.pixels.resize(static_cast<size_t>(w) * h);
  const uint32_t fill = 0xFF000000u | (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.pixels[static_cast<size_t>(y) * w + x] = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? 0xFFFFFFFFu : fill;
  Bytes out;
  EXPECT_TRUE(vx::EncodePng(img, out));
  return out;
}

// The shell as it asks the server for what the system database lacks.
class AskingShell : public CappShell {
 public:
  void RequestStoreObject(SHORT tag, const WCHAR* name) override { asked.emplace_back(tag, name); }
  std::vector<std::pair<int, std::u16string>> asked;
};

class StoredObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    ASSERT_TRUE(shell.SysRecords().OpenSystemDatabase());
  }
  void TearDown() override { shell.SysRecords().Close(); }

  void Dispatch(LONG service, const Bytes& bytes) {
    CbyteBuf buf;
    buf.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    buf.SetReadPos(0);
    shell.DispatchRequest(service, buf);
  }
  // The server's push of an image object for `target` (service 9).
  void Push(int target, const char16_t* name, const Bytes& png) {
    Dispatch(kChanSysRecord, storedimages::PushRecord(target, name, png));
  }
  // Stored before the screen, as a synchronisation leaves it.
  void Store(const char16_t* name, const Bytes& png) {
    ASSERT_TRUE(storedimages::StoreRow(shell.SysRecords(), name, png));
  }

  // The engine's form with a background picture by name at a placement.
  Bytes Form(const char16_t* image, BYTE align) {
    return enginescreen::Definition(engine, vxForm, 0, u"", RECT{0, 0, 240, 300}, [&](CmPrompt& p) {
      CmPropValue v;
      v.SetString(u"Stock");
      p.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      p.LabelBlock().width = 240, p.LabelBlock().height = 20;
      v.SetString(image);
      p.SetProperty(PROP_IMAGE_RESID, 0, 0, v);
      v.SetByte(align);
      p.SetProperty(PROP_IMAGE_ALIGN, 0, 0, v);
    });
  }
  // The engine's image control of a stored picture, placed unscaled at the top left.
  Bytes Image(int prompt, RECT r, const char16_t* name) {
    return enginescreen::Definition(engine, vxImage, prompt, u"", r, [&](CmPrompt& p) {
      CmPropValue v;
      v.SetString(name);
      p.SetProperty(PROP_IMAGE_RESID, 0, 0, v);
      v.SetByte(CapiImage::kStretch);
      p.SetProperty(PROP_IMAGE_ALIGN, 0, 0, v);
    });
  }
  // The engine's button in the image style.
  Bytes Button(int prompt, RECT r, const char16_t* name) {
    return enginescreen::Definition(engine, vxButton, prompt, u"", r, [&](CmPrompt& p) {
      CmPropValue v;
      v.SetString(u"Go");
      p.SetProperty(PROP_LABEL_CAPTION, 0, 0, v);
      v.SetString(name);
      p.SetProperty(PROP_IMAGE_RESID, 0, 0, v);
      for (auto [id, n] : {std::pair{PROP_BUTTON_STYLE, int{CuiButton::kStyleImage}}, {PROP_IMAGE_WIDTH, 20},
                           {PROP_IMAGE_HEIGHT, 20}}) {
        v.SetULong(static_cast<ULONG>(n));
        p.SetProperty(id, 0, 0, v);
      }
    });
  }
  // A list of `type` (3 list box, 22 multi-column list) with one image
  // column whose one cell names the picture.
  static Bytes ImageList(int type, int prompt, int top, const char* name) {
    Packet p;
    p.Head(type, prompt).Block(0, 0, 0, 0, "").Block(10, top, 220, 40).U8(0);
    // Caption, alignment, width 30, autosize 0, then the style 4 (image)
    // column with image height and width 16.
    p.U8(1).Str(std::string("Pic\x03" "0\x03" "30\x03" "0\x03" "0\x03" "0\x03\x03" "0\x03\x03\x03\x03" "4\x03" "0\x03"
                            "1\x03" "16\x03" "16"));
    p.I16(1);
    if (type == vxMultiList) p.U8(0).U8(0);  // level and expanded
    p.Str(name);
    // Row padding, row selector, scroll bars, extend column, grid lines,
    // colours, heading, initial row.
    p.I16(0).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0).I32(1).I16(-1).U8(1).I16(0);
    return p.b;
  }
  Packet Screen(const char16_t* background, BYTE align, const char16_t* logo = u"Logo") {
    Packet p;
    p.Seq(true, kSeq).Build("Stock", 6);
    p.Append(Form(background, align));
    const std::string name(logo, logo + std::char_traits<char16_t>::length(logo));
    p.Append(Image(1, RECT{10, 30, 70, 70}, logo));
    p.Append(Button(2, RECT{90, 30, 190, 70}, logo));
    p.Append(ImageList(vxListBox, 3, 90, name.c_str()));
    p.Append(ImageList(vxMultiList, 4, 140, name.c_str()));
    p.Append(Image(5, RECT{10, 200, 70, 240}, u"Other"));
    return p.Focus(1, 0, 2);
  }
  void Paint(pixeltest::Surface& s) { shell.Client().PaintCanvas(s.dc, RECT{0, 0, 240, 300}); }
  // Pixels of a colour inside a rectangle.
  static int Count(pixeltest::Surface& s, const RECT& r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += s.At(x, y) == colour;
    return n;
  }
  CuiControl* Control(int prompt) { return shell.Client().GetControl(prompt); }
  // The first image column's cells of a list, in canvas pixels.
  RECT ListCells(int prompt) {
    auto* list = dynamic_cast<CuiListControl*>(Control(prompt));
    return list ? list->View()->m_rcItems : RECT{};
  }

  screentest::TestHost engine;
  AskingShell shell;
};

}  // namespace

TEST_F(StoredObjects, APushedPictureRedrawsTheControlsTheUpdateNames) {
  Store(u"Logo", Picture(20, 20, kRed));
  Dispatch(kChanScreen, Screen(u"", 0).b);
  ASSERT_EQ(shell.Client().GetControlCount(), 6u);
  auto* multi = Control(4);
  ASSERT_NE(dynamic_cast<CuiMultiList*>(multi), nullptr);
  const CuiItemView* multiView = static_cast<CuiListControl*>(multi)->View();
  const RECT image = Control(1)->GetFieldRect(), button = Control(2)->GetFieldRect();
  {
    pixeltest::Surface s(240, 300);
    Paint(s);
    for (const RECT& r : {image, button, ListCells(3), ListCells(4)}) EXPECT_GT(Count(s, r, kRed), 50);
  }
  // Every control is told (target -2): each one that shows "Logo" turns
  // green; the multi-column list keeps its presentation.
  Push(CappClient::kStoreTargetAll, u"Logo", Picture(20, 20, kGreen));
  EXPECT_EQ(static_cast<CuiListControl*>(multi)->View(), multiView);
  {
    pixeltest::Surface s(240, 300);
    Paint(s);
    for (const RECT& r : {image, button, ListCells(3), ListCells(4)}) {
      EXPECT_GT(Count(s, r, kGreen), 50);
      EXPECT_EQ(Count(s, r, kRed), 0);
    }
    ASSERT_TRUE(vx::SavePng(s.Image(), ShotPath("stored-object-all")));
  }
  // One control is told (its prompt): only the image control turns blue,
  // although the object changed for all of them.
  Push(1, u"Logo", Picture(20, 20, kBlue));
  pixeltest::Surface s(240, 300);
  Paint(s);
  EXPECT_GT(Count(s, image, kBlue), 50);
  for (const RECT& r : {button, ListCells(3), ListCells(4)}) {
    EXPECT_GT(Count(s, r, kGreen), 50);
    EXPECT_EQ(Count(s, r, kBlue), 0);
  }
  // A prompt without a control is nothing; the image of another name stays empty.
  Push(9, u"Logo", Picture(20, 20, kRed));
  EXPECT_FALSE(static_cast<CuiImage*>(Control(5))->Picture().IsLoaded());
  EXPECT_EQ(shell.GetRecordUpdateFailures(), 0);
}

TEST_F(StoredObjects, APictureThatArrivesAfterTheScreenFillsTheEmptyPlaces) {
  // Nothing stored yet: the image is empty, the list cell shows the built-in picture.
  // (Names no other test stores: the database lives as long as the program.)
  Dispatch(kChanScreen, Screen(u"LateBack", CapiImage::kStretch, u"Late").b);
  EXPECT_FALSE(static_cast<CuiImage*>(Control(1))->Picture().IsLoaded());
  EXPECT_FALSE(shell.Client().GetTheme().HasBackgroundImage());
  Push(CappClient::kStoreTargetAll, u"Late", Picture(20, 20, kRed));
  Push(0, u"LateBack", Picture(30, 30, kBlue));
  EXPECT_TRUE(static_cast<CuiImage*>(Control(1))->Picture().IsLoaded());
  EXPECT_TRUE(shell.Client().GetTheme().HasBackgroundImage());
  pixeltest::Surface s(240, 300);
  Paint(s);
  EXPECT_GT(Count(s, ListCells(3), kRed), 50);
  // The form's picture stretched over the canvas shows around the controls.
  EXPECT_EQ(s.At(120, 250), kBlue);
  EXPECT_EQ(s.At(225, 80), kBlue);
}

TEST_F(StoredObjects, TheFormsBackgroundPictureSitsAtItsPlacement) {
  Store(u"Logo", Picture(20, 20, kRed));
  Store(u"Back", Picture(60, 40, kBlue));
  const POINT centre{120, 150}, corner{225, 280}, left{5, 285};
  const struct {
    BYTE align;
    std::vector<POINT> inside, outside;
  } cases[] = {
      {0, {}, {centre, corner}},  // the theme's placement: none
      {CapiImage::kNone, {}, {centre, corner}},
      {CapiImage::kStretch, {centre, corner, left}, {}},
      {CapiImage::kBottomRight, {corner}, {centre, left}},
      {CapiImage::kMiddleCentre, {centre}, {corner, left}},
  };
  for (const auto& c : cases) {
    Packet p;
    p.Seq(true, kSeq).Build("Back", 1).Append(Form(u"Back", c.align));
    Dispatch(kChanScreen, p.Focus(1, 0, 0).b);
    auto* form = dynamic_cast<CuiForm*>(Control(0));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->GetImageAlign(), c.align);
    pixeltest::Surface s(240, 300);
    Paint(s);
    for (POINT at : c.inside) EXPECT_EQ(s.At(at.x, at.y), kBlue) << int{c.align} << " at " << at.x << "," << at.y;
    for (POINT at : c.outside) EXPECT_NE(s.At(at.x, at.y), kBlue) << int{c.align} << " at " << at.x << "," << at.y;
  }
}

TEST_F(StoredObjects, TheBackgroundPictureFollowsTheFormsProperties) {
  Store(u"Logo", Picture(20, 20, kRed));
  Store(u"Back", Picture(60, 40, kBlue));
  Store(u"Night", Picture(60, 40, kGreen));
  Dispatch(kChanScreen, Screen(u"Back", CapiImage::kTopRight).b);
  auto property = [](int id, int type) { return Packet().U8('1').I16(0).U8(id).U8(0).I16(0).U8(type); };
  // Another picture by name, then another placement.
  Dispatch(kChanScreen, property(PROP_IMAGE_RESID, kValueText).Str("Night").b);
  Dispatch(kChanScreen, property(PROP_IMAGE_ALIGN, kValueByte).U8(CapiImage::kBottomLeft).b);
  auto* form = dynamic_cast<CuiForm*>(Control(0));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(std::u16string(form->GetImageName().GetText()), u"Night");
  {
    pixeltest::Surface s(240, 300);
    Paint(s);
    EXPECT_EQ(s.At(5, 295), kGreen);
    EXPECT_NE(s.At(235, 25), kGreen);
    EXPECT_NE(s.At(235, 25), kBlue);
  }
  // The pushed "Night" reaches the form as well.
  Push(CappClient::kStoreTargetAll, u"Night", Picture(60, 40, kRed));
  {
    pixeltest::Surface s(240, 300);
    Paint(s);
    EXPECT_EQ(s.At(5, 295), kRed);
  }
  // The form's colour and fill go into the theme's form group: the default
  // text colour of the screen follows the form's.
  Dispatch(kChanScreen, property(PROP_FIELD_FORECOLOR, kValueULong).I32(RGB(0x10, 0x20, 0x30)).b);
  EXPECT_EQ(shell.Client().GetTheme().GetColor(THM_CUR_FORECOLOR), RGB(0x10, 0x20, 0x30));
  // No caption hides the title bar but keeps the caption.
  Dispatch(kChanScreen, property(PROP_FORM_NOCAPTION, kValueBool).U8(1).b);
  EXPECT_TRUE(form->HidesCaption());
  EXPECT_EQ(std::u16string(form->GetCaption().GetText()), u"Stock");
  // A theme record arriving meanwhile leaves the form's look alone.
  shell.Client().ReloadTheme();
  EXPECT_EQ(shell.Client().GetTheme().GetColor(THM_CUR_FORECOLOR), RGB(0x10, 0x20, 0x30));
  EXPECT_TRUE(shell.Client().GetTheme().HasBackgroundImage());
}

TEST_F(StoredObjects, TheScreenWithItsBackgroundDrawsAsTheReference) {
  Store(u"Logo", Picture(20, 20, kRed));
  Store(u"Back", Picture(80, 60, kBlue));
  Dispatch(kChanScreen, Screen(u"Back", CapiImage::kBottomRight).b);
  pixeltest::Surface s(240, 300);
  Paint(s);
  ASSERT_TRUE(vx::SavePng(s.Image(), ShotPath("form-background")));
  pixeltest::ExpectReference(s.Image(), "form-background");
}

TEST_F(StoredObjects, EachControlAsksWithItsOwnPromptSoTheAnswerComesBackToIt) {
  Packet p;
  p.Seq(true, kSeq).Build("Ask", 8).Append(Form(u"", 0));
  for (int prompt = 1; prompt < 7; ++prompt) p.Head(vxLabel, prompt).Block(0, 0, 0, 0, "");
  // An image list (prompt 7) with one row naming a picture nobody stored.
  p.Head(vxImageList, 7).Block(0, 0, 0, 0, "").Block(0, 20, 240, 200).U8(0);
  p.U8(1).Str("Item").I16(1).Str("Tote").Str("Tote");
  p.I16(24).I16(24).I16(2).I16(2).I16(2).I16(2).I16(7).U8(1).U8(0).I16(-1).U8(0).I32(1).I32(1).I32(1).I32(1).U8(0);
  p.I32(1).I16(-1).U8(0).I16(0);
  Dispatch(kChanScreen, p.Focus(1, 0, 7).b);
  auto* list = dynamic_cast<CuiImageList*>(Control(7));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(shell.asked.size(), 1u);
  EXPECT_EQ(shell.asked[0], std::make_pair(7, std::u16string(u"Tote")));
  EXPECT_FALSE(list->Item(0)->m_image.IsLoaded());
  // The answer carries the asker's tag and reaches the list.
  Push(shell.asked[0].first, u"Tote", Picture(8, 8, kGreen));
  EXPECT_TRUE(list->Item(0)->m_image.IsLoaded());
}
