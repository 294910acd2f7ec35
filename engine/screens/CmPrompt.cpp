/*
 * Carries what the prompt types of a form share: reading the design record, holding the value,
 * answering and taking properties, laying out the label and field blocks, and reporting changes to
 * the client. A property set updates the block, runs its anchors and queues a small entry naming
 * the property. The value itself is not queued; Serialize reads it through GetProperty when the
 * stream is built, so the newest value is what goes out. The prompt being edited works on
 * m_editText, while the other prompts' values are read from the host. The changed flags, the queue
 * and its lookup set belong together and are reset together by ResetLayout.
 */
#include "engine/screens/CmPrompt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/gdi/CapiDPI.h"
#include "common/CmDynArray.h"
#include "common/CmUtil.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTextLayout.h"
#include "engine/screens/CmTheme.h"
#include "platform/gdi/Gdi.h"

using namespace ScreenWire;

namespace {

// Geometry whose change moves the anchor distances.
bool IsGeometry(BlockMember member) {
  // Autosize is left out on purpose of the test: it makes Anchor compute a size, but setting it
  // moves no edge by itself, so the stored distances still hold.
  return member == kMemberAnchor || member == kMemberLeft || member == kMemberTop || member == kMemberWidth ||
         member == kMemberHeight;
}

// The block property an id names that the engine answers and takes; a label's
// back fill is not one of them and stays as the design gave it.
BlockProperty HeldBlockProperty(int id) {
  const BlockProperty p = BlockPropertyOf(id);
  if (!p.isField && p.member == kMemberBackFill) return {};
  return p;
}

// The reads follow the order of the record's fields, and each one moves the cursor on, so adding,
// dropping or swapping a line shifts everything after it, including the caption or message the
// caller reads next. Horizontal values go through DesignX and vertical ones through DesignY,
// because a terminal divides the two by different cell sizes.
void ReadBlockDesign(CdynBuf& c, CmAppearance& b, CmPrompt& p) {
  b.align = c.NextByte(0);
  b.anchor = c.NextByte(0);
  b.autosize = c.NextByte(0);
  b.borderStyle = c.NextByte(0);
  b.dropShadow = c.NextByte(0);
  b.backFill = c.NextByte(0);
  b.theme = c.NextByte(0);
  b.fontSize = c.NextByte(0);
  b.fontStyle = c.NextByte(0);
  b.multiline = c.NextBool(false);
  b.left = p.DesignX(c);
  b.top = p.DesignY(c);
  b.width = p.DesignX(c);
  b.height = p.DesignY(c);
  b.anchorRight = p.DesignX(c);
  b.anchorBottom = p.DesignY(c);
  b.backColor1 = c.NextHex(0);
  b.backColor2 = c.NextHex(0);
  b.foreColor = c.NextHex(0);
}

}  // namespace

CmPrompt::CmPrompt(int fieldType, CmScreenHost* host) : m_nFieldType(fieldType), m_pHost(host) {}

CmPrompt::~CmPrompt() = default;

LONG CmPrompt::ClampCoord(long long v) { return ScreenWire::ClampCoord(v); }

bool CmPrompt::IsTerminal() { return IsTerminalClient(m_pHost->GetClientKind()); }

bool CmPrompt::IsCurrent() { return m_pHost->GetCurrentPromptNumber() == m_nPromptNumber; }

// Design pixels become character columns by whole division on a terminal: 85 gives 10 and 7 gives
// 0. Other clients keep the pixels.
int CmPrompt::ScaleX(int value) { return IsTerminal() ? value / 8 : value; }

// A terminal row stands for 22 design pixels, so 44 gives row 2 and 43 still gives row 1.
int CmPrompt::ScaleY(int value) { return IsTerminal() ? value / 22 : value; }

namespace {
LONG DesignLong(CdynBuf& c, LONG def) { return c.NextClamped(INT32_MIN, INT32_MAX, def); }
}  // namespace

