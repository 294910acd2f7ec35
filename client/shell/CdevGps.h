// The GPS service (service code kChanDevice4): this client has no receiver,
// so it acknowledges enabling and refuses position requests. The dispatcher
// sends the reply buffer when it holds data.
#pragma once

#include "common/CbyteBuf.h"

class CdevGps {
 public:
  // Empties the reply and answers one request.
  void Execute(CbyteBuf& reply, CbyteBuf& request);
};
