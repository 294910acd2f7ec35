// Decoding of picture files (PNG through libpng, JPEG through libjpeg, GIF
// through giflib, BMP by hand) into 32-bit pixels. Every length, offset and
// count comes from outside and is checked against the bytes actually given.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "platform/gdi/Gdi.h"

namespace {

constexpr unsigned long long kMaxPixels = 1ull << 26;

unsigned U16(const BYTE* p) { return p[0] | (unsigned(p[1]) << 8); }
uint32_t U32(const BYTE* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The bytes of all IDAT chunks that lie inside the file: the picture's
// compressed pixels.
unsigned long long PngDataBytes(const BYTE* bytes, size_t n) {
  unsigned long long data = 0;
  for (size_t at = 8; at + 8 <= n;) {
    const uint32_t length = (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                            (uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
    const size_t room = n - at - 8;
    if (std::memcmp(bytes + at + 4, "IDAT", 4) == 0) data += std::min<size_t>(length, room);
    if (length > room || std::memcmp(bytes + at + 4, "IEND", 4) == 0) break;
    at += 12 + static_cast<size_t>(length);
  }
  return data;
}

// Whether the compressed pixels can hold a picture of this size. Deflate
// packs at most 258 bytes into a match of two 1-bit codes (1032 to 1), and
// every row holds a filter byte and at least a bit a pixel: a file that
// claims more is damaged or made to exhaust memory, and is refused before
// the picture's memory is taken.
bool PngDataCanHold(const BYTE* bytes, size_t n, unsigned long long width, unsigned long long height) {
  const unsigned long long rowBytes = 1 + (width + 7) / 8;
  return PngDataBytes(bytes, n) * 1032 + 4096 >= rowBytes * height;
}

bool DecodePng(const BYTE* bytes, size_t n, vx::Image& out) {
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes, n)) return false;
  if (img.width == 0 || img.height == 0 || static_cast<unsigned long long>(img.width) * img.height > kMaxPixels ||
      !PngDataCanHold(bytes, n, img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_BGRA;  // in memory B G R A: a little-endian 0xAARRGGBB
  std::vector<BYTE> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = U32(&buf[i * 4]);
  return true;
}

// libjpeg reports errors by calling error_exit, which must not return: it
// jumps back to the decoding function. The functions holding a setjmp point
// keep no C++ objects that a jump would skip destroying.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void JpegFail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Counts warnings (level -1) without printing them.
void JpegQuiet(j_common_ptr info, int level) {
  if (level < 0) ++info->err->num_warnings;
}

// Reads the header (out null: the size only) or decodes into `out`, a block
// of width x height BGRA pixels.
bool JpegPass(const BYTE* bytes, size_t n, int& width, int& height, BYTE* out) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  jpeg_create_decompress(&info);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(n));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (!out) {
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    jpeg_destroy_decompress(&info);
    return width > 0 && height > 0;
  }
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  if (static_cast<int>(info.output_width) != width || static_cast<int>(info.output_height) != height ||
      info.output_components != 4) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + static_cast<size_t>(info.output_scanline) * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  // libjpeg pads out truncated or corrupt pixel data with a warning; such a
  // picture is refused like any other damaged file.
  bool clean = err.mgr.num_warnings == 0;
  jpeg_destroy_decompress(&info);
  return clean;
}

bool DecodeJpeg(const BYTE* bytes, size_t n, vx::Image& out) {
  int w = 0, h = 0;
  if (!JpegPass(bytes, n, w, h, nullptr)) return false;
  const unsigned long long pixels = static_cast<unsigned long long>(w) * h;
  // Each unit of at most 32 x 32 pixels costs at least one bit of coded data
  // (its first DC code): fewer bytes than that cannot hold the picture, and
  // the picture's memory is not taken for them.
  if (pixels > kMaxPixels || static_cast<unsigned long long>(n) * 8192 < pixels) return false;
  std::vector<BYTE> buf(static_cast<size_t>(pixels) * 4);
  if (!JpegPass(bytes, n, w, h, buf.data())) return false;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = U32(&buf[i * 4]) | 0xFF000000u;
  return true;
}

// Value of a channel under a bit mask, spread to 0..255.
int Channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t m = mask >> shift;
  return static_cast<int>(((v & mask) >> shift) * 255ull / m);
}

bool DecodeBmp(const BYTE* p, size_t n, vx::Image& out) {
  if (n < 14 + 12 || p[0] != 'B' || p[1] != 'M') return false;
  uint32_t offBits = U32(p + 10);
  uint32_t hdrSize = U32(p + 14);
  if (hdrSize < 12 || hdrSize > n - 14) return false;
  const BYTE* h = p + 14;
  long long width, height;
  unsigned bits, compression = 0, clrUsed = 0;
  int paletteEntry = 4;
  if (hdrSize == 12) {  // the old OS/2 header: 16-bit sizes, 3-byte palette entries
    width = U16(h + 4);
    height = static_cast<int16_t>(U16(h + 6));
    bits = U16(h + 10);
    paletteEntry = 3;
  } else {
    if (hdrSize < 40) return false;
    width = static_cast<int32_t>(U32(h + 4));
    height = static_cast<int32_t>(U32(h + 8));
    bits = U16(h + 14);
    compression = U32(h + 16);
    clrUsed = U32(h + 32);
  }
  bool bottomUp = height > 0;
  if (height < 0) height = -height;
  if (width < 1 || height < 1 || static_cast<unsigned long long>(width) * height > kMaxPixels) return false;
  if (!(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) return false;

  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  if (compression == BI_BITFIELDS && (bits == 16 || bits == 32)) {
    // The masks follow a 40-byte header; longer headers hold them inside.
    size_t at = 14 + 40;
    if (at + 12 > n) return false;
    for (int i = 0; i < 3; ++i) masks[i] = U32(p + at + 4 * i);
    if (hdrSize >= 56) masks[3] = U32(p + at + 12);
  } else if (compression == BI_RGB) {
    if (bits == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else if (bits >= 24) {
      masks[0] = 0xFF0000;
      masks[1] = 0x00FF00;
      masks[2] = 0x0000FF;
    }
  } else {
    return false;  // run-length and embedded JPEG/PNG encodings are not read
  }

  std::vector<uint32_t> palette;
  if (bits <= 8) {
    size_t count = clrUsed ? clrUsed : (1u << bits);
    if (count > 256) return false;
    size_t at = 14 + static_cast<size_t>(hdrSize);
    if (at + count * paletteEntry > n) return false;
    palette.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const BYTE* e = p + at + i * paletteEntry;
      palette[i] = 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
    }
  }

  size_t stride = static_cast<size_t>(((width * bits + 31) / 32) * 4);
  if (offBits > n || stride * static_cast<size_t>(height) > n - offBits) return false;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.assign(static_cast<size_t>(width) * height, 0xFF000000u);
  for (long long r = 0; r < height; ++r) {
    const BYTE* row = p + offBits + static_cast<size_t>(r) * stride;
    long long y = bottomUp ? height - 1 - r : r;
    uint32_t* dst = &out.pixels[static_cast<size_t>(y) * width];
    for (long long x = 0; x < width; ++x) {
      uint32_t v;
      if (bits <= 8) {
        long long bit = x * bits;
        unsigned idx = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
        dst[x] = idx < palette.size() ? palette[idx] : 0xFF000000u;
        continue;
      }
      if (bits == 16)
        v = U16(row + x * 2);
      else if (bits == 24)
        v = row[x * 3] | (uint32_t(row[x * 3 + 1]) << 8) | (uint32_t(row[x * 3 + 2]) << 16);
      else
        v = U32(row + x * 4);
      uint32_t a = masks[3] ? static_cast<uint32_t>(Channel(v, masks[3])) : 255u;
      dst[x] = (a << 24) | (uint32_t(Channel(v, masks[0])) << 16) | (uint32_t(Channel(v, masks[1])) << 8) |
               uint32_t(Channel(v, masks[2]));
    }
  }
  return true;
}

// giflib reads through a callback; this one hands out the given bytes and
// gives short reads at their end, which giflib reports as a damaged file.
struct GifSource {
  const BYTE* bytes;
  size_t size;
  size_t at;
};

int GifRead(GifFileType* gif, GifByteType* to, int want) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(want, 0)), src->size - src->at);
  std::memcpy(to, src->bytes + src->at, n);
  src->at += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int err = 0;
    DGifCloseFile(gif, &err);
  }
};

