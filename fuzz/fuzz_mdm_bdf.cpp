// Whole data files (.bdf) over hostile bytes, installed as command 7 installs
// them: the bytes become a file under a temporary device root and the
// session the library runs installs it (version, application and
// user-database sections, table records). No read may leave the file, every
// request gets exactly one reply that starts with its command byte, and the
// session holds no database afterwards. No program window exists, so nothing
// is stopped; the session has no popup, so nothing waits.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzRoot.h"
#include "mdm/CmdmSession.h"
#include "platform/kernel/Path.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzroot::UseTemporaryRoot("mdm-bdf");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string host = vx::DeviceToLinuxPath(u"\\fuzz.bdf");
  static CmdmSession session;
  FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  CbyteBuf request;
  request.WriteByte(mdm::kInstallBdf);
  request.WriteString(u"\\fuzz.bdf");
  SAFEARRAY* reply = nullptr;
  session.Dispatch(request, &reply);
  if (!reply) __builtin_trap();
  CbyteBuf bytes;
  bytes.AttachSafeArray(reply);
  if (bytes.GetLength() < 2 || bytes.ByteAt(0) != mdm::kInstallBdf) __builtin_trap();
  bytes.Detach();
  SafeArrayDestroy(reply);
  if (!session.HoldsNothing()) __builtin_trap();
  return 0;
}
