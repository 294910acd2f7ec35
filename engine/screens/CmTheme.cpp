/*
 * Turns a theme's values into what is drawn: fills, a background bitmap and fonts. Load reads the
 * values, then the image they name, then calls BuildBackground, which copies the current settings
 * to the THM_BG_ values and redraws the bitmap if there is a canvas and something visible changed.
 * ApplyPromptFont later falls back on those THM_BG_ values, so it depends on a build having run.
 * Fonts are made on first request and kept in m_fonts, from which callers get plain pointers.
 */
#include "engine/screens/CmTheme.h"

#include <algorithm>
#include <cmath>

#include "common/VarArgs.h"
#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiFontCache.h"
#include "engine/screens/CmPrompt.h"
#include "platform/kernel/Locale.h"

namespace {

// Marks a colour as not set for FillByMode. As a real colour it would be RGB(1, 0, 0), so black,
// which is 0, remains usable.
constexpr COLORREF kUnset = 1;
// Rows of the pre-drawn strip a diagonal fill copies from.
constexpr LONG kStripRows = 4;

// The colour at step `i` of `last` between a and b; each channel is taken to
// 16 bits first, as a two-vertex gradient does, so both ends come out exact.
COLORREF Between(COLORREF a, COLORREF b, LONG i, LONG last) {
  // A gradient of a single step has last = 0; returning here avoids the division by zero.
  if (last <= 0) return a;
  auto channel = [&](int shift) {
    const int64_t x = static_cast<int64_t>((a >> shift) & 0xFF) << 8;
    const int64_t y = static_cast<int64_t>((b >> shift) & 0xFF) << 8;
    // A channel from 0 to 255 at step 1 of 4 gives 65280 / 4 = 16320, and shifted down by 8 that
    // is 63.
    return static_cast<COLORREF>(((x * (last - i) + y * i) / last) >> 8) << shift;
  };
  return channel(0) | channel(8) | channel(16);
}

void Solid(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  ::FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

}  // namespace

CmTheme::CmTheme(CmThemeOwner* owner) : m_pOwner(owner) { SetLocale(0); }

CmTheme::~CmTheme() = default;

void CmTheme::SetLocale(LCID locale) {
  // Locale 0 stands for the user's default, which is what the constructor asks for.
  m_lcid = locale ? locale : GetUserDefaultLCID();
  WCHAR digits[16] = {};
  m_codePage = 0;
  // The code page arrives as decimal digits, so "1252" builds up as 1, 12, 125, 1252. If the query
  // fails it stays 0.
  if (GetLocaleInfoW(m_lcid, LOCALE_IDEFAULTANSICODEPAGE, digits, 16) > 0)
    for (const WCHAR* p = digits; *p >= u'0' && *p <= u'9'; ++p) m_codePage = m_codePage * 10 + (*p - u'0');
}

void CmTheme::Load(const WCHAR* record, bool textMode) {
  // Clearing the record of the last build makes BuildBackground compare with defaults instead of
  // the previous theme. LoadValues must run before LoadBackgroundImage, which reads the image's
  // name from the values.
  m_Built = CmImagePlacement();
  m_Image1.ReleaseImage();
  m_Image2.ReleaseImage();
  LoadValues(record, textMode);
  LoadBackgroundImage();
  BuildBackground(false, true);
}

// The owner's bytes of the image the theme names; none leave slot 1 empty,
// and bytes that do not decode leave it empty too.
void CmTheme::LoadBackgroundImage() {
  CbyteBuf bytes;
  const WCHAR* name = GetString(THM_FORM_IMAGE);
  if (m_pOwner && name && *name) m_pOwner->LoadThemeObject(name, bytes);
  if (bytes.GetLength() > 0) m_Image1.LoadFromBuffer(bytes);
}

// ---- Fills --------------------------------------------------------------------------------

void CmTheme::FillRect(HDC dc, const RECT& rect, BYTE mode, COLORREF colour1, COLORREF colour2) {
  // Two equal colours need no gradient, so one solid fill does the same in a single call.
  if (mode >= GRADFILL_HORZ && colour1 != colour2)
    FillByMode(dc, rect, colour1, colour2, mode);
  else
    Solid(dc, rect, colour1);
}

void CmTheme::FillByMode(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, BYTE mode) {
  switch (mode) {
    case GRADFILL_HORZ:
      GradientFill(dc, rect, colour1, colour2, 0);
      return;
    case GRADFILL_VERT:
      GradientFill(dc, rect, colour1, colour2, 1);
      return;
    case GRADFILL_DIAG_RIGHT:
      DiagonalFill(dc, rect, colour1, colour2, 0);
      return;
    case GRADFILL_DIAG_LEFT:
      DiagonalFill(dc, rect, colour1, colour2, 1);
      return;
    case GRADFILL_VERT_SPLIT: {
      // Both halves run towards the blend, so the middle shows a soft ridge.
      const COLORREF mid = BlendColor(50, colour1, colour2);
      // An odd height gives the extra row to the lower half: 7 rows split into 3 and 4.
      const LONG half = (rect.bottom - rect.top) / 2;
      GradientFill(dc, RECT{rect.left, rect.top, rect.right, rect.top + half}, colour1, mid, 1);
      GradientFill(dc, RECT{rect.left, rect.top + half, rect.right, rect.bottom}, colour2, mid, 1);
      return;
    }
    // A mode without a gradient uses the first colour that is set, and paints nothing if neither
    // is.
    default:
      if (colour1 != kUnset)
        Solid(dc, rect, colour1);
      else if (colour2 != kUnset)
        Solid(dc, rect, colour2);
  }
}

void CmTheme::GradientFill(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, int direction) {
  const bool across = direction == 0;
  const LONG steps = across ? rect.right - rect.left : rect.bottom - rect.top;
  for (LONG i = 0; i < steps; ++i) {
    const RECT line = across ? RECT{rect.left + i, rect.top, rect.left + i + 1, rect.bottom}
                             : RECT{rect.left, rect.top + i, rect.right, rect.top + i + 1};
    // Passing steps - 1 as the last step gives the final one-pixel line exactly colour2. An empty
    // or inverted rectangle has no steps and draws nothing.
    Solid(dc, line, Between(colour1, colour2, i, steps - 1));
  }
}

// Draws a horizontal gradient twice as wide as the rectangle into a strip, then copies a window of
// it for each column step, moved one pixel sideways and `ratio` pixels down. At 100 x 50 the ratio
// is 0.5, so the last copy starts at row 49.
void CmTheme::DiagonalFill(HDC dc, const RECT& rect, COLORREF colour1, COLORREF colour2, int direction) {
  const LONG width = rect.right - rect.left, height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return;
  const double ratio = static_cast<double>(height) / width;
  // A copy is at least as high as one column step moves down, so a tall,
  // narrow rectangle shows no stripes of what lay beneath.
  const LONG rows = std::max<LONG>(kStripRows, static_cast<LONG>(std::ceil(ratio)) + 1);
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn returns 1 only if the DC has a clip region. Copies can reach below the rectangle,
  // so the fill is clipped to it, and within the caller's own region where there is one.
  const bool clipped = GetClipRgn(dc, saved) == 1;
  HRGN clip = CreateRectRgnIndirect(&rect);
  if (clipped) CombineRgn(clip, clip, saved, RGN_AND);
  SelectClipRgn(dc, clip);
  // SelectClipRgn works on a copy of the region, so this handle can go at once.
  DeleteObject(clip);
  HDC strip = CreateCompatibleDC(dc);
  HBITMAP bits = CreateCompatibleBitmap(dc, 2 * width, rows);
  HGDIOBJ old = SelectObject(strip, bits);
  GradientFill(strip, RECT{0, 0, 2 * width, rows}, colour1, colour2, 0);
  for (LONG i = 0; i < width; ++i)
    BitBlt(dc, rect.left, rect.top + static_cast<LONG>(i * ratio), width, rows, strip, direction == 1 ? i : width - i, 0,
           SRCCOPY);
  // A bitmap must be out of the DC before it is deleted.
  SelectObject(strip, old);
  DeleteObject(bits);
  DeleteDC(strip);
  // Without an earlier region, null removes the temporary clip again.
  SelectClipRgn(dc, clipped ? saved : nullptr);
  DeleteObject(saved);
}

// ---- The form background ------------------------------------------------------------------

// Without a canvas (the engine) the build resolves the form font (the prompts'
// default) and makes the terminal font only.
void CmTheme::BuildBackground(bool force, bool repaint) {
  const BYTE size = IsTextMode() ? 0 : GetValue(THM_CUR_FONTSIZE);
  const BYTE style = GetValue(THM_CUR_FONTSTYLE);
  SetNumber(THM_BG_FONTSIZE, size);
  SetNumber(THM_BG_FONTSTYLE, style);
  m_nDisplayFlag = GetValue(THM_DISPLAY_FLAG);
  // Made before the canvas check so that it exists without a canvas too. Text mode sets the size
  // to 0, which becomes 10 points here.
  m_pTerminalFont = FindFont(u"Courier New", 0x409, size == 0 ? 10 : size, FONT_NORMAL);
  LONG width = 0, height = 0;
  if (!m_pCanvas || !m_pCanvas->GetClientSize(width, height)) return;
  CmImagePlacement placement;
  placement.fontSize = size;
  placement.fontStyle = style;
  placement.fill = GetValue(THM_CUR_BACKFILL);
  placement.imageAlign = GetValue(THM_CUR_IMAGEALIGN);
  placement.colour1 = GetColor(THM_CUR_BACKCOLOR1);
  placement.colour2 = GetColor(THM_CUR_BACKCOLOR2);
  placement.textColour = GetColor(THM_CUR_FORECOLOR);
  // A loaded image in slot 2 takes precedence over the theme's own in slot 1.
  CapiImage& image = m_Image2.IsLoaded() ? m_Image2 : m_Image1;
  placement.imageStamp = image.IsLoaded() ? image.GetLoadTime() : 0;
  // Must be worked out before KeepBuilt, which overwrites m_Built; afterwards the placement would
  // be compared with itself and look current.
  const bool rebuild = force || !IsBackgroundCurrent(placement, width, height);
  KeepBuilt(placement);
  if (!rebuild) return;
  DrawBackground(placement, image, width, height);
  if (repaint) m_pCanvas->Repaint();
}

void CmTheme::KeepBuilt(const CmImagePlacement& placement) {
  m_Built = placement;
  SetNumber(THM_BG_BACKCOLOR1, static_cast<LONG>(placement.colour1));
  SetNumber(THM_BG_BACKCOLOR2, static_cast<LONG>(placement.colour2));
  SetNumber(THM_BG_BACKFILL, placement.fill);
  SetNumber(THM_BG_FORECOLOR, static_cast<LONG>(placement.textColour));
  SetNumber(THM_BG_IMAGEALIGN, placement.imageAlign);
}

void CmTheme::DrawBackground(const CmImagePlacement& placement, CapiImage& image, LONG width, LONG height) {
  // The old bitmap goes first, so if creating the new one fails there is none, and the next build
  // finds the background not current and tries again.
  m_Background.Release();
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, width, height);
  if (!bitmap) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, width, height};
  FillRect(dc, all, placement.fill, placement.colour1, placement.colour2);
  if (image.IsLoaded() && placement.imageAlign > IMG_DISABLED) image.Draw(dc, all, placement.imageAlign, nullptr);
  // The bitmap is taken out of the DC before it is handed on, since GDI lets a bitmap be selected
  // into only one DC at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  m_Background.Attach(bitmap);
}

