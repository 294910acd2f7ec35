#include "client/ui/CuiTheme.h"

#include <algorithm>
#include <cstring>

#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiGdi.h"
#include "interfaces/ThemeProps.h"

struct CuiTheme::Stored {
  DWORD type = CuiThemeValue::kEmpty;
  DWORD integer = 0;
  double number = 0;
  bool flag = false;
  std::u16string text;
  std::vector<BYTE> bytes;
};

namespace {

// Where a byte property looks while it is 0.
DWORD NextByteInChain(DWORD id) {
  switch (id) {
    case 0xB0003: return 0x40003;
    case 0x40005: return 0xFF0004;
    case 0xFF0004: return 0x30004;
    case 0xFF0003: return 0x30003;
    case 0xFF0005: return 0x30005;
  }
  return 0;
}

// Where a colour property looks while it is unset, and what it ends with.
DWORD NextColorInChain(DWORD id, COLORREF* last) {
  switch (id) {
    case 0xFF0001: case 0x130001: *last = 0x202020; return 0x30001;
    case 0xFF0002: case 0x130002: *last = 0x202020; return 0x30002;
    case 0xFF0006: case 0x130006: *last = 0xFFFFFF; return 0x30006;
  }
  return 0;
}

// The properties of a theme section a draw style falls back to.
struct Section {
  DWORD back1, back2, fill, fore;
};

constexpr Section kForm{0x40001, 0x40002, 0x40003, 0x30006};
constexpr Section kButton{0x50001, 0x50002, 0x50003, 0x50004};
constexpr Section kButtonDown{0x60001, 0x60002, 0x60003, 0x60004};
constexpr Section kField{0x70001, 0x70002, 0x70003, 0x70004};
constexpr Section kFieldButton{0x80001, 0x80002, 0x80004, 0x80005};
constexpr Section kFieldButtonDown{0x90001, 0x90002, 0x90003, 0x90004};
constexpr Section kList{0xA0001, 0xA0002, 0xA0003, 0xA0004};
constexpr Section kMenu{0xD0003, 0xD0004, 0xD0005, 0xD000D};

COLORREF Mix(COLORREF a, COLORREF b, LONG num, LONG den) {
  if (den <= 0) return a;
  auto m = [&](int x, int y) { return static_cast<BYTE>(x + (y - x) * num / den); };
  return RGB(m(GetRValue(a), GetRValue(b)), m(GetGValue(a), GetGValue(b)), m(GetBValue(a), GetBValue(b)));
}

}  // namespace

CuiTheme::CuiTheme() = default;

CuiTheme::~CuiTheme() {
  if (m_hBackground) DeleteObject(m_hBackground);
}

// ---- Properties ------------------------------------------------------------------

void CuiTheme::Load(const WCHAR* record) {
  CmThemeValues read;
  read.LoadValues(record ? record : u"", false);
  m_values.clear();
  m_renderers.clear();
  for (const CmThemeProp* p = CmThemeProp::Begin(); p != CmThemeProp::End(); ++p) {
    CuiThemeValue v;
    const LONG n = read.GetLong(p->id);
    switch (p->kind) {
      case CmThemeProp::kText:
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
          s->bytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + ub + 1);
          SafeArrayUnaccessData(a);
        }
      }
      break;
    default: s->integer = v.GetUInt(); break;
  }
  m_values[id] = std::move(s);
  // What depends on the highlight colour or the skins is rebuilt.
  if (notify && (id == 0x20002 || (id >> 16) == 1)) m_renderers.clear();
}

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
  for (int guard = 0; id && guard < 8; ++guard) {
    GetValue(id, v);
    if (BYTE b = v.GetByte()) return b;
    id = NextByteInChain(id);
  }
  return 0;
}

COLORREF CuiTheme::GetColor(DWORD id) const {
  CuiThemeValue v;
  COLORREF last = kColorUnset;
  for (int guard = 0; id && guard < 8; ++guard) {
    if (GetValue(id, v) && v.GetUInt() != kColorUnset) return v.GetUInt();
    id = NextColorInChain(id, &last);
  }
  return last;
}

// ---- Modes ------------------------------------------------------------------------

