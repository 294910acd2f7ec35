#include "cnc/CioDiscovery.h"

#include <cstring>

#include "cnc/CapiReg.h"
#include "cnc/CceAssetId.h"
#include "cnc/CncAccess.h"
#include "common/CmWinCE.h"
#include "platform/kernel/Sync.h"
#include "platform/base/Utf16.h"

std::atomic<CioDiscovery*> CioDiscovery::s_pRunning{nullptr};

namespace {
constexpr char kRequest[] = "Vexlo>CNC";
constexpr char kReply[] = "CNC>Vexlo";
constexpr DWORD kStopWaitMs = 5000;
}  // namespace

CioDiscovery::CioDiscovery() {
  CapiReg reg;
  const LONG port = reg.GetValue(HKEY_LOCAL_MACHINE, kProductKey, u"CNCPort");
  m_nPort = static_cast<USHORT>(port > 0 && port < 65536 ? port : kDefaultPort);
  WSADATA data;
  m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  // An address that names nothing binds nowhere (the bind fails), as the
  // listener's does: never every address in its place.
  cnc::GetBindAddress(m_nBindAddress);
  m_nPlatform = CmWinCE::PlatformCode();
  m_strProcessor.SetText(CmWinCE::ProcessorName());
  char host[kHostUnits] = {};
  if (gethostname(host, kHostUnits - 1) == 0) m_strHost.SetText(Utf8ToUtf16(host).c_str());
}

CioDiscovery::~CioDiscovery() {
  Stop();
  if (m_bStarted) WSACleanup();
}

void CioDiscovery::SetHostName(const WCHAR* name) {
  // At most 99 units, as the host name's buffer holds with its terminator.
  std::u16string text(name ? name : u"");
  if (text.size() > kHostUnits - 1) text.resize(kHostUnits - 1);
  m_strHost.SetText(text.c_str());
}

void CioDiscovery::Start() { StartThread(); }

void CioDiscovery::Stop() { TerminateThread(kStopWaitMs); }

bool CioDiscovery::BuildAnswer(const BYTE* datagram, int length, const WCHAR* assetText, CbyteBuf& answer) const {
  answer.Empty();
  // Exactly the request text, with at most one byte after it; case matters.
  if (!datagram || length < kRequestLength || length > kMaxRequest) return false;
  if (std::memcmp(datagram, kRequest, kRequestLength) != 0) return false;
  answer.WriteRaw(kReply, kRequestLength);
  answer.WriteString(assetText);
  answer.WriteShort(m_nPlatform);
  answer.WriteString(m_strProcessor.GetText());
  answer.WriteString(m_strHost.GetText());
  return true;
}

bool CioDiscovery::Answer() {
  TIMEVAL wait{0, 100};
  vx_fd_set readable;
  FD_ZERO(&readable);
  FD_SET(m_Socket, &readable);
  if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return false;
  // One byte more than a request may have, so that a longer datagram shows as too long.
  BYTE buffer[kMaxRequest + 1];
  sockaddr_in from{};
  int fromLength = sizeof(from);
  const int n = recvfrom(m_Socket, reinterpret_cast<char*>(buffer), sizeof(buffer), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0 || n > kMaxRequest) return false;
  CstrBuf asset;
  CceAssetId id;
  id.GetText(asset);  // read afresh each time, so a changed identifier shows at once
  CbyteBuf answer;
  if (!BuildAnswer(buffer, n, asset.GetText(), answer)) return false;
  sendto(m_Socket, reinterpret_cast<const char*>(answer.GetBuffer()), answer.GetLength(), 0,
         reinterpret_cast<const sockaddr*>(&from), sizeof(from));
  return true;
}

unsigned long CioDiscovery::EntryPoint() {
  if (s_pRunning.load()) return static_cast<unsigned long>(-1);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return static_cast<unsigned long>(-1);
  m_Socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(m_nPort);
  local.sin_addr.s_addr = m_nBindAddress;
  if (m_Socket == INVALID_SOCKET ||
      bind(m_Socket, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    if (m_Socket != INVALID_SOCKET) closesocket(m_Socket);
    m_Socket = INVALID_SOCKET;
    WSACleanup();
    return static_cast<unsigned long>(-1);
  }
  CioDiscovery* none = nullptr;
  if (!s_pRunning.compare_exchange_strong(none, this)) {
    closesocket(m_Socket);
    m_Socket = INVALID_SOCKET;
    WSACleanup();
    return static_cast<unsigned long>(-1);
  }
  // One answer per pass, then a second's wait: at most one request a second.
  while (WaitForSingleObject(m_hStopEvent, static_cast<int>(kPassMs)) == WAIT_TIMEOUT) Answer();
  s_pRunning.store(nullptr);
  closesocket(m_Socket);
  m_Socket = INVALID_SOCKET;
  WSACleanup();
  return 0;
}
