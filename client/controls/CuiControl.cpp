/*
 * Carries the behaviour the controls share: definition records and property updates are turned
 * into m_def, its two blocks are laid out on the screen, and backgrounds and captions are painted
 * there. ReadDefinition and SetProperty write m_def, Layout derives m_rcLabel and m_rcField from
 * it, and HitTest and PaintLabel then work from those rectangles. A change that affects geometry
 * must therefore go through Layout before the next hit test or paint. Theme, fonts and form size
 * come from the host, which layout and painting use without a null check. CreateFieldControl picks
 * the class for a field type.
 */
#include "client/controls/CuiControl.h"

#include <algorithm>

#include "client/controls/CuiButton.h"
#include "client/controls/CuiButtonList.h"
#include "client/controls/CuiCheckBox.h"
#include "client/controls/CuiComboBox.h"
#include "client/controls/CuiDataGrid.h"
#include "client/controls/CuiFrame.h"
#include "client/controls/CuiHostScreen.h"
#include "client/controls/CuiImage.h"
#include "client/controls/CuiForm.h"
#include "client/controls/CuiImageList.h"
#include "client/controls/CuiLabel.h"
#include "client/controls/CuiListView.h"
#include "client/controls/CuiMultiList.h"
#include "client/controls/CuiPlaceholder.h"
#include "client/controls/CuiSignature.h"
#include "client/controls/CuiTextBox.h"
#include "common/gdi/CapiDPI.h"
#include "common/gdi/CapiImage.h"
#include "client/ui/CuiPainter.h"

using namespace ScreenWire;

namespace {

// A part narrower than 8 or not taller than 5 pixels is not shown.
bool Showable(const RECT& r) { return r.right - r.left >= 8 && r.bottom - r.top > 5; }

// A label or field property into the definition; false for other ids.
bool ApplyBlockProperty(ScreenDefinition& def, const PropertyUpdate& u) {
  // The id is split into a member and the block it belongs to, so one SetBlockMember call serves
  // label and field alike. A false result also tells SetProperty that no new layout is needed.
  const BlockProperty p = BlockPropertyOf(u.id);
  switch (p.member) {
    case kMemberNone: return false;
    case kMemberCaption: def.caption.SetText(u.value.GetText() ? u.value.GetText() : u""); return true;
    case kMemberLocn:
    case kMemberSize: return false;  // pairs whose halves come on their own
    default: return SetBlockMember(p.isField ? def.field : def.label, p.member, u.value);
  }
}

}  // namespace

// For U+1F600 the units D83D and DE00 arrive: the first call holds D83D and answers false, the
// second answers true with both units in `out`. On false `out` is empty, and a second first half
// replaces the one held.
bool CuiTypedChar::Take(WCHAR unit, WCHAR (&out)[3]) {
  out[0] = out[1] = out[2] = 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    m_chHigh = unit;
    return false;
  }
  // The held half is cleared before anything is decided, so it can pair only with the very next
  // unit. After D83D, 'a', DE00 the caller gets just the 'a'.
  const WCHAR high = m_chHigh;
  m_chHigh = 0;
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (!high) return false;  // a second half without its first
    out[0] = high, out[1] = unit;
    return true;
  }
  out[0] = unit;
  return true;
}

// The type's own data is read only when the common part arrived whole, because otherwise the read
// position does not stand at its start.
bool CuiControl::ReadDefinition(CbyteBuf& in) {
  // A record cut short keeps the defaults of what did not arrive and is
  // laid out all the same: the caller decides whether it is shown.
  const bool whole = ReadDefinitionAfterType(in, m_nType, m_def) && ReadTypeData(in);
  m_bModified = false;
  Layout();
  return whole;
}

// The body carries no prompt number here, so the control's own is filled in first. False covers
// both a body cut short and a property the control refused.
bool CuiControl::ReadPropertyUpdate(CbyteBuf& in) {
  PropertyUpdate update;
  update.promptNumber = m_def.promptNumber;
  if (!ReadPropertyUpdateBody(in, update)) return false;
  const bool taken = SetProperty(update);
  m_bRepaint = true;
  return taken;
}

