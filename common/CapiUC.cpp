#include "common/CapiUC.h"

#include <cstdlib>

#include "platform/kernel/CodePage.h"

namespace {
const WCHAR kNoWide[1] = {0};
const char kNoBytes[1] = {0};
}  // namespace

CapiUC::CapiUC() : m_nLength(0), m_pResult(nullptr) {}

CapiUC::~CapiUC() { FreeResult(); }

void CapiUC::FreeResult() {
  std::free(m_pResult);
  m_pResult = nullptr;
  m_nLength = 0;
}

const WCHAR* CapiUC::ToWide(UINT codePage, const char* bytes, int count) {
  FreeResult();
  if (!bytes || count == 0 || count < -1) return kNoWide;
  if (count > 0) {
    while (count > 0 && bytes[count - 1] == 0) --count;
    if (count == 0) return kNoWide;
  }
  int size = MultiByteToWideChar(codePage, 0, bytes, count, nullptr, 0);
  if (size <= 0) return kNoWide;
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
  m_pResult = out;
  m_nLength = written;
  return out;
}

const WCHAR* CapiUC::Utf8ToWide(const char* bytes, int count) { return ToWide(CP_UTF8, bytes, count); }

const char* CapiUC::ToMultiByte(UINT codePage, const WCHAR* text, int count) {
  FreeResult();
  if (!text || count == 0 || count < -1) return kNoBytes;
  if (count > 0) {
    while (count > 0 && text[count - 1] == 0) --count;
    if (count == 0) return kNoBytes;
  }
  int size = WideCharToMultiByte(codePage, 0, text, count, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return kNoBytes;
  auto* out = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (!out) return kNoBytes;
  int written = WideCharToMultiByte(codePage, 0, text, count, out, size, nullptr, nullptr);
  if (written <= 0) {
    std::free(out);
    return kNoBytes;
  }
  if (count == -1 && out[written - 1] == 0) --written;
  out[written] = 0;
  m_pResult = out;
  m_nLength = written;
  return out;
}

const char* CapiUC::WideToUtf8(const WCHAR* text, int count) { return ToMultiByte(CP_UTF8, text, count); }
