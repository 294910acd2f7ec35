/*
 * Encodes typed values to a file and decodes them again through two buffers: m_scratch holds the
 * encoding of the value in hand, m_ahead the bytes fetched from the file but not yet consumed.
 * Writers of more than one byte fill the scratch buffer and end in Flush; readers get their bytes
 * from Next, mostly by way of Take, which appends them to the scratch buffer for decoding. While
 * m_ahead has unread bytes the file position is ahead of the reader, so writing, seeking and
 * closing go through DropReadAhead first.
 */
#include "data/CfileBuf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/com/VariantUtil.h"

namespace {

// Bytes that follow the type of a VARIANT of fixed width; -1 for a length-led
// value (texts, arrays), -2 for a type outside the format.
int FixedWidth(VARTYPE vt) {
  // Tested before the switch because the array bit is combined with an element type, and such a
  // sum matches no case below.
  if (vt & VT_ARRAY) return -1;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      return 0;
    case VT_I2:
    case VT_UI2:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return 8;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_FILETIME:
    case VT_CLSID:
    case VT_BSTR_BLOB:
      return -1;
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_DECIMAL:
      return 16;
    default:
      return -2;
  }
}

// Bytes of one element of an array of this element type; 0 for elements
// that are not plain values (texts, VARIANTs, objects), which no file carries.
ULONG ElementSize(VARTYPE element) {
  switch (element) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_R4: case VT_INT: case VT_UINT: case VT_ERROR: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    default: return 0;
  }
}

}  // namespace

CfileBuf::~CfileBuf() { Close(); }

bool CfileBuf::Open(const WCHAR* path, DWORD disposition) {
  try {
    Close();
    DropReadAhead();
    return m_file.Open(path, disposition, -1, 0);
  } catch (...) {
    return false;
  }
}

void CfileBuf::Close() {
  DropReadAhead();
  m_file.Close();
}

// The read-ahead goes first so that a relative offset counts from the reader. With 100 bytes
// fetched and 10 consumed, the file steps back 90, and an offset of 5 from there lands on byte 15.
int CfileBuf::Seek(int offset, int origin) {
  DropReadAhead();
  return m_file.Seek(offset, origin);
}

LONG CfileBuf::Left() {
  if (!m_file.IsOpen()) return 0;
  // Asked of the file once and then kept up to date by Next; DropReadAhead sets it back to
  // unknown.
  if (m_fileLeft < 0) m_fileLeft = std::max(m_file.Remaining(), 0);
  return static_cast<LONG>(m_ahead.size() - m_aheadAt) + m_fileLeft;
}

// The pointer leads into m_ahead, so it holds only until the next call that refills or drops the
// read-ahead.
const BYTE* CfileBuf::Next(LONG n) {
  constexpr LONG kReadAhead = 65536;
  // Left also settles m_fileLeft, which the refill below needs as a real count.
  if (n < 0 || n > Left()) return nullptr;
  const LONG have = static_cast<LONG>(m_ahead.size() - m_aheadAt);
  if (have < n) {
    m_ahead.erase(m_ahead.begin(), m_ahead.begin() + static_cast<std::ptrdiff_t>(m_aheadAt));
    m_aheadAt = 0;
    // Having 10 bytes and needing 4000, this asks for 65536, or for 5000 if the file holds no
    // more. The check against Left ensures that the smaller figure still covers n.
    const LONG want = std::min(m_fileLeft, std::max(n - have, kReadAhead));
    m_ahead.resize(static_cast<size_t>(have + want));
    const int got = m_file.Read(m_ahead.data() + have, want);
    m_ahead.resize(static_cast<size_t>(have + std::max(got, 0)));
    m_fileLeft -= std::max(got, 0);
    if (got < want) m_fileLeft = -1;  // the file changed under us: ask again
    if (static_cast<LONG>(m_ahead.size()) < n) return nullptr;
  }
  const BYTE* at = m_ahead.data() + m_aheadAt;
  m_aheadAt += static_cast<size_t>(n);
  return at;
}

