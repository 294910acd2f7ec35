#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <string>
#include <vector>

#include "GdiTestUtil.h"
#include "platform/gdi/Gdi.h"
#include "tests/support/GifBytes.h"

namespace {

// PNG bytes of BGRA pixels (libpng's writer; the decoder under test is ours to check).
std::vector<BYTE> EncodePng(int w, int h, const std::vector<uint32_t>& argb, bool grey = false) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_BGRA;
  std::vector<BYTE> raw(argb.size() * 4);
  std::memcpy(raw.data(), argb.data(), raw.size());
  std::vector<BYTE> out;
  if (grey) {
    std::vector<BYTE> g(argb.size());
    for (size_t i = 0; i < argb.size(); ++i) g[i] = argb[i] & 0xFF;
    img.format = PNG_FORMAT_GRAY;
    raw = g;
  }
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, raw.data(), 0, nullptr));
  out.resize(size);
  EXPECT_TRUE(png_image_write_to_memory(&img, out.data(), &size, 0, raw.data(), 0, nullptr));
  out.resize(size);
  return out;
}

// JPEG bytes of a w x h picture of one colour (libjpeg's encoder).
std::vector<BYTE> EncodeJpeg(int w, int h, BYTE r, BYTE g, BYTE b, bool grey = false) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &mem, &size);
  info.image_width = w;
  info.image_height = h;
  info.input_components = grey ? 1 : 3;
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<BYTE> row;
  for (int x = 0; x < w; ++x) {
    if (grey) {
      row.push_back(r);
    } else {
      row.insert(row.end(), {r, g, b});
    }
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<BYTE> out(mem, mem + size);
  jpeg_destroy_compress(&info);
  free(mem);
  return out;
}

void Put16(std::vector<BYTE>& b, size_t at, unsigned v) {
  b[at] = v & 0xFF;
  b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP file: 14-byte file header, 40-byte info header, palette, rows.
std::vector<BYTE> MakeBmp(int w, int h, int bits, const std::vector<uint32_t>& palette, const std::vector<BYTE>& rows,
                          uint32_t compression = BI_RGB) {
  size_t off = 14 + 40 + 4 * palette.size();
  std::vector<BYTE> b(off + rows.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  Put32(b, 10, static_cast<uint32_t>(off));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(w));
  Put32(b, 22, static_cast<uint32_t>(h));
  Put16(b, 26, 1);
  Put16(b, 28, static_cast<unsigned>(bits));
  Put32(b, 30, compression);
  Put32(b, 46, static_cast<uint32_t>(palette.size()));
  for (size_t i = 0; i < palette.size(); ++i) Put32(b, 54 + 4 * i, palette[i]);
  std::memcpy(b.data() + off, rows.data(), rows.size());
  return b;
}

// A damaged picture of a table of them: what is wrong, and its bytes.
struct Refused {
  std::string what;
  std::vector<BYTE> bytes;
};

// Each is refused, and leaves no picture behind.
void ExpectEachRefused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    vx::Image img;
    img.width = 9;
    EXPECT_FALSE(vx::DecodeImage(c.bytes.data(), c.bytes.size(), img)) << c.what;
    EXPECT_EQ(img.width, 0) << c.what;
    EXPECT_TRUE(img.pixels.empty()) << c.what;
  }
}

}  // namespace

TEST(GdiImage, DecodesPngWithAlpha) {
  std::vector<uint32_t> px = {0xFFFF0000, 0x8000FF00, 0x000000FF, 0xFF123456, 0xFFFFFFFF, 0xFF000000};
  auto png = EncodePng(3, 2, px);
  vx::Image img;
  ASSERT_TRUE(vx::DecodeImage(png.data(), png.size(), img));
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  EXPECT_EQ(img.pixels, px);

  auto grey = EncodePng(2, 1, {0xFF000010, 0xFF0000F0}, true);
  ASSERT_TRUE(vx::DecodeImage(grey.data(), grey.size(), img));
  EXPECT_EQ(img.pixels[0], 0xFF101010u);
  EXPECT_EQ(img.pixels[1], 0xFFF0F0F0u);
}

