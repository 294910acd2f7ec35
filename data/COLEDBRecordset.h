// The recordset and schema reader of the OLE DB engine.
//
// COLEDBRecordset binds every column of a provider rowset into one row
// buffer through an accessor and fetches one row at a time. Each column has
// a slot in the buffer: a 32-bit length, a 32-bit status and the value. Long
// texts and binary values are bound as streams: the provider hands one out
// per row when reading; the recordset hands in its own memory stream
// (CISSHelper) when writing.
//
// Long values read from a stream are kept for the current row, so a field
// can be read more than once. Columns a new row leaves untouched are not
// sent to the provider, which gives them their defaults, and long values an
// update leaves untouched are kept as stored.
//
// COLEDBSchema reads the provider's schema rowsets through a COLEDBRecordset.
#pragma once

#include <vector>

#include "data/CDBConn.h"
#include "platform/oledb/OleDb.h"

class COLEDBConn;

class COLEDBRecordset : public CDBRecordset {
 public:
  COLEDBRecordset();
  ~COLEDBRecordset() override;

  bool AddNew() override;
  bool Attach(IUnknown* rowset) override;
  bool Close() override;
  bool Delete() override;
  bool Detach(IDispatch** object) override;
  LONG GetFieldCount() override;
  const WCHAR* GetFieldName(LONG field) override;
  using CDBRecordset::GetFieldType;
  bool GetFieldType(LONG field, VARTYPE& vt, LONG& code) override;
  using CDBRecordset::GetBinary;
  bool GetBinary(LONG field, CbyteBuf& out) override;
  using CDBRecordset::GetValue;
  bool GetValue(LONG field, VARIANT* out, bool skipKeyCheck) override;
  bool IsEOF() override;
  bool MoveFirst() override;
  bool MoveNext() override;
  bool Move(LONG rows, bool fromStart) override;
  bool Open(CDBConn* conn, const WCHAR* sql, LONG cursorType, LONG lockType, LONG options) override;
  using CDBRecordset::SetBinary;
  bool SetBinary(LONG field, CbyteBuf& data) override;
  using CDBRecordset::SetValue;
  bool SetValue(LONG field, const VARIANT* value) override;
  bool Update() override;
  // Names match exactly, case included.
  LONG FindField(const WCHAR* name) override;
  bool IsOpen() override;

  // Takes over a rowset (one reference) and binds it (the schema reader's way in).
  bool AttachRowset(IRowset* rowset);
  bool IsAdding() const { return m_bAdding != 0; }
  ULONG GetColumnCount() const { return m_nColumns; }
  ULONG GetFirstColumn() const { return m_nFirstColumn; }
  // The binding of field n (null when there is none), for tests of the layout.
  const DBBINDING* GetBinding(LONG field) const;
  ULONG GetRowSize() const { return m_nRowSize; }

 private:
  bool OpenTable(const WCHAR* table);
  bool BindColumns(bool move);
  void FreeBindings();
  // Releases the streams of the current row and the row itself.
  void ReleaseRow();
  bool Fetch(DBROWOFFSET skip);
  // The column of field n, or -1.
  LONG Column(LONG field) const;
  void DropStream(LONG column);
  BYTE* Slot(LONG column) const { return m_pRowBuffer + m_pBindings[column].obLength; }
  DWORD& Status(LONG column) const;
  ULONG& Length(LONG column) const;
  BYTE* Value(LONG column) const { return m_pRowBuffer + m_pBindings[column].obValue; }
  bool IsStreamColumn(LONG column) const { return m_pBindings[column].wType == DBTYPE_IUNKNOWN; }
  // Reads the whole stream of a column (kept for the row) into `out`.
  bool ReadStream(LONG column, CbyteBuf& out);
  bool WriteStream(LONG column, const BYTE* bytes, LONG n);
  // The same, starting the value afresh (a whole value set through SetValue).
  bool WriteStreamReplacing(LONG column, const BYTE* bytes, LONG n);
  // Clears the stream slots the provider took over.
  void ForgetHandedStreams();
  void SetErrorCode(const WCHAR* prefix);

  vx::ComPtr<IRowset> m_pRowset;
  DBCOLUMNINFO* m_pColumnInfo;
  OLECHAR* m_pColumnNames;
  DBBINDING* m_pBindings;
  BYTE* m_pRowBuffer;
  HROW* m_phRow;
  vx::ComPtr<IAccessor> m_pAccessor;
  HACCESSOR m_hAccessor;
  ULONG m_nColumns;
  ULONG m_nRowsFetched;
  ULONG m_nFirstColumn;
  BYTE m_bAdding;
  VARIANT m_varWork;

  ULONG m_nRowSize;
  // Per column: a stream of ours written since the row was read.
  std::vector<bool> m_Written;
  // Per column: the bytes of a long value already read from its stream.
  std::vector<bool> m_Cached;
  std::vector<std::vector<BYTE>> m_Cache;
};

class COLEDBSchema : public CDBSchema {
 public:
  COLEDBSchema();
  ~COLEDBSchema() override;

  bool Close() override;
  bool GetCatalogs(CstrBuf& name) override;
  bool GetProcedures(CstrBuf& schema, CstrBuf& name, CstrBuf& description) override;
  bool GetProcedureParams(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                          LONG& precision, LONG& scale, LONG& paramType, LONG& direction, LONG& position,
                          bool convert) override;
  bool GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) override;
  bool GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                  LONG& precision, LONG& scale, LONG& nullable, LONG& flags) override;
  bool GetIndexColumns(CstrBuf& column) override;
  bool Open(CDBConn* conn, LONG schemaType, LONG restrictionCount, const WCHAR* const* restrictions) override;
  bool Clear() override;

 private:

  vx::ComPtr<IDBSchemaRowset> m_pSchemaRowset;
  COLEDBRecordset* m_pRecordset;
};
