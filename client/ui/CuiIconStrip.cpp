/*
 * Loads an icon stored in several sizes and paints the one that suits a rectangle. LoadBytes
 * checks the whole resource, keeps a copy and notes which size classes it holds; Prepare picks a
 * class, tints it and builds the bitmap; Draw centres that bitmap and blends the edge pixels over
 * it. Draw works from what the last Prepare left, so Prepare must run first and again when the
 * size or tint changes.
 */
#include "client/ui/CuiIconStrip.h"

#include <algorithm>

#include "client/ui/CuiResourceReader.h"
#include "platform/kernel/Resource.h"

namespace {

constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Clearing the lowest set bit must leave nothing: 8 & 7 is 0, while 6 & 5 is 4. PickSizeClass
// relies on one bit per class.
bool OneBit(BYTE b) { return b && !(b & (b - 1)); }

bool ParseIcon(BYTE sizeClass, CuiResourceReader body, BciIcon& icon) {
  icon.sizeClass = sizeClass;
  icon.width = body.Byte();
  icon.height = body.Byte();
  const size_t count = static_cast<size_t>(icon.width) * icon.height;
  // Checked before the resize, so a cut record cannot cause the allocation; with byte sides the
  // count is at most 255 * 255.
  if (!body.Ok() || count * 4 > body.Left()) return false;
  icon.pixels.resize(count);
  for (auto& p : icon.pixels) p = body.Long();
  uint32_t edgeBytes = body.Long();
  // The edge list, six bytes an entry, must fill the rest of the record exactly.
  if (!body.Ok() || edgeBytes % 6 != 0 || edgeBytes != body.Left()) return false;
  icon.edges.resize(edgeBytes / 6);
  for (auto& e : icon.edges) {
    // Braces evaluate their items left to right, so the six reads follow the stream order; a plain
    // call would not promise that.
    e = BciEdge{body.Byte(), body.Byte(), body.Byte(), body.Byte(), body.Byte(), body.Byte()};
    if (e.row >= icon.height || e.column >= icon.width) return false;
  }
  return body.Ok();
}

}  // namespace

// All or nothing: one bad record empties the list, even when earlier ones were good.
bool ParseBci(const BYTE* data, size_t size, std::vector<BciIcon>& icons) {
  icons.clear();
  CuiResourceReader r(data, size);
  while (r.Ok() && !r.AtEnd()) {
    BYTE sizeClass = r.Byte();
    uint32_t length = r.Long();
    CuiResourceReader body = r.Block(length);
    BciIcon icon;
    if (!r.Ok() || !OneBit(sizeClass) || !ParseIcon(sizeClass, body, icon)) {
      icons.clear();
      return false;
    }
    icons.push_back(std::move(icon));
  }
  return r.Ok();
}

CuiIconStrip::~CuiIconStrip() { Release(); }

bool CuiIconStrip::Load(DWORD resourceId) {
  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(resourceId), u"BCI");
  HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
  const BYTE* bytes = h ? static_cast<const BYTE*>(LockResource(h)) : nullptr;
  return LoadBytes(resourceId, bytes, bytes ? SizeofResource(nullptr, res) : 0);
}

bool CuiIconStrip::LoadBytes(DWORD resourceId, const BYTE* data, size_t size) {
  Release();
  m_dwId = resourceId;
  m_dwClasses = 0;
  m_data.clear();
  std::vector<BciIcon> icons;
  // On failure the class mask stays 0, so PickSizeClass finds nothing and Draw paints nothing.
  if (!data || !ParseBci(data, size, icons)) return false;
  m_data.assign(data, data + size);
  for (auto& i : icons) m_dwClasses |= i.sizeClass;
  return true;
}

int CuiIconStrip::PickSizeClass(int t, int* multiplier) const {
  *multiplier = 0;
  if (t <= 9) return -1;
  // Each bound is exclusive. For t = 30 with classes 2 and 8 present, 30 < 24 fails and 30 < 48
  // holds, so class 8 is taken at natural size, multiplier 0.
  static const int kBounds[8] = {16, 24, 32, 48, 64, 80, 96, 112};
  for (int i = 0; i < 8; ++i)
    if ((m_dwClasses & (1u << i)) && t < kBounds[i]) return 1 << i;
  // Enlarged, from the 16-pixel class up (the 12-pixel one never is).
  for (int k = 1; k <= 4; ++k) {
    // The smallest enlargement wins: with class 2 alone, t = 30 fails 24 but passes 24 * 2, giving
    // multiplier 2.
    for (int i = 1; i < 8; ++i) {
      if ((m_dwClasses & (1u << i)) && t < kBounds[i] * k) {
        *multiplier = k;
        return 1 << i;
      }
    }
  }
  return -1;
}

