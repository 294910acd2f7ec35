// The application shell: the client's application object. It opens the
// system database and its records, chooses between mobile mode (the engine
// "VexloEnv.ioMC" created in this process) and online mode (a host server
// over the link), dispatches every unit of data by its service code, and
// sends the replies to whichever side is active.
//
// Contract:
// - Init(deviceId, options) brings the client up; false when it cannot run
//   (the reason was shown). Shutdown ends the engine (Shutdown, its
//   shut-down steps run to their end, release, unadvise) and the link.
// - InitEngine shuts down, unadvises and releases an engine held from before,
//   then creates, advises and initialises a new one.
// - DispatchRequest(service, bytes): screens (kChanScreen), system-record
//   updates (kChanSysRecord), client synchronisation (kChanSync) and the
//   device services: hosted objects (kChanDeviceObject), GPS (kChanDevice4)
//   and files (kChanDevice7) answer into a buffer the dispatcher sends, the
//   picture (kChanDevice5) and port (kChanDevice11) services answer each
//   record themselves. A request no service takes is logged, never dropped
//   without a trace.
// - UI thread only; engine events arrive on it.
#pragma once

#include <functional>
#include <memory>

#include "client/shell/CappClient.h"
#include "client/shell/CappComHost.h"
#include "client/shell/CappSysRecords.h"
#include "client/shell/CdevCamera.h"
#include "client/shell/CdevFileService.h"
#include "client/shell/CdevGps.h"
#include "client/shell/CdevPortService.h"
#include "client/shell/IappShell.h"
#include "common/Check.h"
#include "interfaces/IioMC.h"
#include "net/CsktClient.h"
#include "net/device/CsktLinkDevice.h"
#include "platform/window/Reentry.h"

class CappEngineSink;

struct CappStartOptions {
  bool batch = false;        // mobile mode when the engine is installed
  int width = 240;           // main window size
  int height = 320;
};

class CappShell : public IappShell, public IappServiceHost {
 public:
  CappShell();
  ~CappShell() override;
  CappShell(const CappShell&) = delete;
  CappShell& operator=(const CappShell&) = delete;

  bool Init(const WCHAR* deviceId, const CappStartOptions& options);
  void Shutdown();

  // ---- Engine host (mobile mode) ----
  bool InitEngine();
  bool AdviseEngineEvents(IioMC* engine);
  void UnadviseEngineEvents();
  // Shuts the held engine down and lets it finish its shut-down steps (for a
  // bounded time) before it is released, the thread's messages running
  // meanwhile.
  void EndEngine();
  void OnEngineEcho(LONG dest, SAFEARRAY* data);
  void OnEngineGetSize(LONG* width, LONG* height);
  IioMC* GetEngine() const { return m_pEngine.Get(); }

  // ---- Dispatch ----
  void DispatchRequest(LONG service, CbyteBuf& request);
  void OnConnectionEvent(LONG code, LONG value);

