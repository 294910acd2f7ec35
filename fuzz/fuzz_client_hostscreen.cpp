// The client's host screen over arbitrary bytes: the bytes are the screen
// stream of a host screen's definition (length first), then the same bytes
// arrive again as a screen update, then the control paints. Nothing may crash,
// hang or read past the data.
#include <cstddef>
#include <cstdint>

#include "client/controls/CuiHostScreen.h"
#include "fuzz/FuzzControlHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzctl::Host host;
  const LONG n = static_cast<LONG>(size);
  CuiHostScreen screen(&host);
  CbyteBuf def;
  def.WriteShort(1), def.WriteByte(1), def.WriteLong(0), def.WriteBool(true), def.WriteShort(0);
  fuzzctl::Block(def, 0, 0, 60, 20, u"Host");
  fuzzctl::Block(def, 0, 20, 160, 120, nullptr);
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
