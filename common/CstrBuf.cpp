/*
 * Implements a growable, NUL-terminated UTF-16 string with a second home for its text, a BSTR slot
 * that COM callees can read or fill. Nearly every operation first calls Sync, whose SyncSlow
 * creates the buffer if there is none and folds a pending BSTR back into it. The edits then go
 * mostly through AssignUnits, AppendUnits or Splice, which get room from Reserve and restore the
 * terminator and m_nLength. Positions passed in count characters, a surrogate pair being one, and
 * UnitOffset turns them into unit offsets. Running out of memory is reported by a false or empty
 * result, not by an exception.
 */
#include "common/CstrBuf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale.h>
#include <string>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/CmMemory.h"
#include "common/CstrPtr.h"
#include "platform/base/SysMessage.h"
#include "platform/base/Utf16.h"
#include "platform/com/Guid.h"
#include "platform/com/Variant.h"

namespace {

// What GetBuffer answers when not even the first buffer could be allocated, so
// that it never answers null.
WCHAR g_noText[1] = {0};

// Keeps (capacity + 1) * 2 bytes well inside the 32-bit range the sizes live in.
constexpr int kMaxCapacity = 0x3FFFFFF0;
// Step by which the visible capacity grows once it is above 1, see Reserve.
constexpr int kGrowUnits = 256;
// Separates the fields that GetField and SetField number from 1.
constexpr WCHAR kFieldSep = 0x0004;
constexpr const WCHAR* kQuoteTriggers = u"@?/\\$ '#.|-%()";

bool IsLow(WCHAR c) { return CstrPtr::IsLowSurrogate(c); }
// Units of the character that starts at p (a unit followed by a low surrogate is a pair).
size_t CharUnits(const WCHAR* p) { return *p && IsLow(p[1]) ? 2 : 1; }
bool IsAsciiDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }
bool IsCSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return c;
}

// Copies the ASCII run that can form a number (digits, letters, signs, points)
// so that the C library's locale-independent parser can read it.
std::string NumberRun(const WCHAR* p) {
  // Bounds the copy, so a huge run of letters or digits is not duplicated just to read a number
  // from its start.
  constexpr size_t kLongestNumber = 1024;
  std::string s;
  for (; *p && *p < 0x80 && s.size() < kLongestNumber; ++p) {
    char c = static_cast<char>(*p);
    // Letters are let in for exponents such as "1e5". The run may hold more than a number, as in
    // "12abc", because strtod_l stops by itself at the first character that does not fit.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
          c == '.'))
      break;
    s.push_back(c);
  }
  return s;
}

// Pointer to the first match of n units at or after `from`, null when none. With
// wholeWord the match must stand between delimiters or the ends of the text.
const WCHAR* FindIn(const WCHAR* text, size_t length, const WCHAR* from, const WCHAR* needle, size_t n, bool ignoreCase,
                    bool wholeWord, bool dotEndsWord) {
  // An empty needle is never found, which also keeps Replace from matching endlessly at one place.
  if (n == 0) return nullptr;
  const WCHAR* end = text + length;
  for (const WCHAR* p = from; static_cast<size_t>(end - p) >= n; ++p) {
    if (ignoreCase ? WStrNCmpI(p, needle, n) != 0 : WStrNCmp(p, needle, n) != 0) continue;
    // The neighbours are looked up in the whole text, not from `from` on, so a search resumed in
    // mid-text still sees the unit before its starting point.
    if (wholeWord && ((p > text && !CstrBuf::IsDelimiter(p[-1], dotEndsWord)) ||
                      (p + n < end && !CstrBuf::IsDelimiter(p[n], dotEndsWord))))
      continue;
    return p;
  }
  return nullptr;
}

// Units before the first NUL of a counted text.
size_t UnitsBeforeNul(const WCHAR* text, size_t n) {
  size_t i = 0;
  while (i < n && text[i]) ++i;
  return i;
}

}  // namespace

// ---- Construction ----------------------------------------------------------

CstrBuf::CstrBuf() : CstrBuf(1) {}

// Allocates nothing. The first Sync or Empty makes a buffer of growStep units, and until then
// m_pBuffer is null with length and capacity 0.
CstrBuf::CstrBuf(int growStep)
    : m_dwReserved(0),
      m_nLength(0),
      m_nCapacity(0),
      m_nGrowStep(growStep),
      m_pBuffer(nullptr),
      m_bstrCache(nullptr),
      m_nAllocated(0) {}

// Only the text is taken over: the copy starts with a grow step of 1 and a buffer of its own,
// whatever the other string had reserved.
CstrBuf::CstrBuf(const CstrBuf& other) : CstrBuf(1) { Append(other.GetText()); }

CstrBuf::CstrBuf(const WCHAR* text) : CstrBuf(1) {
  if (text) Append(text);
}

CstrBuf& CstrBuf::operator=(const CstrBuf& other) {
  SetFromBuf(other);
  return *this;
}

// Both storages belong to the string, so pointers from GetBuffer and BSTRs from GetBSTR end with
// it.
CstrBuf::~CstrBuf() {
  SysFreeString(m_bstrCache);
  std::free(m_pBuffer);
}

// ---- Storage ---------------------------------------------------------------

bool CstrBuf::Aliases(const WCHAR* p) const {
  // std::less gives an order even for pointers into unrelated blocks, where a plain < would be
  // unspecified. The upper end is included, so a pointer to the final NUL still counts as lying
  // inside.
  auto in = [p](const WCHAR* lo, const WCHAR* hi) {
    return lo && !std::less<const WCHAR*>()(p, lo) && !std::less<const WCHAR*>()(hi, p);
  };
  return p && (in(m_pBuffer, m_pBuffer + m_nCapacity) ||
               (m_bstrCache && in(m_bstrCache, m_bstrCache + SysStringLen(m_bstrCache))));
}

