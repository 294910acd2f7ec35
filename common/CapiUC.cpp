/*
 * Converts text between UTF-16 and a multibyte code page, returning a pointer into a block the
 * object owns. That pointer lasts until the next conversion or the object's end, and the input
 * must not lie in that block, which may be freed or overwritten first. Empty or failed conversions
 * return a static empty string, not null, with length 0. UTF-8 reuses the block; other code pages
 * allocate a new one each time.
 */
#include "common/CapiUC.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base/Utf16.h"
#include "platform/kernel/CodePage.h"

namespace {
const WCHAR kNoWide[1] = {0};
const char kNoBytes[1] = {0};
}  // namespace

CapiUC::CapiUC() : m_nLength(0), m_pResult(nullptr), m_nRoom(0) {}

CapiUC::~CapiUC() { FreeResult(); }

void CapiUC::FreeResult() {
  std::free(m_pResult);
  m_pResult = nullptr;
  m_nLength = 0;
  m_nRoom = 0;
}

void* CapiUC::ResultRoom(size_t bytes) {
  // A record reads text after text through one object: the block of the last
  // result serves the next when it is large enough.
  if (m_pResult && m_nRoom >= bytes) return m_pResult;
  FreeResult();
  m_pResult = std::malloc(bytes);
  if (m_pResult) m_nRoom = bytes;
  return m_pResult;
}

const WCHAR* CapiUC::ToWide(UINT codePage, const char* bytes, int count) {
  m_nLength = 0;
  if (!bytes || count == 0 || count < -1) return kNoWide;
  // Trailing NULs are not text: "ab" followed by two NULs with count 4 is converted as 2 bytes. A
  // count of -1 means NUL-terminated.
  if (count > 0) {
    while (count > 0 && bytes[count - 1] == 0) --count;
    if (count == 0) return kNoWide;
  }
  if (codePage == CP_UTF8) {
    // Written once into the result (a byte gives at most one unit): no
    // temporary per text.
    std::string_view in(bytes, count == -1 ? std::strlen(bytes) : static_cast<size_t>(count));
    auto* out = static_cast<WCHAR*>(ResultRoom((in.size() + 1) * sizeof(WCHAR)));
    if (!out) return kNoWide;
    size_t units = Utf8ToUtf16Into(in, out, in.size());
    out[units] = 0;
    m_nLength = static_cast<int>(units);
    return out;
  }
  FreeResult();
  int size = MultiByteToWideChar(codePage, 0, bytes, count, nullptr, 0);
  if (size <= 0) return kNoWide;
  // One extra unit holds the terminator, which the API does not write for an explicit count.
  auto* out = static_cast<WCHAR*>(std::malloc((static_cast<size_t>(size) + 1) * sizeof(WCHAR)));
  if (!out) return kNoWide;
  int written = MultiByteToWideChar(codePage, 0, bytes, count, out, size);
  if (written <= 0) {
    std::free(out);
    return kNoWide;
  }
  // A NUL-terminated input's count includes the terminator.
  if (count == -1 && out[written - 1] == 0) --written;
  out[written] = 0;
  // m_nRoom stays 0 after FreeResult, so ResultRoom will replace this block rather than reuse it.
  m_pResult = out;
  m_nLength = written;
  return out;
}

const WCHAR* CapiUC::Utf8ToWide(const char* bytes, int count) { return ToWide(CP_UTF8, bytes, count); }

const char* CapiUC::ToMultiByte(UINT codePage, const WCHAR* text, int count) {
  m_nLength = 0;
  if (!text || count == 0 || count < -1) return kNoBytes;
  if (count > 0) {
    while (count > 0 && text[count - 1] == 0) --count;
    if (count == 0) return kNoBytes;
  }
  if (codePage == CP_UTF8) {
    std::u16string_view in(text, count == -1 ? WStrLen(text) : static_cast<size_t>(count));
    // The first pass only measures: "é" needs 2 bytes, so 3 are reserved with the terminator.
    size_t bytes = Utf16ToUtf8Into(in, nullptr, 0);
    auto* out = static_cast<char*>(ResultRoom(bytes + 1));
    if (!out) return kNoBytes;
    Utf16ToUtf8Into(in, out, bytes);
    out[bytes] = 0;
    m_nLength = static_cast<int>(bytes);
    return out;
  }
  FreeResult();
  int size = WideCharToMultiByte(codePage, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return kNoBytes;
  auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (!out) return kNoBytes;
  int written = WideCharToMultiByte(codePage, 0, text, count, out, size, nullptr, nullptr);
  if (written <= 0) {
    std::free(out);
    return kNoBytes;
  }
  // The length excludes the terminator counted for a NUL-terminated input: "ab" is written as 3
  // bytes and reported as 2.
  if (count == -1 && out[written - 1] == 0) --written;
  out[written] = 0;
  m_pResult = out;
  m_nLength = written;
  return out;
}

const char* CapiUC::WideToUtf8(const WCHAR* text, int count) { return ToMultiByte(CP_UTF8, text, count); }
