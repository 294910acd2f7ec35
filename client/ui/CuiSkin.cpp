/*
 * Turns skin resources into pictures and geometry, and paints frames and scroll bars from them.
 * ParseBcf checks the whole resource and unpacks it into styles, each with variants made of
 * insets, fills and one bitmap strip; LoadParts picks one variant, scales its measures to the
 * screen and stretches the strip into a memory DC. Insets then say where something goes, while
 * fills copy their slice of the strip there and blend single edge pixels on top.
 * CuiScrollRenderer::Paint also records where the parts of the bar ended up, and CuiScrollState
 * answers pen lookups from that record, so a bar must be painted before it is queried.
 */
#include "client/ui/CuiSkin.h"

#include <algorithm>

#include "client/ui/CuiResourceReader.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/Resource.h"

namespace {

// The colour key of the strips: TransparentBlt leaves out pixels of exactly this colour.
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr DWORD kSkinResource = 5111, kScrollResource = 5112;
// The largest base a skin may ask for, in device pixels. Skins are small
// strips (the shipped ones about 100 x 15), and every screen is smaller than
// this; a damaged resource's two 16-bit sizes could otherwise ask half a
// gigabyte of a skin, and a renderer loads several.
constexpr int64_t kMaxSkinBasePixels = 2048 * 2048;

// BMP fields are little-endian, unlike the container around them, which CuiResourceReader reads as
// big-endian. Going byte by byte also allows any alignment.
uint32_t LE32(const BYTE* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

// The embedded BMP: 32 bits per pixel, uncompressed; rows stored bottom-up
// (positive height) or top-down (negative).
bool ParseBmp(CuiResourceReader bmp, BcfVariant& v) {
  const size_t n = bmp.Left();
  const BYTE* p = bmp.Here();
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
  // below are all present. A failed reader has 0 bytes left and stops here too, before p is used.
  if (n < 54 || p[0] != 'B' || p[1] != 'M') return false;
  const uint32_t fileSize = LE32(p + 2), offBits = LE32(p + 10), infoSize = LE32(p + 14);
  if (offBits < 54 || offBits > fileSize || fileSize > n || infoSize < 40 || infoSize > offBits - 14) return false;
  const int32_t width = static_cast<int32_t>(LE32(p + 18)), height = static_cast<int32_t>(LE32(p + 22));
  const unsigned planes = p[26] | (p[27] << 8), bits = p[28] | (p[29] << 8);
  const uint32_t compression = LE32(p + 30);
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1 || bits != 32 || compression != 0) return false;
  const uint64_t rows = height < 0 ? -static_cast<int64_t>(height) : height;
  // At most 4194304 pixels, 16 MB. The limit comes before the multiplication by 4 and the resize,
  // so neither the size check nor the allocation works with a huge product.
  if (static_cast<uint64_t>(width) * rows > (1u << 22)) return false;
  if (static_cast<uint64_t>(width) * rows * 4 > fileSize - offBits) return false;
  v.bitmapWidth = width;
  v.bitmapHeight = static_cast<int>(rows);
  v.pixels.resize(static_cast<size_t>(width) * rows);
  for (uint64_t y = 0; y < rows; ++y) {
    // The result is top-down whichever way the file is stored: with 3 rows and a positive height,
    // output row 0 is read from stored row 2. CreateBitmap in LoadParts expects that order.
    uint64_t stored = height > 0 ? rows - 1 - y : y;
    const BYTE* row = p + offBits + stored * width * 4;
    for (int x = 0; x < width; ++x) v.pixels[y * width + x] = LE32(row + x * 4);
  }
  return true;
}

// Reads one variant: insets and fills, each with a byte count in front, then the base size and the
// counted bitmap. The readers remember a failure, so most reads are checked together at the end.
bool ParseVariant(CuiResourceReader r, BcfVariant& v) {
  uint32_t insetBytes = r.Long();
  // An inset takes 10 bytes: index, four 16-bit sides and flags. A remainder would mean a cut
  // record.
  if (insetBytes % 10 != 0) return false;
  CuiResourceReader insets = r.Block(insetBytes);
  // The braces matter: their initialisers are evaluated left to right, so the fields are read in
  // stored order. Arguments in parentheses would have no such guarantee.
  while (r.Ok() && insets.Ok() && !insets.AtEnd())
    v.insets.push_back(BcfInset{insets.Byte(), insets.Short(), insets.Short(), insets.Short(), insets.Short(),
                                insets.Byte()});
  CuiResourceReader fills = r.Block(r.Long());
  while (r.Ok() && fills.Ok() && !fills.AtEnd()) {
    BcfFill f;
    f.index = fills.Byte();
    f.x = fills.Short();
    f.width = fills.Short();
    f.height = fills.Short();
    uint32_t edgeBytes = fills.Long();
    // Sizes are signed 16-bit values and must not be negative. The edge list has 6 bytes per pixel
    // and is checked before it is split.
    if (!fills.Ok() || edgeBytes % 6 != 0 || f.x < 0 || f.width < 0 || f.height < 0) return false;
    CuiResourceReader edges = fills.Block(edgeBytes);
    while (fills.Ok() && !edges.AtEnd()) {
      BciEdge e{edges.Byte(), edges.Byte(), edges.Byte(), edges.Byte(), edges.Byte(), edges.Byte()};
      // An edge pixel must lie inside its fill: one 4 high takes rows 0 to 3.
      if (e.row >= f.height || e.column >= f.width) return false;
      f.edges.push_back(e);
    }
    v.fills.push_back(std::move(f));
  }
  v.baseWidth = r.Short();
  v.baseHeight = r.Short();
  CuiResourceReader bmp = r.Block(r.Long());
  // AtEnd makes surplus bytes an error as well, so the stated length of a variant must match its
  // contents exactly.
  if (!r.Ok() || !insets.Ok() || !fills.Ok() || !r.AtEnd() || v.baseWidth < 0 || v.baseHeight < 0) return false;
  return ParseBmp(bmp, v);
}

}  // namespace

