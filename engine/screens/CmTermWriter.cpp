/*
 * Turns drawing requests into ANSI/VT escape sequences and code-page text, appended to one byte
 * buffer. A write normally passes ResetIfFresh first, which puts a reset at the head of an empty
 * buffer, then sends its sequence through Escape and its text through WriteShownText. Two flags
 * record which attributes this writer has switched on, and SetInverse uses them to emit a sequence
 * only on a change. Box drawing is split: BoxPieces works out the runs and DrawBox writes each of
 * them through WriteAt.
 */
#include "engine/screens/CmTermWriter.h"

#include <algorithm>
#include <string>

#include "engine/screens/CmScreenHost.h"

CmTermWriter::CmTermWriter(CmScreenHost* host, CbyteBuf* output) : m_pHost(host), m_pOut(output) {}

void CmTermWriter::Escape(const char* sequence) {
  m_pOut->WriteRawByte(0x1B);
  m_pOut->WriteRawByte('[');
  for (const char* p = sequence; *p; ++p) m_pOut->WriteRawByte(*p);
}

void CmTermWriter::ResetIfFresh(bool alsoWhenAttributes) {
  // The buffer's length is the test, so InverseOn on an empty buffer gives ESC[0m ESC[7m, and on a
  // filled one ESC[7m alone.
  if (m_pOut->GetLength() == 0 || (alsoWhenAttributes && (m_bInverse || m_bUnderline))) ResetAttributes();
}

void CmTermWriter::ResetAttributes() {
  Escape("0m");
  m_bInverse = false;
  m_bUnderline = false;
}

void CmTermWriter::InverseOn() {
  ResetIfFresh(false);
  Escape("7m");
  m_bInverse = true;
}

void CmTermWriter::InverseOff() {
  // This sequence is itself the full reset, so no ResetIfFresh is needed before it.
  Escape("0m");
  m_bInverse = false;
}

void CmTermWriter::UnderlineOn() {
  ResetIfFresh(false);
  Escape("4m");
  m_bUnderline = true;
}

void CmTermWriter::UnderlineOff() {
  ResetIfFresh(false);
  Escape("24m");
  m_bUnderline = false;
}

void CmTermWriter::Bell(int count) {
  ResetIfFresh(false);
  count = std::clamp(count, 1, 255);
  for (int i = 0; i < count; ++i) m_pOut->WriteRawByte(0x07);
}

void CmTermWriter::ClearScreen() {
  ResetIfFresh(true);
  Escape("2J");
  Escape("H");
}

void CmTermWriter::ClearToEol() {
  ResetIfFresh(true);
  Escape("K");
}

void CmTermWriter::SetInverse(bool inverse) {
  if (inverse && !m_bInverse)
    InverseOn();
  else if (!inverse && m_bInverse)
    InverseOff();
}

void CmTermWriter::WriteShownText(CbyteBuf& out, UINT codePage, const WCHAR* text) {
  if (!text || !*text) return;
  // The masking works on a copy, and each control becomes one "?", so the text keeps its length:
  // ESC followed by "[2J" comes out as "?[2J".
  std::u16string shown(text);
  for (char16_t& c : shown)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = u'?';
  out.WriteText(codePage, shown.c_str());
}

void CmTermWriter::Text(const WCHAR* text) {
  WriteShownText(*m_pOut, m_pHost ? m_pHost->GetDeviceCodePage() : 0, text);
}

void CmTermWriter::WriteAt(int column, int row, const WCHAR* text, bool inverse, bool clearToEnd) {
  ResetIfFresh(false);
  SetInverse(inverse);
  // The wire wants the row before the column: column 4, row 2 gives ESC[3;5H.
  if (column >= 0 && row >= 0) {
    m_pOut->WriteRawByte(0x1B);
    m_pOut->WriteRawByte('[');
    // 1-based on the wire; the largest position stays what it is rather than wrapping.
    m_pOut->WriteDecimal(static_cast<LONG>(std::min<long long>(row + 1LL, 0x7FFFFFFF)));
    m_pOut->WriteRawByte(';');
    m_pOut->WriteDecimal(static_cast<LONG>(std::min<long long>(column + 1LL, 0x7FFFFFFF)));
    m_pOut->WriteRawByte('H');
  }
  Text(text);
  if (clearToEnd) Escape("K");
  if (row < 0) {
    m_pOut->WriteRawByte('\r');
    m_pOut->WriteRawByte('\n');
  }
}

void CmTermWriter::WriteText(const WCHAR* text, bool inverse, bool newline) {
  // An attribute still on is reset before the text, so an earlier UnderlineOn does not reach it;
  // SetInverse then switches inverse on again if asked.
  ResetIfFresh(true);
  SetInverse(inverse);
  Text(text);
  if (newline) {
    m_pOut->WriteRawByte('\r');
    m_pOut->WriteRawByte('\n');
  }
}

void CmTermWriter::WriteChar(BYTE byte) {
  ResetIfFresh(false);
  m_pOut->WriteRawByte(byte);
}

void CmTermWriter::WriteNumber(LONG n) {
  ResetIfFresh(false);
  m_pOut->WriteDecimal(n);
}

void CmTermWriter::BoxPieces(long long left, long long top, long long right, long long bottom, const CellClip& clip,
                             const std::function<void(int column, int row, const WCHAR* text)>& put) {
  // Counted in 64 bits and cut to the clip, so hostile corners neither
  // overflow nor run for ever.
  auto dashes = [&](long long from, long long count, long long row) {
    if (row < clip.top || row >= clip.bottom) return;
    // The range is half-open, with from + count one past the last dash, so it can be cut directly
    // against clip.right, which also lies outside.
    const long long first = std::max(from, clip.left), last = std::min(from + count, clip.right);
    if (first >= last) return;
    put(static_cast<int>(first), static_cast<int>(row), std::u16string(static_cast<size_t>(last - first), u'-').c_str());
  };
  auto bars = [&](long long column, long long from, long long to) {
    if (column < clip.left || column >= clip.right) return;
    // Here `to` is the last row itself, hence clip.bottom - 1.
    for (long long r = std::max(from, clip.top), end = std::min(to, clip.bottom - 1); r <= end; ++r)
      put(static_cast<int>(column), static_cast<int>(r), u"|");
  };
  const long long span = right > left ? right - left : left - right;
  // Tested before the row case, so a box of one single cell becomes a "|".
  if (left == right) {
    bars(left, top, bottom);
  } else if (top == bottom) {
    dashes(left, span + 1, top);
  } else {
    // With left 2 and right 6 the span is 4, so three dashes go to columns 3 to 5 and the corners
    // at 2 and 6 stay blank.
    dashes(left + 1, span - 1, top);
    for (long long r = std::max(top + 1, clip.top), end = std::min(bottom - 1, clip.bottom - 1); r <= end; ++r) {
      bars(left, r, r);
      bars(right, r, r);
    }
    dashes(left + 1, span - 1, bottom);
  }
}

void CmTermWriter::DrawBox(int left, int top, int right, int bottom) {
  ResetIfFresh(false);
  // The clip admits cells 0 to 999. WriteAt is told no inverse, so drawing a box switches inverse
  // off if it was on.
  BoxPieces(left, top, right, bottom, {0, 0, kMaxCells, kMaxCells},
            [this](int column, int row, const WCHAR* text) { WriteAt(column, row, text, false, false); });
}
