/*
 * Runs one client upgrade over a link the node opens to the upgrade server. Connect prepares the
 * link and the progress popup and starts the worker; once the link is ready, SendDone asks for the
 * next step, and received items go through ProcessRecords to RunRecords. A file advances over
 * several records: received file, transfer folder, install folder, registration. m_Copied and
 * m_Installed carry that progress, so a name passes a step only after the one before it succeeded.
 * A failed record shows a box and closes the link; a replacement put off to the next boot sets
 * m_bReboot, which the destructor turns into a message.
 */
#include "cnc/CcncUpgrade.h"

#include <memory>

#include "cnc/CapiReg.h"
#include "cnc/CncAccess.h"
#include "cnc/CncHelpers.h"
#include "common/CioFile.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Ui.h"

namespace {

constexpr WCHAR kErrorText[] = u"Error upgrading client.  Please check the device log for more details.";
constexpr WCHAR kErrorCaption[] = u"Client Upgrade Error";
constexpr WCHAR kRebootText[] =
    u"The upgrade process has completed successfully.  In order to complete the upgrade process you must reboot "
    u"your system";
constexpr WCHAR kRebootCaption[] = u"Vexlo Upgrade";

// The upgrade's boxes wait for the user at the device, who answers with
// Enter whenever one is up: for the re-entry injector, the answer that ends
// the wait, as the user's does.
int AskUser(const WCHAR* text, const WCHAR* caption, UINT type) {
  // Lives only as long as this call, so the answer is on offer just while the box can be up.
  vx::reentry::Registration answer(
      "node: the user answers the upgrade's box",
      [caption] {
        // The caption finds the box, so it must be the one passed to MessageBoxW; the thread check
        // keeps a box of the same caption on another thread from being answered.
        HWND box = FindWindowW(nullptr, caption);
        if (!box || GetWindowThreadProcessId(box, nullptr) != GetCurrentThreadId() || !IsWindowVisible(box))
          return false;
        vx::ui::InputKey(VK_RETURN, true);
        vx::ui::InputKey(VK_RETURN, false);
        return true;
      },
      vx::reentry::Kind::Answer);
  return MessageBoxW(nullptr, text, caption, type);
}

void JoinExpanded(CstrBuf& out, const WCHAR* folder, const WCHAR* name) {
  out.BuildPath(false, folder, name);
  CioFile::ExpandPath(out);
}

}  // namespace

// The order matters: no more window messages, then no more worker, then the link and the popup go,
// and only then may a box block here. Exceptions end in the catch, because one leaving a
// destructor would terminate the process.
CcncUpgrade::~CcncUpgrade() {
  try {
    // The reboot box below dispatches messages: what comes for this session
    // meanwhile finds it gone.
    DetachWindow();
    TerminateThread(INFINITE);
    Close(true, false, true);
    if (HWND popup = m_Progress.GetHwnd(); popup && IsWindow(popup)) DestroyWindow(popup);
    // The node does not reboot by itself; the user is told to.
    if (m_bReboot) AskUser(kRebootText, kRebootCaption, MB_OK | MB_TOPMOST | MB_ICONINFORMATION);
  } catch (...) {
    vx::LogCaught(u"CcncUpgrade::~CcncUpgrade");
  }
}

bool CcncUpgrade::Connect(HWND parent, ULONG address, USHORT port, const WCHAR* guidText) {
  try {
    if (!PrepareLink(parent, guidText)) return false;
    // The upgrade server may go at any moment, during the progress of its
    // records too.
    OfferPeerGoes("node: the upgrade server goes");
    // Set before the connect starts, so the time limit covers the whole attempt.
    m_dwDeadline = GetTickCount() + kConnectMs;
    m_Progress.Create(nullptr, u"Mobile Development Management", 1, 100, false);
    m_bReboot = false;
    if (!CreateSocket(false, true)) return false;
    m_Progress.SetText(u"Connecting to server");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    // SOCKET_ERROR alone is no failure, as a connect still under way reports it too;
    // CheckSocketError decides.
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR && CheckSocketError())
      return false;
    // The state is in place before the worker starts, so the worker finds a link that is already
    // connecting.
    SetState(kStateConnecting);
    return StartThread();
  } catch (...) {
    vx::LogCaught(u"CcncUpgrade::Connect");
    return false;
  }
}

