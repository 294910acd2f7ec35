/*
 * Checks that device library doubles are reachable through the ordinary loader calls. A test hands
 * a C++ object to a scoped installer, loads the library by its bare name, looks up entry points
 * with GetProcAddress and calls them as plain functions, which end in the object's virtual
 * methods. Overridden methods give recognisable answers; the rest fall back to the base double. An
 * installation is shared by the whole process, so each scoped installer must go out of scope
 * before a test expects the library to be absent.
 */
#include <gtest/gtest.h>

#include "platform/device/Doubles.h"
#include "platform/kernel/Library.h"

namespace {

using vx::device::CellCoreDouble;
using vx::device::CoredllDouble;

struct Recorder : CoredllDouble {
  // Starts at a value other than SIPF_ON, so the later comparison passes only if the call really
  // arrived here.
  DWORD shown = 99;
  BOOL SipShowIM(DWORD flags) override {
    shown = flags;
    return TRUE;
  }
  // An arbitrary result that shows the caller received this override's return value.
  DWORD RasHangUp(HRASCONN) override { return 42; }
};

struct CellRecorder : CellCoreDouble {
  HRESULT ConnMgrConnectionStatus(HANDLE, DWORD* status) override {
    *status = CONNMGR_STATUS_CONNECTED;
    return S_OK;
  }
};

TEST(DeviceLibraries, AbsentOnLinuxWithoutADouble) {
  for (const WCHAR* name : {u"Coredll.dll", u"CellCore.dll", u"coredll.dll"}) {
    EXPECT_EQ(LoadLibraryW(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
}

TEST(DeviceLibraries, AnInstalledDoubleIsLoadedByItsBareNameAndForwards) {
  // Declared outside the inner block so that it outlives the installer that points to it.
  Recorder impl;
  {
    vx::device::ScopedCoredll lib(&impl);
    ASSERT_TRUE(lib.Installed());
    HMODULE h = LoadLibraryW(u"Coredll.dll");
    ASSERT_NE(h, nullptr);
    for (const char* entry : {"SipGetCurrentIM", "SipEnumIM", "SipSetCurrentIM", "SipShowIM", "RasEnumConnections",
                              "RasDial", "RasGetConnectStatus", "RasHangUp", "RasEnumEntries"})
      EXPECT_NE(GetProcAddress(h, entry), nullptr) << entry;
    auto show = reinterpret_cast<PFN_SipShowIM>(GetProcAddress(h, "SipShowIM"));
    EXPECT_TRUE(show(SIPF_ON));
    EXPECT_EQ(impl.shown, static_cast<DWORD>(SIPF_ON));
    auto hangUp = reinterpret_cast<PFN_RasHangUp>(GetProcAddress(h, "RasHangUp"));
    // A null connection is enough because the override ignores its argument.
    EXPECT_EQ(hangUp(nullptr), 42u);
    EXPECT_TRUE(FreeLibrary(h));
  }
  EXPECT_EQ(LoadLibraryW(u"Coredll.dll"), nullptr) << "gone with the double";
}

TEST(DeviceLibraries, VariantsLackTheirEntryPoints) {
  struct Case {
    const char* variant;
    const char* missing;
    const char* present;
  };
  // Each row pairs the entry point a variant lacks with one it keeps, so a failed lookup cannot be
  // blamed on an empty library.
  const Case coredll[] = {{"nosipshow", "SipShowIM", "SipEnumIM"},
                          {"nodial", "RasDial", "RasHangUp"},
                          {"noenumconn", "RasEnumConnections", "RasDial"},
                          {"nostatus", "RasGetConnectStatus", "RasDial"}};
  CoredllDouble impl;
  for (const auto& c : coredll) {
    SCOPED_TRACE(c.variant);
    // Lives for one pass of the loop, so each variant is uninstalled before the next one is
    // installed.
    vx::device::ScopedCoredll lib(&impl, c.variant);
    ASSERT_TRUE(lib.Installed());
    HMODULE h = LoadLibraryW(u"Coredll.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, c.missing), nullptr);
    EXPECT_NE(GetProcAddress(h, c.present), nullptr);
    FreeLibrary(h);
  }
  const Case cellcore[] = {{"nosync", "ConnMgrEstablishConnectionSync", "ConnMgrConnectionStatus"},
                           {"nostatus", "ConnMgrConnectionStatus", "ConnMgrEstablishConnectionSync"}};
  CellRecorder cell;
  for (const auto& c : cellcore) {
    SCOPED_TRACE(c.variant);
    vx::device::ScopedCellCore lib(&cell, c.variant);
    ASSERT_TRUE(lib.Installed());
    HMODULE h = LoadLibraryW(u"CellCore.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, c.missing), nullptr);
    EXPECT_NE(GetProcAddress(h, c.present), nullptr);
    FreeLibrary(h);
  }
  // A refused installation must leave nothing behind: after an unknown name and one containing a
  // path, no double is current.
  EXPECT_FALSE(vx::device::InstallCoredll(&impl, "nosuchvariant"));
  EXPECT_FALSE(vx::device::InstallCoredll(&impl, "../full"));
  EXPECT_EQ(vx::device::CurrentCoredll(), nullptr);
}

TEST(DeviceLibraries, ConnectionManagerDoubleForwards) {
  CellRecorder cell;
  vx::device::ScopedCellCore lib(&cell);
  HMODULE h = LoadLibraryW(u"CellCore.dll");
  ASSERT_NE(h, nullptr);
  auto status = reinterpret_cast<PFN_ConnMgrConnectionStatus>(GetProcAddress(h, "ConnMgrConnectionStatus"));
  ASSERT_NE(status, nullptr);
  DWORD s = 0;
  EXPECT_EQ(status(nullptr, &s), S_OK);
  EXPECT_EQ(s, static_cast<DWORD>(CONNMGR_STATUS_CONNECTED));
  auto enumerate = reinterpret_cast<PFN_ConnMgrEnumDestinations>(GetProcAddress(h, "ConnMgrEnumDestinations"));
  CONNMGR_DESTINATION_INFO info{};
  // CellRecorder does not override this call, so the answer comes from CellCoreDouble.
  EXPECT_EQ(enumerate(0, &info), E_FAIL) << "the default: no destinations";
  FreeLibrary(h);
}

}  // namespace
