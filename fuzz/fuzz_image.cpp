// The picture decoders over hostile bytes: a picture file arrives from outside
// (downloaded images, files in folders). Decoding must end in a clean refusal
// or a picture whose pixel count matches its size, and a decoded picture must
// draw into a small DC at an odd offset without touching memory it does not own.
// The same bytes as a bitmap block of a record (CbyteBuf::ReadBitmap) give a
// bitmap or a clean refusal, and the read position stays inside the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/CbyteBuf.h"
#include "common/gdi/CapiBitmap.h"
#include "common/gdi/CapiImage.h"
#include "common/gdi/CapiGdi.h"
#include "platform/gdi/Gdi.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the given bytes in a block of their own, so a stray read is caught.
  std::vector<BYTE> bytes(data, data + size);
  {
    // A record of a 4-byte length (the input's own first bytes when it is
    // long enough, else its size) and the bytes.
    CbyteBuf record;
    record.WriteLong(static_cast<LONG>(size));
    record.WriteBytes(bytes.data(), static_cast<LONG>(bytes.size()));
    for (LONG skip : {LONG{0}, LONG{4}}) {
      record.SetReadPos(skip);
      CapiBitmap bitmap;
      const bool read = record.ReadBitmap(bitmap);
      Check(read == (bitmap.GetHandle() != nullptr));
      Check(record.GetReadPos() >= 0 && record.GetReadPos() <= record.GetLength());
    }
  }
  vx::Image img;
  bool ok = vx::DecodeImage(bytes.data(), bytes.size(), img);
  if (!ok) {
    Check(img.width == 0 && img.height == 0 && img.pixels.empty());
    return 0;
  }
  Check(img.width > 0 && img.height > 0);
  Check(img.pixels.size() == static_cast<size_t>(img.width) * img.height);

  CapiImage image;
  Check(image.LoadFromBytes(bytes.data(), static_cast<int>(bytes.size())));
  CapiMemDC mem;
  if (mem.Create(nullptr, 7, 5)) {
    RECT drawn{};
    for (int alignment : {2, 3, 8, 12}) image.Draw(mem.GetHandle(), RECT{-2, 1, 6, 9}, alignment, &drawn);
  }
  return 0;
}