// Judged afresh from the disk at each call: 3 when the engine's file exists in the install folder,
// else 2.
BYTE CcncUpgrade::InstallKind() {
  CstrBuf folder, path;
  cnc::GetInstallFolder(folder);
  JoinExpanded(path, folder.GetText(), kEngineFile);
  return CioFile::Exists(path.GetText()) ? kInstallEngine : kInstallClient;
}

void CcncUpgrade::SendHello() { SendUpgradeHello(InstallKind()); }

bool CcncUpgrade::Parse() {
  // The upgrade server only accepts or refuses; nothing else it might send
  // before that is acted on.
  ParseHandshakeReply(true);
  return true;
}

// Becoming ready and having received a file both call for the done signal at once; received
// records send it only after they have been carried out.
void CcncUpgrade::OnSocketEvent(LONG event, LONG) {
  try {
    switch (event) {
      case kEventReady:
      case kEventFileReceived:
        SendDone();
        break;
      case kEventReceived:
        ProcessRecords();
        break;
      default:
        break;
    }
  } catch (...) {
    vx::LogCaught(u"CcncUpgrade::OnSocketEvent");
  }
}

void CcncUpgrade::SendDone() {
  if (GetState() != kStateReady) return;
  static const BYTE kDone[] = {kEscape, kCmdRecordStart, kEscape, kCmdEndMarker};
  SendRaw(kDone, sizeof kDone);
}

// Empties the queue before it answers, so several items get one done signal at most. Only the last
// outcome counts: a copy that succeeds followed by a progress record still sends it, while
// progress records alone leave hadResult false and send nothing.
void CcncUpgrade::ProcessRecords() {
  bool result = false, hadResult = false;
  while (CsktHeader* popped = Incoming().PopReceived()) {
    std::unique_ptr<CsktHeader> item(popped);
    CbyteBuf records;
    if (item->m_data.empty() ||
        !records.WriteRaw(item->Data(), static_cast<LONG>(item->m_data.size())))
      continue;
    records.SetReadPos(0);
    RunRecords(records, result, hadResult);
  }
  if (hadResult && result) SendDone();
}

// The records have no length field, so each handler must read exactly its own fields, even when it
// refuses them; otherwise the next type byte would be taken from the middle of a field.
void CcncUpgrade::RunRecords(CbyteBuf& item, bool& result, bool& hadResult) {
  while (item.More()) {
    const BYTE type = item.ReadByte();
    bool outcome = true;
    switch (type) {
      case kRecordCopy: outcome = CopyTempFile(item); break;
      case kRecordReplace: outcome = ReplaceFile(item); break;
      case kRecordRegister: outcome = RegisterFile(item); break;
      case kRecordRegistry: outcome = WriteRegistry(item); break;
      // Carries no fields; it takes the same path as a failure on this device, box and close
      // included.
      case kRecordFailed: outcome = false; break;
      case kRecordProgress:
        ShowProgress(item);
        continue;
      case kRecordClose:
        Close(true, true, false);
        if (!m_bReboot) Sleep(kCloseWaitMs);
        return;  // the rest of the item goes with the link
      default:
        continue;  // the next byte is read as the next type
    }
    ReportError(outcome);
    result = outcome;
    hadResult = true;
  }
}

void CcncUpgrade::ReportError(bool result) {
  if (result) return;
  AskUser(kErrorText, kErrorCaption, MB_OK | MB_TOPMOST);
  Close(true, true, false);
}

