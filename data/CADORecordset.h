// The recordset and schema reader of the desktop database engine.
//
// CADORecordset is one stand-in ADO recordset opened on a CADOConn. Field
// reads by name let ADO find the field (ignoring case). Long texts of object
// recordsets pass through the connection's scrambler as in the device engines.
// Find reopens on the rows whose columns equal given values; its table and
// column names are quoted as identifiers and its values written as literals
// (a value that is neither a number nor quoted text is refused), so no name
// or value changes the statement.
//
// CADOSchema opens one of ADO's schema rowsets; the columns rowset is read
// whole into a list ordered by ORDINAL_POSITION.
#pragma once

#include <memory>
#include <vector>

#include "data/CDBConn.h"
#include "platform/ado/Ado.h"

class CADOConn;

class CADORecordset : public CDBRecordset {
 public:
  CADORecordset();
  ~CADORecordset() override;

  bool AddNew() override;
  // Holds a recordset object this engine handed out (Detach), or takes over
  // the rows of an OLE DB rowset (read-only) on the held connection.
  bool Attach(IUnknown* rowset) override;
  bool Close() override;
  bool Delete() override;
  // Copies fields and rows into a client-side recordset bound to no
  // connection and hands it out as an automation object the receiver owns.
  bool CopyToClientRecordset(IDispatch** object) override;
  // Lets the recordset go without closing it; with `object` the receiver
  // gets it, still open, as an automation object.
  bool Detach(IDispatch** object) override;
  LONG GetFieldCount() override;
  const WCHAR* GetFieldName(LONG field) override;
  using CDBRecordset::GetFieldType;
  bool GetFieldType(LONG field, VARTYPE& vt, LONG& code) override;
  bool SetFilter(VARIANT filter) override;
  using CDBRecordset::GetBinary;
  bool GetBinary(LONG field, CbyteBuf& out) override;
  // All rows from the first, read with the key check skipped.
  bool GetRows(CstrBuf& out) override;
  using CDBRecordset::GetInt64;
  LONGLONG GetInt64(LONG field) override;
  using CDBRecordset::GetValue;
  bool GetValue(LONG field, VARIANT* out, bool skipKeyCheck) override;
  bool IsEOF() override;
  bool MoveFirst() override;
  bool MoveNext() override;
  bool Move(LONG rows, bool fromStart) override;
  bool Open(CDBConn* conn, const WCHAR* sql, LONG cursorType, LONG lockType, LONG options) override;
  bool OpenObject(CDBConn* conn, LONG objectKind, const WCHAR* sql, LONG cursorType) override;
  LONG GetRecordCount() override;
  bool Find(const WCHAR* table, LONG count, const WCHAR* const* conditions) override;
  using CDBRecordset::SetBinary;
  bool SetBinary(LONG field, CbyteBuf& data) override;
  using CDBRecordset::SetLong;
  bool SetLong(LONG field, LONG value) override;
  using CDBRecordset::SetValue;
  bool SetValue(LONG field, const VARIANT* value) override;
  bool Update() override;
  LONG FindField(const WCHAR* name) override;
  bool IsOpen() override;

  // The SELECT text Find runs; false (and nothing run) for a value that
  // could change the statement.
  static bool BuildFindStatement(CstrBuf& sql, const WCHAR* table, LONG count, const WCHAR* const* conditions);
  // Takes over a recordset the schema reader or a command opened.
  void AttachRecordset(std::shared_ptr<vx::ado::Recordset> rs, CDBConn* conn);
  vx::ado::Recordset* GetRecordsetObject() const { return m_rs.get(); }

 private:
  CADOConn* AdoConn() const;
  // The source's rows from the current one on into an open client copy.
  void CopyRows(vx::ado::Recordset& copy);
  // Shared with the object Detach hands out, which Attach may take back.
  std::shared_ptr<vx::ado::Recordset> m_rs;
};

class CADOSchema : public CDBSchema {
 public:
  // One column of the columns rowset.
  struct CColInfo {
    LONG ordinal = 0, dataType = 0, dataType2 = 0, maxLength = 0, flags = 0, precision = 0, scale = 0, nullable = 0;
    CstrBuf name, description;
  };

  CADOSchema();
  ~CADOSchema() override;

  bool Close() override;
  bool SetFilter(VARIANT filter) override;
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
  LONG GetRecordCount() override;

 private:
  // False without a row; otherwise reads the row's column info and moves on.
  bool ReadColumn(CColInfo& info);
  bool Row() { return m_pRecordset && !m_pRecordset->IsEOF(); }

  std::unique_ptr<CADORecordset> m_pRecordset;
  std::vector<std::unique_ptr<CColInfo>> m_Columns;  // slot ordinal + 1; empty slots stay null
  size_t m_nColumn;
};
