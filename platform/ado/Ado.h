// Our stand-in for the ADO and ADOX objects the desktop database engine
// calls: a connection opened from a connection string, recordsets with
// scrolling cursors and writes, commands with parameters, schema rowsets and
// a catalog of tables and columns. It stands on the OLE DB provider classes
// of platform/oledb (SQLite files), reached by ProgID through the registry
// like any provider.
//
// What is kept from ADO: the numbers (cursor, lock, command, data and schema
// types), the connection string's keys, the ordered error list with number,
// native error and description, the "DBMS Name" property, and the rule that
// a failure leaves its reason in the connection's errors rather than in the
// result alone. What is ours: plain classes with HRESULT results instead of
// dispatch interfaces, since only our own engine calls them.
//
// Recordsets read their whole result when they open (the provider has done
// the same already), so every cursor but the forward-only one can move both
// ways and count. A recordset over one table, or over a plain SELECT of one
// table, can be written: it fetches the row id beside the fields and writes
// each change as one statement whose names are quoted and whose values are
// written as escaped literals, so no name or value changes the statement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Variant.h"
#include "platform/oledb/OleDb.h"

namespace vx::ado {

// CursorTypeEnum, LockTypeEnum, CommandTypeEnum and ExecuteOptionEnum.
enum : LONG { adOpenForwardOnly = 0, adOpenKeyset = 1, adOpenDynamic = 2, adOpenStatic = 3 };
enum : LONG { adLockUnspecified = -1, adLockReadOnly = 1, adLockPessimistic = 2, adLockOptimistic = 3 };
enum : LONG {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdTableDirect = 512,
  adExecuteNoRecords = 0x80,
};
// ObjectStateEnum, ParameterDirectionEnum, attributes.
enum : LONG { adStateClosed = 0, adStateOpen = 1 };
enum : LONG { adParamInput = 1, adParamOutput = 2, adParamInputOutput = 3, adParamReturnValue = 4 };
enum : LONG { adParamNullable = 64, adFldIsNullable = 0x20, adFldLong = 0x80 };
// DataTypeEnum (the OLE DB type numbers where one exists).
enum : LONG {
  adEmpty = 0, adSmallInt = 2, adInteger = 3, adSingle = 4, adDouble = 5, adCurrency = 6, adDate = 7,
  adBSTR = 8, adBoolean = 11, adDecimal = 14, adTinyInt = 16, adUnsignedTinyInt = 17, adUnsignedSmallInt = 18,
  adUnsignedInt = 19, adBigInt = 20, adUnsignedBigInt = 21, adGUID = 72, adBinary = 128, adChar = 129,
  adWChar = 130, adNumeric = 131, adDBDate = 133, adDBTime = 134, adDBTimeStamp = 135, adVarChar = 200,
  adLongVarChar = 201, adVarWChar = 202, adLongVarWChar = 203, adVarBinary = 204, adLongVarBinary = 205,
};
// SchemaEnum.
enum : LONG {
  adSchemaCatalogs = 1, adSchemaColumns = 4, adSchemaIndexes = 12, adSchemaProcedures = 16, adSchemaTables = 20,
  adSchemaProcedureParameters = 26, adSchemaPrimaryKeys = 28,
};
// Results of our own (ErrorValueEnum as HRESULTs).
inline constexpr HRESULT kErrItemNotFound = static_cast<HRESULT>(0x800A0CC1L);  // no such field, parameter, item
inline constexpr HRESULT kErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDL);  // BOF or EOF
inline constexpr HRESULT kErrObjectClosed = static_cast<HRESULT>(0x800A0E78L);
inline constexpr HRESULT kErrProviderNotFound = static_cast<HRESULT>(0x800A0E7AL);
inline constexpr HRESULT kErrFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3L);  // e.g. a read-only cursor

// One entry of a connection's error list.
struct Error {
  HRESULT number = S_OK;
  LONG nativeError = 0;
  std::u16string description;
};

