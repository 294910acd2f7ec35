// One input record of the client, decoded: the bytes come from another
// program (the client), so every length and count is checked against what is
// there before anything is read. The codes are the client's reply kinds
// (ScreenWire::ReplyKind). Layout: code byte, flag byte, then the
// fields of the code (integers big-endian, strings as a 4-byte length counting
// the NUL and UTF-8 bytes, byte blocks as a 4-byte length and the bytes).
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"

struct CmInputRecord {
  // What a record's sequence byte is held against: nothing, the screen
  // sequence, or the counter of the menu or box shown.
  enum Check : BYTE { kNone = 0, kSequence = 1, kCounter = 2 };

  BYTE code = 0;
  BYTE flag = 0;
  // The screen sequence (kSequence) or the box's counter (kCounter).
  BYTE sequence = 0;
  bool hasReply = false;
  WORD reply = 0;
  bool hasPrompt = false;
  WORD prompt = 0;
  BYTE kind = 0;  // code 1: which value follows
  CstrBuf text;
  SHORT values[4] = {0, 0, 0, 0};  // selections; code 6: a, b, c, d
  SHORT row = 0, column = 0, x = 0, y = 0;
  bool flag1 = false, flag2 = false;  // Enter, special, shift, checked, edit mode ...
  LONG key = 0;
  LONG width = 0, height = 0;
  WORD item = 0;
  CbyteBuf bytes;

  // The display mode (ScreenWire::DisplayMode) the code needs, or kAnyMode,
  // and what it is checked by.
  static constexpr BYTE kAnyMode = 0;
  static BYTE ModeOf(BYTE code);
  static Check CheckOf(BYTE code);

  // Reads one record at the buffer's read position. False, with nothing kept,
  // for an unknown code or a record cut short or claiming more than is there;
  // the read position is then unspecified (the rest of the queue cannot be
  // delimited).
  bool Read(CbyteBuf& in);
};
