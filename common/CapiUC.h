// Conversion between UTF-16 and a multibyte code page (UTF-8 by default in the
// system's records). The object owns the converted text, which stays valid until
// the next conversion through the same object or its destruction. Failures give
// the empty text and length 0; a result is never null.
#pragma once

#include <cstddef>

#include "platform/base/WinTypes.h"

class CapiUC {
 public:
  CapiUC();
  virtual ~CapiUC();
  CapiUC(const CapiUC&) = delete;
  CapiUC& operator=(const CapiUC&) = delete;

  // count: bytes, or -1 for a NUL-terminated input; trailing 0 bytes of a
  // counted input are not part of the text.
  const WCHAR* ToWide(UINT codePage, const char* bytes, int count);
  const WCHAR* Utf8ToWide(const char* bytes, int count);
  const WCHAR* Utf8ToWide(const BYTE* bytes, int count) { return Utf8ToWide(reinterpret_cast<const char*>(bytes), count); }
  // count: units, or -1 for a NUL-terminated text; trailing NUL units are dropped.
  const char* ToMultiByte(UINT codePage, const WCHAR* text, int count);
  const char* WideToUtf8(const WCHAR* text, int count);

  // Units or bytes of the last result, without its terminator.
  int GetLength() const { return m_nLength; }

 private:
  void FreeResult();
  // A result block of at least `bytes`, the last one when it is large enough.
  void* ResultRoom(size_t bytes);

  int m_nLength;
  void* m_pResult;
  size_t m_nRoom;  // bytes of m_pResult
};
