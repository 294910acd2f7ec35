// EmbeddedParam: a script's handle on one nested table inside an
// EmbeddedProc's parameters (a cell that holds a table, or a deeper level).
// It keeps its owner alive with a counted reference and remembers the owner's
// tree generation: once the owner's tree was replaced (Name) or deleted
// (Clear), every member answers E_FAIL instead of touching the old tree.
#pragma once

#include "engine/script/classes/CvbaEmbedProc.h"

class CvbaEmbedParam : public vx::DispatchObject<CvbaEmbedParam>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT get_Param(VARIANT* colId, LONG row, VARIANT* out);
  HRESULT put_Param(VARIANT* colId, LONG row, VARIANT* value);
  HRESULT get_ParamEx(VARIANT* colId, LONG row, IDispatch** out);
  HRESULT put_ParamEx(VARIANT* colId, LONG row, IDispatch* value);
  HRESULT ColumnCount(VARIANT* out);
  HRESULT ColumnName(LONG index, BSTR* out);
  HRESULT RowCount(VARIANT* out);
  HRESULT Init(IDispatch* engine);

  // Set once by the owner right after creation.
  void Bind(CvbaEmbedProc* owner, int structure, CvbaParamValue* value, const CbyteBuf& path);
  // The element path of the nested table in the owner's result structure.
  const CbyteBuf& Path() const { return m_Path; }

 private:
  // The owner's structure and table when this handle is still valid, else false.
  bool Live(CvbaSchemaStruct*& s, CvbaParamTable*& table);
  // The 1-based column of a script's id; reports under method when missing.
  HRESULT Column(const WCHAR* method, VARIANT* colId, CvbaSchemaStruct& s, LONG row, bool forParamEx, int& column);

  vx::ComPtr<CvbaEmbedProc> m_pOwner;
  ULONG m_nGeneration = 0;
  int m_nStructure = 0;
  CvbaParamValue* m_pValue = nullptr;  // in the owner's tree of m_nGeneration
  CbyteBuf m_Path;
};