TEST(GdiImage, DecodesJpeg) {
  struct {
    bool grey;
    BYTE r, g, b;
  } cases[] = {{false, 200, 30, 90}, {true, 77, 77, 77}};
  for (auto& c : cases) {
    auto jpg = EncodeJpeg(9, 5, c.r, c.g, c.b, c.grey);
    vx::Image img;
    ASSERT_TRUE(vx::DecodeImage(jpg.data(), jpg.size(), img));
    EXPECT_EQ(img.width, 9);
    EXPECT_EQ(img.height, 5);
    for (uint32_t p : {img.pixels.front(), img.pixels.back()}) {
      EXPECT_EQ(p >> 24, 0xFFu);
      EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), c.r, 3);
      EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), c.g, 3);
      EXPECT_NEAR(static_cast<int>(p & 0xFF), c.b, 3);
    }
  }
}

TEST(GdiImage, DecodesBmpDepths) {
  // 2 x 2, bottom row first; rows padded to 4 bytes.
  auto b24 = MakeBmp(2, 2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, /*top*/ 255, 0, 0, 1, 2, 3, 0, 0});
  vx::Image img;
  ASSERT_TRUE(vx::DecodeImage(b24.data(), b24.size(), img));
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFF0000FF, 0xFF030201, 0xFFFF0000, 0xFF00FF00}));

  auto b1 = MakeBmp(3, 1, 1, {0x000000, 0xFFFFFF}, {0xA0, 0, 0, 0});  // 1 0 1
  ASSERT_TRUE(vx::DecodeImage(b1.data(), b1.size(), img));
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}));

  auto b4 = MakeBmp(2, 1, 4, {0x0, 0x112233, 0x445566}, {0x21, 0, 0, 0});
  ASSERT_TRUE(vx::DecodeImage(b4.data(), b4.size(), img));
  EXPECT_EQ(img.pixels, (std::vector<uint32_t>{0xFF445566, 0xFF112233}));

  auto b8 = MakeBmp(1, 1, 8, {0x0, 0xABCDEF}, {5, 0, 0, 0});  // an index past the palette is black
  ASSERT_TRUE(vx::DecodeImage(b8.data(), b8.size(), img));
  EXPECT_EQ(img.pixels[0], 0xFF000000u);

  auto b16 = MakeBmp(1, 1, 16, {}, {0x1F, 0x7C, 0, 0});  // 5-5-5: red 31, blue 31
  ASSERT_TRUE(vx::DecodeImage(b16.data(), b16.size(), img));
  EXPECT_EQ(img.pixels[0], 0xFFFF00FFu);

  auto b32 = MakeBmp(1, -1, 32, {}, {1, 2, 3, 4});  // top-down, the x byte ignored
  ASSERT_TRUE(vx::DecodeImage(b32.data(), b32.size(), img));
  EXPECT_EQ(img.pixels[0], 0xFF030201u);
}

