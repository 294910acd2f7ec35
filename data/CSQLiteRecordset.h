// The recordset and schema reader of the SQLite engine.
//
// CSQLiteRecordset runs one query of a CSQLiteConn, holds the current row as
// VARIANT values and writes changes back: new rows by INSERT, changed rows by
// UPDATE and removed rows by DELETE, each addressed by the 64-bit row
// identifier that CSQLiteConn::PrepareSQL put in front of the result columns.
// That column is hidden only when PrepareSQL inserted it; results of other
// statements show every column and cannot be written back.
//
// Values the current row cannot hand back unchanged (NULLs read as 0 or "",
// integers beyond 32 bits, values whose storage class differs from the
// declared type, types that are not loaded) are kept as SQLite stored them,
// and an UPDATE writes those fields back as stored unless the caller set them.
//
// CSQLiteSchema lists the tables of a file and the columns of one table.
#pragma once

#include <sqlite3.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "common/CList.h"
#include "data/CDBConn.h"

class CSQLiteConn;

// Declared column type -> ADO data-type code (0 when no prefix matches).
LONG SQLTypeToADOType(const WCHAR* declaredType);
// ADO data-type code -> VARIANT type (4095 for long texts, 0 when unknown).
VARTYPE ADOTypeToVariantType(LONG code);

// Precision and scale written in a declared type ("numeric(10,2)"); 0 for what it leaves out.
void DeclaredDigits(const WCHAR* declared, LONG& precision, LONG& scale);
// The VARIANT type under which long texts (codes 201 and 203) are kept.
constexpr VARTYPE kVtLongText = 4095;

class CSQLiteField {
 public:
  CSQLiteField();
  virtual ~CSQLiteField();
  CSQLiteField(const CSQLiteField&) = delete;
  CSQLiteField& operator=(const CSQLiteField&) = delete;

  // Empties the value and forgets what was stored. Inline: every step clears
  // every field, and most fields of a walk were never loaded (their empty
  // value needs no call).
  void Clear() {
    if (m_value.vt != VT_EMPTY) VariantClear(&m_value);
    if (m_pStored) sqlite3_value_free(m_pStored);
    m_pStored = nullptr;
    m_bStoredNull = false;
    m_bChanged = false;
    m_bPending = false;
  }

  CstrBuf m_strName;
  LONG m_nType;     // ADO data-type code
  VARTYPE m_vt;     // VARIANT type of the code
  BYTE m_nKind = 0;  // how a row's value is read into m_vt, settled at open
  VARIANT m_value;  // owned
  // The stored value when m_value cannot give it back unchanged; owned.
  sqlite3_value* m_pStored;
  bool m_bStoredNull;  // the stored value is NULL
  bool m_bChanged;     // set through SetValue or SetBinary since the row was read
  // The value is still only in the statement's current row (read-only rows are
  // read as asked); m_value is empty meanwhile.
  bool m_bPending = false;
};

class CSQLiteRecordset : public CDBRecordset {
 public:
  explicit CSQLiteRecordset(DWORD busyTimeout);
  ~CSQLiteRecordset() override;

  bool AddNew() override;
  bool Close() override;
  bool Delete() override;
  LONG GetFieldCount() override;
  const WCHAR* GetFieldName(LONG field) override;
  using CDBRecordset::GetFieldType;
  bool GetFieldType(LONG field, VARTYPE& vt, LONG& code) override;
  // The column's type as its table declares it (null for an expression).
  const WCHAR* GetDeclaredType(LONG field);
  using CDBRecordset::GetBinary;
  bool GetBinary(LONG field, CbyteBuf& out) override;
  using CDBRecordset::GetInt64;
  LONGLONG GetInt64(LONG field) override;
  using CDBRecordset::GetValue;
  bool GetValue(LONG field, VARIANT* out, bool skipKeyCheck) override;
  bool IsEOF() override;
  // From the stored value, so a NULL tells itself from the 0 or empty text it loads as.
  bool IsNull(LONG field) override;
  bool MoveFirst() override;
  bool MoveNext() override;
  bool Open(CDBConn* conn, const WCHAR* sql, LONG cursorType, LONG lockType, LONG options) override;
  bool OpenObject(CDBConn* conn, LONG objectKind, const WCHAR* sql, LONG cursorType) override;
  LONG GetRecordCount() override;
  using CDBRecordset::SetBinary;
  bool SetBinary(LONG field, CbyteBuf& data) override;
  using CDBRecordset::SetValue;
  bool SetValue(LONG field, const VARIANT* value) override;
  bool Update() override;
  bool IsOpen() override;

