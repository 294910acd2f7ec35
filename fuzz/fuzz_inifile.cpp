// Text and ini files are dropped into the device's folders by people and by
// other programs: any bytes, in any encoding or none. Reading them line by
// line, whole, or as ini sections and keys, and rewriting a key into them,
// must take every file without harm.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/CioFile.h"
#include "common/CioIniFile.h"
#include "common/CstrBuf.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"

namespace {

const WCHAR kPath[] = u"\\fuzz.ini";

bool WriteHostFile(const uint8_t* data, size_t size) {
  std::string host = vx::DeviceToLinuxPath(kPath);
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A device root of its own, so that the target never writes anywhere else.
  if (!std::getenv("VEXLO_ROOT")) {
    static char root[] = "/tmp/vexlo-fuzz-inifile-XXXXXX";
    if (mkdtemp(root)) {
      setenv("VEXLO_ROOT", root, 1);
      std::atexit([] { std::filesystem::remove_all(root); });
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteHostFile(data, size)) return 0;
  {
    CioFile file;
    if (file.Open(kPath, OPEN_EXISTING)) {
      file.GetEncoding(false);
      CstrBuf line;
      // Each line consumes at least one byte, so this ends.
      for (size_t n = 0; n <= size && file.ReadLine(line); ++n) {
      }
      file.Seek(0, FILE_BEGIN);
      CstrBuf all;
      file.ReadAll(all, true);
    }
  }
  CioIniFile ini;
  ini.GetString(kPath, u"Environment", u"GUID", u"");
  ini.GetInt(kPath, u"Settings", u"Port", 0);
  ini.GetSection(kPath, u"Environment");
  ini.WriteString(kPath, u"Environment", u"GUID", u"x");
  ini.GetString(kPath, u"Environment", u"GUID", u"");
  return 0;
}
