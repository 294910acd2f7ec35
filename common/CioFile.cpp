/*
 * Reads and writes files as bytes or as UTF-16 text, converting from and to UTF-8, the ANSI code
 * page or UTF-16LE. Open expands folder macros in the path, then lets DetectEncoding look at the
 * first bytes and record the encoding and the length of its mark. Text readers prefer the detected
 * encoding and text writers the one asked for in Open, with GetEncoding choosing the fallback.
 * Reading and writing share the handle's file position, so the order of calls decides where each
 * one works. Failed reads, writes and seeks leave their system code in m_dwLastError, which Close
 * clears.
 */
#include "common/CioFile.h"

#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <vector>

#include "common/CapiUC.h"
#include "common/Check.h"
#include "common/CmCommon.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/CodePage.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/kernel/Locale.h"
#include "platform/kernel/Path.h"

static_assert(std::endian::native == std::endian::little, "UTF-16LE files are written unit by unit");

namespace {

constexpr WCHAR CR = 0x000D;
constexpr WCHAR LF = 0x000A;

bool IsHandle(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }

// Whether bytes are UTF-8 with at least one multi-byte character. When the
// bytes are only the start of a longer file, a sequence cut off at their end
// counts as valid.
bool LooksLikeUtf8(const BYTE* b, size_t n, bool sampleCut) {
  bool multi = false;
  for (size_t i = 0; i < n;) {
    BYTE c = b[i];
    // The lead byte tells how many continuation bytes follow: 0xE2 in E2 82 AC gives 2. The 9
    // marks a byte that cannot begin a character.
    size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, which UTF-8 forbids.
    if (extra == 9 || c == 0xC0 || c == 0xC1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if (i + k >= n) return sampleCut;
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    multi |= extra > 0;
    i += extra + 1;
  }
  return multi;
}

}  // namespace

CioFile::CioFile()
    : m_nEncoding(-1), m_nMarkLength(0), m_nRequested(-1), m_dwLastError(0), m_hFile(INVALID_HANDLE_VALUE) {}

CioFile::~CioFile() { Close(); }

bool CioFile::IsOpen() const { return IsHandle(m_hFile); }

bool CioFile::IsUnnamed() {
  BY_HANDLE_FILE_INFORMATION info{};
  // With no links left, the file's name has been deleted while this handle still keeps the file
  // open.
  return IsOpen() && GetFileInformationByHandle(m_hFile, &info) && info.nNumberOfLinks == 0;
}

bool CioFile::Fail(DWORD error) {
  m_dwLastError = error;
  return false;
}

bool CioFile::Open(const WCHAR* path, DWORD disposition, int encoding, DWORD share) {
  try {
    if (!path || !*path) return false;
    CstrBuf expanded(path);
    ExpandPath(expanded);
    // Must come before m_nRequested is set, because it resets that member, and before the Fail
    // calls, because it clears the last error.
    Close();
    m_nRequested = encoding;
    bool exists = Exists(expanded.GetBuffer());
    if (disposition == CREATE_NEW && exists) return Fail(ERROR_FILE_EXISTS);
    if (disposition == OPEN_EXISTING && !exists) return Fail(ERROR_FILE_NOT_FOUND);
    if (disposition == OPEN_ALWAYS && !exists) disposition = CREATE_NEW;
    // Only OPEN_EXISTING opens for reading alone, so writes to such a file fail. The others also
    // ask for read access, which DetectEncoding needs.
    DWORD access = disposition == OPEN_EXISTING ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    HANDLE h = CreateFileW(expanded.GetBuffer(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsHandle(h)) return Fail(GetLastError());
    m_hFile = h;
    DetectEncoding();
    return true;
  } catch (...) {
    return false;
  }
}

// Also clears the last error, so read it before closing.
void CioFile::Close() {
  if (IsHandle(m_hFile)) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_nEncoding = -1;
  m_nRequested = -1;
  m_nMarkLength = 0;
  m_dwLastError = 0;
}

void CioFile::DetectEncoding() {
  m_nEncoding = -1;
  m_nMarkLength = 0;
  BYTE b[4096];
  Seek(0, FILE_BEGIN);
  int n = Read(b, sizeof b);
  Seek(0, FILE_BEGIN);
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    m_nEncoding = kUtf8;
    m_nMarkLength = 3;
  } else if (n < 2) {
    // Too short to judge: GetEncoding then falls back on the requested encoding or UTF-16.
    m_nEncoding = -1;
  } else if (b[0] == 0xFF && b[1] == 0xFE) {
    m_nEncoding = kUtf16;
    m_nMarkLength = 2;
  } else if (b[0] != 0 && b[1] == 0) {
    // A zero second byte is taken as UTF-16 without a mark: "A" is stored as 41 00.
    m_nEncoding = kUtf16;
  } else if (b[0] != 0) {
    if (IsDBCSLeadByte(b[0]))
      m_nEncoding = kUtf16;
    else
      // Files written on the host are UTF-8 without a mark; read them as such
      // when their first bytes say so rather than as the code page.
      m_nEncoding = LooksLikeUtf8(b, static_cast<size_t>(n), n == static_cast<int>(sizeof b)) ? kUtf8 : kAnsi;
  }
}

// The text writers pass true and the readers false. A new, empty file has no detected encoding, so
// the requested one applies, or UTF-16 when none was given.
int CioFile::GetEncoding(bool preferRequested) {
  if (preferRequested && m_nRequested >= 0) return m_nRequested;
  if (m_nEncoding >= 0) return m_nEncoding;
  if (m_nRequested >= 0) return m_nRequested;
  return kUtf16;
}

int CioFile::GetSize() {
  if (!IsOpen()) return 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(m_hFile, &size)) {
    Fail(GetLastError());
    return 0;
  }
  return static_cast<int>(size.QuadPart);
}

