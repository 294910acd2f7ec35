// The client's theme object, as far as drawing needs it: the property store
// with its fall-back chains, draw styles resolved for a control, the cache of
// style renderers, background fills, fonts, and the conversion between
// character cells and pixels.
//
// Contract for the client (the program builds on this):
// - Property ids are group << 16 | item, named THM_* in ThemeProps.h.
//   SetValue stores, GetValue reads back (an id never stored reads as empty).
//   GetByte follows the byte chains while the value is 0; GetColor follows the
//   colour chains while it is 1 (unset).
//   Reading a theme record into the store is the screen model's and is done
//   by the caller through SetValue.
// - ResolveDrawStyle fills a control's draw style(s) from its appearance block
//   and the theme; GetStyleRenderer hands out the skin of one part (0 to 5)
//   of the renderer of the control's style id, built on first use and kept
//   until the right-to-left flag changes or the theme goes.
// - Fill paints a rectangle in a fill mode (enGradients: 0 default and 1 none
//   solid, 2 horizontal, 3 vertical, 4 diagonal right, 5 diagonal left, 6
//   vertical split: colour 1 at both ends, colour 2 in the middle).
// - UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/ui/CuiDrawStyle.h"
#include "client/ui/CuiFont.h"
#include "client/ui/CuiPainter.h"
#include "client/ui/CuiStyleRenderer.h"
#include "client/ui/CuiThemeValue.h"
#include "common/gdi/CapiImage.h"
#include "interfaces/ThemeProps.h"

class CbyteBuf;

// What the theme asks of its owner: the bytes of a stored object that a
// theme record names (its background picture), fetched from the server when
// the device does not hold it. Empty when there is none.
class IappThemeHost {
 public:
  virtual ~IappThemeHost() = default;
  virtual void LoadThemeObject(const WCHAR* name, CbyteBuf& out) = 0;
};

// Control (field) types the theme tells apart.
enum : int {
  kCtlForm = 0,
  kCtlTextBox = 1,
  kCtlListBox = 3,
  kCtlListView = 4,
  kCtlComboBox = 5,
  kCtlImage = 6,
  kCtlButton = 9,
  kCtlLabel = 10,
  kCtlFrame = 12,
  kCtlType17 = 17,
  kCtlMultiList = 22,
};

class CuiTheme : public CuiPainter {
 public:
  enum : DWORD { kStatePressed = 2, kStateBorderFlag = 1 };
  // The form being shown writes its background image's bytes under this id
  // (after its colours, fill, fonts and placement in THM_CUR_*).
  static constexpr DWORD kFormImage = 0xFF0008;

  explicit CuiTheme(IappThemeHost* host = nullptr);
  void SetHost(IappThemeHost* host) { m_pHost = host; }
  CuiTheme(const CuiTheme&) = delete;
  CuiTheme& operator=(const CuiTheme&) = delete;
  ~CuiTheme() override;

  // ---- Properties ----
  // Every property of a theme record (an empty record: the defaults), read
  // with the property set's defaults and chains; what was stored before is
  // dropped, and the renderers are rebuilt. The values of the form being
  // shown (group 0xFF) and its image stay: they are the form's, not the
  // record's. The theme's own picture (THM_FORM_IMAGE) is dropped until the
  // owner loads it again (SetThemeImage).
  void Load(const WCHAR* record);
  void SetValue(DWORD id, CuiThemeValue& value, bool notify = false);
  bool GetValue(DWORD id, CuiThemeValue& out) const;
  void SetByte(DWORD id, BYTE value);
  void SetColor(DWORD id, COLORREF value);
  BYTE GetByte(DWORD id) const;
  COLORREF GetColor(DWORD id) const;
  // A THEME_BOOL property: true only when it holds BOOL_TRUE (2); unset (0)
  // and BOOL_FALSE (1) are false.
  bool GetBool(DWORD id) const;

