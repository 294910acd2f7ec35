// Hostile reply fields of a script's server session: the data of a file read
// (as text and as bytes, the Device's file replies use the same reader) and
// the ids a queue export's reply says the server took. The first byte picks
// how many of three sent ids are offered; the rest is the reply.
#include <cstdint>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/classes/CvbaServer.h"
#include "fuzz/FuzzRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("server_replies");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CbyteBuf reply;
  if (size > 1 && !reply.SetData(data + 1, static_cast<LONG>(size - 1))) return 0;
  for (bool binary : {false, true}) {
    VARIANT v;
    VariantInit(&v);
    reply.SetReadPos(0);
    vbachannel::ReadData(reply, &v, binary);
    VariantClear(&v);
  }
  const std::vector<std::u16string> all = {u"Q1", u"Q2", u"Other"};
  const std::vector<std::u16string> sent(all.begin(), all.begin() + data[0] % 4);
  std::vector<std::u16string> taken;
  reply.SetReadPos(0);
  CvbaServer::ReadTakenIds(reply, sent, taken);
  if (taken.size() > sent.size()) __builtin_trap();
  return 0;
}
