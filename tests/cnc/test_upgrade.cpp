// Client upgrade sessions end to end over 127.0.0.1: the node's manager gets
// message 1595 and connects out to an upgrade server on the test thread,
// which accepts the upgrade hello, sends files in transfers and the records
// that place, register and configure them.
#include <gtest/gtest.h>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "cnc/CcncUpgrade.h"
#include "cnc/CncAccess.h"
#include "cnc/CncHelpers.h"
#include "common/CioFile.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Handle.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/MgmtTestServer.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/support/TestSupport.h"

namespace {

using linktest::Bytes;
using mgmttest::StringField;

using cnctest::HostFile;

// The folder may hold a variable such as %APPDATA% or %USERDATA%, so the joined path is expanded
// in place before it is returned.
CstrBuf Join(const WCHAR* folder, const WCHAR* name) {
  CstrBuf path;
  path.BuildPath(false, folder, name);
  CioFile::ExpandPath(path);
  return path;
}

std::string ReadDevice(const CstrBuf& path) { return cnctest::ReadBytes(path.GetText()); }
bool WriteDevice(const CstrBuf& path, const std::string& bytes) { return cnctest::WriteBytes(path.GetText(), bytes); }

// Most significant byte first, whatever the host's byte order: 40 becomes 0, 0, 0, 40.
Bytes Long(uint32_t v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }

// One type byte, then the name. Records built this way can be joined with Cat and sent as a single
// item.
Bytes Record(BYTE type, const std::string& name) { return linktest::Cat({{type}, StringField(name)}); }

// The body of record 18, without its type byte, because one 18 can be followed by several of
// these, as the registry test does.
Bytes Quad(uint32_t root, const std::string& key, const std::string& name, const std::string& data) {
  return linktest::Cat({Long(root), StringField(key), StringField(name), StringField(data)});
}

bool SendItem(linktest::SessionLink& server, const Bytes& bytes) {
  return server.Send(0, bytes.data(), static_cast<LONG>(bytes.size()));
}

// The numeric values of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, kept as 32-bit numbers because
// Long puts them on the wire.
constexpr uint32_t kMachine = 0x80000002u, kUser = 0x80000001u;
const std::string kProduct = "SOFTWARE\\Quellhavn\\Vexlo5\\Mobile";

// Reads as an empty string while no registration has run, which the refusal test relies on.
std::string RegisterLog() { return HostFile(vxtest::Root() + "/register-standin.log"); }

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A line left by an earlier test would be taken for a registration made by this one.
    std::remove((vxtest::Root() + "/register-standin.log").c_str());
    cnc::GetInstallFolder(install);
    cnc::GetTransferFolder(transfer);
    CioFile::ExpandPath(install);
    // The install folder is the test program's own, which every test process
    // shares: each test's files have names of its own.
    lib = std::string(testing::UnitTest::GetInstance()->current_test_info()->name()).substr(0, 24) + ".dll";
    // Both names come from the first 24 characters of the test name, so
    // AFailingRegistrationFailsItsRecord uses AFailingRegistrationFail.dll and
    // BAFailingRegistrationFail.dll. Tests that share those 24 characters would share files.
    other = "B" + lib;
    // Widens character by character, which is right only while test names are plain ASCII.
    libW.SetText(std::u16string(lib.begin(), lib.end()).c_str());
    otherW.SetText(std::u16string(other.begin(), other.end()).c_str());
    RemoveFiles();
  }
  void RemoveFiles() {
    for (const WCHAR* name : {libW.GetText(), otherW.GetText()}) {
      DeleteFileW(Join(install.GetText(), name).GetText());
      DeleteFileW(Join(transfer.GetText(), name).GetText());
    }
    // The refusal test expects no library in this folder, so a leftover from an earlier run would
    // fail it.
    DeleteFileW(Join(u"%APPDATA%\\Vexlo5", libW.GetText()).GetText());
    manager.SetBindAddress(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(manager.Start());
    vx::uitest::TakeMessageBoxes();
  }
  void TearDown() override {
    manager.Stop();
    RemoveFiles();
  }

  // The node connects to the listener on message 1595; the socket it made.
  SOCKET Ask() {
    // The address travels in wParam in network byte order and the port in lParam.
    PostMessageW(manager.GetHwnd(), cnc::kMsgUpgrade, htonl(INADDR_LOOPBACK), listener.port);
    // The count must be zero before the message is posted, otherwise an older session satisfies
    // this wait at once. Tests that connect repeatedly therefore wait for Closed() first.
    EXPECT_TRUE(linktest::PumpUntil([&] { return manager.SessionCount() == 1; }));
    return listener.Accept();
  }
  // An upgrade server that accepted the node's hello and got its first done signal.
  std::unique_ptr<linktest::SessionLink> Server() {
    auto server = std::make_unique<linktest::SessionLink>(&owner.hwnd);
    // The same value as the kind byte that the hello test expects just before the GUID.
    server->SetKind(7);
    server->SetMode(CsktBase::kModeProtocol);
    server->m_nUpgradePlatform = CsktBase::kPlatformDesktop;
    // Kind, mode and platform are set before the socket is attached and the thread started, so the
    // handshake runs with them in place.
    server->Attach(Ask());
    server->StartThread();
    EXPECT_TRUE(linktest::PumpUntil([&] { return server->GetState() == CsktBase::kStateReady; }));
    // Consumes the signal that follows the handshake. Left uncounted, it would satisfy the wait
    // after the first transfer too early.
    EXPECT_TRUE(WaitDone());
    return server;
  }
  // The next done signal (end marker) from the node.
  bool WaitDone() {
    // Counts the end markers among all events gathered so far, so the event list must keep
    // growing. WaitDone compares this total with the one it last saw: after Server() in a fresh
    // test doneCount is at least 1, and the next wait needs a higher total.
    const auto count = [&] {
      int n = 0;
      for (auto& e : owner.Events()) n += e.first == CsktBase::kEventEndMarker;
      return n;
    };
    if (!linktest::PumpUntil([&] { return count() > doneCount; })) return false;
    // Counts again instead of adding one, so markers that arrived together are all used up by this
    // wait.
    doneCount = count();
    return true;
  }
  // Sends a host file as a transfer and waits for the node's done signal.
  void SendHostFile(linktest::SessionLink& server, const std::string& hostPath) {
    // SendFile takes a device path, so the host file's bytes are staged there first. The staged
    // name is unrelated to the library's; record 12 supplies that later.
    CstrBuf staged = Join(u"%USERDATA%", u"upgrade-source.bin");
    // A failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_TRUE(WriteDevice(staged, HostFile(hostPath)));
    ASSERT_TRUE(server.SendFile(staged.GetText(), false));
    ASSERT_TRUE(WaitDone());
  }
  bool Closed() {
    return linktest::PumpUntil([&] { return manager.SessionCount() == 0; }, 15000);
  }

  CcncManager manager;
  linktest::Listener listener;
  // Sessions made by Server() hold a pointer to this window's handle, so it has to outlive them;
  // being a fixture member, it does.
  linktest::EventWindow owner;
  CstrBuf install, transfer;
  std::string lib, other;
  CstrBuf libW, otherW;
  int doneCount = 0;
};

