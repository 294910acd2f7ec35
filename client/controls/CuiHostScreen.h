// The host screen: the character screen of a host application the engine
// relays, as a stream of drawing commands rendered into a bitmap of the
// field's size on a grid of fixed-pitch cells. Input is not interpreted here:
// taps go to the server as clicks, keys as key events.
#pragma once

#include "client/controls/CuiTapControl.h"
#include "client/ui/CuiFont.h"

class CuiHostScreen : public CuiTapControl {
 public:
  enum : DWORD {
    kBright = 0x02,
    kReverse = 0x04,
    kUnderline = 0x08,
    kDim = 0x10,
    kInvisible = 0x40,
    kLineDrawing = 0x80,
  };
  explicit CuiHostScreen(CuiControlHost* host) : CuiTapControl(vxHostScreen, host) {}
  ~CuiHostScreen() override;
  void Paint(HDC dc, DWORD state) override;
  void OnGotFocus() override;

  int GetCursorColumn() const { return m_nCursorColumn; }
  int GetCursorRow() const { return m_nCursorRow; }
  int GetColumns() const { return m_nColumns; }
  int GetRows() const { return m_nRows; }
  DWORD GetAttributes() const { return m_dwAttributes; }
  bool IsWide() const { return m_bWide; }
  COLORREF GetTextColor() const { return m_crText; }
  COLORREF GetBackColor() const { return m_crBack; }
  HBITMAP GetScreenBitmap() const { return m_hScreen; }
  // Cell size of the field font (0 before the first rendering).
  int GetCellWidth() const { return m_nCellWidth; }
  int GetCellHeight() const { return m_nCellHeight; }

 protected:
  bool ReadTypeData(CbyteBuf& in) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void Layout() override;

 private:
  void Render();
  void RunCommands(HDC dc);
  void RecomputeColors();
  void DrawChar(HDC dc, unsigned code);
  void DrawLineChar(HDC dc, unsigned code, const RECT& cell);
  void Advance(int cells);

  CbyteBuf m_stream;
  HBITMAP m_hScreen = nullptr;
  int m_nCursorColumn = 0, m_nCursorRow = 0;
  int m_nColumns = 0, m_nRows = 0;
  DWORD m_dwAttributes = 0;
  DWORD m_nBackIndex = 0, m_nTextIndex = 0;
  bool m_bWide = false;
  bool m_bFlag2 = false, m_bFlag3 = false;
  COLORREF m_crText = RGB(0, 0, 0), m_crBack = RGB(0, 0, 0);
  // The field's "Courier New" font, made when the field has none of its own.
  CuiFont m_font;
  bool m_bFontStale = false;
  int m_nCellWidth = 0, m_nCellHeight = 0;
};
