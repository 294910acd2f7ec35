// What the client's control targets share: a control host that takes every
// reply and drops it, and the label or field block of a definition.
#pragma once

#include "client/controls/CuiControl.h"
#include "common/CbyteBuf.h"

namespace fuzzctl {

class Host : public CuiControlHost {
 public:
  int GetFocusedPrompt() const override { return 1; }
  CuiTheme& GetTheme() override { return theme; }
  void SendClick(int, int, int, int, int, bool) override {}
  void SendKey(bool, LONG) override {}
  void SendFocus(int) override {}
  void SetFormSize(LONG, LONG) override {}
  CuiTheme theme;
};

// A label block (with its caption) or a field block (caption null) of a
// definition at a place and size.
inline void Block(CbyteBuf& b, int left, int top, int width, int height, const char16_t* caption) {
  for (int i = 0; i < 10; ++i) b.WriteByte(0);
  b.WriteShort(left), b.WriteShort(top), b.WriteShort(width), b.WriteShort(height);
  b.WriteShort(0), b.WriteShort(0), b.WriteLong(1), b.WriteLong(1), b.WriteLong(1);
  if (caption) b.WriteString(caption);
}

}  // namespace fuzzctl
