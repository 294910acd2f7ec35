// GIF files built byte by byte for the picture tests: header, logical screen,
// colour tables, graphic control extension, image descriptor and the LZW code
// stream. The codes are literals only, with a clear code before the table
// would grow, so every index is one code of the starting width and a test can
// see each bit it gives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace giftest {

using Bytes = std::vector<uint8_t>;

struct Frame {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<uint32_t> localColours;  // 0xRRGGBB; empty: the global table
  Bytes indexes;                       // in the order the file stores them
};

struct Gif {
  const char* version = "GIF89a";
  int screenWidth = 1, screenHeight = 1;
  std::vector<uint32_t> colours;  // the global table, 0xRRGGBB; a power of two from 2 to 256 entries, or none
  int transparent = -1;           // a graphic control extension with this index; -1 none
  int codeSize = 2;               // the LZW minimum code size
  std::vector<Frame> frames;
  size_t comment = 0;   // a comment extension of this many bytes before the frames; 0 none
  size_t trailing = 0;  // bytes after the trailer
};

inline void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The size field of a colour table of n entries (n = 2^(field + 1)).
inline int TableField(size_t n) {
  int field = 0;
  while ((size_t{2} << field) < n) ++field;
  return field;
}

inline void PutTable(Bytes& b, const std::vector<uint32_t>& colours) {
  for (uint32_t c : colours) b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
}

// Data sub-blocks of at most 255 bytes and the empty block that ends them.
inline void PutBlocks(Bytes& b, const Bytes& data) {
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
  }
  b.push_back(0);
}

// Codes of `width` bits packed least significant bit first.
inline Bytes PackCodes(const std::vector<int>& codes, int width) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (int code : codes) {
    acc |= static_cast<uint32_t>(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<uint8_t>(acc));
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc));
  return out;
}

// The indexes as codes of codeSize + 1 bits: clear, the indexes (a clear
// again after each 2^codeSize - 2 of them), end of information.
inline Bytes LzwLiterals(const Bytes& indexes, int codeSize) {
  const int clear = 1 << codeSize, perClear = clear - 2;
  std::vector<int> codes{clear};
  int run = 0;
  for (uint8_t i : indexes) {
    if (run == perClear) codes.push_back(clear), run = 0;
    codes.push_back(i), ++run;
  }
  codes.push_back(clear + 1);
  return PackCodes(codes, codeSize + 1);
}

inline void PutFrame(Bytes& b, const Frame& f, int codeSize) {
  b.push_back(0x2C);
  for (int v : {f.left, f.top, f.width, f.height}) Put16(b, v);
  uint8_t flags = f.interlaced ? 0x40 : 0;
  if (!f.localColours.empty()) flags |= 0x80 | TableField(f.localColours.size());
  b.push_back(flags);
  PutTable(b, f.localColours);
  b.push_back(static_cast<uint8_t>(codeSize));
  PutBlocks(b, LzwLiterals(f.indexes, codeSize));
}

inline Bytes Build(const Gif& g) {
  Bytes b(g.version, g.version + 6);
  Put16(b, g.screenWidth);
  Put16(b, g.screenHeight);
  b.push_back(g.colours.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | TableField(g.colours.size())));
  b.push_back(0);  // background colour index
  b.push_back(0);  // aspect ratio
  PutTable(b, g.colours);
  if (g.transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 0x01, 0, 0, uint8_t(g.transparent), 0});
  if (g.comment > 0) {
    b.insert(b.end(), {0x21, 0xFE});
    PutBlocks(b, Bytes(g.comment, 'x'));
  }
  for (const Frame& f : g.frames) PutFrame(b, f, g.codeSize);
  b.push_back(0x3B);
  b.insert(b.end(), g.trailing, 0);
  return b;
}

}  // namespace giftest
