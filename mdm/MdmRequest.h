// The fields of a management request, read after its command byte. A request
// comes from the management server over the network, so every length in it is
// checked against what remains: a text whose length runs past the end is not
// taken (the reader stands at the end and says so), and a field missing at the
// end reads as its default (0, or an empty text) as the node's requests expect.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "interfaces/MdmExecute.h"

class MdmRequest {
 public:
  explicit MdmRequest(CbyteBuf& bytes) : m_buf(bytes) {}

  BYTE ReadByte() { return m_buf.Remaining() >= 1 ? m_buf.ReadByte() : 0; }
  LONG ReadInt() { return m_buf.Remaining() >= 4 ? m_buf.ReadLong() : (m_buf.Skip(4), 0); }
  // False for a length that is negative or runs past the request (out is
  // empty then); a missing text is empty and true.
  bool ReadText(CstrBuf& out);
  // A 4-byte length and that many bytes; false when they run past the end.
  bool ReadBlock(CbyteBuf& out) { return m_buf.ReadBlock(out); }
  bool More() { return m_buf.Remaining() > 0; }
  CbyteBuf& Buffer() { return m_buf; }

 private:
  CbyteBuf& m_buf;
};