// No cell scaling here, so this suits numbers that are not pixel positions, such as the z-order.
LONG CmPrompt::DesignCoord(CdynBuf& c, LONG def) { return ClampCoord(DesignLong(c, def)); }
// Scaling comes before the clamp, so on a terminal the limit applies to cells, not pixels. The
// default is scaled too: a default of 16 becomes 2 columns.
LONG CmPrompt::DesignX(CdynBuf& c, LONG def) { return ClampCoord(ScaleX(DesignLong(c, def))); }
LONG CmPrompt::DesignY(CdynBuf& c, LONG def) { return ClampCoord(ScaleY(DesignLong(c, def))); }

// The targets are filled in the order of the list, which must therefore be the order of the fields
// in the record. Values are clamped but not turned into cells.
void CmPrompt::ReadDesignCoords(CdynBuf& c, std::initializer_list<std::pair<LONG*, LONG>> fields) {
  for (const auto& [field, def] : fields) *field = DesignCoord(c, def);
}

// ---- Operations most types keep ----

void CmPrompt::InsertChar(WCHAR, bool) {}
void CmPrompt::Backspace(bool) {}
void CmPrompt::Select(int, int) {}
void CmPrompt::DeleteSelection(bool) {}
void CmPrompt::KeyDown(int, bool) {}
void CmPrompt::KeyPress(WCHAR, int) {}
void CmPrompt::OnChar(WCHAR, int) {}
void CmPrompt::SetChecked(bool, bool, bool) {}
void CmPrompt::SetSelection(int, int, int, int, bool) {}
void CmPrompt::SetCellText(const WCHAR*, int, int) {}
void CmPrompt::OnValueChanged() {}
int CmPrompt::EnterKey(int, int) { return 0; }
void CmPrompt::ReadTypeDesign(CdynBuf&) {}
void CmPrompt::WriteTypeData(CbyteBuf&) {}

// Force overrides only the hidden state; a display-only prompt refuses the focus even then, as do
// the types listed below.
bool CmPrompt::CanFocus(bool force) {
  if (m_bDisplayOnly || (!m_bVisible && !force)) return false;
  switch (m_nFieldType) {
    case vxForm:
    case vxImage:
    case vxButton:
    case vxLabel:
    case vxFrame: return false;
    default: return true;
  }
}

// Both handled keys return true, but the second is also rewritten in place to 13, a carriage
// return, so the caller sees a different key after the call.
bool CmPrompt::PreTranslateKey(LONG& key, bool, LONG) {
  if (key == 0x10026) {
    m_pHost->Backup();
    return true;
  }
  if (key == 0x10028 && m_pHost->GetEnvPropBool(11)) {
    key = 13;
    return true;
  }
  return false;
}

// A full write sends the definition followed by the type's own data and leaves the queue as it is;
// a partial write sends the queued properties and empties it.
void CmPrompt::Serialize(CbyteBuf& stream, bool full) {
  if (!full) {
    WriteChanges(stream);
    return;
  }
  WriteDefinition(stream);
  WriteTypeData(stream);
}

void CmPrompt::ClearValue(bool) {
  m_pHost->ClearFieldValue(m_nFieldNumber);
  Invalidate(kValueChanged);
}

void CmPrompt::GetSelection(int& start, int& length) {
  start = 0;
  length = 0;
}

// The value is emptied again on failure, so callers get empty text whatever the failed call left
// in the buffer.
void CmPrompt::ReadFieldValue(CstrBuf& value) {
  value.Empty();
  if (!m_pHost->GetField(m_nFieldNumber, value, nullptr, nullptr)) value.Empty();
}

// The current prompt answers with its edit text, which may differ from what the host has stored.
// For another prompt the pointer leads into m_scratch, so it holds only until the next call on the
// same prompt; copy the text to keep it longer.
const WCHAR* CmPrompt::GetValue() {
  if (IsCurrent()) return m_editText.GetText();
  ReadFieldValue(m_scratch);
  return m_scratch.GetText();
}

