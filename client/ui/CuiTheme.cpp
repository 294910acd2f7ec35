/*
 * Stores theme properties by id and turns them into what controls draw with: colours, draw styles,
 * skins, backgrounds, fonts and text sizes. Values enter through SetValue; GetByte and GetColor
 * read them back with fallbacks, and the style and font lookups build on those two. Renderers,
 * fonts and the measuring context are made on first use and kept. Whatever a renderer was built
 * from (highlight colour, skin bytes, direction) therefore has to drop the renderers when it
 * changes, which also ends the skin pointers handed out before.
 */
#include "client/ui/CuiTheme.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiGdi.h"
#include "common/CbyteBuf.h"
#include "interfaces/ThemeProps.h"
#include "platform/kernel/Locale.h"
#include "platform/base/Utf16.h"
#include "platform/ui/Ui.h"

// A copy of one theme value. `type` tells which field counts; bytes, words, colours and other
// whole numbers share `integer`.
struct CuiTheme::Stored {
  DWORD type = CuiThemeValue::kEmpty;
  DWORD integer = 0;
  double number = 0;
  bool flag = false;
  std::u16string text;
  std::vector<BYTE> bytes;
};

namespace {

// The properties of a theme section a draw style falls back to.
struct Section {
  DWORD back1, back2, fill, fore;
};

constexpr Section kForm{THM_TITLE_BACKCOLOR1, THM_TITLE_BACKCOLOR2, THM_TITLE_BACKFILL, THM_FORM_FORECOLOR};
constexpr Section kButton{THM_BUTTON_BACKCOLOR1, THM_BUTTON_BACKCOLOR2, THM_BUTTON_BACKFILL, THM_BUTTON_FORECOLOR};
constexpr Section kButtonDown{THM_BUTTONDOWN_BACKCOLOR1, THM_BUTTONDOWN_BACKCOLOR2, THM_BUTTONDOWN_BACKFILL,
                              THM_BUTTONDOWN_FORECOLOR};
constexpr Section kField{THM_FIELD_BACKCOLOR1, THM_FIELD_BACKCOLOR2, THM_FIELD_BACKFILL, THM_FIELD_FORECOLOR};
constexpr Section kFieldButton{THM_FIELDBUTTON_BACKCOLOR1, THM_FIELDBUTTON_BACKCOLOR2, THM_FIELDBUTTON_BACKFILL,
                               THM_FIELDBUTTON_FORECOLOR};
constexpr Section kFieldButtonDown{THM_FIELDBUTTONDOWN_BACKCOLOR1, THM_FIELDBUTTONDOWN_BACKCOLOR2,
                                   THM_FIELDBUTTONDOWN_BACKFILL, THM_FIELDBUTTONDOWN_FORECOLOR};
constexpr Section kList{THM_LIST_BACKCOLOR1, THM_LIST_BACKCOLOR2, THM_LIST_BACKFILL, THM_LIST_FORECOLOR};
constexpr Section kMenu{THM_MENU_BACKCOLOR1, THM_MENU_BACKCOLOR2, THM_MENU_BACKFILL, THM_MENU_FORECOLOR};

// Linear step from a to b, channel by channel: 0 towards 200 at 1 of 4 gives 50. A den of 0, as
// from a fill one pixel wide, gives a instead of dividing by zero.
COLORREF Mix(COLORREF a, COLORREF b, LONG num, LONG den) {
  if (den <= 0) return a;
  auto m = [&](int x, int y) { return static_cast<BYTE>(x + (y - x) * num / den); };
  return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

}  // namespace

CuiTheme::CuiTheme(IappThemeHost* host) : m_pHost(host) {}

CuiTheme::~CuiTheme() {
  if (m_hBackground) DeleteObject(m_hBackground);
  if (m_hMeasureDC) DeleteDC(m_hMeasureDC);
}

// ---- Properties ------------------------------------------------------------------

void CuiTheme::Load(const WCHAR* record) {
  CmThemeValues read;
  read.LoadValues(record ? record : u"", false);
  // The new record replaces the old one entirely except for ids with 0xFF in the high word. The
  // iterator must come from erase, since the erased one is no longer valid.
  for (auto it = m_values.begin(); it != m_values.end();)
    it = (it->first >> 16) == 0xFF ? std::next(it) : m_values.erase(it);
  m_renderers.clear();
  m_themeImage.ReleaseImage();
  for (const CmThemeProp* p = CmThemeProp::Begin(); p != CmThemeProp::End(); ++p) {
    if ((p->id >> 16) == 0xFF) continue;  // the form's, kept above
    CuiThemeValue v;
    const LONG n = read.GetLong(p->id);
    switch (p->kind) {
      case CmThemeProp::kText:
        // An empty text is not stored, so a later GetValue reports it as missing and readers such
        // as GetFont use their own default.
        if (!*read.GetString(p->id)) continue;
        v.SetText(read.GetString(p->id));
        break;
      case CmThemeProp::kBool: v.SetBool(n != 0); break;
      case CmThemeProp::kByte: v.SetByte(static_cast<BYTE>(n)); break;
      default: v.SetUInt(static_cast<DWORD>(n)); break;
    }
    SetValue(p->id, v);
  }
}

void CuiTheme::SetValue(DWORD id, CuiThemeValue& v, bool notify) {
  auto s = std::make_unique<Stored>();
  s->type = v.GetType();
  switch (s->type) {
    case CuiThemeValue::kDouble: s->number = v.GetDouble(); break;
    case CuiThemeValue::kBool: s->flag = v.GetBool(); break;
    case CuiThemeValue::kText:
    case CuiThemeValue::kAnsiText: s->text = v.GetText(); break;
    case CuiThemeValue::kBytes:
      if (SAFEARRAY* a = v.GetBytes()) {
        void* data = nullptr;
        LONG ub = -1;
        SafeArrayGetUBound(a, 1, &ub);
        if (ub >= 0 && SUCCEEDED(SafeArrayAccessData(a, &data))) {
          // The upper bound is inclusive: a bound of 3 means 4 bytes. When the array is empty or
          // cannot be accessed, the value is still stored, with no bytes.
          s->bytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + ub + 1);
          SafeArrayUnaccessData(a);
        }
      }
      break;
    default: s->integer = v.GetUInt(); break;
  }
  m_values[id] = std::move(s);
  // What depends on the highlight colour or the skins is rebuilt.
  if (notify && (id == THM_FOCUSCOLOR || (id >> 16) == (THM_STYLE_BUTTON >> 16))) m_renderers.clear();
}