void CfileBuf::DropReadAhead() {
  const LONG unread = static_cast<LONG>(m_ahead.size() - m_aheadAt);
  // After a fetch of 65536 bytes of which 4 were consumed, the file moves back 65532.
  if (unread > 0 && m_file.IsOpen()) m_file.Seek(-unread, 1);
  m_ahead.clear();
  m_aheadAt = 0;
  m_fileLeft = -1;
}

bool CfileBuf::HasMore() { return Left() > 0; }

BYTE CfileBuf::PeekByte() {
  const BYTE* b = Next(1);
  if (!b) return 0;
  --m_aheadAt;  // the byte stays the next one
  return *b;
}

bool CfileBuf::Flush() {
  DropReadAhead();
  bool ok = m_scratch.GetLength() == 0 || m_file.Write(m_scratch.GetBuffer(), m_scratch.GetLength());
  // Emptied even when the write failed, so a failed value is not sent again with a later one.
  m_scratch.Empty();
  return ok;
}

bool CfileBuf::WriteByte(int value) {
  DropReadAhead();
  BYTE b = static_cast<BYTE>(value);
  return m_file.Write(&b, 1);
}

bool CfileBuf::WriteBool(bool value) { return WriteByte(value ? 1 : 0); }

bool CfileBuf::WriteShort(int value) {
  m_scratch.Empty();
  return m_scratch.WriteShort(value) && Flush();
}

bool CfileBuf::WriteInt(LONG value) {
  m_scratch.Empty();
  return m_scratch.WriteLong(value) && Flush();
}

bool CfileBuf::WriteString(const WCHAR* text) {
  m_scratch.Empty();
  return m_scratch.WriteString(text) && Flush();
}

bool CfileBuf::WriteVariant(const VARIANT* value) {
  m_scratch.Empty();
  const VARIANT* v = value ? vx::VarDerefChain(value) : nullptr;
  if (v && (v->vt & VT_ARRAY)) {
    // An array's block holds all its bytes (elements times their size), so an
    // array of numbers comes back whole; one of texts or objects is refused.
    SAFEARRAY* array = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    const VARTYPE element = static_cast<VARTYPE>(v->vt & VT_TYPEMASK);
    const ULONG size = ElementSize(element);
    // Only one dimension is recorded, and the element size must agree with the type, since the
    // reader works out the element count from the byte length and the type alone.
    if (!array || size == 0 || array->cbElements != size || array->cDims != 1) return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    // Three VT_I4 elements give a block of 12 bytes.
    const LONG bytes = static_cast<LONG>(array->rgsabound[0].cElements * size);
    const bool ok = m_scratch.WriteShort(VT_ARRAY | element) && m_scratch.WriteBlock(data, bytes);
    SafeArrayUnaccessData(array);
    return ok && Flush();
  }
  if (v && ((v->vt & VT_TYPEMASK) == VT_I8 || (v->vt & VT_TYPEMASK) == VT_UI8)) {
    // The record format carries no value for 64-bit integers; a data file
    // must, or every value after such a column would be read out of step.
    const LONGLONG number = (v->vt & VT_BYREF) ? (v->pllVal ? *v->pllVal : 0) : v->llVal;
    return m_scratch.WriteShort(v->vt & VT_TYPEMASK) && m_scratch.WriteInt64(number) && Flush();
  }
  return m_scratch.WriteVariant(value) && Flush();
}

bool CfileBuf::Take(LONG n) {
  const BYTE* bytes = Next(n);
  if (!bytes) {
    // A value cut short, or one with a negative length, moves the reader to the end of the file,
    // so the reads that follow find nothing instead of taking its remains for new values.
    Seek(0, 2);
    return false;
  }
  return n == 0 || m_scratch.WriteRaw(bytes, n);
}

BYTE CfileBuf::ReadByte() {
  const BYTE* b = Next(1);
  return b ? *b : 0;
}

bool CfileBuf::ReadBool() { return ReadByte() != 0; }

