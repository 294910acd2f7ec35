// Authors the client's icon strips ("BCI": 5121 check mark, 5122 magnifier),
// skins ("BCF": 5111 control frames, 5112 scroll bars) and the default item
// images of the icon grids (PNG 710 an item, 711 a folder, 712 a dimmed item)
// at build time.
//
//   vexlo_skingen <out-folder>
//
// writes bci_5121.bin, bci_5122.bin, bcf_5111.bin, bcf_5112.bin and
// item_710.png, item_711.png, item_712.png. Shapes
// are drawn by coverage (4 x 4 samples per pixel): fully covered pixels are
// opaque, partly covered ones are transparent in the pixel array and listed
// as edge pixels with their coverage as alpha, as the formats keep them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Shape = std::function<bool(double x, double y)>;

void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<uint8_t>(v & 0xFF));
}
void PutLE32(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
void PutLE16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }
void Block(Bytes& to, const Bytes& body) {
  Put32(to, static_cast<uint32_t>(body.size()));
  Append(to, body);
}

// Coverage 0..255 of a shape over one pixel.
int Coverage(const Shape& in, int px, int py) {
  int n = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) n += in(px + (i + 0.5) / 4, py + (j + 0.5) / 4);
  return n * 255 / 16;
}

double SegmentDistance(double x, double y, double x0, double y0, double x1, double y1) {
  double dx = x1 - x0, dy = y1 - y0;
  double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(x - (x0 + t * dx), y - (y0 + t * dy));
}

constexpr uint32_t kTransparent = 0x00FF00FF;  // alpha 0, magenta

struct Edge {
  int row, column, alpha;
  uint32_t rgb;  // 0xRRGGBB
};

// A tile of `w` x `h` pixels: 0xAARRGGBB top row first, plus its edges.
struct Tile {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  std::vector<Edge> edges;
};

// Paints a shape in one colour into a tile by coverage; opaque where covered
// (at least 250 of 255), an edge where partly covered.
Tile Draw(int w, int h, const Shape& shape, uint32_t rgb) {
  Tile t{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, kTransparent), {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int c = Coverage(shape, x, y);
      if (c >= 250)
        t.px[static_cast<size_t>(y) * w + x] = 0xFF000000u | rgb;
      else if (c >= 8)
        t.edges.push_back(Edge{y, x, c, rgb});
    }
  }
  return t;
}

void PutEdges(Bytes& b, const std::vector<Edge>& edges) {
  Bytes e;
  for (const Edge& x : edges) {
    e.push_back(static_cast<uint8_t>(x.row));
    e.push_back(static_cast<uint8_t>(x.column));
    e.push_back(static_cast<uint8_t>(x.alpha));
    e.push_back(static_cast<uint8_t>(x.rgb >> 16));
    e.push_back(static_cast<uint8_t>(x.rgb >> 8));
    e.push_back(static_cast<uint8_t>(x.rgb));
  }
  Block(b, e);
}

// ---- Icon strips ------------------------------------------------------------------

const int kIconSizes[8] = {12, 16, 24, 32, 48, 64, 80, 96};

Shape CheckMark(double s) {
  double w = std::max(1.6, s * 0.13);
  return [=](double x, double y) {
    return SegmentDistance(x, y, 0.16 * s, 0.54 * s, 0.40 * s, 0.78 * s) <= w / 2 ||
           SegmentDistance(x, y, 0.40 * s, 0.78 * s, 0.86 * s, 0.22 * s) <= w / 2;
  };
}

Shape Magnifier(double s) {
  double ring = std::max(1.3, s * 0.09), handle = std::max(1.8, s * 0.14);
  double cx = 0.42 * s, cy = 0.42 * s, r = 0.27 * s;
  return [=](double x, double y) {
    double d = std::hypot(x - cx, y - cy);
    return std::fabs(d - r) <= ring / 2 || SegmentDistance(x, y, 0.62 * s, 0.62 * s, 0.88 * s, 0.88 * s) <= handle / 2;
  };
}

Bytes IconStrip(const std::function<Shape(double)>& glyph, uint32_t rgb) {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    int s = kIconSizes[i];
    Tile t = Draw(s, s, glyph(s), rgb);
    Bytes body;
    body.push_back(static_cast<uint8_t>(s));
    body.push_back(static_cast<uint8_t>(s));
    for (int y = s - 1; y >= 0; --y)  // bottom row first
      for (int x = 0; x < s; ++x) Put32(body, t.px[static_cast<size_t>(y) * s + x]);
    PutEdges(body, t.edges);
    out.push_back(static_cast<uint8_t>(1 << i));
    Block(out, body);
  }
  return out;
}

// ---- Skins ---------------------------------------------------------------------------

