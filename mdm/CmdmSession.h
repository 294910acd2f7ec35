// The device-management library's command session: one per loaded library,
// serving one request at a time (the node loads the library for each request;
// the installer's entry runs one of its own). A request is its command byte
// and the command's fields (MdmRequest); every reply starts with the command
// byte and a status byte and is handed out as a new byte SAFEARRAY the caller
// owns. Each handler leaves exactly one reply (none for an unknown command or
// a missing error log) and, whatever happened, leaves the session holding no
// connection, recordset or schema and the application database closed, so the
// next request starts clean.
//
// Handlers live in three files by what they do: CmdmQuery.cpp (the read-only
// commands 1, 2, 3, 5, 6, 13, 14), CmdmInstall.cpp (application import and
// data-file installation, 4 and 7) and CmdmDebug.cpp (the debugging client, 9).
// Used on one thread; no locks.
#pragma once

#include <memory>
#include <string>

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "data/CDBConn.h"
#include "data/CioVexlo.h"
#include "data/CfileBuf.h"
#include "mdm/CmdmProgress.h"
#include "mdm/MdmRequest.h"

class CmdmSession {
 public:
  // The product word of the messages and window titles.
  static constexpr const WCHAR* kProduct = u"Vexlo";
  // The error log handed out by command 13 is cut to its newest entries
  // beyond this many bytes (a record saying so leads the rest).
  static constexpr LONG kMaxErrorLogBytes = 1 << 20;

  CmdmSession();
  virtual ~CmdmSession();
  CmdmSession(const CmdmSession&) = delete;
  CmdmSession& operator=(const CmdmSession&) = delete;

  // Destroys an array already at `reply`, loads the settings on first use and
  // runs the command's handler. False (no reply) for an unknown command.
  bool Dispatch(CbyteBuf& request, SAFEARRAY** reply);
  // Releases the command's objects, then command byte, status and message.
  bool ErrorReply(bool status, const WCHAR* message, SAFEARRAY** reply);
  void ReleaseObjects();
  // Opens the application database (made anew first when it does not open and
  // create is asked); on failure the failure reply is written.
  bool OpenAppDatabase(bool create, SAFEARRAY** reply);

  // The popup the installation shows its progress in; the session keeps it
  // until it is destroyed. A session without one shows nothing.
  void SetProgress(std::unique_ptr<CmdmProgress> progress) { m_pProgress = std::move(progress); }
  bool HasProgress() const { return m_pProgress != nullptr; }
  // Time-outs of the installation (milliseconds on the platform clock).
  static constexpr DWORD kOpenWaitMs = 10000;
  static constexpr DWORD kStopWaitMs = 20000;
  // How long the installation waits for each program it stops (kStopWaitMs
  // unless a test that needs the refusal sooner says otherwise).
  void SetStopWait(DWORD ms) { m_dwStopWaitMs = ms; }

  bool HoldsNothing() const { return !m_pConn && !m_pRecordset && !m_pSchema && !m_bBorrowed; }

  // The end of one load of the library: its popup goes, and the folders and
  // settings are read afresh by the next request. The platform may keep a
  // freed library loaded, and its globals with it; a next load must not see
  // the install folder an installer handed this one.
  void EndLoad();

 private:
  // Handlers: request fields after the command byte; exactly one reply.
  bool RunQuery(MdmRequest& in, SAFEARRAY** reply);
  bool ListDirectory(MdmRequest& in, SAFEARRAY** reply);
  bool GetActiveProfile(MdmRequest& in, SAFEARRAY** reply);
  bool ImportApp(MdmRequest& in, SAFEARRAY** reply);
  bool GetSchema(MdmRequest& in, SAFEARRAY** reply);
  bool GetReleaseNumber(MdmRequest& in, SAFEARRAY** reply);
  bool InstallBdf(MdmRequest& in, SAFEARRAY** reply);
  bool StartDebugClient(MdmRequest& in, SAFEARRAY** reply);
  bool GetErrorLog(MdmRequest& in, SAFEARRAY** reply);
  bool ReadAppObject(MdmRequest& in, SAFEARRAY** reply);

  // A success reply's head (command byte, status 1) in a fresh buffer.
  void BeginReply(CbyteBuf& out);
  // Releases the command's objects and hands the reply out; true.
  bool SendReply(CbyteBuf& out, SAFEARRAY** reply);
  bool BadRequest(SAFEARRAY** reply);
  // Opens the configured data source ("DataConn1") as m_pConn; folder words
  // are written out first when asked. On failure the failure reply is written.
  bool OpenDataSource(bool expandFolders, SAFEARRAY** reply);
  // The connection's first error text (empty when it reports none).
  CstrBuf ConnectionError();

  // Installation steps (CmdmInstall.cpp).
  bool CheckBdfVersion(CfileBuf& file);
  bool ImportAppSection(CfileBuf& file);
  bool ImportUserDatabase(CfileBuf& file);
  void Progress(const WCHAR* text);
  bool LogFailure(const WCHAR* method, const WCHAR* text);

  CstrBuf m_strError;  // why the last handler broke off, when it threw
  LONG m_nCommand = 0;
  DWORD m_dwStopWaitMs = kStopWaitMs;
  BYTE m_bSettingsLoaded = 0;
  BYTE m_bBorrowed = 0;  // m_pConn is the application database's own connection
  CioVexlo m_AppDb;
  CDBConn* m_pConn = nullptr;  // owned unless borrowed
  std::unique_ptr<CDBRecordset> m_pRecordset;
  std::unique_ptr<CDBSchema> m_pSchema;
  std::unique_ptr<CmdmProgress> m_pProgress;
};

// The connection record that opens (and, when missing, makes) a SQLite
// database file: the application database, and the user databases of tests
// and benchmarks.
std::u16string SqliteConnectionRecord(const WCHAR* path);

// Replaces "(Application Directory)" and "(Storage Card)" (any case) by the
// install and storage folders, then doubled backslashes by single ones.
void ExpandFolderWords(CstrBuf& record);

// Ends the program whose top-level window has this title and waits up to
// timeoutMs for it to be gone (a window of this program itself is sent
// WM_QUIT instead). True when there is no such window or its program ended;
// false when it is still there after the time-out.
bool StopProgramByTitle(const WCHAR* title, DWORD timeoutMs);
