/*
 * Keeps one checked state and passes each change of it through SetChecked, whether it comes from a
 * key, a selection, a script property, new text or the default. That method stores the value,
 * refreshes the edit text and raises the click event unless the caller suppresses it. Anchoring
 * then keeps the box square on graphic clients, and drawing paints it as three cells on a
 * terminal.
 */
#include "engine/screens/CmPromptCheckBox.h"

#include <algorithm>

#include "engine/screens/CmScreenHost.h"
#include "engine/screens/CmTermWriter.h"

using namespace ScreenWire;

void CmPromptCheckBox::InsertChar(WCHAR c, bool) {
  if (c == u' ') SetChecked(!m_bChecked, false, false);
}

bool CmPromptCheckBox::CanFocus(bool force) {
  if (m_bDisplayOnly || (!m_bVisible && !force)) return false;
  // Terminals ignore m_bCanFocus: there the box can take the focus unless the check above rules it
  // out.
  return IsTerminal() || m_bCanFocus;
}

void CmPromptCheckBox::Select(int, int) { SetChecked(!m_bChecked, true, false); }

bool CmPromptCheckBox::PreTranslateKey(LONG& key, bool shift, LONG previousKey) {
  // The base goes first, so a key it takes does not toggle the box as well. The two codes below
  // are Left and Right.
  if (CmPrompt::PreTranslateKey(key, shift, previousKey)) return true;
  if (key == 0x10025 || key == 0x10027) SetChecked(!m_bChecked, false, false);
  return true;
}

void CmPromptCheckBox::ClearValue(bool reset) {
  if (reset) SetChecked(m_bDefaultChecked, true, false);
}

bool CmPromptCheckBox::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_CHECKBOX_VALUE: v.SetBool(m_bChecked); return true;
    case PROP_CHECKBOX_CANFOCUS: v.SetBool(m_bCanFocus); return true;
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

void CmPromptCheckBox::LoadFieldRef(CdynBuf& record) {
  CmPrompt::LoadFieldRef(record);
  m_bDefaultChecked = record.NextBool(false);
  m_bCanFocus = record.NextBool(false);
  // The click is suppressed while loading. If the box already has its default state, SetChecked
  // returns at once and stores nothing.
  SetChecked(m_bDefaultChecked, true, false);
}

void CmPromptCheckBox::SetChecked(bool value, bool noEvents, bool silent) {
  // Setting the state the box already has stores nothing, raises no event and queues no redraw.
  if (value == m_bChecked) return;
  m_bChecked = value;
  const WCHAR* text = value ? u"1" : u"0";
  StoreFieldValue(text);
  if (IsCurrent()) m_editText.SetText(text);
  // Raised after the state and the field value are set, so the click procedure finds the new
  // value.
  if (!noEvents) m_pHost->FormClick(m_nPromptNumber);
  if (!silent) Invalidate(kValueChanged);
}

bool CmPromptCheckBox::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  switch (id) {
    case PROP_CTL_VALUE: SetEditText(v.GetText(), -1); break;
    case PROP_CHECKBOX_TOGGLE: SetChecked(!m_bChecked, false, false); break;
    // The host decides whether an assigned value raises the click; the toggle above does so
    // regardless.
    case PROP_CHECKBOX_VALUE: SetChecked(v.GetBool(), m_pHost->GetCheckBoxNoClick(), false); break;
    case PROP_CHECKBOX_CANFOCUS:
      m_bCanFocus = v.GetBool();
      QueueChange(id, 0, 0);
      break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  return true;
}

// Only the first character counts: "N" checks the box, while "0", "01" and an empty text uncheck
// it. Unlike SetValue, this raises the click on a change.
void CmPromptCheckBox::SetEditText(const WCHAR* text, int) { SetChecked(IsCheckedText(text), false, false); }

void CmPromptCheckBox::SetValue(const WCHAR* text, bool silent) { SetChecked(IsCheckedText(text), true, silent); }

// The box stays square: one row of three cells on terminals, the larger side
// on graphic clients.
void CmPromptCheckBox::ApplyFieldAnchors() {
  LONG fw = 0, fh = 0;
  m_pHost->GetFormSize(true, fw, fh);
  const bool terminal = IsTerminal();
  const int a = m_field.anchor;
  long long L = m_field.left, T = m_field.top, W = terminal ? 3 : m_field.width, H = terminal ? 1 : m_field.height;
  bool movedL = false, movedT = false;
  // Anchored on both sides, the box stretches with the form: form width 400, right distance 20 and
  // left 300 give a side of 80. The sums use long long so that they cannot overflow before
  // ClampCoord.
  if (!terminal && (a & ANCHOR_LEFT) && (a & ANCHOR_RIGHT)) W = H = fw - static_cast<long long>(m_field.anchorRight) - L;
  // When both pairs of anchors are set, this result replaces the one above for both sides.
  if (!terminal && (a & ANCHOR_TOP) && (a & ANCHOR_BOTTOM)) H = W = fh - static_cast<long long>(m_field.anchorBottom) - T;
  // With the right anchor alone the box moves instead: on an 80-column form with right distance 5,
  // the three cells start at column 72.
  if ((a & ANCHOR_RIGHT) && !(a & ANCHOR_LEFT)) L = fw - static_cast<long long>(m_field.anchorRight) - W, movedL = true;
  if ((a & ANCHOR_BOTTOM) && !(a & ANCHOR_TOP)) T = fh - static_cast<long long>(m_field.anchorBottom) - H, movedT = true;
  if (!terminal) W = H = std::max(W, H);
  m_field.width = ClampCoord(W);
  m_field.height = ClampCoord(H);
  QueueChange(PROP_FIELD_WIDTH, 0, 0);
  QueueChange(PROP_FIELD_HEIGHT, 0, 0);
  if (movedL) m_field.left = ClampCoord(L), QueueChange(PROP_FIELD_LEFT, 0, 0);
  if (movedT) m_field.top = ClampCoord(T), QueueChange(PROP_FIELD_TOP, 0, 0);
  m_field.laid = {m_field.left, m_field.top, m_field.left + m_field.width, m_field.top + m_field.height};
}

bool CmPromptCheckBox::Validate() {
  // SetChecked refreshes the edit text only for the current prompt, so it is set from the state
  // here before the base validates.
  m_editText.SetText(m_bChecked ? u"1" : u"0");
  return CmPrompt::Validate();
}

void CmPromptCheckBox::WriteTypeData(CbyteBuf& stream) { stream.WriteBool(m_bChecked); }

void CmPromptCheckBox::DrawText(CmTermWriter& writer, bool force) {
  // Taken before the base draws, so the decision does not depend on what that call does to the
  // flag.
  const bool redraw = m_field.changed || force;
  CmPrompt::DrawText(writer, force);
  if (!redraw) return;
  writer.WriteAt(m_field.left, m_field.top, u"[", false, false);
  writer.WriteAt(-1, 0, m_bChecked ? u"x" : u" ", IsCurrent(), false);
  writer.WriteAt(-1, 0, u"]", false, false);
  // The caret sits on the mark between the brackets: a box at column 10 puts it at 11.
  m_nCaretColumn = m_field.left + 1;
  m_nCaretRow = m_field.top;
}
