#include "common/CbyteBuf.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/CmMemory.h"
#include "common/CstrBuf.h"
#include "common/VarArgs.h"
#include "platform/base/Utf16.h"

// Values "as in memory" (floats, doubles, currency, DECIMAL, the BMP headers)
// are the little-endian bytes every peer of the format reads.
static_assert(std::endian::native == std::endian::little, "the record format stores some values little-endian");

namespace {

constexpr LONG kDefaultSize = 512;
// Up to this size a block grows in grow steps; a larger one grows by its whole
// size at least (doubles), so that filling a big buffer costs linear time, not quadratic.
constexpr LONG kLinearGrowthLimit = 64 * 1024;

void DefaultFatalExit(int code) { std::_Exit(code); }
std::atomic<CbyteBufFatalExit> g_fatalExit{DefaultFatalExit};

// Bytes a SAFEARRAY contributes to a record: the element count of dimension 1,
// never more than its data holds.
LONG ArrayByteCount(SAFEARRAY* array) {
  if (!array || array->cbElements == 0) return 0;
  return SafeArrayCount(array);
}

// Types whose zero value is harmless in a VARIANT: a record naming one that the
// format does not carry leaves it in the VARIANT with no value; any other type
// (by-reference, vectors, records) is not let through.
bool KeepsTypeWithoutValue(VARTYPE vt) { return vt >= VT_I2 && vt <= VT_UINT && vt != VT_VARIANT && vt != 15; }

}  // namespace

CbyteBufFatalExit CbyteBufSetFatalExit(CbyteBufFatalExit fn) {
  return g_fatalExit.exchange(fn ? fn : DefaultFatalExit);
}

// ---------------------------------------------------------------------------
// Construction and storage

CbyteBuf::CbyteBuf() : CbyteBuf(kDefaultSize) {}

CbyteBuf::CbyteBuf(int initialSize)
    : m_nReadPos(0),
      m_nLength(0),
      m_nUseCount(0),
      m_bDoubleFF(false),
      m_nAllocated(0),
      m_nInitialSize(initialSize > 0 ? initialSize : kDefaultSize),
      m_nGrowStep(kDefaultSize),
      m_pData(nullptr),
      m_aBlockStack{},
      m_nBlockDepth(0),
      m_nBlockOverflow(0),
      m_psaBorrowed(nullptr),
      m_bBorrowed(false) {}

CbyteBuf::~CbyteBuf() { ReleaseBlock(); }

void CbyteBuf::ReleaseBlock() {
  if (m_psaBorrowed) {
    SafeArrayUnaccessData(m_psaBorrowed);
    m_psaBorrowed = nullptr;
  } else if (!m_bBorrowed) {
    std::free(m_pData);
  }
  m_pData = nullptr;
  m_bBorrowed = false;
  m_nAllocated = 0;
  m_nLength = 0;
  m_nReadPos = 0;
}

const BYTE* CbyteBuf::GetBuffer() const {
  // Handing out the block of an empty buffer allocates it, as the writable form does.
  return const_cast<CbyteBuf*>(this)->GetBuffer();
}

BYTE* CbyteBuf::GetBuffer() {
  EnsureBlock();
  return m_pData;
}

BYTE CbyteBuf::ByteAt(LONG offset) {
  if (offset < 0 || offset >= m_nLength || !m_pData) return 0;
  return m_pData[offset];
}

BYTE* CbyteBuf::PtrAt(LONG offset) {
  BYTE* p = GetBuffer();
  return p ? p + offset : nullptr;
}

bool CbyteBuf::AssignBuf(CbyteBuf& other) {
  other.m_nReadPos = 0;
  if (&other == this) return true;
  Empty(false);
  return SetData(other.m_pData, other.m_nLength);
}

bool CbyteBuf::AddBuf(CbyteBuf& other) {
  other.m_nReadPos = 0;
  return WriteBytes(other.m_pData, other.m_nLength);
}

bool CbyteBuf::AppendBuf(CbyteBuf& other) {
  LONG n = other.Remaining();
  return WriteBytes(other.m_pData ? other.m_pData + other.m_nReadPos : nullptr, n);
}