// An existing script object is kept and registered again under the new number. Prompt 0 is the
// form and takes the fixed name, so with a form name of ABC it is registered as "**ABC|.Form.";
// other prompts use their field id after StripSpecial.
void CmPrompt::CreateScriptObject(int promptNumber) {
  m_nPromptNumber = promptNumber;
  if (!m_scriptObject && !m_pHost->CreatePromptObject(promptNumber, m_scriptObject.Put())) return;
  if (!m_scriptObject) return;
  CstrBuf name(m_nPromptNumber == 0 ? u"Form" : m_fieldId.GetText());
  if (m_nPromptNumber != 0) CmUtil::Shared().StripSpecial(name);
  CstrBuf full(u"**");
  full.Append(m_pHost->GetFormName());
  full.Append(u"|.");
  full.Append(name.GetText());
  full.Append(u".");
  m_pHost->AddScriptObject(full.GetText(), m_scriptObject.Get());
}

void CmPrompt::LoadFieldRef(CdynBuf& record) {
  m_fieldId.SetText(record.Next(u""));
  m_nFieldNumber = record.NextLong(0);
}

// The layout index counts from 0 and the records from 1, hence the added 1. LoadDesign must run
// before ReadTypeDesign because both read from one cursor and the type's fields come after the
// common ones. Anchors come last, since they need the geometry just loaded.
void CmPrompt::ReloadDesign() {
  CmDynArray reader;
  CdynBuf cursor(reader.Extract(m_design.GetText(), m_pHost->GetLayoutIndex() + 1, 0, 0), 2);
  LoadDesign(cursor);
  ReadTypeDesign(cursor);
  if (AnchorsAfterDesign()) {
    ApplyFieldAnchors();
    ApplyLabelAnchors();
  }
}

// The label block with its caption comes before the field block with its message and display-only
// flag. A type without one of the blocks reads nothing for it, so its record must not hold those
// fields either.
void CmPrompt::LoadDesign(CdynBuf& c) {
  m_nPage = c.NextClamped(0, ScreenWire::kMaxPage, 1);
  m_bVisible = c.NextBool(true);
  m_nZOrder = DesignCoord(c);
  if (HasLabelBlock(m_nFieldType)) {
    ReadBlockDesign(c, m_label, *this);
    m_caption.SetText(c.Next(u""));
  }
  if (HasFieldBlock(m_nFieldType)) {
    ReadBlockDesign(c, m_field, *this);
    m_message.SetText(c.Next(u""));
    m_bDisplayOnly = c.NextBool(false);
  }
}

// The queue and the lookup set have to be emptied together. A key left in m_queued would make
// QueueChange drop the next change of that property as already queued.
void CmPrompt::ResetLayout() {
  m_queue.Empty();
  m_queued.clear();
  m_label.changed = false;
  m_field.changed = false;
}

void CmPrompt::ReloadValue() {
  ReadFieldValue(m_editText);
  OnValueChanged();
}

// The default is taken only when the stored value is empty, and the text stays empty when the host
// has no such field. GotFocus runs last so that it gets the filled edit text, and it receives the
// result, preset to true, to alter.
void CmPrompt::LoadDefaultValue(bool& result) {
  m_editText.Empty();
  result = true;
  CstrBuf value, def;
  if (m_pHost->GetField(m_nFieldNumber, value, &def, nullptr))
    m_editText.SetText(value.IsEmpty() ? def.GetText() : value.GetText());
  OnValueChanged();
  Invalidate(kValueChanged);
  m_pHost->GotFocus(*this, m_editText, result);
}

// A negative length takes the whole text and null empties it. A length past the end is cut to the
// text's own, so "abc" with 10 copies 3 characters. Neither the host's field nor the change queue
// is touched.
void CmPrompt::SetEditText(const WCHAR* text, int length) {
  if (!text || length < 0)
    m_editText.SetText(text ? text : u"");
  else {
    m_editText.Empty();
    m_editText.AppendN(text, static_cast<int>(std::min<size_t>(std::char_traits<char16_t>::length(text),
                                                                static_cast<size_t>(length))));
  }
  OnValueChanged();
}

