// A GIF picture with a transparent colour reaches an image control by the
// road stored pictures take: the host's screen names it, the server pushes
// the images row, and the window shows the picture with the control's
// background through its transparent pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/controls/CuiImage.h"
#include "client/shell/CappShell.h"
#include "common/CmCommon.h"
#include "common/gdi/CapiImage.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/controls/EngineScreen.h"
#include "tests/client/controls/StoredImages.h"
#include "tests/client/ui/PixelTest.h"
#include "tests/support/GifBytes.h"

using namespace clienttest;
using namespace ScreenWire;

namespace {

constexpr int kSize = 24;
constexpr COLORREF kBack = RGB(0xF0, 0xE0, 0x90), kRed = RGB(0xD0, 0x20, 0x20), kNavy = RGB(0x20, 0x30, 0x80);
constexpr COLORREF kMagenta = RGB(0xFF, 0x00, 0xFF);

// 24 x 24: a navy frame round a red diamond; between them the transparent
// index, magenta in the table so that a lost transparency shows.
giftest::Bytes FramedDiamond() {
  giftest::Gif g;
  g.screenWidth = g.screenHeight = kSize;
  g.colours = {0xFF00FF, 0xD02020, 0x203080, 0x000000};
  g.transparent = 0;
  giftest::Frame f{0, 0, kSize, kSize, false, {}, {}};
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool edge = x == 0 || y == 0 || x == kSize - 1 || y == kSize - 1;
      const bool diamond = std::abs(2 * x + 1 - kSize) + std::abs(2 * y + 1 - kSize) < kSize;
      f.indexes.push_back(edge ? 2 : diamond ? 1 : 0);
    }
  g.frames = {f};
  return giftest::Build(g);
}

class GifPicture : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    vx::SetVirtualClock(true);
    g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
    ASSERT_TRUE(shell.SysRecords().OpenSystemDatabase());
    ASSERT_TRUE(shell.Client().CreateWindows(240, 320));
  }
  void TearDown() override {
    shell.Client().DestroyWindows();
    shell.SysRecords().Close();
    vx::SetVirtualClock(false);
  }
  void Dispatch(LONG service, const Bytes& bytes) {
    CbyteBuf buf;
    buf.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    buf.SetReadPos(0);
    shell.DispatchRequest(service, buf);
    vx::uitest::RunUntilIdle();
  }
  // The form and the engine's image control of the stored picture `name`,
  // placed unscaled at its top left on a coloured field.
  Bytes Screen(const char16_t* name) {
    Packet p;
    p.Seq(true, 4).Build("Gif", 2);
    p.Append(enginescreen::Definition(engine, vxForm, 0, u"", RECT{0, 0, 240, 300}));
    p.Append(enginescreen::Definition(engine, vxImage, 1, u"", RECT{20, 40, 120, 100}, [&](CmPrompt& c) {
      CmPropValue v;
      v.SetString(name);
      c.SetProperty(PROP_IMAGE_RESID, 0, 0, v);
      v.SetByte(CapiImage::kTopLeft);
      c.SetProperty(PROP_IMAGE_ALIGN, 0, 0, v);
      c.FieldBlock().backColor1 = kBack, c.FieldBlock().backFill = 1;
    }));
    return p.Focus(1, 0, 1).b;
  }

  screentest::TestHost engine;
  CappShell shell;
};

}  // namespace

TEST_F(GifPicture, ItsTransparentColourShowsTheControlsBackground) {
  Dispatch(kChanScreen, Screen(u"Badge"));
  Dispatch(kChanSysRecord, storedimages::PushRecord(1, u"Badge", FramedDiamond()));
  auto* image = dynamic_cast<CuiImage*>(shell.Client().GetControl(1));
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(image->Picture().IsLoaded());

  // What the window shows, as the off-screen backend writes it.
  const std::string shot = pixeltest::ShotPath("gif-picture");
  ASSERT_TRUE(vx::uitest::SaveScreenshot(shell.Client().GetInputWindow(), shot));
  vx::Image canvas;
  ASSERT_TRUE(vx::ui::CaptureWindow(shell.Client().GetInputWindow(), canvas));
  auto at = [&](int x, int y) {
    const uint32_t p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  };
  // The picture's frame: its top-left corner is the first navy pixel of the field.
  const RECT field = image->GetFieldRect();
  POINT corner{-1, -1};
  for (int y = field.top; y < field.bottom && corner.x < 0; ++y)
    for (int x = field.left; x < field.right && corner.x < 0; ++x)
      if (at(x, y) == kNavy) corner = POINT{x, y};
  ASSERT_GE(corner.x, 0);
  int navy = 0, red = 0, back = 0, magenta = 0;
  for (int y = field.top; y < field.bottom; ++y)
    for (int x = field.left; x < field.right; ++x) {
      const COLORREF c = at(x, y);
      navy += c == kNavy, red += c == kRed, magenta += c == kMagenta;
      const bool inside = x > corner.x && y > corner.y && x < corner.x + kSize - 1 && y < corner.y + kSize - 1;
      back += inside && c == kBack;
    }
  const int diamond = 2 * 12 * 12 - 2 * 12;  // |2x+1-24| + |2y+1-24| < 24: 264 pixels
  EXPECT_EQ(navy, 4 * (kSize - 1));
  EXPECT_EQ(red, diamond);
  EXPECT_EQ(magenta, 0);
  EXPECT_EQ(back, (kSize - 2) * (kSize - 2) - diamond);
  EXPECT_EQ(at(corner.x + 1, corner.y + 1), kBack);
  EXPECT_EQ(at(corner.x + kSize / 2, corner.y + kSize / 2), kRed);
  pixeltest::ExpectReference(canvas, "gif-picture");
}
