// Fonts: face lookup, metrics, measuring and drawing of UTF-16 text through
// FreeType, plus the built-in fixed-metric face for layout tests.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/gdi/GdiInternal.h"

using namespace vx::gdi;

namespace {

// Turns a LOGFONTW into a font file and pixel size, measures UTF-16 text with it and paints the
// text into a DC's bitmap. FontOf and GlyphOf fill caches of sized fonts and rendered glyphs,
// shared by all threads under g_ftLock; measuring and painting read the same cached advances, so
// they agree. Metrics and MeasureText take that lock themselves, so a caller must not hold it
// already. Painting takes the DC's lock first, then the bitmap's, then g_ftLock. The built-in face
// is computed from its height alone and bypasses FreeType.
const char16_t kTestFace[] = u"Vexlo Test Fixed";

struct FaceInfo {
  const char16_t* name;
  bool mono;  // served by the monospaced family
};
// The faces the layer offers by name; any other name gets the proportional family.
const FaceInfo kFaces[] = {
    {u"Microsoft Sans Serif", false}, {u"Courier New", true},      {u"DejaVu Sans", false},
    {u"DejaVu Sans Mono", true},      {kTestFace, true},
};

// Folds ASCII letters only; other characters compare exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Compares without case. `a` is read for at most maxA units, so a face name that fills its array
// needs no terminator, while `b` must have one. Both must end together: "Courier" does not match
// "Courier New".
bool SameName(const char16_t* a, const char16_t* b, size_t maxA = LF_FACESIZE) {
  size_t i = 0;
  for (; i < maxA && a[i] && b[i]; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return (i == maxA || !a[i]) && !b[i];
}

bool IsTestFace(const LOGFONTW& lf) { return SameName(lf.lfFaceName, kTestFace); }

bool IsMonoFace(const LOGFONTW& lf) {
  for (const auto& f : kFaces)
    if (SameName(lf.lfFaceName, f.name)) return f.mono;
  return false;
}

// Builds the path that also serves as the cache key, so family, bold and italic are told apart by
// file name alone. "Courier New" at weight 700 gives DejaVuSansMono-Bold.ttf. An unset or empty
// VEXLO_FONT_DIR selects the default directory.
std::string FontFile(const LOGFONTW& lf) {
  const char* dir = std::getenv("VEXLO_FONT_DIR");
  std::string path = dir && *dir ? dir : "/usr/share/fonts/truetype/dejavu";
  bool bold = lf.lfWeight >= 600, italic = lf.lfItalic != 0;
  std::string name = IsMonoFace(lf) ? "DejaVuSansMono" : "DejaVuSans";
  if (bold && italic)
    name += "-BoldOblique";
  else if (bold)
    name += "-Bold";
  else if (italic)
    name += "-Oblique";
  return path + "/" + name + ".ttf";
}

// FreeType objects are not safe to share between threads: one lock for all.
std::mutex g_ftLock;
FT_Library g_ft = nullptr;
// One open face per font file. Its current size is shared state that each sizing call changes.
std::map<std::string, FT_Face> g_faces;

// The face sized for the font, with the lock held; null when FreeType or the
// font file is missing.
FT_Face SizedFace(const LOGFONTW& lf) {
  if (!g_ft && FT_Init_FreeType(&g_ft) != 0) return nullptr;
  std::string file = FontFile(lf);
  FT_Face face;
  auto it = g_faces.find(file);
  if (it != g_faces.end()) {
    face = it->second;
  } else {
    // A failed open is not stored, so a later call tries the file again.
    if (FT_New_Face(g_ft, file.c_str(), 0, &face) != 0) return nullptr;
    // FT_Load_Char looks characters up in the selected charmap; with the Unicode one it can be
    // given code points directly.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    g_faces[file] = face;
  }
  long em;
  if (lf.lfHeight < 0) {
    // A negative height is the em size itself: -12 gives 12 pixels per em.
    em = -static_cast<long>(lf.lfHeight);
  } else if (lf.lfHeight > 0) {
    // A positive height is the whole cell: ascent plus descent.
    long cell = face->ascender - face->descender;
    // Scales the wanted cell by the em's share of it. With 2048 units per em, ascender 1901 and
    // descender -483, the cell is 2384 units, so height 16 gives 13.7, rounded to 14.
    em = cell > 0 ? std::lround(static_cast<double>(lf.lfHeight) * face->units_per_EM / cell) : lf.lfHeight;
  } else {
    em = 12;
  }
  em = std::clamp(em, 1L, 2000L);
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) return nullptr;
  // Ascent and descent are each rounded up, so the cell may come out a pixel
  // or two taller than asked; shrink until it fits.
  for (int tries = 0; lf.lfHeight > 0 && em > 1 && tries < 8; ++tries) {
    const FT_Size_Metrics& m = face->size->metrics;
    // Size metrics are in 1/64 pixel, so adding 63 before the shift rounds up. Continuing the
    // example, em 14 needs 13 + 4 = 17 rows and em 13 needs 13 + 4 again; em 12 needs 12 + 3 = 15,
    // which fits in 16.
    if (((m.ascender + 63) >> 6) + ((-m.descender + 63) >> 6) <= lf.lfHeight) break;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(--em)) != 0) return nullptr;
  }
  return face;
}