  // ---- Modes ----
  // Empties the renderer cache, so every renderer is rebuilt mirrored or not.
  void SetRightToLeft(bool on);
  bool IsRightToLeft() const { return m_bRightToLeft; }
  void SetPlainMode(bool on) { m_bPlain = on; }
  bool IsPlainMode() const { return m_bPlain; }
  // Skins from these bytes instead of resource 5111 (tests, other modules).
  void SetSkinBytes(std::vector<BYTE> bytes);

  // ---- Draw styles and renderers ----
  // `parentForm`: the style of the form a label, frame or type 17 sits on.
  void ResolveDrawStyle(int controlType, DWORD stateFlags, const CuiAppearance& block, CuiDrawStyle& out,
                        CuiDrawStyle* second = nullptr, const CuiDrawStyle* parentForm = nullptr);
  int StyleIdFor(int controlType, BYTE themeStyle) const;
  CuiStyleRenderer* GetRenderer(int styleId);
  // The skin of `part` of the control's renderer; null for parts outside 0..5.
  CuiSkin* GetStyleRenderer(int controlType, const CuiAppearance& block, int part);
  CuiSkin* GetStyleRendererById(int styleId, int part);
  size_t CachedRenderers() const { return m_renderers.size(); }

  // ---- Fills and backgrounds ----
  void Fill(HDC dc, const RECT& rect, BYTE mode, COLORREF c1, COLORREF c2);
  // The form background: its bitmap's part at `origin` (screen coordinates)
  // when one is set, else colour 1, else colour 2, else 0x202020.
  void PaintBackground(HDC dc, const RECT& rect, POINT origin);
  // The same for a rectangle of a window's surface; `mapped` shifts it by the
  // window's offset from the theme's reference window.
  void FillBackground(HDC dc, const RECT& rect, bool mapped, POINT windowOffset = {});
  // A prepared screen background (a bitmap the theme keeps; null none).
  void SetBackgroundBitmap(HBITMAP bitmap);
  // The window whose surface the prepared background covers (the form's
  // canvas); none: no background is prepared.
  void SetCanvasWindow(HWND canvas) { m_hCanvas = canvas; }
  // Drops the prepared background and makes it again from the theme's
  // colours, fill and picture as they are now, at the canvas window's client
  // size (without a canvas window the fills use the colours directly);
  // `repaint` then asks the canvas to paint itself again.
  void ResetBackground(bool repaint);
  bool HasBackgroundBitmap() const { return m_hBackground != nullptr; }
  // Asks the host for the picture the theme names (THM_FORM_IMAGE) and
  // loads it; no name, no host or no bytes leave no picture. A prepared
  // background is made again with the new picture.
  void ReloadImages();
  // The pictures of the background: the theme's own (named by
  // THM_FORM_IMAGE) and the form's (kFormImage), which wins while it holds
  // one. Bytes that are no picture leave the slot empty.
  void SetThemeImage(const CbyteBuf& bytes) { LoadSlot(m_themeImage, bytes); }
  void SetFormImage(const CbyteBuf& bytes) { LoadSlot(m_formImage, bytes); }
  bool HasBackgroundImage() const { return m_formImage.IsLoaded() || m_themeImage.IsLoaded(); }
  // The background picture in the rectangle at the form's placement
  // (THM_CUR_IMAGEALIGN, falling back to the theme's): 2 stretched, 3 tiled,
  // 4 to 12 unscaled on the 3 x 3 grid; 0 and 1 draw nothing.
  void DrawBackgroundImage(HDC dc, const RECT& rect);
  CuiBackStyle m_back[2];

