// A one-line field showing the current row of a list, with a drop-down of
// that list (field type 5). Rows, columns, list source, sorting, cells,
// list-data text, type-ahead and the selection notice are the list box's;
// the combo box adds the drop-down (open state and drop size), moves without
// wrap-around, has no row selector, and draws only its current row on
// terminals.
#pragma once

#include "engine/screens/CmPromptListBox.h"

class CmPromptComboBox : public CmPromptListBox {
 public:
  CmPromptComboBox(int fieldType, CmScreenHost* host);
  // The drop size travels as 16 bits, from the design and from its property alike.
  static constexpr LONG kMaxDropSize = 0xFFFF;

  void Select(int row, int column) override;
  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  void KeyPress(WCHAR c, int flag) override;
  // Escape closes the drop-down.
  void OnChar(WCHAR c, int flag) override;
  void ResetLayout() override;
  void SetValue(const WCHAR* text, bool silent) override;
  void ApplyFieldAnchors() override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;

  bool IsOpen() const { return m_bOpen; }
  LONG GetDropSize() const { return m_nDropSize; }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;

 private:
  void SetOpen(bool open);

  LONG m_nDropSize = 0;
  bool m_bOpen = false;
};