char32_t NextCodePoint(const WCHAR* t, int n, int& i);

// What painting needs of one glyph at one size, kept so that a glyph is loaded,
// hinted and rendered by FreeType once per face and size, not on every call.
struct Glyph {
  // Stays false in the cache after a failure, so the same character is not tried again for this
  // font.
  bool loaded = false;  // false: FreeType could not load it (no advance, nothing drawn)
  int advance = 0;      // pixels
  // Offset of the bitmap from the pen position and the baseline; `top` counts upwards.
  int left = 0, top = 0;
  unsigned width = 0, rows = 0;
  std::vector<uint8_t> cover;  // rows * width coverage values; empty when not grey
};

// A face at the size of one font height, with the metrics taken from it.
struct SizedFont {
  // Borrowed from g_faces and shared with other sizes, so GlyphOf goes through Resize before
  // loading from it.
  FT_Face face = nullptr;
  // The pixels per em FreeType really set, after clamping and shrinking, not the height asked for.
  FT_UInt em = 0;
  LONG ascent = 0, descent = 0, internalLeading = 0, maxCharWidth = 0, aveCharWidth = 0;
  BYTE pitchAndFamily = 0;
  std::unordered_map<char32_t, Glyph> glyphs;
};

// Sizes kept at most; beyond it the cache starts over (a program uses a few).
constexpr size_t kMaxSizedFonts = 64;
// Keyed by file and the height as requested, so heights 0 and -12 have separate entries although
// both come to 12 pixels per em.
std::map<std::pair<std::string, LONG>, SizedFont> g_sized;

// The face is shared by every size of its file, so it is set to this size
// again before FreeType is asked anything.
FT_Face Resize(const SizedFont& f) {
  if (f.face->size->metrics.y_ppem != f.em || f.face->size->metrics.x_ppem != f.em)
    if (FT_Set_Pixel_Sizes(f.face, 0, f.em) != 0) return nullptr;
  return f.face;
}

int Advance(FT_Face face, char32_t c);

// The font of a LOGFONT (its file and height), with the lock held; null when
// FreeType or the font file is missing.
SizedFont* FontOf(const LOGFONTW& lf) {
  // Width, escapement and the underline flag are not in the key: they do not change the glyphs
  // made here.
  std::pair<std::string, LONG> key(FontFile(lf), lf.lfHeight);
  auto it = g_sized.find(key);
  if (it != g_sized.end()) return &it->second;
  FT_Face face = SizedFace(lf);
  if (!face) return nullptr;
  // Clearing destroys the other SizedFonts, so a returned pointer is good only while the lock is
  // held and until the next FontOf call. The faces themselves stay open in g_faces.
  if (g_sized.size() >= kMaxSizedFonts) g_sized.clear();
  SizedFont& f = g_sized[key];
  f.face = face;
  const FT_Size_Metrics& m = face->size->metrics;
  f.em = m.y_ppem;
  f.ascent = static_cast<LONG>((m.ascender + 63) >> 6);
  f.descent = static_cast<LONG>((-m.descender + 63) >> 6);
  // The part of the cell beyond the em: 12 + 3 rows at 12 pixels per em leave 3. It is kept from
  // going negative.
  f.internalLeading = std::max<LONG>(0, f.ascent + f.descent - static_cast<LONG>(m.y_ppem));
  f.maxCharWidth = static_cast<LONG>((m.max_advance + 63) >> 6);
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // The table gives the average width in font units, so it is scaled to pixels: 1038 units of 2048
  // at 12 pixels per em give 6. Without a usable value the width of 'x' stands in; SizedFace has
  // just set the size that Advance needs.
  if (os2 && os2->xAvgCharWidth > 0)
    f.aveCharWidth =
        static_cast<LONG>(std::lround(static_cast<double>(os2->xAvgCharWidth) * m.x_ppem / face->units_per_EM));
  else
    f.aveCharWidth = Advance(face, U'x');
  f.pitchAndFamily = FT_IS_FIXED_WIDTH(face) ? 0 : TMPF_FIXED_PITCH;
  return &f;
}

