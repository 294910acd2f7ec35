/*
 * Sends one ICMP echo request and polls a socket until the matching reply arrives or the time-out
 * passes. Start stores the parameters and either calls Ping on the caller's thread or starts the
 * worker, whose EntryPoint calls the same Ping and posts the result. Both threads use the same
 * members without a lock, so Start and the destructor stop a running worker before those members
 * change or go away.
 */
#include "net/CioPing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/CapiUC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/net/Icmp.h"
#include "platform/net/Winsock.h"

namespace {

constexpr BYTE kEchoRequest = 8;
constexpr BYTE kEchoReply = 0;
constexpr DWORD kReadPauseMs = 50;
constexpr int kMinIpHeader = 20;

void PutBig16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v & 0xFF);
}

USHORT Big16(const BYTE* p) { return static_cast<USHORT>((p[0] << 8) | p[1]); }

}  // namespace

CioPing::CioPing() : m_dwTimeout(kDefaultTimeout), m_hWnd(nullptr), m_uMsg(0), m_bCancel(false) {}

CioPing::~CioPing() { StopWorker(); }

void CioPing::StopWorker() {
  if (!StillRunning()) return;
  m_bCancel = true;
  // The worker reads at most 50 ms apart and waits on the stop event between
  // reads, so it ends promptly (a host-name lookup under way is waited out).
  TerminateThread(INFINITE);
  // Cleared only after the worker has ended; left set, it would keep the next run from posting its
  // result.
  m_bCancel = false;
}

bool CioPing::Start(const WCHAR* host, DWORD timeout, HWND window, UINT message) {
  StopWorker();
  if (!m_strHost.SetText(host ? host : u"")) return false;
  m_dwTimeout = timeout;
  m_hWnd = window;
  m_uMsg = message;
  if (!window) return Ping();
  return StartThread();
}

unsigned long CioPing::EntryPoint() {
  const bool answered = Ping();
  if (!m_bCancel) PostMessageW(m_hWnd, m_uMsg, answered ? 1 : 0, 0);
  return 0;
}

bool CioPing::Ping() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const bool answered = PingStarted();
  WSACleanup();
  return answered;
}

bool CioPing::PingStarted() {
  // An empty name would be taken for this device by the name lookup.
  if (m_strHost.IsEmpty(true)) return false;
  int error = 0;
  std::unique_ptr<vx::net::IcmpSocket> sock = vx::net::OpenIcmpSocket(&error);
  if (!sock) return false;

  CapiUC uc;
  const char* name = uc.WideToUtf8(m_strHost.GetText(), -1);
  if (!*name) return false;
  ULONG address = inet_addr(name);
  // INADDR_NONE means the text is no dotted address, so it is looked up as a host name. The
  // address stays in network byte order on both paths.
  if (address == INADDR_NONE) {
    hostent* h = gethostbyname(name);
    if (!h || !h->h_addr_list || !h->h_addr_list[0] || h->h_length != 4) return false;
    std::memcpy(&address, h->h_addr_list[0], 4);
  }

  std::vector<BYTE> request(kBufferSize, 0), reply(kBufferSize, 0);
  // Only the low 16 bits fit the identifier field: process 70000 sends 4464.
  const USHORT id = LOWORD(GetCurrentProcessId());
  const DWORD start = GetTickCount();
  BuildRequest(request.data(), id, start);
  if (sock->Send(request.data(), kRequestSize, address) != 0) return false;

  for (;;) {
    const DWORD elapsed = GetTickCount() - start;  // wraps safely
    if (elapsed >= m_dwTimeout) return false;
    int got = 0;
    uint32_t from = 0;
    const int e = sock->Receive(reply.data(), kBufferSize, &got, &from);
    if (e == 0) {
      if (from == address && CheckReply(reply.data(), got, id)) return true;
      continue;
    }
    // A datagram too big for the buffer is no reply of ours.
    if (e == WSAEMSGSIZE) continue;
    if (e != WSAEWOULDBLOCK) return false;
    // The last wait is cut to the time left: at 980 of 1000 ms it lasts 20 ms, not 50. The
    // difference cannot wrap, because elapsed is below the time-out here.
    if (!Pause(std::min(kReadPauseMs, m_dwTimeout - elapsed))) return false;
  }
}

// Only the worker listens to the stop event and the cancel flag; a ping on the caller's own thread
// just sleeps.
bool CioPing::Pause(DWORD ms) {
  if (GetCurrentThreadId() != m_dwThreadId.load()) {
    Sleep(ms);
    return true;
  }
  if (m_bCancel) return false;
  return ::WaitForSingleObject(m_hStopEvent, ms) != WAIT_OBJECT_0 && !m_bCancel;
}

void CioPing::BuildRequest(BYTE* out, USHORT id, DWORD tick) {
  out[0] = kEchoRequest;
  out[1] = 0;
  out[2] = out[3] = 0;
  PutBig16(out + 4, id);
  PutBig16(out + 6, 0);
  PutBig16(out + 8, static_cast<USHORT>(tick >> 16));
  PutBig16(out + 10, static_cast<USHORT>(tick & 0xFFFF));
  std::memset(out + 12, 0x45, kRequestSize - 12);
  // The checksum goes in last, computed over the finished packet while its own field still holds
  // zero.
  PutBig16(out + 2, vx::net::InternetChecksum(out, kRequestSize));
}

bool CioPing::CheckReply(const BYTE* datagram, int len, USHORT id) {
  if (!datagram || len < kMinIpHeader) return false;
  // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and a 20-byte
  // header, so at least 28 bytes must have arrived.
  const int header = (datagram[0] & 0x0F) * 4;
  if ((datagram[0] >> 4) != 4 || header < kMinIpHeader || len < header + 8) return false;
  const BYTE* icmp = datagram + header;
  return icmp[0] == kEchoReply && Big16(icmp + 4) == id && Big16(icmp + 6) == 0;
}
