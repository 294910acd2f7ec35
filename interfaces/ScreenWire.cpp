/*
 * Turns screen definitions, property updates, reply heads and list blocks into the byte stream and
 * back, and maps property ids to the members of an appearance block. The writers chain their calls
 * with && and stop at the first one that fails; nothing here takes back bytes already written. The
 * structured readers go through the private Reader, which on a short or broken record moves the
 * read position to the end, so nested readers on the same buffer fail as well. No field is tagged,
 * so a writer and its reader must keep the same order and widths, and both ends must agree on
 * which blocks a field type carries.
 */
#include "interfaces/ScreenWire.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace ScreenWire {
namespace {

// Reads of fixed-width fields that say whether the bytes were there. The
// buffer's own readers already stop at the end with a default; these add the
// answer, so a broken record is told apart from one that holds zeros.
class Reader {
 public:
  // Holds a reference, so the buffer must outlive the reader. Several readers may work on one
  // buffer in turn because the position lives in the buffer; only the ok flag is separate.
  explicit Reader(CbyteBuf& buf) : m_buf(buf) {}
  bool ok() const { return m_ok; }

  // Gives 0 once anything has failed, so callers can read a run of fields and ask ok() once at the
  // end.
  BYTE Byte() { return Need(1) ? m_buf.ReadByte() : 0; }
  bool Bool() { return Byte() != 0; }
  SHORT Short() { return Need(2) ? m_buf.ReadShort() : 0; }
  LONG Long() { return Need(4) ? m_buf.ReadLong() : 0; }
  // A text: its length must fit in what is left; a negative or overlong
  // length is a broken record.
  bool Text(CstrBuf* out) {
    LONG n = Long();
    if (!m_ok) return false;
    // The length is checked against the bytes left before any text is read, so a count such as
    // 1000 with 20 bytes left fails here and `out` keeps its old content.
    if (n < 0 || n > m_buf.Remaining()) return Fail();
    if (n == 0) {
      if (out) out->Empty();
      return true;
    }
    // ReadString expects to read the length itself, so the position goes back over the four bytes
    // just inspected. The empty text returned above, where those four bytes are the whole record.
    m_buf.SetReadPos(m_buf.GetReadPos() - 4);
    const WCHAR* text = m_buf.ReadString(u"");
    if (out) out->SetText(text);
    return true;
  }
  // A byte block of a 4-byte count and the bytes, as an array (none for 0).
  bool Bytes(CmPropValue& value) {
    LONG n = Long();
    if (!m_ok) return false;
    if (n < 0 || n > m_buf.Remaining()) return Fail();
    m_buf.SetReadPos(m_buf.GetReadPos() - 4);
    // The position is back before the count in both cases: for 0 the count is skipped again and
    // the value gets a null array, otherwise the block reader takes count and bytes together.
    value.SetArray(n == 0 ? (m_buf.Skip(4), nullptr) : m_buf.ReadSafeArrayBlock());
    return true;
  }

 private:
  bool Need(LONG n) {
    if (m_ok && m_buf.Remaining() >= n) return true;
    return Fail();
  }
  // Failure is final for this reader. Moving to the end leaves nothing that a caller could take
  // for the next command.
  bool Fail() {
    m_ok = false;
    m_buf.SetReadPos(m_buf.GetLength());
    return false;
  }

  CbyteBuf& m_buf;
  bool m_ok = true;
};

}  // namespace

bool WriteReplyHead(CbyteBuf& buf, const ReplyHead& head, bool counted) {
  bool ok = buf.WriteByte(head.kind) && buf.WriteByte(head.linkMode) && buf.WriteByte(head.sequence);
  if (ok && counted) ok = buf.WriteShort(head.counter);
  return ok;
}

// The caller must know from the kind whether a counter follows; without one the counter is set to
// 0. All the fields are assigned even on failure, with 0 for those past the break.
bool ReadReplyHead(CbyteBuf& buf, ReplyHead& head, bool counted) {
  Reader r(buf);
  head.kind = r.Byte();
  head.linkMode = r.Byte();
  head.sequence = r.Byte();
  head.counter = counted ? r.Short() : 0;
  return r.ok();
}

bool WritePacketHead(CbyteBuf& buf, bool fullRefresh, BYTE sequence) {
  return buf.WriteByte(kCmdPacket) && buf.WriteBool(fullRefresh) && buf.WriteByte(sequence);
}