void CmPrompt::StoreFieldValue(const WCHAR* text) { m_pHost->SetFieldValue(m_nFieldNumber, text ? text : u""); }

// Silent holds back only the queued update; the edit text and the host's field are still set and
// OnValueChanged still runs.
void CmPrompt::SetValue(const WCHAR* text, bool silent) {
  m_editText.SetText(text ? text : u"");
  StoreFieldValue(m_editText.GetText());
  OnValueChanged();
  if (!silent) Invalidate(kValueChanged);
}

// SanitizeSqlValue works on the edit text before the procedure's copy is taken, so the procedure
// sees its result.
bool CmPrompt::Validate() {
  if (m_pHost->GetEnvPropBool(22)) MakeValueSqlSafe();
  // The procedure's copy of the value reuses the room of the last entry's; an
  // OnEnter procedure that validates this prompt again gets a copy of its own.
  if (m_bEntryInUse) {
    CstrBuf value;
    return ValidateWith(value);
  }
  m_bEntryInUse = true;
  const bool ok = ValidateWith(m_entry);
  m_bEntryInUse = false;
  return ok;
}

// The procedure works on a copy, and only a copy that differs is written back, so OnValueChanged
// does not run for an untouched value. The message is shown while the host is still marked as
// validating.
bool CmPrompt::ValidateWith(CstrBuf& value) {
  m_pHost->SetValidating(true);
  value.SetFromBuf(m_editText);
  CstrBuf own;
  // The message buffer follows the value buffer: the outer call uses the kept pair, a nested one
  // its own locals, so the inner call cannot overwrite a message the outer one has still to show.
  CstrBuf& message = &value == &m_entry ? m_entryMessage : own;
  message.Empty();
  bool error = false;
  m_pHost->OnEnter(*this, value, error, message);
  if (!value.Equals(m_editText.GetText(), true)) {
    m_editText.SetFromBuf(value);
    OnValueChanged();
  }
  if (!message.IsEmpty()) m_pHost->ShowMessage(message.GetText());
  m_pHost->SetValidating(false);
  // An empty value fails a required prompt even when the procedure reported no error. The edit
  // text is tested, so a value the procedure filled in counts.
  return !error && (!m_editText.IsEmpty() || !m_bRequired);
}

void CmPrompt::MakeValueSqlSafe() {
  if (!m_pHost->GetEnvPropBool(22)) return;
  m_pHost->SanitizeSqlValue(m_editText);
  OnValueChanged();
}

bool CmPrompt::GetFieldAttribute() {
  CstrBuf value;
  bool entered = false;
  return m_pHost->GetField(m_nFieldNumber, value, nullptr, &entered) && entered;
}

// ---- Properties ----

bool CmPrompt::GetProperty(int id, int index, int subIndex, CmPropValue& value) {
  (void)index;
  (void)subIndex;
  return GetBaseProperty(id, value);
}

// String cases answer true whatever SetString returns, so the property counts as known. Ids not
// listed are looked up as members of the label or field block.
bool CmPrompt::GetBaseProperty(int id, CmPropValue& v) {
  switch (id) {
    case PROP_CTL_ATTRIBUTE: v.SetUShort(static_cast<USHORT>(m_nFieldNumber)); return true;
    case PROP_CTL_DISPLAYONLY: v.SetBool(m_bDisplayOnly); return true;
    case PROP_CTL_EVENTS: v.SetULong(m_dwEvents); return true;
    case PROP_CTL_FIELDID: return v.SetString(m_fieldId.GetText()) || true;
    case PROP_CTL_MESSAGE: return v.SetString(m_message.GetText()) || true;
    case PROP_CTL_OBJECT: v.SetByte(static_cast<BYTE>(m_nFieldType)); return true;
    case PROP_CTL_PAGENO: v.SetUShort(static_cast<USHORT>(m_nPage)); return true;
    case PROP_CTL_PROMPTNO: v.SetUShort(static_cast<USHORT>(m_nPromptNumber)); return true;
    case PROP_CTL_REQUIRED: v.SetBool(m_bRequired); return true;
    case PROP_CTL_VALUE: return v.SetString(GetValue()) || true;
    case PROP_CTL_VISIBLE: v.SetBool(m_bVisible); return true;
    case PROP_CTL_ZORDER: v.SetUShort(static_cast<USHORT>(m_nZOrder)); return true;
    case PROP_LABEL_CAPTION: return v.SetString(m_caption.GetText()) || true;
    default: break;
  }
  const BlockProperty p = HeldBlockProperty(id);
  return GetBlockMember(p.isField ? m_field : m_label, p.member, v);
}