// Returns the cached glyph, rendering it on first use. Needs g_ftLock held. The entry is inserted
// before loading, so a failure is remembered as an empty glyph with no advance.
const Glyph& GlyphOf(SizedFont& f, char32_t c) {
  auto [it, added] = f.glyphs.try_emplace(c);
  Glyph& g = it->second;
  if (!added) return g;
  FT_Face face = Resize(f);
  if (!face || FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& gb = slot->bitmap;
  g.loaded = true;
  // Adding 32, half of 64, rounds to the nearest pixel: 480/64 is 7.5 and becomes 8.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  if (gb.pixel_mode == FT_PIXEL_MODE_GRAY) {
    g.width = gb.width;
    g.rows = gb.rows;
    g.cover.resize(static_cast<size_t>(gb.width) * gb.rows);
    // FreeType's rows lie `pitch` bytes apart, which may differ from the width; the copy is
    // packed, so readers step by width. A blank glyph such as a space has no rows or columns but
    // still has its advance.
    for (unsigned row = 0; row < gb.rows; ++row)
      if (gb.width)
        std::memcpy(g.cover.data() + static_cast<size_t>(row) * gb.width, gb.buffer + static_cast<long>(row) * gb.pitch,
                    gb.width);
  }
  return g;
}

// The width of a text in a font, in pixels.
LONG TextWidth(SizedFont& f, const WCHAR* text, int n) {
  long w = 0;
  for (int i = 0; i < n;) w += GlyphOf(f, NextCodePoint(text, n, i)).advance;
  // Sums in a long and caps the result before narrowing, so a huge text cannot wrap round to a
  // negative width.
  return static_cast<LONG>(std::min(w, 0x3FFFFFFFL));
}

// The built-in face's cell height.
int TestHeight(const LOGFONTW& lf) {
  // The sign is ignored here: 20 and -20 both give a cell of 20, and 0 gives 16.
  long h = lf.lfHeight < 0 ? -static_cast<long>(lf.lfHeight) : lf.lfHeight;
  return static_cast<int>(std::clamp(h == 0 ? 16L : h, 1L, 2000L));
}

// Next code point of UTF-16 text; unpaired surrogates stand for themselves.
char32_t NextCodePoint(const WCHAR* t, int n, int& i) {
  char32_t c = t[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < n && t[i] >= 0xDC00 && t[i] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (t[i++] - 0xDC00);
  return c;
}

int Advance(FT_Face face, char32_t c) {
  if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) return 0;
  return static_cast<int>((face->glyph->advance.x + 32) >> 6);
}

// A negative count means the text is null-terminated; a null text has length 0.
int Length(const WCHAR* text, int n) {
  if (!text) return 0;
  if (n >= 0) return n;
  int len = 0;
  while (text[len]) ++len;
  return len;
}

