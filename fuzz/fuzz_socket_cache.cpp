// Hostile bytes in a script socket's receive cache, read typed: the first
// byte picks the type asked for (from the types scripts use and a few they
// should not), the second the length limit, the third the code page; the rest
// is the cache. Reads repeat until nothing more is taken, as a script reading
// a stream value by value would.
#include <cstdint>

#include "engine/script/classes/CvbaSocket.h"
#include "platform/kernel/CodePage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const LONG kTypes[] = {0, 2, 3, 4, 5, 6, 7, 8, 10, 11, 17, 8209, 1, 9, 12, 99, -1};
  static const UINT kPages[] = {CP_UTF8, 1252, 932, 0};
  const LONG type = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  const LONG maxLen = static_cast<int8_t>(data[1]);
  const UINT page = kPages[data[2] % 4];
  const BYTE* cache = data + 3;
  LONG left = static_cast<LONG>(size - 3);
  for (int round = 0; round < 64 && left > 0; ++round) {
    VARIANT v;
    VariantInit(&v);
    const LONG used = CvbaSocket::DecodeCache(cache, left, type, maxLen, (data[0] & 0x80) != 0, page, &v);
    VariantClear(&v);
    if (used <= 0 || used > left) break;
    cache += used;
    left -= used;
  }
  return 0;
}