void CbyteBuf::Empty(bool wipe) {
  m_nReadPos = 0;
  m_nLength = 0;
  m_nBlockDepth = 0;
  m_nBlockOverflow = 0;
  if (wipe && m_pData && m_nAllocated > 0) std::memset(m_pData, 0, static_cast<size_t>(m_nAllocated));
}

bool CbyteBuf::EnsureBlock() {
  if (m_pData) return true;
  if (m_bBorrowed) return false;
  return Reserve(m_nInitialSize, true);
}

bool CbyteBuf::Reserve(LONG n, bool exact) {
  if (n < 0) return false;
  if (n == 0) n = m_nInitialSize;
  // Checked before the borrowed flag so that a borrowed block can be filled to its last byte.
  if (m_pData && m_nAllocated >= n) return true;
  if (m_bBorrowed) return false;
  if (m_nGrowStep < 1) m_nGrowStep = kDefaultSize;

  long long size = n;
  if (!exact) {
    long long step = m_nGrowStep;
    if (m_nAllocated >= kLinearGrowthLimit && step < m_nAllocated) step = m_nAllocated;
    long long missing = static_cast<long long>(n) - m_nAllocated;
    long long steps = (missing + step - 1) / step;
    size = m_nAllocated + steps * step;
    if (size > INT32_MAX) size = n;  // the last step may not fit a 32-bit size; n itself does
  }
  BYTE* block = static_cast<BYTE*>(CmAllocRetry(static_cast<size_t>(size)));
  if (!block) {
    // The user has been told; the device ends here. A desktop program's
    // function returns, and the growth fails.
    g_fatalExit.load()(-1);
    return false;
  }
  if (m_pData && m_nAllocated > 0) std::memcpy(block, m_pData, static_cast<size_t>(m_nAllocated));
  std::memset(block + m_nAllocated, 0, static_cast<size_t>(size - m_nAllocated));
  std::free(m_pData);
  m_pData = block;
  m_nAllocated = static_cast<LONG>(size);
  return true;
}

bool CbyteBuf::GrowForRoom(LONG n, bool exact) {
  if (n < 0) n = 0;
  if (!EnsureBlock()) return false;
  long long need = static_cast<long long>(m_nLength) + n;
  if (need < m_nAllocated) return true;
  if (need > INT32_MAX) return false;
  return Reserve(static_cast<LONG>(need), exact);
}

bool CbyteBuf::SetData(const void* bytes, LONG n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  const BYTE* src = static_cast<const BYTE*>(bytes);
  if (m_pData && src >= m_pData && src < m_pData + m_nAllocated) {
    // Our own bytes: they already fit, and move to the front.
    if (n > m_nAllocated - (src - m_pData)) return false;
    std::memmove(m_pData, src, static_cast<size_t>(n));
  } else {
    if (!EnsureBlock() || !Reserve(n > 0 ? n : m_nInitialSize)) return false;
    if (n > 0) std::memcpy(m_pData, src, static_cast<size_t>(n));
  }
  m_nLength = n;
  m_nReadPos = 0;
  return true;
}

bool CbyteBuf::AttachBuffer(void* bytes, LONG allocated, LONG length) {
  Empty(false);
  ReleaseBlock();
  if (!bytes) return false;
  m_pData = static_cast<BYTE*>(bytes);
  m_nAllocated = allocated > 0 ? allocated : 0;
  m_nLength = length < 0 ? 0 : (length > m_nAllocated ? m_nAllocated : length);
  m_nReadPos = 0;
  m_bBorrowed = true;
  return true;
}

bool CbyteBuf::AttachSafeArray(SAFEARRAY* array) {
  Empty(false);
  if (!array) return false;
  ReleaseBlock();
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data)) || !data) return false;
  m_psaBorrowed = array;
  m_bBorrowed = true;
  m_pData = static_cast<BYTE*>(data);
  m_nAllocated = m_nLength = ArrayByteCount(array);
  m_nReadPos = 0;
  return true;
}

BYTE* CbyteBuf::Detach(bool emptyFirst) {
  if (emptyFirst) Empty(false);
  if (m_psaBorrowed) {
    SafeArrayUnaccessData(m_psaBorrowed);
    m_psaBorrowed = nullptr;
  }
  BYTE* block = m_pData;
  m_pData = nullptr;
  m_nReadPos = 0;
  m_nLength = 0;
  m_nAllocated = 0;
  m_bBorrowed = false;
  return block;
}

