// What changes what a device runs: application objects sent in a request (4)
// and a data file lying on the device (7), with its version, application and
// user-database sections.
//
// The application section never leaves the device without an application
// database: the new database is made beside the live one, filled, and only
// once the whole section has been read and stored does it take the live
// one's place, in one rename. A damaged section leaves the old one untouched.
#include <memory>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "data/CDBConnRecord.h"
#include "data/CmImpExp.h"
#include "mdm/CmdmSession.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/window/Window.h"

namespace {

constexpr BYTE kVersionSection = 1, kAppSection = 2, kUserSection = 3, kItemsHead = 4, kItemsEnd = 5, kItem = 6,
               kTerminator = 7;

// The items of an application stream, from a request or from a file.
class ItemSource {
 public:
  virtual ~ItemSource() = default;
  virtual bool More() = 0;
  virtual BYTE Byte() = 0;
  virtual bool Text(CstrBuf& out) = 0;
  virtual bool Block(CbyteBuf& out) = 0;
};

class RequestItems : public ItemSource {
 public:
  explicit RequestItems(MdmRequest& in) : m_in(in) {}
  bool More() override { return m_in.More(); }
  BYTE Byte() override { return m_in.ReadByte(); }
  bool Text(CstrBuf& out) override { return m_in.ReadText(out); }
  bool Block(CbyteBuf& out) override { return m_in.ReadBlock(out); }

 private:
  MdmRequest& m_in;
};

class FileItems : public ItemSource {
 public:
  explicit FileItems(CfileBuf& file) : m_file(file) {}
  bool More() override { return m_file.HasMore(); }
  BYTE Byte() override { return m_file.ReadByte(); }
  bool Text(CstrBuf& out) override { return m_file.ReadString(out); }
  bool Block(CbyteBuf& out) override { return m_file.ReadBlock(out); }

 private:
  CfileBuf& m_file;
};

// Items (6, Id, row) up to the end byte 5, each stored as it comes; false with
// the reason at the first that does not read or store, or at a stream that
// ends before the 5.
bool ImportItems(ItemSource& in, CioVexlo& db, CstrBuf& failure) {
  CbyteBuf row;
  CstrBuf id;
  while (in.More()) {
    const BYTE lead = in.Byte();
    if (lead == kItemsEnd) return true;
    if (lead != kItem) {
      failure.SetText(u"Invalid order while processing app imports");
      return false;
    }
    const bool read = in.Text(id) && in.Block(row);
    if (!read || !db.WriteObjectRow(id.GetText(), row)) {
      failure.Format(u"App import failed on item '%s'", id.GetText());
      return false;
    }
  }
  failure.SetText(u"App data terminator missing");
  return false;
}

}  // namespace

bool CmdmSession::LogFailure(const WCHAR* method, const WCHAR* text) {
  CmErrorInfo info;
  CstrBuf line(u"CmdmSession::");
  line.Append(method);
  info.AddDescription(line.GetText());
  info.AddDescription(text);
  g_IPC.LogError(info);
  return false;
}

void CmdmSession::Progress(const WCHAR* text) {
  if (m_pProgress) m_pProgress->SetText(text);
}

bool CmdmSession::ImportApp(MdmRequest& in, SAFEARRAY** reply) {
  if (!OpenAppDatabase(false, reply)) return false;
  if (in.ReadByte() != kVersionSection) return ErrorReply(false, u"Invalid signature", reply);
  if (in.ReadInt() != CioVexlo::kReleaseNumber)
    return ErrorReply(false, u"Invalid version, please upgrade this device", reply);
  if (in.ReadByte() != kAppSection) return ErrorReply(false, u"App export header missing", reply);
  if (in.ReadByte() != kItemsHead) return ErrorReply(false, u"App data header missing", reply);
  RequestItems items(in);
  CstrBuf failure;
  if (!ImportItems(items, m_AppDb, failure)) return ErrorReply(false, failure.GetText(), reply);
  if (in.ReadByte() != kTerminator) return ErrorReply(false, u"App data terminator missing", reply);
  CbyteBuf out;
  BeginReply(out);
  return SendReply(out, reply);
}

bool CmdmSession::CheckBdfVersion(CfileBuf& file) {
  if (file.ReadInt() == CioVexlo::kReleaseNumber) return true;
  if (m_pProgress) m_pProgress->ShowBar(false);
  return LogFailure(u"CheckBdfVersion", u"The data file was made for another release");
}

bool CmdmSession::ImportAppSection(CfileBuf& file) {
  CstrBuf text;
  text.Format(u"Creating %s database...", kProduct);
  Progress(text.GetText());
  ReleaseObjects();
  CstrBuf path, fresh;
  g_Common.GetDatabasePath(path);
  fresh.SetText(path.GetText());
  fresh.Append(u".new");
  DeleteFileW(fresh.GetText());
  const std::u16string record = SqliteConnectionRecord(fresh.GetText());
  CstrBuf failure;
  bool ok = false;
  {
    CioVexlo db(true);
    DWORD flags = 0;
    if (!db.MakeDatabase(true, record.c_str(), u"") || !db.Connect(record.c_str(), 0, 0, &flags, kEngineSQLite)) {
      failure.Format(u"Cannot create the %s database at %s", kProduct, fresh.GetText());
    } else if (file.ReadByte() != kItemsHead) {
      failure.SetText(u"App data header missing");
    } else {
      FileItems items(file);
      ok = ImportItems(items, db, failure);
      if (ok && file.ReadByte() != kTerminator) {
        failure.SetText(u"App data terminator missing");
        ok = false;
      }
    }
    db.Close();
  }
  if (ok && !MoveFileExW(fresh.GetText(), path.GetText(), MOVEFILE_REPLACE_EXISTING)) {
    failure.Format(u"Cannot create the %s database at %s", kProduct, path.GetText());
    ok = false;
  }
  if (!ok) {
    DeleteFileW(fresh.GetText());
    return LogFailure(u"ImportAppSection", failure.GetText());
  }
  return true;
}