TEST_F(UpgradeTest, TheHelloSaysKindGuidPlatformAndInstallKindByteForByte) {
  GUID guid{};
  ASSERT_TRUE(CstrBuf(manager.GetDeviceGuid()).ToGUID(guid));
  // The presence of this file decides the install kind in the hello: 2 without it, 3 with it. The
  // loop must run in that order, because the second pass creates the file.
  DeleteFileW(Join(install.GetText(), u"VexloEnv.dll").GetText());
  for (BYTE kind : {BYTE{2}, BYTE{3}}) {
    SCOPED_TRACE(testing::Message() << "install kind " << int(kind));
    if (kind == 3) {
      ASSERT_TRUE(WriteDevice(Join(install.GetText(), u"VexloEnv.dll"), "engine"));
    }
    SOCKET s = Ask();
    ASSERT_NE(s, INVALID_SOCKET);
    Bytes expected = {0xFF, 0xF1, 0xFF, 0xDB, 0, 0, 0, 28, 7};
    // Data1 to Data3 are integers in host order but go out high byte first, so a Data2 of 0x1234
    // is sent as 12 34. Data4 is already a byte array and is copied unchanged.
    const Bytes id = linktest::Cat({Long(guid.Data1), {BYTE(guid.Data2 >> 8), BYTE(guid.Data2), BYTE(guid.Data3 >> 8),
                                                        BYTE(guid.Data3)}});
    expected.insert(expected.end(), id.begin(), id.end());
    expected.insert(expected.end(), guid.Data4, guid.Data4 + 8);
    const Bytes rest = linktest::Cat({{0, 101}, StringField("X64"), {kind}});
    expected.insert(expected.end(), rest.begin(), rest.end());
    // Asks for one byte more than expected, so that a hello with extra bytes at its end fails the
    // comparison.
    EXPECT_EQ(linktest::ReadSome(s, expected.size() + 1, 5000, 300), expected);
    // The accept: the node answers ready, then its first done signal.
    const BYTE accept[] = {0xFF, 0xDD, 0};
    send(s, reinterpret_cast<const char*>(accept), sizeof accept, 0);
    Bytes after;
    // TCP may deliver the two four-byte signals in pieces, so they are collected until eight bytes
    // are in, while this thread keeps pumping messages between short reads.
    linktest::PumpUntil([&] {
      const Bytes more = linktest::ReadSome(s, 8 - after.size(), 20);
      after.insert(after.end(), more.begin(), more.end());
      return after.size() >= 8;
    });
    EXPECT_EQ(after, (Bytes{0xFF, 0xF1, 0xFF, 0xEE, 0xFF, 0xF1, 0xFF, 0xEF}));
    closesocket(s);
    // The next pass needs the session count back at zero before it calls Ask.
    EXPECT_TRUE(Closed());
  }
  // RemoveFiles knows only the two per-test names, so this file in the shared folder is deleted
  // here.
  DeleteFileW(Join(install.GetText(), u"VexloEnv.dll").GetText());
}

