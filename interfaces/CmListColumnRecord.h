// The record of one list column as the screen-command stream, the scripts'
// list properties and the local database's list queries carry it: 22 fields
// separated by one mark (caption, alignment, width, autosize, trim, decimals,
// format, back fill, back colours 1 and 2 and fore colour in hexadecimal,
// list style, display-only, visible, image height and width, the paddings
// bottom, left, right and top, font style, font size). Missing fields take
// their defaults; a width past what the width property accepts is held to it.
#pragma once

#include "common/CdynBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

class CmListColumnRecord {
 public:
  CmListColumnRecord() = default;
  virtual ~CmListColumnRecord() = default;

  // Reads the fields separated by the mark (1, 2 or 3).
  void Parse(const WCHAR* text, WCHAR mark);
  // Appends the 22 fields to a field buffer with the caller's mark.
  void Write(CdynBuf& out) const;

  CstrBuf caption;
  CstrBuf format;
  BYTE align = 0;
  BYTE backFill = 0;
  BYTE decimals = 0;
  LONG imageHeight = 16;
  LONG imageWidth = 16;
  BYTE listStyle = 0;  // 1 check box, 4 blank column without a separator before it
  DWORD backColor1 = 1;
  DWORD backColor2 = 1;
  DWORD foreColor = 1;
  bool displayOnly = false;
  bool trimSpaces = false;
  LONG padLeft = 2;
  LONG padTop = 2;
  LONG padRight = 2;
  LONG padBottom = 2;
  BYTE autosize = 1;  // 1 size to content, 4 wrap on terminals
  BYTE fontSize = 0;
  BYTE fontStyle = 0;
  LONG width = -1;  // design width in pixels; -1 no fixed width
  bool visible = true;
};