bool Metrics(const LOGFONTW& lf, TEXTMETRICW* tm) {
  // Cleared first, so fields not set below read as zero. On failure the caller's structure is
  // still left partly filled.
  std::memset(tm, 0, sizeof(*tm));
  tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
  tm->tmItalic = lf.lfItalic;
  tm->tmUnderlined = lf.lfUnderline;
  tm->tmStruckOut = lf.lfStrikeOut;
  tm->tmCharSet = lf.lfCharSet;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = u'?';
  tm->tmBreakChar = u' ';
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  if (IsTestFace(lf)) {
    int h = TestHeight(lf);
    tm->tmHeight = h;
    tm->tmAscent = h * 4 / 5;
    // Taken as the remainder so that ascent and descent add up to the height: 16 gives 12 and 4,
    // with characters 8 wide.
    tm->tmDescent = h - tm->tmAscent;
    tm->tmAveCharWidth = tm->tmMaxCharWidth = std::max(1, h / 2);
    tm->tmPitchAndFamily = 0;  // fixed pitch: the bit is clear
    return true;
  }
  std::lock_guard<std::mutex> g(g_ftLock);
  const SizedFont* f = FontOf(lf);
  if (!f) return false;
  tm->tmAscent = f->ascent;
  tm->tmDescent = f->descent;
  tm->tmHeight = f->ascent + f->descent;
  tm->tmInternalLeading = f->internalLeading;
  tm->tmMaxCharWidth = f->maxCharWidth;
  tm->tmAveCharWidth = f->aveCharWidth;
  tm->tmPitchAndFamily = f->pitchAndFamily;
  return true;
}

// Rectangles that do not meet give one with left >= right or top >= bottom. Fill's loops then do
// nothing, and RenderText tests for it.
RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

void Fill(Bitmap& b, const RECT& area, RECT r, uint32_t colour) {
  r = Intersect(r, area);
  for (long y = r.top; y < r.bottom; ++y)
    for (long x = r.left; x < r.right; ++x) BlendPixel(b, static_cast<int>(x), static_cast<int>(y), colour, 255);
}

}  // namespace

namespace vx::gdi {

bool TextMetricsOf(const LOGFONTW& lf, TEXTMETRICW* tm) { return Metrics(lf, tm); }

// Width is the sum of the advances and height is the full cell, so an empty text still has a
// height. `n` must be a real count here; the public callers resolve or refuse negative ones.
bool MeasureText(const LOGFONTW& lf, const WCHAR* text, int n, SIZE* size) {
  TEXTMETRICW tm;
  if (!Metrics(lf, &tm)) return false;
  size->cy = tm.tmHeight;
  size->cx = 0;
  if (IsTestFace(lf)) {
    int count = 0;
    for (int i = 0; i < n;) {
      // Counts code points, not units, so a surrogate pair is one cell wide, as RenderText draws
      // it.
      NextCodePoint(text, n, i);
      ++count;
    }
    size->cx = count * tm.tmAveCharWidth;
    return true;
  }
  std::lock_guard<std::mutex> g(g_ftLock);
  SizedFont* f = FontOf(lf);
  if (!f) return false;
  size->cx = TextWidth(*f, text, n);
  return true;
}

// Paints background, glyphs and underline in that order. (x, y) is the top left of the cell, and
// `clip`, when given, is in the same unmirrored coordinates. The callers here hold the DC's lock.
void RenderText(Dc& dc, int x, int y, const WCHAR* text, int n, const RECT* clip) {
  const LOGFONTW& lf = dc.font->logFont;
  TEXTMETRICW tm;
  SIZE size;
  if (!Metrics(lf, &tm) || !MeasureText(lf, text, n, &size)) return;
  Bitmap& b = *dc.bitmap;
  RECT area = DrawableArea(dc);
  // Right-to-left layout mirrors where the text goes, not the glyphs.
  if (dc.layout & LAYOUT_RTL) {
    // In a bitmap 100 wide, a text 30 wide at x 10 moves to 60, ending 10 pixels from the right
    // edge.
    x = b.width - x - size.cx;
    if (clip) {
      RECT c = *clip;
      // Left and right change places: a clip from 10 to 40 becomes 60 to 90.
      area = Intersect(area, RECT{b.width - c.right, c.top, b.width - c.left, c.bottom});
    }
  } else if (clip) {
    area = Intersect(area, *clip);
  }
  if (area.left >= area.right || area.top >= area.bottom) return;
  std::lock_guard<std::mutex> g(b.lock);
  uint32_t ink = ToPixel(dc.textColour);
  // Fills the whole cell before the ink goes on; done later it would cover the text.
  if (dc.bkMode == OPAQUE) Fill(b, area, RECT{x, y, LONG(x + size.cx), LONG(y + size.cy)}, ToPixel(dc.bkColour));
  long baseline = static_cast<long>(y) + tm.tmAscent;
  if (IsTestFace(lf)) {
    // Each character a box one pixel in from its cell, so neighbours stay apart.
    int w = tm.tmAveCharWidth, count = 0;
    for (int i = 0; i < n; ++count) {
      char32_t c = NextCodePoint(text, n, i);
      // `continue` still runs ++count, so a space takes up its cell without being drawn.
      if (c == U' ') continue;
      long left = static_cast<long>(x) + static_cast<long>(count) * w;
      Fill(b, area, RECT{LONG(left), LONG(y), LONG(left + std::max(1, w - 1)), LONG(baseline)}, ink);
    }
  } else {
    std::lock_guard<std::mutex> gf(g_ftLock);
    // Looked up again because Metrics and MeasureText released the lock, and another thread may
    // have cleared the cache since.
    SizedFont* f = FontOf(lf);
    if (!f) return;
    long pen = x;
    for (int i = 0; i < n;) {
      const Glyph& gl = GlyphOf(*f, NextCodePoint(text, n, i));
      if (!gl.loaded) continue;
      for (unsigned row = 0; row < gl.rows; ++row) {
        // `top` is the height of the first row above the baseline: with baseline 20 and top 9, row
        // 0 lands on y 11.
        long py = baseline - gl.top + static_cast<long>(row);
        if (py < area.top || py >= area.bottom) continue;
        const uint8_t* cover = gl.cover.data() + static_cast<size_t>(row) * gl.width;
        for (unsigned col = 0; col < gl.width; ++col) {
          long px = pen + gl.left + static_cast<long>(col);
          if (px < area.left || px >= area.right) continue;
          BlendPixel(b, static_cast<int>(px), static_cast<int>(py), ink, cover[col]);
        }
      }
      pen += gl.advance;
    }
  }
  if (lf.lfUnderline) {
    // One pixel thick up to a cell of 27, two from 28. The line starts one pixel below the
    // baseline.
    int thick = std::max(1, static_cast<int>(tm.tmAscent + tm.tmDescent) / 14);
    Fill(b, area, RECT{x, LONG(baseline + 1), LONG(x + size.cx), LONG(baseline + 1 + thick)}, ink);
  }
}

}  // namespace vx::gdi

