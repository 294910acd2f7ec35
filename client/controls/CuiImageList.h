// The image list (field type 19): a list box whose rows are items with an
// image at the left and all their cells in one marked text (attribute 1,
// value k = column k, sub-values 1 text, 2 back colour 1, 3 back colour 2,
// 4 back fill, 5 fore colour, 6 font style). Cell and column properties grow
// the table on demand (rows 1 to 10,000, columns 1 to 200).
#pragma once

#include "client/controls/CuiListBox.h"

class CuiImageList : public CuiListBox {
 public:
  explicit CuiImageList(CuiControlHost* host);
  int RowCount() const override { return static_cast<int>(m_items.size()); }
  bool GetItem(int index, CuiListItem*& out) const override;
  bool GetRow(int index, CuiListRow*& out) const override {
    (void)index;
    out = nullptr;
    return false;
  }
  void OnStoreObjectUpdated(const WCHAR* name) override;
  const CuiListItem* Item(int i) const { return i >= 0 && i < RowCount() ? m_items[i].get() : nullptr; }

 protected:
  bool ReadListBlock(CbyteBuf& in) override;
  bool ReadSettings(CbyteBuf& in) override;
  bool RowExtent(int row, int& top, int& height) const override;
  bool CellProperty(const ScreenWire::PropertyUpdate& u) override;
  bool SetProperty(const ScreenWire::PropertyUpdate& update) override;
  void ApplyThemeDefaults() override;
  const WCHAR* SearchText(int index, CstrBuf& scratch) const override;

 private:
  std::vector<std::unique_ptr<CuiListItem>> m_items;
};