  // ---- Cells and text ----
  void SetCellSize(double width, double height) { m_dCellWidth = width, m_dCellHeight = height; }
  int ColumnToX(double column) const;
  int RowToY(double row) const;
  int XToColumn(int x) const;
  int YToRow(int y) const;
  // Scaling mode 1 lays screens out in the terminal font's cells; 2 and an
  // unset mode take the design values as pixels, which is what the engine
  // writes for a graphic client.
  enum : BYTE { kScaleCells = 1, kScalePixels = 2 };
  bool DesignInCells() const { return GetByte(THM_DISPLAY_FLAG) == kScaleCells; }
  static UINT DrawTextFormat(BYTE alignment, bool multiline, BYTE autosize);
  // The theme's face (THM_FONTNAME, "Microsoft Sans Serif" unset) in a size and
  // style, made on first use and owned by the theme.
  CuiFont* GetFont(int size, DWORD style);
  // Every font the theme made is made again, in place (whoever holds one
  // keeps it), at the display scale now in force.
  void RemakeFonts();
  // The fonts the theme keeps for a purpose: kind 0 the terminal font
  // ("Courier New", size 10), 2 the text of message boxes and status popups
  // (the theme's face, size 10), 4 the command bar's captions (its own size
  // and style, the theme's face). Any other kind: the theme's face, size 10.
  enum : int { kFontTerminal = 0, kFontMessage = 2, kFontCommandBar = 4 };
  CuiFont* GetFontByKind(int kind);
  // The theme's face at (size, 10 when 0) + delta.
  CuiFont* GetFontWithDelta(int size, DWORD style, int delta);
  // The font of an appearance block: its size and style, each taken from
  // the theme's defaults (the shown form's THM_CUR_FONTSIZE and _FONTSTYLE,
  // falling back to the theme's form values) when 0 and always in plain
  // mode; stored in the block and returned.
  CuiFont* ResolveFont(CuiAppearance& block);
  // The same with the title's defaults (THM_TITLE_FONTSIZE and _FONTSTYLE).
  CuiFont* ResolveTitleFont(CuiAppearance& block);
  // The list font: size (the list's THM_SEARCH_FONTSIZE when 0) + delta.
  CuiFont* GetListFont(int size, DWORD style, int delta);
  // Width of the text in the font plus 2 display-scaled pixels (room for
  // the last glyph's overhang); 0 for an empty text.
  int TextWidth(CuiFont* font, const WCHAR* text);
  // The same width and the text's height; both 0 for an empty text.
  void TextExtent(CuiFont* font, const WCHAR* text, SIZE& out);
  // The height of the text laid out `width` wide in a DrawText format; the
  // font's line height for an empty text, and never less.
  int TextHeight(CuiFont* font, const WCHAR* text, int width, UINT format);
  // The locale the theme's fonts are made for (0: the process's) and its
  // ANSI code page.
  void SetLocale(LCID locale);
  LCID GetLocale() const { return m_lcid; }
  UINT GetCodePage() const { return m_nCodePage; }
  // After a change of display scale: every font the theme handed out is
  // made again in place (callers keep their pointers), and the cell of
  // character positions follows the terminal font.
  void UpdateMetrics();
  double CellWidth() const { return m_dCellWidth; }
  double CellHeight() const { return m_dCellHeight; }
  // A face of its own (size 10 when below 1), made on first use and kept
  // like the theme's own fonts. The character set follows the locale the
  // font is made for; `charset` is kept for callers that name one.
  CuiFont* GetFontByFace(const WCHAR* face, BYTE charset, int size, DWORD style);

 private:
  // A block's font, its size and style taken from the theme ids where the
  // block leaves them 0 (always in plain mode).
  CuiFont* ResolveWith(CuiAppearance& block, DWORD sizeId, DWORD styleId);
  struct Stored;
  std::map<DWORD, std::unique_ptr<Stored>> m_values;
  bool m_bRightToLeft = false;
  bool m_bPlain = false;
  std::vector<std::unique_ptr<CuiStyleRenderer>> m_renderers;
  std::vector<BYTE> m_skinBytes;
  std::vector<std::unique_ptr<CuiFont>> m_fonts;
  IappThemeHost* m_pHost = nullptr;
  LCID m_lcid = 0;
  UINT m_nCodePage = 0;
  HDC m_hMeasureDC = nullptr;  // made on first measure
  HBITMAP m_hBackground = nullptr;
  HWND m_hCanvas = nullptr;  // not owned
  CapiImage m_themeImage, m_formImage;
  static void LoadSlot(CapiImage& slot, const CbyteBuf& bytes);
  double m_dCellWidth = 8, m_dCellHeight = 22;
};
