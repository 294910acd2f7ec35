#include "cnc/CcncManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "cnc/CapiReg.h"
#include "cnc/CcncMdm.h"
#include "cnc/CcncSession.h"
#include "cnc/CcncUpgrade.h"
#include "cnc/CncAccess.h"
#include "cnc/CncFiles.h"
#include "common/CSafeArray.h"
#include "common/ui/CATLProgress.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmCrc32.h"
#include "common/CmIPC.h"
#include "platform/base/Utf16.h"
#include "platform/com/Guid.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/window/Reentry.h"
#include "platform/window/WindowObject.h"
#include "platform/window/WindowPos.h"

namespace {

constexpr const WCHAR* kClass = u"VexloCNCWindow";

std::vector<std::u16string> Split(std::u16string_view text, char16_t at) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == at) {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

std::u16string Trimmed(const std::u16string& s) {
  const size_t a = s.find_first_not_of(u' ');
  if (a == std::u16string::npos) return u"";
  return s.substr(a, s.find_last_not_of(u' ') - a + 1);
}

// Name and value of "name=value" (a value holding another '=' is cut there).
std::pair<std::u16string, std::u16string> NameValue(const std::u16string& segment) {
  auto parts = Split(segment, u'=');
  return {parts[0], parts.size() > 1 ? parts[1] : u""};
}

ULONG Decimal(const std::u16string& text) {
  return static_cast<ULONG>(std::strtoul(Utf16ToUtf8(text).c_str(), nullptr, 10));
}

}  // namespace

bool CcncManager::ParseCallback(const WCHAR* commandLine, ULONG& address, ULONG& port) {
  address = port = 0;
  const auto segments = Split(commandLine ? commandLine : u"", u'-');
  for (size_t i = 1; i < segments.size(); ++i) {
    auto [name, value] = NameValue(segments[i]);
    value = Trimmed(value);
    if (WStrCmpI(name.c_str(), u"IP") == 0) address = inet_addr(Utf16ToUtf8(value).c_str());
    if (WStrCmpI(name.c_str(), u"Port") == 0) port = Decimal(value);
  }
  return address != 0;
}

bool CcncManager::ParseUpgrade(const WCHAR* commandLine, ULONG& address, ULONG& port) {
  address = port = 0;
  for (const auto& segment : Split(commandLine ? commandLine : u"", u' ')) {
    const auto [name, value] = NameValue(segment);
    if (WStrCmpI(name.c_str(), u"-server") == 0) address = Decimal(value);
    if (WStrCmpI(name.c_str(), u"-port") == 0) port = Decimal(value);
  }
  return address != 0;
}

void CcncManager::PostCallback(const WCHAR* commandLine) {
  HWND node = FindWindowW(nullptr, cnc::kWindowTitle);
  ULONG address = 0, port = 0;
  if (node && ParseCallback(commandLine, address, port)) PostMessageW(node, cnc::kMsgCallback, address, port);
}

void CcncManager::PostUpgrade(const WCHAR* commandLine) {
  ULONG address = 0, port = 0;
  if (m_hWnd && ParseUpgrade(commandLine, address, port)) PostMessageW(m_hWnd, cnc::kMsgUpgrade, address, port);
}