bool WriteBuildRecord(CbyteBuf& buf, const WCHAR* formName, int promptCount) {
  return buf.WriteByte(kCmdBuild) && buf.WriteString(formName) && buf.WriteShort(promptCount);
}

// With link mode 1, counter 5 and prompt 3 the record is 32 01 01 00 05 00 03 in hex. It opens
// with the display-mode command, not with kCmdFocus.
bool WriteFocusRecord(CbyteBuf& buf, BYTE linkMode, int replyCounter, int promptNumber) {
  return buf.WriteByte(kCmdDisplayMode) && buf.WriteByte(kModeForm) && buf.WriteByte(linkMode) &&
         buf.WriteShort(replyCounter) && buf.WriteShort(promptNumber);
}

// Used when writing and when reading: the stream does not say which blocks are present, so a
// change here shifts all that follows unless both ends get it. No type lacks both blocks, and a
// type not listed gets both.
bool HasLabelBlock(int fieldType) { return fieldType != vxButton && fieldType != vxFrame && fieldType != 13; }

bool HasFieldBlock(int fieldType) { return fieldType != vxLabel && fieldType != vxVocollectTask; }

bool WriteDefinitionHead(CbyteBuf& buf, int fieldType, int promptNumber, int page, DWORD events, bool visible,
                         int zOrder) {
  return buf.WriteByte(fieldType) && buf.WriteShort(promptNumber) && buf.WriteByte(page) &&
         buf.WriteLong(static_cast<LONG>(events)) && buf.WriteBool(visible) && buf.WriteShort(zOrder);
}

// The fixed part is 34 bytes before any doubling of FF: ten single bytes, six int16 and three
// colours. Coordinates are cut here, not clamped, so 40000 would be read back as -25536; values
// should have passed ClampCoord first.
bool WriteScreenBlock(CbyteBuf& buf, const ScreenBlock& b, const WCHAR* caption, bool withCaption) {
  bool ok = buf.WriteByte(b.align) && buf.WriteByte(b.anchor) && buf.WriteByte(b.autosize) &&
            buf.WriteByte(b.borderStyle) && buf.WriteByte(b.dropShadow) && buf.WriteByte(b.backFill) &&
            buf.WriteByte(b.theme) && buf.WriteByte(b.fontSize) && buf.WriteByte(b.fontStyle) &&
            buf.WriteBool(b.multiline) && buf.WriteShort(b.left) && buf.WriteShort(b.top) &&
            buf.WriteShort(b.width) && buf.WriteShort(b.height) && buf.WriteShort(b.anchorRight) &&
            buf.WriteShort(b.anchorBottom) && buf.WriteColor(b.backColor1) && buf.WriteColor(b.backColor2) &&
            buf.WriteColor(b.foreColor);
  if (ok && withCaption) ok = buf.WriteString(caption);
  return ok;
}

bool WriteDefinition(CbyteBuf& buf, const ScreenDefinition& d) {
  if (!WriteDefinitionHead(buf, d.fieldType, d.promptNumber, d.page, d.events, d.visible, d.zOrder)) return false;
  if (HasLabelBlock(d.fieldType) && !WriteScreenBlock(buf, d.label, d.caption.GetText(), true)) return false;
  if (HasFieldBlock(d.fieldType))
    return WriteScreenBlock(buf, d.field, nullptr, false) && buf.WriteBool(d.displayOnly);
  return true;
}

// Must follow WriteScreenBlock field for field. After a break the remaining members become 0,
// while the caption keeps what it had. White comes back as 0xFFFFFD, since the writer's
// substitution is not undone.
bool ReadScreenBlock(CbyteBuf& buf, ScreenBlock& b, CstrBuf* caption) {
  Reader r(buf);
  b.align = r.Byte();
  b.anchor = r.Byte();
  b.autosize = r.Byte();
  b.borderStyle = r.Byte();
  b.dropShadow = r.Byte();
  b.backFill = r.Byte();
  b.theme = r.Byte();
  b.fontSize = r.Byte();
  b.fontStyle = r.Byte();
  b.multiline = r.Bool();
  b.left = r.Short();
  b.top = r.Short();
  b.width = r.Short();
  b.height = r.Short();
  b.anchorRight = r.Short();
  b.anchorBottom = r.Short();
  b.backColor1 = static_cast<DWORD>(r.Long());
  b.backColor2 = static_cast<DWORD>(r.Long());
  b.foreColor = static_cast<DWORD>(r.Long());
  if (caption) r.Text(caption);
  return r.ok();
}

