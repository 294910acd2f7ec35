// The engine-neutral database classes. Every database access of the system
// goes through this family: a connection (CDBConn), a recordset over the
// result of a query (CDBRecordset), a schema reader (CDBSchema), a prepared
// command (CDBCommand), a catalog (CDBCatalog), and CDBRecordsetObj, a holder
// of one recordset. The base classes give the default answers; each database
// engine derives its own classes (CADOConn for engine type 0, COLEDBConn for
// 2, CSQLiteConn for 3).
//
// Field types are given twice: as a VARIANT type and as a data-type code in
// the ADO numbering (3 integer, 5 double, 7 date, 200/202 text, 201/203 long
// text, 205 long binary). By-name recordset operations find the field number
// with FindField and call the by-number operation. A connection's errors are
// walked with GetError: the first call with first = true, then false until it
// answers false.
//
// Ownership: every Create... operation of a connection returns a new object
// that the caller deletes; recordsets and schemas keep a plain pointer to
// their connection, which must outlive them. Texts returned by pointer belong
// to the object that returned them. No operation throws.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/com/Com.h"
#include "platform/com/Variant.h"

class CDBCatalog;
class CDBCommand;
class CDBRecordset;
class CDBSchema;
class CDBCrypt;

// ADO schema types.
enum CDBSchemaType : int {
  kSchemaCatalogs = 1,
  kSchemaColumns = 4,
  kSchemaProcedures = 16,
  kSchemaTables = 20,
  kSchemaProcedureParams = 26,
  kSchemaPrimaryKeys = 28,
};

// Open options: the SQL text is a bare table name; an ordinary statement.
constexpr LONG kOpenTable = 2;
constexpr LONG kOpenTableDirect = 512;
constexpr LONG kOpenStatement = -1;

// Dispatches waiting window messages of the calling thread (at most 50), so a
// long database walk keeps the thread's windows alive, then waits at most 1 ms
// on the clock for new input and answers true. A WM_QUIT at the head of the
// queue ends the call at once with false and stays queued for the thread's
// own message loop.
bool PumpMessages();

// The data layer as one deliverable is built with it. The layer is one
// static library linked into every deliverable, and each module keeps its own
// copy of it: a module names its build once, when it is loaded, before any
// connection is made. The device programs (engine, client, configuration)
// have the SQLite and OLE DB engines; the local database adds the ADO engine
// for the server sources its connections name; the desktop programs (node,
// management library) have ADO too and create tables with the server type
// names (CmImpExp::TypeName).
enum class CDBBuild { kDevice, kLocalDb, kDesktop };

class CDBConn {
 public:
  CDBConn();
  CDBConn(const CDBConn&) = delete;
  CDBConn& operator=(const CDBConn&) = delete;

  // A new connection of an engine type (0 ADO, 2 OLE DB, 3 SQLite); null for
  // any other type, and for 0 in the device build.
  static CDBConn* Create(int engineType, void* ownerData);
  static void SetBuild(CDBBuild build);
  static CDBBuild GetBuild();