// Makes set lookups and key comparisons ignore case, as Windows file and registry names do. Only A
// to Z are folded: "VexloEnv.DLL" becomes "vexloenv.dll", other letters stay as they are. Null
// gives an empty string.
std::u16string CcncUpgrade::Folded(const WCHAR* name) {
  std::u16string out(name ? name : u"");
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

// The string is read before it is judged, so a refused name still leaves the item at the next
// record.
bool CcncUpgrade::ReadBareName(CbyteBuf& record, CstrBuf& name) {
  name.SetText(record.ReadString(u""));
  if (cnc::IsBareFileName(name.GetText())) return true;
  LogFileError(ERROR_INVALID_NAME, u"Refused file name", name.GetText(), nullptr, nullptr);
  return false;
}

bool CcncUpgrade::CopyTempFile(CbyteBuf& record) {
  CstrBuf name, source, target, folder;
  if (!ReadBareName(record, name)) return false;
  cnc::GetTransferFolder(folder);
  JoinExpanded(target, folder.GetText(), name.GetText());
  if (!TakeReceivedFile(source)) {
    LogFileError(ERROR_FILE_NOT_FOUND, u"Error copying temp file", u"", u"to", target.GetText());
    return false;
  }
  // FALSE lets the copy overwrite a file of that name left in the transfer folder.
  if (!CopyFileW(source.GetText(), target.GetText(), FALSE)) {
    LogFileError(GetLastError(), u"Error copying temp file", source.GetText(), u"to", target.GetText());
    return false;
  }
  DeleteFileW(source.GetText());
  ForgetReceivedFile();
  // Noted only after the copy succeeded; ReplaceFile refuses names that are not in this set.
  m_Copied.insert(Folded(name.GetText()));
  return true;
}

bool CcncUpgrade::ReplaceFile(CbyteBuf& record) {
  CstrBuf name, source, target, transfer, install;
  if (!ReadBareName(record, name)) return false;
  CstrBuf text(u"Renaming file ");
  text.Append(name.GetText());
  m_Progress.SetText(text.GetText());
  cnc::GetTransferFolder(transfer);
  cnc::GetInstallFolder(install);
  JoinExpanded(source, transfer.GetText(), name.GetText());
  JoinExpanded(target, install.GetText(), name.GetText());
  // Only a file this session received goes into the install folder, not
  // whatever else waits in the transfer folder.
  if (!m_Copied.count(Folded(name.GetText()))) {
    LogFileError(ERROR_ACCESS_DENIED, u"Refused file not received", source.GetText(), u"to", target.GetText());
    return false;
  }
  if (CopyFileW(source.GetText(), target.GetText(), FALSE)) {
    DeleteFileW(source.GetText());
    m_Installed.insert(Folded(name.GetText()));
    return true;
  }
  // Taken at once, before another call can overwrite it.
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION) {
    // The target is in use: the source stays for the rename at reboot.
    if (DeferReplacement(source.GetText(), target.GetText())) {
      m_bReboot = true;
      m_Installed.insert(Folded(name.GetText()));
      return true;
    }
    // DeferReplacement leaves its registry error as the last error, so the log names that instead
    // of the sharing violation.
    error = GetLastError();
  }
  LogFileError(error, u"Error copying temp file", source.GetText(), u"to", target.GetText());
  return false;
}

std::u16string CcncUpgrade::AppendPendingRename(const std::u16string& list, const WCHAR* source,
                                                const WCHAR* target) {
  std::u16string out(list);
  // The final empty string goes; its last entry keeps one terminator.
  while (!out.empty() && out.back() == 0) out.pop_back();
  if (!out.empty()) out.push_back(0);
  out.append(u"\\??\\").append(source).push_back(0);
  out.append(u"!\\??\\").append(target).push_back(0);
  // The empty string that ends a REG_MULTI_SZ value.
  out.push_back(0);
  return out;
}