int CioFile::Tell() {
  if (!IsOpen()) return 0;
  LARGE_INTEGER zero{}, pos{};
  if (!SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT)) {
    Fail(GetLastError());
    return 0;
  }
  return static_cast<int>(pos.QuadPart);
}

int CioFile::Remaining() {
  if (!IsOpen()) return 0;
  return GetSize() - Tell();
}

int CioFile::Seek(int offset, int origin) {
  if (!IsOpen()) return -1;
  LARGE_INTEGER distance{}, pos{};
  distance.QuadPart = offset;
  if (!SetFilePointerEx(m_hFile, distance, &pos, static_cast<DWORD>(origin))) {
    Fail(GetLastError());
    return -1;
  }
  return static_cast<int>(pos.QuadPart);
}

// A result of 0 means end of file, a failure or bad arguments alike; only a failure of ReadFile
// sets the last error.
int CioFile::Read(void* buffer, int n) {
  if (!IsOpen() || !buffer || n <= 0) return 0;
  DWORD got = 0;
  if (!ReadFile(m_hFile, buffer, static_cast<DWORD>(n), &got, nullptr)) {
    Fail(GetLastError());
    return 0;
  }
  return static_cast<int>(got);
}

bool CioFile::ReadByte(BYTE& value) {
  value = 0;
  return Read(&value, 1) == 1;
}

bool CioFile::ReadWChar(WCHAR& value) {
  BYTE b[2] = {};
  value = 0;
  if (Read(b, 2) != 2) return false;
  value = static_cast<WCHAR>(b[0] | b[1] << 8);
  return true;
}

bool CioFile::ReadToBuffer(CbyteBuf& buffer, int n, bool append) {
  if (!append) buffer.Empty();
  if (!IsOpen()) return false;
  int remaining = Remaining();
  // An n of 0 or less, or beyond the rest of the file, means all of the rest.
  int count = (n > 0 && n < remaining) ? n : remaining;
  if (count <= 0) return true;
  if (!buffer.EnsureRoom(count, true)) return false;
  std::vector<BYTE> chunk(static_cast<size_t>(std::min(count, 65536)));
  while (count > 0) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(static_cast<size_t>(count), chunk.size()));
    if (!ReadFile(m_hFile, chunk.data(), want, &got, nullptr)) return Fail(GetLastError());
    // The file ended before the measured size; what was read so far stays in the buffer.
    if (got == 0) return false;
    if (!buffer.WriteRaw(chunk.data(), static_cast<LONG>(got))) return false;
    count -= static_cast<int>(got);
  }
  return true;
}