  virtual ~CDBConn();
  virtual CDBCatalog* CreateCatalog();
  virtual CDBCommand* CreateCommand();
  virtual CDBRecordset* CreateRecordset();
  virtual CDBSchema* CreateSchema();
  virtual bool BeginTrans();
  virtual bool Close();
  virtual bool CommitTrans();
  // "%APPDATA%" and "%USERDATA%" (any case) become the application-data folder.
  virtual void ExpandFolderMacros(CstrBuf& path);
  // "%nvarchar%", "%ntext%", "%image%" and "%datetime%" in the dialect's words.
  virtual void ExpandTypeMacros(CstrBuf& sql);
  virtual bool Execute(const WCHAR* sql);
  virtual bool GetProviderObject(IUnknown** provider);
  virtual bool GetDBMSName(CstrBuf& name);
  virtual bool GetError(bool first, LONG& nativeCode, LONG& code, CstrBuf& text);
  virtual bool IsAvailable();
  virtual bool Create(bool replace, CstrBuf record);
  virtual bool Open(CstrBuf record);
  virtual bool ReleaseObjects(bool all);
  virtual bool RollbackTrans();
  // A piece of work that must stand or fall whole, whether or not the caller
  // holds a transaction open: inside one it is undone alone on failure and
  // otherwise ends with the caller's transaction; with none open it is a
  // transaction of its own. Each Set is ended by one Release or one Rollback.
  // The base maps it onto BeginTrans, which serves engines whose transactions
  // nest (OLE DB).
  virtual bool SetSavepoint();
  // Inside a transaction that has written nothing yet, takes the data
  // source for writing now, so that its commit cannot be refused for
  // another connection's reading; false (the error text says why) when it
  // cannot be had, the transaction still open as it was. The base, for
  // engines that lock as they go, has nothing to take.
  virtual bool TakeWriteLock();
  virtual bool ReleaseSavepoint();
  virtual bool RollbackToSavepoint();
  // Reads the open data source once, so that one that cannot serve (not a
  // database, locked by another program, or read-only when `writable`) fails
  // now instead of at the first statement; the error text says why. The base
  // has nothing to check and answers whether it is open.
  virtual bool Verify(bool writable);

  int GetDialect() const { return m_nDialect; }
  bool IsOpen() const { return m_bOpen != 0; }
  const WCHAR* GetErrorText() const { return m_strError.GetText(); }
  void* GetOwnerData() const { return m_pOwnerData; }

 protected:
  LONG m_nDialect;  // the connection's subtype (field 2 of the record)
  BYTE m_bOpen;
  CstrBuf m_strError;
  CstrBuf m_strName;
  void* m_pOwnerData;  // the application database passes its scrambler
  VARIANT m_varSpare;
};

class CDBRecordset {
 public:
  CDBRecordset();
  CDBRecordset(const CDBRecordset&) = delete;
  CDBRecordset& operator=(const CDBRecordset&) = delete;

  virtual ~CDBRecordset();
  virtual bool AddNew();
  virtual bool Attach(IUnknown* rowset);
  virtual bool Close();
  virtual bool CopyToClientRecordset(IDispatch** object);
  virtual bool Delete();
  virtual bool Detach(IDispatch** object);
  virtual LONG GetFieldCount();
  virtual const WCHAR* GetFieldName(LONG field);
  virtual bool GetFieldType(const WCHAR* name, VARTYPE& vt, LONG& code);
  virtual bool GetFieldType(LONG field, VARTYPE& vt, LONG& code);
  virtual bool SetFilter(VARIANT filter);
  virtual bool GetBinary(const WCHAR* name, CbyteBuf& out);
  virtual bool GetBinary(LONG field, CbyteBuf& out);
  // The names of all fields separated by U+0002.
  virtual void GetFieldNames(CstrBuf& out);
  // All rows from the first: fields separated by U+0002, rows by U+0001.
  // False when a row could not be read: the rows before it are no whole
  // answer, so `out` is emptied and GetErrorText says why.
  virtual bool GetRows(CstrBuf& out);
  virtual LONGLONG GetInt64(const WCHAR* name);
  virtual LONGLONG GetInt64(LONG field);
  virtual LONG GetLong(const WCHAR* name);
  virtual LONG GetLong(LONG field);
  virtual const WCHAR* GetString(const WCHAR* name, bool skipKeyCheck);
  virtual const WCHAR* GetString(LONG field, bool skipKeyCheck);
  virtual bool GetValue(const WCHAR* name, VARIANT* out, bool skipKeyCheck);
  virtual bool GetValue(LONG field, VARIANT* out, bool skipKeyCheck);
  virtual bool IsEOF();
  // Whether the current row holds no value (SQL NULL) in the field, which
  // GetValue may hand out as an empty value of the field's type. Here: the
  // value read is VT_NULL.
  virtual bool IsNull(LONG field);
  virtual bool MoveFirst();
  virtual bool MoveNext();
  virtual bool Move(LONG rows, bool fromStart);
  virtual bool Open(CDBConn* conn, const WCHAR* sql, LONG cursorType, LONG lockType, LONG options);
  virtual bool OpenObject(CDBConn* conn, LONG objectKind, const WCHAR* sql, LONG cursorType);
  virtual LONG GetRecordCount();
  // Opens the rows of a table that meet every condition (column, value, opening
  // quote, closing quote: four texts each) and moves to the first.
  virtual bool Find(const WCHAR* table, LONG count, const WCHAR* const* conditions);
  virtual bool SetBinary(const WCHAR* name, CbyteBuf& data);
  virtual bool SetBinary(LONG field, CbyteBuf& data);
  virtual bool SetLong(const WCHAR* name, LONG value);
  virtual bool SetLong(LONG field, LONG value);
  virtual bool SetString(const WCHAR* name, const WCHAR* text);
  virtual bool SetString(LONG field, const WCHAR* text);
  virtual bool SetValue(const WCHAR* name, const VARIANT* value);
  virtual bool SetValue(LONG field, const VARIANT* value);
  virtual bool Update();

