// The management port: a TCP listener on the node port whose hidden window
// polls for connections every 100 ms. A connection from an address the
// allow-list does not name is logged and closed before a session exists for
// it: the peer never sees an accept and nothing it sent is read.
#pragma once

#include "platform/net/Winsock.h"
#include "platform/window/Window.h"

class CcncEvents;

class CcncListen {
 public:
  static constexpr UINT_PTR kPollTimer = 1;
  static constexpr UINT kPollMs = 100;

  CcncListen() = default;
  virtual ~CcncListen() { Stop(); }
  CcncListen(const CcncListen&) = delete;
  CcncListen& operator=(const CcncListen&) = delete;

  // Port 0 or less: 21096. False when the socket or the window cannot be made.
  bool Start(CcncEvents* receiver, int port);
  bool OpenSocket();
  void Close();
  void Stop();
  // One accept step (the poll timer's).
  void Poll();

  // The local address to listen on (network order); all addresses unless set.
  void SetBindAddress(ULONG address) { m_ulBind = address; }
  ULONG GetBindAddress() const { return m_ulBind; }
  SOCKET GetSocket() const { return m_socket; }
  int GetPort() const { return m_nPort; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;
  CcncEvents* m_pReceiver = nullptr;
  SOCKET m_socket = INVALID_SOCKET;
  int m_nPort = 0;
  ULONG m_ulBind = 0;
};
