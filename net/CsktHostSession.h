// The answering side of a link inside a program that serves devices: the
// session one device holds with it. A hidden window receives the link's
// events, so that every call of the owner's CsktEvents interface is made on the
// owner's thread; the session reads the device's hello, lets its owner accept,
// refuse or redirect the device, serves the upgrade of the device's programs
// and hands received items, requests and state changes to the owner.
//
// Across a reconnect the session keeps its caches: a device that comes back
// (same GUID, no fresh start) is handed to the same session with Open, and
// the transfers broken off go on where they stopped. A fresh start empties
// them on the accept. The connecting side keeps its caches in its own link.
// A program may as well make a new session for every connection (the engine
// does): what the device's sessions took lately is kept by device across them
// (CsktTakenIds), so that a block of it sent again is not taken twice.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "net/CsktBase.h"
#include "platform/window/Window.h"

// The owner's callbacks; every default does nothing.
class CsktEvents {
 public:
  virtual ~CsktEvents() = default;
  virtual void OnEvent(DWORD /*session*/, LONG /*event*/, LONG /*value*/) {}
  // One received item; the bytes live until the call returns.
  virtual void OnRecord(DWORD /*session*/, LONG /*kind*/, LONG /*mode*/, DWORD /*type*/, const BYTE* /*bytes*/,
                        LONG /*n*/) {}
  // A failure of the security or key exchange, or a socket error.
  virtual void OnError(DWORD /*session*/, LONG /*code*/) {}
  // Events 0 (closed), 1 (ready) and 10 (refused).
  virtual void OnState(DWORD /*session*/, LONG /*event*/) {}
  // A request for a named item; the owner fills the reply (empty: none).
  virtual void OnText(LONG /*value*/, const WCHAR* /*name*/, CbyteBuf& /*reply*/) {}
  // A command the link does not know arrived.
  virtual void OnValue(LONG /*command*/, LONG /*value*/) {}
  // The device's parameters arrived: true sends it to host and port instead.
  virtual bool OnQuery(LONG /*kind*/, const WCHAR* /*guid*/, CstrBuf& /*host*/, LONG& /*port*/) { return false; }
};

class CsktHostSession : public CsktBase {
 public:
  // Upgrade step codes.
  enum UpgradeStep : BYTE {
    kStepRename = 12,
    kStepCopy = 13,
    kStepSend = 14,
    kStepEnd = 16,
    kStepRegister = 17,
  };
  // The message type of the upgrade's progress records, and their first byte.
  static constexpr DWORD kProgressType = 12;
  static constexpr BYTE kProgressTag = 15;

  CsktHostSession();
  ~CsktHostSession() override;

  // The protocol mode of a connection kind.
  static LONG ModeOfKind(LONG kind);

  // Takes over `socket` (INVALID_SOCKET: a socket of its own), chooses the
  // mode from the kind, makes the hidden window and waits for the hello
  // (mode 3) or for Attach; with start the link's worker runs it, else the
  // owner calls Step. An open session may be opened again on a new socket
  // of the same device: the old one is closed, the caches stay.
  bool Open(SOCKET socket, LONG kind, const WCHAR* hostText, bool start);
  // The owner approves the device: security, keys or the accept.
  bool Attach();
  bool SendRedirect(const WCHAR* host, LONG port);

  void SetEvents(CsktEvents* events) { m_pEvents = events; }
  // The host's "Security" settings (a structured text, CsktBase::
  // SetSecuritySettings): group 1 asks for a security handshake, group 11 for
  // session encryption (groups 12 and 13 its provider type and algorithm).
  HWND GetWindow() const { return m_hWindow; }
  // Where the link's events go; by default this session's window.
  void SetEventWindow(HWND window) { m_hEventWindow = window; }
  BYTE GetUpgradeMode() const { return m_bPeerUpgradeMode; }
  const CbyteBuf& GetUpgradeSteps() const { return m_upgradeSteps; }

  // The window's messages: 2 (destroy) stops the worker, 1025 is a link event.
  LRESULT ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnSocketEvent(LONG event, LONG value);

  bool Parse() override;
  // Stores the state; the closed state tells the owner, a failure closes the
  // socket (the caches stay for the device's return).
  void SetState(LONG state) override;

 protected:
  bool HoldsClientProgram(SHORT platform, const WCHAR* processor) override;
  bool HoldsCurrentClient(SHORT platform, const WCHAR* processor) override;
  void OnUpgradeHello() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool CreateHiddenWindow();
  // Sends the progress record of the next upgrade step (and its file), or
  // closes the link when no step is left.
  void RunUpgradeStep();
  void AppendStep(BYTE code, const WCHAR* file);

  HWND m_hWindow;
  HWND m_hEventWindow;
  CsktEvents* m_pEvents;
  CbyteBuf m_upgradeSteps;
};
