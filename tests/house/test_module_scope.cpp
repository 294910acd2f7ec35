// Modules keep their own copy of the static foundation, as Windows modules do:
// the engine, the local database connector and the device-management library
// are loaded side by side into the client, and a global of the foundation set
// in one of them must not change in another, nor in the program.
#include <gtest/gtest.h>

#include <string>

#include "common/CmCommon.h"
#include "platform/kernel/Library.h"

namespace {

using SetFn = void (*)(const WCHAR*);
using GetFn = int (*)(WCHAR*, int);

struct Module {
  HMODULE handle = nullptr;
  SetFn set = nullptr;
  GetFn get = nullptr;

  explicit Module(const WCHAR* file) {
    // Loaded as the system loads its modules: by name, beside the program.
    handle = LoadLibraryW(file);
    if (!handle) return;
    set = reinterpret_cast<SetFn>(GetProcAddress(handle, "ScopeSetInstallDir"));
    get = reinterpret_cast<GetFn>(GetProcAddress(handle, "ScopeGetInstallDir"));
  }
  ~Module() {
    if (handle) FreeLibrary(handle);
  }
  std::u16string Get() const {
    WCHAR buf[256];
    int n = get(buf, 256);
    return std::u16string(buf, n);
  }
};

TEST(ModuleScope, EachModuleKeepsItsOwnFoundationGlobals) {
  Module a(u"VxScopeA.dll"), b(u"VxScopeB.dll");
  ASSERT_TRUE(a.handle);
  ASSERT_TRUE(b.handle);
  ASSERT_TRUE(a.set && a.get && b.set && b.get);

  g_strInstallDir.SetText(u"/program");
  a.set(u"/module-a");
  b.set(u"/module-b");
  EXPECT_EQ(a.Get(), u"/module-a");
  EXPECT_EQ(b.Get(), u"/module-b");
  EXPECT_EQ(std::u16string(g_strInstallDir.GetText()), u"/program");
}

TEST(ModuleScope, OnlyTheListedEntryPointsLeaveAModule) {
  Module a(u"VxScopeA.dll");
  ASSERT_TRUE(a.handle);
  // Marked visible in the source but not in the export list.
  EXPECT_EQ(GetProcAddress(a.handle, "ScopeNotExported"), nullptr);
  // Foundation symbols stay inside: neither the global nor a member function
  // (CmCommon::InitFolders, by its mangled name) can be found from outside.
  EXPECT_EQ(GetProcAddress(a.handle, "g_strInstallDir"), nullptr);
  EXPECT_EQ(GetProcAddress(a.handle, "_ZN8CmCommon11InitFoldersEPKDsS1_"), nullptr);
  // The resource table is what the loader reads, and stays reachable.
  EXPECT_NE(GetProcAddress(a.handle, "vexlo_resource_blob"), nullptr);
}

}  // namespace
