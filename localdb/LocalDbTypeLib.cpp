// The dispatch tables of IioThread and IioDB, the two classes and the type
// library VexloLocalDbLib, and the registration the library's entry points do.
#include <string>

#include "localdb/CioDB.h"
#include "localdb/CioThread.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace {

// Both interfaces carry these flags. The nonextensible flag tells callers that an interface has no
// members beyond the described ones, so a new method needs its row in one of the tables below.
constexpr WORD kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FNONEXTENSIBLE;

// Each row binds a member function, given as a template argument, to its dispatch id and to a
// signature in Visual Basic notation. A method renamed or removed in the class stops the build
// here, but the signature is a plain literal: a changed parameter list has to be carried over by
// hand. ByRef marks a parameter the method can write back to the caller, as NewConn does with the
// message id and the object.
constexpr vx::DispMember kThreadMembers[] = {
    vx::Method<&CioThread::Init>(kDispIdThreadInit,
                                 u"Init(hServer As LongLong, hOwner As LongLong, sWndId As String, iOwnerType As Long)"),
    vx::Method<&CioThread::NewConn>(kDispIdNewConn, u"NewConn(iSource As Long, iItemId As Long, sProps As String, "
                                                    u"ByRef phMsgId As LongLong, ByRef pDispatch As Object)"),
};