  // ---- IappShell ----
  void ExitApp(bool askPassword) override;
  void SwitchToMobile() override;
  void SetMobileTarget(const WCHAR* host, LONG port) override;
  bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) override;
  void ResetConnection() override;
  void Reinitialize() override;
  bool Configure() override;
  void HideConnectDialog() override;
  void GoConnect() override;
  // The link's current host resolved (network order) and its port.
  bool GetServer(ULONG& address, LONG& port) const;
  // Asks the node agent to upgrade this device's programs from the server
  // that refused it (event 11 or 12, after the user agreed).
  bool StartUpgrade(LONG code);
  // Asks the server for the objects of this device's profile that changed;
  // without force at most once a day.
  bool StartSync(bool force);
  void SendReply(BYTE service, CbyteBuf& buf, bool raw) override;
  bool WriteSysRecordRaw(LONG kind, const WCHAR* id, const WCHAR* record) override;
  bool IsEngineInstalled() const override { return m_bEngineInstalled; }
  bool SelectSysRecords(LONG kind, CstrBuf& out) override;
  bool ReadSysImage(const WCHAR* name, CbyteBuf& out) override { return m_records.ReadSysRecord(name, out); }
  // Record 0xFF 0xD2 on the link: a length block with the tag and the name.
  void RequestStoreObject(SHORT tag, const WCHAR* name) override;
  // An object's events posted to the main frame: sent when it is still hosted.
  void DeliverComEvent(void* object) override;

  // ---- IappServiceHost ----
  void SendReplyArray(BYTE service, SAFEARRAY* bytes, bool raw) override;
  void SendInputText(const WCHAR* text) override;

  CappClient& Client() { return m_client; }
  CdevPortService& PortService() { return m_ports; }
  CappComHost& ComHost() { return m_com; }
  CappSysRecords& SysRecords() { return m_records; }
  bool IsMobileMode() const { return m_bMobile; }
  bool IsExiting() const { return m_bExiting; }
  // Set once the message loop has ended: a late ExitApp then does nothing.
  void MarkExiting() { m_bExiting = true; }
  // Tests and the headless run see the replies on their way out.
  void SetReplyTap(std::function<void(BYTE service, const BYTE* bytes, LONG n, bool raw)> tap) {
    m_replyTap = std::move(tap);
  }
  // A test may stand in for the engine's creation (null: by ProgID).
  void SetEngineFactory(std::function<IioMC*()> factory) { m_engineFactory = std::move(factory); }
  // The number of system-record updates that failed in this run.
  LONG GetRecordUpdateFailures() const { return m_nRecordFailures; }
  // The link to the host server in online mode (null in mobile mode).
  CsktClient* GetLink() const { return m_link.get(); }
  CuiConnectDialog& ConnectDialog() { return m_connect; }

 private:
  // A start-up failure told in the error log and in the system-error box:
  // the message, then what failed and why.
  void ReportStartFailure(const WCHAR* message, const WCHAR* cause);
  // The system database did not open: made, opened or of another release.
  void ReportDatabaseFailure();
  void SystemRecordUpdate(CbyteBuf& request);
  // Sends a service's reply buffer when it holds data.
  void SendServiceReply(LONG service, CbyteBuf& reply);
  static void LogUnserved(LONG service);
  bool ConnectOnline();
  // Reads the Hosts record and the settings of connecting, makes the link
  // when there is none and gives it the record: the whole record, or the one
  // entry the user picks when auto connect is off and there are several.
  // False when the choice was cancelled (the link is left as it was).
  bool SelectServer();
  // A Hosts record that names at least one server.
  static bool HasHosts(const WCHAR* hosts);
  // The next transfer the link received, taken from the link there is now: a
  // host command dispatched before it may have dropped the link (the switch
  // to mobile mode), and then there is none (null).
  CsktHeader* TakeReceived();
  // A closed or broken link: after the retry deadline the next host is taken.
  void OnLinkLost();
  void OnUpgradeRefusal(LONG code);
  void ShowConnectDialog();
  // Closes the host link, stops its worker and lets it go with its device side.
  void DropLink();
  // The host sends a screen at any moment: its last one again, as it does on a
  // refresh, queued on the link as the link's worker queues what arrives.
  void RegisterLinkArrivals();
  // The same for the engine in this process: its screens.
  void RegisterEngineArrivals();
  // The engine sends the screens (mobile mode) and one came already.
  bool EngineScreenCanCome() const;
  // The engine's last screen shown again, as its tick sends one.
  void ShowEngineScreenAgain();
  // The last whole screen that came, kept for the re-entry injector to send again.
  void KeepLastScreen(LONG type, const CbyteBuf& data);
  static LRESULT CALLBACK HiddenProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND m_hHidden = nullptr;
  CappClient m_client;
  CappSysRecords m_records;
  // The link's device side (remote connections, power watch): made with the
  // link, and gone after it, since the link's worker uses it to the end.
  std::unique_ptr<CsktLinkDevice> m_linkDevice;
  std::unique_ptr<CsktClient> m_link;
  CuiConnectDialog m_connect;
  CstrBuf m_hosts;  // the Hosts record the link rotates through
  CdevGps m_gps;
  CdevFileService m_files;
  CdevPortService m_ports{this};
  CappComHost m_com{this};
  CdevCamera m_camera{this, &m_client, [this] {
                        CstrBuf group;
                        return m_records.GetEnvGroup(CappSysRecords::kEnvNativeCamera, group) && group.IsTrue();
                      }};
  CbyteBuf m_serviceReply;
  vx::ComPtr<IioMC> m_pEngine;
  vx::ComPtr<IConnectionPoint> m_pConnectionPoint;
  DWORD m_dwCookie = 0;
  CappEngineSink* m_pSink = nullptr;
  bool m_bEngineInstalled = false;
  bool m_bMobile = false;
  bool m_bExiting = false;
  bool m_bExitInProgress = false;
  // EndEngine runs: the engine held may not be replaced or ended again.
  bool m_bEndingEngine = false;
  LONG m_nRecordFailures = 0;
  // The database came from another release: the first connection synchronises.
  bool m_bSyncAtFirstConnection = false;
  // The last screen packet the host sent over the link (kept while the re-entry
  // injector is on), and what can reach the shell over it at any moment.
  CbyteBuf m_lastScreen;
  vx::reentry::Registrations m_reentry;
  vx::reentry::Registrations m_engineReentry;
  // EnvProps group 18: 0 never, 1 at every connection, 2 once a day.
  LONG m_nUpdateCheck = 0;
  bool m_bAutoConnect = true;
  CstrBuf m_deviceId;
  CappStartOptions m_options;
  std::function<void(BYTE, const BYTE*, LONG, bool)> m_replyTap;
  std::function<IioMC*()> m_engineFactory;
  // The UI thread, which made the shell: the engine's events, the link's and
  // every request arrive there.
  vx::ThreadAffinity m_affinity;
};