// The connection string's value for a key ("Data Source", "Provider" ...);
// keys ignore case and blanks around them; a value may be put in double
// quotes to hold ';'. Empty when absent.
std::u16string ConnectionStringValue(const WCHAR* connectionString, const WCHAR* key);
// The connection string with the values of secrets ("Password", "Pwd" and
// the provider's "Jet OLEDB:Database Password") replaced by "****", for texts
// people read.
std::u16string MaskConnectionString(const WCHAR* connectionString);
// "name" with embedded quotes doubled: an identifier whatever its text.
std::u16string QuoteName(const std::u16string& name);
// A value as an SQL literal: NULL, a number, 'text' with quotes doubled or
// X'hex' for bytes. False for a value no column can hold (objects, arrays
// other than bytes).
bool SqlLiteral(const VARIANT& value, std::u16string& out);

class Recordset;

// The marker interface our objects hand out as IUnknown (GetProviderObject).
struct IAdoObject : IUnknown {};
inline constexpr IID IID_IAdoObject = "{0C733A10-5A0E-4E55-9A1B-000000000001}"_guid;
}  // namespace vx::ado
VX_DECLARE_INTERFACE(vx::ado::IAdoObject, IUnknown, vx::ado::IID_IAdoObject)
namespace vx::ado {

class Connection : public ComObject<Connection, IAdoObject> {
 public:
  Connection();
  ~Connection() override;

  // Opens the data source the string names ("Provider=<ProgID>;Data
  // Source=<file>;User ID=..;Password=.."); user and password given here win
  // over the string's. Failures leave their reason in Errors().
  HRESULT Open(const WCHAR* connectionString, const WCHAR* user, const WCHAR* password, LONG options);
  HRESULT Close();
  LONG State() const { return m_session ? adStateOpen : adStateClosed; }
  // Runs one statement; with `rows` the rows of a query come back as a new
  // open static recordset (null for a statement without rows).
  HRESULT Execute(const WCHAR* sql, LONG* recordsAffected, LONG options, std::unique_ptr<Recordset>* rows);
  HRESULT BeginTrans(LONG* level);
  HRESULT CommitTrans();
  HRESULT RollbackTrans();
  // A schema rowset; restrictions are VT_EMPTY/VT_ERROR (none) or an array of
  // VARIANTs, VT_EMPTY meaning no restriction at that position.
  HRESULT OpenSchema(LONG schema, const VARIANT& restrictions, std::unique_ptr<Recordset>& out);
  // The named property of the open source ("DBMS Name", "DBMS Version").
  HRESULT GetProperty(const WCHAR* name, VARIANT* value);

  const std::vector<Error>& Errors() const { return m_errors; }
  void ClearErrors() { m_errors.clear(); }
  const std::u16string& ConnectionString() const { return m_connectionString; }

  // For our recordsets and commands: runs one statement on the connection's
  // session; a failure is added to the errors.
  HRESULT RunStatement(const std::u16string& sql, IRowset** rowset, DBROWCOUNT* affected);
  // Records a failure of our own (or the provider's records when it left some).
  HRESULT Fail(HRESULT hr, const std::u16string& description);

  // ADOX Catalog.Create: makes the database file the string names.
  static HRESULT CreateDatabase(const WCHAR* connectionString, std::vector<Error>& errors);

 private:
  // The provider data source for the string's "Provider" (uninitialised).
  HRESULT NewSource(const WCHAR* connectionString, ComPtr<IDBInitialize>& source);
  // Moves the provider's error records of the thread (if any) into m_errors.
  HRESULT TakeProviderErrors(HRESULT hr, const std::u16string& fallback);

  ComPtr<IDBInitialize> m_source;
  ComPtr<IUnknown> m_session;
  ComPtr<ITransactionLocal> m_transaction;
  std::vector<Error> m_errors;
  std::u16string m_connectionString;
};

// One column of a recordset.
struct FieldInfo {
  std::u16string name;
  LONG type = adEmpty;       // DataTypeEnum
  LONG definedSize = 0;      // characters or bytes
  BYTE precision = 0;
  BYTE scale = 0;
  LONG attributes = 0;       // adFldIsNullable, adFldLong
};

class Recordset {
 public:
  Recordset();
  ~Recordset();
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;

