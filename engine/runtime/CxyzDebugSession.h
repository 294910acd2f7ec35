// The link to the development environment: a socket link of connection kind
// 14 from the engine to the development environment's address and port, over
// which it sees every screen packet, types input as the client would, learns
// which form modules are loaded, receives the scripts' debug output and drives
// the script engine's debugger (breakpoints, stepping, reading variables).
//
// Records to the development environment (one transfer of type 1 each): 1 debug
// output (text, number), 2 connected (byte 4, form name, "**" form name), 4 a
// form module loaded (form name, "**" form name), 5 a module unloaded (name);
// screen packets go as transfers of type 0.
// Records from it, in transfers of type 1: 1 a debugger command (text, number),
// 6 stop; any other kind ends the transfer. Transfers of other types are client input.
#pragma once

#include <memory>

#include "common/CbyteBuf.h"
#include "common/CmIPC.h"
#include "platform/base/WinTypes.h"
#include "platform/window/Window.h"

class CmEnvironment;
class CxyzDebugLink;

class CxyzDebugSession {
 public:
  static constexpr LONG kDefaultPort = 21097;
  static constexpr LONG kConnectionKind = 14;
  static constexpr DWORD kConnectTimeoutMs = 60000;
  static constexpr int kMaxFailures = 5;
  // Command record kinds.
  static constexpr BYTE kCmdDebugger = 1;
  static constexpr BYTE kCmdStop = 6;

  explicit CxyzDebugSession(CmEnvironment* env);
  virtual ~CxyzDebugSession();
  CxyzDebugSession(const CxyzDebugSession&) = delete;
  CxyzDebugSession& operator=(const CxyzDebugSession&) = delete;

  // Connects to the environment's debugging address and port (the least
  // significant byte of the address is its first number; port 0 is 21097),
  // keeping the thread's messages flowing meanwhile. True when connected.
  bool Connect();
  // Queues bytes as one transfer of the type; false when not connected.
  bool Send(DWORD type, const BYTE* bytes, LONG length);
  // Record kind 1 (text, number): debug output and the debugger's answers.
  bool SendOutput(const WCHAR* text, LONG number);
  // The link's events (message 1025).
  void OnNotify(LONG code, LONG value);
  // A transfer of command records.
  void OnCommandData(const BYTE* bytes, LONG length);

  LONG GetMode() const { return m_nMode; }
  bool IsStopRequested() const { return m_bStopRequest; }
  LONG GetFailures() const { return m_nFailures; }
  HWND GetHwnd() const { return m_hWnd; }
  // The address text and port the last connect used.
  const WCHAR* GetAddressText() const { return m_strAddress.GetText(); }
  LONG GetPort() const { return m_nPort; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  bool CreateWindowPart();
  void CloseLink();
  void QueueError(const char* method, const WCHAR* context, const WCHAR* description);
  // Dispatches up to 50 waiting messages of the thread (not WM_QUIT) and waits up to 1 ms.
  void PumpOnce();

  HWND m_hWnd = nullptr;
  CmEnvironment* m_pEnv;
  LONG m_nPort = 0;
  bool m_bStopRequest = false;
  std::unique_ptr<CxyzDebugLink> m_pLink;
  CbyteBuf m_Scratch;
  BYTE m_nFailures = 0;
  LONG m_nMode = 0;
  CstrBuf m_strAddress;
  CmErrorInfo m_Error;
};