// Reads the records up to the first picture's descriptor. Extensions before
// it are passed over; the last graphic control extension gives the picture's
// transparent colour index (NO_TRANSPARENT_COLOR when none).
bool GifSeekFirstFrame(GifFileType* gif, int& transparent) {
  transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) != GIF_ERROR;
    if (type != EXTENSION_RECORD_TYPE) return false;  // the file ends before any picture
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block) {
      GraphicsControlBlock control;
      if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) return false;
      transparent = control.TransparentColor;
    }
    while (block)
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
}

// The row of the picture that the i-th stored row of an interlaced picture
// h rows high fills: every 8th row from 0, every 8th from 4, every 4th from
// 2, then every 2nd from 1.
int GifInterlacedRow(int i, int h) {
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = (h - kStart[pass] + kStep[pass] - 1) / kStep[pass];
    if (i < rows) return kStart[pass] + i * kStep[pass];
    i -= rows;
  }
  return 0;  // i >= h: not asked by the caller
}

// The 256 colours an index can take: the picture's colour table, opaque
// black past its end (as a BMP palette), and the transparent index clear.
std::vector<uint32_t> GifColours(const ColorMapObject& map, int transparent) {
  std::vector<uint32_t> colours(256, 0xFF000000u);
  const int count = std::min(map.ColorCount, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map.Colors[i];
    colours[i] = 0xFF000000u | (uint32_t(c.Red) << 16) | (uint32_t(c.Green) << 8) | c.Blue;
  }
  if (transparent >= 0 && transparent < 256) colours[transparent] = 0;
  return colours;
}

