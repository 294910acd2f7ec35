// Bringing up a cellular or dial-up network before the client link opens its
// socket. RemoteBase is the one interface for that: it binds at run time to the
// device's Connection Manager ("CellCore.dll") when that library is present,
// else to the dial-up functions of the system library ("Coredll.dll"). Neither
// is linked: both are looked up by name, so the program runs on devices that
// have neither (Linux among them), where Init answers false and the link
// connects over whatever network is already up.
//
// Statuses returned by Connect and GetStatus: 0 failure or a state not listed,
// 1 connected, 2 connecting or waiting, 3 disconnected or failed.
#pragma once

#include "common/CstrBuf.h"
#include "platform/base/WinTypes.h"
#include "platform/kernel/Library.h"
#include "platform/window/Window.h"

class RemoteBase {
 public:
  enum Status { kFailed = 0, kConnected = 1, kConnecting = 2, kDisconnected = 3 };
  // Posted (both parameters 0) to the owner window of a dial-up connection
  // whenever that connection is hung up or fails.
  static constexpr UINT kNotifyMessage = 0xCCCD;

  RemoteBase();
  RemoteBase(const RemoteBase&) = delete;
  RemoteBase& operator=(const RemoteBase&) = delete;
  // Releases the implementation and frees the library it was bound to.
  virtual ~RemoteBase();

  // The facade forwards these to its implementation; the implementations
  // override them.
  virtual int Connect(const WCHAR* name, const WCHAR* user, const WCHAR* password, HWND owner);
  virtual void Disconnect();
  // The destinations or phone-book entries as a structured text: entry i is
  // attribute i (value 1 its name; for destinations value 2 their GUID).
  virtual bool EnumEntries(CstrBuf& list);
  // Binds the implementation once; true when one exists.
  virtual bool Init();
  virtual int GetStatus();

  // The error text of the last failure (of the implementation, once bound).
  const WCHAR* GetErrorText() const;
  // The implementation bound by Init, or null.
  RemoteBase* Implementation() const { return m_pImpl; }

 protected:
  RemoteBase* m_pImpl;  // owned
  HMODULE m_hLibrary;   // the library the implementation is bound to; freed by the destructor
  int m_nStatus;
  CstrBuf m_strError;
  HANDLE m_hConnection;
};