// Adds a pair to the list Windows works through early in the boot, before the file is in use
// again. The registry calls return their error instead of setting it, so it is passed to
// SetLastError for the caller's log.
bool CcncUpgrade::DeferReplacement(const WCHAR* source, const WCHAR* target) {
  HKEY key = nullptr;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenameKey, 0, KEY_ALL_ACCESS, &key);
  if (status != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(status));
    return false;
  }
  std::u16string list;
  DWORD type = 0, size = 0;
  // The first query only asks for type and size. The size is in bytes: 40 bytes make a list of 20
  // units. A missing value or one of another type leaves the list empty.
  if (RegQueryValueExW(key, kRenameValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ &&
      size >= sizeof(WCHAR)) {
    list.resize(size / sizeof(WCHAR));
    if (RegQueryValueExW(key, kRenameValue, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size) !=
        ERROR_SUCCESS)
      list.clear();
    list.resize(size / sizeof(WCHAR));
  }
  const std::u16string updated = AppendPendingRename(list, source, target);
  // The terminators are part of the string, so its size already counts them.
  status = RegSetValueExW(key, kRenameValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(updated.data()),
                          static_cast<DWORD>(updated.size() * sizeof(WCHAR)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
  return status == ERROR_SUCCESS;
}

bool CcncUpgrade::RegisterFile(CbyteBuf& record) {
  CstrBuf name, path, install;
  if (!ReadBareName(record, name)) return false;
  cnc::GetInstallFolder(install);
  JoinExpanded(path, install.GetText(), name.GetText());
  // Registering runs the library's code: only one this session put there.
  if (!m_Installed.count(Folded(name.GetText()))) {
    LogFileError(ERROR_ACCESS_DENIED, u"Refused registering file", path.GetText(), nullptr, nullptr);
    return false;
  }
  if (CallDllRegisterServer(path.GetText())) return true;
  LogFileError(GetLastError(), u"Error registering file", path.GetText(), nullptr, nullptr);
  return false;
}

void CcncUpgrade::ShowProgress(CbyteBuf& record) {
  const LONG position = record.ReadLong();
  CstrBuf text(record.ReadString(u""));
  m_Progress.SetPos(position);
  m_Progress.SetText(text.GetText());
}

// Compares folded text, then walks the parts. With a product key P, "P" and "P\a\b" pass; "P2\a"
// shares the prefix but fails for want of a backslash after it; "P\" and "P\a\\b" fail on an empty
// part.
bool CcncUpgrade::IsProductKeyPath(HKEY root, const WCHAR* path) {
  if (root != HKEY_LOCAL_MACHINE || !path) return false;
  const std::u16string key = Folded(path), product = Folded(kProductKey);
  if (key.compare(0, product.size(), product) != 0) return false;
  if (key.size() == product.size()) return true;
  if (key[product.size()] != u'\\') return false;
  // Every part below the product's key names a subkey of it.
  size_t start = product.size() + 1;
  for (;;) {
    const size_t end = key.find(u'\\', start);
    const std::u16string part = key.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string::npos) return false;
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

// Reads sets of four fields to the end of the item, so nothing can follow this record in it. A
// refused key fails the record, but the sets after it are still written.
bool CcncUpgrade::WriteRegistry(CbyteBuf& record) {
  bool ok = true;
  CapiReg reg;
  while (record.More()) {
    const LONG rootValue = record.ReadLong();
    CstrBuf path(record.ReadString(u"")), name(record.ReadString(u"")), data(record.ReadString(u""));
    // Sign extension matters in a 64-bit process: HKEY_LOCAL_MACHINE is itself defined as a
    // sign-extended 32-bit value, and a zero-extended one would not compare equal.
    HKEY root = reinterpret_cast<HKEY>(static_cast<intptr_t>(rootValue));
    if (!IsProductKeyPath(root, path.GetText())) {
      LogFileError(ERROR_ACCESS_DENIED, u"Refused registry key", path.GetText(), u"value", name.GetText());
      ok = false;
      continue;
    }
    // Write failures are not reported: the server cannot mend them.
    reg.SetValue(root, path.GetText(), name.GetText(), data.GetText(), REG_SZ);
  }
  return ok;
}