// The first picture's indexes, row after row as the file stores them. The
// block grows with the rows decoded, so a file that claims a large picture
// and then ends takes only the memory its bytes fill. A cut or undecodable
// code stream fails here; so does a missing end of the picture's data.
// `used` is how far the reader stood before the last row was asked: once the
// last row is whole the library skips whatever sub-blocks follow, and those
// paint nothing.
bool GifReadIndexes(GifFileType* gif, const GifSource& src, std::vector<GifPixelType>& indexes, size_t& used) {
  const GifImageDesc& frame = gif->Image;
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  for (int i = 0; i < frame.Height; ++i) {
    used = src.at;
    if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
    indexes.insert(indexes.end(), line.begin(), line.end());
  }
  return true;
}

// The bytes of the picture's data sub-blocks, the first one's length at
// `at`, up to the empty block that ends them or the file's end: its
// compressed pixels. Comments, other extensions and what follows the
// trailer paint nothing.
unsigned long long GifDataBytes(const BYTE* bytes, size_t n, size_t at) {
  unsigned long long data = 0;
  for (; at < n && bytes[at] != 0; at += 1 + static_cast<size_t>(bytes[at]))
    data += std::min<size_t>(bytes[at], n - at - 1);
  return data;
}

// Whether n bytes of compressed pixels can paint a screen of this many
// pixels. An LZW code takes at least 3 bits and gives at most 4096 pixels
// (the longest string its table holds), so the bytes bound the pixels a
// picture can cover; a screen (or a picture's place on it) far larger than
// that is damaged or made to exhaust memory, and is refused before its memory
// is taken. The margin keeps small pictures on a screen of a few hundred
// pixels a side.
bool GifBytesCanPaint(unsigned long long n, unsigned long long pixels) {
  constexpr unsigned long long kPixelsPerByte = 4096 * 8 / 3, kMargin = 1ull << 18;
  return pixels <= kMaxPixels && pixels <= n * kPixelsPerByte + kMargin;
}

