// The engine's input field (field types 1 and 2, and every type the factory
// does not know): the value being typed with a selection and a caret, key by
// key editing for character terminals, display format and input mask, one or
// several lines, defaults when entered, and the checks of an entered value:
// edit macros, the script's validation event and a lookup in a validation
// table.
#pragma once

#include "engine/screens/CmPrompt.h"
#include "engine/screens/CmWrapLayout.h"

class CmPromptTextBox : public CmPrompt {
 public:
  static constexpr int kUnknownRow = 0xFFFF;

  CmPromptTextBox(int fieldType, CmScreenHost* host) : CmPrompt(fieldType, host) {}

  void InsertChar(WCHAR c, bool silent) override;
  void Backspace(bool silent) override;
  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DeleteSelection(bool silent) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  void ClearValue(bool reset) override;
  void GetSelection(int& start, int& length) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  const WCHAR* GetValue() override;
  void LoadFieldRef(CdynBuf& record) override;
  void LoadDefaultValue(bool& result) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetSelection(int startRow, int startColumn, int endRow, int endColumn, bool silent) override;
  void ApplyFieldAnchors() override;
  bool Validate() override;
  void OnValueChanged() override;

  // The validation query for a value (the value always as an SQL literal).
  void BuildValidationQuery(const WCHAR* value, CstrBuf& sql);
  bool GetQuoteValue() const { return m_bQuoteValue; }
  bool IsMultiline() const { return m_field.multiline; }
  const CmWrapLayout& GetLayout() const { return m_layout; }
  int GetFirstLine() const { return m_nFirstLine; }
  int GetScroll() const { return m_nScroll; }
  void GetSelectionPoints(int& startRow, int& startColumn, int& endRow, int& endColumn) const {
    startRow = m_nStartRow;
    startColumn = m_nStartColumn;
    endRow = m_nEndRow;
    endColumn = m_nEndColumn;
  }

 protected:
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  void Relayout(bool silent);
  void UpdateScroll(bool silent);
  // Clamps the selection, scrolls to the caret and places it; true when both
  // ends of the selection were in range.
  bool PlaceCaret();
  void CaretPosition();
  void DecideQuoteFlag();
  // Character count of the edit text and the unit offset of a character.
  int CharCount();
  int UnitOffset(int charIndex);
  // Deletes the characters [from, to) of the edit text.
  void DeleteChars(int from, int to);
  // Moves the caret (and with shift only the end of the selection).
  void MoveCaret(int row, int column, bool shift);
  int AlignShift(int line);

  CstrBuf m_defaults;
  CstrBuf m_edits;
  CstrBuf m_format;
  CstrBuf m_displayText;
  CstrBuf m_valTable;
  CstrBuf m_valField;
  BYTE m_nSipMode = 0;
  int m_nStartColumn = 0;
  int m_nStartRow = 0;
  int m_nEndColumn = 0;
  int m_nEndRow = 0;
  int m_nScroll = 0;
  int m_nFirstLine = 0;
  CmWrapLayout m_layout;
  // The caret placement last worked out, with what it was worked out from:
  // the same selection and scroll in the same layout and box place the caret
  // where they placed it before (a value stored, validated or entered again
  // without a change of text or selection).
  struct CaretState {
    int startColumn, startRow, endColumn, endRow, scroll, firstLine;
    bool operator==(const CaretState&) const = default;
  };
  struct CaretMemo {
    bool valid = false;
    unsigned generation = 0;
    RECT laid = {0, 0, 0, 0};
    bool multiline = false;
    BYTE align = 0;
    CaretState in{}, out{};
    int caretRow = 0, caretColumn = 0;
    bool kept = false;
  };
  CaretState SelectionState() const {
    return {m_nStartColumn, m_nStartRow, m_nEndColumn, m_nEndRow, m_nScroll, m_nFirstLine};
  }
  CaretMemo m_caretMemo;
  bool m_bIsKey = false;
  bool m_bInputMask = false;
  bool m_bQuoteValue = false;
};