void CuiIconStrip::Release() {
  m_dc.Release();
  m_nWidth = m_nHeight = 0;
  m_nClass = -1;
  m_edges.clear();
}

void CuiIconStrip::Prepare(const RECT& target, COLORREF tint) {
  int k;
  int cls = PickSizeClass(std::min(target.right - target.left, target.bottom - target.top), &k);
  // Keeps the built bitmap while class, tint and multiplier are unchanged; Release resets the
  // class to -1, so newly loaded data is built afresh.
  if (cls == m_nClass && tint == m_crTint && (cls == -1 || m_nMultiplier == k)) return;
  Release();
  m_nClass = cls;
  m_crTint = tint;
  m_nMultiplier = k;
  std::vector<BciIcon> icons;
  if (cls == -1 || !ParseBci(m_data.data(), m_data.size(), icons)) return;
  auto it = std::find_if(icons.begin(), icons.end(), [&](const BciIcon& i) { return i.sizeClass == cls; });
  if (it == icons.end() || it->width == 0 || it->height == 0) return;
  ++m_nBuilds;
  const BciIcon& icon = *it;
  uint32_t tinted = tint;
  SwapRedBlue(tinted);  // COLORREF to 0x00RRGGBB
  // Rows top first for the bitmap; the resource stores them bottom-up.
  std::vector<uint32_t> rows(icon.pixels.size());
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      uint32_t v = icon.pixels[static_cast<size_t>(icon.height - 1 - y) * icon.width + x];
      // A tint of 0 means none. Pixels whose top byte is 0 keep their colour, so 0x00FF00FF
      // remains the magenta that Draw leaves out.
      if (tint && v > 0x00FFFFFF) v = (v & 0xFF000000u) | tinted;
      rows[static_cast<size_t>(y) * icon.width + x] = v & 0xFFFFFF;
    }
  }
  HBITMAP natural = CreateBitmap(icon.width, icon.height, 1, 32, rows.data());
  if (!natural) return;
  const int mult = k ? k : 1;
  m_nWidth = icon.width * mult;
  m_nHeight = icon.height * mult;
  if (mult == 1) {
    m_dc.AttachBitmap(natural, true);
  } else {
    CapiMemDC src;
    src.AttachBitmap(natural, true);
    m_dc.Create(nullptr, m_nWidth, m_nHeight);
    StretchBlt(m_dc.GetHandle(), 0, 0, m_nWidth, m_nHeight, src.GetHandle(), 0, 0, icon.width, icon.height, SRCCOPY);
  }
  m_edges = icon.edges;
  if (tint)
    for (auto& e : m_edges) e.red = GetRValue(tint), e.green = GetGValue(tint), e.blue = GetBValue(tint);
}

void CuiIconStrip::Draw(HDC dc, const RECT& rect) {
  if (m_nClass == -1 || !m_dc.GetHandle() || m_nWidth == 0) return;
  const int x = rect.left + (rect.right - rect.left - m_nWidth) / 2;
  const int y = rect.top + (rect.bottom - rect.top - m_nHeight) / 2;
  TransparentBlt(dc, x, y, m_nWidth, m_nHeight, m_dc.GetHandle(), 0, 0, m_nWidth, m_nHeight, kMagenta);
  const int k = m_nMultiplier;
  // Edge rows count from the top, unlike the stored pixels. At multiplier 2, an edge at column 3,
  // row 2 becomes a block of size 2 at offset (6, 4).
  for (const BciEdge& e : m_edges) {
    COLORREF c = RGB(e.red, e.green, e.blue);
    if (k == 0)
      BlendPixelBlock(dc, x + e.column, y + e.row, e.alpha, c, 1);
    else
      BlendPixelBlock(dc, x + k * e.column, y + k * e.row, e.alpha, c, k);
  }
}
