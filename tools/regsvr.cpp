// Registers an in-process COM server of ours (its DllRegisterServer; a bare
// name such as "VexloEnv.dll" is found beside this program) in the
// registry under the device root given by VEXLO_ROOT.
#include <iostream>

#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Library.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vexlo_regsvr <library>\n";
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HMODULE lib = LoadLibraryW(Utf8ToUtf16(argv[1]).c_str());
  if (!lib) {
    std::cerr << "vexlo_regsvr: cannot load " << argv[1] << "\n";
    return 1;
  }
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(lib, "DllRegisterServer"));
  const HRESULT hr = reg ? reg() : E_FAIL;
  FreeLibrary(lib);
  CoUninitialize();
  if (FAILED(hr)) {
    std::cerr << "vexlo_regsvr: DllRegisterServer of " << argv[1] << " failed\n";
    return 1;
  }
  std::cout << "registered " << argv[1] << "\n";
  return 0;
}