// `out` is cleared first, so a caller that ignores the result sees an empty value and not one left
// from an earlier lookup. Types without a case of their own come back through SetColor.
bool CuiTheme::GetValue(DWORD id, CuiThemeValue& out) const {
  out.Clear();
  auto it = m_values.find(id);
  if (it == m_values.end()) return false;
  const Stored& s = *it->second;
  switch (s.type) {
    case CuiThemeValue::kDouble: out.SetDouble(s.number); break;
    case CuiThemeValue::kBool: out.SetBool(s.flag); break;
    case CuiThemeValue::kByte: out.SetByte(static_cast<BYTE>(s.integer)); break;
    case CuiThemeValue::kWord: out.SetWord(static_cast<WORD>(s.integer)); break;
    case CuiThemeValue::kText:
    case CuiThemeValue::kAnsiText: out.SetText(s.text.c_str()); break;
    case CuiThemeValue::kBytes: {
      SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(s.bytes.size()));
      void* data = nullptr;
      if (a && SUCCEEDED(SafeArrayAccessData(a, &data))) {
        if (!s.bytes.empty()) std::memcpy(data, s.bytes.data(), s.bytes.size());
        SafeArrayUnaccessData(a);
      }
      out.SetBytes(a);
      break;
    }
    case CuiThemeValue::kEmpty: break;
    default: out.SetColor(s.integer); break;
  }
  return true;
}