bool CmTheme::IsBackgroundCurrent(const CmImagePlacement& placement, LONG width, LONG height) const {
  HBITMAP bitmap = const_cast<CapiBitmap&>(m_Background).GetHandle();
  if (!bitmap) return false;
  // Only what shows in the bitmap is compared. A change of font or text colour alone is recorded
  // by KeepBuilt but causes no redraw.
  if (placement.imageAlign != m_Built.imageAlign || placement.fill != m_Built.fill ||
      placement.colour1 != m_Built.colour1 || placement.colour2 != m_Built.colour2 ||
      placement.imageStamp != m_Built.imageStamp)
    return false;
  BITMAP size{};
  if (GetObjectW(bitmap, sizeof size, &size) == 0) return true;  // unreadable: keep what there is
  return size.bmWidth == width && size.bmHeight == height;
}

// ---- Fonts --------------------------------------------------------------------------------

const CmThemeFont* CmTheme::GetFont(int size, int style) {
  if (size < 1) size = 10;
  return FindFont(GetString(THM_FONTNAME), m_lcid, size, style);
}

// Face, locale, size and style together identify a font. A miss makes it, so a repeated request
// gets the same pointer.
const CmThemeFont* CmTheme::FindFont(const WCHAR* face, LCID locale, int size, int style) {
  CstrBuf same(face);
  for (const auto& f : m_fonts)
    if (f->size == size && f->style == style && f->locale == locale && same.Equals(f->face.GetText(), false))
      return f.get();
  return MakeFont(face, locale, size, style);
}

