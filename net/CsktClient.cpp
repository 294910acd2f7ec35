#include "net/CsktClient.h"

#include <cstring>
#include <string>

#include "common/CmDynArray.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Thread.h"

CsktClient::CsktClient(HWND* owner)
    : CsktBase(owner), m_nHostIndex(0), m_bFixedAddress(false), m_pDevice(nullptr), m_dwNextResumeCheck(0) {
  m_bOwnWinsock = true;
}

CsktClient::~CsktClient() {
  // The worker calls this class's overrides: it stops before they go.
  TerminateThread(INFINITE);
}

bool CsktClient::Open(LONG kind, LCID locale, const WCHAR* guidText, const WCHAR* theme) {
  VX_DCHECK_THREAD(m_ownerThread);
  // A running worker would read the mode and the socket as they change.
  VX_DCHECK(!StillRunning());
  try {
    m_nKind = kind;
    m_nMode = kModeProtocol;
    // The port field of the connection string depends on the kind: a string
    // taken before the kind was known is read again for this one.
    if (!m_bFixedAddress && m_nHostIndex > 0) TakeHost();
    m_lcid = locale ? locale : GetUserDefaultLCID();
    // A connection the owner opens anew is tried at once.
    RetryNow();
    if (theme) SetTheme(theme);
    if (guidText && *guidText) {
      GUID guid{};
      const std::u16string text(guidText);
      if (vx::guid_detail::ParseGuid(text.data(), text.size(), guid)) SetGuid(guid);
    }
    CreateSocket(false, true);
    return m_socket != INVALID_SOCKET;
  } catch (...) {
    return false;
  }
}

void CsktClient::Reconnect(const WCHAR* connectionString) {
  VX_DCHECK_THREAD(m_ownerThread);
  m_strConnect.SetText(connectionString ? connectionString : u"");
  m_nHostIndex = 0;
  m_bFixedAddress = false;
  ParseConnectString();
}

void CsktClient::SetFixedAddress(const WCHAR* host, LONG port) {
  VX_DCHECK_THREAD(m_ownerThread);
  SetPeerAddress(host, port);
  m_bFixedAddress = true;
}

void CsktClient::SetDialSettings(int i, bool use, const WCHAR* name, const WCHAR* user, const WCHAR* password) {
  VX_DCHECK_THREAD(m_ownerThread);
  // The worker's connect reads and updates the dial settings.
  auto pass = PassLock();
  DialSettings& dial = m_dial[i == 0 ? 0 : 1];
  dial.use = use;
  dial.name.SetText(name ? name : u"");
  dial.user.SetText(user ? user : u"");
  dial.password.SetText(password ? password : u"");
  m_bFixedAddress = true;
}

void CsktClient::ParseConnectString() {
  VX_DCHECK_THREAD(m_ownerThread);
  if (m_bFixedAddress) return;
  const int hosts = CmDynArray::Shared().DCountIn(m_strConnect.GetBuffer(), kFieldHosts, u'\x0002');
  if (++m_nHostIndex > hosts) m_nHostIndex = 1;
  TakeHost();
}

void CsktClient::TakeHost() {
  // The worker's connect reads and updates the dial settings.
  auto pass = PassLock();
  CmDynArray& dyn = CmDynArray::Shared();
  const WCHAR* text = m_strConnect.GetBuffer();
  const int at = m_nHostIndex;
  auto intAt = [&](int field) { return dyn.GetInt(dyn.Extract(text, field, at, 0), 1, 0); };
  CstrBuf host(dyn.Extract(text, kFieldHosts, at, 0));
  const LONG port = intAt(m_nKind == 5 ? kFieldScriptPort : kFieldPort);
  SetPeerAddress(host.GetLength() > 0 ? host.GetBuffer() : u"localhost",
                 port > 0 ? port : (m_nKind == 5 ? kScriptServerPort : kDefaultPort));
  m_bWatchAddresses = intAt(kFieldWatchAddresses) != 0;
  const int fields[2] = {kFieldFirstRemote, kFieldSecondRemote};
  for (int i = 0; i < 2; ++i) {
    m_dial[i].use = intAt(fields[i]) != 0;
    m_dial[i].name.SetText(dyn.Extract(text, fields[i] + 1, at, 0));
    m_dial[i].user.SetText(dyn.Extract(text, fields[i] + 2, at, 0));
    m_dial[i].password.SetText(dyn.Extract(text, fields[i] + 3, at, 0));
  }
}