// Makes room for n units plus the terminator and keeps the present text. A first buffer, or one of
// capacity 1, gets exactly n. Later growth goes in steps of 256: from capacity 10, a request for
// 20 gives 10 + 256 = 266. On failure the old buffer stays as it was, so callers must check the
// result before writing.
bool CstrBuf::Reserve(int n) {
  if (m_pBuffer && n <= m_nCapacity) return true;
  if (n == 0) n = m_nGrowStep;
  if (n < 1) n = 1;
  if (m_pBuffer && n <= m_nCapacity) return true;
  if (n > kMaxCapacity) return false;
  int64_t capacity = n;
  if (m_pBuffer && m_nCapacity > 1) {
    // Rounds the missing room up to whole steps, in 64 bits so that the sum cannot overflow. Near
    // the upper limit the rounding is given up for the exact request.
    capacity = m_nCapacity + (static_cast<int64_t>(n) - m_nCapacity + kGrowUnits - 1) / kGrowUnits * kGrowUnits;
    if (capacity > kMaxCapacity) capacity = n;
  }
  // The capacity callers see grows in fixed steps, but a string that keeps
  // growing is given room geometrically underneath, so appending stays linear.
  // Room is zeroed as it becomes visible, as a fresh buffer would be.
  if (m_pBuffer && capacity <= m_nAllocated) {
    // Starts behind the old terminator's place, so the text and its NUL are not touched.
    std::memset(m_pBuffer + m_nCapacity + 1, 0, static_cast<size_t>(capacity - m_nCapacity) * sizeof(WCHAR));
    m_nCapacity = static_cast<int>(capacity);
    return true;
  }
  int64_t allocated = capacity;
  if (m_pBuffer && m_nCapacity > 1) {
    // With 266 units allocated, a request for 300 shows a capacity of 522 but allocates max(522, 2
    // * 266) = 532. The hidden rest is used up by the branch above before a new block is needed.
    allocated = std::max<int64_t>(capacity, 2 * static_cast<int64_t>(m_nAllocated));
    if (allocated > kMaxCapacity) allocated = capacity;
  }
  auto* buffer = static_cast<WCHAR*>(CmAllocRetry(static_cast<size_t>(allocated + 1) * sizeof(WCHAR)));
  // Reporting success with the old, smaller buffer would let the caller write past it.
  if (!buffer) return false;
  size_t kept = 0;
  if (m_pBuffer) {
    // The old block is copied up to its full capacity and not just to m_nLength, because a caller
    // may have written through GetBuffer without the length being updated.
    kept = static_cast<size_t>(m_nCapacity) + 1;
    std::memcpy(buffer, m_pBuffer, kept * sizeof(WCHAR));
    std::free(m_pBuffer);
  }
  std::memset(buffer + kept, 0, (static_cast<size_t>(capacity) + 1 - kept) * sizeof(WCHAR));
  m_pBuffer = buffer;
  m_nCapacity = static_cast<int>(capacity);
  m_nAllocated = static_cast<int>(allocated);
  return true;
}

// Brings the string to its normal state: a buffer exists and no BSTR is pending. If a callee
// changed the BSTR its text replaces the buffer's, up to the first NUL. If both hold the same
// text, the BSTR is merely freed.
bool CstrBuf::SyncSlow() {
  if (!m_pBuffer && !Reserve(m_nGrowStep)) return false;
  if (m_bstrCache) {
    BSTR cached = m_bstrCache;
    // When the text cannot be taken over the BSTR stays, so nothing a callee produced is lost.
    if (WStrCmp(cached, m_pBuffer) != 0 && !AssignUnits(cached, WStrLen(cached))) return false;
    m_bstrCache = nullptr;
    SysFreeString(cached);
  }
  return true;
}

// Syncs and makes room for n more units and the terminator behind the present text.
bool CstrBuf::GrowBy(int n) {
  if (!Sync()) return false;
  // A length of 0 may only mean that text was written through GetBuffer and not counted yet, so it
  // is counted here before anything is put behind it.
  if (m_nLength == 0) m_nLength = static_cast<int>(UnitsBeforeNul(m_pBuffer, static_cast<size_t>(m_nCapacity)));
  int64_t need = static_cast<int64_t>(m_nLength) + (n > 0 ? n : 0) + 1;
  if (need > kMaxCapacity) return false;
  return m_nCapacity > need || Reserve(static_cast<int>(need));
}

