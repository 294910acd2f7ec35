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
// The handshake records of both sides are here (CsktHandshake.cpp); the
// connecting side's Connect and the Parse of each side live in derived
// classes, which call the handshake parser of their side.
#pragma once

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/CList.h"
#include "common/CThread.h"
#include "common/Check.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "net/CioSktCrypt.h"
#include "net/CioSktSecurity.h"
#include "net/CsktCache.h"
#include "net/CsktMutex.h"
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
    kEventRefused = 10,  // a refusal without an event of its own
    // The refusals that have an event of their own (kRefuseOrder, ...).
    kEventRefusedOrder = 11,
    kEventRefusedVersion = 12,
    kEventRefusedNoUpgrade = 13,
    kEventPeerReady = 14,
    kEventFileReceived = 15,
    kEventEndMarker = 16,
    // Messages queued for the peer were dropped before it took them (the
    // peer refused them, a file could no longer be read, the caches were
    // emptied); the value is how many. A message is delivered, or its
    // owner hears of it.
    kEventTransferDropped = 17,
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
  // Command bytes of the handshake.
  static constexpr BYTE kCmdLevel = 0xE5;
  static constexpr BYTE kCmdPlatform = 0xE4;
  static constexpr BYTE kCmdParameters = 0xE2;
  static constexpr BYTE kCmdKeys = 0xE0;
  static constexpr BYTE kCmdSecurity = 0xDF;
  static constexpr BYTE kCmdAccept = 0xDD;
  static constexpr BYTE kCmdRefuse = 0xE1;
  static constexpr BYTE kCmdRedirect = 0xDC;
  static constexpr BYTE kCmdUpgradeHello = 0xDB;
  // The answering side's session, just before its accept: FF F1 FF DE and a
  // 32-bit number that names the session (no byte of it 0 or 0xFF, so that a
  // device that does not know the record takes its bytes for payload, which
  // the accept's FF F1 empties). A connecting side that sees another number
  // than the session it last spoke with is talking to a new session, which
  // numbers its transfers from the start and holds nothing of ours.
  static constexpr BYTE kCmdSession = 0xDE;

  // The protocol level and software version this build announces and accepts.
  static constexpr BYTE kProtocolLevel = 5;
  static constexpr BYTE kVersion[4] = {5, 0, 8, 15};
  // Platform codes and processor names of the builds, and their build family.
  static constexpr SHORT kPlatformDevice = 22;
  static constexpr SHORT kPlatformDesktop = 101;
  // Refusal reasons (the byte of FF E1).
  enum Refusal : BYTE {
    kRefuseSecurity = 3,
    kRefuseKeys = 4,
    kRefuseOrder = 11,  // sent on the wire as 12
    kRefuseVersion = 12,
    kRefuseNoUpgrade = 13,
  };

  // One read takes at most this many bytes, less what was carried over. No
  // line, record or command may grow past it.
  static constexpr LONG kRecvAreaSize = 48299;
  static constexpr LONG kDataTrailerSize = 22;
  static constexpr DWORD kDefaultBlockSize = 16000;
  static constexpr DWORD kRoundMs = 25;
  // Reads of one pass at most, so that the pump gets its turn between them;
  // a peer with more to send wakes the next pass at once.
  static constexpr int kMaxReadsPerPass = 10;
  // The bytes of whole (raw or framed) items one pass writes one after
  // another, the first item whatever its size, and for how long at most (a
  // slow peer's socket takes them slowly, and the owner may wait for the
  // pass to end).
  static constexpr int64_t kPassBytes = 1024 * 1024;
  static constexpr int64_t kPassWriteUs = 5000;
  // Reads the owner makes at most when it looks for a received item: the
  // bytes it waits for lie in the first; a flood is left to the worker, so
  // that an owner with windows to serve is never held up for long.
  static constexpr int kMaxOwnerReads = 8;
  static constexpr DWORD kKeepAliveMs = 15000;
  static constexpr DWORD kHelloTimeoutMs = 45000;
  static constexpr DWORD kSendLockMs = 3000;
  static constexpr DWORD kPoolLockMs = 5000;
  static constexpr DWORD kAddressCheckMs = 1000;
  static constexpr DWORD kQueryAfterMs = 2000;
  static constexpr LONG kMaxInFlight = 6;
  static constexpr int kMaxSavedAddresses = 50;
  // Events the peer's two-byte commands cause (unknown command, peer ready,
  // end marker) reported to the owner per second at most.
  static constexpr LONG kMaxRepeatedEventsPerSecond = 64;
  // Reconnecting: the first connect after the link was last ready goes at
  // once; each further one waits a delay drawn between half and the whole of
  // a bound that doubles from kRetryFirstMs up to kRetryMaxMs. A fleet of
  // devices then neither hammers a host that is down or restarting nor
  // comes back to it all in the same instant.
  static constexpr DWORD kRetryFirstMs = 500;
  static constexpr DWORD kRetryMaxMs = 15000;
  // The back-off starts over only when the link stayed ready this long: a
  // host that accepts and then drops every connection at once is as good as
  // down, and must not be reconnected to at once every time.
  static constexpr DWORD kRetryResetMs = 5000;
  // The bound of the wait after `attempts` connects without the link becoming ready.
  static DWORD RetryBound(LONG attempts);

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
  // The answer to a device's request: code, name and the item's bytes in a
  // transfer of type 9. A request repeated while its answer still waits
  // unacknowledged is answered by that one (true, nothing added); while the
  // queue holds kMaxQueuedForRequests bytes or more, nothing is added (false:
  // the device asks again for what it still lacks).
  bool SendNamedItem(LONG code, const WCHAR* name, CbyteBuf& data);
  static constexpr LONGLONG kMaxQueuedForRequests = 16LL << 20;
  // Writes the bytes to the socket at once.
  bool SendRaw(const BYTE* bytes, LONG n);
  // A transfer control record FF F1 FF code with its arguments (mode 3 only).
  // While a read is parsed the records wait for its end (m_bGatherControls),
  // and any write made meanwhile takes them first.
  bool SendControl(BYTE code, LONG a, LONG b);
  // Writes the control records gathered, if any.
  bool FlushControls();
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
  // The owner looked for a received item and found none done: what has
  // arrived is read and parsed on the owner's thread, when the link is ready
  // and no pass of its worker runs (never waited for). The bytes then reach
  // the owner without waiting for the worker to wake; the worker's pass that
  // follows finds them read. Only with a worker: without one, whoever drives
  // the link reads.
  void ReadOnOwner();
  // The reads of a ready link, at most `reads`, under the pass lock; how
  // many read something.
  int ReadReady(int reads);
  bool StartWinsock();
  void StopWinsock();
  // Hands bytes to the parser of the mode as one read would; returns how many
  // were taken (at most the room left in the receive area).
  LONG Feed(const BYTE* bytes, LONG n);

  // ---- Configuration and state (owner) ----
  // Setters run on the owner's thread before it starts the worker (or while
  // none runs); the getters of what the worker also writes return copies, so
  // that no owner holds a reference into a value the worker may replace.
  LONG GetState() const { return m_nState.load(); }
  LONG GetKind() const { return m_nKind.load(); }
  void SetKind(LONG kind);
  LONG GetMode() const { return m_nMode; }
  void SetMode(LONG mode);
  SOCKET GetSocket() const { return m_socket.load(); }
  bool IsPeerReady() const { return m_bPeerReady.load(); }
  void SetSendClose(bool on);
  void SetWatchAddresses(bool on) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_bWatchAddresses = on;
  }
  void SetProgressWindow(HWND window);
  // The owner holds the worker while a dialog of its own is up: its rounds
  // then do nothing.
  void SetPaused(bool on) { m_bPause = on; }
  bool IsPaused() const { return m_bPause.load(); }
  // The owner's deadline before a failed connection moves on to the next
  // host: longer while the device's addresses are watched, since an address
  // change is then reported on its own.
  static constexpr DWORD kRetryWindowMs = 5000;
  static constexpr DWORD kRetryWindowWatchedMs = 20000;
  void SetRetryDeadline();
  bool RetryDue() const { return Passed(m_dwRetryDeadline); }
  // The device GUID sent in the parameter block (also its text form, the base
  // name of incoming file transfers).
  void SetGuid(const GUID& guid);
  GUID GetGuid() const;
  CstrBuf GetGuidText() const;
  // Without the owner's word, a link that has numbered no transfer for any
  // peer yet (none accepted it) starts afresh: its numbering starts again,
  // and the peer must not take its transfers for those of its last run.
  void SetFreshStart(bool on) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_bFreshStart = on;
    m_bFreshChosen = true;
  }
  bool GetFreshStart() const { return m_bFreshStart.load(); }
  bool IsRedirected() const { return m_bRedirected.load(); }
  void SetScreenSize(LONG width, LONG height);
  LONG GetScreenWidth() const { return m_nScreenWidth.load(); }
  LONG GetScreenHeight() const { return m_nScreenHeight.load(); }
  void SetTheme(const WCHAR* theme);
  CstrBuf GetTheme() const;
  void SetLocale(LCID lcid) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_lcid = lcid;
  }
  LCID GetLocale() const { return m_lcid.load(); }
  BYTE GetPeerBuildFamily() const { return m_bPeerBuildFamily.load(); }
  // What the hello says about this program's platform; unless set, what the
  // platform identification (CmWinCE) says of this build, with build family 2
  // for the desktop codes (100, 101) and 1 for the others, and whether the node
  // program's file is in the install folder.
  void SetPlatform(SHORT code, const WCHAR* processor, BYTE buildFamily, bool nodeInstalled);
  SHORT GetPeerPlatform() const { return m_nPeerPlatform.load(); }
  // The version the peer's platform record gave, major * 1000000 + minor *
  // 10000 + build * 100 + revision; 0 until one was accepted.
  LONG GetPeerVersion() const { return m_nPeerVersion.load(); }
  CstrBuf GetPeerProcessor() const;
  BYTE GetPeerUpgradeMode() const { return m_bPeerUpgradeMode.load(); }
  // Where the connecting side connects; a redirect (FF DC) replaces both.
  void SetPeerAddress(const WCHAR* host, LONG port);
  CstrBuf GetConnectHost() const;
  LONG GetConnectPort() const;
  // Both as one pair (a redirect replaces them together).
  void GetPeerAddress(CstrBuf& host, LONG& port) const;
  void SetHostText(const WCHAR* text);
  LONG GetBlockSize() const { return m_nBlockSize.load(); }
  void SetBlockSize(LONG n) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_nBlockSize = n;
  }
  DWORD GetSessionNumber() const { return m_dwSessionNumber; }
  void SetSessionNumber(DWORD n) {
    VX_DCHECK_THREAD(m_ownerThread);
    m_dwSessionNumber = n;
  }
  // The worker's next pass comes at once (the owner made room for what the
  // link turned away).
  void WakeWorker() { m_wake.Signal(); }
  CsktCache& Incoming() { return m_incoming; }
  // An incoming transfer was taken (the incoming cache's completion pass,
  // under its lock): a link that remembers its devices keeps it for the
  // device's later sessions (CsktTakenIds).
  void NoteTaken(const CsktCache::Delivered& taken);
  CsktCache& Outgoing() { return m_outgoing; }
  CsktRequests& Requests() { return m_requests; }
  // The security context is the worker's during a handshake: the owner reads
  // it when the worker waits for credentials (event 2).
  CioSktSecurity& Security() { return m_security; }
  LONG GetSendBufferCount();
  // Received data blocks stored so far (each block of a transfer once).
  LONG GetBlocksStored() const { return m_nBlocksStored.load(); }
  // The worker's waits that began by looking at the socket awake, because
  // bytes had come since the wait before.
  LONG GetAwakeLooks() const { return m_nAwakeLooks.load(); }
  // Connects made since the link was last ready.
  LONG GetConnectAttempts() const { return m_nConnectAttempts.load(); }
  // Connects made since the link last stayed ready for kRetryResetMs: the
  // step of the back-off.
  LONG GetRetryLevel() const { return m_nRetryLevel.load(); }
  // The owner's own new start (the user retries, a new connection): the next
  // connect goes at once.
  void RetryNow() {
    m_nConnectAttempts = 0;
    m_nRetryLevel = 0;
  }
  // The link made on one thread and driven from another (its owner window
  // lives there) moves its owner checks with it before the first call.
  void RebindOwner() { m_ownerThread.Rebind(); }

  // ---- The answering side's replies in the handshake ----
  // Attaching once the owner approved: without a security context or session
  // keys configured, the accept at once.
  bool AttachPeer();
  // FF DE with this side's session, FF DD with the fresh-start value the
  // peer sent, and the ready state.
  bool AcceptPeer();
  // FF E1 (reason 11 goes out as 12 unless the link says otherwise; kind 2 in
  // mode 0 gets a text), then the closing state with a 10 s close deadline.
  bool Refuse(BYTE reason);
  // Reason 11 goes out as 11: a peer that is no device (the node's management
  // server) tells a hello out of order from software that needs an upgrade.
  void SetExactRefusals(bool on) { m_bExactRefusals = on; }
  // FF DC: the peer is to connect to another server.
  bool Redirect(const WCHAR* host, LONG port);
  // FF F1 FF E3: the handshake starts over.
  bool SendRestart();
  DWORD GetCloseDeadline() const { return m_dwCloseDeadline.load(); }

  // ---- Security handshake and session keys (CsktSecurityExchange.cpp) ----
  // The answering side's security settings (a U+0004-delimited text): group 1
  // security on, groups 2 to 6 the package (CioSktSecurity), group 11
  // encryption wanted, groups 12 and 13 provider type and session algorithm.
  void SetSecuritySettings(const WCHAR* settings);
  const CstrBuf& GetSecuritySettings() const { return m_strSecuritySettings; }
  LONG GetSecurityKind() const { return m_nSecurityKind; }
  bool IsEncryptionWanted() const { return m_bEncryptionWanted; }
  // The answering side's first DF record; a package that cannot be started
  // refuses with 3 (false).
  bool StartSecurity();
  // The answering side's E0 record; keys that cannot be made refuse with 4 (false).
  bool SendPublicKeys();
  CioSktCrypt& Crypt() { return m_crypt; }
  // Data blocks go under session keys.
  bool IsEncryptionOn() const { return m_bEncryptionOn.load(); }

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
  // The item a block's first arrival makes (0), or the result of the block
  // when it is refused or there is no room for it now.
  LONG CreateIncomingItem(DWORD id, DWORD type, DWORD size, DWORD blockSize, LONG count, LONG index, bool file);
  // The payload of a block checked against its CRC and decrypted (0); a
  // damaged block is asked for again, one that cannot be decrypted restarts
  // the handshake (the parse result then).
  LONG OpenBlock(DWORD crc, DWORD id, LONG index, const BYTE*& bytes, LONG& n);
  // Tells the sender to drop a transfer we do not take.
  void RefuseTransfer(DWORD id);
  // Asks for missing blocks of an incoming transfer, a window at a time:
  // blocks below `end` that are missing, from the first missing one on and
  // at most kMaxInFlight of them, each once in the window. The window moves
  // as its blocks come (AskNext after each one stored), so that what one
  // record of the peer makes us write is bounded whatever it announces.
  void AskMissing(CsktHeader* item, LONG end);
  void AskNext(CsktHeader* item);
  // The peer asked for block `index` of an outgoing transfer (FF EB).
  void ResendOnAsk(CsktHeader* item, LONG index);
  // Drops the incoming transfers that cannot complete (CsktCache::TakeStale)
  // and tells their senders.
  void DropStaleIncoming();
  // Tells the owner that `messages` queued messages went undelivered.
  void ReportDropped(int messages);
  // Asks again for the blocks turned away for want of room, as far as the
  // owner has made room for them since.
  void AskHeldBack();
  LONG OnQuery(const BYTE* args, LONG available);
  LONG OnRequest(const BYTE* args, LONG available);
  void DropItem(CsktCache& cache, DWORD id, bool incoming);
  // Empties both caches. A side that answers then holds nothing of the
  // transfers before: it is a new session to its peer from here on.
  void ClearCaches();
  // Answering sides that serve a device session after session (the host
  // session) remember what each device's sessions took. Set before the
  // worker starts.
  void RememberDevices() { m_bRemembersDevices = true; }
  // The accept's part of it: a device that starts afresh has what its
  // sessions took forgotten; any other has it recalled into this session.
  void RecallTaken(bool fresh);
  // The connecting side's caches as the accept finds them: a new session
  // (another number than the last, FF DE) holds nothing of ours and numbers
  // afresh, so the old session's numbering and its unfinished items go and
  // our unfinished transfers go again from their first block; the same
  // session again: everything held is its own, nothing needs guessing. A
  // server that does not say leaves the guess to the blocks (CheckEarlier).
  void TakeAcceptedSession();
  // After a reconnect: every incoming transfer still unfinished asks for its
  // missing blocks up to the first after those held (AskMissing, a window at
  // a time). The sender may hold
  // some as acknowledged (a break during an earlier ask), or no longer have
  // the transfer at all (it then says to drop it, FF E8): either way the
  // transfer does not wait for ever at the head of the queue.
  void AskMissingBlocks();
  // A number for a session (FF DE): no byte of it 0 or 0xFF.
  DWORD NewSessionNumber();
  // The handshake parsers: the connecting side's (replies of the answering
  // side) and the answering side's (hello and parameters). Derived links call
  // them from Parse.
  // With `acceptOrRefuseOnly` (the node's upgrade link) every other reply
  // command is dropped: an upgrade server redirects nowhere and sets up no
  // security.
  void ParseHandshakeReply(bool acceptOrRefuseOnly = false);
  void ParseHandshakeRequest();
  // The connecting side's upgrade hello (FF F1 FF DB and its block: kind,
  // GUID, platform, processor, install kind), sent raw.
  bool SendUpgradeHello(BYTE installKind);
  // The DF and E0 records: the connecting side's handlers of the answering
  // side's, the answering side's of the connecting side's (argument bytes
  // used, or kNeedMore / kStopRead), and the record they are sent in: FF F1,
  // the token or key blob with 0xFF doubled, FF code, the arguments.
  LONG OnSecurityReply(const BYTE* args, LONG available);
  LONG OnKeysReply(const BYTE* args, LONG available);
  LONG OnSecurityRequest(const BYTE* args, LONG available);
  LONG OnKeysRequest();
  bool SendTokenRecord(BYTE code, const BYTE* token, LONG n, const BYTE* args, LONG argLength);
  // Whether this server holds a client program of the current version for a
  // platform (the answering side's upgrade check); the base holds none.
  virtual bool HoldsClientProgram(SHORT platform, const WCHAR* processor);
  // Whether it holds one of this build's version (the platform check of the
  // hello); by default the same answer.
  virtual bool HoldsCurrentClient(SHORT platform, const WCHAR* processor);
  // An upgrade hello was taken: runs before the accept goes out.
  virtual void OnUpgradeHello();
  // A length-prefixed argument block of a handshake record: its length when
  // complete in `available`, kNeedMore when not yet, or a protocol error.
  LONG BlockArgument(const BYTE* args, LONG available, const char* where);
  // The send queue: one pump pass, and one data block of an item.
  void PumpTransfers();
  // The pump's work under the queue's lock: overdue queries and data blocks;
  // a raw or framed item next in turn is taken out into `whole` (with the
  // queue's clear count) for the caller to write. False: nothing more this pass.
  // `first`: the pass's first look at the queue, the one that warns of a
  // crowded queue (the whole items that follow in the pass look again).
  bool PumpBlocks(LONG closes, std::unique_ptr<CsktHeader>& whole, LONG& clears, bool first);
  bool SendBlock(CsktHeader* item, LONG index);
  bool QueueRaw(const BYTE* bytes, LONG n);
  // After the owner queued n bytes: a small message goes out from the
  // owner's thread at once when no pass of the worker runs and nothing
  // bigger waits before it; anything else wakes the worker.
  void StartPump(LONG n);
  // The bytes of the outgoing queue not sent yet, counted up to `limit`.
  LONG UnsentBytes(LONG limit);
  bool SendFramed(const BYTE* bytes, LONG n);
  // Writes a built record and gives the buffer back to the pool.
  bool SendBuffer(CbyteBuf* buffer);
  // The local address of the socket, for the address-table check.
  bool StoreLocalAddress();
  void WaitConnect();
  // Whether the connect of state 4 may start now (the reconnect back-off);
  // counts the attempt when it may.
  bool ConnectDue();
  // The worker's wait between passes; true when it is to stop.
  bool WaitForWork();
  // SendRaw's write under the send lock.
  bool SendLocked(const BYTE* bytes, LONG n);
  // The first kSocketSpinUs of that wait after bytes came, awake: a
  // WaitResult (kWaitTimeout when nothing came or no look was made).
  int AwaitSocketAwake();
  static constexpr int64_t kSocketSpinUs = 200;
  // After a wake by the socket: true when the owner has read since the wait
  // began and a round has not passed since the last pass, so that no pass
  // is needed now.
  bool ReadTakenByOwner();
  // The end of a worker's pass, still under the pass lock: the pump the
  // owner asked of it.
  void EndPass();
  // An owner that keeps looking for its items unbidden (kPollingLooks looks
  // in a row that no received event asked for, each within kPollingGapUs of
  // the last) counts as polling for kPollingHoldUs after its last look:
  // meanwhile the worker leaves the socket's reads to it. An owner that looks
  // when the received event tells it to is never taken for one. The hold is
  // no longer than the gap: an owner that has not looked for that long has
  // stopped polling, and a stream coming in meanwhile must not wait for it.
  // OwnerPollsFor gives the microseconds left (none: 0 or less).
  static constexpr LONG kPollingLooks = 3;
  static constexpr int64_t kPollingGapUs = 200;
  static constexpr int64_t kPollingHoldUs = kPollingGapUs;
  static constexpr LONG kMaxLookCredits = 1024;
  static int64_t SteadyMicros();
  int64_t OwnerPollsFor();
  // Each look of the owner's that reads (ReadOnOwner).
  void NoteOwnerLook();
  // WaitForWork's wait while a connect is in progress.
  bool WaitConnectable();
  // The writer's wait while the socket takes nothing: at most ms.
  void WaitWritable(DWORD ms);
  bool IsLinkUpState() const;
  // Whether an event may go to the owner now (the peer-caused ones are rate-limited).
  bool AllowRepeatedEvent(LONG event);
  static bool Passed(DWORD deadline);
  // The states the machine knows (Step has a branch or a rest for each).
  static constexpr bool IsKnownState(LONG s) {
    return s == kStateClosed || s == kStateCreate || (s >= kStateConnect && s <= kStateReady) || s == kStateRefusing ||
           s == kStateFailure;
  }
  void LogLinkError(const char* method, const WCHAR* text);

  // Waits (up to kPassLockMs) until no pass of the worker runs; the owner
  // holds it while it changes what a pass reads. A pass that hangs is not
  // waited for beyond the time-out: the caller goes on without the lock.
  std::unique_lock<std::recursive_timed_mutex> PassLock();
  // SetGuid's work, for the owner's call and the worker's parameter block.
  void StoreGuid(const GUID& guid);
  // The processor name of the peer's hello, under the value lock.
  void SetPeerProcessor(const CstrBuf& processor);
  // Replaces the socket (closing the old one) under the send lock.
  void StoreSocket(SOCKET socket);

  // ==== Threading contract ====
  // Two threads touch a link: its owner (the thread that made it, or the one
  // RebindOwner moved it to; it calls the public operations and receives the
  // events) and its worker (EntryPoint: every pass of the state machine runs
  // under m_passLock). Every field belongs to one of the sections below.

  // ---- Owner's configuration ----
  // Set on the owner's thread before the worker starts, or while no pass runs
  // (under the pass lock, or with no worker); the worker only reads them. The
  // hello fills the platform fields that the owner did not set, in a pass.
  vx::ThreadAffinity m_ownerThread;
  HWND* m_phOwner;
  HWND m_hProgress;
  LONG m_nMode;
  bool m_bOwnWinsock;
  bool m_bSendClose;
  DWORD m_dwSessionNumber;
  CstrBuf m_strHost;
  // Tells this link's incoming files apart from those of other links.
  const LONG m_nLinkSerial;
  // The answering side's security configuration (SetSecuritySettings).
  CstrBuf m_strSecuritySettings;
  LONG m_nSecurityKind = 0;
  bool m_bEncryptionWanted = false;
  // The hello's description of this program.
  SHORT m_nPlatform;
  CstrBuf m_strProcessor;
  BYTE m_bBuildFamily;
  bool m_bNodeInstalled;
  bool m_bPlatformSet;

  // ---- Worker's state ----
  // Touched by the worker's passes only. The owner's thread touches them
  // only while no pass runs: under the pass lock (Close, AcceptPeer, a host
  // session's Open) or when no worker runs (Feed, a Step of the owner's).
  sockaddr_in m_localAddress;
  DWORD m_dwNextAddressCheck;
  DWORD m_dwHelloDeadline;
  bool m_bParameterFlag;
  BYTE m_bPeerLevel;
  LONG m_nWinsockStarts;
  CbyteBuf m_payload;
  CbyteBuf m_argReader;
  DWORD m_adwSavedAddresses[kMaxSavedAddresses];
  LONG m_nSavedAddresses;
  // The length of the address table when it was saved (it may exceed 50).
  DWORD m_dwWatchedCount;
  CbyteBuf m_addressTable;
  LONG m_nBytesRead;
  LONG m_nCarried;
  BYTE m_abRecv[kRecvAreaSize];
  CbyteBuf m_lineBuffer;
  // The mode 1 line being gathered is UTF-16 text (its units may span reads).
  bool m_bLineUtf16 = false;
  // The security context and the session keys of the handshake; the owner's
  // credentials go in under the pass lock.
  CioSktSecurity m_security;
  CioSktCrypt m_crypt;
  // Whether the last wait ended on the socket and whether a read followed:
  // a socket that stays readable while no pass reads it (a state that does
  // not read) must not turn the wait into a spin.
  // (The owner's reads set the second too, under the pass lock.)
  bool m_bWokeOnSocket = false;
  std::atomic<bool> m_bReadSinceWake{false};
  // Whether a read since that wait got bytes (AwaitSocketAwake).
  std::atomic<bool> m_bGotBytesSinceWake{false};
  // When the last pass started: a pass runs at least once a round.
  DWORD m_dwLastPass = 0;
  // The owner's read count (m_nOwnerReads) when the last wait began, and
  // whether that wait left the socket to a polling owner and ended by its time.
  LONG m_nOwnerReadsAtWait = 0;
  bool m_bHeldForOwner = false;
  // The rate limit of the peer-caused events, which only the parser posts.
  DWORD m_dwRepeatedWindowStart = 0;
  LONG m_nRepeatedEvents = 0;
  bool m_bRepeatedLogged = false;
  // The session number the answering side's FF DE offered on this connection
  // (0: none yet), taken by the accept that follows; and the number of the
  // session last accepted with one (the connecting side's).
  DWORD m_dwOfferedSession = 0;
  DWORD m_dwPeerSession = 0;
  bool m_bRemembersDevices = false;
  // The answering side's: the first FF EE after an accept asks again for
  // the blocks still missing.
  bool m_bAskAgainDue = false;
  // The blocks held as acknowledged sent again on the peer's asks in the
  // ask window that began at m_dwAskWindowStart (ResendOnAsk; the parser's).
  DWORD m_dwAskWindowStart = 0;
  LONG m_nAskResends = 0;
  // The next look for incoming transfers that cannot complete.
  DWORD m_dwNextStaleLook = 0;
  // No connect of state 4 starts before this tick (after the first attempt).
  DWORD m_dwNextConnect = 0;
  // When the link last became ready (the back-off's reset is measured from it).
  std::atomic<DWORD> m_dwReadySince{0};  // written by the worker, read by whichever thread closes
  // Draws the reconnect delays; seeded apart for every link and device.
  std::minstd_rand m_retryJitter;

  // ---- Shared: atomic ----
  // Written by either thread at any time; each is a value on its own.
  // The socket changes only within a pass or under the pass lock, and under
  // the send lock, so that no writer sends on a closed (perhaps reused) number.
  std::atomic<SOCKET> m_socket;
  std::atomic<LONG> m_nState;
  std::atomic<LONG> m_nKind;
  std::atomic<DWORD> m_dwDeadline;
  std::atomic<DWORD> m_dwLastSend;
  std::atomic<DWORD> m_dwCloseDeadline;
  std::atomic<LONG> m_nBlocksInFlight;
  std::atomic<LONG> m_nBlockSize;
  std::atomic<bool> m_bEncryptionOn;
  std::atomic<bool> m_bClosing;
  std::atomic<bool> m_bPeerReady;
  std::atomic<bool> m_bFreshStart;
  // The connecting side's: no peer accepted the link yet (its numbering is
  // new), the owner chose the fresh start itself, and the last hello's fresh
  // start came from the new numbering alone (its accept then keeps what was
  // queued meanwhile: all of it numbered afresh).
  std::atomic<bool> m_bNumberingNew{true};
  std::atomic<bool> m_bFreshChosen{false};
  std::atomic<bool> m_bFreshOfNumbering{false};
  std::atomic<bool> m_bRedirected;
  std::atomic<bool> m_bExactRefusals{false};
  std::atomic<bool> m_bWatchAddresses;
  std::atomic<DWORD> m_dwRetryDeadline{0};
  // What the peer's hello said (the answering side writes it in a pass).
  std::atomic<LCID> m_lcid;
  std::atomic<LONG> m_nScreenWidth;
  std::atomic<LONG> m_nScreenHeight;
  std::atomic<BYTE> m_bPeerBuildFamily;
  std::atomic<SHORT> m_nPeerPlatform;
  std::atomic<LONG> m_nPeerVersion{0};
  std::atomic<BYTE> m_bPeerUpgradeMode;
  // Counts closes, so that a parser whose command closed the link stops
  // instead of carrying stale bytes into the next connection.
  std::atomic<LONG> m_nCloses;
  std::atomic<LONG> m_nBlocksStored{0};
  std::atomic<LONG> m_nAwakeLooks{0};
  // Connects since the link was last ready (the worker counts, the ready
  // state and the owner's RetryNow reset).
  std::atomic<LONG> m_nConnectAttempts{0};
  // Connects since the link last stayed ready for kRetryResetMs (the worker
  // counts; leaving such a ready state and the owner's RetryNow reset).
  std::atomic<LONG> m_nRetryLevel{0};
  // The owner's reads (ReadOnOwner), counted.
  std::atomic<LONG> m_nOwnerReads{0};
  // The owner's looks (NoteOwnerLook): the received events posted and not
  // yet looked for (whichever thread posts gives, the owner's looks take),
  // the last unbidden look and how many came in a row (the owner's), and
  // until when the owner counts as polling (steady microseconds; the owner
  // writes, the worker reads).
  std::atomic<LONG> m_nLookCredits{0};
  std::atomic<int64_t> m_llLastLook{0};
  std::atomic<LONG> m_nUnbiddenLooks{0};
  std::atomic<int64_t> m_llOwnerPollsUntil{0};
  // A pass of the worker runs (set under the pass lock), and the owner asks
  // that pass to pump what it queued meanwhile (StartPump, EndPass).
  std::atomic<bool> m_bInPass{false};
  std::atomic<bool> m_bPumpWanted{false};
  // This side's session as it answers (FF DE): a new one whenever its caches
  // are emptied, since it then holds nothing of what went before.
  std::atomic<DWORD> m_dwSession{0};

  // ---- Shared: under the value lock ----
  // Texts (and the address pair) that both threads write: the owner's
  // configuration and what the handshake or a redirect replaces. Read only
  // as copies taken under the lock. Its own small lock, not the pass lock:
  // a getter must not wait for a pass that may take seconds.
  mutable std::mutex m_valueLock;
  // The device whose taken transfers this session keeps (empty: none), and
  // the number of its numbering (CsktTakenIds).
  std::u16string m_takenDevice;
  DWORD m_dwTakenNumbering = 0;
  GUID m_guid;
  CstrBuf m_strGuid;
  CstrBuf m_strTheme;
  CstrBuf m_strPeerProcessor;
  CstrBuf m_strConnectHost;
  LONG m_nConnectPort;

  // ---- Shared: with their own locks ----
  // The send lock: socket writes, the pool of send buffers and the control
  // records gathered while a read is parsed (set and cleared by the parse,
  // under the pass lock).
  CsktMutex m_sendLock;
  CbyteBuf m_gatheredControls;
  std::atomic<bool> m_bGatherControls{false};
  CList<CbyteBuf> m_sendBuffers;
  // The caches and the request list lock themselves.
  CsktCache m_incoming;
  CsktCache m_outgoing;
  CsktRequests m_requests;
  // Wakes the worker when the owner queues something.
  vx::net::SocketWake m_wake;
  // Held by the worker for each of its passes. Close, called by the owner
  // while the worker runs, takes it before it closes the socket and resets
  // the receive state, so that no pass still reads from a closed socket
  // number (by then perhaps another file's) or parses into a reset area.
  std::recursive_timed_mutex m_passLock;
  static constexpr DWORD kPassLockMs = 5000;
};
