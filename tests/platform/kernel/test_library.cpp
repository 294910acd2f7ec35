#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

typedef int (*AddFn)(int, int);

std::u16string ModuleName(HMODULE h) {
  WCHAR buf[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(h, buf, MAX_PATH);
  return std::u16string(buf, n);
}

// A library's start runs after its first load and its end before the free
// that unloads it, outside the host loader's lock; a start that refuses fails
// the load, is ended and leaves nothing loaded.
TEST(Library, ALibrarysStartAndEndRunAtItsFirstLoadAndLastFree) {
  unsetenv("VX_FIXTURE_REFUSE");
  setenv("VX_FIXTURE_EVENTS", "", 1);
  HMODULE h = LoadLibraryW(u"VxFixture.dll");
  ASSERT_NE(h, nullptr);
  HMODULE again = LoadLibraryW(u"VxFixture.dll");
  EXPECT_EQ(again, h);
  EXPECT_STREQ(std::getenv("VX_FIXTURE_EVENTS"), "a");
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_STREQ(std::getenv("VX_FIXTURE_EVENTS"), "a");
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_STREQ(std::getenv("VX_FIXTURE_EVENTS"), "ad");

  setenv("VX_FIXTURE_REFUSE", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"VxFixture.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(GetModuleHandleW(u"VxFixture.dll"), nullptr);
  EXPECT_STREQ(std::getenv("VX_FIXTURE_EVENTS"), "adad");  // a start that refused is ended too, as on the device
  unsetenv("VX_FIXTURE_REFUSE");
}

TEST(Library, LoadsFromTheProgramsFolderIgnoringCase) {
  SetLastError(0);
  HMODULE h = LoadLibraryW(u"VxFixture.dll");
  ASSERT_NE(h, nullptr) << GetLastError();
  auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "VxFixtureAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(reinterpret_cast<AddFn>(GetProcAddressW(h, u"VxFixtureAdd")), add);
  EXPECT_EQ(ModuleName(h), u"\\Program Files\\Vexlo5\\VxFixture.dll");
  EXPECT_EQ(vx::ModuleFromAddress(reinterpret_cast<const void*>(add)), h);

  EXPECT_EQ(GetProcAddress(h, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(h, reinterpret_cast<LPCSTR>(1)), nullptr);  // ordinals are unknown here
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  // The same module again: the same handle, one more reference.
  HMODULE again = LoadLibraryW(u"vxfixture.DLL");
  EXPECT_EQ(again, h);
  EXPECT_EQ(GetModuleHandleW(u"VXFIXTURE.dll"), h);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleW(u"VxFixture.dll"), h);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleW(u"VxFixture.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // Freed for good: the handle is refused, not used.
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(h, "VxFixtureAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetModuleFileNameW(h, nullptr, 0), 0u);
}

TEST(Library, MissingLibrariesAnswerAsOnTheDevice) {
  for (const WCHAR* name : {u"NoSuchLib.dll", u"Coredll.dll", u"CellCore.dll", u"\\Temp\\Missing.dll",
                            u"\\Nowhere\\VxFixture.dll", u"", u"\\Temp\\"}) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

TEST(Library, FullDevicePathTakesTheLibraryBesideIt) {
  fs::create_directories(vx::DeviceRoot() + "/Plugins");
  fs::copy_file(vx::InstallFolderHost() + "/libVxFixture.so", vx::DeviceRoot() + "/Plugins/libVxFixture.so",
                fs::copy_options::overwrite_existing);
  HMODULE h = LoadLibraryW(u"\\plugins\\VxFixture.dll");
  ASSERT_NE(h, nullptr);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "VxFixtureAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_EQ(ModuleName(h), u"\\Plugins\\VxFixture.dll");
  EXPECT_TRUE(FreeLibrary(h));

  // A file that is no library.
  std::ofstream(vx::DeviceRoot() + "/Plugins/libBroken.so") << "not an ELF file at all, just text";
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"\\Plugins\\Broken.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

TEST(Library, HostSearchPathComesAfterTheProgramsFolder) {
  // SQLite is one of the system's own dependencies, so its library is on the search path.
  HMODULE h = LoadLibraryW(u"sqlite3.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "sqlite3_libversion"), nullptr);
  std::u16string name = ModuleName(h);
  EXPECT_EQ(name.substr(name.size() - 12), u"\\sqlite3.dll");
  EXPECT_TRUE(FreeLibrary(h));
}

TEST(Library, ProgramModuleName) {
  std::string program = fs::path(vxtest::SelfPath()).filename().string();
  std::u16string expected = u"\\Program Files\\Vexlo5\\" + Utf8ToUtf16(program) + u".exe";
  EXPECT_EQ(ModuleName(nullptr), expected);
  EXPECT_EQ(ModuleName(GetModuleHandleW(nullptr)), expected);
  EXPECT_EQ(vx::DeviceToLinuxPath(expected.c_str()), vxtest::SelfPath());
  // Too small a buffer: truncated and terminated, the size back, the error set.
  WCHAR small[6];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 6), 6u);
  EXPECT_EQ(std::u16string(small), u"\\Prog");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(vx::ModuleFromAddress(reinterpret_cast<const void*>(&ModuleName)), GetModuleHandleW(nullptr));
  EXPECT_EQ(vx::ModuleFromAddress(nullptr), nullptr);
}

}  // namespace