bool CmPrompt::SetBlockProperty(int id, const CmPropValue& v) {
  const BlockProperty p = HeldBlockProperty(id);
  CmAppearance& b = p.isField ? m_field : m_label;
  if (!SetBlockMember(b, p.member, v)) return false;
  b.changed = true;
  // Anchor computes positions from the stored distances, so without this step a new position would
  // be undone at once. In a form 800 wide, a block of width 100 moved to left 50 gets a right
  // distance of 650, and a right anchor then gives 800 - 650 - 100 = 50 again.
  if (IsGeometry(p.member)) UpdateAnchorDistances(b);
  return true;
}

bool CmPrompt::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  (void)index;
  (void)subIndex;
  // Message and required return at once, with no layout and nothing queued. The cases that break
  // go on to the shared end, which runs the anchors of the changed blocks and queues the property.
  switch (id) {
    case PROP_CTL_MESSAGE: return m_message.SetText(v.GetText()) || true;
    case PROP_CTL_REQUIRED: m_bRequired = v.GetBool(); return true;
    case PROP_CTL_DISPLAYONLY:
      m_bDisplayOnly = v.GetBool();
      // The current prompt can no longer hold the focus once it is display-only, so the host is
      // asked to move it; hiding it below does the same.
      if (m_bDisplayOnly && IsCurrent()) m_pHost->RequestRefocus();
      break;
    case PROP_CTL_VISIBLE:
      m_bVisible = v.GetBool();
      if (!m_bVisible && IsCurrent()) m_pHost->RequestRefocus();
      m_label.changed = m_field.changed = true;
      break;
    case PROP_CTL_ZORDER:
      m_nZOrder = ClampCoord(v.GetLong());
      m_label.changed = m_field.changed = true;
      break;
    case PROP_LABEL_CAPTION:
      m_caption.SetText(v.GetText());
      m_label.changed = true;
      break;
    default:
      if (!SetBlockProperty(id, v)) return false;
  }
  // The flags stay set until ResetLayout, so a block changed earlier is anchored again here. That
  // is harmless to the queue, which takes each entry once.
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  QueueChange(id, 0, 0);
  return true;
}

// The closing steps for a property of a type's own: the field block counts as changed even when
// nothing is queued, and the screen flag is set in both cases.
void CmPrompt::FinishTypeProperty(int id, bool queue) {
  m_field.changed = true;
  ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  if (queue) QueueChange(id, 0, 0);
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
}

bool CmPrompt::QueryProperty(int id, CmPropValue& value) {
  return GetProperty(id, value.GetIndex(), value.GetSubIndex(), value);
}

// A property that is not answered gives 0, which the caller cannot tell from a real 0.
LONG CmPrompt::GetPropertyLong(int id, int index, int subIndex) {
  CmPropValue value;
  return GetProperty(id, index, subIndex, value) ? value.GetLong() : 0;
}

bool CmPrompt::PutProperty(int id, const CmPropValue& value) { return SetProperty(id, 0, 0, value); }

bool CmPrompt::SetPropertyBool(int id, bool flag) {
  CmPropValue value;
  value.SetBool(flag);
  return SetProperty(id, 0, 0, value);
}