  // `source` is a statement, or a table name with adCmdTable/adCmdTableDirect.
  // A lock other than read-only asks for a recordset that can be written.
  HRESULT Open(const WCHAR* source, Connection* connection, LONG cursorType, LONG lockType, LONG options);
  // Takes over the rows of a rowset the provider handed out (read-only).
  HRESULT OpenRowset(IRowset* rowset, Connection* connection, LONG cursorType);
  HRESULT Close();
  LONG State() const { return m_open ? adStateOpen : adStateClosed; }
  Connection* ActiveConnection() const { return m_connection.Get(); }
  bool CanUpdate() const { return !m_table.empty() || m_client; }

  // A client-side recordset bound to no connection (ADO's adUseClient copy):
  // fields are appended while it is closed, OpenClient opens it without rows,
  // and its records are added, changed and deleted in memory only.
  HRESULT AppendField(const FieldInfo& field);
  HRESULT OpenClient();
  bool IsClient() const { return m_client; }

  bool IsEOF() const;
  bool IsBOF() const;
  HRESULT MoveFirst();
  HRESULT MoveNext();
  HRESULT MovePrevious();
  HRESULT MoveLast();
  // `rows` from the current record (ADO counts a start of 0 from there).
  HRESULT Move(LONG rows);
  // -1 for a forward-only cursor, as ADO answers.
  LONG RecordCount() const;

  LONG FieldCount() const { return static_cast<LONG>(m_fields.size()); }
  // The field number of a name (ignoring case); -1 when absent.
  LONG FieldIndex(const WCHAR* name) const;
  const FieldInfo* Field(LONG index) const;
  // The value of a field of the current (or the new) record.
  HRESULT GetValue(LONG index, VARIANT* value) const;
  // Changes a field of the current record (starting an edit) or of the new one.
  HRESULT SetValue(LONG index, const VARIANT& value);
  // Appends bytes to a long binary field of the edited record.
  HRESULT AppendChunk(LONG index, const VARIANT& bytes);
  HRESULT AddNew();
  HRESULT Update();
  HRESULT CancelUpdate();
  HRESULT Delete();
  // A filter of "Field = value" terms joined by AND (values quoted with ' or
  // bare numbers), or VT_I4 0 / an empty text for none.
  HRESULT SetFilter(const VARIANT& criteria);

 private:
  using Row = std::vector<VARIANT>;
  HRESULT Load(IRowset* rowset, bool hasRowId);
  // Reads one row again (its defaults, its stored form) by its row id.
  HRESULT Reload(size_t row, const std::u16string& rowIdSql);
  bool OnRecord() const { return m_pos >= 0 && m_pos < static_cast<LONG>(m_visible.size()); }
  Row& Current() { return m_rows[m_visible[m_pos]]; }
  const Row& Current() const { return m_rows[m_visible[m_pos]]; }
  HRESULT Refuse(HRESULT hr, const char16_t* why);
  // Ends a pending edit before the cursor moves, as ADO does.
  HRESULT Settle();
  void ClearRows();
  void ClearEdit();
  // Update of a client-side recordset: the edited values go into its rows.
  HRESULT KeepEdit();
  bool PassesFilter(const Row& row) const;
  void ApplyFilter();

  ComPtr<Connection> m_connection;
  bool m_open = false;
  bool m_client = false;
  LONG m_cursor = adOpenForwardOnly;
  std::vector<FieldInfo> m_fields;
  std::vector<Row> m_rows;        // field values; with a table, the row id is the last slot
  std::vector<size_t> m_visible;  // indexes of the rows the filter lets through
  LONG m_pos = 0;                 // in m_visible; -1 BOF, size EOF
  bool m_moved = false;           // a forward-only cursor has left its first record
  // Writing: the base table, the select list its rows are read with.
  std::u16string m_table, m_selectList;
  enum class Edit { kNone, kEdit, kAdd } m_edit = Edit::kNone;
  Row m_pending;
  std::vector<bool> m_dirty;
  struct Term {
    LONG field;
    std::u16string text;
  };
  std::vector<Term> m_filter;
};

// A recordset handed out as an automation object (a detached recordset, a
// client copy), for receivers that reach it only through IDispatch: the
// cursor members and counts by their ADO names, field names by number, and
// values by field number or name as the default member ("Collect").
inline constexpr IID IID_IAdoRecordset = "{0C733A10-5A0E-4E55-9A1B-000000000002}"_guid;

class RecordsetObject : public DispatchObject<RecordsetObject> {
 public:
  static const DispInterface kDispInterface;
  explicit RecordsetObject(std::shared_ptr<Recordset> recordset) : m_rs(std::move(recordset)) {}

