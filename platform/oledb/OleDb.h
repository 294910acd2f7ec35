// The OLE DB consumer interfaces the data layer talks to a database provider
// through: data source initialisation and properties, creation of database
// files, sessions, commands, local transactions, error records, rowsets with
// their accessors and changes, schema rowsets and byte streams.
//
// Only the members our callers and our provider use are given meaning; every
// interface keeps its full method order so that any provider built on this
// header answers the same table. Identifiers are this layer's own.
#pragma once

#include "platform/com/Com.h"

typedef DWORD DBPROPID;
typedef DWORD DBPROPOPTIONS;
typedef DWORD DBPROPSTATUS;
typedef DWORD ISOLEVEL;
typedef LONG_PTR DBROWCOUNT;
typedef ULONG_PTR DB_UPARAMS;
typedef ULONG_PTR HACCESSOR;
typedef ULONG DBREFCOUNT;
typedef DWORD DBROWSTATUS;
typedef DWORD DBROWOPTIONS;
typedef LONG_PTR DBROWOFFSET;

// ---- Result codes ------------------------------------------------------------------
#define DB_E_NOCOMMAND (static_cast<HRESULT>(0x80040E0CL))
#define DB_E_ERRORSINCOMMAND (static_cast<HRESULT>(0x80040E14L))
#define DB_E_ERRORSOCCURRED (static_cast<HRESULT>(0x80040E21L))
#define DB_E_NOAGGREGATION (static_cast<HRESULT>(0x80040E22L))
#define DB_E_NOTSUPPORTED (static_cast<HRESULT>(0x80040E53L))
#define DB_E_ALREADYINITIALIZED (static_cast<HRESULT>(0x80040E52L))
#define DB_E_DIALECTNOTSUPPORTED (static_cast<HRESULT>(0x80040E5BL))
#define DB_E_OBJECTOPEN (static_cast<HRESULT>(0x80040E05L))
#define DB_S_ERRORSOCCURRED (static_cast<HRESULT>(0x00040EDAL))
#define XACT_E_ISOLATIONLEVEL (static_cast<HRESULT>(0x8004D008L))
#define XACT_E_NOTRANSACTION (static_cast<HRESULT>(0x8004D00EL))
#define XACT_E_NOTSUPPORTED (static_cast<HRESULT>(0x8004D00FL))
#define STG_E_INVALIDPOINTER (static_cast<HRESULT>(0x80030009L))

// ---- Properties --------------------------------------------------------------------
enum DBKIND {
  DBKIND_GUID_NAME = 0,
  DBKIND_GUID_PROPID = 1,
  DBKIND_NAME = 2,
  DBKIND_PGUID_NAME = 3,
  DBKIND_PGUID_PROPID = 4,
  DBKIND_PROPID = 5,
  DBKIND_GUID = 6,
};

struct DBID {
  GUID uGuid;
  DWORD eKind;
  union {
    LPOLESTR pwszName;
    ULONG ulPropid;
  } uName;
};

#define DBPROPOPTIONS_REQUIRED 0x0u
#define DBPROPOPTIONS_OPTIONAL 0x1u

#define DBPROPSTATUS_OK 0u
#define DBPROPSTATUS_NOTSUPPORTED 1u
#define DBPROPSTATUS_BADVALUE 2u
#define DBPROPSTATUS_BADOPTION 3u
#define DBPROPSTATUS_NOTSETTABLE 5u
#define DBPROPSTATUS_NOTSET 6u

struct DBPROP {
  DBPROPID dwPropertyID;
  DBPROPOPTIONS dwOptions;
  DBPROPSTATUS dwStatus;
  DBID colid;
  VARIANT vValue;
};

struct DBPROPSET {
  DBPROP* rgProperties;
  ULONG cProperties;
  GUID guidPropertySet;
};

struct DBPROPIDSET {
  DBPROPID* rgPropertyIDs;
  ULONG cPropertyIDs;
  GUID guidPropertySet;
};

