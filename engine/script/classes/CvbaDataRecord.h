// A small in-memory table handed to scripts: device-event data, the items of a
// transaction queue, or a record a script builds itself. Named columns, any
// number of rows, a cursor on one row.
#pragma once

#include <vector>

#include "engine/script/CvbaObject.h"

class CvbaDataRecord : public vx::DispatchObject<CvbaDataRecord>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  CvbaDataRecord() = default;
  ~CvbaDataRecord() override;

  HRESULT get_Param(VARIANT* paramId, VARIANT* row, VARIANT* value);
  HRESULT put_Param(VARIANT* paramId, VARIANT* row, VARIANT* value);
  HRESULT AddNew();
  HRESULT Clear();
  HRESULT IsEOF(VARIANT_BOOL* eof);
  HRESULT MoveFirst(VARIANT_BOOL* ok);
  HRESULT MoveNext(VARIANT_BOOL* ok);
  HRESULT MovePrevious(VARIANT_BOOL* ok);
  HRESULT MoveLast(VARIANT_BOOL* ok);
  HRESULT MoveTo(LONG row, VARIANT_BOOL* ok);
  HRESULT ParamCount(VARIANT* count);
  HRESULT ParamName(LONG index, BSTR* name);
  HRESULT RowCount(VARIANT* count);
  HRESULT SchemaId(BSTR* id);
  HRESULT Init(IDispatch* engine);

  // ---- For the engine ----
  // Columns from U+0002-separated names; with createRow row 1 is made current.
  bool Define(const WCHAR* schemaId, const WCHAR* names, bool createRow);
  // Fills the record from a queue item: a 16-bit column count, the names,
  // a 32-bit row count and the values row after row (record strings).
  // False for bytes that cannot be such a record: nothing of them is loaded.
  bool LoadBytes(SAFEARRAY* bytes);
  // 1-based column of an id (a number text or a name, any case); 0 when none.
  LONG FindColumn(const WCHAR* id) const;
  LONG CurrentRow() const { return m_nCurrentRow; }

 private:
  struct Cell {
    VARIANT v;
    Cell() { VariantInit(&v); }
    Cell(const Cell& o) {
      VariantInit(&v);
      VariantCopy(&v, &o.v);
    }
    Cell& operator=(const Cell& o) {
      if (this != &o) VariantCopy(&v, &o.v);
      return *this;
    }
    ~Cell() { VariantClear(&v); }
  };
  using Row = std::vector<Cell>;

  LONG Rows() const { return static_cast<LONG>(m_Rows.size()); }
  bool MoveToRow(LONG row, bool create);
  bool SchemaValue(LONG row, const WCHAR* name, const VARIANT* put, VARIANT* get);
  Row* RowAt(LONG row) { return row >= 1 && row <= Rows() ? &m_Rows[static_cast<size_t>(row - 1)] : nullptr; }

  std::vector<Row> m_Rows;
  LONG m_nCurrentRow = 0;
  LONG m_nParamCount = 0;
  bool m_bLoaded = false;   // the cursor stands on an existing row
  bool m_bSchemaLookup = false;
  CstrBuf m_strSchemaId;
  CstrBuf m_strNames;
};