bool ReadDefinition(CbyteBuf& buf, ScreenDefinition& d) {
  // Without this check an empty buffer would give the default byte as a field type. The definition
  // is left untouched.
  if (buf.Remaining() < 1) return false;
  return ReadDefinitionAfterType(buf, buf.ReadByte(), d);
}

// A block that the type does not carry is not reset, nor is displayOnly, so a reused definition
// keeps those from its last use; pass a fresh one. On success the position stands at the type's
// own data.
bool ReadDefinitionAfterType(CbyteBuf& buf, int fieldType, ScreenDefinition& d) {
  Reader r(buf);
  d.fieldType = fieldType;
  d.promptNumber = r.Short();
  d.page = r.Byte();
  d.events = static_cast<DWORD>(r.Long());
  d.visible = r.Bool();
  d.zOrder = r.Short();
  if (!r.ok()) return false;
  if (HasLabelBlock(fieldType) && !ReadScreenBlock(buf, d.label, &d.caption)) return false;
  if (HasFieldBlock(fieldType)) {
    if (!ReadScreenBlock(buf, d.field, nullptr)) return false;
    d.displayOnly = r.Bool();
  }
  return r.ok();
}

namespace {

// Each member with its id in either run, by name; the ids are not worked out
// from offsets, so the caption's place in the label run needs no shift.
struct BlockRun {
  BlockMember member;
  int labelId;
  // -1 where the field run has no such member, which is the case for the caption.
  int fieldId;
};
// The distance between the runs changes at the caption: align is 18 and 40, 22 apart, but drop
// shadow is 26 and 47, 21 apart. A new member needs a row here and, if the block holds it, a case
// in VisitMember.
constexpr BlockRun kBlockRuns[] = {
    {kMemberAlign, PROP_LABEL_ALIGN, PROP_FIELD_ALIGN},
    {kMemberAnchor, PROP_LABEL_ANCHOR, PROP_FIELD_ANCHOR},
    {kMemberAutosize, PROP_LABEL_AUTOSIZE, PROP_FIELD_AUTOSIZE},
    {kMemberBackColor1, PROP_LABEL_BACKCOLOR1, PROP_FIELD_BACKCOLOR1},
    {kMemberBackColor2, PROP_LABEL_BACKCOLOR2, PROP_FIELD_BACKCOLOR2},
    {kMemberBackFill, PROP_LABEL_BACKFILL, PROP_FIELD_BACKFILL},
    {kMemberBorderStyle, PROP_LABEL_BORDERSTYLE, PROP_FIELD_BORDERSTYLE},
    {kMemberCaption, PROP_LABEL_CAPTION, -1},
    {kMemberDropShadow, PROP_LABEL_DROPSHADOW, PROP_FIELD_DROPSHADOW},
    {kMemberFontSize, PROP_LABEL_FONTSIZE, PROP_FIELD_FONTSIZE},
    {kMemberFontStyle, PROP_LABEL_FONTSTYLE, PROP_FIELD_FONTSTYLE},
    {kMemberForeColor, PROP_LABEL_FORECOLOR, PROP_FIELD_FORECOLOR},
    {kMemberMultiline, PROP_LABEL_MULTILINE, PROP_FIELD_MULTILINE},
    {kMemberTheme, PROP_LABEL_THEME, PROP_FIELD_THEME},
    {kMemberLocn, PROP_LABEL_LOCN, PROP_FIELD_LOCN},
    {kMemberLeft, PROP_LABEL_LEFT, PROP_FIELD_LEFT},
    {kMemberTop, PROP_LABEL_TOP, PROP_FIELD_TOP},
    {kMemberSize, PROP_LABEL_SIZE, PROP_FIELD_SIZE},
    {kMemberWidth, PROP_LABEL_WIDTH, PROP_FIELD_WIDTH},
    {kMemberHeight, PROP_LABEL_HEIGHT, PROP_FIELD_HEIGHT},
    {kMemberAnchorRight, PROP_LABEL_ANCHOR_RIGHT, PROP_FIELD_ANCHOR_RIGHT},
    {kMemberAnchorBottom, PROP_LABEL_ANCHOR_BOTTOM, PROP_FIELD_ANCHOR_BOTTOM},
};

// Hands the member's field to `visit` (false for what the block does not
// hold); a template so that one switch serves the reading and the writing end.
// The field's type says how it travels: BYTE, DWORD colour, LONG coordinate or
// bool.
template <class Block, class Visit>
bool VisitMember(Block& b, BlockMember member, Visit&& visit) {
  // Block is deduced as const for reading and as non-const for writing, and the result is whatever
  // the visitor returns.
  switch (member) {
    case kMemberAlign: return visit(b.align);
    case kMemberAnchor: return visit(b.anchor);
    case kMemberAutosize: return visit(b.autosize);
    case kMemberBackColor1: return visit(b.backColor1);
    case kMemberBackColor2: return visit(b.backColor2);
    case kMemberBackFill: return visit(b.backFill);
    case kMemberBorderStyle: return visit(b.borderStyle);
    case kMemberDropShadow: return visit(b.dropShadow);
    case kMemberFontSize: return visit(b.fontSize);
    case kMemberFontStyle: return visit(b.fontStyle);
    case kMemberForeColor: return visit(b.foreColor);
    case kMemberMultiline: return visit(b.multiline);
    case kMemberTheme: return visit(b.theme);
    case kMemberLeft: return visit(b.left);
    case kMemberTop: return visit(b.top);
    case kMemberWidth: return visit(b.width);
    case kMemberHeight: return visit(b.height);
    case kMemberAnchorRight: return visit(b.anchorRight);
    case kMemberAnchorBottom: return visit(b.anchorBottom);
    default: return false;  // none, caption, location, size
  }
}

}  // namespace