// Property ids of the initialisation set.
#define DBPROP_AUTH_PASSWORD 0x09u
#define DBPROP_AUTH_USERID 0x0Cu
#define DBPROP_INIT_DATASOURCE 0x3Bu
#define DBPROP_INIT_PROMPT 0x40u
#define DBPROP_INIT_PROVIDERSTRING 0xA0u
// Property ids of the data source information set.
#define DBPROP_DBMSNAME 0x28u
#define DBPROP_DBMSVER 0x29u

#define DBPROMPT_PROMPT 1
#define DBPROMPT_COMPLETE 2
#define DBPROMPT_COMPLETEREQUIRED 3
#define DBPROMPT_NOPROMPT 4

// Isolation levels and commit flags of local transactions.
#define ISOLATIONLEVEL_UNSPECIFIED 0xFFFFFFFFu
#define ISOLATIONLEVEL_CHAOS 0x10u
#define ISOLATIONLEVEL_READUNCOMMITTED 0x100u
#define ISOLATIONLEVEL_READCOMMITTED 0x1000u
#define ISOLATIONLEVEL_REPEATABLEREAD 0x10000u
#define ISOLATIONLEVEL_SERIALIZABLE 0x100000u
#define XACTTC_SYNC_PHASEONE 1u
#define XACTTC_SYNC_PHASETWO 2u
#define XACTTC_SYNC XACTTC_SYNC_PHASETWO
#define XACTTC_ASYNC_PHASEONE 4u

// ---- Identifiers -------------------------------------------------------------------
inline constexpr GUID DBPROPSET_DBINIT = "{0C733A01-5A0E-4E55-9A1B-0000000000A1}"_guid;
inline constexpr GUID DBPROPSET_DATASOURCEINFO = "{0C733A01-5A0E-4E55-9A1B-0000000000A2}"_guid;
inline constexpr GUID DBGUID_DEFAULT = "{0C733A01-5A0E-4E55-9A1B-0000000000B1}"_guid;
inline constexpr GUID DBGUID_SQL = "{0C733A01-5A0E-4E55-9A1B-0000000000B2}"_guid;

inline constexpr IID IID_IDBInitialize = "{0C733A02-5A0E-4E55-9A1B-000000000001}"_guid;
inline constexpr IID IID_IDBProperties = "{0C733A02-5A0E-4E55-9A1B-000000000002}"_guid;
inline constexpr IID IID_IDBDataSourceAdmin = "{0C733A02-5A0E-4E55-9A1B-000000000003}"_guid;
inline constexpr IID IID_IDBCreateSession = "{0C733A02-5A0E-4E55-9A1B-000000000004}"_guid;
inline constexpr IID IID_IDBCreateCommand = "{0C733A02-5A0E-4E55-9A1B-000000000005}"_guid;
inline constexpr IID IID_ICommand = "{0C733A02-5A0E-4E55-9A1B-000000000006}"_guid;
inline constexpr IID IID_ICommandText = "{0C733A02-5A0E-4E55-9A1B-000000000007}"_guid;
inline constexpr IID IID_ITransaction = "{0C733A02-5A0E-4E55-9A1B-000000000008}"_guid;
inline constexpr IID IID_ITransactionLocal = "{0C733A02-5A0E-4E55-9A1B-000000000009}"_guid;
inline constexpr IID IID_IErrorInfo = "{0C733A02-5A0E-4E55-9A1B-00000000000A}"_guid;
inline constexpr IID IID_IErrorRecords = "{0C733A02-5A0E-4E55-9A1B-00000000000B}"_guid;
inline constexpr IID IID_IRowset = "{0C733A02-5A0E-4E55-9A1B-00000000000C}"_guid;
inline constexpr IID IID_ITransactionOptions = "{0C733A02-5A0E-4E55-9A1B-00000000000D}"_guid;
inline constexpr IID IID_ISequentialStream = "{0C733A02-5A0E-4E55-9A1B-00000000000E}"_guid;
inline constexpr IID IID_IColumnsInfo = "{0C733A02-5A0E-4E55-9A1B-00000000000F}"_guid;
inline constexpr IID IID_IAccessor = "{0C733A02-5A0E-4E55-9A1B-000000000010}"_guid;
inline constexpr IID IID_IRowsetChange = "{0C733A02-5A0E-4E55-9A1B-000000000011}"_guid;
inline constexpr IID IID_IOpenRowset = "{0C733A02-5A0E-4E55-9A1B-000000000012}"_guid;
inline constexpr IID IID_IDBSchemaRowset = "{0C733A02-5A0E-4E55-9A1B-000000000013}"_guid;
inline constexpr GUID DBPROPSET_ROWSET = "{0C733A01-5A0E-4E55-9A1B-0000000000A3}"_guid;
// Schema rowsets.
inline constexpr GUID DBSCHEMA_CATALOGS = "{0C733A03-5A0E-4E55-9A1B-000000000001}"_guid;
inline constexpr GUID DBSCHEMA_COLUMNS = "{0C733A03-5A0E-4E55-9A1B-000000000004}"_guid;
inline constexpr GUID DBSCHEMA_PROCEDURES = "{0C733A03-5A0E-4E55-9A1B-000000000010}"_guid;
inline constexpr GUID DBSCHEMA_TABLES = "{0C733A03-5A0E-4E55-9A1B-000000000014}"_guid;
inline constexpr GUID DBSCHEMA_PROCEDURE_PARAMETERS = "{0C733A03-5A0E-4E55-9A1B-00000000001A}"_guid;
inline constexpr GUID DBSCHEMA_PRIMARY_KEYS = "{0C733A03-5A0E-4E55-9A1B-00000000001C}"_guid;

