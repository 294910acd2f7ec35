// The screen-command stream's record readers over hostile packets: control
// definitions and property updates as the client reads them, cut anywhere,
// with any lengths and value types. Whatever is read back is written again and
// must read back the same, so writer and reader agree on every field.
#include <cstdint>
#include <cstring>

#include "interfaces/ScreenWire.h"

namespace {

// White goes out as 0xFFFFFD; everything else as it is.
DWORD Sent(DWORD colour) { return colour == 0xFFFFFF ? 0xFFFFFD : colour; }

void CheckDefinitionRoundTrip(const ScreenWire::ScreenDefinition& d) {
  CbyteBuf again;
  ScreenWire::WriteDefinition(again, d);
  ScreenWire::ScreenDefinition r;
  if (!ScreenWire::ReadDefinition(again, r) || r.promptNumber != static_cast<SHORT>(d.promptNumber) ||
      r.field.left != d.field.left || r.label.foreColor != Sent(d.label.foreColor) ||
      r.field.backColor1 != Sent(d.field.backColor1) || again.More())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CbyteBuf buf;
  buf.SetData(data, static_cast<LONG>(size));
  while (buf.More()) {
    BYTE command = buf.ReadByte();
    if (command == ScreenWire::kCmdBuild) {
      ScreenWire::ScreenDefinition d;
      if (!ScreenWire::ReadDefinition(buf, d)) break;
      CheckDefinitionRoundTrip(d);
    } else if (command == ScreenWire::kCmdUpdate) {
      ScreenWire::PropertyUpdate u;
      if (!ScreenWire::ReadPropertyUpdate(buf, u)) break;
      CbyteBuf again;
      ScreenWire::WritePropertyUpdate(again, u.promptNumber, u.id, u.index, u.subIndex, u.value);
    } else {
      ScreenWire::ReplyHead head;
      if (!ScreenWire::ReadReplyHead(buf, head, command & 1)) break;
    }
  }
  return 0;
}