// Replaces the whole text by n units. The units are taken as they come, so callers cut at a NUL
// beforehand where one may occur. The source may lie in the string's own buffer or BSTR.
bool CstrBuf::AssignUnits(const WCHAR* text, size_t n) {
  if (n > static_cast<size_t>(kMaxCapacity)) return false;
  if (Aliases(text)) {
    // The text lies in this string's own storage: move it to the front in place.
    if (text >= m_pBuffer && text <= m_pBuffer + m_nCapacity) {
      std::memmove(m_pBuffer, text, n * sizeof(WCHAR));
      m_pBuffer[n] = 0;
      m_nLength = static_cast<int>(n);
      return true;
    }
    // Here the text lies in the BSTR. The call on the copy no longer aliases anything, so it goes
    // on to the plain path below.
    try {
      std::u16string copy(text, n);
      return AssignUnits(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  // Asking for 0 units still creates a buffer if there is none, so the terminator can be written
  // even for an empty text.
  if (!Reserve(static_cast<int>(n))) return false;
  if (n) std::memcpy(m_pBuffer, text, n * sizeof(WCHAR));
  m_pBuffer[n] = 0;
  m_nLength = static_cast<int>(n);
  return true;
}

// Puts n units behind m_nLength. Callers sync first, since a pending BSTR folded in later would
// replace what was appended here.
bool CstrBuf::AppendUnits(const WCHAR* text, size_t n) {
  if (n == 0) return true;
  if (static_cast<int64_t>(m_nLength) + static_cast<int64_t>(n) + 1 > kMaxCapacity) return false;
  // Reserve may free the block the text lies in, as when a string is appended to itself, so such a
  // text is copied first.
  if (Aliases(text)) {
    try {
      std::u16string copy(text, n);
      return AppendUnits(copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  int need = m_nLength + static_cast<int>(n) + 1;
  if (m_nCapacity <= need && !Reserve(need)) return false;
  std::memcpy(m_pBuffer + m_nLength, text, n * sizeof(WCHAR));
  m_nLength += static_cast<int>(n);
  m_pBuffer[m_nLength] = 0;
  return true;
}

// Replaces `removed` units at unit offset pos by n new ones, and serves insertion and deletion
// alike. In "abcdef", pos 2, removed 1 and "XY" move the three units "def" from offset 3 to 4 and
// give "abXYdef". Callers must have synced, as the buffer is used directly. Values beyond the end
// are clamped to it.
bool CstrBuf::Splice(size_t pos, size_t removed, const WCHAR* text, size_t n) {
  if (Aliases(text)) {
    try {
      std::u16string copy(text, n);
      return Splice(pos, removed, copy.data(), n);
    } catch (...) {
      return false;
    }
  }
  size_t length = static_cast<size_t>(m_nLength);
  if (pos > length) pos = length;
  if (removed > length - pos) removed = length - pos;
  size_t newLength = length - removed + n;
  if (newLength > static_cast<size_t>(kMaxCapacity)) return false;
  if (newLength > static_cast<size_t>(m_nCapacity) && !Reserve(static_cast<int>(newLength))) return false;
  // The tail has to move before the new text is written, or a longer insertion would overwrite it.
  // memmove is needed because the two ranges can overlap.
  std::memmove(m_pBuffer + pos + n, m_pBuffer + pos + removed, (length - pos - removed) * sizeof(WCHAR));
  if (n) std::memcpy(m_pBuffer + pos, text, n * sizeof(WCHAR));
  m_pBuffer[newLength] = 0;
  // An inserted NUL unit ends the text early.
  m_nLength = static_cast<int>(UnitsBeforeNul(m_pBuffer, newLength));
  return true;
}

// Turns a character position counted from 0 into a unit offset. For "a", a surrogate pair and "b",
// position 2 gives offset 3, position 3 gives 4, the end of the text, and position 4 gives -1.
// Callers thus have to tell the end, a valid result, from -1. The buffer must exist.
int CstrBuf::UnitOffset(int charPos) {
  if (charPos < 0) return -1;
  const WCHAR* p = m_pBuffer;
  for (int i = 0; i < charPos; ++i) {
    if (!*p) return -1;
    p += CharUnits(p);
  }
  return static_cast<int>(p - m_pBuffer);
}

// Drops the text together with a pending BSTR, which is freed without being read. The buffer keeps
// its capacity for the next text.
bool CstrBuf::Empty() {
  if (m_bstrCache) {
    SysFreeString(m_bstrCache);
    m_bstrCache = nullptr;
  }
  m_dwReserved = 0;
  if (!m_pBuffer && !Reserve(m_nGrowStep)) return false;
  m_pBuffer[0] = 0;
  m_nLength = 0;
  return true;
}

// The pointer holds until the string next grows or is destroyed. Callers may write up to the
// capacity, and GetLength then brings m_nLength into line with what they wrote.
WCHAR* CstrBuf::GetBuffer() {
  Sync();
  return m_pBuffer ? m_pBuffer : g_noText;
}

// The BSTR stays the string's own, and the caller must not free it. SyncSlow frees it when it
// folds it back, so the pointer should not be kept across further calls on the string. A BSTR
// already pending is returned as it is.
BSTR CstrBuf::GetBSTR() {
  if (!m_bstrCache) m_bstrCache = SysAllocStringLen(m_pBuffer ? m_pBuffer : u"", m_pBuffer ? m_nLength : 0);
  return m_bstrCache;
}

// Gives the address of the BSTR slot for a COM call to fill. Whatever the callee leaves there
// becomes the string's property and is taken over by SyncSlow.
BSTR* CstrBuf::BstrRef(bool emptyFirst) {
  if (emptyFirst) {
    // A null BSTR is COM's empty text. Leaving the slot null means an [out] callee
    // that overwrites it without freeing leaks nothing.
    Empty();
  } else {
    GetBSTR();
  }
  return &m_bstrCache;
}

// Counts afresh up to the first NUL instead of trusting m_nLength, so it also settles the length
// after a caller has written into the buffer. If no NUL lies within the capacity, the terminator
// goes into the extra unit that Reserve allocates.
int CstrBuf::GetLength() {
  if (!Sync()) return 0;
  m_nLength = static_cast<int>(UnitsBeforeNul(m_pBuffer, static_cast<size_t>(m_nCapacity)));
  m_pBuffer[m_nLength] = 0;
  return m_nLength;
}

int CstrBuf::ByteLength() { return GetLength() * 2; }

int CstrBuf::CharCount() {
  if (!Sync()) return 0;
  return CstrPtr(m_pBuffer).CharCount();
}

bool CstrBuf::NotEmpty() { return !IsEmpty(false); }

bool CstrBuf::IsEmptySlow(bool spacesAreEmpty) {
  if (!Sync() || m_nLength == 0) return true;
  if (!spacesAreEmpty) return false;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pBuffer[i] != u' ') return false;
  return true;
}

// ---- Assignment and appending ----------------------------------------------

bool CstrBuf::SetFromBuf(const CstrBuf& other) {
  if (&other == this) return Sync();
  return SetText(other.GetText());
}

bool CstrBuf::SetText(const WCHAR* text) { return SetText(std::u16string_view(text ? text : u"", WStrLen(text))); }

// The text ends at its first NUL even if the view is longer. It may point into this string's own
// storage.
bool CstrBuf::SetText(std::u16string_view text) {
  // Most texts are set from elsewhere into a string with room and no BSTR
  // pending: they are copied in place at once.
  if (!m_bstrCache && m_pBuffer && text.size() <= static_cast<size_t>(m_nCapacity) && !Aliases(text.data())) {
    const size_t n = UnitsBeforeNul(text.data(), text.size());
    if (n) std::memcpy(m_pBuffer, text.data(), n * sizeof(WCHAR));
    m_pBuffer[n] = 0;
    m_nLength = static_cast<int>(n);
    m_dwReserved = 0;
    return true;
  }
  try {
    // Settle a pending BSTR first, which may free the storage a view points into.
    std::u16string copy;
    if (Aliases(text.data())) {
      copy.assign(text);
      text = copy;
    }
    if (!Sync()) return false;
    m_dwReserved = 0;
    return AssignUnits(text.data(), UnitsBeforeNul(text.data(), text.size()));
  } catch (...) {
    return false;
  }
}

// A NUL unit gives an empty text.
bool CstrBuf::SetChar(WCHAR unit) {
  if (!Sync()) return false;
  m_dwReserved = 0;
  return AssignUnits(&unit, unit ? 1 : 0);
}

bool CstrBuf::AddBuf(const CstrBuf& other) {
  // The string's own text is taken after Sync, so that it is the settled text that gets doubled.
  // AppendUnits copies it before the buffer can move.
  if (&other == this) {
    if (!Sync()) return false;
    return AppendUnits(m_pBuffer, static_cast<size_t>(m_nLength));
  }
  return Append(other.GetText());
}

bool CstrBuf::AddText(const WCHAR* text) { return Append(text); }
bool CstrBuf::AddTextRaw(const WCHAR* text) { return Append(text); }
bool CstrBuf::AddChar(WCHAR unit) { return AppendChar(unit); }

bool CstrBuf::Append(const WCHAR* text) {
  if (!text) return Sync();
  // The largest count stands for "up to the NUL", which AppendN looks for itself.
  return AppendN(text, INT32_MAX);
}

bool CstrBuf::AppendN(const WCHAR* text, int n) {
  if (!text || n <= 0) return Sync();
  // Stop at the text's NUL: a count longer than the text must not read past it.
  size_t units = UnitsBeforeNul(text, static_cast<size_t>(n));
  if (Aliases(text)) {
    // Settling a pending BSTR may move or free the storage the text lies in.
    try {
      std::u16string copy(text, units);
      if (!Sync()) return false;
      return AppendUnits(copy.data(), units);
    } catch (...) {
      return false;
    }
  }
  if (!Sync()) return false;
  return AppendUnits(text, units);
}

// The size is in bytes, two to a unit. An odd last byte is dropped.
bool CstrBuf::AppendBytes(const WCHAR* text, int bytes) { return AppendN(text, bytes / 2); }

bool CstrBuf::AppendChar(WCHAR unit) {
  // Room for a few units at once saves a call of Reserve for each single one. It also syncs and,
  // for a length of 0, counts the text again.
  if (!GrowBy(4)) return false;
  if (unit == 0) return true;  // a NUL unit would end the text inside its own length
  m_pBuffer[m_nLength++] = unit;
  m_pBuffer[m_nLength] = 0;
  return true;
}

bool CstrBuf::AppendChars(WCHAR unit, int n) {
  for (int i = 0; i < n; ++i)
    if (!AppendChar(unit)) return false;
  return Sync();
}

bool CstrBuf::AppendInt(LONG value) {
  // Large enough for each 32-bit value, the longest being "-2147483648" with 11 characters.
  // to_chars writes no NUL, so the length comes from r.ptr.
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, value);
  WCHAR wide[16];
  size_t n = static_cast<size_t>(r.ptr - digits);
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<WCHAR>(digits[i]);
  if (!Sync()) return false;
  return AppendUnits(wide, n);
}

// Lower-case digits without prefix or leading zeros, so 255 gives "ff". ToHex, by contrast, writes
// upper case.
bool CstrBuf::AppendHex(DWORD value) {
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, value, 16);
  WCHAR wide[16];
  size_t n = static_cast<size_t>(r.ptr - digits);
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<WCHAR>(digits[i]);
  if (!Sync()) return false;
  return AppendUnits(wide, n);
}

bool CstrBuf::AppendSysMessage(DWORD code) {
  try {
    std::u16string text;
    if (!Sync()) return false;
    if (!SysErrorMessage(code, text)) return false;
    return AppendUnits(text.data(), text.size());
  } catch (...) {
    return false;
  }
}

// Puts the text in single quotes only if it holds one of the trigger units: "abc" is appended as
// it is, "a b" as 'a b'. An empty text adds nothing, not even quotes.
bool CstrBuf::AppendQuoted(const WCHAR* text) {
  if (!text) return Sync();
  bool quote = false;
  for (const WCHAR* p = text; *p && !quote; ++p) quote = WStrChr(kQuoteTriggers, *p) != nullptr;
  if (!quote) return Append(text);
  try {
    std::u16string quoted = u"'";
    quoted += text;
    quoted += u'\'';
    if (!Sync()) return false;
    return AppendUnits(quoted.data(), quoted.size());
  } catch (...) {
    return false;
  }
}

bool CstrBuf::Format(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = FormatV(format, args);
  va_end(args);
  return ok;
}

// Replaces the text by the formatted result. A null or empty format leaves the text as it is and
// still counts as success.
bool CstrBuf::FormatV(const WCHAR* format, va_list args) {
  if (!Sync()) return false;
  if (!format || !*format) return true;
  try {
    // First guess of the room: the format, 20 units per conversion, at least 256.
    size_t estimate = WStrLen(format) + 24;
    for (const WCHAR* p = format; *p; ++p)
      if (*p == u'%') estimate += 20;
    if (estimate < 256) estimate = 256;
    if (estimate > static_cast<size_t>(kMaxCapacity)) return false;

    // The arguments may point into this very string, so the result is built
    // apart and copied in; the formatter is bounded and says what it needed,
    // and a short guess is simply formatted again with the room it asked for.
    thread_local std::vector<WCHAR> scratch;
    if (scratch.size() < estimate + 1) scratch.resize(estimate + 1);
    va_list pass;
    // Formatting uses up a va_list, and a second pass may be needed, so each pass works on its own
    // copy.
    va_copy(pass, args);
    int need = WFormatV(scratch.data(), scratch.size(), format, pass);
    va_end(pass);
    if (need < 0 || need > kMaxCapacity) return false;
    // The needed length does not include the NUL, so a value equal to the buffer size already
    // means that the text was cut.
    if (static_cast<size_t>(need) >= scratch.size()) {
      scratch.resize(static_cast<size_t>(need) + 1);
      va_copy(pass, args);
      need = WFormatV(scratch.data(), scratch.size(), format, pass);
      va_end(pass);
      if (need < 0 || static_cast<size_t>(need) >= scratch.size()) return false;
    }
    // Reserving the estimate first leaves the string with room for at least 256 units, even when
    // the result is short.
    bool ok = Reserve(static_cast<int>(estimate)) && AssignUnits(scratch.data(), static_cast<size_t>(need));
    m_dwReserved = 0;
    if (scratch.size() > 65536) std::vector<WCHAR>().swap(scratch);  // do not hold on to one huge text
    return ok;
  } catch (...) {
    return false;
  }
}

// Writes the number with a fixed count of decimals, kept within 0 to 20. With `implied` the last
// digits are the decimals: 12345 with 2 decimals gives "123.45", while without it 1.5 gives
// "1.50".
bool CstrBuf::SetNumber(double value, int decimals, bool implied) {
  if (!Sync()) return false;
  if (decimals < 0) decimals = 0;
  if (decimals > 20) decimals = 20;
  if (implied) value /= std::pow(10.0, decimals);
  // Holds the longest possible result: a sign, 309 digits before the point, the point and 20
  // decimals.
  char digits[400];
  auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return false;
  size_t n = static_cast<size_t>(r.ptr - digits);
  if (n > 100) n = 100;  // the number's text is limited to 100 units
  WCHAR wide[100];
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<WCHAR>(digits[i]);
  m_dwReserved = 0;
  return AssignUnits(wide, n);
}

// Joins the parts with single backslashes, skipping null ones: "C:\app", "WinCE" and "CE500" give
// "C:\app\WinCE\CE500". With `append` the present text comes first, which is how
// CmWinCE::PlatformPath adds a file name to its folder. The path is built apart, so parts may
// point into this string.
bool CstrBuf::BuildPath(bool append, const WCHAR* part1, const WCHAR* part2, const WCHAR* part3, const WCHAR* part4) {
  try {
    std::u16string path;
    if (append) path = GetBuffer();
    const WCHAR* parts[] = {part1, part2, part3, part4};
    for (int i = 0; i < 4; ++i) {
      if (!parts[i]) continue;
      bool endsInSlash = !path.empty() && path.back() == u'\\';
      // A part other than the first gets a backslash even when nothing stands before it, so a null
      // part1 without `append` gives a path that begins with one.
      if (!endsInSlash && (i > 0 || !path.empty())) path += u'\\';
      path += parts[i];
    }
    for (auto& c : path)
      if (c == u'/') c = u'\\';
    return SetText(std::u16string_view(path));
  } catch (...) {
    return false;
  }
}

// ---- Search and comparison -------------------------------------------------

bool CstrBuf::Equals(const WCHAR* text, bool caseSensitive) {
  if (!text || !Sync()) return false;
  return caseSensitive ? WStrCmp(m_pBuffer, text) == 0 : WStrCmpI(m_pBuffer, text) == 0;
}

bool CstrBuf::StartsWith(const WCHAR* text, bool caseSensitive) {
  if (!text || !Sync()) return false;
  size_t n = WStrLen(text);
  if (n > static_cast<size_t>(m_nLength)) return false;
  return caseSensitive ? WStrNCmp(m_pBuffer, text, n) == 0 : WStrNCmpI(m_pBuffer, text, n) == 0;
}

bool CstrBuf::Contains(const WCHAR* text, int start, bool ignoreCase) {
  return FindPtr(text, ignoreCase, false, start) != nullptr;
}

bool CstrBuf::HasChar(WCHAR unit) {
  if (!Sync() || unit == 0) return false;
  return WStrChr(m_pBuffer, unit) != nullptr;
}

// `start` is a character position from 0, a negative one counting as 0. The result points into the
// buffer and is null for a start past the end or an empty search text.
WCHAR* CstrBuf::FindPtr(const WCHAR* text, bool ignoreCase, bool wholeWord, int start) {
  if (!text || !Sync()) return nullptr;
  int from = UnitOffset(start < 0 ? 0 : start);
  if (from < 0) return nullptr;
  const WCHAR* hit = FindIn(m_pBuffer, static_cast<size_t>(m_nLength), m_pBuffer + from, text, WStrLen(text),
                            ignoreCase, wholeWord, false);
  return const_cast<WCHAR*>(hit);
}

// Gives the unit position counted from 1, or 0 for no match. `start` counts characters instead, so
// the two differ behind a surrogate pair: in "a", a pair and "b", the "b" is found at 4 although
// it is character 2 counted from 0.
int CstrBuf::Find(const WCHAR* text, bool ignoreCase, bool wholeWord, int start) {
  WCHAR* hit = FindPtr(text, ignoreCase, wholeWord, start);
  return hit ? static_cast<int>(hit - m_pBuffer) + 1 : 0;
}

// Points at the last n characters within the buffer, without copying. Of 5 characters, n = 2
// starts at character 3. An n of at least the character count gives the whole text.
WCHAR* CstrBuf::RightPtr(int n) {
  if (!Sync()) return g_noText;
  int count = CstrPtr(m_pBuffer).CharCount();
  if (n < 0) n = 0;
  if (n >= count) return m_pBuffer;
  return m_pBuffer + UnitOffset(count - n);
}

// The text as a VT_BSTR VARIANT converted to VT_R8, as scripts see numbers.
bool CstrBuf::TextToR8(double& value) {
  if (!Sync()) return false;
  VARIANT text, number;
  VariantInit(&text);
  VariantInit(&number);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocStringLen(m_pBuffer, static_cast<UINT>(m_nLength));
  if (!text.bstrVal) return false;
  HRESULT hr = VariantChangeType(&number, &text, 0, VT_R8);
  // Frees the BSTR allocated above, on failure of the conversion as well.
  VariantClear(&text);
  if (FAILED(hr) || number.vt != VT_R8) return false;
  value = number.dblVal;
  return true;
}

bool CstrBuf::IsNumeric() {
  double value;
  return TextToR8(value);
}

// Only the first unit decides: an empty text and any text starting with "0", such as "01", are
// false, and everything else is true, even "false".
bool CstrBuf::IsTrue() {
  if (!Sync()) return false;
  return m_nLength > 0 && m_pBuffer[0] != u'0';
}

// Reads the number at the start of the text and ignores what follows: "12abc" gives 12, and a text
// without a number gives 0. IsNumeric asks a different question, since it has the whole text
// converted.
double CstrBuf::ToDouble() {
  if (!Sync()) return 0;
  const WCHAR* p = m_pBuffer;
  while (IsCSpace(*p)) ++p;
  try {
    std::string run = NumberRun(p);
    return strtod_l(run.c_str(), nullptr, CLocale());
  } catch (...) {
    return 0;
  }
}

// Reads leading digits after spaces and a sign, and clamps to the 32-bit range: "99999999999"
// gives 2147483647, with a minus sign -2147483648.
LONG CstrBuf::ToLong() {
  if (!Sync()) return 0;
  const WCHAR* p = m_pBuffer;
  while (IsCSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int64_t v = 0;
  for (; IsAsciiDigit(*p); ++p) {
    v = v * 10 + (*p - u'0');
    // The cap is one above the largest positive value so that the smallest negative one can still
    // be formed. Capping at each digit keeps the 64-bit product from overflowing, however long the
    // text.
    if (v > 0x80000000LL) v = 0x80000000LL;  // saturates like the runtime's conversion
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<LONG>(v);
}

// Decides where FindIn sees the edge of a word. Units above 255 belong to words. A point does too
// unless dotEndsWord is set, so "5" is not a whole word in "5.1" by default.
bool CstrBuf::IsDelimiter(WCHAR unit, bool dotEndsWord) {
  if (unit > 255) return false;
  if (IsAsciiDigit(unit) || (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || unit == u'_')
    return false;
  // Latin-1 letters belong to words as well.
  if (unit == 0xAA || unit == 0xB5 || unit == 0xBA || (unit >= 0xC0 && unit != 0xD7 && unit != 0xF7)) return false;
  if (unit == u'.' && !dotEndsWord) return false;
  return true;
}

BYTE CstrBuf::HexDigit(WCHAR unit) {
  if (unit >= u'0' && unit <= u'9') return static_cast<BYTE>(unit - u'0');
  if (unit >= u'A' && unit <= u'F') return static_cast<BYTE>(unit - u'A' + 10);
  if (unit >= u'a' && unit <= u'f') return static_cast<BYTE>(unit - u'a' + 10);
  // Marks a unit that is no hex digit. No digit has this value, so callers can test for it.
  return 255;
}

// ---- Editing in place ------------------------------------------------------

bool CstrBuf::Mid(int start, int count) {
  if (!Sync()) return false;
  int from = UnitOffset(start < 0 ? 0 : start);
  if (from < 0 || from >= m_nLength || count <= 0) {
    m_pBuffer[0] = 0;
    m_nLength = 0;
    return true;
  }
  const WCHAR* p = m_pBuffer + from;
  for (int i = 0; i < count && *p; ++i) p += CharUnits(p);
  size_t n = static_cast<size_t>(p - (m_pBuffer + from));
  std::memmove(m_pBuffer, m_pBuffer + from, n * sizeof(WCHAR));
  m_pBuffer[n] = 0;
  m_nLength = static_cast<int>(n);
  return true;
}

// Unlike Mid, it fails for a start that is negative or past the end, and a count below 1 removes
// one character.
bool CstrBuf::Delete(int start, int count) {
  if (!Sync()) return false;
  int from = UnitOffset(start);
  if (from < 0 || from >= m_nLength) return false;
  if (count < 1) count = 1;
  const WCHAR* p = m_pBuffer + from;
  for (int i = 0; i < count && *p; ++i) p += CharUnits(p);
  return Splice(static_cast<size_t>(from), static_cast<size_t>(p - (m_pBuffer + from)), nullptr, 0);
}

bool CstrBuf::InsertChar(WCHAR unit, int pos) {
  if (unit == 0) return false;
  return Insert(std::u16string(1, unit).c_str(), pos);
}

bool CstrBuf::Insert(const WCHAR* text, int pos) {
  try {
    std::u16string copy;
    // Copied before Sync, which may free the BSTR or move the buffer the text lies in.
    if (text && (text == m_bstrCache || Aliases(text))) text = (copy = text).c_str();
    if (!text || !Sync()) return false;
    // Positions at or past the end append.
    int at = UnitOffset(pos < 0 ? 0 : pos);
    if (at < 0) at = m_nLength;
    return Splice(static_cast<size_t>(at), 0, text, WStrLen(text));
  } catch (...) {
    return false;
  }
}

bool CstrBuf::DropLast() {
  if (!Sync()) return false;
  CstrPtr ptr(m_pBuffer);
  if (!ptr.ToLast()) return false;
  m_nLength = static_cast<int>(ptr.GetCur() - m_pBuffer);
  m_pBuffer[m_nLength] = 0;
  return true;
}

// Replaces a whole character, so putting a single unit in place of a surrogate pair shortens the
// text by one unit. At the end the unit is appended. A NUL unit within the text cuts it there,
// since Splice counts up to the first NUL.
bool CstrBuf::SetCharAt(WCHAR unit, int pos) {
  if (!Sync()) return false;
  int at = UnitOffset(pos);
  if (at < 0) return false;
  if (at == m_nLength) return AppendChar(unit);
  return Splice(static_cast<size_t>(at), CharUnits(m_pBuffer + at), &unit, 1);
}

// A null or empty replacement removes the unit. The result is built apart because it can be longer
// than the text being read.
bool CstrBuf::ReplaceChar(WCHAR unit, const WCHAR* text) {
  try {
    std::u16string with = text ? text : u"";
    if (!Sync() || unit == 0) return false;
    std::u16string out;
    out.reserve(static_cast<size_t>(m_nLength));
    for (int i = 0; i < m_nLength; ++i) {
      if (m_pBuffer[i] == unit)
        out += with;
      else
        out += m_pBuffer[i];
    }
    return AssignUnits(out.data(), out.size());
  } catch (...) {
    return false;
  }
}

bool CstrBuf::ReplaceCharWith(WCHAR unit, WCHAR other) {
  // Writing NULs into the text would end it at the first of them, so the units are taken out
  // instead.
  if (other == 0) return RemoveChar(unit);
  if (!Sync() || unit == 0) return false;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pBuffer[i] == unit) m_pBuffer[i] = other;
  return true;
}

bool CstrBuf::Replace(const WCHAR* text, const WCHAR* with, bool caseSensitive, bool wholeWord, bool dotEndsWord) {
  try {
    size_t n = WStrLen(text);
    // Both texts are copied before Sync, as either may lie in this string.
    std::u16string find(text ? text : u"", n), by = with ? with : u"";
    if (!Sync()) return false;
    if (n == 0) return true;
    const WCHAR* end = m_pBuffer + m_nLength;
    const WCHAR* p = m_pBuffer;
    std::u16string out;
    bool changed = false;
    // The search goes on behind each hit in the old text, so inserted text is not searched again:
    // replacing "a" by "aa" ends, and replacing "aa" by "b" in "aaa" gives "ba".
    while (const WCHAR* hit = FindIn(m_pBuffer, static_cast<size_t>(m_nLength), p, find.c_str(), n, !caseSensitive,
                                     wholeWord, dotEndsWord)) {
      out.append(p, hit);
      out += by;
      p = hit + n;
      changed = true;
    }
    if (!changed) return true;
    out.append(p, end);
    return AssignUnits(out.data(), out.size());
  } catch (...) {
    return false;
  }
}

bool CstrBuf::RemoveChar(WCHAR unit) {
  if (!Sync() || unit == 0) return false;
  int j = 0;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pBuffer[i] != unit) m_pBuffer[j++] = m_pBuffer[i];
  m_pBuffer[j] = 0;
  m_nLength = j;
  return true;
}

// Drops units up to and including `code` wherever they stand, not just at the ends: a code of 32
// removes spaces and control characters.
bool CstrBuf::RemoveUpTo(WCHAR code) {
  if (!Sync()) return false;
  int j = 0;
  for (int i = 0; i < m_nLength; ++i)
    if (m_pBuffer[i] > code) m_pBuffer[j++] = m_pBuffer[i];
  m_pBuffer[j] = 0;
  m_nLength = j;
  return true;
}

// Returns false and leaves the text alone when the unit does not occur.
bool CstrBuf::TruncateAt(WCHAR unit) {
  if (!Sync() || unit == 0) return false;
  const WCHAR* hit = WStrChr(m_pBuffer, unit);
  if (!hit) return false;
  m_nLength = static_cast<int>(hit - m_pBuffer);
  m_pBuffer[m_nLength] = 0;
  return true;
}

// Only the space is trimmed. Tabs and line breaks stay.
bool CstrBuf::TrimRight() {
  if (!Sync()) return false;
  while (m_nLength > 0 && m_pBuffer[m_nLength - 1] == u' ') --m_nLength;
  m_pBuffer[m_nLength] = 0;
  return true;
}

bool CstrBuf::TrimLeft() {
  if (!Sync()) return false;
  int lead = 0;
  while (lead < m_nLength && m_pBuffer[lead] == u' ') ++lead;
  if (lead) Splice(0, static_cast<size_t>(lead), nullptr, 0);
  return true;
}

bool CstrBuf::Trim() { return TrimRight() && TrimLeft(); }

bool CstrBuf::Reverse() {
  if (!Sync()) return false;
  std::reverse(m_pBuffer, m_pBuffer + m_nLength);
  // Reversing units turns each surrogate pair around; put the pairs back in order
  // so that the reversed text is still valid UTF-16.
  for (int i = 0; i + 1 < m_nLength; ++i) {
    if (IsLow(m_pBuffer[i]) && m_pBuffer[i + 1] >= 0xD800 && m_pBuffer[i + 1] <= 0xDBFF) {
      std::swap(m_pBuffer[i], m_pBuffer[i + 1]);
      ++i;
    }
  }
  return true;
}

// Each character becomes one unit, so a surrogate pair shrinks to one and the result always fits
// in place. The count is taken first because the loop overwrites what it is based on.
bool CstrBuf::MaskWith(WCHAR unit) {
  if (!Sync() || unit == 0) return false;
  int count = CstrPtr(m_pBuffer).CharCount();
  for (int i = 0; i < count; ++i) m_pBuffer[i] = unit;
  m_pBuffer[count] = 0;
  m_nLength = count;
  return true;
}

// Brings the text to exactly `width` characters: "7" padded with "0" to 3 gives "007", while
// "12345" loses its leading characters and becomes "345". A NUL unit means cut only, do not pad.
bool CstrBuf::PadLeft(int width, WCHAR unit) {
  if (!Sync() || width < 0) return false;
  int count = CstrPtr(m_pBuffer).CharCount();
  if (count > width) return Splice(0, static_cast<size_t>(UnitOffset(count - width)), nullptr, 0);
  if (count == width || unit == 0) return true;
  try {
    std::u16string fill(static_cast<size_t>(width - count), unit);
    return Splice(0, 0, fill.data(), fill.size());
  } catch (...) {
    return false;
  }
}

bool CstrBuf::ExpandNewlines(bool controlUnits) {
  // The escape for both units has to go first. Otherwise its two halves would be replaced one by
  // one and give two line breaks instead of one.
  bool ok = Replace(u"\\r\\n", u"\r\n", false, false, false) && Replace(u"\\r", u"\r\n", false, false, false) &&
            Replace(u"\\n", u"\r\n", false, false, false);
  if (ok && controlUnits) {
    const WCHAR controls[] = {1, 2, 3};
    for (WCHAR c : controls) ok = ok && ReplaceChar(c, u"\r\n");
  }
  return ok;
}

// ---- Fields ----------------------------------------------------------------

bool CstrBuf::GetField(const WCHAR* text, int n) {
  try {
    // Copied before Empty, since the text may be this string's own.
    std::u16string source = text ? text : u"";
    if (!Empty()) return false;
    if (!text || n < 1) return false;
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
      size_t sep = source.find(kFieldSep, start);
      if (sep == std::u16string::npos) return false;
      start = sep + 1;
    }
    size_t end = source.find(kFieldSep, start);
    if (end == std::u16string::npos) {
      if (start == source.size()) return false;  // an empty last field counts as missing
      end = source.size();
    }
    return AssignUnits(source.data() + start, end - start);
  } catch (...) {
    return false;
  }
}

// Replaces field n and keeps the others. A null text empties the field.
bool CstrBuf::SetField(int n, const WCHAR* text) {
  try {
    std::u16string value = text ? text : u"";
    if (!Sync() || n < 1) return false;
    std::u16string own(m_pBuffer, static_cast<size_t>(m_nLength));
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
      size_t sep = own.find(kFieldSep, start);
      if (sep == std::u16string::npos) {
        // Missing fields are created empty: setting field 3 of "a" to "x" appends 3 - 1 = 2
        // separators and then "x".
        own.append(static_cast<size_t>(n - i), kFieldSep);
        start = own.size();
        break;
      }
      start = sep + 1;
    }
    size_t end = own.find(kFieldSep, start);
    if (end == std::u16string::npos) end = own.size();
    own.replace(start, end - start, value);
    return AssignUnits(own.data(), own.size());
  } catch (...) {
    return false;
  }
}

bool CstrBuf::SetFieldInt(int n, LONG value) {
  CstrBuf digits;
  return digits.AppendInt(value) && SetField(n, digits.GetBuffer());
}

// ---- Hexadecimal and GUIDs -------------------------------------------------

bool CstrBuf::ToHex() {
  try {
    if (!Sync()) return false;
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    out.reserve(static_cast<size_t>(m_nLength) * 2);
    for (int i = 0; i < m_nLength; ++i) {
      // Only the low byte of each unit is written, so "AB" gives "4142" but a unit 0x20AC gives
      // just "AC".
      unsigned low = m_pBuffer[i] & 0xFF;
      out += kDigits[low >> 4];
      out += kDigits[low & 0xF];
    }
    return AssignUnits(out.data(), out.size());
  } catch (...) {
    return false;
  }
}

// Turns each two digits into one unit, so "414243" becomes "ABC". An odd length or a unit that is
// no hex digit empties the string and fails.
bool CstrBuf::FromHex() {
  if (!Sync()) return false;
  bool bad = m_nLength % 2 != 0;
  // All digits are checked before the first is converted, as the conversion overwrites its own
  // input. It can work in place because the write position i never gets ahead of the read position
  // 2 * i.
  for (int i = 0; i < m_nLength && !bad; ++i) bad = HexDigit(m_pBuffer[i]) == 255;
  if (bad) {
    Empty();
    return false;
  }
  int n = m_nLength / 2;
  for (int i = 0; i < n; ++i)
    m_pBuffer[i] = static_cast<WCHAR>(HexDigit(m_pBuffer[2 * i]) << 4 | HexDigit(m_pBuffer[2 * i + 1]));
  m_pBuffer[n] = 0;
  // A decoded 0 ends the text there.
  m_nLength = static_cast<int>(UnitsBeforeNul(m_pBuffer, static_cast<size_t>(n)));
  return true;
}

// More lenient than FromHex: a unit that is no hex digit counts as 0 and an odd last digit is
// ignored, so "4G1" gives the single byte 0x40. Zero bytes are kept, and the string itself keeps
// its text.
bool CstrBuf::HexToBytes(CbyteBuf& target) {
  target.Empty(false);
  if (!Sync()) return false;
  try {
    auto half = [](WCHAR unit) {
      BYTE d = HexDigit(unit);
      return d == 255 ? 0 : d;
    };
    std::vector<BYTE> bytes(static_cast<size_t>(m_nLength / 2));
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<BYTE>(half(m_pBuffer[2 * i]) << 4 | half(m_pBuffer[2 * i + 1]));
    return bytes.empty() || target.WriteBytes(bytes.data(), static_cast<LONG>(bytes.size()));
  } catch (...) {
    return false;
  }
}

// Writes 36 units in upper case, grouped 8-4-4-4-12 and without braces.
bool CstrBuf::FromGUID(const GUID& guid) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  WCHAR text[36];
  int at = 0;
  auto put = [&](uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) text[at++] = kDigits[(value >> (4 * i)) & 0xF];
  };
  put(guid.Data1, 8);
  text[at++] = u'-';
  put(guid.Data2, 4);
  text[at++] = u'-';
  put(guid.Data3, 4);
  text[at++] = u'-';
  // The fourth group is the first two bytes of Data4, and the last group the other six, in memory
  // order.
  put(static_cast<uint64_t>(guid.Data4[0]) << 8 | guid.Data4[1], 4);
  text[at++] = u'-';
  uint64_t node = 0;
  for (int i = 2; i < 8; ++i) node = node << 8 | guid.Data4[i];
  put(node, 12);
  if (!Sync()) return false;
  m_dwReserved = 0;
  return AssignUnits(text, 36);
}

