// A single checked or unchecked box (field type 7). Its data field holds "1"
// or "0"; it toggles on space, Left and Right, a click or a script, fires the
// Click events, stays square, and shows as "[x]" on character terminals.
#pragma once

#include "engine/screens/CmPrompt.h"

class CmPromptCheckBox : public CmPrompt {
 public:
  CmPromptCheckBox(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  // A text is checked when its first character is neither NUL nor '0'.
  static bool IsCheckedText(const WCHAR* text) { return text && *text && *text != u'0'; }

  void InsertChar(WCHAR c, bool silent) override;
  bool CanFocus(bool force) override;
  void Select(int row, int column) override;
  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  void ClearValue(bool reset) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;
  void SetChecked(bool value, bool noEvents, bool silent) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetEditText(const WCHAR* text, int length) override;
  void SetValue(const WCHAR* text, bool silent) override;
  void ApplyFieldAnchors() override;
  bool Validate() override;

  bool IsChecked() const { return m_bChecked; }

 protected:
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  bool m_bCanFocus = false;
  bool m_bChecked = false;
  bool m_bDefaultChecked = false;
};