// A 32-bit BMP of the strip (bottom-up, bfOffBits 66: the info header and 12
// zero bytes).
Bytes Bmp(int w, int h, const std::vector<uint32_t>& px) {
  Bytes b{'B', 'M'};
  const uint32_t off = 66, size = off + static_cast<uint32_t>(w) * h * 4;
  PutLE32(b, size);
  PutLE32(b, 0);
  PutLE32(b, off);
  PutLE32(b, 40);
  PutLE32(b, static_cast<uint32_t>(w));
  PutLE32(b, static_cast<uint32_t>(h));
  PutLE16(b, 1);
  PutLE16(b, 32);
  for (int i = 0; i < 6; ++i) PutLE32(b, 0);  // no compression, sizes and colours
  for (int i = 0; i < 12; ++i) b.push_back(0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) PutLE32(b, px[static_cast<size_t>(y) * w + x]);
  return b;
}

struct Inset {
  int index, l, t, r, b, flags;
};
struct Fill {
  int index;
  Tile tile;
};

// One variant: its insets, its tiles laid side by side from x 0, the bitmap.
Bytes Variant(const std::vector<Inset>& insets, const std::vector<Fill>& fills) {
  Bytes ins, fil;
  int width = 0, height = 1;
  for (auto& f : fills) width += f.tile.w, height = std::max(height, f.tile.h);
  width = std::max(width, 1);
  std::vector<uint32_t> strip(static_cast<size_t>(width) * height, kTransparent);
  int x = 0;
  for (auto& f : fills) {
    for (int j = 0; j < f.tile.h; ++j)
      for (int i = 0; i < f.tile.w; ++i) strip[static_cast<size_t>(j) * width + x + i] = f.tile.px[static_cast<size_t>(j) * f.tile.w + i];
    fil.push_back(static_cast<uint8_t>(f.index));
    Put16(fil, x);
    Put16(fil, f.tile.w);
    Put16(fil, f.tile.h);
    PutEdges(fil, f.tile.edges);
    x += f.tile.w;
  }
  for (auto& i : insets) {
    ins.push_back(static_cast<uint8_t>(i.index));
    Put16(ins, i.l);
    Put16(ins, i.t);
    Put16(ins, i.r);
    Put16(ins, i.b);
    ins.push_back(static_cast<uint8_t>(i.flags));
  }
  Bytes v;
  Block(v, ins);
  Block(v, fil);
  Put16(v, width);
  Put16(v, height);
  Block(v, Bmp(width, height, strip));
  return v;
}

Bytes Record(int style, const std::vector<Bytes>& variants) {
  Bytes body;
  for (auto& v : variants) Block(body, v);
  Bytes r{static_cast<uint8_t>(style)};
  Block(r, body);
  return r;
}

// A frame corner (the top-left one; others are mirrored): the border of a
// rounded rectangle of radius r and thickness th inside a 4 x 4 tile.
Shape CornerShape(double r, double th) {
  return [=](double x, double y) {
    if (r > 0 && x < r && y < r) {
      double d = std::hypot(x - r, y - r);
      return d <= r && d >= r - th;
    }
    return x < th || y < th;
  };
}

Tile Mirror(const Tile& t, bool mx, bool my) {
  Tile m = t;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      m.px[static_cast<size_t>(my ? t.h - 1 - y : y) * t.w + (mx ? t.w - 1 - x : x)] = t.px[static_cast<size_t>(y) * t.w + x];
  for (auto& e : m.edges) {
    if (mx) e.column = t.w - 1 - e.column;
    if (my) e.row = t.h - 1 - e.row;
  }
  return m;
}

uint32_t Lighter(uint32_t rgb, int pct) {
  auto c = [&](int s) { int v = (rgb >> s) & 0xFF; return static_cast<uint32_t>(v + (255 - v) * pct / 100) << s; };
  return c(16) | c(8) | c(0);
}

std::vector<Fill> FrameFills(uint32_t rgb, double radius, int th) {
  Tile tl = Draw(4, 4, CornerShape(radius, th), rgb);
  auto bar = [&](int w, int h) { return Draw(w, h, [](double, double) { return true; }, rgb); };
  return {{0, tl}, {1, Mirror(tl, true, false)}, {2, Mirror(tl, true, true)}, {3, Mirror(tl, false, true)},
          {4, bar(th, 1)}, {5, bar(1, th)}, {6, bar(th, 1)}, {7, bar(1, th)}};
}

std::vector<Inset> FrameInsets(double radius, int th, bool side) {
  std::vector<Inset> in{{0, th + 2, th + 1, th + 2, th + 1, 15}, {1, th, th, th, th, 15}};
  // Rounded frames clip their fill to a core with cut corners; the corner
  // tiles are transparent inside their arc, so the core is the whole fill
  // area and the arc's own edge pixels blend over the fill.
  if (radius >= 2) in.push_back({2, th, th, th, th, 15});
  if (side) in.push_back({3, 0, th, th, th, 14});
  return in;
}

