// vbaCell and vbaColumn: one cell or one column of a list prompt, for
// scripts. They hold only numbers (prompt, row, column), so they stay usable
// across screen refreshes: every member is one read or write of a property id
// on whichever prompt of that number the current form holds, with the column
// as index and the row as sub-index. A missing prompt, a row or column outside
// the list (rows 1 to 10,000, columns 1 to 200) or a property the prompt
// refuses answers E_FAIL with the result at its preset value.
#pragma once

#include "engine/script/CvbaPromptRoad.h"

// A list that keeps its own cells and columns (a search list) instead of a
// prompt's: the cell and column objects it hands out read and write there.
class CvbaListItemOwner {
 public:
  // Column properties (row 0) and cell properties; false when refused.
  virtual bool GetListItemProperty(LONG column, LONG row, int id, CmPropValue& v) = 0;
  virtual bool SetListItemProperty(LONG column, LONG row, int id, const CmPropValue& v) = 0;
  // The owner's object, held by its cells and columns while they live.
  virtual IUnknown* OwnerObject() = 0;

 protected:
  ~CvbaListItemOwner() = default;
};

// What a cell and a column share: the binding, and the prompt's road with
// the column as index and the row as sub-index (or the owner's store).
class CvbaListItem : public CvbaPromptRoad {
 public:
  void Bind(CmEnvironment* env, LONG prompt, LONG row, LONG column);
  // Bound to a list of its own: no prompt number (-1).
  void BindOwner(CmEnvironment* env, CvbaListItemOwner* owner, LONG row, LONG column);

 protected:
  // Property id at (column, row); false when refused or outside the list.
  bool Read(int id, CmPropValue& v) override;
  bool Write(int id, const CmPropValue& v) override;
  HRESULT GetColorProp(int id, VARIANT* out) { return GetVarLongProp(id, 1, out); }

  LONG m_nRow = 0;  // 0 for a column
  LONG m_nColumn = 0;
  CvbaListItemOwner* m_pOwner = nullptr;
  vx::ComPtr<IUnknown> m_ownerRef;  // keeps the owner alive
};

// A new cell (row and column) or column (row 0) object of a prompt's list or
// of an owner's, handed out with one reference; E_FAIL when it cannot be made.
HRESULT NewCell(CmEnvironment* env, LONG prompt, CvbaListItemOwner* owner, LONG row, LONG column, IDispatch** out);
HRESULT NewColumn(CmEnvironment* env, LONG prompt, CvbaListItemOwner* owner, LONG column, IDispatch** out);

class CvbaCell : public vx::DispatchObject<CvbaCell>, public CvbaListItem {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT get_Value(VARIANT* out);
  HRESULT put_Value(VARIANT* value);
  HRESULT get_BackColor1(VARIANT* out);
  HRESULT put_BackColor1(LONG v);
  HRESULT get_BackColor2(VARIANT* out);
  HRESULT put_BackColor2(LONG v);
  HRESULT get_BackGradient(LONG* out);
  HRESULT put_BackGradient(LONG v);
  HRESULT get_Bold(LONG* out);
  HRESULT put_Bold(LONG v);
  HRESULT get_ForeColor(VARIANT* out);
  HRESULT put_ForeColor(LONG v);
  HRESULT get_Italic(LONG* out);
  HRESULT put_Italic(LONG v);
  HRESULT get_Underline(LONG* out);
  HRESULT put_Underline(LONG v);
  HRESULT get_Indent(LONG* out);
  HRESULT put_Indent(LONG v);
  HRESULT get_Expanded(LONG* out);
  HRESULT put_Expanded(LONG v);
};

class CvbaColumn : public vx::DispatchObject<CvbaColumn>, public CvbaListItem {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT get_Align(LONG* out);
  HRESULT put_Align(LONG v);
  HRESULT get_Autosize(VARIANT_BOOL* out);
  HRESULT put_Autosize(LONG v);
  HRESULT get_BackColor1(VARIANT* out);
  HRESULT put_BackColor1(LONG v);
  HRESULT get_BackColor2(VARIANT* out);
  HRESULT put_BackColor2(LONG v);
  HRESULT get_BackGradient(LONG* out);
  HRESULT put_BackGradient(LONG v);
  HRESULT get_Bold(LONG* out);
  HRESULT put_Bold(LONG v);
  HRESULT get_Italic(LONG* out);
  HRESULT put_Italic(LONG v);
  HRESULT get_Underline(LONG* out);
  HRESULT put_Underline(LONG v);
  HRESULT get_Caption(BSTR* out);
  HRESULT put_Caption(VARIANT* v);
  HRESULT get_DisplayOnly(VARIANT_BOOL* out);
  HRESULT put_DisplayOnly(LONG v);
  HRESULT get_FontSize(LONG* out);
  HRESULT put_FontSize(LONG v);
  HRESULT get_ForeColor(VARIANT* out);
  HRESULT put_ForeColor(LONG v);
  HRESULT get_Format(BSTR* out);
  HRESULT put_Format(VARIANT* v);
  HRESULT get_ImageHeight(LONG* out);
  HRESULT put_ImageHeight(LONG v);
  HRESULT get_ImageWidth(LONG* out);
  HRESULT put_ImageWidth(LONG v);
  HRESULT get_MarginTop(LONG* out);
  HRESULT put_MarginTop(LONG v);
  HRESULT get_MarginRight(LONG* out);
  HRESULT put_MarginRight(LONG v);
  HRESULT get_MarginBottom(LONG* out);
  HRESULT put_MarginBottom(LONG v);
  HRESULT get_MarginLeft(LONG* out);
  HRESULT put_MarginLeft(LONG v);
  HRESULT get_ScaleDecimals(VARIANT* out);
  HRESULT put_ScaleDecimals(LONG v);
  HRESULT get_TrimSpaces(VARIANT_BOOL* out);
  HRESULT put_TrimSpaces(LONG v);
  HRESULT get_Visible(VARIANT_BOOL* out);
  HRESULT put_Visible(LONG v);
  HRESULT get_Width(VARIANT* out);
  HRESULT put_Width(VARIANT* v);
  HRESULT get_Style(LONG* out);
  HRESULT put_Style(LONG v);
};
