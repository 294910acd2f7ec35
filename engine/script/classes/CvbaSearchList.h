// SearchList: a pick list a script builds itself from a statement run on a
// data source, from rows it adds, or both, with its column definitions, shown
// to the user as the runtime's pick list.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/screens/CmListData.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/classes/CvbaCellColumn.h"

class CvbaSearchList : public vx::DispatchObject<CvbaSearchList>, public CvbaLink, public CvbaListItemOwner {
 public:
  static const vx::DispInterface kDispInterface;

  CvbaSearchList();

  HRESULT get_MaxRows(LONG* v);
  HRESULT put_MaxRows(LONG v);
  HRESULT get_ReturnAllRows(VARIANT_BOOL* v);
  HRESULT put_ReturnAllRows(VARIANT_BOOL v);
  HRESULT get_ShowEmptyList(VARIANT_BOOL* v);
  HRESULT put_ShowEmptyList(VARIANT_BOOL v);
  HRESULT get_SQL(BSTR* v);
  HRESULT put_SQL(BSTR v);
  HRESULT get_Index(VARIANT* v);
  HRESULT get_List(BSTR* v);
  HRESULT get_Normalize(VARIANT_BOOL* v);
  HRESULT put_Normalize(VARIANT_BOOL v);
  HRESULT get_Value(LONG row, VARIANT* value);
  HRESULT put_Value(LONG row, VARIANT* value);
  HRESULT AddItem(VARIANT* selValue, SAFEARRAY* displayColumns);
  HRESULT Clear(VARIANT_BOOL clearColumns);
  HRESULT Columns(VARIANT* count);
  HRESULT Count(VARIANT* count);
  HRESULT SetColumn(LONG col, BSTR heading, VARIANT* defWidth, LONG align, VARIANT_BOOL trimSpaces,
                    LONG scaleDecimals);
  HRESULT ShowList(VARIANT* result);
  HRESULT get_Cell(LONG row, LONG col, IDispatch** out);
  HRESULT get_Column(LONG col, IDispatch** out);
  HRESULT Refused(vx::DispCall& call);
  HRESULT Init(IDispatch* engine);

  // The list text as built now.
  const WCHAR* ListText() const { return m_strList.GetText(); }

  // ---- The cells and columns it hands out ----
  // Columns: the definitions (made up to the column on a write, 1 to 200).
  // Cells: the sub-value of the property in value column + 1 of row row of
  // the list text. Other ids: nothing, success.
  bool GetListItemProperty(LONG column, LONG row, int id, CmPropValue& v) override;
  bool SetListItemProperty(LONG column, LONG row, int id, const CmPropValue& v) override;
  IUnknown* OwnerObject() override { return static_cast<IDispatch*>(this); }

 private:
  // Builds the list text; false when it could not be built.
  bool BuildList();
  // The rows of the statement from its data source (the column part given
  // and taken back); false when the source or the connector failed.
  bool SelectList(const CstrBuf& columns, std::u16string& list);
  void ColumnPart(CstrBuf& out) const;

  LONG m_nIndex = 0;
  LONG m_nMaxRows = 500;
  bool m_bShowEmptyList = false, m_bReturnAllRows = false, m_bNormalize = false;
  CstrBuf m_strSQL, m_strList, m_strAdded;
  LONG m_nTraceThreshold = 0;
  CmTraceInfo m_TraceInfo;
  std::vector<std::unique_ptr<CmListColumn>> m_Columns;
};