BlockProperty BlockPropertyOf(int id) {
  // Without this test, -1 would match the caption's empty field id and come back as a field
  // caption.
  if (id < 0) return {};  // -1 stands for "not in this run" in the table
  for (const BlockRun& run : kBlockRuns) {
    if (id == run.labelId) return {run.member, false};
    if (id == run.fieldId) return {run.member, true};
  }
  return {};
}

// The reverse of BlockPropertyOf. Drop shadow gives 47 for the field run and 26 for the label run;
// kMemberNone matches no row and gives -1.
int BlockPropertyId(BlockMember member, bool isField) {
  for (const BlockRun& run : kBlockRuns)
    if (run.member == member) return isField ? run.fieldId : run.labelId;
  return -1;
}

bool GetBlockMember(const ScreenBlock& b, BlockMember member, CmPropValue& value) {
  return VisitMember(b, member, [&value](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    // The field arrives as a const reference, so its type is stripped first; otherwise no
    // comparison would match and bytes and bools would go out as unsigned longs. A coordinate of
    // -5 becomes 0xFFFFFFFB.
    if constexpr (std::is_same_v<Field, BYTE>)
      value.SetByte(field);
    else if constexpr (std::is_same_v<Field, bool>)
      value.SetBool(field);
    else
      value.SetULong(static_cast<ULONG>(field));  // colours, and coordinates as their 32 bits
    return true;
  });
}

bool SetBlockMember(ScreenBlock& b, BlockMember member, const CmPropValue& value) {
  return VisitMember(b, member, [&value](auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    // Colours need a branch of their own here, unlike in GetBlockMember: sent through ClampCoord,
    // 0xFF8040 would end up as 32767.
    if constexpr (std::is_same_v<Field, BYTE>)
      field = value.GetByte();
    else if constexpr (std::is_same_v<Field, bool>)
      field = value.GetBool();
    else if constexpr (std::is_same_v<Field, DWORD>)
      field = static_cast<DWORD>(value.GetLong());
    else
      field = ClampCoord(value.GetLong());
    return true;
  });
}

// 40000 becomes 32767 and -40000 becomes -32768. The 64-bit parameter lets a caller pass a sum
// that would overflow a LONG.
LONG ClampCoord(long long v) { return static_cast<LONG>(std::clamp<long long>(v, INT16_MIN, INT16_MAX)); }