  // The field number of a name, -1 when the result has no such field.
  virtual LONG FindField(const WCHAR* name);
  // Whether the recordset is open on a statement of a known connection (Find needs it).
  virtual bool IsOpen();

  const WCHAR* GetErrorText() const { return m_strError.GetText(); }
  CDBConn* GetConnection() const { return m_pConn; }
  // The last move ended on an error, not after the last row: a walk that
  // stops at IsEOF must ask this before it takes its rows as all there are.
  bool HasFailed() const { return m_bFailed; }

  // The SELECT text Find runs (exposed for the engines and their tests).
  static bool BuildFindSQL(CstrBuf& sql, const WCHAR* table, LONG count, const WCHAR* const* conditions);

 protected:
  BYTE m_bScramble;  // long wide texts pass through the scrambler
  CstrBuf m_strError;
  CDBCrypt* m_pCrypt;  // not owned
  CDBConn* m_pConn;    // not owned
  CstrBuf m_strResult;  // the text last returned by GetFieldName or GetString
  bool m_bFailed = false;  // see HasFailed; the engines set it where a move fails
};

class CDBSchema {
 public:
  CDBSchema() = default;
  CDBSchema(const CDBSchema&) = delete;
  CDBSchema& operator=(const CDBSchema&) = delete;

  virtual ~CDBSchema();
  virtual bool Close();
  virtual bool SetFilter(VARIANT filter);
  virtual bool GetCatalogs(CstrBuf& name);
  virtual bool GetProcedures(CstrBuf& schema, CstrBuf& name, CstrBuf& description);
  // position: the parameter's ORDINAL_POSITION when the row has one, else the
  // caller's value plus one. convert: the row holds OLE DB numbers that the
  // caller wants as ADO's (see CDBSchemaRows::ProcedureParam).
  virtual bool GetProcedureParams(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                                  LONG& maxLength, LONG& precision, LONG& scale, LONG& paramType, LONG& direction,
                                  LONG& position, bool convert);
  virtual bool GetTables(CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description);
  virtual bool GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                          LONG& precision, LONG& scale, LONG& nullable, LONG& flags);
  virtual bool GetIndexColumns(CstrBuf& column);
  virtual bool Open(CDBConn* conn, LONG schemaType, LONG restrictionCount, const WCHAR* const* restrictions);
  virtual bool Clear();
  virtual LONG GetRecordCount();

  const WCHAR* GetErrorText() const { return m_strError.GetText(); }

 protected:
  CstrBuf m_strError;
};