// ---- Data source ---------------------------------------------------------------------
struct DBPROPINFOSET;

struct IDBInitialize : IUnknown {
  STDMETHOD(Initialize)() PURE;
  STDMETHOD(Uninitialize)() PURE;
};

// Property arrays handed out by GetProperties are task memory: the caller
// clears every vValue, frees each rgProperties and then the set array.
struct IDBProperties : IUnknown {
  STDMETHOD(GetProperties)(ULONG cPropertyIDSets, const DBPROPIDSET* rgPropertyIDSets, ULONG* pcPropertySets,
                           DBPROPSET** prgPropertySets) PURE;
  STDMETHOD(GetPropertyInfo)(ULONG cPropertyIDSets, const DBPROPIDSET* rgPropertyIDSets, ULONG* pcPropertyInfoSets,
                             DBPROPINFOSET** prgPropertyInfoSets, OLECHAR** ppDescBuffer) PURE;
  STDMETHOD(SetProperties)(ULONG cPropertySets, DBPROPSET* rgPropertySets) PURE;
};

struct IDBDataSourceAdmin : IUnknown {
  STDMETHOD(CreateDataSource)(ULONG cPropertySets, DBPROPSET* rgPropertySets, IUnknown* pUnkOuter, REFIID riid,
                              IUnknown** ppDBSession) PURE;
  STDMETHOD(DestroyDataSource)() PURE;
  STDMETHOD(GetCreationProperties)(ULONG cPropertyIDSets, const DBPROPIDSET* rgPropertyIDSets,
                                   ULONG* pcPropertyInfoSets, DBPROPINFOSET** prgPropertyInfoSets,
                                   OLECHAR** ppDescBuffer) PURE;
  STDMETHOD(ModifyDataSource)(ULONG cPropertySets, DBPROPSET* rgPropertySets) PURE;
};

struct IDBCreateSession : IUnknown {
  STDMETHOD(CreateSession)(IUnknown* pUnkOuter, REFIID riid, IUnknown** ppDBSession) PURE;
};

// ---- Sessions and commands -----------------------------------------------------------
struct IDBCreateCommand : IUnknown {
  STDMETHOD(CreateCommand)(IUnknown* pUnkOuter, REFIID riid, IUnknown** ppCommand) PURE;
};

struct DBPARAMS {
  void* pData;
  DB_UPARAMS cParamSets;
  HACCESSOR hAccessor;
};