void CuiTheme::SetByte(DWORD id, BYTE value) {
  CuiThemeValue v;
  v.SetByte(value);
  SetValue(id, v, true);
}

void CuiTheme::SetColor(DWORD id, COLORREF value) {
  CuiThemeValue v;
  v.SetColor(value);
  SetValue(id, v, true);
}

BYTE CuiTheme::GetByte(DWORD id) const {
  CuiThemeValue v;
  // Zero counts as unset, so a stored 0 falls through just like a missing value. The search ends
  // at the first non-zero byte, at id 0 or after eight lookups, so a chain that loops cannot hang
  // it.
  for (int guard = 0; id && guard < 8; ++guard) {
    GetValue(id, v);
    if (BYTE b = v.GetByte()) return b;
    id = CmThemeProp::ByteChain(id);
  }
  return 0;
}

bool CuiTheme::GetBool(DWORD id) const {
  CuiThemeValue v;
  return GetValue(id, v) && v.GetUInt() == BOOL_TRUE;
}

COLORREF CuiTheme::GetColor(DWORD id) const {
  CuiThemeValue v;
  if (GetValue(id, v) && v.GetUInt() != kColorUnset) return v.GetUInt();
  // Unlike GetByte this follows a single fallback: own value, then `next`, then the fixed colour
  // `last`. Without a chain entry the result is kColorUnset, which callers must be ready for, as
  // Fill is.
  DWORD next = 0, last = kColorUnset;
  if (!CmThemeProp::ColorChain(id, next, last)) return kColorUnset;
  if (GetValue(next, v) && v.GetUInt() != kColorUnset) return v.GetUInt();
  return last;
}

// ---- Modes ------------------------------------------------------------------------

void CuiTheme::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
  // The direction is given to a skin when it is loaded, so existing renderers would keep the old
  // one.
  m_renderers.clear();
}

void CuiTheme::SetSkinBytes(std::vector<BYTE> bytes) {
  m_skinBytes = std::move(bytes);
  m_renderers.clear();
}

// ---- Draw styles and renderers ------------------------------------------------------