// ---- Change queue and stream records ----

void CmPrompt::Invalidate(int flags) {
  // Flags combine, and a changed value takes the selection start and end with it, because new text
  // can leave the old selection out of place. A label or field flag alone marks the block without
  // queueing anything.
  if (flags & kLabelChanged) m_label.changed = true;
  if (flags & (kFieldChanged | kValueChanged | kListDataChanged | kRowIndexChanged)) m_field.changed = true;
  if (flags & kValueChanged) {
    QueueChange(PROP_CTL_VALUE, 0, 0);
    QueueChange(PROP_TEXT_SELSTART, 0, 0);
    QueueChange(PROP_TEXT_SELEND, 0, 0);
  }
  if (flags & kListDataChanged) QueueChange(PROP_LIST_DATA, 0, 0);
  if (flags & kRowIndexChanged) QueueChange(PROP_LIST_ROWINDEX, 0, 0);
}

void CmPrompt::QueueChange(int id, int index, int subIndex) {
  // Four bytes hold one change: the id, the index and the sub-index, high byte first. Sub-index
  // 300 is stored as 1 and 44, and WriteChanges rebuilds 1 * 256 + 44. The id and index must
  // therefore fit in 0 to 255 and the sub-index in 0 to 65535.
  const BYTE entry[4] = {static_cast<BYTE>(id), static_cast<BYTE>(index), static_cast<BYTE>(subIndex >> 8),
                         static_cast<BYTE>(subIndex)};
  // Each change goes once; a grid filled cell by cell queues one a cell, so
  // whether it is queued already is looked up, not searched for.
  const uint32_t key = uint32_t(entry[0]) << 24 | uint32_t(entry[1]) << 16 | uint32_t(entry[2]) << 8 | entry[3];
  // A repeated change keeps its first place in the queue, yet sends the latest value, since the
  // value is read only when the packet is written.
  if (!m_queued.insert(key).second) return;
  m_queue.WriteRaw(entry, 4);
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
}

// Writing stops at the first part that fails, so no later part follows a missing one. The
// display-only flag belongs to the field block and goes out only after it.
void CmPrompt::WriteDefinition(CbyteBuf& stream) {
  if (!WriteDefinitionHead(stream, m_nFieldType, m_nPromptNumber, m_nPage, m_dwEvents, m_bVisible, m_nZOrder))
    return;
  if (HasLabelBlock(m_nFieldType) && !WriteScreenBlock(stream, m_label, m_caption.GetText(), true)) return;
  if (HasFieldBlock(m_nFieldType) && WriteScreenBlock(stream, m_field, nullptr, false))
    stream.WriteBool(m_bDisplayOnly);
}

void CmPrompt::WritePropertyUpdate(CbyteBuf& stream, int id, int index, int subIndex) {
  // Answering a property could come back here (a script object's getter): the
  // inner call gets a value of its own.
  if (m_bUpdateInUse) {
    CmPropValue value;
    WriteUpdateWith(value, stream, id, index, subIndex);
    return;
  }
  m_bUpdateInUse = true;
  WriteUpdateWith(m_update, stream, id, index, subIndex);
  m_bUpdateInUse = false;
}

void CmPrompt::WriteUpdateWith(CmPropValue& value, CbyteBuf& stream, int id, int index, int subIndex) {
  // The value carries the index as well, for GetProperty code that takes it from there and not
  // from the arguments. A property that is not answered writes no record.
  value.SetIndex(index, subIndex);
  if (id == PROP_LIST_DATA) value.SetFlag(kWantsBytes, true);
  if (GetProperty(id, index, subIndex, value))
    ScreenWire::WritePropertyUpdate(stream, m_nPromptNumber, id, index, subIndex, value);
  // Left as a fresh value would be; an array answered (a list's bytes) is not
  // kept until the next packet.
  if (&value == &m_update) value.Clear();
}

