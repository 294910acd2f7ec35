#include "net/CioIpWatch.h"

#include <cstddef>

#include "common/CmCrc32.h"
#include "platform/kernel/Clock.h"
#include "platform/net/Winsock.h"

CioIpWatch::CioIpWatch(HWND window)
    : m_hWnd(window), m_dwNextCheck(0), m_dwChecksum(0), m_bNetwork(0), m_bHaveChecksum(false) {}

CioIpWatch::~CioIpWatch() = default;

DWORD CioIpWatch::NextCheckIn() const {
  if (m_dwNextCheck == 0) return 0;
  const LONG ahead = static_cast<LONG>(m_dwNextCheck - GetTickCount());
  return ahead > 0 ? static_cast<DWORD>(ahead) : 0;
}

DWORD CioIpWatch::HasChanged() {
  const DWORD now = GetTickCount();
  // Compared as a signed difference so that the 49.7-day wrap of the tick
  // count neither stops the checks nor lets them run on every call.
  if (m_dwNextCheck != 0 && static_cast<LONG>(now - m_dwNextCheck) < 0) return 0;
  m_dwNextCheck = now + kCheckIntervalMs;
  if (m_dwNextCheck == 0) m_dwNextCheck = 1;

  ULONG size = 0;
  GetIpAddrTable(nullptr, &size, TRUE);
  if (size < sizeof(MIB_IPADDRTABLE) || !m_table.Reserve(static_cast<LONG>(size), true)) return 0;
  auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(m_table.GetBuffer());
  // The table may have grown since its size was asked: then it is read at
  // the next check.
  if (!table || GetIpAddrTable(table, &size, TRUE) != NO_ERROR) return 0;
  const DWORD count = table->dwNumEntries;
  if (offsetof(MIB_IPADDRTABLE, table) + static_cast<size_t>(count) * sizeof(MIB_IPADDRROW) > size) return 0;

  DWORD checksum = 0;
  DWORD network = 0;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD addr = table->table[i].dwAddr;
    checksum = CmCrc32(&addr, 4, checksum);
    if (addr != 0 && addr != htonl(INADDR_LOOPBACK)) network = 1;
  }

  DWORD bits = 0;
  if (!m_bHaveChecksum) {
    m_dwChecksum = checksum;
    m_bHaveChecksum = true;
  } else if (m_dwChecksum != checksum) {
    m_dwChecksum = checksum;
    bits |= kAddressesChanged;
  }
  if (network != m_bNetwork) {
    m_bNetwork = network;
    bits |= network ? kNetworkAppeared : kNetworkLost;
  }
  if (m_hWnd && bits) PostMessageW(m_hWnd, kChangedMessage, bits, 0);
  return bits;
}