namespace {

// The node's own program as a device path.
std::u16string OwnProgram() {
  WCHAR self[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return self;
}

// The node's own folder as a device path, with its closing backslash.
std::u16string OwnFolder() {
  const std::u16string path = OwnProgram();
  return path.substr(0, path.find_last_of(u"\\/") + 1);
}

// The host program a line of the list names, when it lies in the node's own
// folder; empty for anything else. A bare name would otherwise be looked up on
// the search path too, and a folder elsewhere is not part of the installation.
// The node itself is no program of the list: "-install" again would never end.
std::string ProgramInFolder(const std::u16string& folder, const std::u16string& program) {
  const size_t cut = program.find_last_of(u"\\/");
  if (cut != std::u16string::npos &&
      (cut + 1 != folder.size() || WStrNCmpI(program.c_str(), folder.c_str(), folder.size()) != 0))
    return {};
  const std::string host = vx::DeviceToLinuxPath((folder + program.substr(cut + 1)).c_str());
  if (host.empty() || host == vx::DeviceToLinuxPath(OwnProgram().c_str())) return {};
  return vx::FindProgram(Utf8ToUtf16(host)) == host ? host : std::string();
}

// One line of the list: the program and its options ("program" options, or
// program options).
bool SplitInstallLine(const std::u16string& text, std::u16string& program, std::u16string& options) {
  if (text.empty()) return false;
  const bool quoted = text[0] == u'"';
  const size_t close = quoted ? text.find(u'"', 1) : text.find(u' ');
  program = text.substr(quoted ? 1 : 0, close == std::u16string::npos ? std::u16string::npos : close - (quoted ? 1 : 0));
  options = close == std::u16string::npos ? u"" : text.substr(close + 1);
  return !program.empty();
}

void LogInstallFailure(DWORD error, const std::u16string& program, const std::u16string& options) {
  CmErrorInfo record;
  record.number = static_cast<LONG>(error);
  record.AddDetail(u"SysAutoRun: failed to start", program.c_str(), false);
  record.AddDetail(u"options", options.c_str(), false);
  g_IPC.LogError(record);
}

// Starts one program of the list and waits until it ends.
void RunInstallProgram(const std::u16string& folder, const std::u16string& program, const std::u16string& options) {
  const std::string host = ProgramInFolder(folder, program);
  if (host.empty()) return LogInstallFailure(ERROR_FILE_NOT_FOUND, program, options);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The program's name leads the command line, so that every option word
  // reaches it as an argument.
  std::u16string commandLine = u"\"" + program + u"\" " + options;
  const std::u16string application = Utf8ToUtf16(host);
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return LogInstallFailure(GetLastError(), program, options);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
}

}  // namespace

void CcncManager::RunInstall(const WCHAR*) {
  // Installation media start the node as "Autorun.exe" beside "Autorun.inf";
  // whatever the program is called, the list is the file beside it.
  const std::u16string folder = OwnFolder();
  const std::u16string list = folder + u"Autorun.inf";
  CioFile file;
  if (!file.Open(list.c_str(), OPEN_EXISTING)) {
    CmErrorInfo record;
    record.number = static_cast<LONG>(GetLastError());
    record.AddDetail(u"SysAutoRun: no program list", list.c_str(), false);
    g_IPC.LogError(record);
    return;
  }
  CstrBuf line;
  std::u16string program, options;
  while (file.ReadLine(line))
    if (SplitInstallLine(line.GetText(), program, options)) RunInstallProgram(folder, program, options);
}

CcncManager::~CcncManager() { Stop(); }

bool CcncManager::CreateMainWindow() {
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return false;
  m_hWnd = CreateWindowExW(0, kClass, cnc::kWindowTitle, WS_BORDER, 0, 0, 1, 1, nullptr, nullptr, nullptr, this);
  return m_hWnd != nullptr;
}

void CcncManager::ReadDeviceGuid() {
  // The settings file's GUID, made and stored once for the whole device: the
  // client or the engine starting beside the node reads back the same one.
  g_Common.GetDeviceGuid(u"%USERDATA%\\Vexlo5\\Client.ini", m_strGuid);
}

void CcncManager::PrepareFolders() {
  for (const WCHAR* folder : {u"%USERDATA%\\Vexlo5\\temp\\", u"%APPDATA%\\Vexlo5\\temp\\"}) {
    CstrBuf path(folder);
    CioFile::CreateFolders(path);
  }
  m_strTempDir.SetText(u"%APPDATA%\\Vexlo5\\Temp");
  CioFile::ExpandPath(m_strTempDir);
  const DWORD attributes = GetFileAttributesW(m_strTempDir.GetText());
  m_bTempUsable = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (!m_bTempUsable) m_bTempUsable = CreateDirectoryW(m_strTempDir.GetText(), nullptr) != FALSE;
  if (!m_bTempUsable) {
    CmErrorInfo record(static_cast<LONG>(GetLastError()), u"cannot create 'temp' subdirectory");
    g_IPC.LogError(record);
  }
}

bool CcncManager::Start() {
  if (m_hWnd) return true;
  if (!CreateMainWindow()) return false;
  CapiReg reg;
  const LONG port = reg.GetValue(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort");
  m_nNodePort = port > 0 && port < 65536 ? port : cnc::kDefaultNodePort;
  PrepareFolders();
  ReadDeviceGuid();
  CheckNetworkChange(true);
  StartWinsock();
  if (!m_bBindSet) {
    // The listener and the discovery responder keep to one address.
    ULONG address = INADDR_NONE;
    cnc::GetBindAddress(address);
    SetBindAddress(address);
  }
  if (!m_Listen.Start(this, m_nNodePort)) ReportNoListener(reg);
  m_Discovery.SetPort(static_cast<USHORT>(m_nNodePort));
  m_Discovery.Start();
  if (m_bTempUsable) SetTimer(m_hWnd, cnc::kTimerJobs, cnc::kJobsMs, nullptr);
  SetTimer(m_hWnd, cnc::kTimerNetwork, cnc::kNetworkMs, nullptr);
  OfferOutsideEvents();
  return m_hWnd != nullptr;
}

namespace {

// A port of 127.0.0.1 that nobody listens on now: that of a server that is down.
USHORT PortNobodyListensOn() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int n = sizeof a;
  const bool bound = s != INVALID_SOCKET && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  if (s != INVALID_SOCKET) closesocket(s);
  return bound ? ntohs(a.sin_port) : 0;
}

// A management server connects to the port and goes again before its hello.
bool ConnectAndGo(ULONG address, USHORT port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address == 0 || address == INADDR_NONE ? htonl(INADDR_LOOPBACK) : address;
  to.sin_port = htons(port);
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  closesocket(s);
  return connected;
}

}  // namespace

void CcncManager::OfferOutsideEvents() {
  // Any program may drop a data file into the transfer folder at any moment.
  m_reentry.Add("node: new entry in the transfer folder", [this] {
    if (!m_bTempUsable) return false;
    CstrBuf name, path;
    name.Format(u"dropped-%d.dat", ++m_nDropped);
    path.BuildPath(false, m_strTempDir.GetText(), name.GetText());
    CioFile file;
    static constexpr char kLine[] = "item,count\r\nA17,2\r\n";
    return file.Open(path.GetText(), CREATE_ALWAYS) && file.Write(kLine, sizeof kLine - 1);
  });
  // The installer asks the node to quit while a data file's or a cab's
  // outcome popup pumps.
  m_reentry.Add("node: the installer's quit (1524)", [this] {
    return m_bJobBusy && m_hWnd && PostMessageW(m_hWnd, cnc::kMsgQuit, 0, 0) != FALSE;
  });
  // "-callback" started by a server's remote command, and the client asking
  // for an upgrade, post at any moment; the server they name may be down.
  m_reentry.Add("node: a management call-back from another program (1594)", [this] {
    const USHORT port = PortNobodyListensOn();
    return m_hWnd && port && PostMessageW(m_hWnd, cnc::kMsgCallback, htonl(INADDR_LOOPBACK), port) != FALSE;
  });
  m_reentry.Add("node: a client's upgrade request (1595)", [this] {
    const USHORT port = PortNobodyListensOn();
    return m_hWnd && port && PostMessageW(m_hWnd, cnc::kMsgUpgrade, htonl(INADDR_LOOPBACK), port) != FALSE;
  });
  m_reentry.Add("node: a new management connection", [this] {
    return m_Listen.GetSocket() != INVALID_SOCKET &&
           ConnectAndGo(m_Listen.GetBindAddress(), static_cast<USHORT>(m_Listen.GetPort()));
  });
}

void CcncManager::ReportNoListener(CapiReg& reg) {
  const DWORD error = GetLastError();
  CstrBuf port;
  port.Format(u"%d", m_nNodePort);
  CmErrorInfo record(static_cast<LONG>(error), u"Management listener not started: no management server can connect");
  record.AddDetail(u"port", port.GetText(), false);
  record.AddDetail(u"CNCBindAddress", reg.GetText(HKEY_LOCAL_MACHINE, kProductKey, cnc::kBindValue), false);
  // Started from a shell, the node says it there too: it has no window.
  std::fprintf(stderr, "VexloNode: %s\n", Utf16ToUtf8(record.description.GetText()).c_str());
  g_IPC.LogError(record);
}

void CcncManager::Stop() {
  m_reentry.Clear();
  if (m_hWnd) {
    for (UINT_PTR id : {cnc::kTimerJobs, cnc::kTimerSweep, cnc::kTimerNetwork}) KillTimer(m_hWnd, id);
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
  m_Listen.Stop();
  m_Discovery.Stop();
  CloseSessions();
  StopWinsock();
}

bool CcncManager::StartWinsock() {
  if (m_bNetworkStarted) return true;
  WSADATA data;
  m_bNetworkStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  return m_bNetworkStarted;
}

void CcncManager::StopWinsock() {
  if (!m_bNetworkStarted) return;
  WSACleanup();
  m_bNetworkStarted = false;
}

void CcncManager::CheckNetworkChange(bool starting) {
  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, TRUE);
  std::vector<BYTE> buffer(std::max<ULONG>(size, sizeof(MIB_IPADDRTABLE)));
  size = static_cast<ULONG>(buffer.size());
  auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
  DWORD crc = 0;
  if (GetIpAddrTable(table, &size, TRUE) == NO_ERROR)
    for (DWORD i = 0; i < table->dwNumEntries; ++i) crc = CmCrc32(&table->table[i].dwAddr, 4, crc);
  if (crc == m_dwNetworkCrc) return;
  m_dwNetworkCrc = crc;
  if (!starting) RestartNetwork();
}

void CcncManager::RestartNetwork() {
  m_Listen.Close();
  m_Discovery.Stop();
  CloseSessions();
  StopWinsock();
  StartWinsock();
  m_Listen.OpenSocket();
  m_Discovery.Start();
}

void CcncManager::AddSession(std::unique_ptr<CcncLink> session) {
  m_Sessions.push_back(std::move(session));
  if (m_hWnd) SetTimer(m_hWnd, cnc::kTimerSweep, cnc::kSweepMs, nullptr);
}

bool CcncManager::OnAccept(SOCKET socket, const WCHAR*) {
  try {
    auto session = std::make_unique<CcncSession>();
    session->AttachAccepted(m_hWnd, socket, m_strGuid.GetText(), GetTickCount());
    // A session that could not start is in the list all the same: the sweep
    // deletes it, and the socket with it.
    AddSession(std::move(session));
    return true;
  } catch (...) {
    return false;
  }
}

void CcncManager::OpenCallbackSession(ULONG address, ULONG port) {
  if (address == 0) return;
  // The call-back reaches only a server the node would accept from.
  if (!cnc::IsPeerAllowed(address)) {
    const BYTE* a = reinterpret_cast<const BYTE*>(&address);
    CstrBuf text;
    text.Format(u"%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    CmErrorInfo record(static_cast<LONG>(WSAEACCES), u"Management call-back refused");
    record.AddDetail(u"server", text.GetText(), false);
    g_IPC.LogError(record);
    return;
  }
  auto session = std::make_unique<CcncSession>();
  session->ConnectOut(m_hWnd, address, static_cast<USHORT>(port ? port : static_cast<ULONG>(m_nNodePort)),
                      m_strGuid.GetText());
  AddSession(std::move(session));
}

bool CcncManager::UpgradeRunning() const {
  for (const auto& session : m_Sessions)
    // A finished upgrade whose records are still running (its server went at
    // one of their pumps) still owns the transfer folder's names.
    if (dynamic_cast<const CcncUpgrade*>(session.get()) && (!session->IsFinished() || session->IsRunning()))
      return true;
  return false;
}

void CcncManager::OpenUpgradeSession(ULONG address, ULONG port) {
  if (address == 0) return;
  // Two upgrades at once would share the received file and the transfer
  // folder's names, each installing what the other received: the second is
  // refused while the first runs.
  if (UpgradeRunning()) {
    CmErrorInfo record(static_cast<LONG>(ERROR_BUSY), u"Upgrade refused: another upgrade is running");
    g_IPC.LogError(record);
    return;
  }
  // The upgrade server is the client's own host server, which the client
  // names; what its records may do is limited by the session itself.
  auto session = std::make_unique<CcncUpgrade>();
  session->Connect(m_hWnd, address, static_cast<USHORT>(port ? port : static_cast<ULONG>(cnc::kDefaultUpgradePort)),
                   m_strGuid.GetText());
  AddSession(std::move(session));
}

bool CcncManager::SweepSessions() {
  if (m_bSweepBusy) return true;
  m_bSweepBusy = true;
  ReleaseSessions(false);
  m_bSweepBusy = false;
  if (m_Sessions.empty() && m_hWnd) KillTimer(m_hWnd, cnc::kTimerSweep);
  return !m_Sessions.empty();
}

void CcncManager::CloseSessions() { ReleaseSessions(true); }

void CcncManager::ReleaseSessions(bool all) {
  // One session at a time leaves the list before it is deleted: its
  // destructor may show a box that dispatches messages, and a sweep, a
  // restart or a new session that comes in there finds the list whole.
  for (;;) {
    const auto last = std::find_if(m_Sessions.rbegin(), m_Sessions.rend(), [all](const auto& session) {
      return !session->IsRunning() && (all || session->IsFinished());
    });
    if (last == m_Sessions.rend()) break;
    std::unique_ptr<CcncLink> session = std::move(*last);
    m_Sessions.erase(std::next(last).base());
    session->TerminateThread(1000);
    session.reset();
  }
  // A session whose code is under way further down the stack (it pumps
  // messages, and this came in there) only loses its link now; the sweep
  // deletes it once that code has returned.
  if (all)
    for (auto& session : m_Sessions) session->Drop();
}

void CcncManager::OnTimer(UINT_PTR id) {
  if (id == cnc::kTimerJobs) ProcessTempFolder();
  if (id == cnc::kTimerSweep) SweepSessions();
  if (id == cnc::kTimerNetwork) CheckNetworkChange(false);
}

bool CcncManager::QuitWaiting() const {
  MSG msg;
  return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) ||
         (m_hWnd && PeekMessageW(&msg, m_hWnd, cnc::kMsgQuit, cnc::kMsgQuit, PM_NOREMOVE));
}

void CcncManager::ProcessTempFolder() {
  if (m_bJobBusy || !m_bTempUsable) return;
  m_bJobBusy = true;
  CstrBuf pattern;
  pattern.BuildPath(false, m_strTempDir.GetText(), u"*");
  std::set<std::u16string> listed;
  bool restart = true;
  bool quitting = false;
  while (restart && !quitting) {
    restart = false;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(pattern.GetText(), &entry);
    if (find == INVALID_HANDLE_VALUE) break;
    do {
      listed.insert(entry.cFileName);
      // Each job may take seconds (a data file shows its outcome for 2.5 s):
      // a stop asked meanwhile is obeyed now, and the rest waits for the next start.
      quitting = QuitWaiting();
      if (quitting) break;
      restart = RunJob(entry.cFileName);
      ServeBetweenEntries();
    } while (!restart && FindNextFileW(find, &entry));
    FindClose(find);
  }
  if (quitting) {
    m_bJobBusy = false;
    return;  // not every entry was listed: what was passed over is kept as it is
  }
  // An entry passed over that is gone now: a new drop of that name is a new job.
  std::erase_if(m_SkippedEntries, [&listed](const std::u16string& name) { return listed.count(name) == 0; });
  m_bJobBusy = false;
}

void CcncManager::ServeBetweenEntries() {
  // A management request that came while the entry under way had the library
  // waited for it (the library serves one request at a time); it is served
  // now, before the next entry takes the library again, so that it waits for
  // one entry and not for the whole folder. A new connection, the sweep and a
  // stop come in here too.
  MSG msg;
  for (int i = 0; i < cnc::kServedBetweenEntries && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the main loop, after the folder has let go
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The folder's walk stays this call's own: the jobs timer cannot start
  // another one under it.
  VX_INVARIANT(m_bJobBusy);
}

bool CcncManager::RunJob(const WCHAR* name) {
  if (m_SkippedEntries.count(name)) return false;
  const WCHAR* dot = WStrRChr(name, u'.');
  const WCHAR* extension = dot ? dot + 1 : u"";
  const bool cab = WStrCmpI(extension, u"CAB") == 0, bdf = WStrCmpI(extension, u"BDF") == 0;
  if (!cab && !bdf && WStrCmpI(extension, u"XDB") != 0) return false;
  CstrBuf path;
  path.BuildPath(false, m_strTempDir.GetText(), name);
  if (GetFileAttributesW(path.GetText()) == INVALID_FILE_ATTRIBUTES) {
    // Gone since the listing: nothing to do. Any other failure is a name the
    // device's paths refuse ("what?.bdf" copied in by a host's tool), which
    // no job and no rename can ever reach.
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      LogEntryFailure(u"Transfer folder entry cannot be opened", path.GetText());
      SkipEntry(path.GetText());
    }
    return false;
  }
  if (cab) {
    InstallCAB(path.GetText());
    DeleteTakenJob(path.GetText());
    return true;  // the installer may have changed the folder
  }
  if (bdf)
    InstallBDF(path.GetText());
  else
    ReplaceDatabase(path.GetText());
  return false;
}

void CcncManager::LogEntryFailure(const WCHAR* what, const WCHAR* path) {
  CmErrorInfo record;
  record.number = static_cast<LONG>(GetLastError());
  record.AddDetail(what, path, false);
  g_IPC.LogError(record);
}

void CcncManager::SkipEntry(const WCHAR* path) {
  // The entry's name as listed: the path after the folder and its separator.
  CstrBuf folder;
  folder.BuildPath(false, m_strTempDir.GetText(), u"");
  std::u16string_view name(path);
  name.remove_prefix(std::min(name.size(), static_cast<size_t>(folder.GetLength())));
  m_SkippedEntries.emplace(name);
}

void CcncManager::ReplaceDatabase(const WCHAR* path) {
  CstrBuf database;
  g_Common.GetDatabasePath(database);
  CioFile::ExpandPath(database);
  CreateFoldersOf(database.GetText());
  // One rename over the old file: the database is either the old one or the
  // new one, never gone.
  if (MoveFileExW(path, database.GetText(), MOVEFILE_REPLACE_EXISTING)) return;
  CmErrorInfo record;
  record.number = static_cast<LONG>(GetLastError());
  record.AddDetail(u"Error replacing the application database", database.GetText(), false);
  record.AddDetail(u"with", path, false);
  g_IPC.LogError(record);
  KeepFailedJob(path);
}

void CcncManager::DeleteTakenJob(const WCHAR* path) {
  if (DeleteFileW(path)) return;
  LogEntryFailure(u"Installation package could not be deleted", path);
  KeepFailedJob(path);
}

void CcncManager::KeepFailedJob(const WCHAR* path) {
  CstrBuf kept(path);
  kept.Append(u".failed");
  if (!MoveFileExW(path, kept.GetText(), MOVEFILE_REPLACE_EXISTING)) SkipEntry(path);
}

void CcncManager::InstallBDF(const WCHAR* path) {
  CbyteBuf request;
  request.WriteByte(mdm::kInstallBdf);
  request.WriteString(path);
  CSafeArray reply;
  CcncMdm library;
  library.Execute(request, reply);
  CbyteBuf answer;
  if (reply.GetArray()) answer.WriteSafeArrayBytes(reply.GetArray());
  answer.ReadByte();
  if (answer.ReadBool(false)) {
    DeleteTakenJob(path);
    return;
  }
  CmErrorInfo record;
  const WCHAR* message = answer.ReadString(u"");
  if (message && message[0]) record.AddDetail(u"BDF processing error", message, false);
  g_IPC.LogError(record);
  // A data file that did not install is not lost: it stays for another try.
  KeepFailedJob(path);
}

void CcncManager::InstallCAB(const WCHAR* path) {
  // The Windows CE installer; where it is not on the search path (this
  // system) the package cannot be started and nothing else happens.
  // The installer's name leads the command line: its words after the first
  // are the arguments the installer sees.
  CstrBuf line;
  line.Format(u"wceload /noui  \"%s\"", path);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(u"wceload", line.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return;
  CATLProgress popup;
  if (popup.Create(nullptr, u"Installing Vexlo", 0, 100, false)) {
    popup.Show(false);
    popup.SetText(u"Processing installation image...");
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  if (popup.GetHwnd()) ShowWindow(popup.GetHwnd(), SW_HIDE);
  if (exitCode == 0) return;
  // Rejected without its dialogs: once more with them.
  line.Format(u"wceload \"%s\"", path);
  if (CreateProcessW(u"wceload", line.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
}

void CcncManager::OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == cnc::kMsgQuit) PostQuitMessage(0);
  if (message == cnc::kMsgCallback) OpenCallbackSession(static_cast<ULONG>(wParam), static_cast<ULONG>(lParam));
  if (message == cnc::kMsgUpgrade) OpenUpgradeSession(static_cast<ULONG>(wParam), static_cast<ULONG>(lParam));
}

LRESULT CcncManager::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
  }
  if (message >= cnc::kMsgFirstApp && message <= cnc::kMsgLastApp) {
    OnAppMessage(message, wParam, lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK CcncManager::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = vx::win::WindowObject<CcncManager>(hwnd, message, lParam);
  // No notification area on this system: the tray icon is not added at
  // WM_CREATE, as where the shell has none.
  if (!self || message == WM_CREATE) return message == WM_CREATE ? 0 : DefWindowProcW(hwnd, message, wParam, lParam);
  return self->ProcessWindowMessage(hwnd, message, wParam, lParam);
}
