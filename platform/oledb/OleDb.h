// The OLE DB consumer interfaces the data layer talks to a database provider
// through: data source initialisation and properties, creation of database
// files, sessions, commands, local transactions and error records.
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

// Frees what IDBProperties::GetProperties handed out.
void FreePropertySets(ULONG count, DBPROPSET* sets);

}  // namespace vx
