// The client's text layout over any text, rectangle and wrap mode, then its
// position lookups at points and positions taken from the same bytes:
// nothing may crash or read outside the layout, there is always a line, and a
// position clamped is one the layout holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/controls/CuiTextLayout.h"
#include "client/ui/CuiTheme.h"
#include "fuzz/FuzzText.h"

namespace {

HFONT Font() {
  static CuiTheme theme;
  CuiFont* f = theme.GetFont(10, 0);
  return f ? f->GetHandle() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Eight bytes of numbers, then the text.
  if (size < 8) return 0;
  const int width = static_cast<int8_t>(data[0]) * 4, height = static_cast<int8_t>(data[1]) * 4;
  const bool wrap = data[2] & 1;
  const int align = data[2] >> 1 & 3;
  const int x = static_cast<int8_t>(data[3]) * 8, y = static_cast<int8_t>(data[4]) * 8;
  const LONG scroll = static_cast<int8_t>(data[5]), firstLine = static_cast<int8_t>(data[6]);
  const LONG at = static_cast<int8_t>(data[7]) * 4;
  const std::u16string text = fuzztext::Units(data + 8, size - 8);

  CuiTextLayout layout;
  layout.Layout(text.c_str(), Font(), wrap, RECT{0, 0, width, height});
  if (layout.LineCount() < 1) __builtin_trap();
  for (LONG i = 0; i < layout.LineCount(); ++i) {
    const CuiTextLine* line = layout.GetLine(i);
    if (!line || line->firstChar < 0 || line->lastChar > layout.CharCount()) __builtin_trap();
  }
  LONG line = 0, position = 0;
  layout.CharFromPoint(x, y, align, scroll, firstLine, line, position);
  if (line < 0 || line >= layout.LineCount() || position < 0 || position > layout.CharCount()) __builtin_trap();
  layout.CharToX(line, position, scroll);
  layout.CharToX(firstLine, at, scroll);
  layout.LineWidth(firstLine);
  layout.CharFromX(x);
  layout.LineFromChar(at);
  layout.IsLineStart(firstLine, at);
  layout.IsPastLineEnd(firstLine, at);
  LONG clamped = at, onLine = firstLine;
  layout.ClampPosition(clamped, onLine);
  if (clamped < 0 || clamped > layout.CharCount() || onLine < 0 || onLine >= layout.LineCount()) __builtin_trap();
  for (LONG r = 0; const CuiTextRun* run = layout.GetRun(r); ++r)
    if (run->offset < 0 || run->length < 0 || static_cast<size_t>(run->offset + run->length) > text.size())
      __builtin_trap();
  return 0;
}