// Goes through the virtual SetProperty, so a derived control treats the value just as if it had
// come in a property update. Whether it was taken is not reported.
void CuiControl::ApplyShortProperty(int id, USHORT value) {
  PropertyUpdate update;
  update.promptNumber = m_def.promptNumber;
  update.id = id;
  update.value.SetUShort(value);
  SetProperty(update);
  m_bRepaint = true;
}

// Ids with a case of their own are settled first, and the remaining ones are tried as label or
// field members. Callers set the repaint flag, so a case that changes only a flag or the value
// needs no Layout.
bool CuiControl::SetProperty(const PropertyUpdate& u) {
  const LONG n = u.value.GetLong();
  switch (u.id) {
    case PROP_CTL_DISPLAYONLY: m_def.displayOnly = n != 0; return true;
    case PROP_CTL_EVENTS: m_def.events = static_cast<DWORD>(n); return true;
    // The cast keeps the low 8 bits, so 256 would become page 0.
    case PROP_CTL_PAGENO: m_def.page = static_cast<BYTE>(n); return true;
    case PROP_CTL_PROMPTNO: {
      // A signed 16-bit number, as in the definition; the host must agree
      // first, or its later updates to the new number would find nothing.
      const SHORT prompt = static_cast<SHORT>(n);
      // The host is given the old number as well, so m_def.promptNumber may be overwritten only
      // after this call.
      if (!m_pHost || !m_pHost->RenumberControl(m_def.promptNumber, prompt)) return false;
      m_def.promptNumber = prompt;
      return true;
    }
    case PROP_CTL_VALUE:
      // A value set from outside replaces what the user typed, so the modified flag is cleared
      // along with it.
      m_value.SetText(u.value.GetText() ? u.value.GetText() : u"");
      m_bModified = false;
      return true;
    case PROP_CTL_VISIBLE: m_def.visible = n != 0; return true;
    case PROP_CTL_ZORDER: m_def.zOrder = static_cast<SHORT>(n); return true;
    case PROP_CTL_SCROLLX:
    case PROP_CTL_SCROLLY:
    case PROP_TEXT_SELSTART:
    case PROP_TEXT_SELEND: return true;  // taken, without effect on this control
    case PROP_LABEL_CAPTION:
      // A label sized to its content takes its width from the caption, hence the new layout after
      // the text changes.
      SetCaptionText(m_def.caption, u.value.GetText());
      Layout();
      return true;
    default: break;
  }
  if (!ApplyBlockProperty(m_def, u)) return false;
  Layout();
  return true;
}

LONG CuiControl::DesignToX(LONG value) const {
  CuiTheme& theme = m_pHost->GetTheme();
  return theme.DesignInCells() ? theme.ColumnToX(value) : g_apiDPI.ScaleRound(value);
}

LONG CuiControl::DesignToY(LONG value) const {
  CuiTheme& theme = m_pHost->GetTheme();
  return theme.DesignInCells() ? theme.RowToY(value) : g_apiDPI.ScaleRound(value);
}