void CuiTheme::ResolveDrawStyle(int type, DWORD state, const CuiAppearance& block, CuiDrawStyle& out,
                                CuiDrawStyle* second, const CuiDrawStyle* parentForm) {
  out.Reset();
  out.m_rect = block.rect;
  if (second) {
    second->Reset();
    second->m_rect = block.rect;
  }
  // Plain mode takes nothing from the block except its rectangle.
  if (m_bPlain) {
    out.SetPlain(GetColor(THM_CUR_BACKCOLOR1), GetColor(THM_CUR_FORECOLOR));
    if (second) second->SetPlain(out.m_crBack1, out.m_crFore);
    return;
  }
  out.FromDefinition(block);
  out.m_crHighlight = GetColor(THM_FOCUSCOLOR);
  // Fills gaps only: a fill of 0 or a colour of kColorUnset means not set, and anything else the
  // element chose is left alone.
  auto apply = [&](CuiDrawStyle& s, const Section& sec) {
    if (s.m_bBackFill == 0) s.m_bBackFill = GetByte(sec.fill);
    if (s.m_crBack1 == kColorUnset) s.m_crBack1 = GetColor(sec.back1);
    if (s.m_crBack2 == kColorUnset) s.m_crBack2 = GetColor(sec.back2);
    if (s.m_crFore == kColorUnset) s.m_crFore = GetColor(sec.fore);
  };
  const bool pressed = (state & kStatePressed) != 0;
  switch (type) {
    case kCtlForm: apply(out, kForm); break;
    case kCtlButton: apply(out, pressed ? kButtonDown : kButton); break;
    case kCtlListBox:
    case kCtlMultiList: apply(out, kList); break;
    case kCtlListView: apply(out, kMenu); break;
    case kCtlLabel:
    case kCtlFrame:
    // These types have no theme section of their own. Without a parent form they keep just what
    // the definition gave them.
    case kCtlType17:
      if (parentForm) out.InheritFrom(*parentForm);
      break;
    default:
      apply(out, kField);
      if (second) {
        second->m_crHighlight = out.m_crHighlight;
        second->m_bBorderStyle = GetByte(THM_FIELDBUTTON_BORDERSTYLE);
        apply(*second, pressed ? kFieldButtonDown : kFieldButton);
      }
      break;
  }
  // Border style 0 takes the theme's. Then 1 and 2 are visible and skinned, 3 is visible without a
  // skin, 4 has both or neither by kStateBorderFlag, and 5 or more has neither. If the theme gives
  // 0 as well, the result is visible and skinned.
  auto flags = [&](CuiDrawStyle& s) {
    if (s.m_bBorderStyle == 0) s.m_bBorderStyle = GetByte(THM_BORDERSTYLE);
    if (s.m_bBorderStyle == 4) {
      s.m_bVisible = s.m_bSkinned = (state & kStateBorderFlag) ? 1 : 0;
    } else {
      s.m_bVisible = s.m_bBorderStyle < 4 ? 1 : 0;
      s.m_bSkinned = s.m_bBorderStyle < 3 ? 1 : 0;
    }
    if (type == kCtlImage && (s.m_bBorderStyle == 3 || s.m_bBorderStyle == 5)) s.m_bVisible = 0;
  };
  flags(out);
  if (second && type != kCtlForm && type != kCtlButton) flags(*second);
}

// The element's own style id wins when it is not 0; types without a case share the field style.
int CuiTheme::StyleIdFor(int type, BYTE themeStyle) const {
  if (themeStyle) return themeStyle;
  switch (type) {
    case kCtlForm: return GetByte(THM_STYLE_FORM);
    case kCtlButton: return GetByte(THM_STYLE_BUTTON);
    case kCtlLabel: return GetByte(THM_STYLE_LABEL);
  }
  return GetByte(THM_STYLE_FIELD);
}

CuiStyleRenderer* CuiTheme::GetRenderer(int styleId) {
  for (auto& r : m_renderers)
    if (r->StyleId() == styleId) return r.get();
  // Held by unique_ptr, so pointers returned earlier stay valid when the vector grows; they end
  // only when the renderers are cleared. Without skin bytes a null pointer is passed, which
  // selects the program's resource.
  m_renderers.push_back(std::make_unique<CuiStyleRenderer>(m_bRightToLeft, styleId, GetColor(THM_FOCUSCOLOR),
                                                           m_skinBytes.empty() ? nullptr : m_skinBytes.data(),
                                                           m_skinBytes.size()));
  return m_renderers.back().get();
}

CuiSkin* CuiTheme::GetStyleRenderer(int type, const CuiAppearance& block, int part) {
  return GetStyleRendererById(StyleIdFor(type, block.themeStyle), part);
}

CuiSkin* CuiTheme::GetStyleRendererById(int styleId, int part) {
  // Checked before GetRenderer, so a part that does not exist never causes eight skins to be
  // loaded.
  if (part < 0 || part > 5) return nullptr;
  return GetRenderer(styleId)->Part(part);
}

// ---- Fills and backgrounds ------------------------------------------------------------

