// One TCP connection between two programs of the system, driven by its own
// worker thread: the worker reads and parses what arrives according to the
// protocol mode, keeps the link alive, runs the connection states and pumps the
// send queue; everything is reported to the owner window as message 1025
// (WM_USER + 1, wParam event, lParam value).
//
// Protocol modes: 0 raw, 1 text lines, 2 records, 3 full protocol. In modes 2
// and 3 the stream is payload bytes and commands: FF followed by a command byte
// other than FF is a command, FF FF is one payload byte. Arguments after a
// command byte are never escaped.
//
// The connecting side (Connect, the hello) and the answering side live in
// derived classes.
#pragma once

#include <atomic>

#include "common/CList.h"
#include "common/CThread.h"
#include "common/CapiMutex.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "net/CioSktCrypt.h"
#include "net/CioSktSecurity.h"
#include "net/CsktCache.h"
#include "net/CsktRequests.h"
#include "platform/com/Guid.h"
#include "platform/net/Winsock.h"
#include "platform/window/Window.h"

class CsktBase : public CThread {
 public:
  // The owner window's message.
  static constexpr UINT kEventMessage = WM_USER + 1;

  enum Event : LONG {
    kEventClosed = 0,
    kEventReady = 1,
    kEventNeedCredentials = 2,
    kEventSecurityFailed = 3,
    kEventKeyExchangeFailed = 4,
    kEventReceived = 5,
    kEventSocketError = 6,
    kEventRequest = 7,
    kEventUnknownCommand = 8,
    kEventParameters = 9,
    kEventRefused = 10,  // 11, 12, 13: the refusal reasons that have their own event
    kEventPeerReady = 14,
    kEventFileReceived = 15,
    kEventEndMarker = 16,
  };

  enum State : LONG {
    kStateClosed = 0,
    kStateCreate = 1,
    kStateConnect = 4,
    kStateConnecting = 5,
    kStateHandshake = 6,
    kStateParameters = 7,
    kStateHandshakeRecv = 8,
    kStateReady = 9,
    kStateRefusing = 11,
    kStateFailure = 12,
  };

  enum Mode : LONG { kModeRaw = 0, kModeLines = 1, kModeRecords = 2, kModeProtocol = 3 };

  // Command bytes of the framing.
  static constexpr BYTE kEscape = 0xFF;
  static constexpr BYTE kCmdRecordStart = 0xF1;
  static constexpr BYTE kCmdClose = 0xF3;
  static constexpr BYTE kCmdEndMarker = 0xEF;
  static constexpr BYTE kCmdPeerReady = 0xEE;
  static constexpr BYTE kCmdDataBlock = 0xED;
  static constexpr BYTE kCmdQuery = 0xEC;
  static constexpr BYTE kCmdResend = 0xEB;
  static constexpr BYTE kCmdDropOutgoing = 0xEA;
  static constexpr BYTE kCmdAck = 0xE9;
  static constexpr BYTE kCmdDropIncoming = 0xE8;
  static constexpr BYTE kCmdRestart = 0xE3;
  static constexpr BYTE kCmdRequest = 0xD2;

  // One read takes at most this many bytes, less what was carried over. No
  // line, record or command may grow past it.
  static constexpr LONG kRecvAreaSize = 48299;
  static constexpr LONG kDataTrailerSize = 22;
  static constexpr DWORD kDefaultBlockSize = 16000;
  static constexpr DWORD kRoundMs = 25;
  static constexpr DWORD kKeepAliveMs = 15000;
  static constexpr DWORD kHelloTimeoutMs = 45000;
  static constexpr DWORD kSendLockMs = 3000;
  static constexpr DWORD kPoolLockMs = 5000;
  static constexpr DWORD kAddressCheckMs = 1000;
  static constexpr DWORD kQueryAfterMs = 2000;
  static constexpr LONG kMaxInFlight = 6;
  static constexpr int kMaxSavedAddresses = 50;

  // The owner keeps the handle variable; the link only reads it.
  explicit CsktBase(HWND* owner);
  ~CsktBase() override;
  CsktBase(const CsktBase&) = delete;
  CsktBase& operator=(const CsktBase&) = delete;

  // ---- Virtual operations (after CThread's) ----
  unsigned long EntryPoint() override;
  using CThread::StartThread;
  // True makes the next pass enter state 12.
  virtual bool CheckFailure();
  virtual void Close(bool clearCaches, bool linger, bool noWait);
  // Starts the connect; the connecting side's.
  virtual bool Connect();
  // The handshake parser of states 6 and 8.
  virtual bool Parse();
  virtual void SetState(LONG state);
  // One read into the receive area.
  virtual bool Recv();
  // The connecting side's hello, run when the state becomes 6.
  virtual void SendHello();