void CbyteBuf::Compact() {
  LONG drop = m_nLength - Remaining();
  if (drop <= 0) return;
  LONG left = m_nLength - drop;
  if (left <= 0) {
    Empty(false);
    return;
  }
  std::memmove(m_pData, m_pData + drop, static_cast<size_t>(left));
  m_nLength = left;
  m_nReadPos = 0;
  // Open blocks move with their bytes; one whose length field was dropped is
  // no longer patched.
  for (LONG i = 0; i < m_nBlockDepth; ++i) m_aBlockStack[i] = m_aBlockStack[i] >= drop ? m_aBlockStack[i] - drop : -1;
}

BYTE* CbyteBuf::ReadPtr(LONG offset) {
  if (!EnsureBlock()) return nullptr;
  return m_pData + m_nReadPos + offset;
}

BYTE* CbyteBuf::EndPtr() {
  if (!EnsureBlock()) return nullptr;
  return m_pData + m_nLength;
}

SAFEARRAY* CbyteBuf::ToSafeArray() {
  LONG n = Remaining();
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (!array) return nullptr;
  if (n > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    std::memcpy(data, m_pData + m_nReadPos, static_cast<size_t>(n));
    SafeArrayUnaccessData(array);
  }
  return array;
}

bool CbyteBuf::ToHex(CstrBuf& text) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  text.Empty();
  try {
    std::u16string hex;
    hex.reserve(static_cast<size_t>(m_nLength) * 2);
    for (LONG i = 0; i < m_nLength; ++i) {
      hex.push_back(kDigits[m_pData[i] >> 4]);
      hex.push_back(kDigits[m_pData[i] & 15]);
    }
    return text.SetText(hex.c_str());
  } catch (...) {
    return false;
  }
}

void CbyteBuf::SetReadPos(LONG pos) { m_nReadPos = pos < 0 ? 0 : (pos > m_nLength ? m_nLength : pos); }

LONG CbyteBuf::Skip(LONG n) {
  LONG left = Remaining();
  if (n <= 0) return 0;
  if (n > left) n = left;
  m_nReadPos += n;
  return n;
}


// ---------------------------------------------------------------------------
// Writers

void CbyteBuf::Put(const void* bytes, LONG n) {
  if (n <= 0) return;
  std::memcpy(m_pData + m_nLength, bytes, static_cast<size_t>(n));
  m_nLength += n;
}

bool CbyteBuf::WriteColor(DWORD colour) {
  // 0xFFFFFF on the wire would read as the escape byte pair of the framing.
  return WriteLong(static_cast<LONG>(colour == 0x00FFFFFFu ? 0x00FFFFFDu : colour));
}

