// What the node's two kinds of sessions share: a link of kind 7 in the full
// protocol whose events arrive at a hidden window of the session's own (so
// they are handled on the UI thread), the time it started, and the files the
// link received. Every received file transfer has a temporary file of its
// own in the transfer folder (the link names it per link and transfer), so
// two sessions never write into each other's file.
#pragma once

#include <deque>
#include <string>

#include "common/CstrBuf.h"
#include "net/CsktBase.h"
#include "platform/window/Reentry.h"
#include "platform/window/Window.h"

class CcncLink : public CsktBase {
 public:
  // A session that is not ready this long after it started is closed by the
  // manager's sweep: a peer that connects and says nothing holds no socket
  // and worker for ever.
  static constexpr DWORD kHandshakeLimitMs = 30000;

  CcncLink();
  ~CcncLink() override;

  // Link events (message 1025 of the hidden window).
  virtual void OnSocketEvent(LONG event, LONG value) = 0;
  // Timers the session set on its hidden window.
  virtual void OnWindowTimer(UINT_PTR) {}

  HWND GetWindow() const { return m_hWindow; }
  DWORD GetStartTick() const { return m_dwStarted; }
  // Whether the sweep is to delete this session now: closed, failed or
  // refused, or not ready within the handshake limit.
  bool IsFinished() const;
  // Whether this session's code is under way further down the stack: its
  // records and requests show popups and boxes that dispatch messages, and
  // the sweep, a network restart or a new session come in there. Such a
  // session is never deleted; it is only closed (Drop) until it returns.
  bool IsRunning() const { return m_nRunning > 0; }
  // Ends the link (worker, socket, caches) and leaves the object for the
  // sweep: what a network restart does to a session whose code is running.
  void Drop();

 protected:
  // The hidden window (a popup, or a child of `parent`); kind 7, mode 3,
  // the close command on closing, the device GUID; the start time.
  bool PrepareLink(HWND parent, const WCHAR* guidText);
  // The path of the file the link received last and no record has taken
  // yet; files received before it and never taken are deleted. False when
  // the session received none.
  bool TakeReceivedFile(CstrBuf& path);
  // Forgets the current received file (it was moved away).
  void ForgetReceivedFile() { m_strReceived.Empty(); }
  // Error log entry: the system error, and the pairs of details.
  static void LogFileError(DWORD error, const WCHAR* what, const WCHAR* source, const WCHAR* to,
                           const WCHAR* target);
  // For the re-entry injector: the peer may go at any moment while the link
  // is ready (its end of the socket closes, and the worker finds the close).
  void OfferPeerGoes(const char* event);
  // From the start of a destructor on: no event reaches the session, and the
  // injector offers nothing of it.
  void DetachWindow();

  HWND m_hWindow = nullptr;
  DWORD m_dwStarted = 0;
  CstrBuf m_strReceived;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Calls of this session's event and timer handlers under way on the UI thread.
  int m_nRunning = 0;
  vx::reentry::Registrations m_peerGoes;
};
