// Socket: a plain TCP or UDP socket of a script's own: connect to a host and
// port, send text or bytes, receive into a cache and read it typed, with
// events for connecting, arrival, send progress and completion, closing and
// errors. A worker thread sends and receives; it reports by messages to a
// hidden window, so that the events fire on the script's own thread.
#pragma once

#include <mutex>
#include <vector>

#include "common/CThread.h"
#include "common/CapiMutex.h"
#include "engine/script/CvbaObject.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/net/Winsock.h"
#include "platform/window/Reentry.h"

class CvbaSocket
    : public vx::ComObject<CvbaSocket, vx::DispatchImpl<CvbaSocket>, vx::ConnectionPointContainerImpl>,
      public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  static const vx::DispInterface kEventInterface;

  // Window messages of the hidden window.
  static constexpr UINT kMsgConnect = WM_USER + 257;   // 1281, also the connect timer's state
  static constexpr UINT kMsgNotice = WM_USER + 259;    // 1283: wParam 1 error, 2 data, 3 connected, 4 closed, 6 sent
  static constexpr UINT kMsgProgress = WM_USER + 260;  // 1284: bytes sent of the block, bytes remaining
  enum Notice : WPARAM { kNoticeError = 1, kNoticeData = 2, kNoticeConnected = 3, kNoticeClosed = 4, kNoticeSent = 6 };
  enum State : LONG { kClosed = 0, kConnecting = 6, kConnected = 7, kError = 9 };
  static constexpr LONG kReceivePiece = 64;
  static constexpr LONG kDatagramMax = 0x10000;  // the largest datagram a read takes whole
  // How long a path waits for the cache lock before it gives up.
  static constexpr DWORD kSendLockWait = 5000, kReceiveLockWait = 2000;

  CvbaSocket();
  ~CvbaSocket() override;
  CvbaLink& Attach(CmEnvironment* env) override;

  HRESULT get_Protocol(LONG* v);
  HRESULT put_Protocol(LONG v);
  HRESULT get_RemoteHost(BSTR* v);
  HRESULT put_RemoteHost(BSTR v);
  HRESULT get_RemotePort(LONG* v);
  HRESULT put_RemotePort(LONG v);
  HRESULT BytesReceived(LONG* v);
  HRESULT LocalHostName(BSTR* v);
  HRESULT LocalIP(BSTR* v);
  HRESULT RemoteHostIP(BSTR* v);
  HRESULT State(LONG* v);
  HRESULT sktClose();
  HRESULT sktConnect(VARIANT* remoteHost, VARIANT* remotePort);
  HRESULT sktGetData(VARIANT* data, VARIANT* type, VARIANT* maxLen);
  HRESULT sktSendData(VARIANT* data);
  HRESULT sktPeekData(VARIANT* data, VARIANT* type, VARIANT* maxLen);
  HRESULT Init(IDispatch* engine);

  // ---- The typed read of the receive cache ----
  // Decodes one value of `type` from the start of `bytes` into `out` (typed
  // as asked; VT_EMPTY when nothing can be read). Returns the bytes the value
  // took; a numeric type needs all its bytes, text stops before a character
  // whose bytes have not all arrived. type 0 is the byte array when
  // `arrayWanted`, else text; maxLen (> 0) cuts a byte array.
  static LONG DecodeCache(const BYTE* bytes, LONG length, LONG type, LONG maxLen, bool arrayWanted, UINT codePage,
                          VARIANT* out);

  // The lock both caches share; a test holds it to show the bounded waits.
  CapiMutex& CacheMutex() { return m_cacheLock; }

 private:
  class Worker : public CThread {
   public:
    explicit Worker(CvbaSocket& owner) : m_owner(owner) {}
    ~Worker() override { TerminateThread(INFINITE); }
    unsigned long EntryPoint() override;
    HANDLE StopEvent() const { return m_hStopEvent; }
    unsigned long Wait(HANDLE* handles, unsigned long count, int ms) {
      return WaitForMultipleObjects(count, handles, false, ms);
    }

   private:
    CvbaSocket& m_owner;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnTimer();
  // What can reach the hidden window at a pump, for the re-entry injector.
  void RegisterArrivals();
  void OnNotice(WPARAM notice, LPARAM value);
  void Fire(DISPID id, VARIANT* args = nullptr, UINT count = 0);
  // The worker's rounds; false ends the worker.
  bool WorkerRound();
  void SendPending();
  void ReceiveAll();
  // Holds the cache lock for a scope when it could be taken within the wait.
  class CacheLock {
   public:
    CacheLock(CapiMutex& lock, DWORD ms) : m_lock(lock), m_bHeld(lock.Lock(ms)) {}
    ~CacheLock() {
      if (m_bHeld) m_lock.Unlock();
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
    explicit operator bool() const { return m_bHeld; }

   private:
    CapiMutex& m_lock;
    bool m_bHeld;
  };
  // Posts a notice of the current session to the window: its value in the
  // lower half of lParam, the session's number in the upper half.
  void Notify(UINT message, WPARAM what, LONG value = 0);
  // A notice's value, and whether its session is the current one: a session
  // ended while its notices still waited (the script reconnected from one of
  // its events) must not have them close, fill or report on the next one.
  static LONG NoticeValue(LPARAM lParam) { return static_cast<LONG>(static_cast<uint32_t>(lParam)); }
  bool OfThisSession(LPARAM lParam) const {
    return static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32) == m_nSession;
  }
  // Records the error (with Winsock's text for the last error when withSystem)
  // and posts the error notice.
  void ReportError(const WCHAR* message, bool withSystem, int code = 0);
  void CloseSocket();
  HRESULT ReadCache(VARIANT* data, VARIANT* type, VARIANT* maxLen, bool remove);
  UINT CodePage() const;

  vx::ConnectionPoint m_Events{GetUnknown(), kEventInterface.iid};
  HWND m_hWindow = nullptr;
  Worker m_Worker{*this};
  HANDLE m_hSendEvent = nullptr;
  // Both caches, shared by the script's thread and the worker. Waits are
  // bounded: a send path gives up after kSendLockWait, a receive path after
  // kReceiveLockWait, and says so, rather than hanging the engine.
  CapiMutex m_cacheLock;
  std::vector<BYTE> m_SendCache;   // blocks: 4-byte big-endian length, then the bytes
  std::vector<BYTE> m_RecvCache;   // what arrived and was not yet taken
  std::atomic<SOCKET> m_socket{INVALID_SOCKET};
  sockaddr_in m_remote{};
  CstrBuf m_strRemoteHost;
  bool m_bTimer = false;
  std::atomic<bool> m_bClosing{false};
  // Counts the sessions ended; moved on by the script's thread once the
  // worker has stopped, read by both to tag and check notices.
  std::atomic<uint32_t> m_nSession{0};
  std::mutex m_errorLock;
  LONG m_nLastError = 0;
  std::u16string m_strLastError;
  LONG m_nState = kClosed;
  LONG m_nProtocol = 0;
  // The kind of the socket open now, fixed when it is made: the worker reads
  // it, while the script may set Protocol again for its next connection.
  bool m_bDatagram = false;
  LONG m_nDispatchDepth = 0;
  bool m_bWinsock = false;
  vx::reentry::Registrations m_reentry;
};
