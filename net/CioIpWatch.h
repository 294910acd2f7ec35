// Watches the device's IPv4 address table, at most once a second, for the
// engine's main loop: tells when the set of addresses changed and when the
// device gained or lost a network address (any but 0.0.0.0 and 127.0.0.1).
// Used on the engine's thread only.
#pragma once

#include "common/CbyteBuf.h"
#include "platform/window/Window.h"

class CioIpWatch {
 public:
  static constexpr UINT kChangedMessage = 1552;
  // The bits HasChanged returns (and posts as wParam).
  static constexpr DWORD kAddressesChanged = 1;
  static constexpr DWORD kNetworkAppeared = 2;
  static constexpr DWORD kNetworkLost = 4;
  static constexpr DWORD kCheckIntervalMs = 1000;

  // The window receives kChangedMessage; it may be null.
  explicit CioIpWatch(HWND window);
  virtual ~CioIpWatch();

  // 0 while the next check is ahead or when the table cannot be read; else the
  // bits of what changed since the last check, also posted to the window
  // (wParam bits, lParam 0) when there are any. The first check reports no
  // address change, but kNetworkAppeared when the device has an address.
  DWORD HasChanged();
  // Milliseconds until the next check is due (0: due now).
  DWORD NextCheckIn() const;

 private:
  HWND m_hWnd;
  DWORD m_dwNextCheck;  // 0: no check yet
  DWORD m_dwChecksum;
  DWORD m_bNetwork;
  CbyteBuf m_table;
  // A checksum is stored (a table's checksum can itself be 0, e.g. when it is
  // empty, so 0 cannot mean "none yet").
  bool m_bHaveChecksum;
};
