// A list box whose rows form an outline (field type 22): each row has an
// indent level and an expanded flag, the rows under a collapsed row are
// hidden and the arrow keys pass over them. There is no wrap-around and no
// top row, and the engine does not draw this list on terminals.
#pragma once

#include "engine/screens/CmPromptListBox.h"

class CmPromptMultiList : public CmPromptListBox {
 public:
  CmPromptMultiList(int fieldType, CmScreenHost* host);

  bool PreTranslateKey(LONG& key, bool shift, LONG previousKey) override;
  void DrawText(CmTermWriter& writer, bool force) override;
  bool GetProperty(int id, int index, int subIndex, CmPropValue& value) override;
  bool SetProperty(int id, int index, int subIndex, const CmPropValue& value) override;
  // Makes the row current even when it is hidden.
  void SetIndex(int row, int top, bool force) override;
  // Shows every row, then hides the rows under each collapsed row.
  void UpdateHidden();
  // |target - current| steps toward the target, each over hidden rows.
  void StepVisible(int target, bool force);

 protected:
  void LoadListSource() override;
  bool AddStoredEntry(const std::u16string& entry) override;
  void MoveDown() override;
  void MoveUp() override;

 private:
  CmListTreeItem* TreeRow(int index);
  // The next row in a direction that is not hidden, or -1.
  int NextShown(int from, int step);
};