const CmThemeFont* CmTheme::MakeFont(const WCHAR* face, LCID locale, int size, int style) {
  auto f = std::make_unique<CmThemeFont>();
  f->face.SetText(face);
  f->size = size;
  f->style = style;
  f->locale = locale;
  f->font = CapiFontCache::Shared().GetFont(face, locale, size, style, &f->height, &f->averageWidth);
  f->cellWidth = f->averageWidth;
  f->lineHeight = f->height + g_apiDPI.ScaleRound(1.0);
  // Character cells are 8 x 22 pixels at the reference size of 10 points.
  if (size != 10 && g_apiDPI.GetScale() > 0) {
    // 0.125 is one eighth, the reference cell width. At scale 1, a 20-point font 16 pixels wide
    // with a line height of 39 gives 16 / 8 = 2 across and 44 / 22 = 2 down.
    f->scaleX = f->averageWidth * 0.125 / g_apiDPI.GetScale();
    f->scaleY = (f->lineHeight + 5) / 22.0 / g_apiDPI.GetScale();
    // A font that reports no width would scale everything to nothing, so 1 is used instead.
    if (f->scaleX == 0) f->scaleX = 1.0;
    if (f->scaleY == 0) f->scaleY = 1.0;
  }
  m_fonts.push_back(std::move(f));
  // `f` is empty after the move, so the pointer comes from the list. It stays valid as the list
  // grows, because only the owning pointers move.
  return m_fonts.back().get();
}

void CmTheme::ApplyPromptFont(CmAppearance& block) {
  int size = block.fontSize;
  int style = block.fontStyle;
  // Zero in the block means inherit, and text mode overrides even a set value. The stored
  // text-mode size is 0, which GetFont then turns into 10.
  if (size == 0 || IsTextMode()) size = GetValue(THM_BG_FONTSIZE);
  if (style == 0 || IsTextMode()) style = GetValue(THM_BG_FONTSTYLE);
  block.font = GetFont(size, style);
}