TEST(GdiImage, RefusesMalformedBytes) {
  auto good = MakeBmp(2, 2, 24, {}, std::vector<BYTE>(16, 7));
  auto png = EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF00FF00));
  auto jpg = EncodeJpeg(16, 16, 10, 20, 30);
  std::vector<Refused> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not a picture", std::vector<BYTE>(100, 'x')});
  for (size_t n : {size_t(10), size_t(30), good.size() - 1}) cases.push_back({"truncated bmp", {good.begin(), good.begin() + n}});
  // Cut inside the pixel data (a missing end chunk alone is tolerated).
  for (size_t n : {size_t(8), size_t(20), size_t(40), png.size() - 20}) cases.push_back({"truncated png", {png.begin(), png.begin() + n}});
  for (size_t n : {size_t(3), size_t(20), size_t(200), jpg.size() / 2, jpg.size() - 10}) cases.push_back({"truncated jpeg", {jpg.begin(), jpg.begin() + n}});
  auto badJpg = jpg;
  for (size_t i = 2; i + 1 < badJpg.size() && i < 400; ++i)
    if (badJpg[i] == 0xFF && badJpg[i + 1] == 0xC0) {  // frame header: height 0
      badJpg[i + 5] = 0;
      badJpg[i + 6] = 0;
      break;
    }
  cases.push_back({"jpeg height 0", badJpg});
  auto edit = [&](const char* what, auto change) {
    auto b = good;
    change(b);
    cases.push_back({what, b});
  };
  edit("offset past end", [](auto& b) { Put32(b, 10, 0xFFFFFF00u); });
  edit("header size past end", [](auto& b) { Put32(b, 14, 0x7FFFFFFFu); });
  edit("header size too small", [](auto& b) { Put32(b, 14, 20); });
  edit("huge width", [](auto& b) { Put32(b, 18, 0x7FFFFFFF); });
  edit("zero width", [](auto& b) { Put32(b, 18, 0); });
  edit("most negative height", [](auto& b) { Put32(b, 22, 0x80000000u); });
  edit("odd depth", [](auto& b) { Put16(b, 28, 7); });
  edit("run-length", [](auto& b) { Put32(b, 30, 1); });
  auto pal = MakeBmp(1, 1, 8, {0, 0}, {0, 0, 0, 0});
  Put32(pal, 46, 100000);  // colour count past the bytes
  cases.push_back({"palette count", pal});
  auto crc = png;
  crc[20] ^= 0xFF;  // inside the header chunk: its CRC no longer holds
  cases.push_back({"png crc", crc});
  auto bigPng = png;
  Put32(bigPng, 16, 0);  // width 0 (the CRC is then wrong as well)
  cases.push_back({"png zero width", bigPng});
  ExpectEachRefused(cases);
}

TEST(GdiImage, DrawImageBlendsAndScales) {
  vx::Image img;
  img.width = 2;
  img.height = 1;
  img.pixels = {0xFFFF0000, 0x80000000};  // opaque red, half-transparent black
  TestSurface s(4, 2);
  ASSERT_TRUE(vx::DrawImage(s.dc, 0, 0, 4, 2, img, 0, 0, 2, 1));
  EXPECT_EQ(s.Count(RGB(255, 0, 0), RECT{0, 0, 2, 2}), 4);
  EXPECT_EQ(GetPixel(s.dc, 3, 1), RGB(127, 127, 127));
  // A source rectangle beyond the picture draws nothing there.
  TestSurface t(4, 1);
  ASSERT_TRUE(vx::DrawImage(t.dc, 0, 0, 4, 1, img, 1, 0, 4, 1));
  EXPECT_EQ(t.Count(RGB(255, 255, 255), RECT{1, 0, 4, 1}), 3);
}

namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

// A picture of w x h on a screen of the same size, four global colours:
// red, green, blue, white.
giftest::Gif OneFrame(int w, int h, giftest::Bytes indexes) {
  giftest::Gif g;
  g.screenWidth = w, g.screenHeight = h;
  g.colours = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  g.frames = {{0, 0, w, h, false, {}, std::move(indexes)}};
  return g;
}

std::vector<uint32_t> Decoded(const giftest::Gif& g, int w, int h) {
  const auto bytes = giftest::Build(g);
  vx::Image img;
  EXPECT_TRUE(vx::DecodeImage(bytes.data(), bytes.size(), img));
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);
  return img.pixels;
}

}  // namespace

