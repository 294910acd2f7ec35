// Memory device contexts, pens, brushes, rectangular regions and blits.
#include <algorithm>
#include <cstring>

#include "platform/gdi/GdiInternal.h"

using namespace vx::gdi;

namespace {

// Atomic because SetScreenDpi may run while another thread is in GetDeviceCaps. The two are stored
// one after the other, so a reader may briefly see one new and one old value.
std::atomic<int> g_dpiX{96}, g_dpiY{96};

// Which DC each selected bitmap belongs to.
std::mutex g_ownersLock;
// The pointers own nothing and are only compared. A DC has at most one entry, as SelectObject
// removes the old one before adding another, and DeleteDC removes the last. Stock bitmaps get no
// entry and can be in many DCs at once.
std::vector<std::pair<Bitmap*, Dc*>> g_owners;

// Null when the handle isn't open or names an object of another type, so callers use it as their
// type check too.
template <class T>
std::shared_ptr<T> As(HGDIOBJ h) {
  return vx::LookupHandleAs<T>(static_cast<HANDLE>(h));
}

// Turns an exception from the handle table into a null handle and a last-error code, so that the
// API functions can return its result directly.
template <class T>
HGDIOBJ Insert(std::shared_ptr<T> obj) {
  try {
    return static_cast<HGDIOBJ>(vx::InsertHandle(std::move(obj)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Handles of the shared stock objects, indexed by the stock constants. Slots that Stocks doesn't
// fill stay null, and GetStockObject then returns null for them.
struct Stock {
  HGDIOBJ objects[DEFAULT_GUI_FONT + 1]{};
  HGDIOBJ monoBitmap = nullptr;
};

HGDIOBJ MakeStockPen(int style, COLORREF c) {
  auto p = std::make_shared<Pen>();
  p->style = style;
  p->colour = c;
  // Marked before the handle exists, so DeleteObject can't see it as an ordinary object and remove
  // it.
  p->MakeStock();
  return Insert(p);
}

HGDIOBJ MakeStockBrush(bool hollow, COLORREF c) {
  auto b = std::make_shared<Brush>();
  b->hollow = hollow;
  b->colour = c;
  b->MakeStock();
  return Insert(b);
}

HGDIOBJ MakeStockFont(int height) {
  auto f = std::make_shared<Font>();
  f->logFont.lfHeight = height;
  f->logFont.lfWeight = FW_NORMAL;
  const char16_t face[] = u"Microsoft Sans Serif";
  // sizeof counts the terminator: 20 characters and a null, 21 units, which fit the 32 of
  // lfFaceName.
  std::memcpy(f->logFont.lfFaceName, face, sizeof(face));
  f->MakeStock();
  return Insert(f);
}

const Stock& Stocks() {
  // Built once, on first use; the language makes other threads wait until a function-local static
  // is ready. The handles then stay the same for the life of the process.
  static const Stock s = [] {
    Stock t;
    t.objects[WHITE_BRUSH] = MakeStockBrush(false, RGB(255, 255, 255));
    t.objects[BLACK_BRUSH] = MakeStockBrush(false, 0);
    t.objects[NULL_BRUSH] = MakeStockBrush(true, 0);
    t.objects[WHITE_PEN] = MakeStockPen(PS_SOLID, RGB(255, 255, 255));
    t.objects[BLACK_PEN] = MakeStockPen(PS_SOLID, 0);
    t.objects[NULL_PEN] = MakeStockPen(PS_NULL, 0);
    t.objects[SYSTEM_FONT] = MakeStockFont(16);
    t.objects[DEFAULT_GUI_FONT] = MakeStockFont(-11);
    // A single black pixel that CreateCompatibleDC puts into a new DC, so that drawing code has a
    // surface to use before a real bitmap is selected.
    auto bmp = std::make_shared<Bitmap>();
    bmp->width = bmp->height = 1;
    bmp->pixels.assign(1, 0);
    bmp->MakeStock();
    t.monoBitmap = Insert(bmp);
    return t;
  }();
  return s;
}

// Rectangles are half-open: right and bottom lie outside. Those that merely touch, such as [0, 10)
// and [10, 20), don't overlap, and an empty result is always the zero rectangle.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = RECT{0, 0, 0, 0};
  return r;
}

bool IsEmpty(const RECT& r) { return r.left >= r.right || r.top >= r.bottom; }

// The rectangles of a region (none for an empty one).
std::vector<RECT> PartsOf(const Region& r) {
  if (!r.parts.empty()) return r.parts;
  if (IsEmpty(r.rect)) return {};
  return {r.rect};
}

// Keeps the region's two fields in step: rect is the bounding box, and parts is filled only when
// there are two or more rectangles. KindOf, PartsOf and the clipping code depend on this, so
// changes to a region's shape should go through here. Parts may overlap; they are not merged.
void SetParts(Region& r, std::vector<RECT> parts) {
  std::erase_if(parts, [](const RECT& p) { return IsEmpty(p); });
  RECT box{};
  for (const RECT& p : parts)
    box = IsEmpty(box) ? p
                       : RECT{std::min(box.left, p.left), std::min(box.top, p.top), std::max(box.right, p.right),
                              std::max(box.bottom, p.bottom)};
  r.rect = box;
  if (parts.size() <= 1) parts.clear();
  r.parts = std::move(parts);
}

// A rectangle of the DC's coordinates on its bitmap (the same the other way):
// right-to-left layout mirrors x about the bitmap's width.
RECT Mirrored(const Dc& dc, const RECT& r) {
  if (!(dc.layout & LAYOUT_RTL) || !dc.bitmap) return r;
  const LONG w = dc.bitmap->width;
  // The edges swap roles so that left stays below right. On a bitmap 100 wide, [10, 30) becomes
  // [70, 90), and applying it again gives [10, 30) back.
  return RECT{w - r.right, r.top, w - r.left, r.bottom};
}

// Clip regions are given in the DC's coordinates, so a right-to-left DC clips
// the mirrored area; kept on the bitmap's terms. The DC's lock is held.
void SetClipLocked(Dc& d, const Region& rg) {
  d.hasClip = true;
  d.clip = Mirrored(d, rg.rect);
  d.clipParts = rg.parts;
  for (RECT& p : d.clipParts) p = Mirrored(d, p);
}

int KindOf(const Region& r) { return IsEmpty(r.rect) ? NULLREGION : r.parts.empty() ? SIMPLEREGION : COMPLEXREGION; }

// Right-to-left layout mirrors x about the bitmap's width.
int MapX(const Dc& dc, int x) { return (dc.layout & LAYOUT_RTL) && dc.bitmap ? dc.bitmap->width - 1 - x : x; }

// The steps i in [0, n) for which start + i, mapped through the layout,
// falls inside [lo, hi): drawing loops run over those only, so a huge
// destination rectangle costs no more than the bitmap it lands on.
void VisibleSpan(const Dc& dc, bool horizontal, long long start, long long n, long lo, long hi, long long& i0,
                 long long& i1) {
  if (horizontal && (dc.layout & LAYOUT_RTL)) {
    long long w = dc.bitmap->width;
    // The limits are given on the bitmap but the steps run in DC coordinates, so the range is
    // mirrored first. With width 100, limits [10, 30) become [70, 90), the x values that MapX
    // sends into 10..29.
    long nlo = static_cast<long>(w - hi), nhi = static_cast<long>(w - lo);
    lo = nlo;
    hi = nhi;
  }
  i0 = std::max(0LL, lo - start);
  i1 = std::min(n, hi - start);
  // Nothing visible gives an empty range and not a negative one, so the callers' loops simply
  // don't run.
  if (i1 < i0) i1 = i0;
}

// Walks the pixels of a w x h destination block at (x, y) that are visible in
// the DC, with the source column and row each one scales from; `put` gets the
// destination bitmap, the pixel and the source position. The caller holds the
// DC's lock; the bitmap's is taken here.
template <class Put>
void ForEachScaledPixel(Dc& d, int x, int y, int w, int h, int sx, int sy, int sw, int sh, Put put) {
  RECT area = DrawableArea(d);
  Bitmap& b = *d.bitmap;
  std::lock_guard<std::mutex> gb(b.lock);
  long long j0, j1, i0, i1;
  VisibleSpan(d, false, y, h, area.top, area.bottom, j0, j1);
  VisibleSpan(d, true, x, w, area.left, area.right, i0, i1);
  for (long long j = j0; j < j1; ++j) {
    long long py = y + j;
    // Nearest-pixel scaling, rounded down: 2 source rows over 4 destination rows give 0, 0, 1, 1.
    // j is 64-bit, so the product doesn't overflow for large sizes.
    long long srow = sy + j * sh / h;
    for (long long i = i0; i < i1; ++i) {
      int px = MapX(d, static_cast<int>(x + i));
      // The spans already respect the drawable rectangle; ClipHas adds the test a clip region of
      // several parts needs.
      if (ClipHas(d, px, static_cast<long>(py))) put(b, px, py, sx + i * sw / w, srow);
    }
  }
}

// Takes a rectangle in DC coordinates and a 0x00RRGGBB colour. The caller holds the DC's lock and
// must not hold the bitmap's, which is taken below.
void FillArea(Dc& dc, RECT r, uint32_t colour) {
  if (dc.layout & LAYOUT_RTL) {
    int w = dc.bitmap->width;
    r = RECT{w - r.right, r.top, w - r.left, r.bottom};
  }
  r = Intersect(r, DrawableArea(dc));
  if (IsEmpty(r)) return;
  Bitmap& b = *dc.bitmap;
  // Quantised once, outside the loops, since the whole area gets the same stored value.
  uint32_t p = Quantise(b.Depth(), colour);
  std::lock_guard<std::mutex> g(b.lock);
  auto fill = [&](const RECT& f) {
    for (int y = f.top; y < f.bottom; ++y)
      std::fill_n(b.pixels.begin() + static_cast<size_t>(y) * b.width + f.left, f.right - f.left, p);
  };
  if (dc.clipParts.empty()) {
    fill(r);
    return;
  }
  // Overlapping parts fill some pixels twice with the same colour.
  for (const RECT& part : dc.clipParts) {
    // Parts are already in bitmap coordinates, mirrored by SetClipLocked, just as r is by now.
    RECT f = Intersect(r, part);
    if (!IsEmpty(f)) fill(f);
  }
}

// Copies (or scales) a block of source pixels. The part of the source block
// that lies on the source bitmap is read first, so a DC may be copied onto
// itself; source pixels off the bitmap count as black. With a `key`, source
// pixels of that colour (0x00RRGGBB) leave the destination as it is.
BOOL Blit(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, const uint32_t* key = nullptr) {
  auto d = LookupDc(dest);
  auto s = LookupDc(src);
  if (!d || !s || w < 0 || h < 0 || sw < 0 || sh < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return TRUE;
  std::vector<uint32_t> block;
  long long bx0, by0, bx1, by1;
  try {
    // Both source locks end with this try block, before the destination's are taken. Copying a DC
    // onto itself would otherwise lock the same std::mutex twice, and two threads copying in
    // opposite directions could wait on each other for ever.
    std::lock_guard<std::mutex> g(s->lock);
    Bitmap& b = *s->bitmap;
    std::lock_guard<std::mutex> gb(b.lock);
    // The block covers columns [bx0, bx1) and rows [by0, by1) of the source. Asking for 5 columns
    // from -2 on a bitmap 2 wide keeps [0, 2).
    bx0 = std::max<long long>(sx, 0);
    by0 = std::max<long long>(sy, 0);
    bx1 = std::min<long long>(static_cast<long long>(sx) + sw, b.width);
    by1 = std::min<long long>(static_cast<long long>(sy) + sh, b.height);
    // A source rectangle wholly off the bitmap would give a negative extent; an empty block is
    // stored instead and its pixels read as black.
    if (bx1 < bx0) bx1 = bx0;
    if (by1 < by0) by1 = by0;
    block.resize(static_cast<size_t>((bx1 - bx0) * (by1 - by0)));
    for (long long py = by0; py < by1; ++py)
      std::copy_n(b.pixels.begin() + static_cast<size_t>(py * b.width + bx0), bx1 - bx0,
                  block.begin() + static_cast<size_t>((py - by0) * (bx1 - bx0)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(d->lock);
  // Each condition removes something that needs per-pixel work: a key, scaling, mirroring, a clip
  // of several parts, or reduction to fewer colours. A clip of one rectangle is fine, as
  // DrawableArea already includes it.
  if (!key && w == sw && h == sh && !(d->layout & LAYOUT_RTL) && d->clipParts.empty() && d->bitmap->Depth() == 32) {
    // The common copy (window surfaces, memory canvases): whole row spans.
    RECT area = DrawableArea(*d);
    Bitmap& b = *d->bitmap;
    std::lock_guard<std::mutex> gb(b.lock);
    const long long px0 = std::max<long long>(x, area.left), px1 = std::min<long long>(static_cast<long long>(x) + w, area.right);
    const long long py0 = std::max<long long>(y, area.top), py1 = std::min<long long>(static_cast<long long>(y) + h, area.bottom);
    for (long long py = py0; py < py1 && px0 < px1; ++py) {
      uint32_t* row = b.pixels.data() + static_cast<size_t>(py) * b.width;
      const long long srow = sy + (py - y);
      // Each pass writes one run: black left of the source, copied pixels, or black to the end.
      // Copying 5 pixels to x = 0 from column -2 of a source 2 wide gives 2 black, 2 copied, then
      // 1 black.
      for (long long px = px0; px < px1;) {
        const long long scol = sx + (px - x);
        if (srow < by0 || srow >= by1 || scol >= bx1) {
          std::fill(row + px, row + px1, 0u);  // off the source: black
          break;
        }
        if (scol < bx0) {
          long long n = std::min(px1 - px, bx0 - scol);
          std::fill_n(row + px, n, 0u);
          px += n;
          continue;
        }
        long long n = std::min(px1 - px, bx1 - scol);
        std::copy_n(block.begin() + static_cast<size_t>((srow - by0) * (bx1 - bx0) + (scol - bx0)), n, row + px);
        px += n;
      }
    }
    return TRUE;
  }
  ForEachScaledPixel(*d, x, y, w, h, sx, sy, sw, sh,
                     [&](Bitmap& b, long long px, long long py, long long scol, long long srow) {
                       uint32_t p = (scol >= bx0 && scol < bx1 && srow >= by0 && srow < by1)
                                        ? block[static_cast<size_t>((srow - by0) * (bx1 - bx0) + (scol - bx0))]
                                        : 0;
                       // Compared with the source pixel as stored, before it is reduced to the
                       // destination's depth; only an exact match is left out. Black standing in
                       // for pixels off the source is tested too, so a black key skips it.
                       if (key && p == *key) return;
                       b.pixels[static_cast<size_t>(py) * b.width + px] = Quantise(b.Depth(), p);
                     });
  return TRUE;
}

}  // namespace

namespace vx::gdi {

std::shared_ptr<Dc> LookupDc(HDC h) { return As<Dc>(h); }

// In bitmap coordinates, with the clip's bounding box applied; for a clip of several parts callers
// must also check each pixel with ClipHas or fill part by part. The caller holds the DC's lock.
RECT DrawableArea(const Dc& dc) {
  RECT all{0, 0, dc.bitmap->width, dc.bitmap->height};
  return dc.hasClip ? Intersect(all, dc.clip) : all;
}

// The caller holds the bitmap's lock and has checked that x and y are on the bitmap. Coverage runs
// from 0, which leaves the pixel alone, to 255, which replaces it; values outside are treated as
// the nearer end.
void BlendPixel(Bitmap& b, int x, int y, uint32_t colour, int coverage) {
  uint32_t& p = b.pixels[static_cast<size_t>(y) * b.width + x];
  if (coverage >= 255) {
    p = Quantise(b.Depth(), colour);
    return;
  }
  if (coverage <= 0) return;
  auto mix = [&](int shift) {
    int d = (p >> shift) & 0xFF, s = (colour >> shift) & 0xFF;
    // Adding 127 rounds to nearest: colour 255 over 0 at coverage 128 gives (32640 + 127) / 255 =
    // 128. Each channel stays in 0..255, so the shifted results can be joined with |.
    return static_cast<uint32_t>((s * coverage + d * (255 - coverage) + 127) / 255) << shift;
  };
  p = Quantise(b.Depth(), mix(16) | mix(8) | mix(0));
}

}  // namespace vx::gdi

// The DC argument is ignored. Each new DC starts with the stock bitmap, black pen, white brush and
// system font, storing both object and handle: drawing uses the object, while SelectObject and
// GetCurrentObject return the handle.
HDC CreateCompatibleDC(HDC) {
  const Stock& st = Stocks();
  try {
    auto dc = std::make_shared<Dc>();
    dc->bitmap = As<Bitmap>(st.monoBitmap);
    dc->hBitmap = st.monoBitmap;
    dc->pen = As<Pen>(st.objects[BLACK_PEN]);
    dc->hPen = st.objects[BLACK_PEN];
    dc->brush = As<Brush>(st.objects[WHITE_BRUSH]);
    dc->hBrush = st.objects[WHITE_BRUSH];
    dc->font = As<Font>(st.objects[SYSTEM_FONT]);
    dc->hFont = st.objects[SYSTEM_FONT];
    return static_cast<HDC>(Insert(std::move(dc)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL DeleteDC(HDC dc) {
  auto d = LookupDc(dc);
  if (!d || !vx::RemoveHandle(static_cast<HANDLE>(dc))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> go(g_ownersLock);
  // d still holds the Dc here, so its address can't be reused by a new DC before the entry is
  // gone. Afterwards the bitmap is free to be selected elsewhere.
  std::erase_if(g_owners, [&](auto& o) { return o.second == d.get(); });
  return TRUE;
}

// Without a DC the depth is 32, as for the screen. With one it is the depth of the bitmap selected
// now, so a DC fresh from CreateCompatibleDC gives the stock bitmap's depth.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
  int depth = 32;
  if (dc) {
    auto d = LookupDc(dc);
    if (!d) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    std::lock_guard<std::mutex> g(d->lock);
    depth = d->bitmap->Depth();
  }
  return CreateBitmap(width, height, 1, static_cast<UINT>(depth), nullptr);
}

// A null DC stands for the screen, but a handle that isn't an open DC gives 0, as does an index
// not handled here.
int GetDeviceCaps(HDC dc, int index) {
  auto d = dc ? LookupDc(dc) : nullptr;
  if (dc && !d) return 0;
  switch (index) {
    case LOGPIXELSX:
      return g_dpiX;
    case LOGPIXELSY:
      return g_dpiY;
    case PLANES:
      return 1;
    case BITSPIXEL: {
      if (!d) return 32;
      std::lock_guard<std::mutex> g(d->lock);
      return d->bitmap->Depth();
    }
  }
  return 0;
}

// Returns the handle that was selected before, so that callers can put it back. The DC takes a
// shared_ptr to the new object, which therefore outlives its own handle while selected.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto d = LookupDc(dc);
  auto obj = As<GdiObject>(object);
  if (!d || !obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(d->lock);
  HGDIOBJ old = nullptr;
  switch (obj->Type()) {
    case OBJ_BITMAP: {
      auto bmp = std::static_pointer_cast<Bitmap>(obj);
      // A bitmap belongs to one DC at a time (the stock one excepted).
      std::lock_guard<std::mutex> go(g_ownersLock);
      auto& owners = g_owners;
      if (!bmp->stock) {
        // Checked before anything changes: a bitmap held by another DC is refused with null and
        // this DC keeps its present one. Selecting the same bitmap into the same DC again is
        // allowed. The owners lock is taken inside the DC's lock; DeleteDC takes it alone, so the
        // order can't be reversed there.
        for (auto& o : owners)
          if (o.first == bmp.get() && o.second != d.get()) return nullptr;
      }
      std::erase_if(owners, [&](auto& o) { return o.second == d.get(); });
      if (!bmp->stock) owners.emplace_back(bmp.get(), d.get());
      old = d->hBitmap;
      d->bitmap = bmp;
      d->hBitmap = object;
      d->hasClip = false;  // the clip region belongs to the surface
      d->clipParts.clear();
      return old;
    }
    case OBJ_PEN:
      old = d->hPen;
      d->pen = std::static_pointer_cast<Pen>(obj);
      d->hPen = object;
      return old;
    case OBJ_BRUSH:
      old = d->hBrush;
      d->brush = std::static_pointer_cast<Brush>(obj);
      d->hBrush = object;
      return old;
    case OBJ_FONT:
      old = d->hFont;
      d->font = std::static_pointer_cast<Font>(obj);
      d->hFont = object;
      return old;
    case OBJ_REGION: {
      const Region& rg = *std::static_pointer_cast<Region>(obj);
      d->hasClip = true;
      SetClipLocked(*d, rg);
      // Regions are copied into the clip and not held, so there is no old object to return; the
      // result is the region's kind cast to a handle, and must not be selected back or deleted.
      return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(KindOf(rg)));
    }
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  auto d = LookupDc(dc);
  if (!d) return nullptr;
  std::lock_guard<std::mutex> g(d->lock);
  switch (type) {
    case OBJ_BITMAP:
      return d->hBitmap;
    case OBJ_PEN:
      return d->hPen;
    case OBJ_BRUSH:
      return d->hBrush;
    case OBJ_FONT:
      return d->hFont;
  }
  return nullptr;
}

HGDIOBJ GetStockObject(int index) {
  // The bounds match the size of Stock::objects, so the array is never read outside.
  if (index < 0 || index > DEFAULT_GUI_FONT) return nullptr;
  return Stocks().objects[index];
}

HPEN CreatePen(int style, int width, COLORREF colour) {
  auto p = std::make_shared<Pen>();
  p->style = style;
  // LineTo uses the width as the side of a square, which must be at least 1 to leave a mark.
  p->width = width < 1 ? 1 : width;
  p->colour = colour & 0xFFFFFF;
  return static_cast<HPEN>(Insert(std::move(p)));
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto b = std::make_shared<Brush>();
  b->colour = colour & 0xFFFFFF;
  return static_cast<HBRUSH>(Insert(std::move(b)));
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<Region>();
  // Corners may come in either order: (30, 40, 10, 20) becomes (10, 20, 30, 40). Zero width or
  // height is then stored as the zero rectangle, which KindOf reports as empty.
  r->rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (IsEmpty(r->rect)) r->rect = RECT{0, 0, 0, 0};
  return static_cast<HRGN>(Insert(std::move(r)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

// Supports RGN_AND, RGN_OR and RGN_COPY; other modes return RGN_ERROR and leave dest as it was.
// With RGN_COPY, b isn't looked at.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  auto d = As<Region>(dest);
  auto ra = As<Region>(a);
  if (!d || !ra) return RGN_ERROR;
  // PartsOf returns copies, so dest may be the same region as a or b: it is written only after the
  // result is complete.
  std::vector<RECT> pa = PartsOf(*ra), out;
  if (mode == RGN_AND || mode == RGN_OR) {
    auto rb = As<Region>(b);
    if (!rb) return RGN_ERROR;
    std::vector<RECT> pb = PartsOf(*rb);
    if (mode == RGN_OR) {
      out = pa;
      out.insert(out.end(), pb.begin(), pb.end());
    } else {
      // Each pair of parts is intersected, so 2 parts against 3 give up to 6 rectangles; empty
      // ones are dropped.
      for (const RECT& x : pa)
        for (const RECT& y : pb)
          if (RECT i = Intersect(x, y); !IsEmpty(i)) out.push_back(i);
    }
  } else if (mode == RGN_COPY) {
    out = pa;
  } else {
    return RGN_ERROR;
  }
  SetParts(*d, std::move(out));
  return KindOf(*d);
}

int GetRgnBox(HRGN region, LPRECT rect) {
  auto r = As<Region>(region);
  if (!r || !rect) return RGN_ERROR;
  *rect = r->rect;
  return KindOf(*r);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  auto r = As<Region>(region);
  if (!r) return FALSE;
  // An empty region has no parts, so the loop finds nothing. Left and top edges belong to the
  // region, right and bottom don't.
  for (const RECT& p : PartsOf(*r))
    if (x >= p.left && x < p.right && y >= p.top && y < p.bottom) return TRUE;
  return FALSE;
}

// Returns 1 with the clip copied into the region, 0 when the DC has no clip, in which case the
// region is left untouched, and -1 for a bad handle.
int GetClipRgn(HDC dc, HRGN region) {
  auto d = LookupDc(dc);
  auto r = As<Region>(region);
  if (!d || !r) return -1;
  std::lock_guard<std::mutex> g(d->lock);
  if (!d->hasClip) return 0;
  // Back in the DC's own coordinates.
  r->rect = Mirrored(*d, d->clip);
  r->parts = d->clipParts;
  for (RECT& p : r->parts) p = Mirrored(*d, p);
  return 1;
}

int SelectClipRgn(HDC dc, HRGN region) {
  auto d = LookupDc(dc);
  if (!d) return RGN_ERROR;
  // A null region removes the clip, which is not the same as an empty region: that one sets a clip
  // that lets nothing through.
  if (!region) {
    std::lock_guard<std::mutex> g(d->lock);
    d->hasClip = false;
    d->clipParts.clear();
    return SIMPLEREGION;
  }
  auto r = As<Region>(region);
  if (!r) return RGN_ERROR;
  std::lock_guard<std::mutex> g(d->lock);
  d->hasClip = true;
  SetClipLocked(*d, *r);
  return KindOf(*r);
}

// Defines a Set/Get pair for one DC field. Set returns the previous value and stores the new one
// unchecked; both return `bad` when the handle isn't a DC.
#define VX_DC_ACCESSOR(Name, Type, field, bad)   \
  Type Set##Name(HDC dc, Type value) {           \
    auto d = LookupDc(dc);                       \
    if (!d) return bad;                          \
    std::lock_guard<std::mutex> g(d->lock);      \
    Type old = d->field;                         \
    d->field = value;                            \
    return old;                                  \
  }                                              \
  Type Get##Name(HDC dc) {                       \
    auto d = LookupDc(dc);                       \
    if (!d) return bad;                          \
    std::lock_guard<std::mutex> g(d->lock);      \
    return d->field;                             \
  }
VX_DC_ACCESSOR(BkMode, int, bkMode, 0)
VX_DC_ACCESSOR(TextColor, COLORREF, textColour, CLR_INVALID)
VX_DC_ACCESSOR(BkColor, COLORREF, bkColour, CLR_INVALID)
VX_DC_ACCESSOR(Layout, DWORD, layout, GDI_ERROR)
#undef VX_DC_ACCESSOR

COLORREF GetPixel(HDC dc, int x, int y) {
  auto d = LookupDc(dc);
  if (!d) return CLR_INVALID;
  std::lock_guard<std::mutex> g(d->lock);
  // Mapped before the tests, because the drawable area and the clip are in bitmap coordinates.
  x = MapX(*d, x);
  RECT a = DrawableArea(*d);
  if (x < a.left || x >= a.right || y < a.top || y >= a.bottom || !ClipHas(*d, x, y)) return CLR_INVALID;
  std::lock_guard<std::mutex> gb(d->bitmap->lock);
  return ToColour(d->bitmap->pixels[static_cast<size_t>(y) * d->bitmap->width + x]);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
  auto d = LookupDc(dc);
  if (!d) return CLR_INVALID;
  std::lock_guard<std::mutex> g(d->lock);
  x = MapX(*d, x);
  RECT a = DrawableArea(*d);
  if (x < a.left || x >= a.right || y < a.top || y >= a.bottom) return CLR_INVALID;
  if (!ClipHas(*d, x, y)) return CLR_INVALID;
  Bitmap& b = *d->bitmap;
  std::lock_guard<std::mutex> gb(b.lock);
  BlendPixel(b, x, y, ToPixel(colour), 255);
  // Returns what the bitmap really stored, which can differ from the colour asked for: at 16 bits
  // a red of 200 is kept as 206.
  return ToColour(b.pixels[static_cast<size_t>(y) * b.width + x]);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  auto d = LookupDc(dc);
  auto br = As<Brush>(brush);
  if (!d || !br || !rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> g(d->lock);
  // A hollow brush paints nothing but still counts as success.
  if (!br->hollow) FillArea(*d, *rect, ToPixel(br->colour));
  return 1;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->lock);
  if (old) *old = d->pos;
  d->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  auto d = LookupDc(dc);
  if (!d) return FALSE;
  std::lock_guard<std::mutex> g(d->lock);
  const Pen& pen = *d->pen;
  long long x0 = d->pos.x, y0 = d->pos.y;
  // Moved before the pen is tested, so that a null pen, or a line of no length, still sets the
  // start of the next line.
  d->pos = POINT{x, y};
  if (pen.style == PS_NULL) return TRUE;
  // Steps along the longer axis, the other coordinate rounded from the exact
  // line; the end point is excluded. A wide pen is a square of its width
  // around each point. Dashes and dots: 3 on 1 off and 1 on 1 off. Only the
  // steps whose longer-axis coordinate can reach the bitmap are taken, so
  // far-off coordinates cost no more than the bitmap's size.
  const long long x1 = x, y1 = y;
  const long long adx = std::llabs(x1 - x0), ady = std::llabs(y1 - y0);
  const long long major = std::max(adx, ady);
  if (major == 0) return TRUE;
  const int sx = x1 < x0 ? -1 : 1, sy = y1 < y0 ? -1 : 1;
  const bool xMajor = adx >= ady;
  RECT area = DrawableArea(*d);
  long long lo, hi;  // the bitmap along the longer axis, in logical units, widened by the pen
  if (xMajor) {
    lo = area.left;
    hi = area.right;
    if (d->layout & LAYOUT_RTL) {
      lo = d->bitmap->width - static_cast<long long>(area.right);
      hi = d->bitmap->width - static_cast<long long>(area.left);
    }
  } else {
    lo = area.top;
    hi = area.bottom;
  }
  // A square around a point just off the bitmap can still reach onto it, so the range grows by the
  // pen's width at both ends. FillArea cuts off whatever falls outside.
  lo -= pen.width;
  hi += pen.width;
  const long long c0 = xMajor ? x0 : y0;
  const int s = xMajor ? sx : sy;
  // Solves lo <= c0 + s * n < hi for n. Going right from -50 over [0, 100), steps 50 to 149
  // matter; going left from 120, steps 21 to 120. The result is then limited to the line's own
  // steps, [0, major).
  long long n0 = s > 0 ? lo - c0 : c0 - hi + 1;
  long long n1 = s > 0 ? hi - c0 : c0 - lo + 1;
  n0 = std::max(n0, 0LL);
  n1 = std::min(n1, major);
  const uint32_t colour = ToPixel(pen.colour);
  // An odd width is centred on the point: 3 covers -1 to +1. An even one leans right and down: 2
  // covers the point and the next pixel.
  const int half = (pen.width - 1) / 2;
  const long long minorLen = xMajor ? ady : adx;
  for (long long n = n0; n < n1; ++n) {
    // n counts from the line's true start even when early steps are skipped, so the dash pattern
    // doesn't shift with what is visible.
    bool on = pen.style == PS_DASH ? (n % 4) < 3 : pen.style == PS_DOT ? (n % 2) == 0 : true;
    if (!on) continue;
    // Rounds n * minorLen / major to nearest. From (0, 0) to (4, 2) the points are (0, 0), (1, 1),
    // (2, 1) and (3, 2). Lengths can reach nearly 2^32, so the doubled product needs more than 64
    // bits.
    long long minor = static_cast<long long>((static_cast<__int128>(2) * n * minorLen + major) / (2 * major));
    long long px = xMajor ? x0 + sx * n : x0 + sx * minor;
    long long py = xMajor ? y0 + sy * minor : y0 + sy * n;
    FillArea(*d, RECT{LONG(px - half), LONG(py - half), LONG(px - half + pen.width), LONG(py - half + pen.width)},
             colour);
  }
  return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // Plain copying is the only raster operation supported; others fail without touching the
  // destination.
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dest, x, y, width, height, src, srcX, srcY, width, height);
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
  // Converted to the 0x00RRGGBB order of stored pixels, which Blit compares it with directly.
  const uint32_t key = ToPixel(transparent);
  return Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, &key);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  if (rop != SRCCOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight);
}

namespace vx {

void SetScreenDpi(int dpiX, int dpiY) {
  g_dpiX = dpiX;
  g_dpiY = dpiY;
}

// Draws an image, scaled to w x h, with the top byte of each pixel as its coverage and the low 24
// bits as colour not yet multiplied by it. A size of zero succeeds and draws nothing; a negative
// one fails.
bool DrawImage(HDC dc, int x, int y, int w, int h, const Image& image, int sx, int sy, int sw, int sh) {
  auto d = LookupDc(dc);
  if (!d || w < 0 || h < 0 || sw < 0 || sh < 0) return false;
  if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
  std::lock_guard<std::mutex> g(d->lock);
  ForEachScaledPixel(*d, x, y, w, h, sx, sy, sw, sh,
                     [&](Bitmap& b, long long px, long long py, long long ix, long long iy) {
                       // Positions off the image leave the destination as it is, unlike Blit,
                       // which paints them black.
                       if (iy < 0 || iy >= image.height || ix < 0 || ix >= image.width) return;
                       uint32_t p = image.pixels[static_cast<size_t>(iy) * image.width + ix];
                       BlendPixel(b, static_cast<int>(px), static_cast<int>(py), p & 0xFFFFFF,
                                  static_cast<int>(p >> 24));
                     });
  return true;
}

}  // namespace vx