bool WritePropertyUpdate(CbyteBuf& buf, int promptNumber, int id, int index, int subIndex,
                         const CmPropValue& value) {
  int type = value.GetType();
  // Changed before the head is written, so that the type byte and the value's form agree.
  if (type == kValueText30) type = kValueText;
  // Prompt 258, id 15, no indexes and a text give 31 01 02 0F 00 00 00 1F in hex. Where FF is
  // doubled, the fields must go through the single writers, since prompt 255 already holds such a
  // byte. Both branches must keep the same order.
  if (!buf.GetDoubleFF()) {
    // The head in one write: no byte of it is doubled on this buffer.
    const BYTE head[8] = {static_cast<BYTE>(kCmdUpdate),   static_cast<BYTE>(promptNumber >> 8),
                          static_cast<BYTE>(promptNumber), static_cast<BYTE>(id),
                          static_cast<BYTE>(index),        static_cast<BYTE>(subIndex >> 8),
                          static_cast<BYTE>(subIndex),     static_cast<BYTE>(type)};
    if (!buf.WriteRaw(head, sizeof head)) return false;
  } else if (!(buf.WriteByte(kCmdUpdate) && buf.WriteShort(promptNumber) && buf.WriteByte(id) &&
               buf.WriteByte(index) && buf.WriteShort(subIndex) && buf.WriteByte(type))) {
    return false;
  }
  switch (type) {
    case kValueBool: return buf.WriteBool(value.GetBool());
    case kValueByte: return buf.WriteByte(value.GetByte());
    // Only the low 16 bits go out, so 65535 travels as FF FF; the reader's cast to USHORT restores
    // it.
    case kValueUShort: return buf.WriteShort(value.GetLong());
    case kValueULong: return buf.WriteLong(value.GetLong());
    case kValueBytes: return buf.WriteSafeArrayBlock(value.GetArray());
    case kValueText: return buf.WriteString(value.GetText());
    default: return true;  // a type without a wire form: the type byte alone
  }
}

bool ReadPropertyUpdateBody(CbyteBuf& buf, PropertyUpdate& u) {
  Reader r(buf);
  u.id = r.Byte();
  u.index = r.Byte();
  u.subIndex = r.Short();
  u.valueType = r.Byte();
  // Cleared before the value is read, so a reused update does not show its former value when the
  // type is unknown or a text or byte block is broken.
  u.value.Clear();
  u.value.SetIndex(u.index, u.subIndex);
  if (!r.ok()) return false;
  switch (u.valueType) {
    case kValueBool: u.value.SetBoolValue(r.Bool() ? 1 : 0); break;
    case kValueByte: u.value.SetByte(r.Byte()); break;
    // Short() is signed, so FF FF arrives as -1; the cast makes it 65535 again. The sub-index
    // above has no such cast and can be negative.
    case kValueUShort: u.value.SetUShort(static_cast<USHORT>(r.Short())); break;
    case kValueULong: u.value.SetULong(static_cast<ULONG>(r.Long())); break;
    case kValueBytes: r.Bytes(u.value); break;
    case kValueText30:
    case kValueText: {
      CstrBuf text;
      if (r.Text(&text)) u.value.SetString(text.GetText());
      break;
    }
    default: break;  // no value follows
  }
  return r.ok();
}

bool ReadPropertyUpdate(CbyteBuf& buf, PropertyUpdate& u) {
  // The prompt number is read without a Reader, so this branch does the move to the end itself; a
  // single leftover byte would otherwise be taken for a command.
  if (buf.Remaining() < 2) {
    buf.SetReadPos(buf.GetLength());
    return false;
  }
  u.promptNumber = buf.ReadShort();
  return ReadPropertyUpdateBody(buf, u);
}

// `tree` must match the kind of list the sender wrote, as the block does not show whether rows
// carry indent and flag. On failure the columns and rows completed before the break stay in the
// block.
bool ReadListBlock(CbyteBuf& buf, bool tree, ListBlock& block) {
  block.columns.clear();
  block.rows.clear();
  Reader r(buf);
  CstrBuf text;
  const int columns = r.Byte();
  if (!r.ok()) return false;
  for (int i = 0; i < columns; ++i) {
    if (!r.Text(&text)) return false;
    block.columns.emplace_back(text.GetText());
  }
  // A negative count means no rows.
  const int rows = r.Short();
  if (!r.ok()) return false;
  for (int i = 0; i < rows; ++i) {
    ListBlockRow row;
    if (tree) {
      row.indent = r.Byte();
      row.expanded = r.Bool();
    }
    // Also catches a break in the indent or flag, because Text fails once the reader has failed.
    // The unfinished row is not added.
    if (!r.Text(&text)) return false;
    row.text = text.GetText();
    block.rows.push_back(std::move(row));
  }
  return r.ok();
}

}  // namespace ScreenWire
