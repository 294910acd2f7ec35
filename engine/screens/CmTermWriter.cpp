#include "engine/screens/CmTermWriter.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/screens/CmScreenHost.h"

namespace {
constexpr long long kMaxCells = 1000;
}

CmTermWriter::CmTermWriter(CmScreenHost* host, CbyteBuf* output) : m_pHost(host), m_pOut(output) {}

void CmTermWriter::Escape(const char* sequence) {
  m_pOut->WriteRawByte(0x1B);
  m_pOut->WriteRawByte('[');
  for (const char* p = sequence; *p; ++p) m_pOut->WriteRawByte(*p);
}

void CmTermWriter::ResetIfFresh(bool alsoWhenAttributes) {
  if (m_pOut->GetLength() == 0 || (alsoWhenAttributes && (m_bInverse || m_bUnderline))) ResetAttributes();
}

void CmTermWriter::ResetAttributes() {
  Escape("0m");
  m_bInverse = false;
  m_bUnderline = false;
}

void CmTermWriter::InverseOn() {
  Escape("7m");
  m_bInverse = true;
}

void CmTermWriter::InverseOff() {
  Escape("0m");
  m_bInverse = false;
}

void CmTermWriter::UnderlineOn() {
  Escape("4m");
  m_bUnderline = true;
}

void CmTermWriter::UnderlineOff() {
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

void CmTermWriter::Text(const WCHAR* text) {
  if (text && *text) m_pOut->WriteText(m_pHost ? m_pHost->GetDeviceCodePage() : 0, text);
}

void CmTermWriter::WriteAt(int column, int row, const WCHAR* text, bool inverse, bool clearToEnd) {
  ResetIfFresh(false);
  SetInverse(inverse);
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
  ResetIfFresh(true);
  SetInverse(inverse);
  Text(text);
  if (newline) {
    m_pOut->WriteRawByte('\r');
    m_pOut->WriteRawByte('\n');
  }
}

void CmTermWriter::WriteChar(BYTE byte) { m_pOut->WriteRawByte(byte); }

void CmTermWriter::WriteNumber(LONG n) { m_pOut->WriteDecimal(n); }

void CmTermWriter::DrawBox(int left, int top, int right, int bottom) {
  ResetIfFresh(false);
  // Edges are counted in 64 bits and cut to what a terminal can show, so a
  // hostile frame size neither overflows nor runs for ever.
  auto dashes = [](long long n) { return std::u16string(static_cast<size_t>(std::clamp(n, 0LL, kMaxCells)), u'-'); };
  auto lastRow = [top](int bottom) { return std::min<long long>(bottom, top + kMaxCells); };
  const long long span = std::llabs(static_cast<long long>(right) - left);
  if (left == right) {
    for (long long r = top, end = lastRow(bottom); r <= end; ++r) WriteAt(left, static_cast<int>(r), u"|", false, false);
  } else if (top == bottom) {
    WriteAt(left, top, dashes(span + 1).c_str(), false, false);
  } else {
    std::u16string edge = dashes(span - 1);
    const int inside = left < 0x7FFFFFFF ? left + 1 : left;
    WriteAt(inside, top, edge.c_str(), false, false);
    for (long long r = top + 1LL, end = lastRow(bottom); r < end; ++r) {
      WriteAt(left, static_cast<int>(r), u"|", false, false);
      WriteAt(right, static_cast<int>(r), u"|", false, false);
    }
    WriteAt(inside, bottom, edge.c_str(), false, false);
  }
}