// All or nothing: one bad variant empties the list, even if the styles before it were good. Empty
// input succeeds with no styles, which is why LoadParts tests for that separately.
bool ParseBcf(const BYTE* data, size_t size, std::vector<BcfStyle>& styles) {
  styles.clear();
  CuiResourceReader r(data, size);
  while (r.Ok() && !r.AtEnd()) {
    BcfStyle s;
    s.id = r.Byte();
    CuiResourceReader body = r.Block(r.Long());
    bool ok = r.Ok();
    // Each pass consumes at least the 4 length bytes or fails, so a length of 0 cannot keep the
    // loop running.
    while (ok && !body.AtEnd()) {
      CuiResourceReader vr = body.Block(body.Long());
      BcfVariant v;
      ok = body.Ok() && ParseVariant(vr, v);
      s.variants.push_back(std::move(v));
    }
    if (!ok) {
      styles.clear();
      return false;
    }
    styles.push_back(std::move(s));
  }
  return r.Ok();
}

// ---- Insets -------------------------------------------------------------------------

void CuiSkinInset::Read(const BcfInset& e) {
  RECT r{e.left, e.top, e.right, e.bottom};
  g_apiDPI.ScaleRectHiRes(r);
  m_left = r.left, m_top = r.top, m_right = r.right, m_bottom = r.bottom;
  m_bFlags = e.flags;
  m_bPresent = 1;
}

// Only the sides named in the flags move. out is filled in even when the result is false, and then
// equals in.
bool CuiSkinInset::Apply(const RECT& in, RECT& out) const {
  out = in;
  if (!m_bPresent) return false;
  if (m_bFlags & kEdgeLeft) out.left += m_left;
  if (m_bFlags & kEdgeRight) out.right -= m_right;
  if (m_bFlags & kEdgeTop) out.top += m_top;
  if (m_bFlags & kEdgeBottom) out.bottom -= m_bottom;
  return true;
}

