// Registers an in-process COM server of ours (its DllRegisterServer; a bare
// name such as "VexloEnv.dll" is found beside this program) in the
// registry under the device root given by VEXLO_ROOT.
#include <iostream>

#include "platform/base/SysMessage.h"
#include "platform/base/Utf16.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Library.h"
#include "platform/registry/Registry.h"

namespace {

// Registration reaches the registry only through the library, so the tool opens
// it first: a damaged file is set aside for registration to write a new one.
LONG OpenRegistry() {
  HKEY k = nullptr;
  LONG err = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k);
  if (err == ERROR_BADDB) {
    std::cerr << "vexlo_regsvr: " << vx::RegistryFilePath() << ": the registry file is damaged; kept as "
              << vx::RegistryFilePath() << ".damaged, registering into a new one\n";
    err = vx::RegistrySetAsideDamaged();
    if (err == ERROR_SUCCESS) err = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &k);
  }
  if (k) RegCloseKey(k);
  return err == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : err;
}

void Failed(const char* lib, const char* what, LONG err) {
  std::cerr << "vexlo_regsvr: DllRegisterServer of " << lib << " failed: " << what << ": "
            << Utf16ToUtf8(SystemErrorText(err)) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: vexlo_regsvr <library>\n";
    return 2;
  }
  LONG err = OpenRegistry();
  if (err != ERROR_SUCCESS) {
    Failed(argv[1], "cannot open the registry", err);
    return 1;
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
  // The log of what registration wrote is folded into the file and emptied, so
  // the device root needs no room for it before the client starts.
  const LONG flushed = vx::RegistryCheckpoint();
  if (FAILED(hr)) {
    // A registry failure comes back as HRESULT_FROM_WIN32 of its code; a
    // library that answers a code of its own leaves the reason with the registry.
    LONG code = HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : vx::RegistryLastWriteFailure();
    if (code == ERROR_SUCCESS) code = flushed;
    Failed(argv[1], "writing the registry", code != ERROR_SUCCESS ? code : static_cast<LONG>(hr));
    return 1;
  }
  if (flushed != ERROR_SUCCESS) {
    Failed(argv[1], "saving the registry", flushed);
    return 1;
  }
  std::cout << "registered " << argv[1] << "\n";
  return 0;
}
