/*
 * Drives RemoteBase through its public calls while in-memory doubles stand in for the device's two
 * system libraries. A test sets the fields of FakeConnMgr or FakeRas, installs the double through
 * a scoped object, and only then calls Init, which picks the implementation from what is
 * installed. The doubles also record what they were asked for, so a test can check the returned
 * status and the calls behind it. Time is virtual, which lets the hang-up timeout run without real
 * waiting, and Owner supplies a window that counts notices.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/device/CmRemoteConnMgr.h"
#include "common/device/CmRemoteRas.h"
#include "common/device/RemoteBase.h"
#include "platform/base/Utf16.h"
#include "platform/device/Doubles.h"
#include "platform/kernel/Clock.h"
#include "platform/window/TestHarness.h"

namespace {

using vx::device::CellCoreDouble;
using vx::device::CoredllDouble;
using vx::device::ScopedCellCore;
using vx::device::ScopedCoredll;

const std::u16string kNotInitialized = u"RemoteBase has not been initialized successfully.";

// Puts n at both ends of the GUID, so that a value cut short at either end shows up; n = 1 gives
// {00000001-1234-0000-0000-000000000001}. The last byte takes only the low eight bits of n.
GUID MakeGuid(uint32_t n) {
  GUID g{};
  g.Data1 = n;
  g.Data2 = 0x1234;
  g.Data4[7] = static_cast<BYTE>(n);
  return g;
}

std::u16string GuidText(const GUID& g) {
  // The registry form is 38 characters plus the terminator, 39 in all, so 40 is enough.
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// ---- Connection Manager double -------------------------------------------------

struct FakeConnMgr : CellCoreDouble {
  struct Destination {
    std::u16string description;
    GUID guid;
  };
  std::vector<Destination> destinations;
  HRESULT connectResult = S_OK;
  DWORD connectStatus = CONNMGR_STATUS_CONNECTED;
  // Only compared, never dereferenced; it has to be non-null to pass for a handle.
  HANDLE nextHandle = reinterpret_cast<HANDLE>(0x5150);
  // The later status query is answered apart from the connect call, so a test can let connecting
  // succeed and still have the query report something else.
  HRESULT statusResult = S_OK;
  DWORD status = CONNMGR_STATUS_CONNECTED;
  int connects = 0;
  CONNMGR_CONNECTIONINFO request{};
  DWORD timeout = 0;
  std::vector<std::pair<HANDLE, LONG>> released;

  HRESULT ConnMgrEnumDestinations(int index, CONNMGR_DESTINATION_INFO* info) override {
    // Running past the end is how the caller learns the list is over: with three destinations,
    // indexes 0 to 2 succeed and 3 fails.
    if (index < 0 || static_cast<size_t>(index) >= destinations.size()) return E_FAIL;
    const auto& d = destinations[static_cast<size_t>(index)];
    // Zeroing first is what terminates a shorter description, since the copy below brings no
    // terminator along.
    std::memset(info, 0, sizeof *info);
    info->guid = d.guid;
    // A description that fills the array is not terminated.
    std::memcpy(info->szDescription, d.description.data(),
                std::min<size_t>(d.description.size(), CONNMGR_MAX_DESC) * sizeof(WCHAR));
    return S_OK;
  }
  HRESULT ConnMgrConnectionStatus(HANDLE, DWORD* s) override {
    *s = status;
    return statusResult;
  }
  HRESULT ConnMgrReleaseConnection(HANDLE h, LONG cache) override {
    released.emplace_back(h, cache);
    return S_OK;
  }
  // The handle and the status are written even when connectResult is a failure; the failed-connect
  // test relies on this to see that such a handle is released.
  HRESULT ConnMgrEstablishConnectionSync(CONNMGR_CONNECTIONINFO* info, HANDLE* h, DWORD ms, DWORD* s) override {
    ++connects;
    // Copied by value, because the caller's block need not outlive the call and the tests look at
    // it afterwards.
    request = *info;
    timeout = ms;
    *h = nextHandle;
    *s = connectStatus;
    return connectResult;
  }
};

// The clock is virtual for the length of one test and switched back afterwards; FakeRas moves it
// forward on each poll during a hang-up.
class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override { vx::SetVirtualClock(true); }
  void TearDown() override { vx::SetVirtualClock(false); }
};

TEST_F(RemoteTest, WithoutEitherLibraryNothingIsBound) {
  RemoteBase remote;
  EXPECT_FALSE(remote.Init());
  EXPECT_EQ(remote.Implementation(), nullptr);
  EXPECT_EQ(remote.Connect(u"Internet", u"user", u"pw", nullptr), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), kNotInitialized);
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), kNotInitialized);
  CstrBuf list(u"old");
  // False means there is no library to ask. A bound library without entries answers true and gives
  // an empty list instead.
  EXPECT_FALSE(remote.EnumEntries(list));
  remote.Disconnect();  // nothing to do, and no crash
}

TEST_F(RemoteTest, ASystemLibraryWithoutDialUpIsNotBound) {
  CoredllDouble core;
  // Dialling is the entry point Init insists on. Other gaps, such as "noenumconn" or "nostatus"
  // further down, still let it bind and only limit single calls.
  ScopedCoredll lib(&core, "nodial");
  ASSERT_TRUE(lib.Installed());
  RemoteBase remote;
  EXPECT_FALSE(remote.Init());
  EXPECT_EQ(remote.Connect(u"Dial", nullptr, nullptr, nullptr), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), kNotInitialized);
}

TEST_F(RemoteTest, TheCellularLibraryIsPreferred) {
  CoredllDouble core;
  FakeConnMgr cell;
  // Both libraries are present, so the type of the implementation shows which one wins.
  ScopedCoredll coreLib(&core);
  ScopedCellCore cellLib(&cell);
  ASSERT_TRUE(coreLib.Installed() && cellLib.Installed());
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  EXPECT_NE(dynamic_cast<CmRemoteConnMgr*>(remote.Implementation()), nullptr);
  RemoteBase* first = remote.Implementation();
  EXPECT_TRUE(remote.Init()) << "bound once";
  EXPECT_EQ(remote.Implementation(), first);
}

TEST_F(RemoteTest, ConnMgrListsDestinations) {
  FakeConnMgr cell;
  // Exactly as long as the array, so the double delivers it without a terminator and the reader
  // has to stop at the array's bound.
  std::u16string longName(CONNMGR_MAX_DESC, u'x');
  cell.destinations = {{u"Internet", MakeGuid(1)}, {u"Work", MakeGuid(2)}, {longName, MakeGuid(3)}};
  ScopedCellCore lib(&cell);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  CstrBuf list(u"stale");
  ASSERT_TRUE(remote.EnumEntries(list));
  // Entries are separated by \x01, and the name is separated from its GUID by \x02; nothing
  // follows the last entry. The "stale" text must be gone, as the list is replaced and not
  // appended to.
  std::u16string expected = u"Internet\x02" + GuidText(MakeGuid(1)) + u"\x01Work\x02" + GuidText(MakeGuid(2)) +
                            u"\x01" + longName + u"\x02" + GuidText(MakeGuid(3));
  EXPECT_EQ(std::u16string(list.GetText()), expected);
  EXPECT_EQ(GuidText(MakeGuid(1)).front(), u'{') << "registry form";

  cell.destinations.clear();
  EXPECT_TRUE(remote.EnumEntries(list)) << "the function exists";
  EXPECT_EQ(std::u16string(list.GetText()), u"");
}

TEST_F(RemoteTest, ConnMgrConnectsToTheNamedDestination) {
  FakeConnMgr cell;
  cell.destinations = {{u"Internet", MakeGuid(1)}, {u"Work", MakeGuid(2)}};
  ScopedCellCore lib(&cell);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected) << "no connection yet";

  // Names are matched without regard to case: "WORK" finds the second destination, whose GUID is
  // checked below.
  EXPECT_EQ(remote.Connect(u"WORK", u"ignored", u"ignored", nullptr), RemoteBase::kConnected);
  ASSERT_EQ(cell.connects, 1);
  EXPECT_EQ(cell.request.cbSize, sizeof(CONNMGR_CONNECTIONINFO));
  EXPECT_EQ(cell.request.dwParams, 1u);
  EXPECT_EQ(cell.request.dwFlags, 0u);
  EXPECT_EQ(cell.request.dwPriority, 0x8000u);
  EXPECT_EQ(cell.request.bExclusive, TRUE);
  EXPECT_EQ(cell.request.bDisabled, FALSE);
  EXPECT_TRUE(IsEqualGUID(cell.request.guidDestNet, MakeGuid(2)));
  // In milliseconds, so three minutes.
  EXPECT_EQ(cell.timeout, 180000u);

  // Already up: nothing is dialled again.
  EXPECT_EQ(remote.Connect(u"Work", nullptr, nullptr, nullptr), RemoteBase::kConnected);
  EXPECT_EQ(cell.connects, 1);

  remote.Disconnect();
  ASSERT_EQ(cell.released.size(), 1u);
  EXPECT_EQ(cell.released[0].first, cell.nextHandle);
  EXPECT_EQ(cell.released[0].second, 0);
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);

  // No name: the first destination.
  EXPECT_EQ(remote.Connect(u"", nullptr, nullptr, nullptr), RemoteBase::kConnected);
  EXPECT_TRUE(IsEqualGUID(cell.request.guidDestNet, MakeGuid(1)));
  EXPECT_EQ(remote.Connect(nullptr, nullptr, nullptr, nullptr), RemoteBase::kConnected);
}

TEST_F(RemoteTest, ConnMgrUnknownDestinationOrFailedConnect) {
  FakeConnMgr cell;
  cell.destinations = {{u"Internet", MakeGuid(1)}};
  ScopedCellCore lib(&cell);
  {
    // Lives in a block of its own so that its destructor runs while the library is still installed
    // and the double can record the release.
    RemoteBase remote;
    ASSERT_TRUE(remote.Init());
    // An unknown name does not fall back to the first destination; only an empty or null name
    // does. No request reaches the library.
    EXPECT_EQ(remote.Connect(u"Elsewhere", nullptr, nullptr, nullptr), RemoteBase::kDisconnected);
    EXPECT_EQ(cell.connects, 0);

    // The library fails, or ends in a state other than connected: 3, and the
    // handle it gave is handed back.
    struct Case {
      HRESULT result;
      DWORD status;
    };
    // The first case pairs a good status with a failed result, the other two a good result with a
    // wrong status, so both must be right for a connection.
    for (Case c : {Case{E_FAIL, CONNMGR_STATUS_CONNECTED}, Case{S_OK, CONNMGR_STATUS_CONNECTIONFAILED},
                   Case{S_OK, CONNMGR_STATUS_WAITINGCONNECTION}}) {
      cell.connectResult = c.result;
      cell.connectStatus = c.status;
      // Cleared on each pass, so that the single release counted below belongs to this attempt.
      cell.released.clear();
      EXPECT_EQ(remote.Connect(u"Internet", nullptr, nullptr, nullptr), RemoteBase::kDisconnected);
      ASSERT_EQ(cell.released.size(), 1u);
      EXPECT_EQ(cell.released[0].first, cell.nextHandle);
      EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);
    }
    // Connected, then the status query decides.
    cell.connectResult = S_OK;
    cell.connectStatus = CONNMGR_STATUS_CONNECTED;
    // The connect call reports connected, yet Connect returns what the following status query
    // says, here kConnecting.
    cell.status = CONNMGR_STATUS_WAITINGFORNETWORK;
    EXPECT_EQ(remote.Connect(u"Internet", nullptr, nullptr, nullptr), RemoteBase::kConnecting);
    // Drops the releases recorded so far; the connection is still held, so the one entry found
    // after the block can only come from the destructor.
    cell.released.clear();
  }
  ASSERT_EQ(cell.released.size(), 1u) << "the destructor gives the connection back";
}

TEST_F(RemoteTest, ConnMgrStatusMapping) {
  FakeConnMgr cell;
  cell.destinations = {{u"Internet", MakeGuid(1)}};
  ScopedCellCore lib(&cell);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  ASSERT_EQ(remote.Connect(u"Internet", nullptr, nullptr, nullptr), RemoteBase::kConnected);
  struct Case {
    DWORD status;
    int expected;
  };
  // Expected values are 0 kFailed, 1 kConnected, 2 kConnecting and 3 kDisconnected. The table
  // tests both sides of each border: 0x24 gives 3, 0x25 and 0x26 give 2, and 0x27, which belongs
  // to no group, gives 0.
  const Case cases[] = {{0x10, 1}, {0x20, 3}, {0x21, 3}, {0x22, 3}, {0x23, 3}, {0x24, 3}, {0x80, 3},
                        {0x81, 3}, {0x25, 2}, {0x26, 2}, {0x40, 2}, {0x41, 2}, {0x42, 2}, {0x00, 0},
                        {0x11, 0}, {0x27, 0}, {0x43, 0}, {0x82, 0}, {0xFFFF, 0}};
  for (const auto& c : cases) {
    cell.status = c.status;
    EXPECT_EQ(remote.GetStatus(), c.expected) << "status " << c.status;
  }
  // The status left by the loop is 0xFFFF, which maps to 0. Getting kDisconnected therefore shows
  // that the failed result is looked at before the status.
  cell.statusResult = E_FAIL;
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected) << "a failed query";
}

TEST_F(RemoteTest, ConnMgrWithoutSomeEntryPoints) {
  FakeConnMgr cell;
  cell.destinations = {{u"Internet", MakeGuid(1)}};
  {
    // Init still succeeds without the connect function; the gap is reported by Connect, in the
    // error text.
    ScopedCellCore lib(&cell, "nosync");
    RemoteBase remote;
    ASSERT_TRUE(remote.Init());
    EXPECT_EQ(remote.Connect(u"Internet", nullptr, nullptr, nullptr), RemoteBase::kFailed);
    EXPECT_EQ(std::u16string(remote.GetErrorText()),
              u"Connection Manager was not initialized completely.  ConnMgrEstablishConnectionSync=NULL");
    EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);
    EXPECT_EQ(std::u16string(remote.GetErrorText()), u"") << "a status query starts afresh";
  }
  {
    ScopedCellCore lib(&cell, "nostatus");
    RemoteBase remote;
    ASSERT_TRUE(remote.Init());
    EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected) << "no connection comes first";
    // The connect call itself succeeds here. The failure comes from the status query that Connect
    // makes afterwards.
    EXPECT_EQ(remote.Connect(u"Internet", nullptr, nullptr, nullptr), RemoteBase::kFailed)
        << "connected, but its status cannot be read";
    // Before Connect the same query gave kDisconnected. That it now gets as far as the missing
    // function shows that the connection is held although Connect reported a failure.
    EXPECT_EQ(remote.GetStatus(), RemoteBase::kFailed);
  }
}

// ---- Dial-up double ------------------------------------------------------------

struct FakeRas : CoredllDouble {
  struct Conn {
    std::u16string entry;
    HRASCONN handle;
  };
  std::vector<std::u16string> entries;
  DWORD reportedEntries = 0;  // 0: as many as there are
  std::vector<Conn> open;
  DWORD dialResult = 0;
  HRASCONN dialHandle = reinterpret_cast<HRASCONN>(0x7001);
  int dials = 0;
  RASDIALPARAMS dialed{};
  std::vector<HRASCONN> hungUp;
  DWORD state = RASCS_Connected;
  DWORD statusError = 0;
  // After a hang-up the status stays readable this many times, each taking
  // `msPerPoll` of virtual time; -1 keeps it readable for ever.
  int pollsUntilGone = 2;
  uint64_t msPerPoll = 0;
  int polls = 0;
  // Set by RasHangUp and never cleared, so after the first hang-up statusError is no longer
  // consulted. A test that needs a fresh connection status needs a fresh double.
  bool hangingUp = false;

  DWORD RasEnumConnections(LPRASCONN conns, LPDWORD bytes, LPDWORD count) override {
    // The caller's byte count decides how many whole records may be written. Connections that do
    // not fit are left out without an error.
    DWORD room = *bytes / sizeof(RASCONN);
    DWORD n = 0;
    for (; n < open.size() && n < room; ++n) {
      conns[n].dwSize = sizeof(RASCONN);
      conns[n].hrasconn = open[n].handle;
      WStrCopy(conns[n].szEntryName, RAS_MaxEntryName + 1, open[n].entry.c_str());
    }
    *count = n;
    return 0;
  }
  // Gives out dialHandle even when dialResult is an error, so a test can check that the handle of
  // a failed attempt is hung up.
  DWORD RasDial(LPRASDIALPARAMS params, LPHRASCONN conn) override {
    ++dials;
    dialed = *params;
    *conn = dialHandle;
    return dialResult;
  }
  DWORD RasGetConnectStatus(HRASCONN, LPRASCONNSTATUS status) override {
    if (hangingUp) {
      ++polls;
      vx::AdvanceClock(msPerPoll);
      // With pollsUntilGone at 2, polls 1 and 2 still succeed and poll 3 returns the error. The
      // clock has moved on by then, so the failing poll costs time as well.
      if (pollsUntilGone >= 0 && polls > pollsUntilGone) return ERROR_INVALID_HANDLE;
    } else if (statusError) {
      return statusError;
    }
    status->rasconnstate = state;
    return 0;
  }
  DWORD RasHangUp(HRASCONN conn) override {
    hungUp.push_back(conn);
    hangingUp = true;
    // Each hang-up starts its own count, so `polls` tells how often the latest one was polled.
    polls = 0;
    return 0;
  }
  // Writes no more records than the buffer holds, but can report a larger count through
  // reportedEntries, which is how a test plays a library that claims too much.
  DWORD RasEnumEntries(LPRASENTRYNAME list, LPDWORD bytes, LPDWORD count) override {
    DWORD room = *bytes / sizeof(RASENTRYNAME);
    DWORD n = 0;
    for (; n < entries.size() && n < room; ++n) {
      list[n].dwSize = sizeof(RASENTRYNAME);
      WStrCopy(list[n].szEntryName, RAS_MaxEntryName + 1, entries[n].c_str());
    }
    *count = reportedEntries ? reportedEntries : n;
    return 0;
  }
};

// A window that counts the notices of the dial-up connection.
struct Owner {
  // Static because the window procedure is a plain callback without access to the object. The
  // count is thus shared, and only one Owner at a time can be meaningful.
  static inline int notices = 0;
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == RemoteBase::kNotifyMessage && w == 0 && l == 0) ++notices;
    return DefWindowProcW(h, msg, w, l);
  }
  Owner() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"VxRemoteOwner";
    // The class stays registered after the first Owner, so the result is not checked: later
    // registrations find the name taken, and the window is created from the existing class.
    RegisterClassW(&wc);
    hwnd = CreateWindowW(u"VxRemoteOwner", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Clears what an earlier test may have left in the shared count.
    notices = 0;
  }
  ~Owner() { DestroyWindow(hwnd); }
  // Runs the message loop first so that notices still waiting are counted, then resets the count.
  // Each call thus reports only what has come since the one before.
  int Take() {
    vx::wintest::RunUntilIdle();
    int n = notices;
    notices = 0;
    return n;
  }
  HWND hwnd;
};

TEST_F(RemoteTest, RasListsPhoneBookEntries) {
  FakeRas ras;
  ras.entries = {u"Office", u"Home", u"A name longer than twenty units"};
  ScopedCoredll lib(&ras);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  ASSERT_NE(dynamic_cast<CmRemoteRas*>(remote.Implementation()), nullptr);
  CstrBuf list;
  ASSERT_TRUE(remote.EnumEntries(list));
  // The third name is cut to 20 units, the entry name limit. The literal is split after \x01
  // because the A that follows is a hex digit and would be read as part of the escape.
  EXPECT_EQ(std::u16string(list.GetText()), u"Office\x01Home\x01" u"A name longer than t");

  // A library that claims more entries than the buffer holds is read only as
  // far as the buffer goes.
  ras.entries.assign(12, u"E");
  ras.reportedEntries = 1000;
  ASSERT_TRUE(remote.EnumEntries(list));
  EXPECT_EQ(CmDynArray::Shared().DCount(list.GetText(), CmDynArray::kAttrMark), 10);
}

TEST_F(RemoteTest, RasTakesOverAConnectionAlreadyUp) {
  FakeRas ras;
  // The wanted connection is the second one, so the search has to go past the first and compare
  // without regard to case.
  ras.open = {{u"Other", reinterpret_cast<HRASCONN>(0x10)}, {u"Office", reinterpret_cast<HRASCONN>(0x20)}};
  ScopedCoredll lib(&ras);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  EXPECT_EQ(remote.Connect(u"OFFICE", u"u", u"p", nullptr), RemoteBase::kConnected);
  EXPECT_EQ(ras.dials, 0);
  // A connection taken over is hung up like one that was dialled, and by its own handle, not the
  // first in the list.
  remote.Disconnect();
  ASSERT_EQ(ras.hungUp.size(), 1u);
  EXPECT_EQ(ras.hungUp[0], reinterpret_cast<HRASCONN>(0x20));
}

TEST_F(RemoteTest, RasDials) {
  FakeRas ras;
  ScopedCoredll lib(&ras);
  Owner owner;
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  EXPECT_EQ(remote.Connect(u"Office", u"jane", u"secret", owner.hwnd), RemoteBase::kConnected);
  ASSERT_EQ(ras.dials, 1);
  // The blocks keep the device's sizes where no pointer is inside.
  EXPECT_EQ(sizeof(RASDIALPARAMS), 1464u);
  // A 4-byte size and 21 units of 2 bytes make 46, padded to 48.
  EXPECT_EQ(sizeof(RASENTRYNAME), 48u);
  EXPECT_EQ(sizeof(RASCONNSTATUS), 112u);
  EXPECT_EQ(ras.dialed.dwSize, sizeof(RASDIALPARAMS));
  EXPECT_EQ(std::u16string(ras.dialed.szEntryName), u"Office");
  EXPECT_EQ(std::u16string(ras.dialed.szUserName), u"jane");
  EXPECT_EQ(std::u16string(ras.dialed.szPassword), u"secret");
  // With an empty number RAS uses the one stored in the phone-book entry.
  EXPECT_EQ(std::u16string(ras.dialed.szPhoneNumber), u"");
  EXPECT_EQ(std::u16string(ras.dialed.szDomain), u"");
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kConnected);
  // A successful connect sends no notice. Taking the count here also makes the next one belong to
  // the hang-up alone.
  EXPECT_EQ(owner.Take(), 0);

  // Hanging up: a notice before, and one once the connection is gone.
  remote.Disconnect();
  EXPECT_EQ(ras.hungUp.size(), 1u);
  // pollsUntilGone is 2, so the third poll is the first to fail and ends the wait.
  EXPECT_EQ(ras.polls, 3) << "polled until the status could no longer be read";
  EXPECT_EQ(owner.Take(), 2);
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);
  // The error that ends the polling is the expected finish of a hang-up and must not show up as an
  // error text.
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"");
}

TEST_F(RemoteTest, RasDialFailure) {
  FakeRas ras;
  ras.dialResult = 678;
  ScopedCoredll lib(&ras);
  Owner owner;
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  EXPECT_EQ(remote.Connect(u"Office", u"jane", u"secret", owner.hwnd), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), CmRemoteRas::ErrorText(678));
  EXPECT_NE(std::u16string(remote.GetErrorText()), u"");
  // The handle of the failed attempt is hung up; the owner hears of it.
  ASSERT_EQ(ras.hungUp.size(), 1u);
  EXPECT_EQ(ras.hungUp[0], ras.dialHandle);
  // One more than the two notices of a plain hang-up.
  EXPECT_EQ(owner.Take(), 3);
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);

  // Success reported without a handle is no connection either.
  ras.dialResult = 0;
  // The result 0 then goes through as an error code and gets the same text as SetError(0).
  ras.dialHandle = nullptr;
  EXPECT_EQ(remote.Connect(u"Office", nullptr, nullptr, owner.hwnd), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"Unknown RAS error!");
}

TEST_F(RemoteTest, RasWithoutConnectionListingNothingIsDialled) {
  FakeRas ras;
  ScopedCoredll lib(&ras, "noenumconn");
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  // Connect first looks for a connection already up. Without the listing function it stops there,
  // and kFailed comes with no text.
  EXPECT_EQ(remote.Connect(u"Office", nullptr, nullptr, nullptr), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"");
  EXPECT_EQ(ras.dials, 0);
}

TEST_F(RemoteTest, RasStatusMapping) {
  FakeRas ras;
  ScopedCoredll lib(&ras);
  Owner owner;
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  ASSERT_EQ(remote.Connect(u"Office", nullptr, nullptr, owner.hwnd), RemoteBase::kConnected);
  struct Case {
    DWORD state;
    int expected;
  };
  // Unlisted states count as connecting (2), unlike the Connection Manager table, where they count
  // as failed. 0x1001 and 0x2002 check the values just past the named ones.
  const Case cases[] = {{0x1000, 1}, {0x2000, 1}, {0x2001, 3}, {0, 2}, {1, 2}, {0x1001, 2}, {0x2002, 2}};
  for (const auto& c : cases) {
    ras.state = c.state;
    EXPECT_EQ(remote.GetStatus(), c.expected) << "state " << c.state;
  }
  // Empties the count, so that the three notices below come from the failed query alone.
  owner.Take();
  // A failed query is an error of the connection: hung up, text, status 0.
  ras.statusError = 668;
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kFailed);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), CmRemoteRas::ErrorText(668));
  EXPECT_EQ(ras.hungUp.size(), 1u);
  EXPECT_EQ(owner.Take(), 3);
  // The handle was dropped with the failure, so the next query finds no connection rather than
  // repeating the error.
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected);
}

TEST_F(RemoteTest, RasWithoutStatusFunction) {
  FakeRas ras;
  ScopedCoredll lib(&ras, "nostatus");
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  // The order is the reverse of the Connection Manager's: here the missing function is noticed
  // before the missing connection.
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kFailed) << "unknown, even without a connection";
  // The dial result alone decides, so Connect succeeds although the status can never be read.
  EXPECT_EQ(remote.Connect(u"Office", nullptr, nullptr, nullptr), RemoteBase::kConnected);
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kFailed);
  remote.Disconnect();
  EXPECT_EQ(ras.hungUp.size(), 1u) << "hung up without waiting";
}

TEST_F(RemoteTest, RasHangUpThatNeverCompletesTimesOut) {
  FakeRas ras;
  ras.pollsUntilGone = -1;
  // Each poll takes one second of virtual time, so the wait passes its limit after some thirty
  // polls.
  ras.msPerPoll = 1000;
  ScopedCoredll lib(&ras);
  Owner owner;
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  ASSERT_EQ(remote.Connect(u"Office", nullptr, nullptr, owner.hwnd), RemoteBase::kConnected);
  uint64_t start = vx::ClockNow();
  remote.Disconnect();
  EXPECT_GE(vx::ClockNow() - start, 30000u);
  // The limit is 30000 ms and is noticed between polls, so the wait may run over by at most one
  // poll of 1000 ms.
  EXPECT_LE(vx::ClockNow() - start, 31000u);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"The hangup process timed out.");
  EXPECT_EQ(owner.Take(), 1) << "only the notice before the hang-up";
  EXPECT_EQ(remote.GetStatus(), RemoteBase::kDisconnected) << "the handle is forgotten";
}

TEST_F(RemoteTest, RasSetErrorTexts) {
  FakeRas ras;
  ScopedCoredll lib(&ras);
  RemoteBase remote;
  ASSERT_TRUE(remote.Init());
  // SetError belongs to the implementation, while the texts are read through the RemoteBase that
  // wraps it, so the forwarding is checked too.
  auto* impl = dynamic_cast<CmRemoteRas*>(remote.Implementation());
  ASSERT_NE(impl, nullptr);
  impl->SetError(0);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"Unknown RAS error!");
  impl->SetError(600);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"An operation is pending.");
  // An unknown code replaces the earlier text with an empty one; it does not leave the old message
  // standing.
  impl->SetError(5);
  EXPECT_EQ(std::u16string(remote.GetErrorText()), u"") << "not a RAS code";
}

TEST(RemoteRasErrors, OneTextPerCode) {
  EXPECT_EQ(std::u16string(CmRemoteRas::ErrorText(600)), u"An operation is pending.");
  EXPECT_EQ(std::u16string(CmRemoteRas::ErrorText(606)), u"The specified port is not connected.");
  EXPECT_EQ(std::u16string(CmRemoteRas::ErrorText(619)), u"The specified port is not connected.");
  EXPECT_EQ(std::u16string(CmRemoteRas::ErrorText(752)),
            u"A syntax error was encountered while processing a script.");
  // 599 and 753 lie just outside the table. Code 0 has no text here either, so "Unknown RAS
  // error!" is supplied by SetError and not by this lookup.
  for (DWORD code : {0u, 1u, 599u, 753u, 0xFFFFFFFFu}) EXPECT_EQ(std::u16string(CmRemoteRas::ErrorText(code)), u"");
  std::set<std::u16string> seen;
  for (DWORD code = 600; code <= 752; ++code) {
    std::u16string text = CmRemoteRas::ErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.back(), u'.') << code;
    seen.insert(text);
  }
  // Codes 600 to 752 are 153 values, less one for the shared text.
  EXPECT_EQ(seen.size(), 152u) << "distinct texts, but 606 and 619 share theirs";
}

}  // namespace