// The drop shadow: transparent tiles whose edge pixels darken what lies below.
std::vector<Fill> ShadowFills() {
  const int depth[4] = {70, 48, 28, 12};
  Tile right{4, 1, std::vector<uint32_t>(4, kTransparent), {}}, bottom{1, 4, std::vector<uint32_t>(4, kTransparent), {}};
  Tile corner{4, 4, std::vector<uint32_t>(16, kTransparent), {}};
  for (int i = 0; i < 4; ++i) {
    right.edges.push_back(Edge{0, i, depth[i], 0});
    bottom.edges.push_back(Edge{i, 0, depth[i], 0});
  }
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) corner.edges.push_back(Edge{y, x, depth[std::max(x, y)] * (4 - std::min(x, y)) / 4, 0});
  Tile topRight{4, 4, std::vector<uint32_t>(16, kTransparent), {}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) topRight.edges.push_back(Edge{y, x, depth[x] * (y + 1) / 4, 0});
  // The bottom-left corner fades in from the left as the top-right one from the top.
  Tile bottomLeft{4, 4, std::vector<uint32_t>(16, kTransparent), {}};
  for (auto& e : topRight.edges) bottomLeft.edges.push_back(Edge{e.column, e.row, e.alpha, 0});
  return {{1, topRight}, {2, corner}, {3, bottomLeft}, {6, right}, {7, bottom}};
}

Bytes ControlSkins() {
  struct Style {
    uint32_t rgb;
    double radius;
  } const styles[7] = {{0x3C5A78, 3}, {0x2E7D32, 2}, {0x606060, 0}, {0x202020, 3},
                       {0xC06000, 1}, {0x6A1B9A, 2}, {0x00796B, 0}};
  Bytes out;
  for (int s = 0; s < 7; ++s) {
    const Style& st = styles[s];
    std::vector<Bytes> v;
    v.push_back(Variant(FrameInsets(st.radius, 1, true), FrameFills(st.rgb, st.radius, 1)));
    v.push_back(Variant(FrameInsets(st.radius, 1, false), FrameFills(Lighter(st.rgb, 45), st.radius, 1)));
    v.push_back(Variant({}, ShadowFills()));
    v.push_back(Variant(FrameInsets(0, 1, false), FrameFills(Lighter(st.rgb, 70), 0, 1)));
    v.push_back(Variant(FrameInsets(st.radius, 1, true), FrameFills(Lighter(st.rgb, 20), st.radius, 1)));
    v.push_back(Variant(FrameInsets(st.radius, 2, false), FrameFills(st.rgb, st.radius, 2)));
    Append(out, Record(s + 1, v));
  }
  return out;
}

// ---- Scroll bars -----------------------------------------------------------------------

// Along the bar a piece is `len` long and the bar `thick` deep; vertical bars
// turn every tile.
Tile Piece(bool vertical, int len, int thick, const Shape& along, uint32_t rgb) {
  Shape s = vertical ? Shape([=](double x, double y) { return along(y, x); }) : along;
  return vertical ? Draw(thick, len, s, rgb) : Draw(len, thick, s, rgb);
}

Tile Solid(bool vertical, int len, int thick, uint32_t rgb) {
  return Piece(vertical, len, thick, [](double, double) { return true; }, rgb);
}

// An arrow box: a filled box with a triangle pointing back (first) or on.
Tile Arrow(bool vertical, bool first, int thick, uint32_t face, uint32_t ink) {
  Tile t = Solid(vertical, 16, thick, face);
  double cy = thick / 2.0;
  Shape tri = [=](double a, double b) {
    double tip = first ? 5 : 11, base = first ? 10 : 6;
    double f = (a - tip) / (base - tip);
    return f >= 0 && f <= 1 && std::fabs(b - cy) <= f * 3.5;
  };
  Tile mark = Piece(vertical, 16, thick, tri, ink);
  for (size_t i = 0; i < t.px.size(); ++i)
    if (mark.px[i] != kTransparent) t.px[i] = mark.px[i];
  for (auto& e : mark.edges) {
    t.edges.push_back(e);
    t.px[static_cast<size_t>(e.row) * t.w + e.column] = kTransparent;
  }
  return t;
}

