/*
 * Open keeps the kind and window; AttachSocket then opens and attaches the link, applying the
 * address and locale stored before it. PopReceived hands out queued items one at a time.
 */
#include "engine/runtime/CmHostLink.h"

#include <memory>

#include "net/CsktHeader.h"

bool CmHostLink::Open(LONG clientKind, HWND eventWindow) {
  if (!eventWindow) return false;
  m_nKind = clientKind;
  m_link.SetEventWindow(eventWindow);
  return true;
}

bool CmHostLink::AttachSocket(const BYTE* description, LONG length) {
  if (!description || length != 4) return false;
  const ULONG handle = (ULONG{description[0]} << 24) | (ULONG{description[1]} << 16) | (ULONG{description[2]} << 8) |
                       ULONG{description[3]};
  const auto socket = static_cast<SOCKET>(handle);
  // Bytes 00 00 01 2C give handle 300; a first byte of 0x80 or more exceeds 0x7FFFFFFF and is
  // refused.
  if (handle > 0x7FFFFFFFu || socket == INVALID_SOCKET) return false;
  // The engine's timer runs the link: no worker of its own.
  if (!m_link.Open(socket, m_nKind, u"", false)) return false;
  m_link.SetHostText(m_strAddress.GetText());
  m_link.SetLocale(m_lcid);
  return m_link.Attach();
}

void CmHostLink::Close() { m_link.Close(true, false, true); }

bool CmHostLink::PopReceived(DWORD& type, CbyteBuf& bytes) {
  std::unique_ptr<CsktHeader> item(m_link.Incoming().PopReceived());
  if (!item) return false;
  type = item->m_dwType;
  bytes.Empty();
  // An item without data still counts: true, with bytes left empty.
  return item->m_data.empty() || bytes.SetData(item->m_data.data(), static_cast<LONG>(item->m_data.size()));
}