void CuiTheme::Fill(HDC dc, const RECT& r, BYTE mode, COLORREF c1, COLORREF c2) {
  // One unset colour takes the value of the other, which makes them equal and leads to the flat
  // fill below. Only when both are unset does the last-resort colour apply.
  if (c1 == kColorUnset) c1 = c2;
  if (c2 == kColorUnset) c2 = c1;
  if (c1 == kColorUnset) c1 = c2 = CmThemeValues::kLastResortBack;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  if (mode <= GRADFILL_NONE || mode > GRADFILL_VERT_SPLIT || c1 == c2) {
    FillRect(dc, r, c1);
    return;
  }
  switch (mode) {
    case GRADFILL_HORZ:
      // Dividing by w - 1 makes the last column exactly c2: for w = 5 the steps are 0/4 to 4/4.
      for (LONG x = 0; x < w; ++x) FillRect(dc, RECT{r.left + x, r.top, r.left + x + 1, r.bottom}, Mix(c1, c2, x, w - 1));
      return;
    case GRADFILL_VERT:
      for (LONG y = 0; y < h; ++y) FillRect(dc, RECT{r.left, r.top + y, r.right, r.top + y + 1}, Mix(c1, c2, y, h - 1));
      return;
    case GRADFILL_VERT_SPLIT: {
      const LONG half = std::max<LONG>(1, h / 2);
      for (LONG y = 0; y < h; ++y) {
        LONG d = y < half ? y : h - 1 - y;
        FillRect(dc, RECT{r.left, r.top + y, r.right, r.top + y + 1}, Mix(c1, c2, d, half - 1));
      }
      return;
    }
  }
  // Diagonals in runs of a few pixels: the colour changes slowly aLONG a row.
  const LONG run = 4, span = (w - 1) + (h - 1);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; x += run) {
      // Mode 4 runs from the top left to the bottom right, the other diagonal from the top right
      // to the bottom left. Each run takes the colour of its first pixel. For 9 x 3 in mode 4,
      // span is 10, so the top left gets 0/10 and x = 8, y = 2 gets 10/10.
      LONG aLONG = mode == 4 ? x + y : (w - 1 - x) + y;
      FillRect(dc, RECT{r.left + x, r.top + y, r.left + std::min<LONG>(w, x + run), r.top + y + 1}, Mix(c1, c2, aLONG, span));
    }
  }
}

// Takes ownership of the bitmap and frees the one before; null just drops it.
void CuiTheme::SetBackgroundBitmap(HBITMAP bitmap) {
  if (m_hBackground) DeleteObject(m_hBackground);
  m_hBackground = bitmap;
}

void CuiTheme::ResetBackground(bool repaint) {
  // Must come first: FillBackground copies m_hBackground when there is one, so the new background
  // would otherwise be made from the old.
  SetBackgroundBitmap(nullptr);
  RECT all{};
  if (m_hCanvas && IsWindow(m_hCanvas) && GetClientRect(m_hCanvas, &all) && all.right > 0 && all.bottom > 0) {
    // Made whole before it is kept: a background half drawn is never copied.
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, all.right, all.bottom);
    HDC dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
    if (dc) {
      HGDIOBJ old = SelectObject(dc, bitmap);
      FillBackground(dc, all, false);
      DrawBackgroundImage(dc, all);
      // A bitmap can be selected into only one device context at a time, and PaintBackground
      // selects this one for every copy.
      SelectObject(dc, old);
      DeleteDC(dc);
      SetBackgroundBitmap(bitmap);
    } else if (bitmap) {
      DeleteObject(bitmap);
    }
  }
  if (repaint && m_hCanvas && IsWindow(m_hCanvas)) InvalidateRect(m_hCanvas, nullptr, FALSE);
}

void CuiTheme::ReloadImages() {
  CuiThemeValue name;
  CbyteBuf bytes;
  if (m_pHost && GetValue(THM_FORM_IMAGE, name) && name.GetType() == CuiThemeValue::kText && *name.GetText())
    m_pHost->LoadThemeObject(name.GetText(), bytes);
  SetThemeImage(bytes);
  // A prepared background shows the picture it was made with: it is made
  // again with the new one.
  if (m_hBackground) ResetBackground(false);
}