// Long signatures are cut into adjacent literals, which the compiler joins without adding
// anything, so the blank at the end of a piece belongs to the text: in SelectArray "ByRef " meets
// "psRows As String", and without that blank the signature would read "ByRefpsRows". Parentheses
// after a name, as in "pSchema() As Byte", make the parameter an array.
constexpr vx::DispMember kDBMembers[] = {
    vx::Method<&CioDB::Init>(kDispIdInit, u"Init(hServer As Long, hOwner As Long, sWndId As String, iOwnerType As Long, "
                                          u"iSource As Long, iItemId As Long, sProps As String, ByRef hMsgId As Long)"),
    vx::Method<&CioDB::BeginTrans>(kDispIdBeginTrans, u"BeginTrans(pErr As Object, bLogIt As Boolean, ByRef pbRet As Boolean)"),
    vx::Method<&CioDB::CallEmbedded>(kDispIdCallEmbedded,
                                     u"CallEmbedded(sFuncName As String, ByRef pSchema() As Byte, ByRef pParams() As Byte, "
                                     u"iLogState As Long, sLogPath As String, pErr As Object, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::CallSP>(kDispIdCallSP, u"CallSP(sCmdText As String, sExecMthd As String, bIsFunction As Boolean, "
                                              u"ByRef psaValues() As Variant, ByRef psCols As String, ByRef psRows As String, "
                                              u"ByRef pvRetVal As Variant, pErr As Object)"),
    vx::Method<&CioDB::CallSQL>(kDispIdCallSQL,
                                u"CallSQL(sMethod As String, sTable As String, bCheckCurrency As Boolean, ByRef pSchema() As "
                                u"Byte, ByRef pParams() As Byte, ByRef psSQL As String, iLogState As Long, sLogPath As "
                                u"String, pErr As Object, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::ConnOpen>(kDispIdConnOpen, u"ConnOpen(ByRef piState As Long)"),
    vx::Method<&CioDB::ConnTest>(kDispIdConnTest, u"ConnTest(ByRef pbIsOpen As Boolean)"),
    vx::Method<&CioDB::CopyRecordset>(kDispIdCopyRecordset,
                                      u"CopyRecordset(ByRef ppRS As Object, ByRef sCols As String, ByRef sRows As String)"),
    vx::Method<&CioDB::CommitTrans>(kDispIdCommitTrans, u"CommitTrans(pErr As Object, bLogIt As Boolean)"),
    vx::Method<&CioDB::Execute>(kDispIdExecute, u"Execute(sSQL As String, pErr As Object)"),
    vx::Method<&CioDB::ExportData>(kDispIdExportData, u"ExportData(sExpInfo As String, sFileName As String, bAppend As "
                                                      u"Boolean, hWnd As Long, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::GetConnection>(kDispIdGetConnection, u"GetConnection(ByRef ppConn As Object)"),
    vx::Method<&CioDB::GetBinaryField>(kDispIdGetBinaryField,
                                       u"GetBinaryField(sSQL As String, ByRef psaData() As Byte, pErr As Object)"),
    vx::Method<&CioDB::GetErrMsg>(kDispIdGetErrMsg, u"GetErrMsg(ByRef sErrMsg As String)"),
    vx::Method<&CioDB::GetProcedures>(kDispIdGetProcedures,
                                      u"GetProcedures(sCatalog As String, sSchema As String, sName As String, pSchema As Object)"),
    vx::Method<&CioDB::GetProcedureSchema>(kDispIdGetProcedureSchema,
                                           u"GetProcedureSchema(sCatalog As String, sProc As String, sOwner As String, sId As "
                                           u"String, ByRef psRecord As String, ByRef psaBlob() As Byte)"),
    vx::Method<&CioDB::GetProcOpts>(kDispIdGetProcOpts, u"GetProcOpts(pXPOBJ As Object)"),
    vx::Method<&CioDB::GetProcOptSchema>(kDispIdGetProcOptSchema, u"GetProcOptSchema(sObjId As String, sDesc As String, "
                                                                  u"ByRef psSchema As String, ByRef psaBlob() As Byte)"),
    vx::Method<&CioDB::GetTables>(kDispIdGetTables, u"GetTables(sType As String, sCatalog As String, sSchema As String, "
                                                    u"sName As String, pSchema As Object)"),
    vx::Method<&CioDB::GetTableSchema>(kDispIdGetTableSchema,
                                       u"GetTableSchema(sCatalog As String, sTable As String, sOwner As String, sId As "
                                       u"String, ByRef psRecord As String, ByRef psaBlob() As Byte)"),
    vx::Method<&CioDB::ImportData>(kDispIdImportData, u"ImportData(sFileName As String, hWnd As Long, sDB As String, "
                                                      u"sOwner As String, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::IndexCatalogs>(kDispIdIndexCatalogs, u"IndexCatalogs(ByRef psCatalogs As String)"),
    vx::Method<&CioDB::IndexTables>(kDispIdIndexTables, u"IndexTables(sCatalog As String, sOwner As String, pXPOBJ As Object)"),
    vx::Method<&CioDB::LogOn>(kDispIdLogOn, u"LogOn(hNotify As Long, sUID As String, sPWD As String, sOptions As String)"),
    vx::Method<&CioDB::LogOff>(kDispIdLogOff, u"LogOff(hNotify As Long)"),
    vx::Method<&CioDB::Read>(kDispIdRead, u"Read(sSQL As String, ByRef psRows As String, bLogIt As Boolean, pErr As Object)"),
    vx::Method<&CioDB::ReleaseObjects>(kDispIdReleaseObjects, u"ReleaseObjects()"),
    vx::Method<&CioDB::RollbackTrans>(kDispIdRollbackTrans, u"RollbackTrans(pErr As Object, bLogIt As Boolean)"),
    vx::Method<&CioDB::SelectArray>(kDispIdSelectArray, u"SelectArray(sSQL As String, ByRef psColumns As String, ByRef "
                                                        u"psRows As String, pErr As Object)"),
    vx::Method<&CioDB::SelectList>(kDispIdSelectList,
                                   u"SelectList(sSQL As String, iMaxRows As Long, bRtnAllCols As Boolean, bNormalize As "
                                   u"Boolean, bScaleDecimals As Boolean, ByRef psColumns As String, ByRef psListData As "
                                   u"String, pErr As Object)"),
    vx::Method<&CioDB::SelectRS>(kDispIdSelectRS, u"SelectRS(sSQL As String, ByRef ppResults As Object, iCursorType As "
                                                  u"Long, iLockType As Long, pErr As Object, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::SetBinaryField>(kDispIdSetBinaryField,
                                       u"SetBinaryField(Table As String, Field As String, Where As String, ByRef Data() As "
                                       u"Byte, pErr As Object, ByRef pRetVal As Boolean)"),
    vx::Method<&CioDB::StoredProc>(kDispIdStoredProc,
                                   u"StoredProc(sCmdText As String, iType As Long, bIsPrepared As Boolean, iTimeOut As Long, "
                                   u"ByRef psaParams() As Object, ByRef ppRS As Object, pErr As Object, ByRef pbSuccess "
                                   u"As Boolean)"),
    vx::Method<&CioDB::tmAddItem>(kDispIdTmAddItem, u"tmAddItem(sQueueName As String, ByRef psaData() As Byte, ByRef "
                                                    u"nSeqNo As Long, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmAddItemRemote>(kDispIdTmAddItemRemote,
                                        u"tmAddItemRemote(sGUID As String, sId As String, sQueueName As String, ByRef "
                                        u"psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmAddStats>(kDispIdTmAddStats, u"tmAddStats(sSource As String, iRequests As Long, iExecTime As "
                                                      u"Long, iWaitTime As Long, iMaxTime As Long, iPoolCount As Long)"),
    vx::Method<&CioDB::tmCheckItems>(kDispIdTmCheckItems, u"tmCheckItems(sTableId As String)"),
    vx::Method<&CioDB::tmCountItems>(kDispIdTmCountItems,
                                     u"tmCountItems(sTableId As String, sWhere As String, ByRef piRows As Long)"),
    vx::Method<&CioDB::tmCreateLogs>(kDispIdTmCreateLogs, u"tmCreateLogs(ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmCreateQueue>(kDispIdTmCreateQueue, u"tmCreateQueue(sQueueName As String, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmDeleteItems>(kDispIdTmDeleteItems,
                                      u"tmDeleteItems(sTableId As String, sKeys As String, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmDelImport>(kDispIdTmDelImport, u"tmDelImport(sGUID As String, sId As String)"),
    vx::Method<&CioDB::tmGetControl>(kDispIdTmGetControl,
                                     u"tmGetControl(sControlId As String, ByRef nSeqNo As Long, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmGetImports>(kDispIdTmGetImports, u"tmGetImports(sGUID As String, ByRef ppsa() As Byte)"),
    vx::Method<&CioDB::tmGetItem>(kDispIdTmGetItem, u"tmGetItem(ByRef pnSeqNo As Long, sTableId As String, ByRef "
                                                    u"psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmGetItems>(kDispIdTmGetItems,
                                   u"tmGetItems(sSQL As String, ByRef psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmGetStatus>(kDispIdTmGetStatus, u"tmGetStatus(sQueueName As String, ByRef piQueued As Long, "
                                                        u"ByRef piCompleted As Long, ByRef piFailed As Long)"),
    vx::Method<&CioDB::tmLogSQL>(kDispIdTmLogSQL, u"tmLogSQL(iLevel As Long, sSource As String, sSQL As String, pErr As "
                                                  u"Object, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmLogTransaction>(kDispIdTmLogTransaction,
                                         u"tmLogTransaction(iLevel As Long, sSource As String, sTranId As String, sParams "
                                         u"As String, ByRef psaData() As Variant, pErr As Object, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmMoveItems>(kDispIdTmMoveItems, u"tmMoveItems(sFromFile As String, sToFile As String, sKeys As "
                                                        u"String, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmMoveQueueSource>(kDispIdTmMoveQueueSource,
                                          u"tmMoveQueueSource(sQueue As String, ByRef psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmMoveQueueDest>(kDispIdTmMoveQueueDest,
                                        u"tmMoveQueueDest(sQueue As String, ByRef psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmPostItem>(kDispIdTmPostItem, u"tmPostItem(nSeqNo As Long, sQueueName As String, iStatus As Long, "
                                                      u"ByRef psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmSetControl>(kDispIdTmSetControl,
                                     u"tmSetControl(sControlId As String, nSeqNo As Long, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::tmUpdateItem>(kDispIdTmUpdateItem, u"tmUpdateItem(nSeqNo As Long, sTableId As String, ByRef "
                                                          u"psaData() As Byte, ByRef pbSuccess As Boolean)"),
    vx::Method<&CioDB::xpShowLog>(kDispIdXpShowLog,
                                  u"xpShowLog(iMode As Long, sTableId As String, sWhere As String, pXPOBJ As Object)"),
};

// The default flag makes this the interface a client gets when it asks for the class without
// naming one. Its address can be taken here although kDispInterface is defined further down,
// because the address of a static object is a constant.
constexpr vx::CoClassInterface kThreadImpls[] = {{&CioThread::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};
constexpr vx::CoClassInterface kDBImpls[] = {{&CioDB::kDispInterface, IMPLTYPEFLAG_FDEFAULT}};

// The descriptors refer to each other in a circle: the library lists its interfaces and classes,
// and each of those points back to kTypeLib. The circle can be closed because these lists hold
// pointers, not copies, to objects defined later.
const vx::DispInterface* const kLibInterfaces[] = {&CioThread::kDispInterface, &CioDB::kDispInterface};
// A class belongs in two places: here, where the type library describes it, and in kClassEntries,
// which DllGetClassObject searches. With a row here alone it would be described but could not be
// created.
const vx::CoClassDesc* const kLibClasses[] = {&vx_localdb::kThreadClass, &vx_localdb::kDBClass};

}  // namespace

// Stands outside the unnamed namespace because it defines a static member of CioThread. The
// pointer to kTypeLib has its counterpart in kLibInterfaces, so a further interface needs both.
const vx::DispInterface CioThread::kDispInterface{IID_IioThread, u"IioThread", kThreadMembers, &vx_localdb::kTypeLib,
                                                  kDualFlags};
const vx::DispInterface CioDB::kDispInterface{IID_IioDB, u"IioDB", kDBMembers, &vx_localdb::kTypeLib, kDualFlags};

namespace vx_localdb {

// Two program ids go with the class, the versioned one first: "VexloLocalDb.ioThread.1" names this
// version, while "VexloLocalDb.ioThread" carries no number, so a client using it need not change
// when the number does.
const vx::CoClassDesc kThreadClass{CLSID_ioThread, u"ioThread Class", kThreadImpls, &kTypeLib,
                                   u"VexloLocalDb.ioThread.1", u"VexloLocalDb.ioThread"};
// RegisterServer writes this class id to the registry and DllGetClassObject looks it up in
// kClassEntries. The two must be equal, or the registered class would have no creator.
const vx::CoClassDesc kDBClass{CLSID_ioDB, u"ioDB Class", kDBImpls, &kTypeLib, u"VexloLocalDb.ioDB.1",
                               u"VexloLocalDb.ioDB"};
// The root of the descriptors: RegisterTypeLibKeys gets this object alone and can reach both
// interfaces and both classes through the two lists.
const vx::TypeLibDesc kTypeLib{LIBID_VexloLocalDbLib, u"VexloLocalDbLib", 1, 0, kLibInterfaces, kLibClasses, 0x409,
                               u"Vexlo Local Database Services"};
// DllGetClassObject passes this table on without a separate count, so the bound has to follow the
// rows: a third class needs 3 here. The compiler does not check that an id and its creator belong
// together, since the creators of both classes fit the same field.
const vx::ClassEntry kClassEntries[2] = {
    {&CLSID_ioThread, &vx::CreateComInstance<CioThread>},
    {&CLSID_ioDB, &vx::CreateComInstance<CioDB>},
};

namespace {

// The value's name is passed through, so the function is not tied to the default value. Its one
// caller passes null for both name and value, because there the key matters and not its content.
bool SetDefault(const std::u16string& key, const WCHAR* name, const WCHAR* value) {
  return vx::RegSetString(HKEY_CLASSES_ROOT, key.c_str(), name, value);
}

// Gives "CLSID\" followed by the id as text. GuidToString has to write the id in the form
// RegisterCoClass uses for its key, or "Programmable" would land under a key of its own and
// RemoveThreadingModel would miss the value it is to delete.
std::u16string ClassKey(const CLSID& clsid) { return u"CLSID\\" + vx::GuidToString(clsid); }

// The class keys (with the threading model the class was designed for, taken
// off again afterwards) and the empty "Programmable" key.
bool RegisterClass(const vx::CoClassDesc& cls, const WCHAR* path, const WCHAR* model) {
  // The second key is tried only after RegisterCoClass has succeeded. The result code is reduced
  // to true or false here, so the caller cannot tell which of the two steps failed.
  return SUCCEEDED(vx::RegisterCoClass(cls, path, model)) && SetDefault(ClassKey(cls.clsid) + u"\\Programmable", nullptr, nullptr);
}

// Works on a best-effort basis: a key that does not open leaves the value in place, and the caller
// is not told.
void RemoveThreadingModel(const CLSID& clsid) {
  HKEY h = nullptr;
  // The path is a temporary string, which lives until the whole condition has been evaluated, so
  // the pointer from c_str holds for the call. Full access is asked for, so an account that may
  // only read the key leaves here.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (ClassKey(clsid) + u"\\InprocServer32").c_str(), 0, KEY_ALL_ACCESS, &h) != 0)
    return;
  // Only this one value goes; the key and its other values stay. The result is not looked at, as a
  // value that is already missing is the state wanted.
  RegDeleteValueW(h, u"ThreadingModel");
  RegCloseKey(h);
}

}  // namespace

// Called by DllRegisterServer with the library's own path, which goes into the keys of both
// classes and of the type library. Whichever step fails, the caller gets the same
// REGDB_E_WRITEREGDB.
HRESULT RegisterServer(const WCHAR* libraryPath) {
  // The chain stops at the first failure and takes nothing back. If ioDB fails, for example, the
  // keys of ioThread are already written, the type library is not tried, and ioThread keeps its
  // "Apartment" value because the function returns before the removal.
  bool ok = RegisterClass(kThreadClass, libraryPath, u"Apartment") && RegisterClass(kDBClass, libraryPath, u"Both") &&
            SUCCEEDED(vx::RegisterTypeLibKeys(kTypeLib, libraryPath));
  if (!ok) return REGDB_E_WRITEREGDB;
  // Both classes are registered without a threading model in the end: the
  // connections are driven from the engine's thread whatever its apartment.
  RemoveThreadingModel(kThreadClass.clsid);
  // The removals have to follow the registration, since RegisterClass is handed a model for each
  // class and a later call would bring the value back.
  RemoveThreadingModel(kDBClass.clsid);
  return S_OK;
}

// Returns S_OK whatever the two calls did, so a class that is no longer registered does not keep
// the other one from being removed.
HRESULT UnregisterServer() {
  vx::UnregisterCoClass(kThreadClass);
  vx::UnregisterCoClass(kDBClass);
  return S_OK;
}

}  // namespace vx_localdb