// The steps run in a fixed order: convert, fill, size to the caption, stretch or move by the
// anchors, clamp. Each later step works on the result of the earlier ones and may overrule it.
RECT CuiControl::BlockRect(const ScreenBlock& b, bool label, bool square) {
  LONG left = DesignToX(b.left), top = DesignToY(b.top);
  LONG width = DesignToX(std::max<LONG>(b.width, 0)), height = DesignToY(std::max<LONG>(b.height, 0));
  const LONG right = DesignToX(b.anchorRight), bottom = DesignToY(b.anchorBottom);
  // Fill and anchor rules need the form's size; before a form there is none.
  const SIZE form = m_pHost->GetLayoutSize();
  const bool wide = form.cx > 0, high = form.cy > 0;
  const BYTE autosize = square ? 0 : b.autosize;
  // Filling runs from the left to the form's right edge: with left 10 kept by its anchor and a
  // form 480 wide, the width is 470. Without the left anchor the part starts at 0 and is 480 wide.
  if (wide && (autosize & AUTOSIZE_HORZ)) {
    if (!(b.anchor & ANCHOR_LEFT)) left = 0;
    width = form.cx - left;
  }
  if (high && (autosize & AUTOSIZE_VERT)) height = form.cy - top;
  // Comes after the fill, so a caption's measured width replaces the filled one. An empty caption
  // leaves the width alone.
  if (label && (autosize & AUTOSIZE_CONTENT) && !m_def.caption.IsEmpty())
    width = m_pHost->GetTheme().TextWidth(BlockFont(b), m_def.caption.GetText()) + g_apiDPI.ScaleRound(7);
  // Two opposite anchors stretch the part: in a form 480 wide, left 10 and a right distance of 20
  // give a width of 450. The right anchor alone keeps the width and moves the part: at width 100
  // its left becomes 360.
  const bool l = b.anchor & ANCHOR_LEFT, r = b.anchor & ANCHOR_RIGHT;
  const bool t = b.anchor & ANCHOR_TOP, d = b.anchor & ANCHOR_BOTTOM;
  // A square part takes a stretched side for both.
  if (wide && l && r) width = form.cx - right - left, height = square ? width : height;
  // Runs after the horizontal case, so a square part stretched both ways takes its side from the
  // height. The two moves below must follow, as they subtract the final width and height.
  if (high && t && d) height = form.cy - bottom - top, width = square ? height : width;
  if (wide && r && !l) left = form.cx - right - width;
  if (high && d && !t) top = form.cy - bottom - height;
  // Stretching can turn a size negative in a small form: 100 wide, with left 60 and right distance
  // 50, gives -10. The clamp makes that an empty rectangle, not an inverted one.
  return RECT{left, top, left + std::max<LONG>(width, 0), top + std::max<LONG>(height, 0)};
}

// The form itself, prompt number 0, is laid out at each change of size. A part held only by its
// left and top does not depend on the form's size and keeps its rectangle.
void CuiControl::OnResize() {
  const auto follows = [](const ScreenBlock& b) {
    return (b.autosize & AUTOSIZE_FILL) || (b.anchor & (ANCHOR_RIGHT | ANCHOR_BOTTOM));
  };
  if (m_def.promptNumber == 0 || follows(m_def.label) || follows(m_def.field)) Layout();
}

// A type without a block gets an empty rectangle, in which Contains finds no point, so HitTest
// needs no check of the type. By the limits of Showable, 8 by 6 pixels stays, while 7 by 20 or 8
// by 5 is emptied.
void CuiControl::Layout() {
  m_rcLabel = HasLabelBlock(m_nType) ? BlockRect(m_def.label, true) : RECT{};
  m_rcField = HasFieldBlock(m_nType) ? BlockRect(m_def.field, false) : RECT{};
  // A part too small to show is not hit either.
  if (!Showable(m_rcLabel)) m_rcLabel = RECT{};
  if (!Showable(m_rcField)) m_rcField = RECT{};
  m_bRepaint = true;
}

// The flag is set first because UpdateWindow has the window painted before it returns. Without a
// window the flag simply waits for the next paint.
void CuiControl::ShowFieldNow() {
  m_bRepaint = true;
  if (HWND screen = m_pHost ? m_pHost->GetScreenWindow() : nullptr) {
    InvalidateRect(screen, &m_rcField, FALSE);
    UpdateWindow(screen);
  }
}

bool CuiControl::HitTest(int x, int y) const {
  // A hidden control keeps its rectangles, so visibility has to be tested separately.
  if (!m_def.visible) return false;
  POINT p{x, y};
  return CuiControl::Contains(&m_rcLabel, p) || CuiControl::Contains(&m_rcField, p);
}

void CuiControl::OnKeyDown(UINT vk) {
  if (vk == VK_UP || vk == VK_DOWN) m_pHost->SendKey(true, static_cast<LONG>(vk));
}