Bytes ScrollSkins() {
  struct Style {
    uint32_t track, face, ink, thumb, pressed;
  } const styles[3] = {{0xE8E8E8, 0xD0D0D0, 0x404040, 0x8A8A8A, 0x505050},
                       {0x202830, 0x3C4650, 0xE0E0E0, 0x6080A0, 0x90B0D0},
                       {0xF4EEE0, 0xE0D4B8, 0x604020, 0xB08850, 0x704810}};
  const int thick = 15;
  Bytes out;
  for (int s = 0; s < 3; ++s) {
    const Style& st = styles[s];
    std::vector<Bytes> v;
    for (bool vertical : {false, true}) {
      auto cap = [&](bool start, uint32_t rgb) {
        return Piece(vertical, 3, thick, [=](double a, double b) {
          double c = start ? 3.0 : 0.0;  // rounded towards the outside
          double dy = std::max(0.0, std::fabs(b - thick / 2.0) - (thick / 2.0 - 4));
          return b >= 2 && b <= thick - 2 && std::hypot(a - c, dy) <= 3.2;
        }, rgb);
      };
      auto body = [&](uint32_t rgb) {
        return Piece(vertical, 1, thick, [=](double, double b) { return b >= 2 && b <= thick - 2; }, rgb);
      };
      auto grip = [&](uint32_t rgb, uint32_t line) {
        Tile t = body(rgb);
        Tile g = Piece(vertical, 7, thick, [=](double a, double b) {
          return b >= 2 && b <= thick - 2 && !(static_cast<int>(a) % 2 == 1 && b >= 5 && b <= thick - 5);
        }, rgb);
        Tile lines = Piece(vertical, 7, thick, [=](double a, double b) {
          return static_cast<int>(a) % 2 == 1 && b >= 5 && b <= thick - 5;
        }, line);
        for (size_t i = 0; i < g.px.size(); ++i)
          if (lines.px[i] != kTransparent) g.px[i] = lines.px[i];
        return g;
      };
      std::vector<Fill> fills{
          {12, Solid(vertical, 1, thick, st.track)},
          {0, Arrow(vertical, true, thick, st.face, st.ink)},
          {1, Arrow(vertical, false, thick, st.face, st.ink)},
          {2, cap(true, st.thumb)},
          {3, cap(true, st.pressed)},
          {4, grip(st.thumb, st.face)},
          {5, grip(st.pressed, st.face)},
          {6, cap(false, st.thumb)},
          {7, cap(false, st.pressed)},
          {8, body(st.thumb)},
          {9, body(st.pressed)},
          {10, Arrow(vertical, true, thick, st.ink, st.face)},
          {11, Arrow(vertical, false, thick, st.ink, st.face)},
      };
      std::vector<Inset> insets =
          vertical ? std::vector<Inset>{{0, 0, 16, 0, 16, 10}, {1, 0, 0, thick, 16, 2}, {2, 0, 16, thick, 16, 8}}
                   : std::vector<Inset>{{0, 16, 0, 16, 0, 5}, {1, 0, 0, 16, thick, 1}, {2, 16, 0, 16, thick, 4}};
      v.push_back(Variant(insets, fills));
    }
    Append(out, Record(s + 1, v));
  }
  return out;
}

bool Write(const std::string& path, const Bytes& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}



// ---- Default item images (PNG) --------------------------------------------------

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PngChunk(Bytes& png, const char* type, const Bytes& body) {
  Put32(png, static_cast<uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  Append(typed, body);
  Append(png, typed);
  Put32(png, Crc32(typed.data(), typed.size()));
}

// An RGBA picture (0xAARRGGBB, top row first) as PNG bytes; the image data
// goes in stored deflate blocks, which every reader takes.
Bytes Png(int w, int h, const std::vector<uint32_t>& px) {
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < w; ++x) {
      const uint32_t c = px[static_cast<size_t>(y) * w + x];
      raw.push_back(static_cast<uint8_t>(c >> 16));
      raw.push_back(static_cast<uint8_t>(c >> 8));
      raw.push_back(static_cast<uint8_t>(c));
      raw.push_back(static_cast<uint8_t>(c >> 24));
    }
  }
  Bytes z = {0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0;) {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);
    PutLE16(z, static_cast<int>(n));
    PutLE16(z, static_cast<int>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
    at += n;
    if (n == 0) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  Put32(z, (b << 16) | a);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  Put32(ihdr, static_cast<uint32_t>(w));
  Put32(ihdr, static_cast<uint32_t>(h));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA
  PngChunk(png, "IHDR", ihdr);
  PngChunk(png, "IDAT", z);
  PngChunk(png, "IEND", {});
  return png;
}

