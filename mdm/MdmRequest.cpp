/*
 * Looks at a text's big-endian length first and lets the buffer read the text only when that many
 * bytes follow.
 */
#include "mdm/MdmRequest.h"

bool MdmRequest::ReadText(CstrBuf& out) {
  out.Empty();
  if (m_buf.Remaining() == 0) return true;
  if (m_buf.Remaining() < 4) {
    m_buf.Skip(4);
    return false;
  }
  const BYTE* p = m_buf.ReadPtr();
  // Unsigned, so a negative length becomes huge and fails the check below.
  const ULONG length = (ULONG(p[0]) << 24) | (ULONG(p[1]) << 16) | (ULONG(p[2]) << 8) | ULONG(p[3]);
  if (length > static_cast<ULONG>(m_buf.Remaining() - 4)) {
    m_buf.Skip(m_buf.Remaining());
    return false;
  }
  const WCHAR* text = m_buf.ReadString(u"");
  return out.SetText(text ? text : u"");
}
