/*
 * Converts one list column's settings between marked text and typed members. Parse and Write go
 * through the same fields in the same order, and position alone tells a field apart, so a change
 * to one needs the matching change in the other.
 */
#include "interfaces/CmListColumnRecord.h"

#include <algorithm>

// Every member is assigned, so a reused object keeps nothing of an earlier record; null text is
// read as empty.
void CmListColumnRecord::Parse(const WCHAR* text, WCHAR mark) {
  CdynBuf c(text ? text : u"", mark);
  caption.SetText(c.Next(u""));
  // Only the low byte is kept, so 257 becomes 1, not 255.
  align = c.NextLong(0) & 0xFF;
  // Widths past what the width property accepts would overflow when scaled.
  width = std::clamp<LONG>(c.NextLong(-1), -1, 0xFFFF);
  autosize = c.NextLong(1) & 0xFF;
  trimSpaces = c.NextBool(false);
  decimals = c.NextLong(0) & 0xFF;
  format.SetText(c.Next(u""));
  backFill = c.NextLong(0) & 0xFF;
  backColor1 = c.NextHex(1);
  backColor2 = c.NextHex(1);
  foreColor = c.NextHex(1);
  listStyle = c.NextLong(0) & 0xFF;
  displayOnly = c.NextBool(false);
  visible = c.NextBool(true);
  imageHeight = c.NextLong(16);
  imageWidth = c.NextLong(16);
  padBottom = c.NextLong(2);
  padLeft = c.NextLong(2);
  padRight = c.NextLong(2);
  padTop = c.NextLong(2);
  fontStyle = c.NextLong(0) & 0xFF;
  fontSize = c.NextLong(0) & 0xFF;
}

void CmListColumnRecord::Write(CdynBuf& out) const {
  out.AddField(caption.GetText());
  out.AddLong(align);
  out.AddLong(width);  // as designed: a record read and written back keeps its widths
  out.AddLong(autosize);
  out.AddBool(trimSpaces);
  out.AddLong(decimals);
  out.AddField(format.GetText());
  out.AddLong(backFill);
  out.AddHex(backColor1);
  out.AddHex(backColor2);
  out.AddHex(foreColor);
  out.AddLong(listStyle);
  out.AddBool(displayOnly);
  out.AddBool(visible);
  // Height precedes width and the paddings run bottom, left, right, top, unlike the member
  // declarations; a swap here would still parse, but into the wrong members.
  out.AddLong(imageHeight);
  out.AddLong(imageWidth);
  out.AddLong(padBottom);
  out.AddLong(padLeft);
  out.AddLong(padRight);
  out.AddLong(padTop);
  out.AddLong(fontStyle);
  out.AddLong(fontSize);
}