void CmPrompt::WriteChanges(CbyteBuf& stream) {
  // Most prompts of a form have nothing queued when a packet is built.
  if (m_queue.GetLength() <= 0) {
    // A block can be marked changed with nothing queued, as Invalidate does for a label, so the
    // flags need resetting here too.
    ResetLayout();
    return;
  }
  // Entries are read from a copy: answering a property may queue others. A
  // prompt queues a few at a time, so the copy stays on the stack unless long.
  const BYTE* queued = m_queue.GetBuffer();
  const size_t count = queued && m_queue.GetLength() > 0 ? static_cast<size_t>(m_queue.GetLength()) : 0;
  BYTE local[128];
  std::vector<BYTE> longer;
  BYTE* entries = local;
  // The stack copy has room for 32 entries of four bytes; from the 33rd on the vector is used.
  if (count > sizeof local) {
    longer.resize(count);
    entries = longer.data();
  }
  if (count > 0) std::memcpy(entries, queued, count);
  for (size_t pos = 0; pos + 4 <= count; pos += 4)
    WritePropertyUpdate(stream, entries[pos], entries[pos + 1], entries[pos + 2] << 8 | entries[pos + 3]);
  ResetLayout();
}

// ---- Layout ----

void CmPrompt::UpdateAnchorDistances(CmAppearance& b) {
  // The distances run from the block's right and bottom edges to the form's, and are widened to 64
  // bits before the subtraction so that extreme sizes cannot overflow.
  LONG fw = 0, fh = 0;
  m_pHost->GetFormSize(true, fw, fh);
  b.anchorRight = ClampCoord(static_cast<long long>(fw) - b.width - b.left);
  b.anchorBottom = ClampCoord(static_cast<long long>(fh) - b.height - b.top);
}

// A missing font or empty text measures as 0 by 0. The old font is selected back before the
// context is deleted, so the theme's font is not left selected in it.
SIZE CmPrompt::MeasureText(const CmThemeFont* font, const WCHAR* text) {
  SIZE size = {0, 0};
  if (!font || !font->font || !text || !*text) return size;
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) return size;
  HGDIOBJ old = SelectObject(dc, font->font);
  GetTextExtentPoint32W(dc, text, static_cast<int>(std::char_traits<char16_t>::length(text)), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  return size;
}

void CmPrompt::ApplyFieldAnchors() { Anchor(m_field, true); }

void CmPrompt::ApplyLabelAnchors() { Anchor(m_label, false); }

HFONT CmPrompt::FieldFont() {
  if (!m_field.font) m_pHost->GetTheme().ApplyPromptFont(m_field);
  return m_field.font ? m_field.font->font : nullptr;
}

