// The text screen of applications written for character terminals: texts at
// cell positions, lines and boxes, and clears, kept as a display list in
// canvas pixels and painted over the form after its controls.
//
// Contract:
// - Entries paint in the order they were added, so an erase hides what came
//   before it and nothing after it. An entry that a later erase covers whole
//   is dropped after the next paint; one the erase covers in part stays, so
//   that a repaint shows the same screen as the paint before it.
// - The cursor is the top and the right end of the last text added; every
//   clear of the whole screen puts it back at (0, 0).
// - Positions below 0 become 0. An empty screen paints nothing, not even the
//   background.
// - UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "client/ui/CuiFont.h"
#include "client/ui/CuiTheme.h"
#include "common/CstrBuf.h"

class CappTextScreen {
 public:
  enum Kind : BYTE {
    kText = 0,
    kEraseLine = 1,    // from the cursor to the end of its line
    kEraseBelow = 2,   // from the cursor to the end of the screen
    kEraseScreen = 4,  // the whole screen
    kHorizontal = 8,
    kVertical = 16,
  };
  struct Entry {
    BYTE kind = kText;
    CstrBuf text;
    LONG length = 0;  // characters of the text
    RECT rect{};
    bool obsolete = false;
  };

  explicit CappTextScreen(CuiTheme* theme) : m_pTheme(theme) {}
  CappTextScreen(const CappTextScreen&) = delete;
  CappTextScreen& operator=(const CappTextScreen&) = delete;

  void Clear();
  // Clear, then one erase of the whole screen.
  void ClearScreen();
  void ClearToLineEnd();
  void ClearToScreenEnd();
  void AddText(LONG x, LONG y, const WCHAR* text);
  // A horizontal line when (x2, y2) is not below (x1, y1), a vertical one
  // when both share x, else a box.
  void AddLines(LONG x1, LONG y1, LONG x2, LONG y2);
  void Paint(HDC dc, const RECT& client);

  // The font of the text screen and of the terminal input field: the fixed
  // pitch face in the theme's terminal size.
  CuiFont* Font();
  // Size of a text in that font.
  SIZE Measure(const WCHAR* text, LONG length);
  // The ink of the text screen and of the terminal input field: the text
  // colour of the background as last built, else white or black, whichever
  // stands out from the theme's background.
  static COLORREF Ink(CuiTheme& theme);
  // Covers a rectangle of the canvas with the theme's background as it lies
  // at that place.
  static void Erase(HDC dc, CuiTheme& theme, const RECT& rect);

  const std::vector<std::unique_ptr<Entry>>& Entries() const { return m_entries; }
  POINT Cursor() const { return POINT{m_nCursorX, m_nCursorY}; }

 private:
  Entry& Add(BYTE kind, const RECT& rect);
  LONG LineBottom() const;

  CuiTheme* m_pTheme;
  LONG m_nCursorY = 0, m_nCursorX = 0;
  std::vector<std::unique_ptr<Entry>> m_entries;
  CuiFont m_font;
  int m_nFontSize = -1;  // the size m_font was made in
};