void CuiTheme::SetRightToLeft(bool on) {
  m_bRightToLeft = on;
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
  if (m_bPlain) {
    out.SetPlain(GetColor(0xFF0001), GetColor(0xFF0006));
    if (second) second->SetPlain(out.m_crBack1, out.m_crFore);
    return;
  }
  out.FromDefinition(block);
  out.m_crHighlight = GetColor(0x20002);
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
    case kCtlType17:
      if (parentForm) out.InheritFrom(*parentForm);
      break;
    default:
      apply(out, kField);
      if (second) {
        second->m_crHighlight = out.m_crHighlight;
        second->m_bBorderStyle = GetByte(0x80003);
        apply(*second, pressed ? kFieldButtonDown : kFieldButton);
      }
      break;
  }
  auto flags = [&](CuiDrawStyle& s) {
    if (s.m_bBorderStyle == 0) s.m_bBorderStyle = GetByte(0x20001);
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

int CuiTheme::StyleIdFor(int type, BYTE themeStyle) const {
  if (themeStyle) return themeStyle;
  switch (type) {
    case kCtlForm: return GetByte(0x10004);
    case kCtlButton: return GetByte(0x10002);
    case kCtlLabel: return GetByte(0x10005);
  }
  return GetByte(0x10003);
}

CuiStyleRenderer* CuiTheme::GetRenderer(int styleId) {
  for (auto& r : m_renderers)
    if (r->StyleId() == styleId) return r.get();
  m_renderers.push_back(std::make_unique<CuiStyleRenderer>(m_bRightToLeft, styleId, GetColor(0x20002),
                                                           m_skinBytes.empty() ? nullptr : m_skinBytes.data(),
                                                           m_skinBytes.size()));
  return m_renderers.back().get();
}

CuiSkin* CuiTheme::GetStyleRenderer(int type, const CuiAppearance& block, int part) {
  return GetStyleRendererById(StyleIdFor(type, block.themeStyle), part);
}

CuiSkin* CuiTheme::GetStyleRendererById(int styleId, int part) {
  if (part < 0 || part > 5) return nullptr;
  return GetRenderer(styleId)->Part(part);
}

// ---- Fills and backgrounds ------------------------------------------------------------

void CuiTheme::Fill(HDC dc, const RECT& r, BYTE mode, COLORREF c1, COLORREF c2) {
  if (c1 == kColorUnset) c1 = c2;
  if (c2 == kColorUnset) c2 = c1;
  if (c1 == kColorUnset) c1 = c2 = 0x202020;
  const LONG w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  if (mode <= 1 || mode > 6 || c1 == c2) {
    FillRect(dc, r, c1);
    return;
  }
  switch (mode) {
    case 2:
      for (LONG x = 0; x < w; ++x) FillRect(dc, RECT{r.left + x, r.top, r.left + x + 1, r.bottom}, Mix(c1, c2, x, w - 1));
      return;
    case 3:
      for (LONG y = 0; y < h; ++y) FillRect(dc, RECT{r.left, r.top + y, r.right, r.top + y + 1}, Mix(c1, c2, y, h - 1));
      return;
    case 6: {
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
      LONG aLONG = mode == 4 ? x + y : (w - 1 - x) + y;
      FillRect(dc, RECT{r.left + x, r.top + y, r.left + std::min<LONG>(w, x + run), r.top + y + 1}, Mix(c1, c2, aLONG, span));
    }
  }
}

void CuiTheme::SetBackgroundBitmap(HBITMAP bitmap) {
  if (m_hBackground) DeleteObject(m_hBackground);
  m_hBackground = bitmap;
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
  if (c == kColorUnset) c = 0x202020;
  FillRect(dc, rect, c);
}

void CuiTheme::FillBackground(HDC dc, const RECT& rect, bool mapped, POINT offset) {
  POINT origin{rect.left + (mapped ? offset.x : 0), rect.top + (mapped ? offset.y : 0)};
  if (m_hBackground) {
    PaintBackground(dc, rect, origin);
    return;
  }
  Fill(dc, rect, m_back[0].m_bBackFill ? m_back[0].m_bBackFill : GetByte(0xFF0003),
       m_back[0].m_crColor1 != kColorUnset ? m_back[0].m_crColor1 : GetColor(0xFF0001),
       m_back[0].m_crColor2 != kColorUnset ? m_back[0].m_crColor2 : GetColor(0xFF0002));
}

// ---- Cells and text ------------------------------------------------------------------------

int CuiTheme::ColumnToX(double column) const { return g_apiDPI.ScaleRound(column * m_dCellWidth); }
int CuiTheme::RowToY(double row) const { return g_apiDPI.ScaleRound(row * m_dCellHeight); }
int CuiTheme::XToColumn(int x) const { return m_dCellWidth > 0 ? static_cast<int>(x / m_dCellWidth) : 0; }
int CuiTheme::YToRow(int y) const { return m_dCellHeight > 0 ? static_cast<int>(y / m_dCellHeight) : 0; }

UINT CuiTheme::DrawTextFormat(BYTE alignment, bool multiline, BYTE autosize) {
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
  if (size < 1) size = 10;
  for (auto& f : m_fonts)
    if (f->m_nSize == size && f->m_dwFlags == style) return f.get();
  CuiThemeValue face;
  GetValue(0x20005, face);
  const WCHAR* name = face.GetType() == CuiThemeValue::kText && *face.GetText() ? face.GetText() : u"Microsoft Sans Serif";
  auto font = std::make_unique<CuiFont>();
  font->Create(name, 0, size, style);
  m_fonts.push_back(std::move(font));
  return m_fonts.back().get();
}