bool CioFile::WriteBuffer(CbyteBuf& buffer) {
  buffer.SetReadPos(0);
  return Write(buffer.GetBuffer(), static_cast<int>(buffer.GetLength()));
}

bool CioFile::Write(const void* bytes, int n) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // Tested before the null check, as WriteEncoded sends an empty text here as a null pointer and
  // 0.
  if (n == 0) return true;
  if (!bytes || n < 0) return Fail(ERROR_INVALID_PARAMETER);
  auto* p = static_cast<const BYTE*>(bytes);
  while (n > 0) {
    DWORD done = 0;
    if (!WriteFile(m_hFile, p, static_cast<DWORD>(n), &done, nullptr)) return Fail(GetLastError());
    if (done == 0) return false;
    p += done;
    n -= static_cast<int>(done);
  }
  return true;
}

bool CioFile::WriteMark(int encoding) {
  static const BYTE kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  static const BYTE kUtf16Mark[] = {0xFF, 0xFE};
  if (encoding == kUtf8) return Write(kUtf8Mark, 3);
  if (encoding == kUtf16) return Write(kUtf16Mark, 2);
  return true;
}

bool CioFile::BytesToText(int encoding, const BYTE* bytes, size_t n, CstrBuf& out) {
  if (encoding == kUtf16) {
    // An odd last byte is dropped: 5 bytes give 2 units.
    std::u16string units(n / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<WCHAR>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out.SetText(std::u16string_view(units));
  }
  if (n == 0) return out.SetText(u"");
  CapiUC uc;
  auto* text = reinterpret_cast<const char*>(bytes);
  return out.SetText(encoding == kUtf8 ? uc.Utf8ToWide(text, static_cast<int>(n))
                                       : uc.ToWide(CP_ACP, text, static_cast<int>(n)));
}

// Checks the whole file against the encoding GetEncoding gives for reading. It refuses a short
// read, NULs, big-endian UTF-16, half a unit at the end and malformed UTF-8, and leaves the
// position at the start of the file.
bool CioFile::ReadsWhole() {
  if (!IsOpen()) return false;
  std::vector<BYTE> bytes(static_cast<size_t>(std::max(GetSize(), 0)));
  Seek(0, FILE_BEGIN);
  const int got = bytes.empty() ? 0 : Read(bytes.data(), static_cast<int>(bytes.size()));
  Seek(0, FILE_BEGIN);
  if (got != static_cast<int>(bytes.size())) return false;
  // FE FF marks big-endian units, while BytesToText takes the low byte first.
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return false;
  const size_t mark = static_cast<size_t>(m_nMarkLength);
  const int encoding = GetEncoding(false);
  if (encoding == kUtf16) {
    if ((bytes.size() - mark) % 2 != 0) return false;
    for (size_t i = mark; i + 1 < bytes.size(); i += 2)
      if (bytes[i] == 0 && bytes[i + 1] == 0) return false;
    return true;
  }
  if (std::find(bytes.begin() + static_cast<std::ptrdiff_t>(mark), bytes.end(), 0) != bytes.end()) return false;
  if (encoding != kUtf8) return true;
  // Plain ASCII passes too: LooksLikeUtf8 asks for a multi-byte character as well.
  const bool ascii =
      std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(mark), bytes.end(), [](BYTE b) { return b < 0x80; });
  return ascii || LooksLikeUtf8(bytes.data() + mark, bytes.size() - mark, false);
}