struct ICommand : IUnknown {
  STDMETHOD(Cancel)() PURE;
  STDMETHOD(Execute)(IUnknown* pUnkOuter, REFIID riid, DBPARAMS* pParams, DBROWCOUNT* pcRowsAffected,
                     IUnknown** ppRowset) PURE;
  STDMETHOD(GetDBSession)(REFIID riid, IUnknown** ppSession) PURE;
};

struct ICommandText : ICommand {
  STDMETHOD(GetCommandText)(GUID* pguidDialect, LPOLESTR* ppwszCommand) PURE;
  STDMETHOD(SetCommandText)(REFGUID rguidDialect, LPCOLESTR pwszCommand) PURE;
};

// ---- Transactions --------------------------------------------------------------------
struct BOID {
  BYTE rgb[16];
};
struct XACTTRANSINFO;

struct ITransactionOptions : IUnknown {};

struct ITransaction : IUnknown {
  STDMETHOD(Commit)(BOOL fRetaining, DWORD grfTC, DWORD grfRM) PURE;
  STDMETHOD(Abort)(BOID* pboidReason, BOOL fRetaining, BOOL fAsync) PURE;
  STDMETHOD(GetTransactionInfo)(XACTTRANSINFO* pinfo) PURE;
};

struct ITransactionLocal : ITransaction {
  STDMETHOD(GetOptionsObject)(ITransactionOptions** ppOptions) PURE;
  STDMETHOD(StartTransaction)(ISOLEVEL isoLevel, ULONG isoFlags, ITransactionOptions* pOtherOptions,
                              ULONG* pulTransactionLevel) PURE;
};

// ---- Errors --------------------------------------------------------------------------
struct IErrorInfo : IUnknown {
  STDMETHOD(GetGUID)(GUID* pGUID) PURE;
  STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};

struct ERRORINFO {
  HRESULT hrError;
  DWORD dwMinor;  // the provider's native error number
  CLSID clsid;
  IID iid;
  DISPID dispid;
};

// Records are numbered from 0, the most recent first.
struct IErrorRecords : IUnknown {
  STDMETHOD(AddErrorRecord)(ERRORINFO* pErrorInfo, DWORD dwLookupID, DISPPARAMS* pdispparams,
                            IUnknown* punkCustomError, DWORD dwDynamicErrorID) PURE;
  STDMETHOD(GetBasicErrorInfo)(ULONG ulRecordNum, ERRORINFO* pErrorInfo) PURE;
  STDMETHOD(GetCustomErrorObject)(ULONG ulRecordNum, REFIID riid, IUnknown** ppObject) PURE;
  STDMETHOD(GetErrorInfo)(ULONG ulRecordNum, LCID lcid, IErrorInfo** ppErrorInfo) PURE;
  STDMETHOD(GetErrorParameters)(ULONG ulRecordNum, DISPPARAMS* pdispparams) PURE;
  STDMETHOD(GetRecordCount)(ULONG* pcRecords) PURE;
};

// ---- Rowsets ------------------------------------------------------------------------
typedef ULONG_PTR HROW;
typedef ULONG_PTR HCHAPTER;
typedef WORD DBTYPE;
typedef DWORD DBSTATUS;
typedef ULONG_PTR DBLENGTH;
typedef ULONG_PTR DBORDINAL;
typedef LONG_PTR DBBYTEOFFSET;
typedef DWORD DBCOLUMNFLAGS;
typedef DWORD DBPART;
typedef DWORD DBACCESSORFLAGS;
typedef DWORD DBBINDSTATUS;
typedef ULONG_PTR DBCOUNTITEM;

