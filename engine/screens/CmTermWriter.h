// Output of a character terminal (client kinds 2 and 130): cursor placement,
// clearing, the bell, inverse and underline as ANSI/VT escape sequences, and
// text in the device's code page, appended to a byte buffer its owner sends.
// Every byte goes out as it is, never 0xFF-doubled.
#pragma once

#include <functional>

#include "common/CbyteBuf.h"
#include "platform/base/WinTypes.h"

class CmScreenHost;

class CmTermWriter {
 public:
  // The host gives the device's code page; both must outlive the writer.
  CmTermWriter(CmScreenHost* host, CbyteBuf* output);
  virtual ~CmTermWriter() = default;
  CmTermWriter(const CmTermWriter&) = delete;
  CmTermWriter& operator=(const CmTermWriter&) = delete;

  // ESC [ 0 m: inverse and underline off.
  void ResetAttributes();
  void InverseOn();
  // ESC [ 0 m; the underline flag stays as it was.
  void InverseOff();
  void UnderlineOn();
  void UnderlineOff();
  // BEL count times, at least 1 and at most 255.
  void Bell(int count);
  void ClearScreen();
  void ClearToEol();
  // The text at (column, row), both 0-based; a negative column or row leaves
  // the cursor where it is, and a negative row ends the line with CR LF.
  void WriteAt(int column, int row, const WCHAR* text, bool inverse, bool clearToEnd);
  // The text at the cursor, ending the line when asked.
  void WriteText(const WCHAR* text, bool inverse, bool newline);
  void WriteChar(BYTE byte);
  void WriteNumber(LONG n);
  // '-' edges and '|' sides from (left, top) to (right, bottom); the corners
  // stay blank. One row draws a run of '-', one column a column of '|'. What
  // lies outside the largest screen is left out.
  void DrawBox(int left, int top, int right, int bottom);

  // Text as a terminal shows it: in the code page, every control character
  // (C0, DEL, C1) as a "?". Values come from databases, host screens and
  // scripts; passed through, an ESC or BEL in one would command the terminal.
  static void WriteShownText(CbyteBuf& out, UINT codePage, const WCHAR* text);

  // Cells a drawing may use: right and bottom lie outside.
  struct CellClip {
    long long left, top, right, bottom;
  };
  // The largest screen a terminal shows, for drawings without a screen size.
  static constexpr long long kMaxCells = 1000;
  // The pieces of a box drawn with characters, as DrawBox describes it, that
  // lie inside the clip, each handed to put(column, row, text).
  static void BoxPieces(long long left, long long top, long long right, long long bottom, const CellClip& clip,
                        const std::function<void(int column, int row, const WCHAR* text)>& put);

  bool IsInverse() const { return m_bInverse; }
  bool IsUnderline() const { return m_bUnderline; }

 private:
  void Escape(const char* sequence);
  // A reset first when nothing was written yet (or, with attributes, while an
  // attribute is on), so every output starts from plain text. Every write
  // takes it: each packet is a new buffer, and the terminal may still show
  // the attribute the last packet ended in, which this writer knows nothing of.
  void ResetIfFresh(bool alsoWhenAttributes);
  void SetInverse(bool inverse);
  void Text(const WCHAR* text);

  CmScreenHost* m_pHost;
  CbyteBuf* m_pOut;
  bool m_bInverse = false;
  bool m_bUnderline = false;
};