// One row of a schema rowset read through a recordset over it (the column
// names are ADO's), then a move to the next row; false at the end. The OLE DB
// and ADO schema readers share them. Lengths from 65,534 on read as 0 (no limit).
namespace CDBSchemaRows {
LONG MaxLength(LONG n);
bool Catalog(CDBRecordset* rs, CstrBuf& name);
bool Procedure(CDBRecordset* rs, CstrBuf& schema, CstrBuf& name, CstrBuf& description);
// With `convert` the OLE DB numbers of the row become ADO's: an unsized text
// (129, 130, 202) gets the length 4,000, a TYPE_NAME holding "bool" the type
// 11, and the parameter types 2 (input-output) and 3 (output) trade places.
bool ProcedureParam(CDBRecordset* rs, CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
                    LONG& maxLength, LONG& precision, LONG& scale, LONG& paramType, LONG& direction,
                    LONG& position, bool convert);
bool Table(CDBRecordset* rs, CstrBuf& schema, CstrBuf& name, CstrBuf& type, CstrBuf& description);
bool Column(CDBRecordset* rs, CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2,
            LONG& maxLength, LONG& precision, LONG& scale, LONG& nullable, LONG& flags);
bool IndexColumn(CDBRecordset* rs, CstrBuf& column);
}  // namespace CDBSchemaRows

// Prepared commands exist so that every connection can hand one out; only the
// desktop ADO engine gives them a meaning. Here every operation answers false
// (0), except Close, which answers true.
class CDBCommand {
 public:
  CDBCommand() = default;
  CDBCommand(const CDBCommand&) = delete;
  CDBCommand& operator=(const CDBCommand&) = delete;

  virtual ~CDBCommand() = default;
  virtual bool Open(CDBConn* conn, const WCHAR* text);
  virtual bool Close();
  virtual bool SetCommandText(const WCHAR* text);
  virtual bool AddParameter(const WCHAR* name, LONG dataType, LONG direction, LONG size);
  virtual bool SetParameter(LONG index, VARIANT* value);
  virtual bool GetParameter(LONG index, VARIANT* value);
  virtual LONG GetParameterCount();
  virtual bool Execute();
  virtual bool ExecuteRecordset(CDBRecordset* recordset);
  virtual LONG GetRecordsAffected();
  virtual bool Refresh();
  // The connector's calls: the text as a command of a type (4 a stored
  // procedure) with a time-out in seconds; a parameter at a position with its
  // direction (1 in, 2 out, 3 both, 4 return value), type, size, precision,
  // scale and first value (null: none; the text "%NULL" names a null, which
  // the caller's VARIANT then holds too); the direction of a parameter (0 unknown).
  virtual bool OpenCall(CDBConn* conn, const WCHAR* text, LONG commandType, LONG timeout, bool prepared);
  virtual bool AddCallParameter(LONG index, LONG direction, LONG dataType, LONG size, LONG precision, LONG scale,
                                VARIANT* value);
  virtual LONG GetParameterDirection(LONG index);
  const WCHAR* GetErrorText() const { return m_strError.GetText(); }

 protected:
  CstrBuf m_strError;
};

// Catalogs likewise: every operation answers true.
class CDBCatalog {
 public:
  CDBCatalog() = default;
  CDBCatalog(const CDBCatalog&) = delete;
  CDBCatalog& operator=(const CDBCatalog&) = delete;

  virtual ~CDBCatalog() = default;
  virtual bool Open(CDBConn* conn);
  virtual bool Close();
  virtual bool CreateTable(const WCHAR* name);
  virtual bool DropTable(const WCHAR* name);
};

// Owns at most one recordset of a connection.
class CDBRecordsetObj {
 public:
  CDBRecordsetObj() = default;
  CDBRecordsetObj(const CDBRecordsetObj&) = delete;
  CDBRecordsetObj& operator=(const CDBRecordsetObj&) = delete;

  virtual ~CDBRecordsetObj();
  // Replaces the held recordset by a new one of the connection.
  bool Open(CDBConn* conn);
  // Closes and deletes the held recordset.
  void Release();
  CDBRecordset* Get() const { return m_pRecordset; }
  CDBRecordset* operator->() const { return m_pRecordset; }

 private:
  CDBRecordset* m_pRecordset = nullptr;
};