bool CbyteBuf::WriteRaw(const void* bytes, LONG n) {
  if (n <= 0) return true;
  if (!bytes) return false;
  const BYTE* src = static_cast<const BYTE*>(bytes);
  if (m_pData && src >= m_pData && src < m_pData + m_nAllocated) {
    // Our own bytes would move when the block grows: copy them out first.
    try {
      std::vector<BYTE> copy(src, src + n);
      return WriteRaw(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  if (!EnsureRoom(n)) return false;
  Put(src, n);
  return true;
}

bool CbyteBuf::WriteBytes(const void* bytes, LONG n) {
  if (!m_bDoubleFF) return WriteRaw(bytes, n);
  if (n <= 0) return true;
  if (!bytes) return false;
  const BYTE* src = static_cast<const BYTE*>(bytes);
  if (m_pData && src >= m_pData && src < m_pData + m_nAllocated) {
    try {
      std::vector<BYTE> copy(src, src + n);
      return WriteBytesDoubled(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  return WriteBytesDoubled(src, n);
}

bool CbyteBuf::WriteBytesDoubled(const BYTE* src, LONG n) {
  // 0xFF is rare in most data: find each with memchr and copy the runs
  // between, in one pass. Room is made for a few doublings first, and for
  // more only when the data has them.
  const LONG start = m_nLength;
  const long long hint = static_cast<long long>(n) + n / 64 + 1;
  if (!EnsureRoom(static_cast<LONG>(std::min<long long>(hint, INT32_MAX - static_cast<long long>(m_nLength) - 1))))
    return false;
  const BYTE* end = src + n;
  for (const BYTE* p = src; p < end;) {
    const auto* ff = static_cast<const BYTE*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    const BYTE* runEnd = ff ? ff + 1 : end;
    const long long run = runEnd - p;
    if (static_cast<long long>(m_nLength) + run + 1 > INT32_MAX || !EnsureRoom(static_cast<LONG>(run + 1))) {
      m_nLength = start;
      return false;
    }
    BYTE* out = m_pData + m_nLength;
    std::memcpy(out, p, static_cast<size_t>(run));
    if (ff) out[run] = 0xFF;
    m_nLength += static_cast<LONG>(run + (ff ? 1 : 0));
    p = runEnd;
  }
  return true;
}

bool CbyteBuf::WriteText(UINT codePage, const WCHAR* text) {
  if (!text || !*text) return true;
  const char* bytes = m_uc.ToMultiByte(codePage, text, -1);
  return WriteBytes(bytes, m_uc.GetLength());
}

bool CbyteBuf::WriteDecimal(LONG value) {
  char digits[16];
  auto res = std::to_chars(digits, digits + sizeof digits, value);
  return WriteBytes(digits, static_cast<LONG>(res.ptr - digits));
}

bool CbyteBuf::WriteBlock(const void* bytes, LONG n) {
  if (n < 0 || (n > 0 && !bytes)) return false;
  const BYTE* src = static_cast<const BYTE*>(bytes);
  if (n > 0 && m_pData && src >= m_pData && src < m_pData + m_nAllocated) {
    try {
      std::vector<BYTE> copy(src, src + n);
      return WriteBlock(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  if (static_cast<long long>(n) + 4 > INT32_MAX || !EnsureRoom(n + 4)) return false;
  StoreBigEndian(m_pData + m_nLength, static_cast<DWORD>(n), 4);
  m_nLength += 4;
  Put(src, n);
  return true;
}

bool CbyteBuf::WriteBufBlock(CbyteBuf& other) {
  LONG n = other.Remaining();
  return WriteBlock(n > 0 ? other.m_pData + other.m_nReadPos : nullptr, n);
}

bool CbyteBuf::WriteString(const WCHAR* text) {
  if (!text || !*text) return WriteLong(0);
  // Encoded straight into the record: measured first, so the length leads.
  // Most texts are ASCII, whose length is their byte count: the one pass that
  // finds the end also tells.
  size_t len = 0;
  char16_t any = 0;
  for (; text[len]; ++len) any |= text[len];
  const std::u16string_view units(text, len);
  const size_t need = any < 0x80 ? len : Utf16ToUtf8Into(units, nullptr, 0);
  if (need + 5 > static_cast<size_t>(INT32_MAX)) return false;
  const LONG u = static_cast<LONG>(need);
  if (!EnsureRoom(u + 5)) return false;
  StoreBigEndian(m_pData + m_nLength, static_cast<DWORD>(u + 1), 4);
  m_nLength += 4;
  Utf16ToUtf8Into(units, reinterpret_cast<char*>(m_pData + m_nLength), need);
  m_nLength += u;
  m_pData[m_nLength++] = 0;
  return true;
}

bool CbyteBuf::WriteSafeArrayBytes(SAFEARRAY* array) {
  if (!array) return false;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return false;
  bool ok = WriteBytes(data, ArrayByteCount(array));
  SafeArrayUnaccessData(array);
  return ok;
}

bool CbyteBuf::WriteSafeArrayBlock(SAFEARRAY* array) {
  void* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, &data))) return WriteLong(0);
  bool ok = WriteBlock(data, ArrayByteCount(array));
  SafeArrayUnaccessData(array);
  return ok;
}

bool CbyteBuf::WriteVariant(const VARIANT* variant) {
  const VARIANT* v = VarDeref(variant);
  if (!v) return WriteShort(VT_EMPTY);

  if (v->vt & VT_ARRAY) {
    // An array held by reference is written as the array it refers to, and
    // recorded without the reference bit (the reader makes a plain array).
    if (!WriteShort(v->vt & ~VT_BYREF)) return false;
    return WriteSafeArrayBlock(VarArrayOf(v));
  }

  VARIANT value;
  VariantInit(&value);
  if (FAILED(VariantCopyInd(&value, v))) return WriteShort(VT_EMPTY);
  const VARTYPE vt = value.vt & VT_TYPEMASK;
  const LONG start = m_nLength;
  bool ok = WriteShort(vt);
  if (ok) {
    switch (vt) {
      case VT_I2:
      case VT_UI2:
        ok = WriteShort(value.iVal);
        break;
      case VT_I4:
      case VT_UI4:
        ok = WriteLong(value.lVal);
        break;
      case VT_R4:
        ok = WriteRaw(&value.fltVal, 4);
        break;
      case VT_R8:
      case VT_CY:
      case VT_DATE:
        ok = WriteRaw(&value.llVal, 8);
        break;
      case VT_BSTR:
        ok = WriteString(value.bstrVal);
        break;
      case VT_LPSTR:
      case VT_LPWSTR:
      case VT_FILETIME:
      case VT_CLSID:
      case VT_BSTR_BLOB: {
        VARIANT text;
        VariantInit(&text);
        if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)))
          ok = WriteString(text.bstrVal);
        else
          ok = WriteLong(0);
        VariantClear(&text);
        break;
      }
      case VT_BOOL:
        ok = WriteBool(value.boolVal);
        break;
      case VT_DECIMAL:
        ok = WriteRaw(&value, 16);
        break;
      case VT_I1:
      case VT_UI1:
        ok = WriteByte(value.bVal);
        break;
      case VT_INT:
        ok = WriteInt64(static_cast<LONGLONG>(value.intVal));
        break;
      case VT_UINT:
        ok = WriteInt64(static_cast<LONGLONG>(static_cast<ULONGLONG>(value.uintVal)));
        break;
      default:
        break;  // the type alone
    }
  }
  VariantClear(&value);
  if (!ok) m_nLength = start;  // no half-written value
  return ok;
}

// ---------------------------------------------------------------------------
// Readers

bool CbyteBuf::ReadBytes(void* out, LONG n) {
  if (n == 0) return true;
  const BYTE* p = Take(n);
  if (!p) {
    if (out && n > 0) std::memset(out, 0, static_cast<size_t>(n));
    return false;
  }
  if (out) std::memcpy(out, p, static_cast<size_t>(n));
  return true;
}

const WCHAR* CbyteBuf::TakeString(bool& complete) {
  complete = false;
  const BYTE* lengthField = Take(4);
  if (!lengthField) return nullptr;
  LONG n = static_cast<LONG>(LoadBigEndian(lengthField, 4));
  complete = true;
  if (n == 0) return nullptr;
  const BYTE* p = Take(n);  // a negative or overlong length ends the reading here
  if (!p) {
    complete = false;
    return nullptr;
  }
  return m_uc.Utf8ToWide(p, n);
}

const WCHAR* CbyteBuf::ReadString(const WCHAR* def) {
  bool complete;
  const WCHAR* text = TakeString(complete);
  return text ? text : def;
}

LONG CbyteBuf::SkipBlock() {
  const BYTE* lengthField = Take(4);
  if (!lengthField) return 0;
  LONG n = static_cast<LONG>(LoadBigEndian(lengthField, 4));
  if (n < 0) {
    m_nReadPos = m_nLength;
    return 0;
  }
  if (n > Remaining())
    m_nReadPos = m_nLength;
  else
    m_nReadPos += n;
  return n;
}

bool CbyteBuf::ReadBlock(CbyteBuf& target, bool exact) {
  if (&target == this) return false;
  target.Empty(false);
  const BYTE* lengthField = Take(4);
  if (!lengthField) return false;
  LONG n = static_cast<LONG>(LoadBigEndian(lengthField, 4));
  const BYTE* p = Take(n);
  if (!p) return false;
  if (n == 0) return true;
  if (!target.Reserve(n, exact)) return false;
  return target.SetData(p, n);
}

SAFEARRAY* CbyteBuf::ReadSafeArray(LONG n) {
  if (n == -1) {
    const BYTE* lengthField = Take(4);
    if (!lengthField) return nullptr;
    n = static_cast<LONG>(LoadBigEndian(lengthField, 4));
  }
  const BYTE* p = Take(n);
  if (!p) return nullptr;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (!array) return nullptr;
  if (n > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
      SafeArrayDestroy(array);
      return nullptr;
    }
    std::memcpy(data, p, static_cast<size_t>(n));
    SafeArrayUnaccessData(array);
  }
  return array;
}

bool CbyteBuf::ReadVariant(VARIANT* out) {
  if (!out) return false;
  VariantClear(out);
  VariantInit(out);
  const BYTE* typeField = Take(2);
  if (!typeField) return false;
  const VARTYPE vt = static_cast<VARTYPE>(LoadBigEndian(typeField, 2));

  const BYTE* p = nullptr;
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      out->vt = vt;
      return true;
    case VT_I2:
    case VT_UI2:
      out->vt = vt;
      if (!(p = Take(2))) return false;
      out->iVal = static_cast<SHORT>(LoadBigEndian(p, 2));
      return true;
    case VT_I4:
    case VT_UI4:
      out->vt = vt;
      if (!(p = Take(4))) return false;
      out->lVal = static_cast<LONG>(LoadBigEndian(p, 4));
      return true;
    case VT_R4:
      out->vt = vt;
      if (!(p = Take(4))) return false;
      std::memcpy(&out->fltVal, p, 4);
      return true;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      out->vt = vt;
      if (!(p = Take(8))) return false;
      std::memcpy(&out->llVal, p, 8);
      return true;
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_FILETIME:
    case VT_CLSID:
    case VT_BSTR_BLOB: {
      out->vt = vt;
      bool complete;
      const WCHAR* read = TakeString(complete);
      if (!complete) return false;
      VARIANT text;
      VariantInit(&text);
      text.vt = VT_BSTR;
      text.bstrVal = SysAllocString(read ? read : u"");
      if (!text.bstrVal) return false;
      if (vt == VT_BSTR) {
        *out = text;
        return true;
      }
      out->vt = VT_EMPTY;
      HRESULT hr = VariantChangeType(out, &text, 0, vt);
      VariantClear(&text);
      if (FAILED(hr)) out->vt = vt;  // the type read, no value
      return SUCCEEDED(hr);
    }
    case VT_BOOL:
      out->vt = vt;
      if (!(p = Take(1))) return false;
      out->boolVal = *p ? 1 : 0;  // true reads back as 1, as peers have always seen it
      return true;
    case VT_DECIMAL: {
      out->vt = vt;
      if (!(p = Take(16))) return false;
      DECIMAL dec;
      std::memcpy(&dec, p, 16);
      // The first word is the VARTYPE slot: whatever the record holds there,
      // the VARIANT is a DECIMAL. A scale or sign outside the format is refused.
      if (dec.scale > DECIMAL_MAX_SCALE || (dec.sign != 0 && dec.sign != DECIMAL_NEG)) return false;
      out->decVal = dec;
      out->vt = VT_DECIMAL;
      return true;
    }
    case VT_I1:
    case VT_UI1:
      out->vt = vt;
      if (!(p = Take(1))) return false;
      out->bVal = *p;
      return true;
    case VT_INT:
    case VT_UINT:
      out->vt = vt;
      if (!(p = Take(8))) return false;
      out->lVal = static_cast<LONG>(LoadBigEndian(p, 8) & 0xFFFFFFFFu);
      return true;
    default:
      break;
  }

  if (vt & VT_ARRAY) {
    // The array made holds bytes, so the VARIANT says so whatever element type
    // the record named.
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = ReadSafeArray(-1);
    return out->parray != nullptr;
  }
  if (KeepsTypeWithoutValue(vt)) out->vt = vt;
  return false;
}

LONG CbyteBuf::PeekInt(LONG offset, int width) {
  if (width != 1 && width != 2) return 0;
  long long pos = static_cast<long long>(m_nReadPos) + offset;
  if (pos < 0 || pos + width > m_nLength) return 0;
  const BYTE* p = m_pData + pos;
  return width == 1 ? p[0] : static_cast<SHORT>(LoadBigEndian(p, 2));
}