SHORT CfileBuf::ReadShort() {
  m_scratch.Empty();
  return Take(2) ? m_scratch.ReadShort() : 0;
}

LONG CfileBuf::ReadInt() {
  m_scratch.Empty();
  return Take(4) ? m_scratch.ReadLong() : 0;
}

LONGLONG CfileBuf::ReadInt64() {
  m_scratch.Empty();
  return Take(8) ? m_scratch.ReadInt64() : 0;
}

bool CfileBuf::ReadBlock(CbyteBuf& target) {
  target.Empty();
  const LONG n = ReadInt();
  if (n <= 0 || n > Left()) return false;  // a length beyond the end is not believed: only it is consumed
  const BYTE* bytes = Next(n);
  return bytes && target.WriteRaw(bytes, n);
}

bool CfileBuf::ReadString(CstrBuf& out) {
  out.Empty();
  m_scratch.Empty();
  if (!Take(4)) return false;
  LONG n = m_scratch.ReadLong();
  if (n == 0) return true;
  // The length was consumed to learn how much to take; the decoder needs to see it again in front
  // of the text.
  m_scratch.SetReadPos(0);
  if (!Take(n)) return false;
  const WCHAR* text = m_scratch.ReadString(u"");
  out.SetText(text ? text : u"");
  return true;
}

// The type is taken first, then as many bytes as it calls for, until the scratch buffer holds the
// whole value for decoding. The caller must pass an initialised VARIANT, because what it holds is
// released first.
bool CfileBuf::ReadVariant(VARIANT* out) {
  if (!out) return false;
  VariantClear(out);
  VariantInit(out);
  m_scratch.Empty();
  if (!Take(2)) return false;
  const VARTYPE vt = static_cast<VARTYPE>(static_cast<unsigned short>(m_scratch.PeekInt(0, 2)));
  int width = FixedWidth(vt);
  if (width == -2) return false;  // a type outside the format: the type alone was written
  if (width >= 0) {
    if (!Take(width)) return false;
  } else {
    // The length starts right after the two type bytes, at position 2; it is read from there to
    // learn how many bytes follow.
    LONG lengthAt = m_scratch.GetLength();
    if (!Take(4)) return false;
    m_scratch.SetReadPos(lengthAt);
    LONG n = m_scratch.ReadLong();
    if (!Take(n)) return false;
  }
  m_scratch.SetReadPos(0);
  if (vt == VT_I8 || vt == VT_UI8) {
    m_scratch.ReadShort();
    out->llVal = m_scratch.ReadInt64();
    out->vt = vt;
    return true;
  }
  if (!m_scratch.ReadVariant(out)) return false;
  const VARTYPE element = static_cast<VARTYPE>(vt & VT_TYPEMASK);
  if (!(vt & VT_ARRAY) || element == VT_UI1) return true;
  // The bytes become elements of the recorded type again.
  const ULONG size = ElementSize(element);
  SAFEARRAY* bytes = out->parray;
  const ULONG n = bytes ? bytes->rgsabound[0].cElements : 0;
  // Twelve bytes make three VT_I4 elements; ten leave a remainder of 2 and are refused.
  if (size == 0 || n % size != 0) {
    VariantClear(out);
    return false;
  }
  SAFEARRAY* typed = SafeArrayCreateVector(element, 0, n / size);
  void* from = nullptr;
  void* to = nullptr;
  if (!typed || FAILED(SafeArrayAccessData(bytes, &from))) {
    if (typed) SafeArrayDestroy(typed);
    VariantClear(out);
    return false;
  }
  if (SUCCEEDED(SafeArrayAccessData(typed, &to))) {
    if (n) std::memcpy(to, from, n);
    SafeArrayUnaccessData(typed);
  }
  // The byte array has to be unlocked before the VariantClear below, which cannot free a locked
  // array; the copy is finished by then.
  SafeArrayUnaccessData(bytes);
  VariantClear(out);
  out->vt = VT_ARRAY | element;
  out->parray = typed;
  return true;
}