// With a single side flag the four numbers are not margins: one is the distance from that side and
// its opposite is the size. For kEdgeRight with left 15 and right 15, a rectangle ending at 100
// gives 85 to 100. Only the two-sided cases treat them as margins, and other flag combinations
// leave the rectangle whole.
void CuiSkinInset::Place(const RECT& r, RECT& o) const {
  o = r;
  if (!m_bPresent) return;
  switch (m_bFlags) {
    case kEdgeLeft: o.top = r.top + m_top, o.left = r.left + m_left, o.right = o.left + m_right; break;
    case kEdgeTop: o.left = r.left + m_left, o.top = r.top + m_top, o.bottom = o.top + m_bottom; break;
    case kEdgeRight: o.top = r.top + m_top, o.left = r.right - m_left, o.right = o.left + m_right; break;
    case kEdgeBottom: o.left = r.left + m_left, o.top = r.bottom - m_top, o.bottom = o.top + m_bottom; break;
    case kEdgeLeft | kEdgeRight: o.left = r.left + m_left, o.right = r.right - m_right; break;
    case kEdgeTop | kEdgeBottom: o.top = r.top + m_top, o.bottom = r.bottom - m_bottom; break;
  }
}

// Builds a shape with bevelled corners by growing the inset core outwards to q, one pixel line at
// a time. The caller owns the region returned; null means there is no inset or no region could be
// made.
HRGN CuiSkinInset::ChamferRegion(const RECT& outer, const RECT& q) const {
  RECT c;
  if (!Apply(outer, c)) return nullptr;
  HRGN region = CreateRectRgnIndirect(&c);
  if (!region) return nullptr;
  auto add = [&](LONG l, LONG t, LONG r, LONG b) {
    // On a small core the lines shrink by two pixels each until nothing is left; those are
    // skipped.
    if (l >= r || t >= b) return;
    HRGN part = CreateRectRgn(l, t, r, b);
    CombineRgn(region, region, part, RGN_OR);
    DeleteObject(part);
  };
  // Rows above and below, each one pixel narrower on both sides; then
  // columns left and right, each one pixel shorter at both ends.
  LONG l = c.left + 1, r = c.right - 1;
  // With a core of x 3 to 97 starting at y 3 and q starting at 0, row 2 spans 4 to 96, row 1 5 to
  // 95 and row 0 6 to 94.
  for (LONG y = c.top - 1; y >= q.top; --y, ++l, --r) add(l, y, r, y + 1);
  l = c.left + 1, r = c.right - 1;
  for (LONG y = c.bottom; y < q.bottom; ++y, ++l, --r) add(l, y, r, y + 1);
  LONG t = c.top + 1, b = c.bottom - 1;
  for (LONG x = c.left - 1; x >= q.left; --x, ++t, --b) add(x, t, x + 1, b);
  t = c.top + 1, b = c.bottom - 1;
  for (LONG x = c.right; x < q.right; ++x, ++t, --b) add(x, t, x + 1, b);
  return region;
}

// ---- Fills -----------------------------------------------------------------------------

void CuiSkinFill::Read(const BcfFill& e) {
  m_x = g_apiDPI.ScaleHiRes(e.x);
  m_width = g_apiDPI.ScaleHiRes(e.width);
  m_height = g_apiDPI.ScaleHiRes(e.height);
  m_edges = e.edges;
  m_bPresent = 1;
}

// Bits 1 and 4 choose left or right, 2 and 8 top or bottom. An axis with neither or both of its
// bits keeps the full extent. Code 6 with a 5 x 4 fill in 100 x 30 gives x 95 to 100, y 0 to 4;
// the diagonal codes work as well, since their bit 16 is not looked at.
void CuiSkinFill::Position(int bits, const RECT& r, RECT& o) const {
  o = r;
  if ((bits & 5) == 1) o.right = o.left + m_width;
  else if ((bits & 5) == 4) o.left = o.right - m_width;
  if ((bits & 10) == 2) o.bottom = o.top + m_height;
  else if ((bits & 10) == 8) o.top = o.bottom - m_height;
}