TEST_F(UpgradeTest, FilesArePlacedAndRegisteredAndValuesWrittenWithinTheProductsKey) {
  auto server = Server();
  SendHostFile(*server, VEXLO_REGISTER_OK);
  // Four records in one item: 12 gives the received file its name in the transfer folder, 15
  // carries a number and a text, 13 moves the file to the install folder and 17 registers it. The
  // checks below rely on the done signal coming after the last of them.
  ASSERT_TRUE(SendItem(*server, 
      linktest::Cat({Record(12, lib), {15}, Long(40), StringField("Halfway"), Record(13, lib),
                     Record(17, lib)})));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(ReadDevice(Join(install.GetText(), libW.GetText())), HostFile(VEXLO_REGISTER_OK));
  // The file was moved, not copied.
  EXPECT_FALSE(CioFile::Exists(Join(transfer.GetText(), libW.GetText()).GetText()));
  EXPECT_EQ(RegisterLog(), "registered\n");
  CapiReg reg;
  // Without this, a value from an earlier run could pass for the one written now.
  reg.DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"UpgradeTest");
  ASSERT_TRUE(SendItem(*server, linktest::Cat({{18}, Quad(kMachine, kProduct, "UpgradeTest", "one"),
                                              Quad(kMachine, kProduct + "\\Sub", "Two", "two")})));
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(std::u16string(reg.GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"UpgradeTest")), u"one");
  EXPECT_EQ(std::u16string(reg.GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile\\Sub", u"Two")), u"two");
  EXPECT_TRUE(vx::uitest::TakeMessageBoxes().empty());
  // Record 16 closes the session and the sweep removes it.
  ASSERT_TRUE(SendItem(*server, {16}));
  EXPECT_TRUE(Closed());
}

// Each case gets a fresh session and freshly written files, and sends a single bad item.
TEST_F(UpgradeTest, EachRefusalIsReportedAndClosesTheSessionWithNothingDone) {
  struct Case {
    const char* what;
    Bytes item;
  } cases[] = {
      {"a name leaving the transfer folder", Record(12, "..\\" + lib)},
      {"a file this session did not receive", Record(13, other)},
      {"a library this session did not install", Record(17, lib)},
      {"a key outside the product's", linktest::Cat({{18}, Quad(kMachine, "SOFTWARE\\Other", "Refused", "x")})},
      {"a key climbing out of the product's",
       linktest::Cat({{18}, Quad(kMachine, kProduct + "\\..\\..\\Other", "Refused", "x")})},
      {"another root", linktest::Cat({{18}, Quad(kUser, kProduct, "Refused", "x")})},
      {"the server's own failure", {19}},
  };
  CapiReg reg;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files a hostile server would like to use: one waiting in the transfer
    // folder, one library already installed.
    ASSERT_TRUE(WriteDevice(Join(transfer.GetText(), otherW.GetText()), "waiting"));
    // A library that registers successfully, so record 17 would leave a line in the log if being
    // installed were enough. The empty log shows that the session must have installed it itself.
    ASSERT_TRUE(WriteDevice(Join(install.GetText(), libW.GetText()), HostFile(VEXLO_REGISTER_OK)));
    auto server = Server();
    // Gives record 12 a received file to place, so the bad name is the reason for its refusal
    // rather than a missing transfer.
    SendHostFile(*server, VEXLO_REGISTER_OK);
    // Queued before the item is sent, because the box comes up while Closed() is pumping messages.
    vx::uitest::AnswerMessageBoxes({IDOK});
    ASSERT_TRUE(SendItem(*server, c.item));
    EXPECT_TRUE(Closed());
    const auto boxes = vx::uitest::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Client Upgrade Error");
    EXPECT_EQ(boxes[0].text, u"Error upgrading client.  Please check the device log for more details.");
    // Where record 13 would have put the waiting file.
    EXPECT_FALSE(CioFile::Exists(Join(install.GetText(), otherW.GetText()).GetText()));
    EXPECT_FALSE(CioFile::Exists(Join(u"%APPDATA%\\Vexlo5", libW.GetText()).GetText()));
    EXPECT_EQ(RegisterLog(), "");
    // A value that was never written reads as an empty string.
    EXPECT_EQ(std::u16string(reg.GetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", u"Refused")), u"");
    EXPECT_EQ(std::u16string(reg.GetText(HKEY_CURRENT_USER, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Refused")), u"");
  }
}

// Unlike a refusal, the library is really called here: the log holds its line, and the failure
// then closes the session without a record 16.
TEST_F(UpgradeTest, AFailingRegistrationFailsItsRecord) {
  auto server = Server();
  SendHostFile(*server, VEXLO_REGISTER_FAILS);
  vx::uitest::AnswerMessageBoxes({IDOK});
  ASSERT_TRUE(SendItem(*server, linktest::Cat({Record(12, lib), Record(13, lib), Record(17, lib)})));
  EXPECT_TRUE(Closed());
  EXPECT_EQ(RegisterLog(), "failed\n");
  EXPECT_EQ(vx::uitest::TakeMessageBoxes().size(), 1u);
}

TEST_F(UpgradeTest, AFileInUseIsRenamedAtTheNextRebootAndTheUserIsTold) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, CcncUpgrade::kRenameKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The explicit length keeps the embedded nulls. The two entries with their nulls take 8 and 9
  // characters, the closing null makes 18, and the literal's own terminator makes 19, so the list
  // starts with a spare null at its end.
  const std::u16string before(u"\\??\\old\0!\\??\\new\0\0", 19);
  // Registry sizes are in bytes, here 19 * 2 = 38.
  RegSetValueExW(key, CcncUpgrade::kRenameValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(before.data()),
                 static_cast<DWORD>(before.size() * 2));
  const CstrBuf target = Join(install.GetText(), libW.GetText());
  ASSERT_TRUE(WriteDevice(target, "running"));
  // Share mode 0 keeps the file from being replaced or deleted while the handle is open, which
  // forces the path that waits for a reboot. The handle must stay open until the session has
  // closed.
  HANDLE running = CreateFileW(target.GetText(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  {
    auto server = Server();
    SendHostFile(*server, VEXLO_REGISTER_OK);
    ASSERT_TRUE(SendItem(*server, linktest::Cat({Record(12, lib), Record(13, lib)})));
    ASSERT_TRUE(WaitDone());
    vx::uitest::AnswerMessageBoxes({IDOK});
    ASSERT_TRUE(SendItem(*server, {16}));
    EXPECT_TRUE(Closed());
  }
  CloseHandle(running);
  const CstrBuf source = Join(transfer.GetText(), libW.GetText());
  // The new file has to stay in the transfer folder, since the pending rename names it as its
  // source.
  EXPECT_EQ(ReadDevice(source), HostFile(VEXLO_REGISTER_OK));
  std::u16string list(200, 0);
  DWORD size = static_cast<DWORD>(list.size() * 2), type = 0;
  // The size comes back in bytes, so it is halved before the list is cut to length. A list over
  // 200 characters would fail this call.
  ASSERT_EQ(RegQueryValueExW(key, CcncUpgrade::kRenameValue, nullptr, &type, reinterpret_cast<BYTE*>(list.data()),
                             &size),
            ERROR_SUCCESS);
  list.resize(size / 2);
  // The pair that was already pending must survive, with the new one after it.
  EXPECT_EQ(list, CcncUpgrade::AppendPendingRename(before, source.GetText(), target.GetText()));
  RegDeleteValueW(key, CcncUpgrade::kRenameValue);
  RegCloseKey(key);
  const auto boxes = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Vexlo Upgrade");
}

TEST(UpgradeRecords, PendingRenameListsAndProductKeys) {
  // A list is null-terminated strings closed by one more null. Appending drops the closing nulls
  // and adds the new pair with its own: 14 characters become 13 + 14 = 27. In the last case x and
  // its null stay, both spare nulls go, and 2 + 14 gives 16.
  struct Rename {
    std::u16string before, after;
  } renames[] = {
      {std::u16string(), std::u16string(u"\\??\\s\0!\\??\\t\0\0", 14)},
      {std::u16string(u"\\??\\a\0!\\??\\b\0\0", 14), std::u16string(u"\\??\\a\0!\\??\\b\0\\??\\s\0!\\??\\t\0\0", 27)},
      {std::u16string(u"x\0\0\0", 4), std::u16string(u"x\0\\??\\s\0!\\??\\t\0\0", 16)},
  };
  for (const Rename& r : renames) EXPECT_EQ(CcncUpgrade::AppendPendingRename(r.before, u"s", u"t"), r.after);
  // The product's key and anything below it count as inside, ignoring case. The match is on whole
  // path parts, so MobileX fails despite the shared prefix, as do a parent key, a .. part, an
  // empty part, a trailing backslash and another root.
  struct Key {
    HKEY root;
    const char16_t* path;
    bool inside;
  } keys[] = {
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", true},
      {HKEY_LOCAL_MACHINE, u"software\\quellhavn\\vexlo5\\mobile\\Sub\\Deeper", true},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\MobileX", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile\\..", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile\\\\x", false},
      {HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile\\", false},
      {HKEY_CURRENT_USER, u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", false},
  };
  for (const Key& k : keys) {
    // The index comes from the element's address, so the loop variable must stay a reference.
    SCOPED_TRACE(testing::Message() << "key case " << (&k - keys));
    EXPECT_EQ(CcncUpgrade::IsProductKeyPath(k.root, k.path), k.inside);
  }
}

}  // namespace