void CuiTheme::LoadSlot(CapiImage& slot, const CbyteBuf& bytes) {
  slot.ReleaseImage();
  if (bytes.GetLength() > 0) slot.LoadFromBytes(bytes.GetBuffer(), static_cast<int>(bytes.GetLength()));
}

void CuiTheme::DrawBackgroundImage(HDC dc, const RECT& rect) {
  // The form's own image hides the theme's; they are never drawn together.
  CapiImage& image = m_formImage.IsLoaded() ? m_formImage : m_themeImage;
  const BYTE placement = GetByte(THM_CUR_IMAGEALIGN);
  if (image.IsLoaded() && placement > CapiImage::kNone) image.Draw(dc, rect, placement, nullptr);
}

void CuiTheme::PaintBackground(HDC dc, const RECT& rect, POINT origin) {
  if (m_hBackground) {
    HDC src = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(src, m_hBackground);
    BitBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, src, origin.x, origin.y, SRCCOPY);
    SelectObject(src, old);
    DeleteDC(src);
    return;
  }
  COLORREF c = m_back[0].m_crColor1;
  if (c == kColorUnset) c = m_back[0].m_crColor2;
  if (c == kColorUnset) c = CmThemeValues::kLastResortBack;
  FillRect(dc, rect, c);
}

void CuiTheme::FillBackground(HDC dc, const RECT& rect, bool mapped, POINT offset) {
  // The point of the prepared bitmap that matches the top left of `rect`. When `mapped`, `offset`
  // shifts it: a rect.left of 10 with an offset of 30 copies from x = 40. Without a prepared
  // bitmap it is not used and the gradient spans `rect` itself.
  POINT origin{rect.left + (mapped ? offset.x : 0), rect.top + (mapped ? offset.y : 0)};
  if (m_hBackground) {
    PaintBackground(dc, rect, origin);
    return;
  }
  Fill(dc, rect, m_back[0].m_bBackFill ? m_back[0].m_bBackFill : GetByte(THM_CUR_BACKFILL),
       m_back[0].m_crColor1 != kColorUnset ? m_back[0].m_crColor1 : GetColor(THM_CUR_BACKCOLOR1),
       m_back[0].m_crColor2 != kColorUnset ? m_back[0].m_crColor2 : GetColor(THM_CUR_BACKCOLOR2));
}

// ---- Cells and text ------------------------------------------------------------------------

int CuiTheme::ColumnToX(double column) const { return g_apiDPI.ScaleRound(column * m_dCellWidth); }
int CuiTheme::RowToY(double row) const { return g_apiDPI.ScaleRound(row * m_dCellHeight); }
// Truncates: with cells 8 wide, x = 23 is column 2. A width of 0 gives column 0 instead of a
// division by zero.
int CuiTheme::XToColumn(int x) const { return m_dCellWidth > 0 ? static_cast<int>(x / m_dCellWidth) : 0; }
int CuiTheme::YToRow(int y) const { return m_dCellHeight > 0 ? static_cast<int>(y / m_dCellHeight) : 0; }

UINT CuiTheme::DrawTextFormat(BYTE alignment, bool multiline, BYTE autosize) {
  // The alignment goes in unchanged. `multiline` matters only for autosize 0 to 2; 4 and 6 have
  // fixed flags, and other values add none. Alignment 2 with autosize 1 on a single line gives
  // 0x826.
  UINT f = alignment | 0x800u;
  if (autosize <= 2)
    f |= multiline ? 0x10u : 0x24u;
  else if (autosize == 4)
    f |= 0x11u;
  else if (autosize == 6)
    f |= 0x10u;
  return f;
}

CuiFont* CuiTheme::GetFont(int size, DWORD style) {
  CuiThemeValue face;
  GetValue(THM_FONTNAME, face);
  const WCHAR* name = face.GetType() == CuiThemeValue::kText && *face.GetText() ? face.GetText() : u"Microsoft Sans Serif";
  return GetFontByFace(name, 0, size, style);
}