// carry: 0 none, 1 down the edge (vertical edges), 2 across it.
void CuiSkinFill::BlendEdges(HDC dc, int left, int top, int carry, const RECT& o) const {
  const int u = g_apiDPI.ScaleHiRes(1);
  for (const BciEdge& e : m_edges) {
    int x = left + g_apiDPI.ScaleHiRes(e.column), y = top + g_apiDPI.ScaleHiRes(e.row);
    // The mixed colour is kept because a carried edge repeats it along the whole side: the
    // background is read at one spot only, instead of blending a long line pixel by pixel.
    COLORREF c = BlendPixelBlock(dc, x, y, e.alpha, RGB(e.red, e.green, e.blue), 1);
    if (carry == 1) FillRect(dc, RECT{x, y, x + u, o.bottom}, c);
    if (carry == 2) FillRect(dc, RECT{x, y, o.right, y + u}, c);
  }
}

void CuiSkinFill::PaintCorner(HDC skin, HDC dc, const RECT& r, int corner) const {
  if (!m_bPresent) return;
  RECT o;
  Position(corner, r, o);
  TransparentBlt(dc, o.left, o.top, m_width, m_height, skin, m_x, 0, m_width, m_height, kMagenta);
  BlendEdges(dc, o.left, o.top, 0, o);
}

void CuiSkinFill::PaintAt(HDC skin, HDC dc, const RECT& r, int code) const {
  if (!m_bPresent) return;
  // Only the exact codes 4 and 8 move the picture to the far side; any other, 0 included, puts it
  // at the top left.
  int x = code == 4 ? r.right - m_width : r.left, y = code == 8 ? r.bottom - m_height : r.top;
  TransparentBlt(dc, x, y, m_width, m_height, skin, m_x, 0, m_width, m_height, kMagenta);
  BlendEdges(dc, x, y, 0, RECT{x, y, x + m_width, y + m_height});
}

void CuiSkinFill::PaintStretched(HDC skin, HDC dc, const RECT& r, int code) const {
  if (!m_bPresent || m_width <= 0 || m_height <= 0) return;
  RECT o;
  // An edge code keeps the fill's own thickness and stretches along the side: a fill 3 high with
  // code 2 in 200 x 40 covers 200 x 3. Code 0 stretches both ways.
  Position(code, r, o);
  if (o.right <= o.left || o.bottom <= o.top) return;
  TransparentBlt(dc, o.left, o.top, o.right - o.left, o.bottom - o.top, skin, m_x, 0, m_width, m_height, kMagenta);
  int carry = (code == 1 || code == 4) ? 1 : (code == 2 || code == 8) ? 2 : 0;
  BlendEdges(dc, o.left, o.top, carry, o);
}

// ---- Loading -----------------------------------------------------------------------------

template <int Insets, int Fills>
void CuiSkinParts<Insets, Fills>::ReleaseParts() {
  m_nStyle = m_nVariant = -1;
  m_nBaseHeight = m_nBaseWidth = 0;
  m_dc.Release();
  for (auto& i : m_insets) i.Clear();
  for (auto& f : m_fills) f.Clear();
}

