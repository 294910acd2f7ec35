// A list of items (field type 4), each with a key, an image, a text and a
// tag, shown as icons or rows; the environment's menus are forms whose list
// view holds the menu entries. The current item's key is the prompt's value.
// Separators (key "-") and items without text cannot be selected; the list
// has one fixed column. Typing, keys and the selection notice are the list
// box's.
#pragma once

#include "engine/screens/CmPromptListBox.h"

class CmPromptListView : public CmPromptListBox {
 public:
  CmPromptListView(int fieldType, CmScreenHost* host);

  void DrawText(CmTermWriter& writer, bool force) override;
  void ClearValue(bool clear) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  void LoadFieldRef(CdynBuf& record) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  void SetValue(const WCHAR* text, bool silent) override;
  void SetIndex(int item, int top, bool force) override;
  int FindItem(const WCHAR* text, bool allowPrefix) override;

  // An item at a position (negative: appended, or sorted in when sorted).
  bool AddMenuItem(int position, const WCHAR* key, const WCHAR* image, const WCHAR* text, const WCHAR* tag);
  void SetListItems(const WCHAR* text);
  // The tag of the current item (empty when there is none).
  const WCHAR* GetCurrentText();
  int GetCount() { return m_list.GetRowCount(); }

 protected:
  void ReadTypeDesign(CdynBuf& cursor) override;
  void WriteTypeData(CbyteBuf& stream) override;
  void MoveDown() override;
  void MoveUp() override;
  bool HeadingShown() override;

 private:
  void Skip();
  bool WriteItemBlock(CbyteBuf& out);
  void ResortItems();

  LONG m_nImageHeight = 0, m_nImageWidth = 0;
  LONG m_nPadLeft = 0, m_nPadTop = 0, m_nPadRight = 0, m_nPadBottom = 0;
  bool m_bMovingUp = false;
  bool m_bNormalize = false;
  LONG m_nObjHeight = 0, m_nObjWidth = 0;
  BYTE m_nOverflow = 0;
  LONG m_nScaleText = 0;
  BYTE m_nStyle = 0;
  bool m_bUseTheme = false;
};