// Stores a copy of the description behind a new handle. No font file is opened here; that waits
// until the font is measured or drawn. Exceptions become a null handle with the last error set.
HFONT CreateFontIndirectW(const LOGFONTW* logFont) {
  if (!logFont) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto f = std::make_shared<Font>();
    f->logFont = *logFont;
    // Forces a terminator, since the caller's array may be full.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(vx::InsertHandle(std::move(f)));
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, const WCHAR* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = escapement;
  lf.lfOrientation = orientation;
  lf.lfWeight = weight;
  // Compared with zero before narrowing: a plain cast to BYTE would turn 256 into 0.
  lf.lfItalic = static_cast<BYTE>(italic != 0);
  lf.lfUnderline = static_cast<BYTE>(underline != 0);
  lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // Stops one short of the array; the zeroed structure supplies the terminator. A null face leaves
  // the name empty, which selects the proportional family.
  for (int i = 0; face && i < LF_FACESIZE - 1 && face[i]; ++i) lf.lfFaceName[i] = face[i];
  return CreateFontIndirectW(&lf);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  auto d = LookupDc(dc);
  if (!d || !metrics) return FALSE;
  std::lock_guard<std::mutex> g(d->lock);
  return Metrics(d->font->logFont, metrics) ? TRUE : FALSE;
}

BOOL GetTextExtentPoint32W(HDC dc, const WCHAR* text, int n, LPSIZE size) {
  auto d = LookupDc(dc);
  // Null text is accepted with a count of 0, giving width 0 and the font's height.
  if (!d || !size || n < 0 || (n > 0 && !text)) return FALSE;
  std::lock_guard<std::mutex> g(d->lock);
  return MeasureText(d->font->logFont, text, n, size) ? TRUE : FALSE;
}

