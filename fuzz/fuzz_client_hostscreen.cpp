// The client's host screen over arbitrary bytes: the bytes are the screen
// stream of a host screen's definition (length first), then the same bytes
// arrive again as a screen update, then the control paints. Nothing may crash,
// hang or read past the data.
#include <cstddef>
#include <cstdint>

#include "client/controls/CuiHostScreen.h"

namespace {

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

void Block(CbyteBuf& b, int left, int top, int width, int height, bool caption) {
  for (int i = 0; i < 10; ++i) b.WriteByte(0);
  b.WriteShort(left), b.WriteShort(top), b.WriteShort(width), b.WriteShort(height);
  b.WriteShort(0), b.WriteShort(0), b.WriteLong(1), b.WriteLong(1), b.WriteLong(1);
  if (caption) b.WriteString(u"Host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  const LONG n = static_cast<LONG>(size);
  CuiHostScreen screen(&host);
  CbyteBuf def;
  def.WriteShort(1), def.WriteByte(1), def.WriteLong(0), def.WriteBool(true), def.WriteShort(0);
  Block(def, 0, 0, 60, 20, true);
  Block(def, 0, 20, 160, 120, false);
  def.WriteBool(false);
  def.WriteLong(n);
  def.WriteRaw(data, n);
  def.SetReadPos(0);
  screen.ReadDefinition(def);
  CbyteBuf update;
  update.WriteByte(PROP_HOST_VALUE), update.WriteByte(0), update.WriteShort(0), update.WriteByte(27);
  update.WriteLong(n);
  update.WriteRaw(data, n);
  update.SetReadPos(0);
  screen.ReadPropertyUpdate(update);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 200, 160);
  HGDIOBJ old = SelectObject(dc, bmp);
  screen.Paint(dc, kPaintFocused);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  return 0;
}