// The first picture of the file on its logical screen. The screen is grown
// to hold a picture that lies partly outside it (some writers give a screen
// of 0 x 0); what the picture leaves uncovered is transparent, so the
// control's background shows there as it does through the transparent colour.
bool DecodeGif(const BYTE* bytes, size_t n, vx::Image& out) {
  GifSource src{bytes, n, 0};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&src, GifRead, &err));
  int transparent = NO_TRANSPARENT_COLOR;
  if (!gif || !GifSeekFirstFrame(gif.get(), transparent)) return false;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!map || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) return false;
  const long long w = std::max<long long>(gif->SWidth, static_cast<long long>(frame.Left) + frame.Width);
  const long long h = std::max<long long>(gif->SHeight, static_cast<long long>(frame.Top) + frame.Height);
  std::vector<GifPixelType> indexes;
  // The descriptor read, the reader stands on the picture's first data sub-block.
  const size_t first = src.at;
  const unsigned long long screen = static_cast<unsigned long long>(w) * h;
  size_t used = first;
  if (!GifBytesCanPaint(GifDataBytes(bytes, n, first), screen) || !GifReadIndexes(gif.get(), src, indexes, used))
    return false;
  // Sub-blocks that go on after the codes that finished the picture paint
  // nothing either. What the codes took is bound by where the reader stood
  // before the last row, and that row's codes: at most one a pixel, of 12
  // bits, with the length bytes of their sub-blocks. The screen, which takes
  // the memory, must be one those bytes can cover.
  const unsigned long long lastRow = static_cast<unsigned long long>(frame.Width) * 3 / 2 + 2;
  if (!GifBytesCanPaint((used - first) + lastRow + (lastRow / 255 + 1) + 255, screen)) return false;
  const std::vector<uint32_t> colours = GifColours(*map, transparent);
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(static_cast<size_t>(w) * h, 0);
  for (int i = 0; i < frame.Height; ++i) {
    const int row = frame.Top + (frame.Interlace ? GifInterlacedRow(i, frame.Height) : i);
    const GifPixelType* stored = &indexes[static_cast<size_t>(i) * frame.Width];
    uint32_t* dst = &out.pixels[static_cast<size_t>(row) * w + frame.Left];
    for (int x = 0; x < frame.Width; ++x) dst[x] = colours[stored[x]];
  }
  return true;
}

}  // namespace

namespace vx {

bool DecodeImage(const void* bytes, size_t n, Image& out) {
  out = Image{};
  if (!bytes || n < 8) return false;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  bool ok = false;
  try {
    static const BYTE kPngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(p, kPngSig, 8) == 0)
      ok = DecodePng(p, n, out);
    else if (p[0] == 'B' && p[1] == 'M')
      ok = DecodeBmp(p, n, out);
    else if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF)
      ok = DecodeJpeg(p, n, out);
    else if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)
      ok = DecodeGif(p, n, out);
  } catch (...) {
    ok = false;
  }
  if (!ok) out = Image{};
  return ok;
}

}  // namespace vx

namespace vx {

bool EncodePng(const Image& image, std::vector<BYTE>& out) {
  out.clear();
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    return false;
  png_image img;
  std::memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(image.width);
  img.height = static_cast<png_uint_32>(image.height);
  img.format = PNG_FORMAT_BGRA;  // a little-endian 0xAARRGGBB in memory
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) return false;
  out.resize(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    out.clear();
    return false;
  }
  out.resize(size);
  return true;
}

bool SavePng(const Image& image, const std::string& hostPath) {
  std::vector<BYTE> bytes;
  if (!EncodePng(image, bytes)) return false;
  FILE* f = std::fopen(hostPath.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace vx