// The first picture in its colours; the transparent index of the graphic
// control extension has alpha 0, every other colour is opaque; a local table
// stands in for the global one; later pictures (frames of an animation) are
// not shown.
TEST(GdiImage, DecodesTheFirstGifPictureWithItsTransparentColour) {
  auto g = OneFrame(3, 2, {0, 1, 2, 3, 1, 0});
  g.transparent = 1;
  g.frames.push_back({0, 0, 3, 2, false, {}, {3, 3, 3, 3, 3, 3}});
  EXPECT_EQ(Decoded(g, 3, 2), (std::vector<uint32_t>{kRed, 0, kBlue, kWhite, 0, kRed}));

  auto local = OneFrame(2, 1, {0, 1});
  local.version = "GIF87a";
  local.frames[0].localColours = {0x123456, 0xABCDEF};
  EXPECT_EQ(Decoded(local, 2, 1), (std::vector<uint32_t>{0xFF123456, 0xFFABCDEF}));

  // Codes of three bits can name indexes past a table of two: opaque black.
  auto past = OneFrame(2, 1, {1, 6});
  past.colours = {0x000000, 0x00FF00};
  past.codeSize = 3;
  EXPECT_EQ(Decoded(past, 2, 1), (std::vector<uint32_t>{kGreen, 0xFF000000}));
}

