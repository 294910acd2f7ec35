#include "engine/runtime/CmInputRecord.h"

namespace {

// Fixed-size readers that fail instead of yielding defaults.
class Reader {
 public:
  explicit Reader(CbyteBuf& in) : m_in(in) {}
  bool Byte(BYTE& v) {
    if (m_in.Remaining() < 1) return false;
    v = m_in.ReadByte();
    return true;
  }
  bool Bool(bool& v) {
    BYTE b = 0;
    if (!Byte(b)) return false;
    v = b != 0;
    return true;
  }
  bool Short(SHORT& v) {
    if (m_in.Remaining() < 2) return false;
    v = m_in.ReadShort();
    return true;
  }
  bool Word(WORD& v) {
    SHORT s = 0;
    if (!Short(s)) return false;
    v = static_cast<WORD>(s);
    return true;
  }
  bool Long(LONG& v) {
    if (m_in.Remaining() < 4) return false;
    v = m_in.ReadLong();
    return true;
  }
  // A length that is negative or runs past the end fails.
  bool String(CstrBuf& out) {
    if (m_in.Remaining() < 4) return false;
    const BYTE* p = m_in.ReadPtr();
    LONG n = static_cast<LONG>(static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
                               static_cast<DWORD>(p[2]) << 8 | p[3]);
    if (n < 0 || n > m_in.Remaining() - 4) return false;
    return out.SetText(m_in.ReadString(u""));
  }
  bool Block(CbyteBuf& out) {
    LONG n = 0;
    if (!Long(n) || n < 0 || n > m_in.Remaining()) return false;
    out.Empty();
    if (n > 0 && !out.SetData(m_in.ReadPtr(), n)) return false;
    m_in.Skip(n);
    return true;
  }
  bool Selection(SHORT (&v)[4]) { return Short(v[0]) && Short(v[1]) && Short(v[2]) && Short(v[3]); }

 private:
  CbyteBuf& m_in;
};

}  // namespace

BYTE CmInputRecord::ModeOf(BYTE code) {
  switch (code) {
    case 10:
    case 11:
    case 18:
      return 0;
    case 12:
      return 4;
    case 13:
      return 3;
    case 20:
      return 2;
    default:
      return 1;
  }
}

CmInputRecord::Check CmInputRecord::CheckOf(BYTE code) {
  switch (code) {
    case 4:
    case 5:
    case 10:
    case 15:
    case 18:
      return kNone;
    case 12:
    case 13:
    case 20:
      return kCounter;
    default:
      return kSequence;
  }
}

bool CmInputRecord::Read(CbyteBuf& in) {
  Reader r(in);
  if (!r.Byte(code) || !r.Byte(flag)) return false;
  hasReply = hasPrompt = false;
  text.Empty();
  bytes.Empty();
  auto seqReply = [&] { return r.Byte(sequence) && r.Word(reply) && (hasReply = true); };
  auto seqReplyPrompt = [&] { return seqReply() && r.Word(prompt) && (hasPrompt = true); };
  auto seqPrompt = [&] { return r.Byte(sequence) && r.Word(prompt) && (hasPrompt = true); };
  switch (code) {
    case 1: {
      if (!seqReplyPrompt() || !r.Byte(kind)) return false;
      // The first kind bit set, in this order, says which value follows.
      if (kind & 1) return r.String(text) && r.Selection(values);
      if (kind & 4) return r.String(text) && r.Short(row) && r.Short(column) && r.Selection(values);
      if (kind & 2) return r.Short(row) && r.Short(column);
      if (kind & 8) return r.Bool(flag1);
      if (kind & 0x10) return r.Block(bytes);
      return true;
    }
    case 2:
    case 3:
      return seqReplyPrompt() && r.Short(row) && r.Short(column) && r.Short(x) && r.Short(y) && r.Bool(flag1);
    case 4:
    case 5:
    case 15:
    case 10:
      return true;
    case 6:
      return seqPrompt() && r.Selection(values);
    case 7:
      return seqPrompt() && r.Short(row) && r.Short(column) && r.Short(values[0]) && r.Short(values[1]);
    case 8:
      return seqPrompt() && r.Short(values[0]) && r.Short(values[1]);
    case 9:
    case 19:
      return seqReplyPrompt();
    case 11:
    case 17:
    case 23:
      return seqReply() && r.String(text);
    case 12:
      return r.Byte(sequence) && r.Word(item) && r.Long(key);
    case 13:
      return r.Byte(sequence) && r.String(text);
    case 14:
      return seqReply() && r.Bool(flag1) && r.Bool(flag2) && r.Long(key);
    case 16:
      return seqReplyPrompt() && r.Short(row) && r.Short(column);
    case 18:
      return r.Long(width) && r.Long(height);
    case 20:
      return r.Byte(sequence) && r.Word(item) && r.Long(key);
    case 21:
    case 24:
      return seqReplyPrompt() && r.Short(row) && r.Bool(flag1);
    case 22:
      return seqReplyPrompt() && r.Block(bytes);
    case 25:
      return r.Byte(sequence) && r.Short(values[0]) && r.Word(prompt) && (hasPrompt = true) && r.Short(row) &&
             r.Short(column) && r.Bool(flag1);
    default:
      return false;
  }
}