BOOL TextOutW(HDC dc, int x, int y, const WCHAR* text, int n) {
  auto d = LookupDc(dc);
  if (!d || n < 0 || (n > 0 && !text)) return FALSE;
  std::lock_guard<std::mutex> g(d->lock);
  // With no clip rectangle, drawing is bounded only by the DC's drawable area.
  RenderText(*d, x, y, text, n, nullptr);
  return TRUE;
}

namespace {

// Splits each line (start, length) further where the next word would pass
// `limit` pixels. Each word and each run of spaces is measured once, so long
// texts wrap in time linear in their length.
bool BreakAtWords(const LOGFONTW& lf, const WCHAR* text, long limit, std::vector<std::pair<int, int>>& lines) {
  std::vector<std::pair<int, int>> out;
  auto width = [&](int from, int count, long* w) {
    SIZE s{};
    if (!MeasureText(lf, text + from, count, &s)) return false;
    *w = s.cx;
    return true;
  };
  // With characters 10 wide and a limit of 50, "aaa bb cc" places "aaa" (30); " bb" would reach
  // 60, so a new line starts at "bb". " cc" then brings that line to exactly 50, which still fits.
  for (const auto& [start, length] : lines) {
    const int end = start + length;
    int lineStart = start, lineEnd = start;  // lineEnd: after the last word placed
    long used = 0, gap = 0;                  // gap: the spaces after the last word
    int i = start;
    while (i < end) {
      int spaceEnd = i;
      while (spaceEnd < end && text[spaceEnd] == u' ') ++spaceEnd;
      int wordEnd = spaceEnd;
      while (wordEnd < end && text[wordEnd] != u' ') ++wordEnd;
      long spaces = 0, word = 0;
      if (!width(i, spaceEnd - i, &spaces) || !width(spaceEnd, wordEnd - spaceEnd, &word)) return false;
      // Breaks only if the line already holds a word, so an overlong word is placed rather than
      // looping or leaving an empty line. Trailing spaces with no word after them do not cause a
      // break.
      if (lineEnd > lineStart && used + gap + spaces + word > limit && wordEnd > spaceEnd) {
        out.emplace_back(lineStart, lineEnd - lineStart);
        // The new line starts at the word itself, so the spaces before it belong to neither line
        // and are not counted.
        lineStart = lineEnd = spaceEnd;
        used = gap = 0;
        spaces = 0;
      }
      if (wordEnd > spaceEnd) {
        used += gap + spaces + word;
        gap = 0;
        lineEnd = wordEnd;
      } else {
        gap += spaces;
      }
      i = wordEnd;
    }
    // Drops spaces after the last word. A line without words is kept whole, so a blank line keeps
    // its height.
    out.emplace_back(lineStart, (lineEnd > lineStart ? lineEnd : end) - lineStart);
  }
  // Replaced only on success; a failed measurement leaves the caller's lines as they were.
  lines = std::move(out);
  return true;
}

}  // namespace