void CuiTheme::RemakeFonts() {
  for (auto& f : m_fonts) {
    // Copied because Create is called on the object that owns the face name: the argument must not
    // point into a string that Create may replace. The font objects stay in place, so pointers to
    // them remain valid.
    const CstrBuf face(f->m_sFace);
    f->Create(face.GetText(), f->m_lcid, f->m_nSize, f->m_dwFlags);
  }
}

CuiFont* CuiTheme::GetFontByFace(const WCHAR* face, BYTE charset, int size, DWORD style) {
  (void)charset;
  if (!face || !*face) face = u"Microsoft Sans Serif";
  if (size < 1) size = 10;
  const LCID locale = m_lcid ? m_lcid : vx::GetProcessLocale();
  // A font is shared when size, style, locale and face (ignoring case) all match. The charset
  // plays no part. Callers borrow the pointer; the theme owns the font.
  for (auto& f : m_fonts)
    if (f->m_nSize == size && f->m_dwFlags == style && f->m_lcid == locale &&
        WStrCmpI(f->m_sFace.GetText(), face) == 0)
      return f.get();
  auto font = std::make_unique<CuiFont>();
  font->Create(face, locale, size, style);
  m_fonts.push_back(std::move(font));
  return m_fonts.back().get();
}

CuiFont* CuiTheme::GetFontWithDelta(int size, DWORD style, int delta) {
  // Size 0 becomes 10 before the delta is added, so 0 with -2 gives 8. A sum below 1 is turned
  // into 10 by GetFontByFace.
  return GetFont((size ? size : 10) + delta, style);
}

CuiFont* CuiTheme::GetFontByKind(int kind) {
  switch (kind) {
    case kFontTerminal: return GetFontByFace(u"Courier New", 0, 10, 0);
    case kFontCommandBar: return GetFont(GetByte(THM_STRIP_FONTSIZE), GetByte(THM_STRIP_FONTSTYLE));
    default: return GetFont(10, 0);
  }
}

CuiFont* CuiTheme::ResolveFont(CuiAppearance& block) { return ResolveWith(block, THM_CUR_FONTSIZE, THM_CUR_FONTSTYLE); }

CuiFont* CuiTheme::ResolveTitleFont(CuiAppearance& block) {
  return ResolveWith(block, THM_TITLE_FONTSIZE, THM_TITLE_FONTSTYLE);
}

CuiFont* CuiTheme::ResolveWith(CuiAppearance& block, DWORD sizeId, DWORD styleId) {
  const bool plain = m_bPlain;
  // In plain mode the block's own size and style are ignored; otherwise 0 in either means the
  // theme's value.
  const int size = plain || block.fontSize == 0 ? GetByte(sizeId) : block.fontSize;
  const DWORD style = plain || block.fontStyle == 0 ? GetByte(styleId) : block.fontStyle;
  block.font = GetFont(size, style);
  return block.font;
}

CuiFont* CuiTheme::GetListFont(int size, DWORD style, int delta) {
  if (size == 0) size = GetByte(THM_SEARCH_FONTSIZE);
  return GetFont((size ? size : 10) + delta, style);
}

