// The theme record comes from the application database, which a host fills:
// hostile text for the record's reader and its defaults, and hostile bytes
// for the background image the record names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/screens/CmTheme.h"
#include "fuzz/FuzzText.h"

namespace {

class Owner : public CmThemeOwner {
 public:
  Owner(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  void LoadThemeObject(const WCHAR*, CbyteBuf& bytes) override { bytes.SetData(data_, static_cast<LONG>(size_)); }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // First byte: text mode; then the record as UTF-16 units, which are also
  // the image bytes the owner hands back.
  const bool textMode = data[0] & 1;
  const std::u16string record = fuzztext::Units(data + 1, size - 1);
  Owner owner(data + 1, size - 1);
  CmTheme theme(&owner);
  theme.Load(record.c_str(), textMode);
  theme.GetFont(data[0] >> 1, data[0] >> 5);
  return 0;
}