// Geometry is worked out in 64 bits and kept within what the stream carries,
// so hostile sizes and distances neither overflow nor wrap.
void CmPrompt::Anchor(CmAppearance& b, bool isField) {
  // The steps build on each other: autosize first, then a pair of opposite anchors, which
  // overrides its size, and last a single right or bottom anchor, which needs the final size to
  // find the position. In a form 800 wide with left 50 and right distance 30, both anchors give
  // width 720; the right anchor alone with width 100 gives left 670.
  LONG fw = 0, fh = 0;
  // The field block of prompt 0 is the form itself, so it is laid out in the screen; everything
  // else is laid out in the form.
  if (isField && m_nPromptNumber == 0)
    m_pHost->GetScreenSize(fw, fh);
  else
    m_pHost->GetFormSize(true, fw, fh);
  if (!b.font) m_pHost->GetTheme().ApplyPromptFont(b);
  long long L = b.left, T = b.top, W = b.width, H = b.height;
  bool tl = false, tt = false, tw = false, th = false;
  if (b.autosize & AUTOSIZE_HORZ) W = fw - L, tw = true;
  if (b.autosize & AUTOSIZE_VERT) H = fh - T, th = true;
  // Fitting a label to its caption comes after the horizontal fill and replaces that width. An
  // empty caption keeps the width it had.
  if (!isField && (b.autosize & AUTOSIZE_CONTENT) && !m_caption.IsEmpty()) {
    // Terminals measure in cells; graphic clients in the label's font.
    W = IsTerminal() ? CmTextLayout::StringWidth(m_caption.GetText())
                     : g_apiDPI.Scale(MeasureText(b.font, m_caption.GetText()).cx) + 7;
    tw = true;
  }
  const int a = b.anchor;
  if ((a & ANCHOR_LEFT) && (a & ANCHOR_RIGHT)) W = fw - static_cast<long long>(b.anchorRight) - L, tw = true;
  if ((a & ANCHOR_TOP) && (a & ANCHOR_BOTTOM)) H = fh - static_cast<long long>(b.anchorBottom) - T, th = true;
  if ((a & ANCHOR_RIGHT) && !(a & ANCHOR_LEFT)) L = fw - static_cast<long long>(b.anchorRight) - W, tl = true;
  if ((a & ANCHOR_BOTTOM) && !(a & ANCHOR_TOP)) T = fh - static_cast<long long>(b.anchorBottom) - H, tt = true;
  // Only the values computed above are stored and queued; the others keep their design value and
  // cost no update. The comma keeps the store and the queueing under the same condition.
  if (tl) b.left = ClampCoord(L), QueueChange(BlockPropertyId(kMemberLeft, isField), 0, 0);
  if (tt) b.top = ClampCoord(T), QueueChange(BlockPropertyId(kMemberTop, isField), 0, 0);
  if (tw) b.width = ClampCoord(W), QueueChange(BlockPropertyId(kMemberWidth, isField), 0, 0);
  if (th) b.height = ClampCoord(H), QueueChange(BlockPropertyId(kMemberHeight, isField), 0, 0);
  // The rectangle is taken from the clamped members, not from the 64-bit values, so it agrees with
  // what the client is sent.
  b.laid = {b.left, b.top, b.left + b.width, b.top + b.height};
}

// ---- Terminal drawing ----

void CmPrompt::DrawText(CmTermWriter& writer, bool force) {
  if (!HasLabelBlock(m_nFieldType) || !(m_label.changed || force)) return;
  CstrBuf caption(m_caption);
  // U+0003 separates the lines of a caption, so "A", U+0003, "B" puts A on the label's top row and
  // B on the row below.
  caption.ReplaceCharWith(0x0003, u'\r');
  const WCHAR* text = caption.GetText();
  // Vertical captions go one character to a row, straight down from the label's corner, without
  // padding.
  if (m_label.align == AlignVertical) {
    WCHAR one[2] = {0, 0};
    for (int r = 0; text[r] && r <= kMaxCoord; ++r) {
      one[0] = text[r];
      writer.WriteAt(m_label.left, m_label.top + r, one, false, false);
    }
    return;
  }
  CmTextLayout& layout = m_pHost->GetTextLayout();
  std::u16string all(text);
  size_t start = 0;
  // The test lets start equal the length, so an empty caption, or one ending in a break, still
  // gets its blank line written. Since start moves past the end afterwards, the loop stops there,
  // and kMaxCoord bounds the rows of a very long caption.
  for (int row = 0; start <= all.size() && row <= kMaxCoord; ++row) {
    size_t end = all.find(u'\r', start);
    if (end == std::u16string::npos) end = all.size();
    std::u16string line = all.substr(start, end - start);
    CstrBuf out;
    if (m_label.autosize) {
      m_label.width = CmTextLayout::StringWidth(line.c_str());
      out.SetText(line.c_str());
    } else {
      layout.SetText(line.c_str());
      // A fixed width pads the line by the label's alignment; a negative width counts as 0.
      layout.PadToWidth(out, 0, std::max<LONG>(0, m_label.width), m_label.align, u' ');
    }
    // Later lines of a caption go on the rows below the first.
    writer.WriteAt(m_label.left, m_label.top + row, out.GetText(), false, false);
    start = end + 1;
  }
}