  // ---- Operations ----
  bool CreateSocket(bool setState4, bool startWinsock);
  // Queues a message: raw, as a record of mode 2 or as a block transfer.
  bool Send(DWORD type, const BYTE* bytes, LONG n, bool raw = false);
  bool SendFile(const WCHAR* path, bool keepName);
  bool SendNamedItem(LONG code, const WCHAR* name, CbyteBuf& data);
  // Writes the bytes to the socket at once.
  bool SendRaw(const BYTE* bytes, LONG n);
  // A transfer control record FF F1 FF code with its arguments (mode 3 only).
  bool SendControl(BYTE code, LONG a, LONG b);
  void SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password);
  CbyteBuf* GetSendBuffer();
  void ReleaseSendBuffer(CbyteBuf* buffer);
  void PostEvent(LONG event, LONG value);
  // One pass of the state machine.
  void Step();
  bool CheckLink();
  bool CheckSocketError();
  // Hands what was read to the parser of the protocol mode.
  void ReadDispatch();
  bool StartWinsock();
  void StopWinsock();
  // Hands bytes to the parser of the mode as one read would; returns how many
  // were taken (at most the room left in the receive area).
  LONG Feed(const BYTE* bytes, LONG n);

  // ---- Configuration and state (owner) ----
  LONG GetState() const { return m_nState.load(); }
  LONG GetKind() const { return m_nKind; }
  void SetKind(LONG kind) { m_nKind = kind; }
  LONG GetMode() const { return m_nMode; }
  void SetMode(LONG mode) { m_nMode = mode; }
  SOCKET GetSocket() const { return m_socket; }
  bool IsPeerReady() const { return m_bPeerReady.load(); }
  void SetSendClose(bool on) { m_bSendClose = on; }
  void SetWatchAddresses(bool on) { m_bWatchAddresses = on; }
  void SetProgressWindow(HWND window) { m_hProgress = window; }
  LONG GetBlockSize() const { return m_nBlockSize; }
  void SetBlockSize(LONG n) { m_nBlockSize = n; }
  DWORD GetSessionNumber() const { return m_dwSessionNumber; }
  void SetSessionNumber(DWORD n) { m_dwSessionNumber = n; }
  CsktCache& Incoming() { return m_incoming; }
  CsktCache& Outgoing() { return m_outgoing; }
  CsktRequests& Requests() { return m_requests; }
  CioSktSecurity& Security() { return m_security; }
  LONG GetSendBufferCount();

 protected:
  // The result of a command handler: argument bytes used, or one of these.
  static constexpr LONG kNeedMore = -1;  // arguments not all read yet
  static constexpr LONG kStopRead = -2;  // drop the rest of this read
  // Walks the unparsed bytes of the receive area: payload bytes (FF FF
  // unescaped) go to the payload, every command to `onCommand(code, args,
  // available)`. What cannot be parsed yet is carried over to the next read.
  template <class F>
  void ParseFrames(F&& onCommand);
  // Appends to the payload; a payload that would outgrow the receive area is
  // a protocol error that breaks the link (false).
  bool AddPayload(const BYTE* bytes, LONG n);
  // The peer broke the protocol: event 6 (WSAEMSGSIZE) and state 12.
  void ProtocolError(const char* where);
  void ParseLines();
  void ParseRecords();
  void ParseTransfer();
  // Handlers of the transfer parser.
  LONG OnDataBlock(const BYTE* args, LONG available);
  LONG OnQuery(const BYTE* args, LONG available);
  LONG OnRequest(const BYTE* args, LONG available);
  void DropItem(CsktCache& cache, DWORD id, bool incoming);
  // The send queue: one pump pass, and one data block of an item.
  void PumpTransfers();
  bool SendBlock(CsktHeader* item, LONG index);
  bool QueueRaw(const BYTE* bytes, LONG n);
  bool SendFramed(const BYTE* bytes, LONG n);
  // Writes a built record and gives the buffer back to the pool.
  bool SendBuffer(CbyteBuf* buffer);
  // The local address of the socket, for the address-table check.
  bool StoreLocalAddress();
  void WaitConnect();
  bool IsLinkUpState() const;
  static bool Passed(DWORD deadline);
  void LogLinkError(const char* method, const WCHAR* text);

  HWND* m_phOwner;
  SOCKET m_socket;
  sockaddr_in m_localAddress;
  HWND m_hProgress;
  std::atomic<LONG> m_nBlocksInFlight;
  BYTE m_bPeerBuildFamily;
  LONG m_nScreenWidth;
  LONG m_nScreenHeight;
  LONG m_nKind;
  std::atomic<LONG> m_nState;
  LONG m_nMode;
  bool m_bWatchAddresses;
  LCID m_lcid;
  std::atomic<DWORD> m_dwDeadline;
  LONG m_nBlockSize;
  std::atomic<DWORD> m_dwLastSend;
  DWORD m_dwSessionNumber;
  DWORD m_dwNextAddressCheck;
  DWORD m_dwHelloDeadline;
  bool m_bOwnWinsock;
  bool m_bEncryptionOn;
  std::atomic<bool> m_bClosing;
  bool m_bFreshStart;
  bool m_bParameterFlag;
  bool m_bRedirected;
  std::atomic<bool> m_bPeerReady;
  bool m_bSendClose;
  GUID m_guid;
  CstrBuf m_strGuid;
  CstrBuf m_strHost;
  CstrBuf m_strTheme;
  CbyteBuf m_payload;
  CList<CbyteBuf> m_sendBuffers;
  CbyteBuf m_argReader;
  CsktCache m_incoming;
  CsktCache m_outgoing;
  CsktRequests m_requests;
  CioSktSecurity m_security;
  DWORD m_adwSavedAddresses[kMaxSavedAddresses];
  LONG m_nSavedAddresses;
  LONG m_nBytesRead;
  LONG m_nCarried;
  BYTE m_abRecv[kRecvAreaSize];
  CioSktCrypt m_crypt;
  CapiMutex m_sendLock;
  LONG m_nWinsockStarts;
  CbyteBuf m_lineBuffer;
  CbyteBuf m_addressTable;
  // Counts closes, so that a parser whose command closed the link stops
  // instead of carrying stale bytes into the next connection.
  std::atomic<LONG> m_nCloses;
};