// Splits the text into (start, length) lines, wraps and measures them, then either reports the
// size or draws each line through RenderText. Lines stay as offsets, so the text is not copied.
int DrawTextW(HDC dc, const WCHAR* text, int n, LPRECT rect, UINT format) {
  auto d = LookupDc(dc);
  if (!d || !rect || (n != 0 && !text)) return 0;
  n = Length(text, n);
  std::lock_guard<std::mutex> g(d->lock);
  const LOGFONTW& lf = d->font->logFont;
  TEXTMETRICW tm;
  if (!Metrics(lf, &tm)) return 0;
  // Split into lines.
  std::vector<std::pair<int, int>> lines;
  if (format & DT_SINGLELINE) {
    lines.emplace_back(0, n);
  } else {
    int start = 0;
    // Runs to i == n so that the last line is added too. "ab\r\ncd" gives (0, 2) and (4, 2). An
    // empty text gives one empty line, and a final newline adds another.
    for (int i = 0; i <= n; ++i) {
      if (i == n || text[i] == u'\n' || text[i] == u'\r') {
        lines.emplace_back(start, i - start);
        if (i < n && text[i] == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
      }
    }
  }
  if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) &&
      !BreakAtWords(lf, text, rect->right - rect->left, lines))
    return 0;
  std::vector<LONG> widths;
  LONG widest = 0;
  for (auto& l : lines) {
    SIZE s{};
    if (!MeasureText(lf, text + l.first, l.second, &s)) return 0;
    widths.push_back(s.cx);
    widest = std::max(widest, s.cx);
  }
  int total = static_cast<int>(lines.size()) * tm.tmHeight;
  // Only right and bottom are changed and nothing is drawn. With word breaking, the width passed
  // in has already set the wrap limit.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  long top = rect->top;
  // Vertical alignment applies to single lines only, and DT_BOTTOM wins over DT_VCENTER. A
  // 16-pixel line centred in a rectangle from 0 to 40 starts at 12.
  if (format & DT_SINGLELINE) {
    if (format & DT_BOTTOM)
      top = rect->bottom - tm.tmHeight;
    else if (format & DT_VCENTER)
      top = rect->top + (rect->bottom - rect->top - tm.tmHeight) / 2;
  }
  // Passed unmirrored, like the line positions; RenderText mirrors both for right-to-left layout.
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  for (size_t i = 0; i < lines.size(); ++i) {
    long left = rect->left;
    if (format & DT_CENTER)
      left = rect->left + (rect->right - rect->left - widths[i]) / 2;
    else if (format & DT_RIGHT)
      left = rect->right - widths[i];
    RenderText(*d, static_cast<int>(left), static_cast<int>(top + static_cast<long>(i) * tm.tmHeight),
               text + lines[i].first, lines[i].second, clip);
  }
  return total;
}

int EnumFontFamiliesW(HDC, const WCHAR* family, FONTENUMPROCW proc, LPARAM param) {
  if (!proc) return 0;
  // Returned unchanged when no face matches or can be loaded; otherwise the result is that of the
  // last callback.
  int last = 1;
  for (const auto& f : kFaces) {
    // A null family lists all faces. The name has no array bound here, so it must be
    // null-terminated.
    if (family && !SameName(family, f.name, SIZE_MAX)) continue;
    LOGFONTW lf{};
    lf.lfHeight = -12;
    lf.lfWeight = FW_NORMAL;
    std::memcpy(lf.lfFaceName, f.name, std::char_traits<char16_t>::length(f.name) * sizeof(char16_t));
    TEXTMETRICW tm;
    if (!Metrics(lf, &tm)) continue;  // font files missing
    // The metrics bit has the reverse sense of its name: clear means fixed pitch.
    lf.lfPitchAndFamily = (tm.tmPitchAndFamily & TMPF_FIXED_PITCH) ? 2 : FIXED_PITCH;
    last = proc(&lf, &tm, 4 /* TrueType */, param);
    if (!last) break;
  }
  return last;
}

BOOL TranslateCharsetInfo(DWORD* source, CHARSETINFO* out, DWORD flags) {
  static const struct {
    UINT codePage, charset;
  } kMap[] = {{1252, ANSI_CHARSET},       {1250, EASTEUROPE_CHARSET}, {1251, RUSSIAN_CHARSET},
              {1253, GREEK_CHARSET},      {1254, TURKISH_CHARSET},    {1255, HEBREW_CHARSET},
              {1256, ARABIC_CHARSET},     {1257, BALTIC_CHARSET},     {1258, VIETNAMESE_CHARSET},
              {874, THAI_CHARSET},        {932, SHIFTJIS_CHARSET},    {936, GB2312_CHARSET},
              {949, HANGUL_CHARSET},      {950, CHINESEBIG5_CHARSET}};
  if (!out || flags != TCI_SRCCODEPAGE) return FALSE;
  // The pointer carries the code page number itself and is not dereferenced: 1252 gives
  // ANSI_CHARSET. An unlisted page returns FALSE with `out` untouched.
  UINT cp = static_cast<UINT>(reinterpret_cast<uintptr_t>(source));
  for (const auto& m : kMap)
    if (m.codePage == cp) {
      std::memset(out, 0, sizeof(*out));
      out->ciCharset = m.charset;
      out->ciACP = cp;
      return TRUE;
    }
  return FALSE;
}