template <int Insets, int Fills>
bool CuiSkinParts<Insets, Fills>::LoadParts(DWORD resourceId, int style, int variant, COLORREF tint,
                                             bool rightToLeft, const BYTE* bytes, size_t size) {
  // Done before anything can fail, so a resource that cannot be read leaves no parts of the
  // previous skin behind.
  ReleaseParts();
  if (!bytes) {
    HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), u"BCF");
    HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
    bytes = h ? static_cast<const BYTE*>(LockResource(h)) : nullptr;
    size = bytes ? SizeofResource(nullptr, res) : 0;
  }
  std::vector<BcfStyle> styles;
  if (!bytes || !ParseBcf(bytes, size, styles) || styles.empty()) return false;
  // A style without a record gets the first record's skins.
  auto it = std::find_if(styles.begin(), styles.end(), [&](const BcfStyle& s) { return s.id == style; });
  const BcfStyle& s = it != styles.end() ? *it : styles.front();
  // Only the style has a fallback; a variant the chosen style lacks is a failure.
  if (variant < 0 || variant >= static_cast<int>(s.variants.size())) return false;
  const BcfVariant& v = s.variants[static_cast<size_t>(variant)];
  // Multiplied in 64 bits: two sides of 32767, doubled by the screen scale, give more than an int
  // can hold. No member has been filled yet at this point.
  if (int64_t{g_apiDPI.ScaleHiRes(v.baseWidth)} * g_apiDPI.ScaleHiRes(v.baseHeight) > kMaxSkinBasePixels) return false;
  m_nStyle = style;
  m_nVariant = variant;
  // Indexes beyond the slots of this skin type are passed over without an error, and of two
  // records with the same index the later one wins.
  for (const BcfInset& e : v.insets)
    if (e.index < Insets) m_insets[e.index].Read(e);
  for (const BcfFill& e : v.fills) {
    if (e.index >= Fills) continue;
    m_fills[e.index].Read(e);
    // A tinted skin is wholly in the tint: its edge pixels too, or a focused
    // frame would keep corners of the normal colour.
    if (tint)
      for (BciEdge& x : m_fills[e.index].m_edges) x.red = GetRValue(tint), x.green = GetGValue(tint), x.blue = GetBValue(tint);
  }
  m_nBaseWidth = g_apiDPI.ScaleHiRes(v.baseWidth);
  m_nBaseHeight = g_apiDPI.ScaleHiRes(v.baseHeight);
  // Bitmap pixels have blue in the low byte and a COLORREF has red there: a tint of RGB(16, 32,
  // 48), 0x302010, becomes 0x102030.
  uint32_t tinted = tint;
  CmColor::SwapRedBlue(tinted);
  std::vector<uint32_t> rows(v.pixels.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    uint32_t p = v.pixels[i];
    // Only pixels with a non-zero top byte take the tint, so magenta pixels with a zero top byte
    // stay transparent. A tint of 0 means none, which rules out black as a tint.
    if (tint && p > 0x00FFFFFF) p = (p & 0xFF000000u) | tinted;
    rows[i] = p & 0xFFFFFF;
  }
  // A variant without a base size is a valid skin that has insets and fills but no picture.
  if (m_nBaseWidth <= 0 || m_nBaseHeight <= 0) return true;
  HBITMAP image = CreateBitmap(v.bitmapWidth, v.bitmapHeight, 1, 32, rows.data());
  if (!image || !m_dc.Create(nullptr, m_nBaseWidth, m_nBaseHeight)) {
    if (image) DeleteObject(image);
    return false;
  }
  CapiMemDC src;
  src.AttachBitmap(image, true);
  // The strip is brought to its device size once, so fills can address it with scaled offsets: a
  // base of 100 x 15 at scale 2 becomes 200 x 30, and a fill at x 12 is found at 24.
  StretchBlt(m_dc.GetHandle(), 0, 0, m_nBaseWidth, m_nBaseHeight, src.GetHandle(), 0, 0, v.bitmapWidth,
             v.bitmapHeight, SRCCOPY);
  // Switched only after the stretch, which therefore still runs in the plain left-to-right order.
  if (rightToLeft) m_dc.SetLayout(true);
  return true;
}

// The member templates are defined in this source file, so each combination of sizes in use needs
// its line here or it will not link. Scroll bars need the second one, as Paint reaches inset 2 and
// fill 12.
template struct CuiSkinParts<4, 8>;
template struct CuiSkinParts<3, 13>;

// ---- Skins ---------------------------------------------------------------------------------