// The flag is cleared although nothing is written, so a control without a value does not stay
// marked as modified.
bool CuiControl::WriteValue(CbyteBuf& out) {
  (void)out;
  m_bModified = false;
  return false;
}

CuiAppearance CuiControl::ToAppearance(const ScreenBlock& b, const RECT& rect) {
  CuiAppearance a;
  a.align = b.align;
  a.anchor = b.anchor;
  a.autosize = b.autosize;
  a.borderStyle = b.borderStyle;
  a.dropShadow = b.dropShadow;
  a.backFill = b.backFill;
  a.themeStyle = b.theme;
  a.fontSize = b.fontSize;
  a.fontStyle = b.fontStyle;
  a.multiline = b.multiline;
  a.rect = rect;
  a.backColor1 = b.backColor1;
  a.backColor2 = b.backColor2;
  a.foreColor = b.foreColor;
  return a;
}

void CuiControl::SetCaptionText(CstrBuf& caption, const WCHAR* text) {
  caption.SetText(text ? text : u"");
  // The two characters backslash and r become a real CR LF, so a caption sent as Yes, backslash,
  // r, No is stored as two lines.
  caption.Replace(u"\\r", u"\r\n", true, false, false);
}

// The buffer is emptied before the attempt and again after a failure, so the caller finds neither
// old nor partial bytes in it. An object of length zero counts as missing.
bool CuiControl::LoadStoredBytes(const CstrBuf& name, CbyteBuf& bytes) {
  constexpr int kStoredImage = 1;  // kind of a stored object
  bytes.Empty();
  if (!name.GetText() || !*name.GetText()) return false;
  if (m_pHost->LoadStoreObject(kStoredImage, m_def.promptNumber, name.GetText(), bytes) && bytes.GetLength() > 0)
    return true;
  bytes.Empty();
  return false;
}

void CuiControl::LoadStoredImage(const CstrBuf& name, CapiImage& image) {
  // The old picture goes first, so a missing name or object leaves the image empty and not showing
  // its predecessor.
  image.ReleaseImage();
  CbyteBuf bytes;
  if (LoadStoredBytes(name, bytes)) image.LoadFromBuffer(bytes);
}

void CuiControl::RepaintForNewImage() { m_pHost->RequestRepaint(!DrawStyleVisible()); }

void CuiControl::ResolveFieldStyle(CuiDrawStyle& out) const {
  m_pHost->GetTheme().ResolveDrawStyle(m_nType, 0, ToAppearance(m_def.field, m_rcField), out);
}

bool CuiControl::DrawStyleVisible() {
  CuiDrawStyle style;
  ResolveFieldStyle(style);
  return style.m_bVisible != 0;
}

// The theme resolves a style for the element, then a skin draws it, or a plain fill when there is
// no renderer, no skin or the style is not skinned. A pressed state changes the style that is
// resolved, while focus is only passed to the renderer. `inner` is set before the first return, so
// it is valid even when nothing is drawn.
bool CuiControl::PaintBackground(HDC dc, int element, const ScreenBlock& block, const RECT& rect, DWORD state,
                                 CuiDrawStyle& style, RECT* inner) {
  CuiTheme& theme = m_pHost->GetTheme();
  if (inner) *inner = rect;
  theme.ResolveDrawStyle(element, state & kPaintPressed ? static_cast<int>(CuiTheme::kStatePressed) : 0,
                         ToAppearance(block, rect), style);
  if (!style.m_bVisible) return false;
  CuiStyleRenderer* renderer = theme.GetRenderer(theme.StyleIdFor(element, block.theme));
  CuiSkin* skin = renderer ? renderer->Part(0) : nullptr;
  if (renderer && skin && style.m_bSkinned) {
    renderer->Paint(skin, dc, style, state & kPaintFocused);
    if (inner) renderer->GetInnerRect(skin, style, *inner);
  } else {
    theme.Fill(dc, rect, style.m_bBackFill, style.m_crBack1, style.m_crBack2);
  }
  return true;
}