void CuiTheme::TextExtent(CuiFont* font, const WCHAR* text, SIZE& out) {
  out = SIZE{0, 0};
  if (!text || !*text) return;
  if (!m_hMeasureDC) m_hMeasureDC = CreateCompatibleDC(nullptr);
  if (!m_hMeasureDC) return;
  const std::u16string_view view(text);
  HFONT handle = font ? font->GetHandle() : nullptr;
  // The font is selected only to measure: summing known advances needs no
  // device context.
  auto measure = [&](auto&& run) {
    // The previous font is put back after measuring, because a font still selected into a context
    // cannot be deleted and this context is kept between calls.
    HGDIOBJ old = handle ? SelectObject(m_hMeasureDC, handle) : nullptr;
    const bool done = run();
    if (old) SelectObject(m_hMeasureDC, old);
    return done;
  };
  SIZE s{};
  // Codes 32 to 127 match the 96 entries of m_advances, indexed by c - 32: 'A' (65) is entry 33.
  // One character outside that range sends the whole text to GetTextExtentPoint32W.
  const bool ascii = std::all_of(view.begin(), view.end(), [](WCHAR c) { return c >= 32 && c < 128; });
  if (ascii && handle) {
    // Lists measure every cell at each layout: printable ASCII is summed
    // from advances measured once per font handle (the fonts have no
    // kerning); other texts are measured whole.
    if (font->m_advances.empty()) {
      measure([&] {
        font->m_advances.resize(96);
        for (WCHAR c = 32; c < 128; ++c) {
          SIZE one{};
          GetTextExtentPoint32W(m_hMeasureDC, &c, 1, &one);
          font->m_advances[c - 32] = one.cx;
        }
        return true;
      });
    }
    for (WCHAR c : view) s.cx += font->m_advances[c - 32];
    s.cy = font->m_nTextHeight;
  } else if (!measure([&] {
               return GetTextExtentPoint32W(m_hMeasureDC, text, static_cast<int>(view.size()), &s) != FALSE;
             })) {
    return;
  }
  // Two design pixels of room are added to the width. Empty text and failed measuring return
  // earlier, so they stay at 0 x 0.
  out = SIZE{s.cx + g_apiDPI.ScaleRound(2), s.cy};
}

int CuiTheme::TextWidth(CuiFont* font, const WCHAR* text) {
  SIZE s{};
  TextExtent(font, text, s);
  return s.cx;
}

int CuiTheme::TextHeight(CuiFont* font, const WCHAR* text, int width, UINT format) {
  const int lineHeight = font ? font->m_nLineHeight : 0;
  if (!text || !*text) return lineHeight;
  if (!m_hMeasureDC) m_hMeasureDC = CreateCompatibleDC(nullptr);
  if (!m_hMeasureDC) return lineHeight;
  HGDIOBJ old = font && font->GetHandle() ? SelectObject(m_hMeasureDC, font->GetHandle()) : nullptr;
  // DT_CALCRECT draws nothing: DrawTextW only works out the height needed at this width, which is
  // kept at 1 or more.
  RECT r{0, 0, std::max(width, 1), 0};
  const int h = DrawTextW(m_hMeasureDC, text, -1, &r, format | DT_CALCRECT);
  if (old) SelectObject(m_hMeasureDC, old);
  // Never below one line of the font: a row holds at least that.
  return std::max(h, lineHeight);
}

void CuiTheme::SetLocale(LCID locale) {
  // 0 is stored as it is and stands for the process locale, both here and in GetFontByFace. Fonts
  // already made keep the locale they were created with.
  m_lcid = locale;
  WCHAR text[16] = {};
  CstrBuf page;
  if (GetLocaleInfoW(locale ? locale : vx::GetProcessLocale(), LOCALE_IDEFAULTANSICODEPAGE, text, 16))
    page.SetText(text);
  m_nCodePage = static_cast<UINT>(page.ToLong());
}

void CuiTheme::UpdateMetrics() {
  // Fonts are remade before the cell size is set, because the cell takes its factors from the
  // terminal font. Factors of 1.25 would give a cell of 10 x 27.5.
  for (auto& f : m_fonts) {
    const CstrBuf face(f->m_sFace.GetText());
    f->Create(face.GetText(), f->m_lcid, f->m_nSize, f->m_dwFlags);
  }
  // The cell is the design cell of size 10 (8 x 22) in the terminal font's
  // proportions; for the usual size-10 terminal font it stays 8 x 22.
  if (CuiFont* terminal = GetFontByKind(kFontTerminal))
    SetCellSize(8.0 * terminal->m_dFactorX, 22.0 * terminal->m_dFactorY);
}
