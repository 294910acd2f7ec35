// The receive side of the socket link over hostile bytes: the parsers of every
// protocol mode, the transfer parser (data blocks with their trailers,
// acknowledgements, resends, queries, drops, requests) and both handshake
// parsers, fed in reads of sizes the input chooses.
//
// Input: byte 0 picks the parser (mode 0 to 3, or the connecting or the
// answering side's handshake); then each read is one length byte n followed by
// up to n + 1 bytes. No socket is open and no owner window is set, so every
// reply goes nowhere; incoming files are capped small and written under a
// temporary device root.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzRoot.h"
#include "net/CsktBase.h"

namespace {

class FuzzLink : public CsktBase {
 public:
  FuzzLink() : CsktBase(nullptr) {
    m_incoming.SetLimits(1 << 20, 1 << 20, 2 << 20);
    m_nBlockSize = 64;
  }
  // One read handed to a handshake parser, as Recv would leave it.
  void FeedHandshake(const BYTE* bytes, LONG n, bool answering) {
    LONG take = n < kRecvAreaSize - m_nCarried ? n : kRecvAreaSize - m_nCarried;
    if (take <= 0) return;
    std::memcpy(m_abRecv + m_nCarried, bytes, static_cast<size_t>(take));
    m_nBytesRead = take;
    if (answering)
      ParseHandshakeRequest();
    else
      ParseHandshakeReply();
  }
  void Check() {
    if (m_nCarried < 0 || m_nCarried >= kRecvAreaSize || m_payload.GetLength() > kRecvAreaSize) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The temp files of the run go with it.
  fuzzroot::UseTemporaryRoot("link");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int parser = data[0] % 6;
  FuzzLink link;
  link.SetMode(parser < 4 ? parser : CsktBase::kModeProtocol);
  size_t at = 1;
  while (at < size) {
    size_t n = static_cast<size_t>(data[at++]) + 1;
    if (n > size - at) n = size - at;
    if (n == 0) break;
    if (parser < 4)
      link.Feed(data + at, static_cast<LONG>(n));
    else
      link.FeedHandshake(data + at, static_cast<LONG>(n), parser == 5);
    link.Check();
    at += n;
  }
  while (CsktHeader* item = link.Incoming().PopReceived()) delete item;
  return 0;
}