// Shapes painted one over the other, each blended by its coverage.
struct Layer {
  Shape shape;
  uint32_t rgb;
};
Bytes Picture(int w, int h, const std::vector<Layer>& layers) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t& p = px[static_cast<size_t>(y) * w + x];
      for (const Layer& l : layers) {
        const int c = Coverage(l.shape, x, y);
        if (c == 0) continue;
        const int pa = static_cast<int>(p >> 24), oa = c + pa * (255 - c) / 255;
        auto mix = [&](int shift) {
          const int under = static_cast<int>((p >> shift) & 0xFF), over = static_cast<int>((l.rgb >> shift) & 0xFF);
          return oa ? (over * c + under * pa * (255 - c) / 255) / oa : 0;
        };
        p = (static_cast<uint32_t>(oa) << 24) | (static_cast<uint32_t>(mix(16)) << 16) |
            (static_cast<uint32_t>(mix(8)) << 8) | static_cast<uint32_t>(mix(0));
      }
    }
  return Png(w, h, px);
}
Bytes ItemImage(int size, const std::vector<Layer>& layers) { return Picture(size, size, layers); }

Shape Box(double x0, double y0, double x1, double y1) {
  return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// A page with a folded corner and lines of text; `ink` and `paper` colours.
std::vector<Layer> Page(double s, uint32_t ink, uint32_t paper, uint32_t lines) {
  const double l = 0.2 * s, r = 0.8 * s, t = 0.1 * s, b = 0.9 * s, fold = 0.2 * s, w = std::max(1.0, s / 32);
  auto inside = [=](double x, double y) { return x >= l && x < r && y >= t && y < b && (x - (r - fold)) <= (y - t); };
  std::vector<Layer> out;
  out.push_back({[=](double x, double y) {
                   return x >= l - w && x < r + w && y >= t - w && y < b + w && (x - (r - fold)) <= (y - t) + 1.5 * w;
                 },
                 ink});
  out.push_back({inside, paper});
  out.push_back({[=](double x, double y) {
                   return x >= r - fold && x < r && y >= t && y < t + fold && (x - (r - fold)) >= (y - t) - w;
                 },
                 ink});
  for (int i = 0; i < 4; ++i) {
    const double y0 = t + 0.3 * s + i * 0.12 * s;
    out.push_back({Box(l + 0.1 * s, y0, r - 0.1 * s - (i == 3 ? 0.15 * s : 0), y0 + std::max(1.0, 0.05 * s)), lines});
  }
  return out;
}

std::vector<Layer> Folder(double s) {
  const double w = std::max(1.0, s / 32);
  return {{Box(0.1 * s, 0.18 * s, 0.45 * s, 0.32 * s), 0x9A6B00},
          {Box(0.1 * s, 0.26 * s, 0.9 * s, 0.84 * s), 0x9A6B00},
          {Box(0.1 * s + w, 0.3 * s, 0.9 * s - w, 0.84 * s - w), 0xF2C14E},
          {Box(0.1 * s + w, 0.3 * s, 0.9 * s - w, 0.4 * s), 0xF8D77E}};
}


// ---- The configuration dialog's images: PNG RCDATA 600-637, each id at its
// design size and id + 1 at twice that size for high-resolution displays.


// Shapes in design units (the 24-pixel grid), drawn at scale s.
Shape Disc(double s, double cx, double cy, double r) {
  return [=](double x, double y) { return std::hypot(x / s - cx, y / s - cy) <= r; };
}
Shape Ring(double s, double cx, double cy, double r0, double r1) {
  return [=](double x, double y) {
    const double d = std::hypot(x / s - cx, y / s - cy);
    return d >= r0 && d <= r1;
  };
}
Shape Rect(double s, double x0, double y0, double x1, double y1) { return Box(x0 * s, y0 * s, x1 * s, y1 * s); }
Shape Rounded(double s, double x0, double y0, double x1, double y1, double r) {
  return [=](double x, double y) {
    const double u = x / s, v = y / s;
    if (u < x0 || u >= x1 || v < y0 || v >= y1) return false;
    const double cx = std::clamp(u, x0 + r, x1 - r), cy = std::clamp(v, y0 + r, y1 - r);
    return std::hypot(u - cx, v - cy) <= r;
  };
}
Shape Stroke(double s, double x0, double y0, double x1, double y1, double width) {
  return [=](double x, double y) { return SegmentDistance(x / s, y / s, x0, y0, x1, y1) <= width / 2; };
}
Shape Ellipse(double s, double cx, double cy, double rx, double ry) {
  return [=](double x, double y) {
    const double u = (x / s - cx) / rx, v = (y / s - cy) / ry;
    return u * u + v * v <= 1;
  };
}

std::vector<Layer> ConfigImage(int id, double s) {
  constexpr uint32_t white = 0xFFFFFF, steel = 0xC8D2DC, dark = 0x303A44, green = 0x3FA34D, red = 0xC8403A;
  switch (id) {
    case 601:  // the device: a handheld with its screen and keys
      return {{Rounded(s, 6, 1, 18, 23, 2.5), steel}, {Rect(s, 8, 3.5, 16, 12), 0x4A90C8},
              {Rect(s, 8, 14, 10, 16), dark}, {Rect(s, 11, 14, 13, 16), dark}, {Rect(s, 14, 14, 16, 16), dark},
              {Rect(s, 8, 18, 10, 20), dark}, {Rect(s, 11, 18, 13, 20), dark}, {Rect(s, 14, 18, 16, 20), dark}};
    case 603:  // server connections: two servers on a line
      return {{Rounded(s, 3, 2, 21, 9, 1.5), steel}, {Rounded(s, 3, 11, 21, 18, 1.5), steel},
              {Disc(s, 17.5, 5.5, 1.3), green}, {Disc(s, 17.5, 14.5, 1.3), green},
              {Rect(s, 5.5, 5, 13, 6), dark}, {Rect(s, 5.5, 14, 13, 15), dark},
              {Rect(s, 11.3, 18, 12.7, 21), steel}, {Rect(s, 4, 20.5, 20, 22), steel}};
    case 607:  // system properties: a list of named values
      return {{Rounded(s, 3, 2, 21, 22, 2), steel}, {Disc(s, 7, 7, 1.4), dark}, {Rect(s, 10, 6.2, 18, 7.8), dark},
              {Disc(s, 7, 12, 1.4), dark}, {Rect(s, 10, 11.2, 18, 12.8), dark}, {Disc(s, 7, 17, 1.4), dark},
              {Rect(s, 10, 16.2, 16, 17.8), dark}};
    case 619: {  // the configuration: a gear
      Shape teeth = [=](double x, double y) {
        const double u = x / s - 12, v = y / s - 12, d = std::hypot(u, v);
        const double a = std::atan2(v, u) * 8 / (2 * 3.14159265358979);
        const double f = a - std::floor(a);
        return d <= 7 || (d <= 10.5 && f > 0.25 && f < 0.75);
      };
      return {{teeth, steel}, {Disc(s, 12, 12, 3), 0x517088}};
    }
    case 621:  // add
      return {{Disc(s, 12, 12, 10), green}, {Rect(s, 6.5, 10.8, 17.5, 13.2), white}, {Rect(s, 10.8, 6.5, 13.2, 17.5), white}};
    case 623:  // delete
      return {{Disc(s, 12, 12, 10), red}, {Rect(s, 6.5, 10.8, 17.5, 13.2), white}};
    case 625:  // one server or property entry
      return {{Rounded(s, 3, 6, 21, 18, 2), steel}, {Disc(s, 17, 12, 1.5), green}, {Rect(s, 6, 11.2, 13, 12.8), dark}};
    case 627:  // the local database: a cylinder
      return {{Rect(s, 5, 5, 19, 19), 0xD9962E}, {Ellipse(s, 12, 19, 7, 2.5), 0xD9962E}, {Ellipse(s, 12, 5, 7, 2.5), 0xF2C14E},
              {Stroke(s, 5.5, 10.5, 18.5, 10.5, 0.8), 0xA8701A}, {Stroke(s, 5.5, 14.5, 18.5, 14.5, 0.8), 0xA8701A}};
    case 609:  // check on
      return {{Rounded(s, 2, 2, 22, 22, 2), white}, {Rect(s, 4, 4, 20, 20), 0x427BA6},
              {Stroke(s, 7, 12.5, 10.5, 16, 2.4), white}, {Stroke(s, 10.5, 16, 17, 8, 2.4), white}};
    case 611:  // check off
      return {{Rounded(s, 2, 2, 22, 22, 2), white}, {Rect(s, 4, 4, 20, 20), 0x000000}};
    case 613:    // switch on
    case 635: {  // switch on, pressed
      const uint32_t track = id == 613 ? 0x427BA6 : 0x2E5A7C;
      return {{Rounded(s, 1, 2, 56, 22, 10), track}, {Disc(s, 45, 12, 8.5), id == 613 ? white : 0xD0D0D0}};
    }
    case 615:    // switch off
    case 637: {  // switch off, pressed
      const uint32_t track = id == 615 ? 0x5A5A5A : 0x404040;
      return {{Rounded(s, 1, 2, 56, 22, 10), track}, {Disc(s, 12, 12, 8.5), id == 615 ? white : 0xD0D0D0}};
    }
    case 629:  // option selected
      return {{Ring(s, 12, 12, 7.5, 9.5), white}, {Disc(s, 12, 12, 4.5), white}};
    case 631:  // option not selected
      return {{Ring(s, 12, 12, 7.5, 9.5), white}};
    case 617:  // back (a chevron to the left, 12 x 24)
      return {{Stroke(s, 9, 5, 3, 12, 2.6), white}, {Stroke(s, 3, 12, 9, 19, 2.6), white}};
    case 633:  // back in right-to-left reading order (to the right)
      return {{Stroke(s, 3, 5, 9, 12, 2.6), white}, {Stroke(s, 9, 12, 3, 19, 2.6), white}};
    default: return {};
  }
}

bool WriteConfigImages(const std::string& dir) {
  // The dimming overlay: translucent black, stretched over the whole dialog.
  std::vector<uint32_t> dim(16 * 16, 0xA0000000);
  if (!Write(dir + "/cfg_600.png", Png(16, 16, dim))) return false;
  const struct {
    int id, w, h;
  } images[] = {{601, 24, 24}, {603, 24, 24}, {607, 24, 24}, {609, 24, 24}, {611, 24, 24}, {613, 57, 24},
                {615, 57, 24}, {617, 12, 24}, {619, 24, 24}, {621, 24, 24}, {623, 24, 24}, {625, 24, 24},
                {627, 24, 24}, {629, 24, 24}, {631, 24, 24}, {633, 12, 24}, {635, 57, 24}, {637, 57, 24}};
  for (const auto& i : images)
    for (int twin = 0; twin < 2; ++twin) {
      const int s = twin ? 2 : 1;
      if (!Write(dir + "/cfg_" + std::to_string(i.id + twin) + ".png", Picture(i.w * s, i.h * s, ConfigImage(i.id, s))))
        return false;
    }
  return true;
}

// ---- The message boxes' pictures: PNG RCDATA 700 (an error), 702 (a
// warning), 704 (information), 706 (a question), each with its double-size
// twin at id + 1, and 708, the 248 x 1 separator under the title band.

std::vector<Layer> MessageIcon(int id, double s) {
  constexpr uint32_t white = 0xFFFFFF;
  if (id == 706) {
    // A question mark: the hook as the upper part of a ring, its stem and dot.
    Shape hook = [=](double x, double y) {
      const double u = x / s - 12, v = y / s - 9.5, d = std::hypot(u, v);
      return d >= 2.6 && d <= 4.8 && (v < 0 || u > 0);
    };
    return {{Disc(s, 12, 12, 11), 0x3A78C8}, {hook, white}, {Rect(s, 11, 12.5, 13.2, 16), white},
            {Disc(s, 12.1, 18.6, 1.4), white}};
  }
  if (id == 704) {
    // Information: a small "i" in a blue disc.
    return {{Disc(s, 12, 12, 11), 0x3A78C8}, {Disc(s, 12, 6.6, 1.6), white}, {Rounded(s, 10.8, 9.5, 13.2, 18.5, 0.8), white}};
  }
  // An exclamation mark: in a red disc for an error (700), in an amber one
  // for a warning (702).
  const uint32_t disc = id == 702 ? 0xE0A020 : 0xC8403A;
  return {{Disc(s, 12, 12, 11), disc}, {Rounded(s, 10.7, 4.5, 13.3, 15, 1.2), white}, {Disc(s, 12, 18.3, 1.5), white}};
}

bool WriteMessageImages(const std::string& dir) {
  for (int id : {700, 702, 704, 706})
    for (int twin = 0; twin < 2; ++twin) {
      const int s = twin ? 2 : 1;
      if (!Write(dir + "/msg_" + std::to_string(id + twin) + ".png", Picture(24 * s, 24 * s, MessageIcon(id, s))))
        return false;
    }
  // The separator: light in the middle, fading into the black of the box at both ends.
  std::vector<uint32_t> line(248);
  for (int x = 0; x < 248; ++x) {
    const double t = 1.0 - std::fabs(x - 123.5) / 124.0;
    const auto c = static_cast<uint32_t>(std::lround(0x30 + t * (0xC8 - 0x30)));
    line[static_cast<size_t>(x)] = 0xFF000000u | (c << 16) | (c << 8) | c;
  }
  return Write(dir + "/msg_708.png", Png(248, 1, line));
}

// ---- The command bar's pictures: PNG RCDATA 101 (the toggle between the
// server's buttons and the menu set), 102 "Keyboard", 103 "Input Mode", 104
// "Options", 105 "Settings", drawn on a 16-pixel grid; their double-size
// twins at id + 100, since the ids follow each other.

std::vector<Layer> BarImage(int id, double s) {
  // Mid tones with white detail, so that each reads on a dark bar and on a light one.
  constexpr uint32_t ink = 0x2B3A4A, steel = 0xC8D2DC, slate = 0x7F95AC, blue = 0x3A78C8, white = 0xFFFFFF;
  switch (id) {
    case 101:  // four tiles: the other set of buttons
      return {{Rounded(s, 2, 2, 7.5, 7.5, 1.2), blue}, {Rounded(s, 8.5, 2, 14, 7.5, 1.2), blue},
              {Rounded(s, 2, 8.5, 7.5, 14, 1.2), blue}, {Rounded(s, 8.5, 8.5, 14, 14, 1.2), steel}};
    case 102: {  // a keyboard: a case with three rows of keys and a space bar
      std::vector<Layer> l{{Rounded(s, 0.5, 3, 15.5, 13, 1.5), slate}};
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col) {
          const double x = 2 + col * 2.5, y = 4.5 + row * 2.5;
          l.push_back({Rect(s, x, y, x + 1.6, y + 1.6), white});
        }
      l.push_back({Rect(s, 4.5, 9.5, 11.5, 11.2), white});
      return l;
    }
    case 103:  // input methods: a globe
      return {{Disc(s, 8, 8, 7), blue}, {Ring(s, 8, 8, 5.9, 6.9), ink},
              {Stroke(s, 1.5, 8, 14.5, 8, 0.9), white}, {Stroke(s, 8, 1.5, 8, 14.5, 0.9), white},
              {[=](double x, double y) {
                 const double u = (x / s - 8) / 3.2, v = (y / s - 8) / 6.6, d = u * u + v * v;
                 return d <= 1 && d >= 0.62;
               },
               white},
              {Stroke(s, 3, 4.6, 13, 4.6, 0.8), white}, {Stroke(s, 3, 11.4, 13, 11.4, 0.8), white}};
    case 104:  // options: a list with a pointer
      return {{Rounded(s, 1, 1.5, 15, 14.5, 1.5), steel}, {Disc(s, 4.2, 5, 1.1), ink}, {Rect(s, 6.5, 4.3, 13, 5.7), ink},
              {Disc(s, 4.2, 8, 1.1), ink}, {Rect(s, 6.5, 7.3, 13, 8.7), ink}, {Disc(s, 4.2, 11, 1.1), ink},
              {Rect(s, 6.5, 10.3, 11, 11.7), ink}};
    default: {  // 105, the settings: a gear
      Shape teeth = [=](double x, double y) {
        const double u = x / s - 8, v = y / s - 8, d = std::hypot(u, v);
        const double a = std::atan2(v, u) * 8 / (2 * 3.14159265358979);
        const double f = a - std::floor(a);
        return d <= 5 || (d <= 7.3 && f > 0.25 && f < 0.75);
      };
      return {{teeth, slate}, {Disc(s, 8, 8, 2.2), white}};
    }
  }
}