bool CuiSkin::Load(bool rightToLeft, int style, int variant, COLORREF tint) {
  m_bRightToLeft = rightToLeft ? 1 : 0;
  return m_parts.LoadParts(kSkinResource, style, variant, tint, rightToLeft, nullptr, 0);
}

bool CuiSkin::LoadFrom(const BYTE* bytes, size_t size, bool rightToLeft, int style, int variant, COLORREF tint) {
  m_bRightToLeft = rightToLeft ? 1 : 0;
  // Null must not reach LoadParts, where it means "use the built-in resource".
  if (!bytes) {
    m_parts.ReleaseParts();
    return false;
  }
  return m_parts.LoadParts(kSkinResource, style, variant, tint, rightToLeft, bytes, size);
}

void CuiSkin::Release() { m_parts.ReleaseParts(); }

void CuiSkin::GetContentInsets(RECT& out) const {
  out = RECT{};
  RECT probe{0, 0, 20, 20}, in;
  if (!m_parts.m_insets[0].Apply(probe, in)) return;
  out = RECT{in.left, in.top, in.right - 20, in.bottom - 20};
  g_apiDPI.ScaleRectHiRes(out);
}

// ---- Scroll bars -----------------------------------------------------------------------------

bool CuiScrollRenderer::Load(int style, int variant) {
  return m_parts.LoadParts(kScrollResource, style, variant, 0, false, nullptr, 0);
}

bool CuiScrollRenderer::LoadFrom(const BYTE* bytes, size_t size, int style, int variant) {
  if (!bytes) {
    m_parts.ReleaseParts();
    return false;
  }
  return m_parts.LoadParts(kScrollResource, style, variant, 0, false, bytes, size);
}