// Reads the form FromGUID writes, in either case. Braces are not accepted, as the first unit must
// be a digit, but any unit serves as separator and text behind the last digit is ignored. On
// failure guid is all zero, since the parsed value is stored only at the end.
bool CstrBuf::ToGUID(GUID& guid) {
  guid = GUID{};
  if (!Sync() || m_nLength <= 25) return false;
  // Groups of 8, 4, 4, 4 and 12 digits with one separator unit between them. The
  // text must hold every digit: a short text is rejected rather than read past.
  static const int kGroups[] = {8, 4, 4, 4, 12};
  uint8_t bytes[16] = {};
  int byte = 0;
  const WCHAR* p = m_pBuffer;
  const WCHAR* end = m_pBuffer + m_nLength;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (p >= end) return false;
      ++p;
    }
    for (int i = 0; i < kGroups[g]; i += 2, p += 2) {
      if (end - p < 2) return false;
      BYTE hi = HexDigit(p[0]), lo = HexDigit(p[1]);
      if (hi == 255 || lo == 255) return false;
      bytes[byte++] = static_cast<uint8_t>(hi << 4 | lo);
    }
  }
  GUID parsed{};
  // The bytes were gathered in reading order, highest first, so the integer fields are put
  // together by shifts and do not depend on the host's byte order.
  parsed.Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                 static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  parsed.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
  parsed.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) parsed.Data4[i] = bytes[8 + i];
  guid = parsed;
  return true;
}

// Puts a decimal point n digits from the right: "12345" with n = 2 becomes "123.45". An n of 0 or
// less changes nothing, and a text that does not convert to a number is left as it is with a false
// result.
bool CstrBuf::ImpliedDecimals(int n) {
  if (!Sync()) return false;
  if (n <= 0) return true;
  double value;
  if (!TextToR8(value)) return false;
  return SetNumber(value, n, true);
}