bool WriteBarImages(const std::string& dir) {
  for (int id = 101; id <= 105; ++id)
    for (int twin = 0; twin < 2; ++twin) {
      const int s = twin ? 2 : 1;
      if (!Write(dir + "/bar_" + std::to_string(id + twin * 100) + ".png", Picture(16 * s, 16 * s, BarImage(id, s))))
        return false;
    }
  return true;
}

// ---- The splash picture: PNG RCDATA 500, 180 x 70 on black, and its
// double-size twin 501: the product's mark (a white V on a blue tile) beside
// three lines that stand for the screens of data it collects.

std::vector<Layer> SplashImage(double s) {
  constexpr uint32_t blue = 0x2F6DB5, steel = 0xC8D2DC, slate = 0x7F95AC, white = 0xFFFFFF;
  return {{Rounded(s, 6, 6, 64, 64, 9), blue},
          {Stroke(s, 19, 20, 35, 51, 7), white},
          {Stroke(s, 35, 51, 51, 20, 7), white},
          {Rounded(s, 78, 14, 172, 24, 5), steel},
          {Rounded(s, 78, 31, 150, 39, 4), slate},
          {Rounded(s, 78, 46, 162, 54, 4), slate}};
}

bool WriteSplashImages(const std::string& dir) {
  return Write(dir + "/splash_500.png", Picture(180, 70, SplashImage(1))) &&
         Write(dir + "/splash_501.png", Picture(360, 140, SplashImage(2)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexlo_skingen <out-folder>\n");
    return 2;
  }
  std::string dir = argv[1];
  bool ok = Write(dir + "/bci_5121.bin", IconStrip(CheckMark, 0x101010)) &&
            Write(dir + "/bci_5122.bin", IconStrip(Magnifier, 0x101010)) &&
            Write(dir + "/bcf_5111.bin", ControlSkins()) && Write(dir + "/bcf_5112.bin", ScrollSkins()) &&
            Write(dir + "/item_710.png", ItemImage(32, Page(32, 0x30475E, 0xFFFFFF, 0x4A78A8))) &&
            Write(dir + "/item_711.png", ItemImage(32, Folder(32))) &&
            Write(dir + "/item_712.png", ItemImage(32, Page(32, 0x8A8A8A, 0xE6E6E6, 0xB0B0B0))) &&
            WriteConfigImages(dir) && WriteMessageImages(dir) && WriteBarImages(dir) && WriteSplashImages(dir);
  if (!ok) std::fprintf(stderr, "vexlo_skingen: cannot write to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