template <class F>
void CsktClient::OutsidePass(F&& wait) {
  // Only the worker's own pass holds the lock (once, in EntryPoint); an owner
  // that drives the link without a worker has nothing to let go.
  if (!m_bInPass.load() || GetCurrentThreadId() != m_dwThreadId.load()) {
    wait();
    return;
  }
  m_bInPass = false;
  m_passLock.unlock();
  struct Relock {
    CsktClient& link;
    ~Relock() {
      link.m_passLock.lock();
      link.m_bInPass = true;
    }
  } relock{*this};
  wait();
}

bool CsktClient::BringUpNetwork() {
  if (!m_dial[0].use && !m_dial[1].use) return true;
  // The settings as they are now: the owner may set new ones while a dial runs.
  DialSettings dial[2] = {m_dial[0], m_dial[1]};
  CsktDevice* device = m_pDevice;
  const LONG closes = m_nCloses.load();
  // Only a connection the connection string asks for is dialled: the first
  // unasked would be dialled with no name, user or password.
  m_dial[0].use = dial[0].use = dial[0].use && device && device->InitRemote(0);
  bool second = dial[1].use && device && device->InitRemote(1);
  auto bringUp = [&](int i) -> int {
    const int status = device->RemoteStatus(i);
    if (status != CsktDevice::kFailed && status != CsktDevice::kDisconnected) return CsktDevice::kConnected;
    int result = CsktDevice::kFailed;
    OutsidePass([&] {
      result = device->ConnectRemote(i, dial[i].name.GetBuffer(), dial[i].user.GetBuffer(),
                                     dial[i].password.GetBuffer());
    });
    return result;
  };
  if (dial[0].use && bringUp(0) != CsktDevice::kConnected) second = false;
  if (second && m_nCloses.load() == closes) bringUp(1);
  if (m_nCloses.load() == closes) return true;
  // Closed meanwhile, perhaps before a dial began: its hang-up holds for what came up.
  HangUp();
  return false;
}

bool CsktClient::ResolveHost(const WCHAR* hostText, ULONG& address) {
  const std::string host = Utf16ToUtf8(hostText ? hostText : u"");
  address = inet_addr(host.c_str());
  if (address != INADDR_NONE) return true;
  hostent* entry = gethostbyname(host.c_str());
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return false;
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return true;
}

bool CsktClient::GetServer(ULONG& address, LONG& port) const {
  CstrBuf host;
  GetPeerAddress(host, port);
  return ResolveHost(host.GetBuffer(), address);
}

bool CsktClient::Connect() {
  try {
    // A close while the network came up ends this connect.
    if (!BringUpNetwork()) return false;
    // The owner may pick the next host meanwhile: this connect uses one pair.
    CstrBuf hostText;
    LONG port = 0;
    GetPeerAddress(hostText, port);
    ULONG address = 0;
    if (!ResolveHost(hostText.GetBuffer(), address)) {
      SetState(kStateFailure);
      return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(static_cast<USHORT>(port));
    if (connect(m_socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == SOCKET_ERROR && CheckSocketError())
      return false;
    m_dwDeadline = GetTickCount() + kConnectTimeoutMs;
    SetState(kStateConnecting);
    return true;
  } catch (...) {
    return false;
  }
}

bool CsktClient::CheckFailure() {
  // Once a round, as the rounds always did: the device's check may wait a
  // while for its notice, and passes now also run whenever bytes arrive.
  if (!m_pDevice || !Passed(m_dwNextResumeCheck)) return false;
  m_dwNextResumeCheck = GetTickCount() + kRoundMs;
  // A resume before this link connected broke nothing of it: a link that lay
  // idle meanwhile (a script's server link between sessions) connects afresh.
  // The notices are taken all the same, so that none is left for later.
  const bool resumed = m_pDevice->CheckResumed();
  const LONG state = m_nState.load();
  return resumed && state >= kStateConnecting && state <= kStateRefusing;
}

void CsktClient::Close(bool clearCaches, bool linger, bool noWait) {
  CsktBase::Close(clearCaches, linger, noWait);
  HangUp();
}

void CsktClient::HangUp() {
  if (!m_pDevice) return;
  m_pDevice->DisconnectRemote(1);
  m_pDevice->DisconnectRemote(0);
}

bool CsktClient::Parse() {
  ParseHandshakeReply();
  return true;
}
