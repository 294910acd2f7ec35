// Program and library files read for their resources (a data-file load) are
// outside bytes: the ELF section table and the resource table inside it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/Resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<BYTE> file(data, data + size);
  std::vector<BYTE> section;
  DWORD error = 0;
  if (vx::ResourceSectionOfFile(file, section, error)) vx::IsValidResourceBlob(section.data(), section.size());
  // The same bytes taken as a table directly.
  vx::IsValidResourceBlob(data, size);
  return 0;
}
