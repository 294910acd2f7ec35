// The library as a module: what it carries (its name string and the template
// of its connection window) and what its loading and unloading do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "common/CioFile.h"
#include "common/CstrBuf.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Resource.h"
#include "tests/localdb/EngineHost.h"
#include "tests/localdb/LocalDbTestUtil.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/TestSupport.h"

using namespace localdbtest;
using vxtest::Bytes;

namespace {

Bytes ResourceBytes(HMODULE lib, WORD id, LPCWSTR type) {
  HRSRC res = FindResourceW(lib, MAKEINTRESOURCE(id), type);
  if (!res) return {};
  auto* p = static_cast<const unsigned char*>(LockResource(LoadResource(lib, res)));
  return p ? Bytes(p, p + SizeofResource(lib, res)) : Bytes();
}

// Little-endian pieces of the string table and dialog template.
struct LE {
  Bytes b;
  LE& u16(unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
    return *this;
  }
  LE& u32(unsigned long v) { return u16(v & 0xFFFF).u16(v >> 16); }
  LE& units(const char* ascii) {
    for (; *ascii; ++ascii) u16(static_cast<unsigned char>(*ascii));
    return *this;
  }
};

std::string HostFolder(const WCHAR* devicePath) {
  CstrBuf path(devicePath);
  CioFile::ExpandPath(path);
  return vx::DeviceToLinuxPath(path.GetText());
}

}  // namespace

TEST(LocalDbModule, CarriesItsNameAndTheConnectionWindowTemplate) {
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  ASSERT_NE(lib, nullptr);
  // String 100 is entry 4 of block 7; the other fifteen entries are empty.
  LE strings;
  for (int i = 0; i < 4; ++i) strings.u16(0);
  strings.u16(12).units("VexloLocalDb");
  for (int i = 5; i < 16; ++i) strings.u16(0);
  EXPECT_EQ(ResourceBytes(lib, 7, RT_STRING), strings.b);
  // A popup with the set-font flag, no controls, 40 by 40 units, Tahoma 8.
  LE dialog;
  dialog.u32(0x80000040).u32(0).u16(0).u16(0).u16(0).u16(40).u16(40).u16(0).u16(0).u16(0).u16(8).units("Tahoma").u16(0);
  EXPECT_EQ(ResourceBytes(lib, 203, RT_DIALOG), dialog.b);
  FreeLibrary(lib);
}

// The child: loads the library and uses it on a thread of its own (a thread
// that used the library keeps it mapped until that thread ends), lets the
// COM layer free it, and loads it once more. Each step that goes wrong has
// its code; work of the library's left behind after it was unmapped would
// crash the end of the program and show as an abnormal exit.
VEXLO_TEST_CHILD(module_life) {
  const std::string temp = HostFolder(u"%APPDATA%\\Vexlo5\\Temp");
  std::filesystem::remove_all(temp);
  if (std::filesystem::exists(temp)) return 10;
  WCHAR className[128] = {};
  int step = 0;
  std::thread user([&] {
    HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
    if (!lib) return void(step = 11);
    // Loading alone made the folders, before any of the library was called.
    const bool made = std::filesystem::is_directory(temp);
    FreeLibrary(lib);
    if (!made) return void(step = 12);
    if (RegisterConnector() != S_OK || !MakeDb(u"module")) return void(step = 13);
    vx::SetVirtualClock(true);
    Engine engine;
    HWND w = nullptr;
    auto db = engine.Connect(Record(2, u"module"), 1, &w);
    LONG state = 0;
    if (!db || db->ConnOpen(&state) != S_OK || state != kIoStateOpen) return void(step = 14);
    WNDCLASSW wc{};
    if (GetClassNameW(w, className, 128) <= 0 || !GetClassInfoW(nullptr, className, &wc)) return void(step = 15);
    // The window is made after the dialog template the library carries.
    if (static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) != 0x80000040) return void(step = 22);
    db = nullptr;
    Engine::End(w);
    if (IsWindow(w)) return void(step = 16);
    engine.thread = nullptr;
    vx::SetVirtualClock(false);
  });
  user.join();
  if (step) return step;
  CoFreeUnusedLibraries();
  if (vx::LoadedServerCount() != 0) return 17;
  // Nothing of the library stays reachable: its window class went with its code.
  WNDCLASSW wc{};
  if (GetClassInfoW(nullptr, className, &wc)) return 18;
  // Loaded anew, it sets up again.
  std::filesystem::remove_all(temp);
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  if (!lib) return 19;
  const bool made = std::filesystem::is_directory(temp);
  FreeLibrary(lib);
  return made ? 0 : 20;
}

// The child: only loads and frees the library (as a registration tool that
// looks at it would), then ends.
VEXLO_TEST_CHILD(module_load_free) {
  std::filesystem::remove_all(HostFolder(u"%APPDATA%\\Vexlo5"));
  HMODULE lib = LoadLibraryW(u"VexloLocalDb.dll");
  if (!lib) return 11;
  FreeLibrary(lib);
  return 0;
}

// Loading sets up the library's folders before anything of it is called;
// unloading takes its connection window class away with its code, and the
// program ends cleanly after it.
TEST(LocalDbModule, LoadingSetsUpAndUnloadingLeavesNothingBehind) {
  const int child = vxtest::SpawnChild("module_life");
  ASSERT_GT(child, 0);
  EXPECT_EQ(vxtest::WaitChild(child, 60000), 0);
  const int loadFree = vxtest::SpawnChild("module_load_free");
  ASSERT_GT(loadFree, 0);
  EXPECT_EQ(vxtest::WaitChild(loadFree, 60000), 0);
}