// An interlaced picture stores every 8th row from 0, every 8th from 4,
// every 4th from 2, then every 2nd from 1; rows land where they belong.
TEST(GdiImage, DecodesAnInterlacedGif) {
  giftest::Gif g;
  g.screenWidth = 1, g.screenHeight = 10;
  for (uint32_t i = 0; i < 16; ++i) g.colours.push_back(i * 0x10);
  g.codeSize = 4;
  g.frames = {{0, 0, 1, 10, true, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  std::vector<uint32_t> want;
  for (uint32_t stored : {0, 5, 3, 6, 2, 7, 4, 8, 1, 9}) want.push_back(0xFF000000u | stored * 0x10);
  EXPECT_EQ(Decoded(g, 1, 10), want);
}

// A picture smaller than the logical screen sits at its offset with the
// rest of the screen transparent; one reaching past the screen (some writers
// give a screen of 0 x 0) grows it.
TEST(GdiImage, PlacesTheGifPictureOnItsLogicalScreen) {
  auto g = OneFrame(4, 3, {2, 3});
  g.frames[0] = {1, 1, 2, 1, false, {}, {2, 3}};
  EXPECT_EQ(Decoded(g, 4, 3), (std::vector<uint32_t>{0, 0, 0, 0, 0, kBlue, kWhite, 0, 0, 0, 0, 0}));

  g.screenWidth = 0, g.screenHeight = 0;
  g.frames[0] = {1, 0, 1, 2, false, {}, {0, 1}};
  EXPECT_EQ(Decoded(g, 2, 2), (std::vector<uint32_t>{0, kRed, 0, kGreen}));
}

TEST(GdiImage, RefusesDamagedGif) {
  const auto good = giftest::Build(OneFrame(3, 2, {0, 1, 2, 3, 1, 0}));
  std::vector<Refused> cases;
  // Cut in the header, the screen, the colour table, the descriptor, the
  // code stream, and before the empty block that ends the picture's data.
  for (size_t n : {size_t(8), size_t(12), size_t(20), size_t(28), size_t(36), good.size() - 2})
    cases.push_back({"cut at " + std::to_string(n), {good.begin(), good.begin() + static_cast<long>(n)}});
  auto edit = [&](const char* what, auto change) {
    auto b = good;
    change(b);
    cases.push_back({what, b});
  };
  edit("unknown version", [](auto& b) { b[4] = '8'; });
  edit("no signature", [](auto& b) { b[0] = 'J'; });
  // The table of a GIF without one is left as it stands: no colour to show.
  edit("unknown record before the picture", [](auto& b) { b[25] = 0x99; });
  auto table = [&](const char* what, giftest::Gif g) { cases.push_back({what, giftest::Build(g)}); };
  auto huge = OneFrame(1, 1, {0});
  huge.screenWidth = huge.screenHeight = 0xFFFF;
  table("huge screen", huge);
  huge = OneFrame(1, 1, {0});
  huge.frames[0].left = huge.frames[0].top = 0xFFFF;
  table("picture far past the screen", huge);
  huge = OneFrame(1, 1, {0});
  huge.frames[0].width = huge.frames[0].height = 0xFFFF;
  table("huge picture", huge);
  auto none = OneFrame(2, 1, {0, 1});
  none.colours.clear();
  table("no colour table", none);
  auto empty = OneFrame(1, 1, {});
  empty.frames.clear();
  table("no picture", empty);
  auto zero = OneFrame(1, 1, {});
  zero.frames[0].width = 0;
  table("picture of no width", zero);
  auto control = OneFrame(1, 1, {0});
  control.transparent = 0;
  auto badControl = giftest::Build(control);
  badControl[27] = 3;                           // the graphic control block's length...
  badControl.erase(badControl.begin() + 31);    // ...and the block that long
  cases.push_back({"graphic control of 3 bytes", badControl});
  // Code streams (clear is 4, end 5): a code not in the table (right after
  // a clear, where the table holds only the colours); the end before the
  // last pixel; a minimum code size over
  // 11; no codes at all; noise.
  const size_t data = 25 + 10;  // the minimum code size byte, after the descriptor
  auto code = [&](const char* what, uint8_t codeSize, giftest::Bytes stream) {
    giftest::Bytes b(good.begin(), good.begin() + static_cast<long>(data));
    b.push_back(codeSize);
    giftest::PutBlocks(b, stream);
    b.push_back(0x3B);
    cases.push_back({what, b});
  };
  code("code past the table", 2, giftest::PackCodes({4, 0, 1, 4, 7, 1, 1, 1, 5}, 3));
  code("end before the last pixel", 2, giftest::PackCodes({4, 0, 1, 5}, 3));
  code("code size 12", 12, {0xFF, 0xFF});
  code("no codes", 2, {});
  code("noise", 2, {0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8});
  ExpectEachRefused(cases);
  // A picture complete up to its data's end but cut before the trailer is
  // shown, as a PNG without its end chunk is.
  vx::Image img;
  EXPECT_TRUE(vx::DecodeImage(good.data(), good.size() - 1, img));
}

namespace {

// The peak of the process's resident memory in kB (VmHWM), after the peak was
// set back to what is resident now.
long PeakKb();
long ResetPeakKb() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
  return PeakKb();
}
long PeakKb() {
  long kb = -1;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

// The CRC-32 a PNG chunk ends with.
uint32_t Crc32(const BYTE* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Sets a PNG's header chunk to width x height, its CRC made right again.
void ClaimPngSize(std::vector<BYTE>& png, uint32_t width, uint32_t height) {
  auto be = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<BYTE>(v >> (24 - 8 * i));
  };
  be(16, width);
  be(20, height);
  be(29, Crc32(png.data() + 12, 17));  // over type and data
}

// Sets a JPEG's frame header to width x height.
void ClaimJpegSize(std::vector<BYTE>& jpg, unsigned width, unsigned height) {
  for (size_t i = 2; i + 8 < jpg.size(); ++i)
    if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
      jpg[i + 5] = static_cast<BYTE>(height >> 8);
      jpg[i + 6] = static_cast<BYTE>(height);
      jpg[i + 7] = static_cast<BYTE>(width >> 8);
      jpg[i + 8] = static_cast<BYTE>(width);
      return;
    }
}

}  // namespace

// A small file that claims a picture of 8192 x 8192 (256 MB of pixels, a crash
// on a handheld) is refused before that memory is taken; a picture whose data
// does hold its size still decodes.
TEST(GdiImage, RefusesAPictureItsDataCannotHoldBeforeTakingItsMemory) {
  auto png = EncodePng(4, 4, std::vector<uint32_t>(16, 0xFF00FF00));
  ClaimPngSize(png, 8192, 8192);
  auto jpg = EncodeJpeg(16, 16, 10, 20, 30);
  ClaimJpegSize(jpg, 8192, 8192);
  // A whole GIF of a 1 x 1 picture on a screen of 8192 x 8192, and one whose
  // picture lies at (8000, 8000) of a screen of 0 x 0: valid files of a few
  // dozen bytes whose screen their bytes cannot paint.
  auto gifScreen = OneFrame(1, 1, {0});
  gifScreen.screenWidth = gifScreen.screenHeight = 8192;
  auto gifFar = OneFrame(1, 1, {0});
  gifFar.screenWidth = gifFar.screenHeight = 0;
  gifFar.frames[0].left = gifFar.frames[0].top = 8000;
  // The same with bytes that paint nothing: a comment, or padding after the
  // trailer, as long as the picture's data would need to be to cover the screen.
  auto padded = [](giftest::Gif g, int screen, size_t comment, size_t trailing) {
    if (screen >= 0) g.screenWidth = g.screenHeight = screen;
    g.comment = comment;
    g.trailing = trailing;
    return giftest::Build(g);
  };
  for (const Refused& c : {Refused{"png", png}, Refused{"jpeg", jpg}, Refused{"gif screen", giftest::Build(gifScreen)},
                           Refused{"gif picture far out", giftest::Build(gifFar)},
                           Refused{"gif screen, a comment", padded(gifScreen, -1, 6200, 0)},
                           Refused{"gif screen, bytes after the trailer", padded(gifScreen, -1, 0, 6200)},
                           Refused{"gif picture far out, a comment", padded(gifFar, -1, 6000, 0)},
                           Refused{"gif screen of 4096, a comment", padded(gifScreen, 4096, 1600, 0)}}) {
    const long before = ResetPeakKb();
    ASSERT_GT(before, 0) << "the peak of resident memory cannot be read";
    ExpectEachRefused({c});
    EXPECT_LT(PeakKb() - before, 32 * 1024) << c.what << " (kB taken)";
  }
  // Large pictures of one colour compress far, and still fit their data.
  for (auto bytes : {EncodePng(1024, 1024, std::vector<uint32_t>(1024 * 1024, 0xFF00FF00)),
                     EncodeJpeg(1024, 1024, 200, 200, 200)}) {
    vx::Image img;
    EXPECT_TRUE(vx::DecodeImage(bytes.data(), bytes.size(), img));
    EXPECT_EQ(img.width, 1024);
  }
  // A small picture on a screen of a few hundred pixels a side still shows.
  auto gifMargin = OneFrame(1, 1, {0});
  gifMargin.screenWidth = gifMargin.screenHeight = 300;
  EXPECT_EQ(Decoded(gifMargin, 300, 300)[0], kRed);
}

// A 1 x 1 picture on a screen of 8192 x 8192 whose data sub-blocks go on for
// 6,200 bytes after the codes that finish the picture (the decoder skips
// them): those bytes paint nothing, as a comment or bytes after the trailer
// paint nothing, and the screen is refused before its 262 MB are taken.
TEST(GdiImage, RefusesAGifPaddedInsideItsDataBeforeTakingItsMemory) {
  auto g = OneFrame(1, 1, {0});
  g.screenWidth = g.screenHeight = 8192;
  giftest::Bytes b = giftest::Build(g);
  giftest::Bytes junk;
  for (size_t left = 6200; left > 0; left -= std::min<size_t>(left, 255)) {
    junk.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
    junk.insert(junk.end(), std::min<size_t>(left, 255), 'x');
  }
  b.insert(b.end() - 2, junk.begin(), junk.end());  // before the data's closing block and the trailer
  const long before = ResetPeakKb();
  ASSERT_GT(before, 0) << "the peak of resident memory cannot be read";
  ExpectEachRefused({Refused{"gif screen, data after its codes", std::vector<BYTE>(b.begin(), b.end())}});
  EXPECT_LT(PeakKb() - before, 32 * 1024) << "kB taken";
}