// Tests run in order of precedence, arrows first, and use the rectangles of the last Paint.
// Without a thumb only the arrows respond. pageTarget is written only for the two page parts, so
// for other parts the caller keeps its old value.
int CuiScrollState::PartAt(int x, int y, bool vertical, LONG& pageTarget) const {
  auto inside = [x, y](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  if (inside(m_rcFirst)) return kPartLineBack;
  if (inside(m_rcSecond)) return kPartLineForward;
  if (!m_bThumb || m_nFree <= 0) return kPartNone;
  if (inside(m_rcThumb)) return kPartThumb;
  if (!inside(m_rcTrack)) return kPartNone;
  pageTarget = PositionAt(vertical ? y - m_rcTrack.top : x - m_rcTrack.left);
  return (vertical ? y < m_rcThumb.top : x < m_rcThumb.left) ? kPartPageBack : kPartPageForward;
}

// Goes through whole percent and rounds down twice: with 150 free pixels and a range of 3, offset
// 75 is 50 percent and gives position 1. The last position needs the full 100 percent, and the
// clamp grants it to every offset from 150 on.
LONG CuiScrollState::PositionAt(int along) const {
  if (m_nFree <= 0) return 0;
  const long long percent = std::clamp<long long>(along * 100LL / m_nFree, 0, 100);
  return std::min<LONG>(static_cast<LONG>(percent * m_nRange / 100), m_nRange);
}

// Measured on the thumb pieces, the middle one first. With no skin loaded the result is 0, so a
// bar placed then has no thickness.
int CuiScrollRenderer::HorizontalThickness() const {
  for (int i : {4, 2, 6})
    if (m_parts.m_fills[i].m_bPresent) return m_parts.m_fills[i].m_height;
  return 0;
}

int CuiScrollRenderer::VerticalThickness() const {
  for (int i : {4, 2, 6})
    if (m_parts.m_fills[i].m_bPresent) return m_parts.m_fills[i].m_width;
  return 0;
}

void CuiScrollRenderer::Paint(HDC dc, const RECT& rect, CuiScrollState& st, int pressed) {
  const int variant = m_parts.m_nVariant;
  // A released or failed skin has variant -1 and ends here, before st is touched.
  if (variant != 0 && variant != 1) return;
  const bool h = variant == 0;
  HDC skin = m_parts.m_dc.GetHandle();
  const CuiSkinFill* f = m_parts.m_fills;
  RECT a = rect;
  if (h)
    a.top = a.bottom - HorizontalThickness();
  else
    a.left = a.right - VerticalThickness();
  st.m_rcFirst = st.m_rcSecond = st.m_rcThumb = RECT{};
  RECT t;
  m_parts.m_insets[0].Place(a, t);
  st.m_rcTrack = t;
  // The track goes first because the end pictures and the thumb are drawn over it.
  f[12].PaintStretched(skin, dc, t, 0);
  f[0].PaintAt(skin, dc, a, 0);
  f[1].PaintAt(skin, dc, a, h ? 4 : 8);
  m_parts.m_insets[1].Place(a, st.m_rcFirst);
  m_parts.m_insets[2].Place(a, st.m_rcSecond);
  auto len = [&](const CuiSkinFill& x) { return h ? x.Width() : x.Height(); };
  const int m = len(f[2]) + len(f[4]) + len(f[6]);
  const int L = h ? t.right - t.left : t.bottom - t.top;
  st.m_nFree = L;
  // The thumb needs more track than its three fixed pieces take up, and something to scroll. This
  // also keeps the range from being 0 in the divisions below.
  if (!(m < L && st.m_nRange > 0)) {
    st.m_bThumb = 0;
    return;
  }
  st.m_bThumb = 1;
  // The thumb takes one share of the track per position, but never less than its fixed pieces.
  // With a track of 200, a range of 3 and pieces of 30 it is 50 long and 150 stay free. Since the
  // range is at least 1, some free length always remains.
  const int l = std::max(static_cast<int>(L / (st.m_nRange + 1)), m);
  st.m_nFree = L - l;
  // What exceeds the fixed pieces is split around the middle one, and the second half takes an odd
  // pixel: 20 gives 10 and 10, 21 gives 10 and 11.
  const int p1 = (l - m) / 2, p2 = l - m - p1;
  // In the same example position 1 is 33 percent, so the thumb starts 49 pixels into the track. A
  // position beyond the range counts as 100 and cannot push the thumb out.
  long long percent = std::clamp<long long>(static_cast<long long>(st.m_nPos) * 100 / st.m_nRange, 0, 100);
  const int start = static_cast<int>((L - l) * percent / 100) + (h ? t.left : t.top);
  st.m_rcThumb = t;
  if (h)
    st.m_rcThumb.left = start, st.m_rcThumb.right = start + l;
  else
    st.m_rcThumb.top = start, st.m_rcThumb.bottom = start + l;
  // Each thumb piece is followed directly by its pressed form, so adding pr switches the whole
  // set.
  const int pr = pressed == kPressedThumb ? 1 : 0;
  int at = start;
  // Along the bar: a piece of length n at `at` (stretched when a body).
  auto piece = [&](const CuiSkinFill& x, int n, bool stretch) {
    if (!x.m_bPresent || n <= 0) return;
    RECT r = h ? RECT{at, t.top, at + n, t.bottom} : RECT{t.left, at, t.right, at + n};
    if (stretch)
      x.PaintStretched(skin, dc, r, 0);
    else
      x.PaintAt(skin, dc, r, 0);
    at += n;
  };
  // The order of these calls is the layout: each piece that is drawn moves at forward to where the
  // next one begins.
  piece(f[2 + pr], len(f[2 + pr]), false);
  if (p1 > 0) piece(f[8 + pr], p1, true);
  piece(f[4 + pr], len(f[4 + pr]), false);
  if (p2 > 0) piece(f[8 + pr], p2, true);
  piece(f[6 + pr], len(f[6 + pr]), false);
  // The pressed arrows come last, to cover the normal end pictures drawn above.
  if (pressed == kPressedFirst) f[10].PaintAt(skin, dc, st.m_rcFirst, 0);
  if (pressed == kPressedSecond) f[11].PaintAt(skin, dc, st.m_rcSecond, 0);
}