  // Whether the first result column is the row identifier PrepareSQL inserted.
  bool IsUpdatable() const { return m_bUpdatable != 0; }
  // The current row's identifier (0 when not updatable or at the end).
  LONGLONG GetRowId() const;
  DWORD GetBusyTimeout() const { return m_dwBusyTimeout; }

 private:
  // The field of a visible number, null when there is none.
  CSQLiteField* Field(LONG field) const { return field < 0 ? nullptr : m_Fields.ItemAt(Column(field)); }
  // The field with its value read from the row when it was still pending.
  CSQLiteField* Loaded(LONG field);
  // The statement column of a visible field (the row identifier comes first in
  // rows that can be written back).
  int Column(LONG field) const { return static_cast<int>(field) + (m_bUpdatable ? 1 : 0); }
  int StepStatement();
  // Takes the answer of a step: loads the row, or ends the walk (failed when
  // the step answered an error). True on a row.
  bool Stepped(int rc);
  void ClearValues();
  void LoadRow();
  // `column`: the field's column in the statement (its row holds a pending value).
  bool BindField(sqlite3_stmt* stmt, int param, int column, CSQLiteField& field, bool adding);
  // A field an INSERT or UPDATE writes, and the stored column it goes to.
  struct WriteColumn {
    int element;  // list element
    std::u16string column;
  };
  // The stored column of a list element, null when it is not a column of the
  // row's own table.
  const WCHAR* StoredColumn(int element) const;
  // The fields a write carries, one per stored column; false (with the error
  // text) when the caller set a field that has no stored column to go to.
  bool WrittenColumns(bool adding, std::vector<WriteColumn>& out);
  bool RunWrite(CstrBuf& sql, const std::vector<WriteColumn>& columns, bool adding);
  // Gives up the walk's hold on the file, keeping the row it stands on (every
  // field is read from the statement first). False when the walk held nothing
  // (not begun, or at its end).
  bool PauseWalk();
  // Runs the statement again up to the first row the walk has not given yet,
  // which the next MoveNext gives; the fields keep what they hold. Rows are
  // known by their identifiers, not counted: rows the walk changed or deleted
  // may have left the result, and another program's rows may have come.
  void ResumeWalk();
  // The table of the first result column, as an SQL name.
  bool AppendTable(CstrBuf& sql);
  bool SetErrorFromDb();

  sqlite3* m_pDb;  // the connection's; not owned
  DWORD m_dwBusyTimeout;
  sqlite3_stmt* m_pStmt;
  CList<CSQLiteField> m_Fields;
  BYTE m_bEOF;
  BYTE m_bUpdatable;
  BYTE m_bAdding;
  // The current row's identifier, read from the row on first use (a walk
  // that writes nothing never reads it).
  mutable LONGLONG m_llRowId;
  mutable bool m_bRowIdPending;
  // The identifiers of the rows an updatable walk has given since it began.
  std::unordered_set<LONGLONG> m_visited;
  // The step a resumed walk took already, which the next MoveNext takes as its
  // own (0: none).
  int m_nStepAhead = 0;
};

class CSQLiteSchema : public CDBSchema {
 public:
  CSQLiteSchema();
  ~CSQLiteSchema() override;

  bool Close() override;
  bool GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description) override;
  bool GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                  LONG& precision, LONG& scale, LONG& nullable, LONG& flags) override;
  bool Open(CDBConn* conn, LONG schemaType, LONG restrictionCount, const WCHAR* const* restrictions) override;
  bool Clear() override;

 private:
  CSQLiteRecordset* m_pRecordset;
  LONG m_nColumn;
};