// Gives the next line without its end, which may be CR LF, CR or LF. An empty line gives true with
// an empty text as long as bytes follow it; at the end of the file the result is false.
bool CioFile::ReadLine(CstrBuf& out) {
  out.Empty();
  if (!IsOpen()) return false;
  try {
    int start = Tell();
    if (start == 0 && m_nMarkLength > 0) start = Seek(m_nMarkLength, FILE_BEGIN);
    if (start < 0) return false;
    int encoding = GetEncoding(false);
    const size_t unit = encoding == kUtf16 ? 2 : 1;

    // Read ahead in chunks and put the position back just after the line, so a
    // line costs one read instead of one per character.
    std::vector<BYTE> ahead;
    bool atEnd = false;
    // Reads until ahead holds the asked number of bytes, and tells whether it does; atEnd stops
    // further reads once the file gives nothing more.
    auto have = [&](size_t bytes) {
      while (ahead.size() < bytes && !atEnd) {
        BYTE chunk[512];
        int got = Read(chunk, sizeof chunk);
        if (got <= 0) atEnd = true;
        ahead.insert(ahead.end(), chunk, chunk + std::max(got, 0));
      }
      return ahead.size() >= bytes;
    };
    // Whole units are compared, so the byte 0A inside U+010A (0A 01) is not taken as a line end.
    auto unitAt = [&](size_t i) -> WCHAR { return unit == 2 ? static_cast<WCHAR>(ahead[i] | ahead[i + 1] << 8) : ahead[i]; };

    size_t pos = 0;  // bytes of `ahead` consumed
    // Bytes that belong to the line, its end left out. For "ab" CR LF "cd" in ANSI, collected
    // stops at 2 and pos at 4, so the next call begins at c.
    size_t collected = 0;
    while (true) {
      if (!have(pos + unit)) {
        pos = ahead.size();  // a final partial unit is passed over
        break;
      }
      WCHAR c = unitAt(pos);
      if (c == LF) {
        pos += unit;
        break;
      }
      if (c == CR) {
        if (!have(pos + 2 * unit)) {  // the last unit of the file: it stays in the line
          pos += unit;
          collected = pos;
          pos = ahead.size();
          break;
        }
        pos += unitAt(pos + unit) == LF ? 2 * unit : unit;
        break;
      }
      pos += unit;
      collected = pos;
    }
    if (Seek(start + static_cast<int>(pos), FILE_BEGIN) < 0) return false;
    if (collected == 0) return Remaining() > 0;
    BytesToText(encoding, ahead.data(), collected, out);
    return true;
  } catch (...) {
    return false;
  }
}

bool CioFile::WriteEncoded(const WCHAR* text, int encoding) {
  if (!text || !*text) return Write(nullptr, 0);
  if (encoding == kUtf8 || encoding == kAnsi) {
    CapiUC uc;
    const char* bytes = encoding == kUtf8 ? uc.WideToUtf8(text, -1) : uc.ToMultiByte(CP_ACP, text, -1);
    return Write(bytes, uc.GetLength());
  }
  // The units go out as they lie in memory, two bytes each, which is UTF-16LE by the assertion at
  // the top.
  return Write(text, static_cast<int>(WStrLen(text) * 2));
}

bool CioFile::WriteLine(const WCHAR* text, bool noMark) {
  if (!IsOpen()) return false;
  int encoding = GetEncoding(true);
  // The mark goes only at the start of the file; lines written further on get none.
  if (!noMark && Tell() == 0 && !WriteMark(encoding)) return false;
  if (!WriteEncoded(text, encoding)) return false;
  static const BYTE kEnd8[] = {0x0D, 0x0A};
  static const BYTE kEnd16[] = {0x0D, 0x00, 0x0A, 0x00};
  return encoding == kUtf16 ? Write(kEnd16, 4) : Write(kEnd8, 2);
}

// Unlike WriteLine, this writes the mark at whatever position the file has, so a text added behind
// another needs noMark. No line end is added.
bool CioFile::WriteText(const WCHAR* text, bool noMark) {
  if (!IsOpen()) return false;
  int encoding = GetEncoding(true);
  if (!noMark && !WriteMark(encoding)) return false;
  return WriteEncoded(text, encoding);
}

