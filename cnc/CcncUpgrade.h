// A client upgrade session: the node connects out to the upgrade server
// (message 1595 or "-upgrade"), says the upgrade hello and carries out the
// records the server sends in its transfers:
//   12 name                 the file this session received is copied into
//                           the transfer folder under that (bare) name
//   13 name                 such a file is put into the install folder (a
//                           file in use is renamed at the next reboot)
//   15 position, text       the progress popup
//   16                      the session closes
//   17 name                 a file this session put into the install folder
//                           is registered
//   18 (root, key, name, data)...  string values, only under the product's key
//   19                      the server failed the upgrade
// Any other type byte is skipped. A server may only touch what it sent: a
// name that would leave its folder, a file the session did not receive and a
// key outside the product's own are refused, logged and fail their record.
#pragma once

#include <set>
#include <string>

#include "cnc/CcncLink.h"
#include "common/ui/CATLProgress.h"

class CcncUpgrade : public CcncLink {
 public:
  enum Record : BYTE {
    kRecordCopy = 12,
    kRecordReplace = 13,
    kRecordProgress = 15,
    kRecordClose = 16,
    kRecordRegister = 17,
    kRecordRegistry = 18,
    kRecordFailed = 19,
  };
  // Install kinds of the hello: the engine installed or not.
  static constexpr BYTE kInstallEngine = 3, kInstallClient = 2;
  static constexpr DWORD kConnectMs = 15000;
  // After record 16 the UI thread waits this long (the client program is to
  // go before anything of it is started again).
  static constexpr DWORD kCloseWaitMs = 3000;
  static constexpr const WCHAR* kEngineFile = u"VexloEnv.dll";
  static constexpr const WCHAR* kRenameKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
  static constexpr const WCHAR* kRenameValue = u"PendingFileRenameOperations";

  CcncUpgrade() = default;
  ~CcncUpgrade() override;

  using CsktBase::Connect;
  // Connects to the upgrade server (address in network order); true when the
  // connect is under way and the worker runs.
  bool Connect(HWND parent, ULONG address, USHORT port, const WCHAR* guidText);

  void OnSocketEvent(LONG event, LONG value) override;
  bool Parse() override;
  void SendHello() override;

  // Every finished received item, each read as records; the done signal when
  // the last record with a result succeeded.
  void ProcessRecords();
  // The records of one item; `result` takes the result of the last record
  // that has one, `hadResult` whether any had.
  void RunRecords(CbyteBuf& item, bool& result, bool& hadResult);
  // FF F1 FF EF in the ready state: the server goes on with its next step.
  void SendDone();
  // A failed record: the message box, then the link closes.
  void ReportError(bool result);

  bool RebootNeeded() const { return m_bReboot; }
  CATLProgress& Progress() { return m_Progress; }
  // The hello's install kind.
  static BYTE InstallKind();
  // Whether a registry write of record 18 stays within the product's key
  // (HKEY_LOCAL_MACHINE, the key itself or below it, no empty, "." or ".."
  // part).
  static bool IsProductKeyPath(HKEY root, const WCHAR* path);
  // The rename list with the pair appended before its terminator: the
  // entries kept, "\??\source", "!\??\target", the final empty string.
  static std::u16string AppendPendingRename(const std::u16string& list, const WCHAR* source, const WCHAR* target);

 private:
  bool CopyTempFile(CbyteBuf& record);
  bool ReplaceFile(CbyteBuf& record);
  void ShowProgress(CbyteBuf& record);
  bool RegisterFile(CbyteBuf& record);
  bool WriteRegistry(CbyteBuf& record);
  // Records the replacement for the next reboot; false when the key does not open.
  bool DeferReplacement(const WCHAR* source, const WCHAR* target);
  // The name of a record when it is bare, else logged and empty.
  static bool ReadBareName(CbyteBuf& record, CstrBuf& name);
  static std::u16string Folded(const WCHAR* name);

  CATLProgress m_Progress;
  bool m_bReboot = false;
  // Names this session copied into the transfer folder and put into the
  // install folder (case folded): only those may go on to the next step.
  std::set<std::u16string> m_Copied, m_Installed;
};
