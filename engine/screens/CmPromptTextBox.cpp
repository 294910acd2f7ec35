/*
 * Holds the text of an input field while it is typed, lays it out, draws it on character terminals
 * and checks it when it is entered. Each edit changes m_editText, collapses the selection to a
 * caret and runs Relayout, which lays out the text GetValue returns and ends in UpdateScroll,
 * where selection, scroll and caret are made to agree. Columns are character indexes into the
 * whole text, with a surrogate pair as one, so they must pass through UnitOffset before they index
 * the string. Rows have a meaning only against the current layout.
 */
#include "engine/screens/CmPromptTextBox.h"

#include <algorithm>
#include <string>

#include "common/CmDynArray.h"
#include "common/CmFormat.h"
#include "common/CmUtil.h"
#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"
#include "engine/screens/CmTheme.h"

using namespace ScreenWire;

namespace {

bool IsLow(WCHAR u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Skips a low surrogate only when a high one stands before it, so a pair counts once and a stray
// half still counts as a character. An "a", a pair and a "b" are four units but three characters.
// Null text gives 0.
int CountChars(const WCHAR* text) {
  int n = 0;
  for (const WCHAR* p = text; p && *p; ++p)
    if (!(IsLow(*p) && p != text && p[-1] >= 0xD800 && p[-1] <= 0xDBFF)) ++n;
  return n;
}

}  // namespace

// ---- Editing ----

int CmPromptTextBox::CharCount() { return CountChars(m_editText.GetText()); }

// Steps over a surrogate pair as a whole, so an edit never cuts one in two: in "a", a pair and
// "b", character 2 lies at unit 3. The walk stops at the terminator, so an index past the end
// gives the length of the text.
int CmPromptTextBox::UnitOffset(int charIndex) {
  const WCHAR* text = m_editText.GetText();
  int unit = 0;
  for (int c = 0; c < charIndex && text[unit]; ++c) {
    ++unit;
    if (IsLow(text[unit]) && text[unit - 1] >= 0xD800 && text[unit - 1] <= 0xDBFF) ++unit;
  }
  return unit;
}

// Both offsets are taken before the text changes. As UnitOffset stops at the end, a range that
// reaches past the text deletes what is there, and an empty or reversed one deletes nothing. The
// callers set the selection.
void CmPromptTextBox::DeleteChars(int from, int to) {
  std::u16string text(m_editText.GetText());
  const int a = UnitOffset(from), b = UnitOffset(to);
  if (b > a) text.erase(static_cast<size_t>(a), static_cast<size_t>(b - a));
  m_editText.SetText(text.c_str());
}

void CmPromptTextBox::InsertChar(WCHAR c, bool silent) {
  int caret = m_nEndColumn;
  if (m_nStartColumn != m_nEndColumn) {
    caret = std::min(m_nStartColumn, m_nEndColumn);
    DeleteChars(caret, std::max(m_nStartColumn, m_nEndColumn));
  }
  // SetSelection limits columns by the displayed text, which a format can make longer than the
  // edit text. With four characters typed and five shown, a caret at 5 becomes 4 here.
  caret = std::clamp(caret, 0, CharCount());
  std::u16string text(m_editText.GetText());
  text.insert(static_cast<size_t>(UnitOffset(caret)), 1, c);
  m_editText.SetText(text.c_str());
  m_nStartColumn = m_nEndColumn = caret + 1;
  // The row of the new caret is not known until the changed text is laid out, so it is marked
  // unknown and left to PlaceCaret. This has to come before Relayout.
  m_nStartRow = m_nEndRow = kUnknownRow;
  Relayout(silent);
  // UpdateScroll reports a change only when the selection was out of range, so the change of text
  // needs its own report.
  if (!silent) Invalidate(kValueChanged);
}

// Deletes the selection or, without one, the character before the caret: a caret at 3 removes [2,
// 3) and ends at 2. At the start of the text only the caret is placed again.
void CmPromptTextBox::Backspace(bool silent) {
  int from = std::min(m_nStartColumn, m_nEndColumn);
  int to = std::max(m_nStartColumn, m_nEndColumn);
  if (from == to) {
    if (from <= 0) {
      UpdateScroll(silent);
      return;
    }
    --from;
  }
  DeleteChars(from, to);
  m_nStartColumn = m_nEndColumn = from;
  m_nStartRow = m_nEndRow = kUnknownRow;
  Relayout(silent);
  if (!silent) Invalidate(kValueChanged);
}

void CmPromptTextBox::DeleteSelection(bool silent) {
  const int from = std::min(m_nStartColumn, m_nEndColumn);
  int to = std::max(m_nStartColumn, m_nEndColumn);
  // Without a selection the character after the caret goes. At the end of the text both offsets
  // are equal, so DeleteChars removes nothing.
  if (from == to) ++to;
  DeleteChars(from, to);
  m_nStartColumn = m_nEndColumn = from;
  m_nStartRow = m_nEndRow = kUnknownRow;
  Relayout(silent);
  if (!silent) Invalidate(kValueChanged);
}

// The form manager's value and the edit text are emptied together, because LoadDefaultValue reads
// the former back into the latter. The argument makes no difference here.
void CmPromptTextBox::ClearValue(bool) {
  m_pHost->ClearFieldValue(m_nFieldNumber);
  m_editText.Empty();
  m_nStartColumn = m_nStartRow = m_nEndColumn = m_nEndRow = 0;
  Relayout(false);
  Invalidate(kValueChanged);
}

// The start can lie behind the end when the selection was extended backwards: start 5 and end 2
// give start 2 and length 3.
void CmPromptTextBox::GetSelection(int& start, int& length) {
  start = std::min(m_nStartColumn, m_nEndColumn);
  length = std::abs(m_nEndColumn - m_nStartColumn);
}

// With a format the result points into m_displayText, which the next call overwrites, so a caller
// must not hold on to it across calls.
const WCHAR* CmPromptTextBox::GetValue() {
  const WCHAR* value = CmPrompt::GetValue();
  // Asked for on every layout and property write: the text is read as it
  // lies (no BSTR of the format is ever handed out to be settled first).
  if (!*m_format.GetText()) return value;
  CmFormat format;
  m_displayText.SetText(format.Format(value, m_format.GetText(), -1, -1));
  return m_displayText.GetText();
}

// ---- Layout ----

void CmPromptTextBox::Relayout(bool silent) {
  // The format is applied once, by GetValue. Only a masked value needs a copy
  // of its own: every other is laid out where it lies.
  const WCHAR* shown = GetValue();
  // Declared outside the branch because shown may point into it until the layout is done.
  CstrBuf masked;
  if (m_bInputMask) {
    masked.SetText(shown);
    masked.MaskWith(u'*');
    shown = masked.GetText();
  }
  if (IsTerminal()) {
    m_layout.LayoutCells(shown, m_field.multiline, m_field.height, m_field.width);
  } else {
    m_layout.Layout(shown, FieldFont(), m_field.multiline, m_field.laid);
  }
  UpdateScroll(silent);
}

void CmPromptTextBox::UpdateScroll(bool silent) {
  // Taken before PlaceCaret rewrites these members: the memo is compared with what went into a
  // placement, not with what came out.
  const CaretState in = SelectionState();
  const RECT& laid = m_field.laid;
  CaretMemo& memo = m_caretMemo;
  bool kept = false;
  // Everything PlaceCaret reads has to be part of this test. An input added there and left out
  // here would bring back an outdated caret.
  if (memo.valid && memo.generation == m_layout.GetGeneration() && memo.in == in && memo.laid.left == laid.left &&
      memo.laid.top == laid.top && memo.laid.right == laid.right && memo.laid.bottom == laid.bottom &&
      memo.multiline == m_field.multiline && memo.align == m_field.align) {
    m_nStartColumn = memo.out.startColumn;
    m_nStartRow = memo.out.startRow;
    m_nEndColumn = memo.out.endColumn;
    m_nEndRow = memo.out.endRow;
    m_nScroll = memo.out.scroll;
    m_nFirstLine = memo.out.firstLine;
    m_nCaretRow = memo.caretRow;
    m_nCaretColumn = memo.caretColumn;
    kept = memo.kept;
  } else {
    kept = PlaceCaret();
    memo.valid = true;
    memo.generation = m_layout.GetGeneration();
    memo.laid = laid;
    memo.multiline = m_field.multiline;
    memo.align = m_field.align;
    memo.in = in;
    memo.out = SelectionState();
    memo.caretRow = m_nCaretRow;
    memo.caretColumn = m_nCaretColumn;
    memo.kept = kept;
  }
  if (!silent && !kept) Invalidate(kValueChanged);
}

// Both ends are clamped first, since the scrolling below relies on a valid end row and column.
// Each result has its own variable so that the second clamp runs even when the first reports a
// change.
bool CmPromptTextBox::PlaceCaret() {
  const bool startKept = m_layout.ClampCaret(m_nStartColumn, m_nStartRow);
  const bool endKept = m_layout.ClampCaret(m_nEndColumn, m_nEndRow);
  const RECT& laid = m_field.laid;
  // At least 1, because the height of the box is divided by it.
  const int lineHeight = std::max(1, m_layout.GetLineHeight());
  if (m_field.multiline) {
    m_nScroll = 0;
    const int visible = std::max(0, static_cast<int>(laid.bottom - laid.top) / lineHeight);
    const int last = std::max(0, m_layout.GetLineCount() - visible);
    m_nFirstLine = std::clamp(m_nFirstLine, 0, last);
    if (m_nEndRow < m_nFirstLine) m_nFirstLine = m_nEndRow;
    if (visible > 0 && m_nEndRow >= m_nFirstLine + visible) m_nFirstLine = m_nEndRow - visible + 1;
    m_nFirstLine = std::clamp(m_nFirstLine, 0, last);
  } else {
    m_nFirstLine = m_nStartRow = m_nEndRow = 0;
    const int width = static_cast<int>(laid.right - laid.left);
    // The furthest useful scroll is where the rest of the text just fills the box: text 300 wide
    // in a box of 200 may scroll to the character at x 100.
    const int most = m_layout.CharIndexAt(std::max(0, m_layout.LineWidth(0) - width));
    m_nScroll = std::clamp(m_nScroll, 0, most);
    int x = m_layout.CaretX(0, m_nEndColumn, m_nScroll);
    // Each step measures before it moves, so the scroll ends one character
    // beyond the first position at which the caret shows.
    while (x < 0 && m_nScroll > 0) {
      x = m_layout.CaretX(0, m_nEndColumn, m_nScroll);
      --m_nScroll;
    }
    while (x > width && m_nScroll < m_layout.GetCharCount()) {
      x = m_layout.CaretX(0, m_nEndColumn, m_nScroll);
      ++m_nScroll;
    }
    // The loop above is bounded by the character count, not by this limit, and can run past it.
    m_nScroll = std::clamp(m_nScroll, 0, most);
  }
  // Comes last because it works from the first line and scroll settled above.
  CaretPosition();
  return startKept && endKept;
}

int CmPromptTextBox::AlignShift(int line) { return m_layout.AlignShift(line, m_field.align); }

void CmPromptTextBox::CaretPosition() {
  m_nCaretRow = m_field.laid.top + (m_nEndRow - m_nFirstLine) * std::max(1, m_layout.GetLineHeight());
  m_nCaretColumn = m_field.laid.left + m_layout.CaretX(m_nEndRow, m_nEndColumn, m_nScroll) + AlignShift(m_nEndRow);
}

void CmPromptTextBox::ApplyFieldAnchors() {
  CmPrompt::ApplyFieldAnchors();
  Relayout(false);
}

void CmPromptTextBox::OnValueChanged() { Relayout(false); }

void CmPromptTextBox::SetSelection(int startRow, int startColumn, int endRow, int endColumn, bool silent) {
  // Compares the values as asked for, before clamping. An end column of 65535 on a text of 4
  // characters therefore counts as a change even when the end already is at 4.
  const bool changed = startRow != m_nStartRow || startColumn != m_nStartColumn || endRow != m_nEndRow ||
                       endColumn != m_nEndColumn;
  const int length = CountChars(GetValue());
  // Rows are stored unchecked; PlaceCaret brings them into range by way of UpdateScroll.
  m_nStartRow = startRow;
  m_nStartColumn = std::clamp(startColumn, 0, length);
  m_nEndRow = endRow;
  m_nEndColumn = std::clamp(endColumn, 0, length);
  if (!changed) return;
  UpdateScroll(silent);
  if (!silent) Invalidate(kValueChanged);
}

// ---- Keys ----

void CmPromptTextBox::MoveCaret(int row, int column, bool shift) {
  if (shift)
    SetSelection(m_nStartRow, m_nStartColumn, row, column, false);
  else
    SetSelection(row, column, row, column, false);
}

// Moves a copy of the selection's end and hands it to MoveCaret once, after the switch. Keys that
// do not move the caret go on to the base class.
bool CmPromptTextBox::PreTranslateKey(LONG& key, bool shift, LONG previousKey) {
  const bool multi = m_field.multiline;
  const int lines = m_layout.GetLineCount();
  int row = m_nEndRow, column = m_nEndColumn;
  // The target line of Up and Down is hit at the caret's x.
  auto hit = [&](int target) {
    const int h = std::max(1, m_layout.GetLineHeight());
    const RECT& r = m_layout.GetRect();
    const int y = static_cast<int>(r.top) + (target - m_nFirstLine) * h + (target > m_nFirstLine ? std::max(1, h / 2) : 0);
    const int x = static_cast<int>(r.left) + m_layout.CaretX(row, column, m_nScroll) + AlignShift(row);
    m_layout.HitTest(x, y, m_field.align, m_nScroll, m_nFirstLine, row, column);
  };
  switch (key) {
    case 0x10026:  // Up
      // On the first line or in a single-line field Up belongs to the base class. With shift held
      // it stays here and leaves the selection as it is.
      if (!shift && !(multi && row > 0)) return CmPrompt::PreTranslateKey(key, shift, previousKey);
      if (multi && row > 0) hit(row - 1);
      break;
    case 0x10028:  // Down
      if (!shift && !multi) return CmPrompt::PreTranslateKey(key, shift, previousKey);
      if (multi && row < lines - 1) hit(row + 1);
      break;
    case 0x10023:  // End
      row = std::max(0, lines - 1);
      column = CountChars(GetValue());
      break;
    case 0x10024:  // Home
      row = column = 0;
      break;
    case 0x10025:  // Left
      // The end of a wrapped line and the start of the next can be the same column, as columns run
      // through the whole text. At a line start Left therefore changes only the row; Right does
      // the reverse at a line end.
      if (m_layout.IsLineStart(row, column))
        row = std::max(0, row - 1);
      else
        column = std::max(0, column - 1);
      break;
    case 0x10027:  // Right
      if (m_layout.IsPastLineEnd(row, column))
        row = std::min(row + 1, std::max(0, lines - 1));
      else
        column = std::min(column + 1, CountChars(GetValue()));
      break;
    default: return CmPrompt::PreTranslateKey(key, shift, previousKey);
  }
  MoveCaret(row, column, shift);
  return true;
}

// ---- Field record, properties, stream ----

void CmPromptTextBox::LoadFieldRef(CdynBuf& record) {
  // Each read takes the next entry of the record, so the order of these calls is the record's
  // layout, with the base class's entries first.
  CmPrompt::LoadFieldRef(record);
  m_defaults.SetText(record.Next(u""));
  m_edits.SetText(record.Next(u""));
  m_format.SetText(record.Next(u""));
  m_valTable.SetText(record.Next(u""));
  m_valField.SetText(record.Next(u""));
  m_bIsKey = record.NextBool(false);
  m_bInputMask = record.NextBool(false);
  m_bRequired = record.NextBool(false);
  m_nSipMode = record.NextByte(0);
  DecideQuoteFlag();
}

// The value goes in quotes when the validation field is a text column: its
// schema (attribute 11 the columns, attribute 14 their details) says so.
void CmPromptTextBox::DecideQuoteFlag() {
  // Stays off when the table, its schema or the column cannot be found.
  m_bQuoteValue = false;
  if (m_valTable.IsEmpty() || m_valField.IsEmpty()) return;
  CstrBuf schema;
  if (!m_pHost->ReadObject(5, m_valTable.GetText(), schema)) return;
  CmDynArray reader;
  const int n = reader.Locate(m_valField.GetText(), schema.GetText(), 11, 0, false, false);
  if (n <= 0) return;
  // Columns and details run in parallel: the position found in attribute 11 picks the entry of
  // attribute 14.
  const WCHAR* detail = reader.Extract(schema.GetText(), 14, n, 6);
  m_bQuoteValue = detail && *detail;
}

bool CmPromptTextBox::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_CTL_ISKEY: v.SetBool(m_bIsKey); return true;
    case PROP_TEXT_DEFAULTS: v.SetString(m_defaults.GetText()); return true;
    case PROP_TEXT_EDITS: v.SetString(m_edits.GetText()); return true;
    case PROP_TEXT_FORMAT: v.SetString(m_format.GetText()); return true;
    case PROP_TEXT_INPUTMASK: v.SetBool(m_bInputMask); return true;
    case PROP_TEXT_SELSTART:
      // Row in the high 16 bits, column in the low 16: row 2, column 5 is 0x00020005. SetProperty
      // takes the value apart the same way.
      v.SetULong((static_cast<ULONG>(m_nStartRow) << 16) | (static_cast<ULONG>(m_nStartColumn) & 0xFFFF));
      return true;
    case PROP_TEXT_SELEND:
      v.SetULong((static_cast<ULONG>(m_nEndRow) << 16) | (static_cast<ULONG>(m_nEndColumn) & 0xFFFF));
      return true;
    case PROP_TEXT_SIPMODE: v.SetByte(m_nSipMode); return true;
    case PROP_TEXT_VALFIELD: v.SetString(m_valField.GetText()); return true;
    case PROP_TEXT_VALTABLE: v.SetString(m_valTable.GetText()); return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptTextBox::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  bool queue = false;
  const ULONG packed = static_cast<ULONG>(v.GetLong());
  // Worked out for every property but used only by the two selection cases.
  const int row = static_cast<int>(packed >> 16), column = static_cast<int>(packed & 0xFFFF);
  switch (id) {
    case PROP_CTL_ISKEY: m_bIsKey = v.GetBool(); break;
    case PROP_TEXT_DEFAULTS: m_defaults.SetText(v.GetText()); break;
    case PROP_TEXT_EDITS: m_edits.SetText(v.GetText()); break;
    case PROP_TEXT_FORMAT:
      m_format.SetText(v.GetText());
      Invalidate(kValueChanged);
      break;
    case PROP_TEXT_INPUTMASK:
      m_bInputMask = v.GetBool();
      Invalidate(kValueChanged);
      queue = true;
      break;
    case PROP_TEXT_SELSTART:
      SetSelection(row, column, m_nEndRow, m_nEndColumn, false);
      queue = true;
      break;
    case PROP_TEXT_SELEND:
      SetSelection(m_nStartRow, m_nStartColumn, row, column, false);
      queue = true;
      break;
    case PROP_TEXT_SIPMODE:
      m_nSipMode = v.GetByte();
      queue = true;
      break;
    case PROP_TEXT_VALFIELD:
      m_valField.SetText(v.GetText());
      // Table and field can be set in either order, so the flag is decided again after each.
      DecideQuoteFlag();
      break;
    case PROP_TEXT_VALTABLE:
      m_valTable.SetText(v.GetText());
      DecideQuoteFlag();
      break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  // A new format or mask gets into the layout here, since ApplyFieldAnchors ends in Relayout.
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  if (queue) QueueChange(id, 0, 0);
  return true;
}

// The chain stops at the first failed write, so no later value can slip into the place of a
// missing one. The text goes out formatted but not masked, with the mask flag ahead of it; the
// asterisks exist only in the layout.
void CmPromptTextBox::WriteTypeData(CbyteBuf& s) {
  (void)(s.WriteBool(m_bInputMask) && s.WriteByte(m_nSipMode) && s.WriteString(GetValue()) &&
         s.WriteShort(m_nStartRow) && s.WriteShort(m_nStartColumn) && s.WriteShort(m_nEndRow) &&
         s.WriteShort(m_nEndColumn));
}

void CmPromptTextBox::DrawText(CmTermWriter& writer, bool force) {
  // Decided before the base class draws, so that nothing done to the flag there can suppress the
  // field's text.
  const bool redraw = m_field.changed || force;
  CmPrompt::DrawText(writer, force);
  if (!redraw) return;
  const bool inverse = IsCurrent();
  CstrBuf out;
  if (m_field.multiline) {
    // Runs over the height of the field, not the number of lines, so rows below a short text are
    // written too.
    for (int r = 0; r < m_field.height; ++r) {
      m_layout.LineText(m_nFirstLine + r, out, m_field.align);
      writer.WriteAt(m_field.left, m_field.top + r, out.GetText(), inverse, false);
    }
  } else {
    m_layout.ClipText(m_nScroll, out, m_field.align);
    writer.WriteAt(m_field.left, m_field.top, out.GetText(), inverse, false);
  }
}

// ---- Entering and leaving ----

void CmPromptTextBox::LoadDefaultValue(bool& result) {
  // The field's value is read straight into the edit text, its default into
  // the scratch text (GetValue is not asked meanwhile).
  if (!m_pHost->GetField(m_nFieldNumber, m_editText, &m_scratch, nullptr))
    m_editText.Empty();
  else if (m_editText.IsEmpty())
    m_editText.SetFromBuf(m_scratch);
  result = true;
  const bool noDefaults = m_pHost->GetNoDefaults();
  // An empty field starts with true, a filled one with true only when defaults are off. The macros
  // and then the got-focus event may still change it.
  if (!m_editText.IsEmpty()) result = noDefaults;
  if (!noDefaults && !m_defaults.IsEmpty()) m_pHost->RunDefaults(*this, m_defaults.GetText(), result);
  m_pHost->GotFocus(*this, m_editText, result);
  m_nStartRow = m_nStartColumn = 0;
  // Selects the whole text: the end is set beyond it and Relayout brings it back, to 4 for a text
  // of 4 characters.
  m_nEndRow = m_nEndColumn = 0xFFFF;
  m_nScroll = m_nFirstLine = 0;
  Relayout(false);
}

void CmPromptTextBox::BuildValidationQuery(const WCHAR* value, CstrBuf& sql) {
  // A count comes back as one row whether or not the value exists, so Validate need only tell zero
  // from the rest.
  sql.SetText(u"select count(*) from ");
  sql.Append(m_valTable.GetText());
  sql.Append(u" where ");
  sql.AppendQuoted(m_valField.GetText());
  sql.Append(u" = ");
  // The value always goes in as a literal: a number as it stands only when
  // the column is not a text column.
  CmUtil::AppendSqlValue(sql, value, m_bQuoteValue, m_pHost->GetEnvPropBool(22));
}

// Runs from the base class's checks through the edit macros to the table lookup and stops at the
// first that refuses the value. The macros get the edit text itself and may change it, so the
// lookup asks GetValue only afterwards.
bool CmPromptTextBox::Validate() {
  if (!CmPrompt::Validate()) return false;
  if (!m_edits.IsEmpty()) {
    bool error = false;
    m_pHost->RunEdits(*this, m_edits.GetText(), m_editText, error);
    UpdateScroll(false);
    if (error) return false;
  }
  if (m_valTable.IsEmpty() || m_valField.IsEmpty()) return true;
  CstrBuf sql, result, error;
  BuildValidationQuery(GetValue(), sql);
  if (!m_pHost->ReadScalar(sql.GetText(), result, error)) {
    // A lookup that cannot run must not lock the user in the field: the
    // value is accepted and the reason kept in the error log.
    CstrBuf text(error);
    text.Append(u" (");
    text.Append(sql.GetText());
    text.Append(u")");
    m_pHost->LogError(u"CmPromptTextBox::Validate", text.GetText());
    return true;
  }
  // A count of 0, or a result that is not a number, refuses the value; 1 or more accepts it.
  return result.IsNumeric() && result.ToDouble() != 0;
}