  // IDispatch of a new object that holds the recordset (E_POINTER without `out`).
  static HRESULT Wrap(std::shared_ptr<Recordset> recordset, IDispatch** out);
  // The recordset behind an object handed out by Wrap; null for any other object.
  static Recordset* From(IUnknown* object);
  // The same, held: a recordset handed out and taken back stays one recordset.
  static std::shared_ptr<Recordset> Share(IUnknown* object);
  Recordset& Rows() { return *m_rs; }

  HRESULT GetEOF(VARIANT_BOOL* out);
  HRESULT GetBOF(VARIANT_BOOL* out);
  HRESULT GetRecordCount(LONG* out);
  HRESULT GetState(LONG* out);
  HRESULT GetFieldCount(LONG* out);
  HRESULT GetFieldName(LONG index, BSTR* out);
  HRESULT GetCollect(const VARIANT& index, VARIANT* out);
  HRESULT MoveFirst();
  HRESULT MoveNext();
  HRESULT MovePrevious();
  HRESULT MoveLast();
  HRESULT Close();

 private:
  // The field number of a number or a name; -1 when there is none.
  LONG FieldOf(const VARIANT& index) const;
  std::shared_ptr<Recordset> m_rs;
};

// A command with parameters, as ADO's Command and Parameters.
struct Parameter {
  std::u16string name;
  LONG direction = adParamInput;
  LONG type = adEmpty;
  LONG size = 0;
  BYTE precision = 0;
  BYTE scale = 0;
  LONG attributes = 0;
  VARIANT value;
  Parameter();
  Parameter(const Parameter& other);
  Parameter& operator=(const Parameter& other);
  ~Parameter();
};

class Command {
 public:
  void SetActiveConnection(Connection* connection) { m_connection = connection; }
  Connection* ActiveConnection() const { return m_connection.Get(); }
  void SetCommandText(const WCHAR* text) { m_text = text ? text : u""; }
  const std::u16string& CommandText() const { return m_text; }
  void SetCommandType(LONG type) { m_type = type; }
  void SetCommandTimeout(LONG seconds) { m_timeout = seconds; }
  void SetPrepared(bool prepared) { m_prepared = prepared; }

  LONG ParameterCount() const { return static_cast<LONG>(m_parameters.size()); }
  Parameter* Item(LONG index);
  HRESULT Append(const Parameter& parameter);
  // Describes the command's parameters: one input parameter per '?' marker
  // of a statement. Procedures are unknown to a SQLite source.
  HRESULT Refresh();
  // Runs the text with the input parameters in place of its '?' markers (as
  // escaped literals); rows go into `rows` when given.
  HRESULT Execute(LONG* recordsAffected, LONG options, Recordset* rows);
  // The statement the command runs, its markers replaced (exposed for tests).
  HRESULT BuildStatement(std::u16string& sql) const;

 private:
  ComPtr<Connection> m_connection;
  std::u16string m_text;
  LONG m_type = adCmdText;
  LONG m_timeout = 30;
  bool m_prepared = false;
  std::vector<Parameter> m_parameters;
};

// ADOX: tables and their columns, read through the connection's schema.
struct CatalogColumn {
  std::u16string name;
  LONG type = adEmpty;
  LONG definedSize = 0;
};

class Catalog {
 public:
  HRESULT SetActiveConnection(Connection* connection);
  // Table names (ignoring case when looked up).
  HRESULT Tables(std::vector<std::u16string>& names);
  HRESULT Columns(const WCHAR* table, std::vector<CatalogColumn>& columns);
  // A column's provider property; kErrItemNotFound for a property the
  // provider does not know (SQLite sources know none of Jet's).
  HRESULT ColumnProperty(const WCHAR* table, const WCHAR* column, const WCHAR* property, VARIANT* value);
  HRESULT SetColumnProperty(const WCHAR* table, const WCHAR* column, const WCHAR* property, const VARIANT& value);

 private:
  ComPtr<Connection> m_connection;
};

}  // namespace vx::ado
