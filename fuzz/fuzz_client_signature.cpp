// The signature pad's painter over strokes as the engine gives them: the
// bytes are the strokes of the pad's definition, then the same bytes come
// again as its strokes property, and the pad paints each time at a size taken
// from the first byte. Nothing may crash, hang or read past the strokes.
#include <cstddef>
#include <cstdint>

#include "client/controls/CuiSignature.h"
#include "fuzz/FuzzControlHost.h"

namespace {

void PaintOnce(CuiSignature& pad) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(nullptr, 240, 200);
  HGDIOBJ old = SelectObject(dc, bmp);
  pad.Paint(dc, kPaintFocused);
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzctl::Host host;
  if (size == 0) return 0;
  const int fieldHeight = 8 + data[0] % 200;
  const LONG n = static_cast<LONG>(size);
  CuiSignature pad(&host);
  CbyteBuf def;
  def.WriteShort(1), def.WriteByte(1), def.WriteLong(0), def.WriteBool(true), def.WriteShort(0);
  fuzzctl::Block(def, 0, 0, 60, 20, u"Sign");
  fuzzctl::Block(def, 0, 20, 200, fieldHeight, nullptr);
  def.WriteBool(false);
  def.WriteLong(n);
  def.WriteRaw(data, n);
  def.SetReadPos(0);
  pad.ReadDefinition(def);
  PaintOnce(pad);
  CbyteBuf update;
  update.WriteByte(PROP_SIGNATURE_DATA), update.WriteByte(0), update.WriteShort(0), update.WriteByte(27);
  update.WriteLong(n);
  update.WriteRaw(data, n);
  update.SetReadPos(0);
  pad.ReadPropertyUpdate(update);
  PaintOnce(pad);
  // What the pad sends back is its strokes as they stand.
  CbyteBuf value;
  pad.WriteValue(value);
  if (value.GetLength() < 5) __builtin_trap();
  return 0;
}
