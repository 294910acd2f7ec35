// A library with a registration entry for the upgrade session's tests: it
// notes each call in the device root's "register-standin.log" and answers
// the result it was built with (S_OK, or E_FAIL for the failing one).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/WinTypes.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  if (const char* root = std::getenv("VEXLO_ROOT")) {
    if (FILE* f = std::fopen((std::string(root) + "/register-standin.log").c_str(), "a")) {
      std::fputs(VX_REGISTER_RESULT == 0 ? "registered\n" : "failed\n", f);
      std::fclose(f);
    }
  }
  return VX_REGISTER_RESULT;
}