void CuiControl::PaintPart(HDC dc, const ScreenBlock& block, const RECT& rect, DWORD state, HFONT& font,
                           COLORREF& textColor, RECT* inner) {
  CuiDrawStyle style;
  // The background must be painted before the text colour is chosen, because ReadableOnCanvas
  // reads back the pixels drawn here.
  const bool filled = PaintBackground(dc, m_nType, block, rect, state, style, inner);
  CuiFont* f = BlockFont(block);
  font = f ? f->GetHandle() : nullptr;
  // The text must read on what was drawn under it: a skin's colours are its
  // own (an unthemed list view's shows the black under it, a signature pad's
  // is white, a themed list view's menu text is white on a white skin).
  textColor = style.m_crFore != kColorUnset ? style.m_crFore : RGB(0x20, 0x20, 0x20);
  // Only a plain fill has its colour in the style. For a skin, an undrawn part or an unset colour
  // the canvas itself is asked.
  if (filled && style.m_crBack1 != kColorUnset && !style.m_bSkinned)
    textColor = CuiPainter::ReadableOn(textColor, style.m_crBack1);
  else
    textColor = ReadableOnCanvas(dc, textColor, inner ? *inner : rect);
}

// One pixel stands for the whole area: for 10 to 110 across and 20 to 60 down it is (60, 40). Call
// it before text is drawn there, or a glyph may be sampled. Outside the clipping region GetPixel
// gives CLR_INVALID and the colour stays as it was.
COLORREF CuiControl::ReadableOnCanvas(HDC dc, COLORREF text, const RECT& r) {
  const COLORREF under = GetPixel(dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return under == CLR_INVALID ? text : CuiPainter::ReadableOn(text, under);
}

// The font is resolved with an empty rectangle, which lets BlockRect measure a caption before the
// part has its place.
CuiFont* CuiControl::BlockFont(const ScreenBlock& block, bool title) const {
  CuiAppearance a = ToAppearance(block, RECT{});
  CuiTheme& theme = m_pHost->GetTheme();
  return title ? theme.ResolveTitleFont(a) : theme.ResolveFont(a);
}

void CuiControl::DrawCaption(HDC dc, const CstrBuf& caption, BYTE align, bool multiline, BYTE autosize, RECT r,
                             bool centred) {
  if (!caption.GetText() || !*caption.GetText() || r.right <= r.left || r.bottom <= r.top) return;
  // Works on a copy, since the line-break character is replaced differently for one line and for
  // several.
  CstrBuf text(caption.GetText());
  if (multiline)
    text.ReplaceChar(u'\x3', u"\r\n");
  else
    text.ReplaceCharWith(u'\x3', u' ');
  if (align == AlignVertical) {
    // One character a line, the lines overlapping a little as the glyphs'
    // cells have room above and below.
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    // With a text height of 20 and a scaled overlap of 2 the lines start 18 pixels apart. The
    // minimum of 1 keeps each character below the previous one.
    const LONG step = std::max<LONG>(1, tm.tmHeight - g_apiDPI.Scale(2));
    for (int i = 0; i < text.GetLength() && r.top < r.bottom; ++i) {
      WCHAR one[2] = {text.GetBuffer()[i], 0};
      RECT line{r.left, r.top, r.right, r.top + tm.tmHeight};
      DrawTextW(dc, one, 1, &line, DT_CENTER | DT_SINGLELINE);
      r.top += step;
    }
    return;
  }
  // DT_VCENTER works only together with DT_SINGLELINE, so it is removed and the text is centred by
  // hand below for both kinds.
  UINT format = CuiTheme::DrawTextFormat(align, multiline, autosize) & ~static_cast<UINT>(DT_VCENTER);
  LONG height = 0;
  if (multiline) {
    // DT_CALCRECT draws nothing but rewrites the rectangle it is given, so the measuring is done
    // on a copy.
    RECT calc = r;
    DrawTextW(dc, text.GetBuffer(), -1, &calc, format | DT_CALCRECT);
    height = calc.bottom - calc.top;
  } else {
    TEXTMETRICW tm{};
    if (GetTextMetricsW(dc, &tm)) height = tm.tmHeight;
  }
  // Centred on the text's height; a caption taller than the room starts at its top.
  if (centred && height > 0 && height < r.bottom - r.top) {
    r.top += (r.bottom - r.top - height) / 2;
    r.bottom = r.top + height;
  }
  DrawTextW(dc, text.GetBuffer(), -1, &r, format);
}

void CuiControl::PaintLabel(HDC dc, bool centred) {
  if (!m_def.visible || !HasLabelBlock(m_nType) || !Showable(m_rcLabel)) return;
  CuiTheme& theme = m_pHost->GetTheme();
  // A field's label is drawn as the theme's label element; the voice task has
  // an element of its own.
  CuiDrawStyle style;
  RECT r{};
  const int element = m_nType == vxVocollectTask ? vxVocollectTask : vxLabel;
  // The result decides only about the colour: `r` is set either way, so a caption is drawn even
  // where the style paints no background.
  const bool filled = PaintBackground(dc, element, m_def.label, m_rcLabel, 0, style, &r);
  if (m_def.caption.IsEmpty()) return;
  CuiFont* f = BlockFont(m_def.label);
  HGDIOBJ old = f ? SelectObject(dc, f->GetHandle()) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  // The block's own colour goes before the theme's, and is then adjusted to the background colour
  // if one was filled.
  COLORREF fore = m_def.label.foreColor != kColorUnset ? m_def.label.foreColor : theme.GetColor(THM_CUR_FORECOLOR);
  if (filled && style.m_crBack1 != kColorUnset) fore = CuiPainter::ReadableOn(fore, style.m_crBack1);
  SetTextColor(dc, fore);
  DrawCaption(dc, m_def.caption, m_def.label.align, m_def.label.multiline, m_def.label.autosize, r, centred);
  // The previous font goes back into the DC, because a font must not be deleted while it is
  // selected.
  if (old) SelectObject(dc, old);
}

void CuiControl::Paint(HDC dc, DWORD state) {
  (void)state;
  PaintLabel(dc);
  m_bRepaint = false;
}

// The result is never null, as a type without a case gets a placeholder. The caller owns the
// control, but the control only keeps the host's pointer, so the host must outlive it. Where one
// class serves two types, the type is passed on so that the control can tell them apart.
std::unique_ptr<CuiControl> CreateFieldControl(int type, CuiControlHost* host) {
  switch (type) {
    case vxForm: return std::make_unique<CuiForm>(host);
    case vxTextBox:
    case vxOptions: return std::make_unique<CuiTextBox>(type, host);
    case vxImage: return std::make_unique<CuiImage>(host);
    case vxCheckBox: return std::make_unique<CuiCheckBox>(host);
    case vxButton: return std::make_unique<CuiButton>(host);
    case vxFrame: return std::make_unique<CuiFrame>(host);
    case vxLabel:
    case vxVocollectTask: return std::make_unique<CuiLabel>(host, type);
    case vxListBox: return std::make_unique<CuiListBox>(host);
    case vxComboBox: return std::make_unique<CuiComboBox>(host);
    case vxDataGrid: return std::make_unique<CuiDataGrid>(host);
    case vxButtonList: return std::make_unique<CuiButtonList>(host);
    case vxDesktop: return std::make_unique<CuiDesktop>(host);
    case vxListView: return std::make_unique<CuiListView>(host);
    case vxImageList: return std::make_unique<CuiImageList>(host);
    case vxMultiList: return std::make_unique<CuiMultiList>(host);
    case vxSignature: return std::make_unique<CuiSignature>(host);
    case vxHostScreen: return std::make_unique<CuiHostScreen>(host);
    default: return std::make_unique<CuiPlaceholder>(type, host);
  }
}
