/*
 * Reads one op byte and fills the reply, emptied first, with an answer whose shape depends on the
 * op: a formatted text, a lone true, or false followed by a text.
 */
#include "client/shell/CdevGps.h"

#include "common/CstrBuf.h"
#include "interfaces/DeviceWire.h"

void CdevGps::Execute(CbyteBuf& reply, CbyteBuf& request) {
  reply.Empty();
  switch (request.ReadByte()) {
    case devwire::kGpsPosition: {
      CstrBuf text;
      text.Format(devwire::kGpsPositionFormat, devwire::kGpsNotSupported);
      reply.WriteString(text.GetBuffer());
      break;
    }
    case devwire::kGpsEnable:
      request.ReadBool(true);  // the wish to enable; there is nothing to switch
      reply.WriteBool(true);
      break;
    default:
      reply.WriteBool(false);
      reply.WriteString(devwire::kGpsInvalid);
      break;
  }
}