// Reads from the current position, not from the start. Without skipMark, a mark at that position
// is converted along with the text.
bool CioFile::ReadAll(CstrBuf& text, bool skipMark) {
  text.Empty();
  if (!IsOpen()) return false;
  try {
    if (skipMark && m_nMarkLength > 0 && Tell() < m_nMarkLength) Seek(m_nMarkLength, FILE_BEGIN);
    CbyteBuf bytes;
    if (!ReadToBuffer(bytes, 0, false)) return false;
    return BytesToText(GetEncoding(false), bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()), text);
  } catch (...) {
    return false;
  }
}

void CioFile::ExpandPath(CstrBuf& path) {
  try {
    bool desktop = CmCommon::IsDesktop();
    const struct {
      const WCHAR* macro;
      int folder;
    } macros[] = {{u"%APPDATA%", desktop ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA}, {u"%USERDATA%", CSIDL_APPDATA}};
    for (const auto& m : macros) {
      if (!path.Contains(m.macro, 0, true)) continue;
      WCHAR folder[MAX_PATH] = {};
      if (!SHGetSpecialFolderPathW(nullptr, folder, m.folder, FALSE)) continue;
      path.Replace(m.macro, folder, false, false, false);
      // Reached only after a macro was replaced, so a plain path such as \\server\share keeps its
      // leading pair.
      if (!desktop) path.Replace(u"\\\\", u"\\", true, false, false);
    }
  } catch (...) {
    vx::LogCaught(u"CioFile::ExpandPath");
  }
}

// Makes every folder of the path, the last segment included, so a file name at the end would
// become a folder too. The caller's text is left expanded.
void CioFile::CreateFolders(CstrBuf& path) {
  try {
    if (path.IsEmpty()) return;
    ExpandPath(path);
    std::u16string p(path.GetBuffer());
    std::vector<std::u16string> segments;
    for (size_t i = 0;;) {
      size_t at = p.find(u'\\', i);
      segments.push_back(p.substr(i, at == std::u16string::npos ? std::u16string::npos : at - i));
      if (at == std::u16string::npos) break;
      i = at + 1;
    }
    // C:\a is split into "C:" and "a" and tested from "C:" on. \\server\share\x begins with two
    // empty segments, so testing starts at the fourth, share; \a starts at its second.
    size_t first = 1;
    if (p.size() >= 3 && p[0] == u'\\') first = p[1] == u'\\' ? 4 : 2;  // "\\server\share" is one step
    std::u16string prefix;
    auto isFolder = [&prefix] {
      const DWORD attrs = GetFileAttributesW(prefix.c_str());
      return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
    };
    for (size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) prefix += u'\\';
      prefix += segments[i];
      if (i + 1 < first) continue;
      // Another thread or program may make it between the look and the
      // create (two links receiving their first files at once): found made
      // after a failed create, the folders below it are still to be made.
      if (!isFolder() && !CreateDirectoryW(prefix.c_str(), nullptr) && !isFolder()) return;
    }
  } catch (...) {
    vx::LogCaught(u"CioFile::CreateFolders");
  }
}

// True for folders too. The macros are expanded in a copy, so the caller's path stays as it was.
bool CioFile::Exists(const WCHAR* path) {
  if (!path || !*path) return false;
  CstrBuf expanded(path);
  ExpandPath(expanded);
  return GetFileAttributesW(expanded.GetBuffer()) != INVALID_FILE_ATTRIBUTES;
}

bool CioFile::DeleteFile(const WCHAR* path) {
  if (!path || !*path) return false;
  CstrBuf expanded(path);
  ExpandPath(expanded);
  DWORD attrs = GetFileAttributesW(expanded.GetBuffer());
  // DeleteFileW refuses a read-only file, so the attribute is taken off first.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesW(expanded.GetBuffer(), attrs & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(expanded.GetBuffer()) != FALSE;
}