// Value types of columns and bindings (the VARIANT numbering where one exists).
enum : DBTYPE {
  DBTYPE_EMPTY = 0, DBTYPE_NULL = 1, DBTYPE_I2 = 2, DBTYPE_I4 = 3, DBTYPE_R4 = 4, DBTYPE_R8 = 5,
  DBTYPE_CY = 6, DBTYPE_DATE = 7, DBTYPE_BSTR = 8, DBTYPE_IDISPATCH = 9, DBTYPE_ERROR = 10,
  DBTYPE_BOOL = 11, DBTYPE_VARIANT = 12, DBTYPE_IUNKNOWN = 13, DBTYPE_I1 = 16, DBTYPE_UI1 = 17,
  DBTYPE_UI2 = 18, DBTYPE_UI4 = 19, DBTYPE_I8 = 20, DBTYPE_UI8 = 21, DBTYPE_GUID = 72,
  DBTYPE_BYTES = 128, DBTYPE_STR = 129, DBTYPE_WSTR = 130, DBTYPE_NUMERIC = 131,
  DBTYPE_DBDATE = 133, DBTYPE_DBTIME = 134, DBTYPE_DBTIMESTAMP = 135,
};

#define DBSTATUS_S_OK 0u
#define DBSTATUS_E_CANTCONVERTVALUE 2u
#define DBSTATUS_S_ISNULL 3u
#define DBSTATUS_S_TRUNCATED 4u
#define DBSTATUS_E_UNAVAILABLE 8u
#define DBSTATUS_S_IGNORE 12u

#define DBCOLUMNFLAGS_ISBOOKMARK 0x1u
#define DBCOLUMNFLAGS_WRITE 0x4u
#define DBCOLUMNFLAGS_ISFIXEDLENGTH 0x10u
#define DBCOLUMNFLAGS_ISNULLABLE 0x20u
#define DBCOLUMNFLAGS_MAYBENULL 0x40u
#define DBCOLUMNFLAGS_ISLONG 0x80u

#define DBPART_VALUE 0x1u
#define DBPART_LENGTH 0x2u
#define DBPART_STATUS 0x4u
#define DBMEMOWNER_CLIENTOWNED 0u
#define DBACCESSOR_ROWDATA 0x2u
#define DBBINDSTATUS_OK 0u
#define DBBINDSTATUS_BADORDINAL 1u
#define DBBINDSTATUS_UNSUPPORTEDCONVERSION 2u
#define DBBINDSTATUS_BADBINDINFO 3u

// Storage object flags of a stream binding.
#define STGM_READ 0x0u
#define STGM_WRITE 0x1u

// Rowset properties: 127 asks for a rowset that can be changed, 18 lets rows
// it inserted be changed again.
#define DBPROP_IROWSETCHANGE 127u
#define DBPROP_CHANGEINSERTEDROWS 18u

#define DB_E_BADACCESSORHANDLE (static_cast<HRESULT>(0x80040E00L))
#define DB_E_BADROWHANDLE (static_cast<HRESULT>(0x80040E04L))
#define DB_E_NOTABLE (static_cast<HRESULT>(0x80040E37L))
#define DB_E_DELETEDROW (static_cast<HRESULT>(0x80040E23L))
#define DB_E_BADBINDINFO (static_cast<HRESULT>(0x80040E08L))
#define DB_E_CANTCONVERTVALUE (static_cast<HRESULT>(0x80040E07L))
#define DB_E_INTEGRITYVIOLATION (static_cast<HRESULT>(0x80040E2FL))
#define DB_E_NOTABLEROWSET (static_cast<HRESULT>(0x80040E5CL))
#define DB_S_ENDOFROWSET (static_cast<HRESULT>(0x00040EC6L))

struct DBCOLUMNINFO {
  LPOLESTR pwszName;  // points into the names block handed out with the array
  ITypeInfo* pTypeInfo;
  DBORDINAL iOrdinal;  // 0 is the bookmark column
  DBCOLUMNFLAGS dwFlags;
  DBLENGTH ulColumnSize;  // characters for texts, bytes otherwise
  DBTYPE wType;
  BYTE bPrecision;
  BYTE bScale;
  DBID columnid;
};

struct DBOBJECT {
  DWORD dwFlags;  // STGM_READ or STGM_WRITE
  IID iid;
};

struct DBBINDEXT;

