// Large buffers: the advice that backs a big buffer with large pages reaches
// the system for the whole large pages inside the buffer, and the buffer keeps
// its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/GlobalMemory.h"

namespace {

// The VmFlags line of the mapping that holds `address`, empty when none does.
std::string MappingFlags(uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = address >= from && address < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line + " ";
  }
  return {};
}

TEST(LargeBuffer, WholeLargePagesInsideTheBufferAreAdvised) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no large pages here";
  std::vector<unsigned char> buffer;
  buffer.reserve(16u << 20);
  vx::AdviseLargeBuffer(buffer.data(), buffer.capacity());
  const uintptr_t start = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t firstLarge = (start + (2u << 20) - 1) & ~uintptr_t((2u << 20) - 1);
  EXPECT_NE(MappingFlags(firstLarge).find(" hg "), std::string::npos) << MappingFlags(firstLarge);
  buffer.resize(16u << 20, 0x5A);
  EXPECT_EQ(buffer.front(), 0x5A);
  EXPECT_EQ(buffer.back(), 0x5A);
}

TEST(LargeBuffer, SmallOrMissingBuffersAreLeftAlone) {
  vx::AdviseLargeBuffer(nullptr, 64u << 20);
  std::vector<unsigned char> small(1u << 20, 7);
  vx::AdviseLargeBuffer(small.data(), small.size());
  EXPECT_EQ(MappingFlags(reinterpret_cast<uintptr_t>(small.data())).find(" hg "), std::string::npos);
  EXPECT_EQ(small[12345], 7);
}

}  // namespace
