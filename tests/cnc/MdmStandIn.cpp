// A stand-in for the device-management library, loaded by the node from its
// own folder as libVexloMdm.so. It notes every call in the device root's
// "mdm-standin.log" (E and the request in hex, R for Release) and answers:
// command 0xEE with no reply, a BDF request (7) whose path contains "bad"
// with a failure "cannot read the file", any other with the command byte, 1
// and the request's remaining bytes. Built a second time without Release
// (VX_STANDIN_NO_RELEASE), as a library the loader must refuse to call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "interfaces/MdmExecute.h"

namespace {

void Note(const std::string& line) {
  const char* root = std::getenv("VEXLO_ROOT");
  if (!root) return;
  if (FILE* f = std::fopen((std::string(root) + "/mdm-standin.log").c_str(), "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

SAFEARRAY* ArrayOf(const std::string& bytes) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  if (a && SUCCEEDED(SafeArrayAccessData(a, &data))) {
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(a);
  }
  return a;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL Execute(const BYTE* request, LONG length, SAFEARRAY** reply) {
  std::string hex = "E";
  for (LONG i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", request[i]);
    hex += two;
  }
  Note(hex);
  if (length < 1 || request[0] == 0xEE) return FALSE;
  const std::string rest(reinterpret_cast<const char*>(request) + 1, static_cast<size_t>(length - 1));
  if (request[0] == mdm::kInstallBdf && rest.find("bad") != std::string::npos) {
    const std::string message = "cannot read the file";
    std::string failure{static_cast<char>(mdm::kInstallBdf), 0, 0, 0, 0, static_cast<char>(message.size() + 1)};
    *reply = ArrayOf(failure + message + std::string(1, '\0'));
    return TRUE;
  }
  *reply = ArrayOf(std::string{static_cast<char>(request[0]), 1} + rest);
  return TRUE;
}

#ifndef VX_STANDIN_NO_RELEASE
extern "C" __attribute__((visibility("default"))) void Release() { Note("R"); }
#endif
