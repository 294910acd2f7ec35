// The record readers over hostile bytes: the input is both the script and the
// data. Each step takes one byte that chooses a reader (and sometimes a size)
// and lets that reader consume what follows. Nothing may be read outside the
// data (the data lies in a block of exactly its size, so a stray read is
// caught), the read position must stay inside it, and a VARIANT that was read
// must write back to bytes that read back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/CbyteBuf.h"
#include "platform/com/VariantUtil.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckPosition(CbyteBuf& b) { Check(b.GetReadPos() >= 0 && b.GetReadPos() <= b.GetLength()); }

// A VARIANT read from a record is written again; reading that back and writing
// it once more must give the same bytes.
void CheckVariantRoundTrip(const VARIANT* v) {
  CbyteBuf first;
  first.WriteVariant(v);
  vx::ScopedVariant again;
  if (!first.ReadVariant(again.Get())) return;
  Check(!first.More());
  CbyteBuf second;
  second.WriteVariant(again.Get());
  Check(first.GetLength() == second.GetLength());
  Check(std::memcmp(first.GetBuffer(), second.GetBuffer(), static_cast<size_t>(first.GetLength())) == 0);
}

void ReadItems(CbyteBuf& b, int depth) {
  for (int steps = 0; b.More() && steps < 4096; ++steps) {
    const BYTE op = b.ReadByte();
    switch (op & 0x0F) {
      case 0: b.ReadBool(true); break;
      case 1: { BYTE c; b.ReadChar(c); break; }
      case 2: b.ReadShort(-1); break;
      case 3: b.ReadLong(-1); break;
      case 4: b.ReadInt64(); break;
      case 5: {
        BYTE out[16];
        b.ReadBytes(out, op >> 4);
        break;
      }
      case 6: {
        const WCHAR* s = b.ReadString(u"dflt");
        Check(s != nullptr);
        volatile size_t n = 0;
        while (s[n]) n = n + 1;  // the text is terminated
        break;
      }
      case 7: b.SkipBlock(); break;
      case 8: {
        CbyteBuf inner;
        if (b.ReadBlock(inner, (op & 0x10) != 0)) {
          CheckPosition(inner);
          if (depth < 4) ReadItems(inner, depth + 1);
        }
        break;
      }
      case 9: {
        SAFEARRAY* a = b.ReadSafeArray((op & 0x10) ? -1 : (op >> 5));
        if (a) SafeArrayDestroy(a);
        break;
      }
      case 10:
      case 11: {
        vx::ScopedVariant v;
        if (b.ReadVariant(v.Get())) CheckVariantRoundTrip(v.Get());
        break;
      }
      case 12: b.PeekInt(static_cast<LONG>(op >> 4) - 8, (op & 0x10) ? 2 : 1); break;
      case 13: b.Compact(); break;
      case 14: b.Skip(op >> 4); break;
      default: b.ReadByte(7); break;
    }
    CheckPosition(b);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // A block of exactly the input's size, borrowed by the buffer.
  BYTE* block = static_cast<BYTE*>(std::malloc(size ? size : 1));
  if (!block) return 0;
  if (size) std::memcpy(block, data, size);
  {
    CbyteBuf b;
    b.AttachBuffer(block, static_cast<LONG>(size), static_cast<LONG>(size));
    ReadItems(b, 0);
  }
  std::free(block);
  return 0;
}
