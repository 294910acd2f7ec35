/*
 * Decodes one client record from a byte buffer into the record's fields. Read takes the code and
 * flag bytes, then chooses by code which fields follow and pulls them through a Reader, whose
 * calls are chained with && so the first one that fails ends the record. ModeOf and CheckOf are
 * separate lookups on the code alone: they tell the caller which display mode and which counter a
 * record belongs to, but compare nothing themselves.
 */
#include "engine/runtime/CmInputRecord.h"

#include "interfaces/ScreenWire.h"

using namespace ScreenWire;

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
    // The cast keeps the bit pattern, so numbers above 32767 survive the signed read: FF FF
    // arrives as -1 and becomes 65535.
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
    // Peeks at the length without moving the read position, because ReadString reads the same four
    // bytes again.
    const BYTE* p = m_in.ReadPtr();
    LONG n = static_cast<LONG>(static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 |
                               static_cast<DWORD>(p[2]) << 8 | p[3]);
    // Remaining still counts the length field, hence the 4: with 10 bytes left, a length of 6
    // passes and 7 fails.
    if (n < 0 || n > m_in.Remaining() - 4) return false;
    return out.SetText(m_in.ReadString(u""));
  }
  bool Block(CbyteBuf& out) {
    LONG n = 0;
    // Here Long has already consumed the length, so n is compared with Remaining directly. A
    // length of 0 is valid and leaves out empty.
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
    case kReplySessionAck:
    case kReplyCommand:
    case kReplyScreenSize:
      return kAnyMode;
    case kReplyMsgBox:
      return kModeMessageBox;
    case kReplyTerminalText:
      return kModeInput;
    case kReplyListEvent:
      return kModeList;
    default:
      return kModeForm;
  }
}

// The kNone codes are those for which Read takes no sequence byte, so the two switches must change
// together.
CmInputRecord::Check CmInputRecord::CheckOf(BYTE code) {
  switch (code) {
    case kReplyReserved4:
    case kReplyReserved5:
    case kReplySessionAck:
    case kReplyReserved15:
    case kReplyScreenSize:
      return kNone;
    case kReplyMsgBox:
    case kReplyTerminalText:
    case kReplyListEvent:
      return kCounter;
    default:
      return kSequence;
  }
}

bool CmInputRecord::Read(CbyteBuf& in) {
  Reader r(in);
  if (!r.Byte(code) || !r.Byte(flag)) return false;
  // Numeric fields are not reset and may hold an earlier record's values; use only those the code
  // reads.
  hasReply = hasPrompt = false;
  // A string that never held text has no room yet: emptying it would make some.
  if (text.GetCapacity() > 0) text.Empty();
  bytes.Empty();
  // The assignment inside the chain is intended: the flag turns true only after both reads
  // succeed.
  auto seqReply = [&] { return r.Byte(sequence) && r.Word(reply) && (hasReply = true); };
  auto seqReplyPrompt = [&] { return seqReply() && r.Word(prompt) && (hasPrompt = true); };
  auto seqPrompt = [&] { return r.Byte(sequence) && r.Word(prompt) && (hasPrompt = true); };
  switch (code) {
    case kReplyValue: {
      if (!seqReplyPrompt() || !r.Byte(kind)) return false;
      // The first kind bit set, in this order, says which value follows.
      if (kind & kValueKindText) return r.String(text) && r.Selection(values);
      if (kind & kValueKindCell) return r.String(text) && r.Short(row) && r.Short(column) && r.Selection(values);
      if (kind & kValueKindSelection) return r.Short(row) && r.Short(column);
      if (kind & kValueKindCheck) return r.Bool(flag1);
      if (kind & kValueKindBytes) return r.Block(bytes);
      // With none of these bits set, the record ends after the kind byte and carries no value.
      return true;
    }
    case kReplyClick:
    case kReplyItemClick:
      return seqReplyPrompt() && r.Short(row) && r.Short(column) && r.Short(x) && r.Short(y) && r.Bool(flag1);
    case kReplyReserved4:
    case kReplyReserved5:
    case kReplyReserved15:
    case kReplySessionAck:
      return true;
    case kReplySelectionRange:
      return seqPrompt() && r.Selection(values);
    case kReplySelection:
      return seqPrompt() && r.Short(row) && r.Short(column) && r.Short(values[0]) && r.Short(values[1]);
    case kReplyScrollPos:
      return seqPrompt() && r.Short(values[0]) && r.Short(values[1]);
    case kReplyFocus:
    case kReplyAccept:
      return seqReplyPrompt();
    case kReplyCommand:
    case kReplyText:
    case kReplyTypeAhead:
      return seqReply() && r.String(text);
    case kReplyMsgBox:
      return r.Byte(sequence) && r.Word(item) && r.Long(key);
    case kReplyTerminalText:
      return r.Byte(sequence) && r.String(text);
    case kReplyKey:
      return seqReply() && r.Bool(flag1) && r.Bool(flag2) && r.Long(key);
    case kReplySelectRequest:
      return seqReplyPrompt() && r.Short(row) && r.Short(column);
    case kReplyScreenSize:
      return r.Long(width) && r.Long(height);
    case kReplyListEvent:
      return r.Byte(sequence) && r.Word(item) && r.Long(key);
    case kReplyActivate:
    case kReplyCheck:
      return seqReplyPrompt() && r.Short(row) && r.Bool(flag1);
    case kReplySignature:
      return seqReplyPrompt() && r.Block(bytes);
    case kReplyCellEvent:
      // A short sits between sequence and prompt, so seqPrompt does not fit and hasPrompt is set
      // here.
      return r.Byte(sequence) && r.Short(values[0]) && r.Word(prompt) && (hasPrompt = true) && r.Short(row) &&
             r.Short(column) && r.Bool(flag1);
    default:
      return false;
  }
}
