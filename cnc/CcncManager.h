// The node's main object: the hidden window "VexloCNC" that other programs
// post to (1524 quit, 1594 management call-back, 1595 client upgrade), the
// three timers (transfer-folder jobs every second, the session sweep every
// 250 ms while sessions exist, the network watch every second), and the
// start and stop order of the services around them. One per process, on the
// program's only UI thread.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cnc/CcncLink.h"
#include "cnc/CcncListen.h"
#include "cnc/CioDiscovery.h"
#include "common/CstrBuf.h"
#include "interfaces/NodeWindow.h"
#include "platform/window/Reentry.h"
#include "platform/window/Window.h"

class CapiReg;

// The node's window messages, an interface other programs post to.
namespace cnc {
inline constexpr const WCHAR* kWindowTitle = nodewire::kWindowTitle;
inline constexpr UINT kMsgQuit = nodewire::kMsgQuit;
inline constexpr UINT kMsgCallback = nodewire::kMsgCallback;
inline constexpr UINT kMsgUpgrade = nodewire::kMsgUpgrade;
inline constexpr UINT kMsgFirstApp = 1524, kMsgLastApp = 1614;
inline constexpr UINT kMsgTray = 1125;
inline constexpr UINT_PTR kTimerJobs = 1, kTimerSweep = 2, kTimerNetwork = 3;
inline constexpr UINT kJobsMs = 1000, kSweepMs = 250, kNetworkMs = 1000;
inline constexpr int kDefaultNodePort = 21096;
inline constexpr int kDefaultUpgradePort = 21098;
// Messages taken between two entries of the transfer folder, at most.
inline constexpr int kServedBetweenEntries = 50;
}  // namespace cnc

class CcncEvents {
 public:
  virtual ~CcncEvents() = default;
  // An accepted connection; false refuses it (the listener then closes it).
  virtual bool OnAccept(SOCKET, const WCHAR*) { return false; }
};

class CcncManager : public CcncEvents {
 public:
  CcncManager() = default;
  ~CcncManager() override;
  CcncManager(const CcncManager&) = delete;
  CcncManager& operator=(const CcncManager&) = delete;

  // "-install": runs the lines of "Autorun.inf" beside the program, one
  // program after the other; only programs of the program's own folder start.
  void RunInstall(const WCHAR* commandLine);
  // "-callback -IP=a.b.c.d -Port=n": posts 1594 to a running node.
  static void PostCallback(const WCHAR* commandLine);
  // "-upgrade=apps -server=<address as unsigned decimal> -port=n": posts 1595
  // to the own window.
  void PostUpgrade(const WCHAR* commandLine);
  // Address (network order, INADDR_NONE for a text that is no address) and
  // port of the options; false when none names an address.
  static bool ParseCallback(const WCHAR* commandLine, ULONG& address, ULONG& port);
  static bool ParseUpgrade(const WCHAR* commandLine, ULONG& address, ULONG& port);

  // The window, the network services and the timers; true when the window exists.
  bool Start();
  // The reverse order of Start; safe to call twice.
  void Stop();

  virtual LRESULT ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  // The network watch: a CRC of the local IPv4 addresses; a change restarts
  // discovery (and, with `starting`, only records the first value).
  void CheckNetworkChange(bool starting);
  void RestartNetwork();

  // Timer 1: the jobs dropped into the transfer folder (CAB to the installer,
  // BDF to the device-management library, XDB replacing the database).
  void ProcessTempFolder();
  void InstallCAB(const WCHAR* path);
  void InstallBDF(const WCHAR* path);
  // Puts a dropped database in the place of the application database in one
  // rename; when that fails both files stay and the failure is logged.
  void ReplaceDatabase(const WCHAR* path);

