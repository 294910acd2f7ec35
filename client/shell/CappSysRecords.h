// The device's system database (the application database file) and its
// system records: EnvProps, Hosts, SystemProps, DataConn1, read and written
// whole; the password encoding of the records.
//
// Contract:
// - OpenSystemDatabase creates the file only when it is missing, and never
//   deletes a file it did not just create in the same call; a file that does
//   not open stays as it was and the call answers false. A file of another
//   release opens: its release number is rewritten and ReleaseChanged says
//   so, for the shell to synchronise at its first connection.
// - ReadSysRecord answers whether the object was found.
// - Passwords are stored as two hexadecimal digits per character, so only
//   characters up to U+00FF can be stored; EncodePassword refuses others with
//   a message instead of cutting them to their low byte.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "data/CioVexlo.h"
#include "net/CioClientSync.h"

class CappSysRecords : public CioSyncRoad {
 public:
  // The EnvProps groups the client reads.
  enum EnvGroup : int {
    kEnvRightToLeft = 8,
    kEnvAutoConnect = 9,
    kEnvDoubleTapAccept = 12,
    kEnvUpdateCheck = 18,
    kEnvProfile = 19,
    kEnvConfigPassword = 27,
    kEnvScale = 29,
    kEnvScanPrefix = 33,
    kEnvScanSuffix = 34,
    kEnvStartupMode = 35,
    kEnvDesktopPassword = 37,
    kEnvTheme = 59,
    kEnvFullScreen = 64,
    kEnvNativeCamera = 100,
  };

  // Why an open failed. kOtherRelease: a file made by this very open
  // reported another release (it is deleted again).
  enum OpenFailure : int { kOpenOk = 0, kCreateFailed, kOpenFailed, kOtherRelease };
  bool OpenSystemDatabase();
  OpenFailure GetOpenFailure() const { return m_failure; }
  // The database file's device path, as the last open used it.
  const CstrBuf& GetPath() const { return m_path; }
  void Close();
  bool IsOpen() const { return m_bOpen; }
  // The release of the database changed on open: synchronise at the first connection.
  bool ReleaseChanged() const { return m_bReleaseChanged; }
  // The file was made by this open.
  bool Created() const { return m_bCreated; }

  // The Record text of a system-database object; false when it is missing.
  bool GetRecord(LONG kind, const WCHAR* id, CstrBuf& out);
  bool WriteRecord(LONG kind, const WCHAR* id, const WCHAR* record);
  // The ids of a kind's objects in id order, separated by U+0001.
  bool ListIds(LONG kind, CstrBuf& out);
  // The image object (binary data) of the database; false when missing.
  bool ReadSysRecord(const WCHAR* id, CbyteBuf& out);
  // Group n (1-based) of the EnvProps record, read at open.
  bool GetEnvGroup(int group, CstrBuf& out);
  void SetEnvProps(const WCHAR* text) { m_envProps.SetText(text); }
  bool WriteObjectRow(const WCHAR* id, CbyteBuf& row);

  // The connection record of the application database at `path` (SQLite).
  static void MakeConnectionRecord(const WCHAR* path, CstrBuf& out);
  static bool EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf* error);
  static bool DecodePassword(const WCHAR* hex, CstrBuf& plain);

  CioVexlo& Database() { return m_db; }

  // ---- The road of client synchronisation to this database ----
  bool SelectCRC(BYTE kind, std::vector<Entry>& out) override;
  bool ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) override;
  bool ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) override;
  bool WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) override;
  bool CurrentTheme(CstrBuf& name) override;

 private:
  // The client's build of the database object: a file of another release is
  // taken and brought to this one, which the engine's build would refuse.
  CioVexlo m_db{true};
  bool m_bOpen = false;
  bool m_bReleaseChanged = false;
  bool m_bCreated = false;
  OpenFailure m_failure = kOpenOk;
  CstrBuf m_path;
  CstrBuf m_envProps;
};
