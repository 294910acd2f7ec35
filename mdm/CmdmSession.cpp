/*
 * Carries one management request from its command byte to its reply. Dispatch clears what is left
 * over, loads the settings once and runs the handler inside an exception guard. The handlers share
 * one connection pointer, which is either owned or borrowed from the application database, and
 * that database must be open before the data source, whose record it stores. SendReply and
 * ErrorReply release all of these before they build the reply array, so nothing taken from a
 * connection may be used after them.
 */
#include "mdm/CmdmSession.h"

#include "common/Check.h"
#include "common/CmCommon.h"
#include "data/CDBConnRecord.h"

namespace {

constexpr const WCHAR* kRegistryKey = u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";

}  // namespace

CmdmSession::CmdmSession() : m_AppDb(true) {}

CmdmSession::~CmdmSession() { ReleaseObjects(); }

// The schema and recordset go before the connection they read from. A borrowed connection is not
// deleted, as it belongs to m_AppDb, which is closed last. Running this twice does no harm, and a
// normal request does so: once for its reply and again at the end of Dispatch.
void CmdmSession::ReleaseObjects() {
  m_pSchema.reset();
  if (m_pRecordset) m_pRecordset->Close();
  m_pRecordset.reset();
  if (!m_bBorrowed) delete m_pConn;
  m_pConn = nullptr;
  m_bBorrowed = 0;
  m_AppDb.Close();
}

// Success is written in advance; a handler that fails later abandons this buffer and ErrorReply
// starts one of its own.
void CmdmSession::BeginReply(CbyteBuf& out) {
  out.Empty();
  out.WriteByte(m_nCommand);
  out.WriteBool(1);
}

bool CmdmSession::SendReply(CbyteBuf& out, SAFEARRAY** reply) {
  ReleaseObjects();
  out.SetReadPos(0);
  if (reply) *reply = out.ToSafeArray();
  return true;
}

// The message must not point into the objects released first. The status is also the result, so a
// handler can answer and fail in one return statement.
bool CmdmSession::ErrorReply(bool status, const WCHAR* message, SAFEARRAY** reply) {
  ReleaseObjects();
  CbyteBuf out;
  out.WriteByte(m_nCommand);
  out.WriteBool(status ? 1 : 0);
  out.WriteString(message ? message : u"");
  if (reply) *reply = out.ToSafeArray();
  return status;
}

bool CmdmSession::BadRequest(SAFEARRAY** reply) {
  return ErrorReply(false, u"The request's fields run past its end", reply);
}

void CmdmSession::EndLoad() {
  ReleaseObjects();
  m_pProgress.reset();
  g_strInstallDir.Empty();  // InitFolders acts again only on an unknown install folder
  m_bSettingsLoaded = 0;
}

bool CmdmSession::Dispatch(CbyteBuf& request, SAFEARRAY** reply) {
  if (!reply) return false;
  // The caller must pass null or a live array. The pointer is then cleared, so that a value in it
  // later shows that a handler has answered.
  if (*reply) SafeArrayDestroy(*reply);
  *reply = nullptr;
  ReleaseObjects();  // whatever an earlier request left, this one starts clean
  if (!m_bSettingsLoaded) {
    g_Common.InitFolders(kRegistryKey, u"Client.ini");
    g_Common.InitLocale(0);
    m_bSettingsLoaded = 1;
  }
  MdmRequest in(request);
  // An empty request reads as command 0, which has no handler and gets no reply.
  m_nCommand = in.ReadByte();
  // Cleared before the handler runs, so that text found afterwards belongs to this request.
  m_strError.Empty();
  const bool ok = vx::Guard(m_strError, u"CmdmSession::Dispatch", [&]() -> bool {
    switch (m_nCommand) {
      case mdm::kRunQuery: return RunQuery(in, reply);
      case mdm::kListDirectory: return ListDirectory(in, reply);
      case mdm::kGetActiveProfile: return GetActiveProfile(in, reply);
      case mdm::kImportApp: return ImportApp(in, reply);
      case mdm::kGetSchema: return GetSchema(in, reply);
      case mdm::kGetReleaseNumber: return GetReleaseNumber(in, reply);
      case mdm::kInstallBdf: return InstallBdf(in, reply);
      case mdm::kStartDebugClient: return StartDebugClient(in, reply);
      case mdm::kGetErrorLog: return GetErrorLog(in, reply);
      case mdm::kReadAppObject: return ReadAppObject(in, reply);
      default: return false;
    }
  });
  // A handler that broke off by an exception still answers, with its reason.
  if (!ok && !m_strError.IsEmpty() && !*reply) ErrorReply(false, m_strError.GetText(), reply);
  ReleaseObjects();
  return ok;
}

bool CmdmSession::OpenAppDatabase(bool create, SAFEARRAY** reply) {
  CstrBuf path;
  g_Common.GetDatabasePath(path);
  const std::u16string record = SqliteConnectionRecord(path.GetText());
  DWORD flags = 0;
  if (m_AppDb.Connect(record.c_str(), 0, 0, &flags, kEngineSQLite)) return true;
  CstrBuf message;
  // Reached only after a failed connect. Making the database does not leave it open for use here,
  // so a second connect follows; without create the open error is reported at once.
  if (create && !m_AppDb.MakeDatabase(true, record.c_str(), u"")) {
    message.Format(u"Cannot create the %s database at %s", kProduct, path.GetText());
    return ErrorReply(false, message.GetText(), reply);
  }
  if (create && m_AppDb.Connect(record.c_str(), 0, 0, &flags, kEngineSQLite)) return true;
  message.Format(u"Cannot open the %s database at %s", kProduct, path.GetText());
  return ErrorReply(false, message.GetText(), reply);
}

CstrBuf CmdmSession::ConnectionError() {
  CstrBuf text;
  LONG native = 0, code = 0;
  // Without a connection the text stays empty, and the callers put their own wording in its place.
  if (m_pConn) m_pConn->GetError(true, native, code, text);
  return text;
}

bool CmdmSession::OpenDataSource(bool expandFolders, SAFEARRAY** reply) {
  CstrBuf text;
  if (!m_AppDb.ReadObject(false, kObjSysFile, u"DataConn1", &text, nullptr, nullptr, nullptr) || text.IsEmpty())
    return ErrorReply(false, u"Data source not configured", reply);
  if (expandFolders) ExpandFolderWords(text);
  CDBConnRecord record(text.GetText());
  // Stored in the member before it is opened, so that if Open fails ErrorReply deletes it.
  m_pConn = CDBConn::Create(record.GetEngineType(), nullptr);
  if (!m_pConn) return ErrorReply(false, u"Unable to initialize database object", reply);
  if (m_pConn->Open(CstrBuf(record.GetText()))) return true;
  CstrBuf file, message;
  record.GetDatabaseFile(file);
  message.Format(u"Unable to open database at %s", file.GetText());
  return ErrorReply(false, message.GetText(), reply);
}

std::u16string SqliteConnectionRecord(const WCHAR* path) {
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  record.SetField(CDBConnRecord::kReserved, u"0");
  record.SetField(CDBConnRecord::kConnectionText, path);
  record.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  record.SetField(CDBConnRecord::kDatabaseFile, path);
  record.SetBool(CDBConnRecord::kCreateMissing, true);
  return record.GetText();
}

void ExpandFolderWords(CstrBuf& record) {
  record.Replace(u"(Application Directory)", g_strInstallDir.GetText(), false, false, false);
  record.Replace(u"(Storage Card)", g_strStorageDir.GetText(), false, false, false);
  record.Replace(u"\\\\", u"\\", true, false, false);
}
