#include "client/shell/CdevReply.h"

namespace cdev {

void WriteStatus(CbyteBuf& reply, BYTE op, bool ok, const WCHAR* text) {
  reply.WriteByte(op);
  reply.BeginBlock();
  reply.WriteBool(ok);
  if (!ok) reply.WriteString(text);
  reply.EndBlock();
}

void SendThrough(IappServiceHost* host, LONG service, CbyteBuf& reply) {
  SAFEARRAY* array = reply.ToSafeArray();
  if (host) host->SendReplyArray(static_cast<BYTE>(service), array, false);
  if (array) SafeArrayDestroy(array);
}

}  // namespace cdev
