// The connecting side of a link: it takes its host and port from a
// connection string (or from its owner: the fixed address of a debugging
// link), brings up a dial-up or cellular connection first when the string
// asks for one, connects, shakes hands, follows redirects and fails when the
// device resumed from suspend, so that its owner rebuilds it. The caches
// live in this object and so survive every reconnect its owner makes.
#pragma once

#include "common/CstrBuf.h"
#include "net/CsktBase.h"

// What the connecting side asks of the device it runs on: the two remote
// (dial-up or cellular) connections it may bring up first, and whether the
// device resumed from suspend. The program gives the implementation over the
// device's connection and power services; without one there is no remote
// connection to bring up and no resume to notice.
class CsktDevice {
 public:
  // Connection statuses, as the device's connection services report them.
  enum Status { kFailed = 0, kConnected = 1, kConnecting = 2, kDisconnected = 3 };
  virtual ~CsktDevice() = default;
  // Remote connection 0 (first) or 1 (second): bind it; its status; connect; hang up.
  virtual bool InitRemote(int which) = 0;
  virtual int RemoteStatus(int which) = 0;
  // A connect may take minutes (the link's worker waits in it); a hang-up from
  // another thread meanwhile must not wait for it.
  virtual int ConnectRemote(int which, const WCHAR* name, const WCHAR* user, const WCHAR* password) = 0;
  virtual void DisconnectRemote(int which) = 0;
  // Whether the device resumed from suspend since the last look; never waits.
  virtual bool CheckResumed() = 0;
};

class CsktClient : public CsktBase {
 public:
  // Fields of the connection string (attributes; the value is the host index).
  enum ConnectField {
    kFieldHosts = 1,
    kFieldWatchAddresses = 3,
    kFieldPort = 4,
    kFieldScriptPort = 5,
    kFieldFirstRemote = 10,  // then 11, 12, 13: name, user, password
    kFieldSecondRemote = 20,  // then 21, 22, 23
  };
  static constexpr LONG kDefaultPort = 21098;
  static constexpr LONG kScriptServerPort = 21097;  // kind 5
  static constexpr DWORD kConnectTimeoutMs = 3000;

  struct DialSettings {
    bool use = false;
    CstrBuf name;
    CstrBuf user;
    CstrBuf password;
  };

  explicit CsktClient(HWND* owner);
  ~CsktClient() override;

  // Kind, full protocol, locale (0: the user's default), the GUID text and
  // the theme when given; makes the socket. The owner then sets state 4 and
  // starts the worker.
  bool Open(LONG kind, LCID locale, const WCHAR* guidText, const WCHAR* theme);
  // A new connection string: its first host is taken.
  void Reconnect(const WCHAR* connectionString);
  // Moves to the next host of the connection string (after the last, the
  // first again) with its port, address watch and remote connections.
  void ParseConnectString();
  // Host and port set by the owner; the connection string is not read
  // (the host is locked) until the next Reconnect.
  void SetFixedAddress(const WCHAR* host, LONG port);
  bool IsHostLocked() const { return m_bFixedAddress; }
  // The current host resolved (a dotted address, else the first address of
  // its name; network order) and its port; false when the name is unknown.
  bool GetServer(ULONG& address, LONG& port) const;

  // The device's services (not owned; null: none).
  void SetDevice(CsktDevice* device) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_pDevice = device;
  }
  LONG GetHostIndex() const { return m_nHostIndex; }
  const DialSettings& GetDialSettings(int i) const { return m_dial[i == 0 ? 0 : 1]; }
  // The owner's own dial setting (0 the first, else the second); like a fixed
  // address it keeps the connection string from replacing what is set.
  void SetDialSettings(int i, bool use, const WCHAR* name, const WCHAR* user, const WCHAR* password);

  bool CheckFailure() override;
  void Close(bool clearCaches, bool linger, bool noWait) override;
  bool Connect() override;
  bool Parse() override;
  // Disconnects the second, then the first remote connection.
  void HangUp();

 private:
  // False when the link was closed while the network came up.
  bool BringUpNetwork();
  // Takes the current host of the connection string with the port, address
  // watch and remote connections the link's kind reads there.
  void TakeHost();
  // Runs a long wait of the worker's pass (a dial) with the pass lock let
  // go, so that the owner's close and configuration never wait for it.
  template <class F>
  void OutsidePass(F&& wait);
  static bool ResolveHost(const WCHAR* host, ULONG& address);

  LONG m_nHostIndex;
  CstrBuf m_strConnect;
  bool m_bFixedAddress;
  DialSettings m_dial[2];
  CsktDevice* m_pDevice;
  DWORD m_dwNextResumeCheck;
};