// The length part of a bound value is a 32-bit byte count (ULONG) at
// obLength; the status part a DBSTATUS at obStatus.
struct DBBINDING {
  DBORDINAL iOrdinal;
  DBBYTEOFFSET obValue;
  DBBYTEOFFSET obLength;
  DBBYTEOFFSET obStatus;
  ITypeInfo* pTypeInfo;
  DBOBJECT* pObject;
  DBBINDEXT* pBindExt;
  DBPART dwPart;
  DWORD dwMemOwner;
  DWORD eParamIO;
  DBLENGTH cbMaxLen;
  DWORD dwFlags;
  DBTYPE wType;
  BYTE bPrecision;
  BYTE bScale;
};

// Fixed-size values of the date, time and numeric column types.
struct DBDATE {
  SHORT year;
  USHORT month;
  USHORT day;
};
struct DBTIME {
  USHORT hour;
  USHORT minute;
  USHORT second;
};
struct DBTIMESTAMP {
  SHORT year;
  USHORT month;
  USHORT day;
  USHORT hour;
  USHORT minute;
  USHORT second;
  ULONG fraction;
};
struct DB_NUMERIC {
  BYTE precision;
  BYTE scale;
  BYTE sign;  // 1 positive, 0 negative
  BYTE val[16];  // the scaled magnitude, little-endian
};

struct IColumnsInfo : IUnknown {
  // The array and the names block are task memory the caller frees.
  STDMETHOD(GetColumnInfo)(DBORDINAL* pcColumns, DBCOLUMNINFO** prgInfo, OLECHAR** ppStringsBuffer) PURE;
  STDMETHOD(MapColumnIDs)(DBORDINAL cColumnIDs, const DBID rgColumnIDs[], DBORDINAL rgColumns[]) PURE;
};

struct IAccessor : IUnknown {
  STDMETHOD(AddRefAccessor)(HACCESSOR hAccessor, DBREFCOUNT* pcRefCount) PURE;
  STDMETHOD(CreateAccessor)(DBACCESSORFLAGS dwAccessorFlags, DBCOUNTITEM cBindings, const DBBINDING rgBindings[],
                            DBLENGTH cbRowSize, HACCESSOR* phAccessor, DBBINDSTATUS rgStatus[]) PURE;
  STDMETHOD(GetBindings)(HACCESSOR hAccessor, DBACCESSORFLAGS* pdwAccessorFlags, DBCOUNTITEM* pcBindings,
                         DBBINDING** prgBindings) PURE;
  STDMETHOD(ReleaseAccessor)(HACCESSOR hAccessor, DBREFCOUNT* pcRefCount) PURE;
};

// Rows are fetched forward only. GetData writes every bound column of a row
// into the caller's buffer; a stream binding receives a new stream object
// the caller releases.
struct IRowset : IUnknown {
  STDMETHOD(AddRefRows)(DBCOUNTITEM cRows, const HROW rghRows[], DBREFCOUNT rgRefCounts[],
                        DBROWSTATUS rgRowStatus[]) PURE;
  STDMETHOD(GetData)(HROW hRow, HACCESSOR hAccessor, void* pData) PURE;
  STDMETHOD(GetNextRows)(HCHAPTER hReserved, DBROWOFFSET lRowsOffset, DBROWCOUNT cRows, DBCOUNTITEM* pcRowsObtained,
                         HROW** prghRows) PURE;
  STDMETHOD(ReleaseRows)(DBCOUNTITEM cRows, const HROW rghRows[], DBROWOPTIONS rgRowOptions[],
                         DBREFCOUNT rgRefCounts[], DBROWSTATUS rgRowStatus[]) PURE;
  STDMETHOD(RestartPosition)(HCHAPTER hReserved) PURE;
};

// Stream objects handed in through SetData or InsertRow belong to the
// provider from then on, whatever the answer: it reads and releases them.
struct IRowsetChange : IUnknown {
  STDMETHOD(DeleteRows)(HCHAPTER hReserved, DBCOUNTITEM cRows, const HROW rghRows[], DBROWSTATUS rgRowStatus[]) PURE;
  STDMETHOD(SetData)(HROW hRow, HACCESSOR hAccessor, void* pData) PURE;
  STDMETHOD(InsertRow)(HCHAPTER hReserved, HACCESSOR hAccessor, void* pData, HROW* phRow) PURE;
};

