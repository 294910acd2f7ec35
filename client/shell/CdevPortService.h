// The serial port service (service code kChanDevice11): the engine or the
// host server opens the device's serial ports, configures them, writes to
// them and closes them; what arrives on an open port becomes typed text of the
// current screen. Each request record is answered at once through the shell's
// service callback (records in interfaces/DeviceWire.h).
//
// Ports are POSIX terminals configured through termios, opened exclusively
// (flock). Port n is the device "/dev/ttyS<n-1>" unless SetDevicePath names
// another (a USB adapter, or a pseudo-terminal in tests). A hidden window's
// timers poll the open ports. UI thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/shell/IappShell.h"
#include "platform/window/Window.h"
#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

// One open port.
struct CdevPort {
  int fd = -1;
  UINT_PTR timer = 0;
  CstrBuf name;        // "COM1:" below 10, "\\.\COM12" from 10 on
  CbyteBuf received;   // bytes read and not yet delivered
  BYTE number = 0;
  LONG recordLength = 0;  // below 1: deliver whatever has arrived
  bool wide = false;      // data travels as UTF-16 code units
  bool prefix = false;    // delivered text starts with the port name
};

class CdevPortService {
 public:
  explicit CdevPortService(IappServiceHost* host) : m_pHost(host) {}
  ~CdevPortService();
  CdevPortService(const CdevPortService&) = delete;
  CdevPortService& operator=(const CdevPortService&) = delete;

  // Performs every record of a request and answers each.
  void Execute(CbyteBuf& request);
  // The device behind port `number` from now on.
  void SetDevicePath(BYTE number, const std::string& path) { m_paths[number] = path; }
  // The pause after each write and between open attempts (Sleep on the
  // system clock; a test may count the pauses instead).
  void SetPause(std::function<void(DWORD)> pause) { m_pause = std::move(pause); }
  CdevPort* FindPort(BYTE number);
  CdevPort* FindPortByTimer(UINT_PTR timer);
  // Polls one port (its timer's tick): reads what arrived and delivers it.
  void Poll(CdevPort& port);
  // Closes and frees every port and the window.
  void Destroy();

 private:
  bool EnsureWindow();
  bool Open(CbyteBuf& params, CstrBuf& error);
  bool Write(CbyteBuf& params, CstrBuf& error);
  void Close(BYTE number);
  void ClosePort(CdevPort& port);
  void SendReply(BYTE op, bool ok, const WCHAR* error);
  std::string DevicePath(BYTE number) const;
  void Pause(DWORD ms);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  IappServiceHost* m_pHost;
  HWND m_hWnd = nullptr;
  std::vector<std::unique_ptr<CdevPort>> m_ports;
  std::map<BYTE, std::string> m_paths;
  CstrBuf m_text;  // the text being delivered
  std::function<void(DWORD)> m_pause;
};