bool CmdmSession::ImportUserDatabase(CfileBuf& file) {
  Progress(u"Creating user database...");
  CstrBuf text;
  if (!file.ReadString(text) || text.IsEmpty())
    return LogFailure(u"ImportUserDatabase", u"The user database section has no connection record");
  ExpandFolderWords(text);
  if (!OpenAppDatabase(false, nullptr))
    return LogFailure(u"ImportUserDatabase", u"The application database does not open");
  const bool stored = m_AppDb.WriteObject(kObjSysFile, u"DataConn1", text.GetText(), nullptr, nullptr, nullptr,
                                          nullptr);
  ReleaseObjects();
  if (!stored) return LogFailure(u"ImportUserDatabase", u"The data source record could not be stored");
  CDBConnRecord record(text.GetText());
  std::unique_ptr<CDBConn> conn(CDBConn::Create(record.GetEngineType(), nullptr));
  if (!conn) return LogFailure(u"ImportUserDatabase", u"Unable to initialize database object");
  if (!conn->Open(CstrBuf(record.GetText())) &&
      (!conn->Create(true, CstrBuf(record.GetText())) || !conn->Open(CstrBuf(record.GetText())))) {
    CstrBuf file40, message;
    record.GetDatabaseFile(file40);
    message.Format(u"Unable to open database at %s", file40.GetText());
    return LogFailure(u"ImportUserDatabase", message.GetText());
  }
  CmImpExp tables;
  while (file.PeekByte() == 1) {
    if (!tables.ImportTable(conn.get(), file, u"", u""))
      return LogFailure(u"ImportUserDatabase", tables.GetErrorText());
  }
  conn->Close();
  return true;
}

bool CmdmSession::InstallBdf(MdmRequest& in, SAFEARRAY** reply) {
  CstrBuf path, text;
  if (!in.ReadText(path)) return BadRequest(reply);
  if (path.IsEmpty()) return ErrorReply(false, u"BDF path not specified", reply);
  if (m_pProgress) {
    text.Format(u"Installing %s", kProduct);
    m_pProgress->Create(text.GetText());
  }
  Progress(u"Waiting to access import file...");
  CfileBuf file;
  for (const ULONGLONG start = GetTickCount64(); !file.Open(path.GetText(), CfileBuf::kOpenExisting);) {
    if (GetTickCount64() - start >= kOpenWaitMs) {
      text.Format(u"Failed to open 'BDF' object at %s", path.GetText());
      return ErrorReply(false, text.GetText(), reply);
    }
    Sleep(1000);
  }
  text.Format(u"Shutting down %s...", kProduct);
  Progress(text.GetText());
  const WCHAR* programs[][2] = {{u"Client", u"client"}, {u"Configuration", u"configuration"}};
  for (const auto& program : programs) {
    CstrBuf title;
    title.Format(u"%s %s", kProduct, program[0]);
    if (!StopProgramByTitle(title.GetText(), m_dwStopWaitMs)) {
      text.Format(u"unable to stop the %s %s session, BDF import failed", kProduct, program[1]);
      return ErrorReply(false, text.GetText(), reply);
    }
  }
  if (m_pProgress) m_pProgress->SetPos(0);
  bool ok = true;
  while (ok && file.HasMore()) {
    switch (file.ReadByte()) {
      case kVersionSection: ok = CheckBdfVersion(file); break;
      case kAppSection: ok = ImportAppSection(file); break;
      case kUserSection: ok = ImportUserDatabase(file); break;
      default: ok = LogFailure(u"InstallBdf", u"The data file holds a section of an unknown kind"); break;
    }
  }
  file.Close();
  if (m_pProgress) {
    m_pProgress->SetPos(0);
    m_pProgress->ShowBar(false);
  }
  if (ok)
    text.Format(u"%s installed successfully", kProduct);
  else
    text.Format(u"There was an error while installing the %s and or user database.  Check the error log for more "
                u"details.", kProduct);
  if (m_pProgress) {
    CstrBuf shown(text.GetText());
    for (int i = 0; i < 5; ++i) {
      shown.AppendChar(u'.');
      m_pProgress->SetText(shown.GetText());
      // The program is stopping (its stop came through the popup's pump):
      // nobody is left to read the outcome, which the reply and the log keep.
      MSG quit;
      if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) break;
      Sleep(500);
    }
  }
  // A failed section is answered as a failure: the server must not count a
  // device as installed that is not.
  if (!ok) return ErrorReply(false, text.GetText(), reply);
  CbyteBuf out;
  BeginReply(out);
  return SendReply(out, reply);
}

bool StopProgramByTitle(const WCHAR* title, DWORD timeoutMs) {
  HWND window = FindWindowW(nullptr, title);
  if (!window || !IsWindow(window)) return true;
  for (HWND parent = GetParent(window); parent; parent = GetParent(parent)) window = parent;
  // Ended, not asked: the client and the configuration program answer a close
  // with a question that nobody at the device may be there to answer. What
  // they store is in transactional databases, so ending them loses none of it.
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE, FALSE, processId);
  if (process) {
    // The installation goes on only once the program no longer holds the databases.
    const bool ended = TerminateProcess(process, 0) && WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
  }
  PostMessageW(window, WM_QUIT, 0, 0);
  for (const ULONGLONG start = GetTickCount64();;) {
    if (!IsWindow(window)) return true;
    if (GetTickCount64() - start >= timeoutMs) return false;
    Sleep(250);
  }
}