struct IOpenRowset : IUnknown {
  STDMETHOD(OpenRowset)(IUnknown* pUnkOuter, DBID* pTableID, DBID* pIndexID, REFIID riid, ULONG cPropertySets,
                        DBPROPSET rgPropertySets[], IUnknown** ppRowset) PURE;
};

struct IDBSchemaRowset : IUnknown {
  STDMETHOD(GetRowset)(IUnknown* pUnkOuter, REFGUID rguidSchema, ULONG cRestrictions, const VARIANT rgRestrictions[],
                       REFIID riid, ULONG cPropertySets, DBPROPSET rgPropertySets[], IUnknown** ppRowset) PURE;
  STDMETHOD(GetSchemas)(ULONG* pcSchemas, GUID** prgSchemas, ULONG** prgRestrictionSupport) PURE;
};

VX_DECLARE_INTERFACE(IColumnsInfo, IUnknown, IID_IColumnsInfo)
VX_DECLARE_INTERFACE(IAccessor, IUnknown, IID_IAccessor)
VX_DECLARE_INTERFACE(IRowset, IUnknown, IID_IRowset)
VX_DECLARE_INTERFACE(IRowsetChange, IUnknown, IID_IRowsetChange)
VX_DECLARE_INTERFACE(IOpenRowset, IUnknown, IID_IOpenRowset)
VX_DECLARE_INTERFACE(IDBSchemaRowset, IUnknown, IID_IDBSchemaRowset)

// ---- Long values ----------------------------------------------------------------------
// Long text and binary values travel as forward-only byte streams. Read
// answers S_FALSE when fewer bytes than asked were left.
struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};

VX_DECLARE_INTERFACE(ISequentialStream, IUnknown, IID_ISequentialStream)
VX_DECLARE_INTERFACE(IDBInitialize, IUnknown, IID_IDBInitialize)
VX_DECLARE_INTERFACE(IDBProperties, IUnknown, IID_IDBProperties)
VX_DECLARE_INTERFACE(IDBDataSourceAdmin, IUnknown, IID_IDBDataSourceAdmin)
VX_DECLARE_INTERFACE(IDBCreateSession, IUnknown, IID_IDBCreateSession)
VX_DECLARE_INTERFACE(IDBCreateCommand, IUnknown, IID_IDBCreateCommand)
VX_DECLARE_INTERFACE(ICommand, IUnknown, IID_ICommand)
VX_DECLARE_INTERFACE(ICommandText, ICommand, IID_ICommandText)
VX_DECLARE_INTERFACE(ITransaction, IUnknown, IID_ITransaction)
VX_DECLARE_INTERFACE(ITransactionLocal, ITransaction, IID_ITransactionLocal)
VX_DECLARE_INTERFACE(IErrorInfo, IUnknown, IID_IErrorInfo)
VX_DECLARE_INTERFACE(IErrorRecords, IUnknown, IID_IErrorRecords)

// ---- The thread's error object -------------------------------------------------------
// SetErrorInfo replaces the calling thread's error object (null clears it).
// GetErrorInfo hands it over and leaves the thread without one; S_FALSE and a
// null pointer when there is none.
HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** pperrinfo);

namespace vx {

// A new, empty error object that answers IErrorInfo (for its most recent
// record) and IErrorRecords.
HRESULT CreateErrorRecords(IErrorRecords** records);

// Adds one record with its texts to an error object made by CreateErrorRecords
// (records of other objects: E_INVALIDARG).
HRESULT AddErrorText(IErrorRecords* records, const ERRORINFO& info, const WCHAR* source, const WCHAR* description);

// A DBDATE, DBTIME or DBTIMESTAMP value as an automation date; false for
// another type or a date outside what one can hold.
bool DbTimeToVariantDate(DBTYPE type, const void* value, double& date);

// Frees what IDBProperties::GetProperties handed out.
void FreePropertySets(ULONG count, DBPROPSET* sets);

}  // namespace vx
