// Client synchronization over hostile records: any bytes handed to
// ProcessBytes, with both sides' roads answering from small fixed lists, so
// that the profile, CRC list, wanted list and object records are all read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/CioClientSync.h"

namespace {

struct FuzzRoad : CioSyncRoad {
  bool SelectCRC(BYTE kind, std::vector<Entry>& out) override {
    out = {{u"A", kind}, {u"B", 0}, {u"", 7}};
    return true;
  }
  bool ReadObject(BYTE, const WCHAR*, CstrBuf& record) override {
    return record.SetText(u"\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001"
                          u"\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001"
                          u"\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001"
                          u"\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001\x0001"
                          u"\x0001\x0001A\x0002" u"B");
  }
  bool ReadResource(BYTE, const WCHAR*, CbyteBuf& bytes) override { return bytes.WriteLong(1); }
  bool WriteResource(const WCHAR*, const BYTE* bytes, LONG n) override {
    // Every byte handed over must be readable.
    volatile BYTE sum = 0;
    for (LONG i = 0; i < n; ++i) sum = static_cast<BYTE>(sum + bytes[i]);
    return true;
  }
  bool CurrentTheme(CstrBuf& name) override { return name.SetText(u"A"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzRoad road;
  CioClientSync sync;
  sync.Init(&road, nullptr);
  sync.ProcessBytes(data, static_cast<LONG>(size));
  return 0;
}
