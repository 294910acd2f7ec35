// The discovery responder: a management server finds nodes by sending
// "Vexlo>CNC" (plus at most one byte) to the node port over UDP; each node
// answers from that port with "CNC>Vexlo", its asset identifier, platform
// code, processor name and host name (common record encoding). A worker
// thread owns the socket and answers at most one request per second; one
// responder runs per process.
#pragma once

#include <atomic>

#include "common/CThread.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/net/Winsock.h"

class CioDiscovery : public CThread {
 public:
  static constexpr int kDefaultPort = 21096;
  static constexpr int kRequestLength = 9;
  // A request longer than this does not fit the receive buffer and is dropped.
  static constexpr int kMaxRequest = 10;
  static constexpr int kHostUnits = 100;
  static constexpr DWORD kPassMs = 1000;

  // Reads the node port (`CNCPort`, 0 or missing gives 21096) and the bind
  // address (`CNCBindAddress`, all local addresses when missing), fills the
  // platform code, processor and host name.
  CioDiscovery();
  ~CioDiscovery() override;

  unsigned long EntryPoint() override;
  void Start();
  // Signals the worker and waits up to 5000 ms for it to end.
  void Stop();
  // One receive-and-answer step; true when an answer was sent.
  bool Answer();

  // The answer to a datagram; false (and `answer` empty) when the datagram
  // is not a request. `assetText` is the identifier text ("Error" when none).
  bool BuildAnswer(const BYTE* datagram, int length, const WCHAR* assetText, CbyteBuf& answer) const;

  void SetPort(USHORT port) { m_nPort = port; }
  USHORT GetPort() const { return m_nPort; }
  // Network byte order; INADDR_ANY for every local address.
  void SetBindAddress(ULONG address) { m_nBindAddress = address; }
  void SetHostName(const WCHAR* name);
  // Whether the worker has its socket bound (the responder of the process).
  bool Listening() const { return s_pRunning.load() == this; }

 private:
  SOCKET m_Socket = INVALID_SOCKET;
  USHORT m_nPort = kDefaultPort;
  ULONG m_nBindAddress = 0;
  int m_nPlatform = 0;
  CstrBuf m_strProcessor;
  CstrBuf m_strHost;
  bool m_bStarted = false;  // WSAStartup of the constructor, matched in the destructor
  static std::atomic<CioDiscovery*> s_pRunning;
};
