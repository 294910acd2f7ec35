// The command framing's walk over the receive area, shared by the parsers of
// the records mode, the transfer mode and the handshake.
#pragma once

#include <cstring>

#include "net/CsktBase.h"

template <class F>
void CsktBase::ParseFrames(F&& onCommand) {
  const LONG closes = m_nCloses;
  const LONG total = m_nCarried + m_nBytesRead;
  // Reads and feeds never go past the receive area.
  VX_DCHECK(total >= 0 && total <= kRecvAreaSize);
  m_nBytesRead = 0;
  const BYTE* area = m_abRecv;
  LONG i = 0;
  while (i < total) {
    if (area[i] != kEscape) {
      const void* next = std::memchr(area + i, kEscape, static_cast<size_t>(total - i));
      LONG end = next ? static_cast<LONG>(static_cast<const BYTE*>(next) - area) : total;
      if (!AddPayload(area + i, end - i)) return;
      i = end;
      continue;
    }
    if (i + 1 >= total) break;  // a lone 0xFF at the end: its command comes with the next read
    const BYTE code = area[i + 1];
    if (code == kEscape) {
      if (!AddPayload(&code, 1)) return;
      i += 2;
      continue;
    }
    LONG used = onCommand(code, area + i + 2, total - i - 2);
    if (m_nCloses != closes) return;  // the command closed the link
    if (used == kNeedMore) break;
    if (used == kStopRead) {
      i = total;
      break;
    }
    // A handler takes at most the argument bytes there are; it asks for more
    // (kNeedMore) instead.
    VX_DCHECK(used >= 0 && used <= total - i - 2);
    i += 2 + used;
  }
  const LONG left = total - i;
  if (left >= kRecvAreaSize) {
    // A command whose arguments fill the whole area can never complete.
    ProtocolError("ParseFrames");
    return;
  }
  if (left > 0 && i > 0) std::memmove(m_abRecv, m_abRecv + i, static_cast<size_t>(left));
  m_nCarried = left;
}

