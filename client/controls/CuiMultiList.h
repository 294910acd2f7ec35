// The multi-column list (field type 22): a list box whose rows form a tree
// (each row has an indentation level and an expanded flag; the rows under a
// collapsed row are hidden). A tap on a row's expander opens or closes it
// (record 24); selection moves skip hidden rows.
#pragma once

#include "client/controls/CuiListBox.h"

class CuiMultiList : public CuiListBox {
 public:
  explicit CuiMultiList(CuiControlHost* host);
  bool GetRow(int index, CuiListRow*& out) const override {
    (void)index;
    out = nullptr;
    return false;
  }
  bool GetGridRow(int index, CuiTreeRow*& out) const override;
  CuiMultiListView* TreeView() const { return static_cast<CuiMultiListView*>(m_pView.get()); }

 protected:
  bool HitItems(int x, int y, DWORD& routing) override;
  int MoveTarget(int target) const override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void OnPenRelease(int x, int y, bool dragged) override;

 private:
  bool m_bExpanderPress = false;
  bool ExpanderHit(int x, int y, int row) const;
  bool IsHidden(int row) const;
};