  // A connection the listener took from an allowed address becomes a
  // management session.
  bool OnAccept(SOCKET socket, const WCHAR* peer) override;
  // Message 1594: a management session to the server at the address
  // (network order); port 0 is the node port. Only an allowed server is
  // called.
  void OpenCallbackSession(ULONG address, ULONG port);
  // Message 1595: an upgrade session to the server at the address (network
  // order); port 0 is the upgrade port.
  void OpenUpgradeSession(ULONG address, ULONG port);
  // Timer 2: deletes the sessions that ended, were refused or stalled; true
  // while sessions remain.
  bool SweepSessions();
  // Ends every session (a network restart, the stop).
  void CloseSessions();
  size_t SessionCount() const { return m_Sessions.size(); }
  CcncListen& Listener() { return m_Listen; }

  // Listener and discovery on one local address (network order) instead of
  // all of them; set before Start.
  void SetBindAddress(ULONG address) {
    m_Listen.SetBindAddress(address);
    m_Discovery.SetBindAddress(address);
    m_bBindSet = true;
  }

  HWND GetHwnd() const { return m_hWnd; }
  const WCHAR* GetTempDir() const { return m_strTempDir.GetText(); }
  int GetNodePort() const { return m_nNodePort; }
  const WCHAR* GetDeviceGuid() const { return m_strGuid.GetText(); }
  DWORD GetNetworkChecksum() const { return m_dwNetworkCrc; }
  CioDiscovery& Discovery() { return m_Discovery; }
  bool TempFolderUsable() const { return m_bTempUsable; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  bool CreateMainWindow();
  void ReadDeviceGuid();
  void PrepareFolders();
  // One entry of the transfer folder; true when the folder must be listed
  // again from its start.
  bool RunJob(const WCHAR* name);
  // Deletes a dropped entry whose job is done; one that cannot be deleted
  // (read-only, a folder) is named in the log and set aside, not taken again.
  void DeleteTakenJob(const WCHAR* path);
  // A dropped entry whose job failed, kept aside as "<name>.failed" so that it
  // is not taken again each second; one that cannot be renamed either (its
  // failure is in the log already) is passed over for the rest of the run.
  void KeepFailedJob(const WCHAR* path);
  // Logs the last error with "what: path".
  static void LogEntryFailure(const WCHAR* what, const WCHAR* path);
  // Passes the transfer-folder entry at `path` over while it stays there.
  void SkipEntry(const WCHAR* path);
  // Logs (and prints) why the management listener does not listen.
  void ReportNoListener(CapiReg& reg);
  void OnTimer(UINT_PTR id);
  // Whether the node is to stop: WM_QUIT, or the Exit message, waits.
  bool QuitWaiting() const;
  // Between two entries of the transfer folder: serves what came meanwhile.
  void ServeBetweenEntries();
  void OnAppMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool StartWinsock();
  void StopWinsock();

  void AddSession(std::unique_ptr<CcncLink> session);
  // The one way out of the session list, for the sweep (`all` false: the
  // finished ones) and for CloseSessions (all of them). A session whose code
  // is running further down the stack is never deleted under it: CloseSessions
  // only drops its link, and a later sweep deletes it.
  void ReleaseSessions(bool all);
  // For the re-entry injector: what other programs and servers may deliver
  // at any of the node's pumps.
  void OfferOutsideEvents();
  // Whether an upgrade session is open and not finished, or its code still runs.
  bool UpgradeRunning() const;

  HWND m_hWnd = nullptr;
  CcncListen m_Listen;
  CioDiscovery m_Discovery;
  // Every management and upgrade session; removing one deletes it.
  std::vector<std::unique_ptr<CcncLink>> m_Sessions;
  CstrBuf m_strGuid;
  CstrBuf m_strTempDir;
  DWORD m_dwNetworkCrc = 0;
  int m_nNodePort = cnc::kDefaultNodePort;
  bool m_bTempUsable = false;
  bool m_bNetworkStarted = false;
  bool m_bJobBusy = false;
  bool m_bSweepBusy = false;
  bool m_bBindSet = false;  // a job pumps messages (progress popup): timer 1 must not re-enter
  // Transfer-folder entries no job can take nor rename (names as listed): a
  // retry each second would block the window thread and flood the log.
  std::set<std::u16string> m_SkippedEntries;
  // For the re-entry injector: a file another program drops in the transfer folder.
  int m_nDropped = 0;
  vx::reentry::Registrations m_reentry;
};
