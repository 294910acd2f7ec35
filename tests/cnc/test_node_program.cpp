// The node program as the README starts it: no display, a port and a bind
// address from the registry, a discovery datagram answered, a second start
// ending at once, and a clean stop on its Exit message (1524); the device
// programs' start on a device root damaged from outside.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cnc/CapiReg.h"
#include "cnc/CcncManager.h"
#include "common/CmIPC.h"
#include "data/CDBConnRecord.h"
#include "interfaces/MdmExecute.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Path.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/cnc/CncTestUtil.h"
#include "tests/cnc/NodeProcess.h"
#include "tests/support/MgmtTestServer.h"
#include "tests/support/appdb/AppDbFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace cnctest;

namespace fs = std::filesystem;

// Whether a file holds `text` within `ms` (a program saying it is ready).
bool FileSays(const std::string& path, const std::string& text, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (HostFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Whether no file stands at `path` within `ms` (a program still on its way to delete it).
bool Gone(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (!fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !fs::exists(path);
}

// Whether the process ended, however, within `ms`; killed if it did not.
bool Ended(pid_t pid, int ms) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

// A string field of a data file: 4-byte big-endian length counting the NUL,
// the UTF-8 bytes and the NUL.
std::string StringField(const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size() + 1);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
  return out + text + '\0';
}

// A stand-in program: a script that notes its name and arguments in `note`.
void WriteNotingScript(const std::string& path, const std::string& note) {
  std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" << note << "'\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Settings of a device root of its own: this program as a child there writes
// the product key's values ("CNCPort=21096" a number, any other a text).
VEXLO_TEST_CHILD(cnc_settings) {
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    const std::u16string name = Utf8ToUtf16(arg.substr(0, eq)), value = Utf8ToUtf16(arg.substr(eq + 1));
    const bool ok = name == u"CNCPort" ? vx::RegSetDword(HKEY_LOCAL_MACHINE, kProductKey, name.c_str(),
                                                          static_cast<DWORD>(std::stoul(arg.substr(eq + 1))))
                                       : vx::RegSetString(HKEY_LOCAL_MACHINE, kProductKey, name.c_str(), value.c_str());
    if (!ok) return 1;
  }
  return 0;
}

void WriteSettings(const std::string& root, const std::vector<std::string>& values) {
  std::vector<std::string> args{"--vexlo-child=cnc_settings"};
  args.insert(args.end(), values.begin(), values.end());
  ASSERT_EQ(WaitExit(StartProgram(vxtest::SelfPath(), args, root), 20000), 0);
}

// A fresh device root whose node port is free now, with these settings besides.
struct NodeRoot {
  std::string root;
  USHORT port = 0;
};
NodeRoot PrepareNodeRoot(const std::string& name, const std::vector<std::string>& settings) {
  NodeRoot r{FreshRoot(name), FreePort()};
  EXPECT_NE(r.port, 0);
  std::vector<std::string> all{"CNCPort=" + std::to_string(r.port)};
  all.insert(all.end(), settings.begin(), settings.end());
  WriteSettings(r.root, all);
  return r;
}

// Whether a TCP connection to 127.0.0.1:port is taken within `ms`.
bool Connects(USHORT port, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to = Loopback(port);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    closesocket(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The device root's log once it holds every text of `texts`, within `ms`.
std::string LogWith(const std::string& root, const std::vector<std::string>& texts, int ms) {
  std::string log;
  for (int waited = 0;; waited += 100) {
    log = VexloLog(root);
    bool all = true;
    for (const auto& t : texts) all = all && log.find(t) != std::string::npos;
    if (all || waited >= ms) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The node ends within 10 s of `message` posted from this program, and its
// window goes with it.
void ExpectEndsOn(pid_t node, HWND window, UINT message) {
  EXPECT_TRUE(PostMessageW(window, message, 0, 0));
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
}

TEST(NodeProgram, AnswersDiscoveryWithoutADisplayAndStopsOnItsExitMessage) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const pid_t node = StartNode();
  ASSERT_GT(node, 0);
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  // The responder answers within about a second of the request.
  SOCKET s = UdpClient();
  std::vector<BYTE> answer;
  for (int attempt = 0; attempt < 10 && answer.empty(); ++attempt) {
    SendTo(s, port, "Vexlo>CNC");
    answer = Receive(s, 1500);
  }
  closesocket(s);
  ASSERT_GT(answer.size(), 13u);
  EXPECT_EQ(std::string(answer.begin(), answer.begin() + 9), "CNC>Vexlo");
  // A second node ends at once and leaves the first running.
  const pid_t second = StartNode();
  EXPECT_EQ(WaitExit(second, 10000), 0);
  EXPECT_NE(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
  ExpectEndsOn(node, window, cnc::kMsgQuit);
}

TEST(NodeProgram, TheReadmesShellCommandIsAnsweredAndAStopSignalEndsItAsTheExitMessageDoes) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const pid_t node = StartNode();
  ASSERT_NE(WaitForNodeWindow(10000), nullptr);
  // The README's shell command (its script form, for hosts without nc) gets the answer.
  const std::string command =
      "python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(3); "
      "s.sendto(b'Vexlo>CNC', ('127.0.0.1', " + std::to_string(port) + ")); print(s.recv(512))\" 2>&1";
  std::string printed;
  for (int attempt = 0; attempt < 5 && printed.rfind("b'CNC>Vexlo", 0) != 0; ++attempt) {
    printed.clear();
    if (FILE* out = popen(command.c_str(), "r")) {
      char chunk[256];
      while (fgets(chunk, sizeof chunk, out)) printed += chunk;
      pclose(out);
    }
  }
  EXPECT_EQ(printed.rfind("b'CNC>Vexlo", 0), 0u) << printed;
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
}

// "-install" on installation media: the node, copied into a folder of its
// own, runs the two lines of the list beside it, in order, and nothing else:
// not a name the search path would find, not a program of another folder.
TEST(NodeProgram, InstallRunsTheProgramsOfTheListBesideItAndOnlyThose) {
  const std::string root = FreshRoot("install");
  const std::string media = root + "/media", note = root + "/started.txt";
  fs::create_directories(media);
  fs::copy_file(VEXLO_NODE_PROGRAM, media + "/VexloNode");
  WriteNotingScript(media + "/first", note);
  WriteNotingScript(media + "/second", note);
  // Also found, but outside the media: on the search path, and in \Windows.
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/Windows");
  WriteNotingScript(root + "/bin/probe", note);
  WriteNotingScript(root + "/Windows/other", note);
  // The node itself is no program of its list: it would install for ever.
  std::ofstream(media + "/Autorun.inf")
      << "first one two\r\n\r\n\"second\" x y\r\nprobe\r\n\\Windows\\other now\r\nVexloNode.exe -install\r\n";
  const pid_t node = StartProgram(media + "/VexloNode", {"-install"}, root, root + "/bin");
  EXPECT_EQ(WaitExit(node, 20000), 0);
  EXPECT_EQ(HostFile(note), "first one two\nsecond x y\n");
  const std::string log = VexloLog(root);
  EXPECT_EQ(Count(log, "SysAutoRun: failed to start"), 3u) << log;
  EXPECT_NE(log.find("SysAutoRun: failed to start: VexloNode.exe"), std::string::npos) << log;
  EXPECT_NE(log.find("probe"), std::string::npos) << log;
  EXPECT_NE(log.find("\\Windows\\other"), std::string::npos) << log;
}

// Without a list the node says so once and starts nothing.
TEST(NodeProgram, InstallWithoutAListLogsOneLineAndStartsNothing) {
  const std::string root = FreshRoot("install-nolist");
  const std::string media = root + "/media";
  fs::create_directories(media);
  fs::copy_file(VEXLO_NODE_PROGRAM, media + "/VexloNode");
  fs::create_directories(root + "/bin");
  WriteNotingScript(root + "/bin/probe", root + "/started.txt");
  const pid_t node = StartProgram(media + "/VexloNode", {"-install"}, root, root + "/bin");
  EXPECT_EQ(WaitExit(node, 20000), 0);
  EXPECT_FALSE(fs::exists(root + "/started.txt"));
  const std::string log = VexloLog(root);
  EXPECT_EQ(Count(log, "  error "), 1u) << log;
  EXPECT_NE(log.find("SysAutoRun: no program list"), std::string::npos) << log;
  EXPECT_NE(log.find("Autorun.inf"), std::string::npos) << log;
}

// The listener binds where the discovery responder does, a host name
// included; where it cannot listen, the node says why.
TEST(NodeProgram, AHostNameAsBindAddressIsListenedOn) {
  Winsock winsock;
  const auto [root, port] = PrepareNodeRoot("bind-name", {"CNCBindAddress=localhost"});
  const pid_t node = StartProgram(VEXLO_NODE_PROGRAM, {}, root);
  EXPECT_TRUE(Connects(port, 10000));
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
}

TEST(NodeProgram, AListenerThatCannotListenIsReportedInTheLogAndOnStart) {
  Winsock winsock;
  const auto [root, port] = PrepareNodeRoot("bind-taken", {"CNCBindAddress=127.0.0.1"});
  // Another program holds the port.
  SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at = Loopback(port);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  const pid_t node = StartProgram(VEXLO_NODE_PROGRAM, {}, root, "", root + "/output.txt");
  const std::string log = LogWith(root, {"Management listener not started"}, 10000);
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
  closesocket(taken);
  EXPECT_NE(log.find("Management listener not started"), std::string::npos) << log;
  EXPECT_NE(log.find("port: " + std::to_string(port)), std::string::npos) << log;
  EXPECT_NE(log.find("CNCBindAddress: 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(HostFile(root + "/output.txt").find("Management listener not started"), std::string::npos);
}

// The node's own records and the management library's lie in the root's one
// log, which vexlo-log reads without arguments: a peer the node does not
// allow, and a data file dropped into the transfer folder that does not install.
TEST(NodeProgram, ARefusedPeerAndAFailedDataFileAreReadBackFromTheRootsOneLog) {
  Winsock winsock;
  const auto [root, port] = PrepareNodeRoot("one-log", {"CNCBindAddress=127.0.0.1", "CNCAllow=10.9.8.7"});
  const pid_t node = StartProgram(NodeFolder(root), {}, root);
  EXPECT_TRUE(Connects(port, 10000));
  // The transfer folder as the README names it for the node.
  const std::string transfer = root + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  std::ofstream(transfer + "/bad.bdf") << "\x09";
  const std::string log = LogWith(root, {"Management connection refused", "BDF processing error"}, 30000);
  for (int waited = 0; waited < 10000 && !fs::exists(transfer + "/bad.bdf.failed"); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_NE(log.find("Management connection refused, peer: 127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("BDF processing error: There was an error while installing"), std::string::npos) << log;
  EXPECT_NE(log.find("section of an unknown kind"), std::string::npos) << log;  // the library's own
  // Not installed, so not deleted: kept aside, not taken again each second.
  EXPECT_FALSE(fs::exists(transfer + "/bad.bdf"));
  EXPECT_EQ(HostFile(transfer + "/bad.bdf.failed"), "\x09");
}

// A data file dropped while the configuration program and the client run:
// the installation ends both (they would only ask "Do you want to exit?"),
// installs the file's user database and deletes the file only then.
TEST(NodeProgram, ADataFileIsInstalledWhileTheClientAndTheConfigurationProgramRan) {
  Winsock winsock;
  const auto [root, port] = PrepareNodeRoot("bdf-programs", {"CNCBindAddress=127.0.0.1"});
  {
    // The client has a server to try, so that it runs instead of asking for one.
    const std::string saved = std::getenv("VEXLO_ROOT") ? std::getenv("VEXLO_ROOT") : "";
    setenv("VEXLO_ROOT", root.c_str(), 1);
    appdb::AppDbBuilder db;
    db.EnvProp(59, u"Standard");
    db.Object(kObjSysFile, u"Hosts", u"127.0.0.1");
    std::string error;
    const bool built = db.Build(&error);
    setenv("VEXLO_ROOT", saved.c_str(), 1);
    ASSERT_TRUE(built) << error;
  }
  const pid_t config = StartProgram(VEXLO_CONFIG_PROGRAM, {}, root, "", root + "/config.txt");
  ASSERT_TRUE(FileSays(root + "/config.txt", "Vexlo Configuration is open.", 30000)) << HostFile(root + "/config.txt");
  const pid_t client = StartProgram(VEXLO_CLIENT_PROGRAM, {}, root, "", root + "/client.txt");
  ASSERT_TRUE(FileSays(root + "/client.txt", "runs until it is stopped", 30000)) << HostFile(root + "/client.txt");
  const pid_t node = StartProgram(NodeFolder(root), {}, root);
  // Version 5.0.8.0, then a user database section with its connection record.
  CDBConnRecord record;
  record.SetInt(CDBConnRecord::kKind, kConnUserDb);
  record.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  record.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  record.SetField(CDBConnRecord::kConnectionText, u"\\data\\user.db");
  record.SetField(CDBConnRecord::kDatabaseFile, u"\\data\\user.db");
  record.SetBool(CDBConnRecord::kCreateMissing, true);
  const std::string bdf = std::string("\x01\x00\x00\x13\xd8\x03", 6) + StringField(Utf16ToUtf8(record.GetText()));
  const std::string transfer = root + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  fs::create_directories(root + "/data");
  std::ofstream(transfer + "/data.part", std::ios::binary) << bdf;
  fs::rename(transfer + "/data.part", transfer + "/data.bdf");  // whole, or not there at all
  for (int waited = 0; waited < 60000 && fs::exists(transfer + "/data.bdf"); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Ended(config, 10000));
  EXPECT_TRUE(Ended(client, 10000));
  kill(node, SIGTERM);
  EXPECT_EQ(WaitExit(node, 10000), 0);
  EXPECT_FALSE(fs::exists(transfer + "/data.bdf"));
  EXPECT_FALSE(fs::exists(transfer + "/data.bdf.failed"));
  EXPECT_TRUE(fs::exists(root + "/data/user.db"));  // made by the installation
  const std::string log = VexloLog(root);
  EXPECT_EQ(log.find("BDF processing error"), std::string::npos) << log;
  EXPECT_EQ(log.find("unable to stop"), std::string::npos) << log;
}

// A management server that has asked once, then a data file the library does
// not take: its installation shows the outcome for seconds in a popup that
// works through the window messages, while the server's session stays open.
// The request is answered, the file is set aside whole, the node lives on and
// stops on its Exit message.
TEST(NodeProgram, ADataFileInstallsWhileAServedManagementSessionStaysOpen) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string transfer = vxtest::Root() + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  fs::remove(transfer + "/count.bdf.failed");
  CmErrorInfo before(1, u"a log to send to the server");  // a missing log is not answered
  g_IPC.LogError(before);
  const pid_t node = StartProgram(NodeFolder(FreshRoot("install-beside-a-session")), {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  {
    mgmttest::Server server(port);
    server.Connect();
    EXPECT_TRUE(server.WaitReady(5000));
    EXPECT_TRUE(server.SendItem({11, mdm::kGetErrorLog}));
    linktest::Bytes reply = server.NextItem(10000);
    reply.resize(std::min<size_t>(reply.size(), 2));  // the command and its status; the log follows
    EXPECT_EQ(reply, (linktest::Bytes{mdm::kGetErrorLog, mdm::kSucceeded}));
    std::ofstream(transfer + "/count.bdf") << "\x09";
    EXPECT_TRUE(linktest::PumpUntil([&] { return fs::exists(transfer + "/count.bdf.failed"); }, 30000))
        << "the file was tried and set aside";
    // Whatever the server or the folder brings meanwhile, the node never dies of it.
    VX_INVARIANT(waitpid(node, nullptr, WNOHANG) == 0);
  }
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 5000), 0);
  EXPECT_EQ(HostFile(transfer + "/count.bdf.failed"), "\x09");
  // What else came into the folder meanwhile goes with the case.
  for (const auto& entry : fs::directory_iterator(transfer))
    if (entry.path().filename().string().rfind("count.bdf", 0) == 0 ||
        entry.path().filename().string().rfind("dropped-", 0) == 0)
      fs::remove(entry.path());
}

// Entries of the transfer folder that no job can take: a package that cannot
// be deleted (read-only, which the device's paths honour even for root, and a
// folder named like a package) and names the device's paths refuse, copied in
// by a host's tool. Each is named once in the log, and the node serves its
// next management session at once and stops on its Exit message.
TEST(NodeProgram, TransferEntriesNoJobCanTakeAreLoggedOnceAndTheNodeGoesOn) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string transfer = vxtest::Root() + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer + "/folder.cab");
  std::ofstream(transfer + "/folder.cab/inside") << "x";
  std::ofstream(transfer + "/locked.cab") << "cab";
  fs::permissions(transfer + "/locked.cab", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::vector<std::string> refused{"what?.bdf", "q\"uote.bdf", "a\\b.bdf", "what?.xdb"};
  for (const std::string& name : refused) std::ofstream(transfer + "/" + name) << "x";
  // The test's root keeps other tests' records: only what the node adds counts.
  const size_t opened = Count(VexloLog(vxtest::Root()), "Transfer folder entry cannot be opened");
  const size_t deleted = Count(VexloLog(vxtest::Root()), "Installation package could not be deleted");
  const pid_t node = StartProgram(NodeFolder(FreshRoot("stuck-entries")), {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the jobs timer has met every entry
  {
    mgmttest::Server server(port);
    server.Connect();
    // Expected, not asserted: the node is stopped below whatever happens.
    EXPECT_TRUE(server.WaitReady(3000)) << "the node's window thread answers";
    EXPECT_TRUE(server.SendItem({11, mdm::kGetErrorLog}));
    linktest::Bytes reply = server.NextItem(3000);
    reply.resize(std::min<size_t>(reply.size(), 2));  // the command and its status; the log follows
    EXPECT_EQ(reply, (linktest::Bytes{mdm::kGetErrorLog, mdm::kSucceeded}));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // more ticks: nothing is taken again
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 1000), 0) << "stopped within a second of its Exit message";
  const std::string log = VexloLog(vxtest::Root());
  EXPECT_EQ(Count(log, "Installation package could not be deleted"), deleted + 2) << log;
  for (const std::string& name : {std::string("locked.cab"), std::string("folder.cab")})
    EXPECT_EQ(Count(log, "\\" + name), 1u) << name << "\n" << log;
  EXPECT_EQ(Count(log, "Transfer folder entry cannot be opened"), opened + refused.size()) << log;
  for (const std::string& name : refused) EXPECT_EQ(Count(log, name), 1u) << name << "\n" << log;
  // Set aside, whole; the refused names are where the host's tool put them.
  EXPECT_EQ(HostFile(transfer + "/locked.cab.failed"), "cab");
  EXPECT_EQ(HostFile(transfer + "/folder.cab.failed/inside"), "x");
  for (const std::string& name : refused) EXPECT_TRUE(fs::exists(transfer + "/" + name)) << name;
  for (const std::string& name : refused) fs::remove(transfer + "/" + name);
  fs::remove_all(transfer + "/folder.cab.failed");
  fs::remove(transfer + "/locked.cab.failed");
}

// A data file the library does not take, dropped while a management server
// asks for the error log every 100 ms: the installation shows its outcome for
// seconds in a popup that dispatches messages, and the requests that come
// meanwhile wait for it. Every request is answered, the node lives on, and
// its Exit message ends it at once.
TEST(NodeProgram, RequestsDuringADataFilesInstallationAreEachAnswered) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string transfer = vxtest::Root() + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  fs::remove(transfer + "/stock.bdf.failed");
  const pid_t node = StartProgram(NodeFolder(FreshRoot("requests-while-busy")), {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  mgmttest::Server server(port);
  server.Connect();
  ASSERT_TRUE(server.WaitReady(5000));
  CmErrorInfo before(1, u"a log to send from the first request on");  // a missing log is not answered
  g_IPC.LogError(before);
  std::ofstream(transfer + "/stock.bdf") << "\x09";
  // From the drop until the file is set aside: the whole installation.
  int sent = 0;
  for (int waited = 0; waited < 30000 && !fs::exists(transfer + "/stock.bdf.failed"); waited += 100) {
    ASSERT_TRUE(server.SendItem({11, mdm::kGetErrorLog}));
    ++sent;
    linktest::PumpUntil([] { return false; }, 100);
  }
  EXPECT_GE(sent, 25) << "requests came all through the installation";
  int answered = 0;
  for (; answered < sent; ++answered) {
    linktest::Bytes reply = server.NextItem(10000);
    reply.resize(std::min<size_t>(reply.size(), 2));  // the command and its status; the log follows
    if (reply != linktest::Bytes{mdm::kGetErrorLog, mdm::kSucceeded}) break;
  }
  EXPECT_EQ(answered, sent);
  EXPECT_EQ(waitpid(node, nullptr, WNOHANG), 0) << "the node lives";
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 1000), 0) << "stopped within a second of its Exit message";
  EXPECT_EQ(HostFile(transfer + "/stock.bdf.failed"), "\x09");
  fs::remove(transfer + "/stock.bdf.failed");
}

// 150 data files that do not install (each shows its outcome for 2.5 s): the
// Exit message two seconds after the start ends the node after the one under
// way, not after all of them; the others stay for its next start.
TEST(NodeProgram, TheExitMessageIsObeyedBetweenTheTransferFoldersEntries) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  const std::string transfer = vxtest::Root() + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  constexpr int kFiles = 150;
  auto name = [](int i) { return "count" + std::to_string(1000 + i) + ".bdf"; };
  for (int i = 0; i < kFiles; ++i) std::ofstream(transfer + "/" + name(i)) << "\x09";
  const pid_t node = StartProgram(NodeFolder(FreshRoot("many-failing-files")), {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 4000), 0) << "stopped within a few seconds of its Exit message";
  int waiting = 0, failed = 0;
  for (int i = 0; i < kFiles; ++i) {
    waiting += fs::exists(transfer + "/" + name(i));
    failed += fs::exists(transfer + "/" + name(i) + ".failed");
    fs::remove(transfer + "/" + name(i));
    fs::remove(transfer + "/" + name(i) + ".failed");
  }
  EXPECT_EQ(waiting + failed, kFiles) << "each file is kept, tried or not";
  EXPECT_GT(waiting, kFiles - 5);
}

// A clean-up tool moves the run folder away while the node runs: its window
// is soon found again where programs look, so that a second node start ends
// at once and the Exit message reaches the first.
TEST(NodeProgram, TheRunFolderMovedAwayLeavesOneNodeThatHearsItsExitMessage) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  const pid_t node = StartNode();
  ASSERT_NE(WaitForNodeWindow(10000), nullptr);
  const std::string run = vx::DeviceRunFolder(), moved = run + ".moved";
  fs::remove_all(moved);
  fs::rename(run, moved);
  HWND window = WaitForNodeWindow(5000);
  EXPECT_NE(window, nullptr) << "the node's window is found in the new run folder";
  const pid_t second = StartNode();
  EXPECT_EQ(WaitExit(second, 10000), 0);
  EXPECT_EQ(waitpid(node, nullptr, WNOHANG), 0) << "the first node runs on";
  if (window) {
    EXPECT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  }
  EXPECT_EQ(WaitExit(node, 5000), 0);
  EXPECT_EQ(FindWindowW(nullptr, cnc::kWindowTitle), nullptr);
  fs::remove_all(moved);
}

// 230 data files that do not install (each shows its outcome for 2.5 s, so
// the folder takes ten minutes): an error-log request sent while the node
// works through them is answered after the entry under way, not after the
// folder; and the Exit message still ends the node within seconds.
TEST(NodeProgram, AManagementRequestDuringALongTransferFolderWaitsForOneEntryOnly) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string transfer = vxtest::Root() + "/ProgramData/Vexlo5/Temp";
  fs::create_directories(transfer);
  constexpr int kFiles = 230;
  auto name = [](int i) { return "stock" + std::to_string(1000 + i) + ".bdf"; };
  for (int i = 0; i < kFiles; ++i) std::ofstream(transfer + "/" + name(i)) << "\x09";
  CmErrorInfo before(1, u"a log to send to the server");  // a missing log is not answered
  g_IPC.LogError(before);
  const pid_t node = StartProgram(NodeFolder(FreshRoot("requests-beside-a-long-folder")), {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  {
    mgmttest::Server server(port);
    server.Connect();
    EXPECT_TRUE(server.WaitReady(5000));
    // The folder is under way: a first file has been tried.
    auto tried = [&] {
      for (const auto& entry : fs::directory_iterator(transfer))
        if (entry.path().extension() == ".failed") return true;
      return false;
    };
    EXPECT_TRUE(linktest::PumpUntil(tried, 10000));
    for (int request = 0; request < 2; ++request) {
      SCOPED_TRACE(request);
      EXPECT_TRUE(server.SendItem({11, mdm::kGetErrorLog}));
      linktest::Bytes reply = server.NextItem(5000);
      reply.resize(std::min<size_t>(reply.size(), 2));  // the command and its status; the log follows
      EXPECT_EQ(reply, (linktest::Bytes{mdm::kGetErrorLog, mdm::kSucceeded})) << "answered within 5 s";
    }
  }
  ASSERT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 5000), 0) << "stopped within seconds of its Exit message";
  int kept = 0;
  for (int i = 0; i < kFiles; ++i) {
    kept += fs::exists(transfer + "/" + name(i)) || fs::exists(transfer + "/" + name(i) + ".failed");
    fs::remove(transfer + "/" + name(i));
    fs::remove(transfer + "/" + name(i) + ".failed");
  }
  EXPECT_EQ(kept, kFiles) << "each file is kept, tried or not";
}

// A clean-up tool moves the run folder away and a second node is started at
// once, before the first has made its files there again: the second still
// knows the first, ends at once with code 0, and one node runs.
TEST(NodeProgram, ASecondStartRightAfterTheRunFolderMovedEndsAtOnce) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  const pid_t node = StartNode();
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  // The first node is held still meanwhile: the second start comes before
  // it has made its files in the run folder again, as one within about 50 ms
  // of the move does.
  ASSERT_EQ(kill(node, SIGSTOP), 0);
  const std::string run = vx::DeviceRunFolder(), moved = run + ".moved";
  fs::remove_all(moved);
  fs::rename(run, moved);
  const pid_t second = StartNode();
  EXPECT_EQ(WaitExit(second, 10000), 0) << "the second start ended by itself";
  ASSERT_EQ(kill(node, SIGCONT), 0);
  EXPECT_EQ(waitpid(node, nullptr, WNOHANG), 0) << "the first node runs on";
  window = WaitForNodeWindow(5000);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(PostMessageW(window, cnc::kMsgQuit, 0, 0));
  EXPECT_EQ(WaitExit(node, 5000), 0);
  fs::remove_all(moved);
}

// Options are the program's arguments: a node whose folder's name holds
// "-install" (or "-callback") runs as any other.
TEST(NodeProgram, ANodeInAFolderNamedLikeAnOptionRuns) {
  Winsock winsock;
  for (const std::string folder : {"vexlo-install", "vexlo-callback"}) {
    SCOPED_TRACE(folder);
    const auto [root, port] = PrepareNodeRoot(folder, {"CNCBindAddress=127.0.0.1"});
    fs::create_directories(root + "/" + folder);
    fs::copy_file(VEXLO_NODE_PROGRAM, root + "/" + folder + "/VexloNode");
    const pid_t node = StartProgram(root + "/" + folder + "/VexloNode", {}, root);
    EXPECT_TRUE(Connects(port, 10000)) << "the node listens";
    EXPECT_EQ(waitpid(node, nullptr, WNOHANG), 0) << "the node runs";
    kill(node, SIGTERM);
    EXPECT_EQ(WaitExit(node, 10000), 0);
  }
}

// The error numbers of a log file's whole records, in order.
std::vector<LONG> LogNumbers(const std::string& path) {
  const std::string bytes = HostFile(path);
  CbyteBuf log, record;
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  std::vector<LONG> numbers;
  CmErrorInfo info;
  LONG date = 0, time = 0;
  while (CmIPC::NextEntry(log, record))
    if (CmIPC::ReadErrorRecord(record, info, date, time)) numbers.push_back(info.number);
  return numbers;
}

// A device root damaged from outside: a file where the run folder belongs,
// and a log with a flipped bit in the length of an entry in its middle. The
// client's start moves the file aside, makes the folder and writes its
// records after every entry the log held; the damaged bytes lie beside it.
TEST(ClientStart, ARunFolderThatIsAFileAndADamagedLogLoseNothing) {
  const std::string root = FreshRoot("client-damaged-root");
  const std::string logPath = root + "/Application Data/Vexlo5/VexloErr.log";
  fs::create_directories(fs::path(logPath).parent_path());
  std::string log;
  size_t at = 0;
  for (LONG n = 1; n <= 20; ++n) {
    if (n == 10) at = log.size();
    CmErrorInfo info(n, u"a refused quantity on the count form");
    CbyteBuf record;
    ASSERT_TRUE(CmIPC::BuildErrorRecord(info, 20260101, 120000, record));
    const uint32_t length = static_cast<uint32_t>(record.GetLength());
    for (int shift = 24; shift >= 0; shift -= 8) log += static_cast<char>(length >> shift);
    log.append(reinterpret_cast<const char*>(record.GetBuffer()), length);
  }
  log[at + 2] ^= 0x01;
  std::ofstream(logPath, std::ios::binary) << log;
  std::ofstream(root + "/.run") << "left by a tool";
  // The client in a folder of its own, where an agent upgrade waits that
  // cannot take the old agent's place: its start says so in the log.
  const std::string bare = root + "/bare";
  fs::create_directories(bare + "/VexloNode/in-use");
  fs::create_directories(bare + "/VexloNode.exe.old/in-use");
  fs::copy_file(VEXLO_CLIENT_PROGRAM, bare + "/VexloClient");
  std::ofstream(bare + "/VexloNode.exe.upd") << "agent";
  const pid_t client = StartProgram(bare + "/VexloClient", {}, root, "", root + "/client.txt");
  EXPECT_NE(WaitExit(client, 30000), -1) << HostFile(root + "/client.txt");
  EXPECT_TRUE(fs::is_directory(root + "/.run"));
  EXPECT_EQ(HostFile(root + "/.run.aside"), "left by a tool");
  std::vector<LONG> numbers = LogNumbers(logPath);
  ASSERT_GT(numbers.size(), 19u) << "the client's own records follow\n" << VexloLog(root);
  EXPECT_THAT(VexloLog(root), ::testing::HasSubstr("The MDM could not be updated"));
  numbers.resize(19);
  const std::vector<LONG> kept{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(numbers, kept);
  EXPECT_EQ(HostFile(logPath + ".damaged"), log.substr(at));
}

}  // namespace

// ---- Upgrades through the real node ----------------------------------------

namespace {

// 127.0.0.1 as the client writes it on the node's command line: its
// network-order value as an unsigned decimal.
std::string LoopbackArgument() { return std::to_string(static_cast<uint32_t>(htonl(INADDR_LOOPBACK))); }

std::vector<std::string> UpgradeArgs(USHORT port) {
  return {"-upgrade=apps", "-server=" + LoopbackArgument(), "-port=" + std::to_string(port)};
}

// A folder of the root holding the node as "VexloNode.exe", where the client
// looks for it and its upgrade, the real management library as
// "VexloMdm.dll", the name it is loaded and upgraded by, and the client; the
// folder.
std::string AgentFolder(const std::string& root) {
  const std::string folder = root + "/install";
  fs::create_directories(folder);
  fs::copy_file(VEXLO_NODE_PROGRAM, folder + "/VexloNode.exe");
  fs::copy_file(VEXLO_MDM_LIBRARY, folder + "/VexloMdm.dll");
  fs::copy_file(VEXLO_CLIENT_PROGRAM, folder + "/VexloClient");
  return folder;
}

// The node program with a mark of its own after its end: a node that runs as
// the old one does, told apart by its bytes.
std::string MarkedNode() { return HostFile(VEXLO_NODE_PROGRAM) + std::string(64 * 1024, '\0') + "new node"; }

// A shell program that prints `text`, `padding` bytes of comment long.
std::string ShellProgram(const std::string& text, size_t padding = 0) {
  return "#!/bin/sh\necho " + text + "\nexit 0\n#" + std::string(padding, 'x') + "\n";
}

void WriteProgram(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// What a program prints.
std::string Output(const std::string& program) {
  std::string printed;
  if (FILE* out = popen(("'" + program + "' 2>&1").c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, out)) printed += chunk;
    pclose(out);
  }
  return printed;
}

// The process that runs the program `name` of `folder`, within `ms`; 0 when
// none does. "X.exe" is the program "X" unless a file has that literal name.
pid_t Running(const std::string& folder, const std::string& name, int ms) {
  const std::string literal = fs::weakly_canonical(folder).string() + "/" + name;
  const std::string stem = literal.size() > 4 && literal.ends_with(".exe") ? literal.substr(0, literal.size() - 4) : literal;
  for (int waited = 0; waited < ms; waited += 50) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const std::string exe = fs::read_symlink(entry.path() / "exe", ec).string();
      if (!ec && (exe == literal || exe == stem)) return std::stoi(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// Ends a process that is not this one's child, and waits until it is gone.
void EndForeign(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < 10000 && kill(pid, 0) == 0; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(pid, SIGKILL);
}

// The files of a folder whose names start with a dot (copies on their way).
std::vector<std::string> DotFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
  return names;
}

// The host file a device program name of `folder` stands for: "X.exe" is
// the program "X" unless a file has that literal name.
std::string Installed(const std::string& folder, const std::string& name) {
  const std::string literal = folder + "/" + name;
  return fs::exists(literal) || !literal.ends_with(".exe") ? literal : literal.substr(0, literal.size() - 4);
}

linktest::Bytes UpgradeRecord(BYTE type, const std::string& name) {
  return linktest::Cat({{type}, mgmttest::StringField(name)});
}

// An upgrade server on 127.0.0.1 as the fleet's is: it accepts the node's
// upgrade hello and sends its steps, each after the node's done signal.
class UpgradeServer {
 public:
  USHORT Port() const { return m_listener.port; }
  // The node's connection, accepted and ready, with its first done signal.
  bool Accept(int ms = 20000) {
    const SOCKET s = m_listener.Accept(ms);
    if (s == INVALID_SOCKET) return false;
    m_link = std::make_unique<linktest::SessionLink>(&m_owner.hwnd);
    m_link->SetKind(7);
    m_link->SetMode(CsktBase::kModeProtocol);
    m_link->m_nUpgradePlatform = CsktBase::kPlatformDesktop;
    m_link->Attach(s);
    m_link->StartThread();
    return linktest::PumpUntil([&] { return m_link->GetState() == CsktBase::kStateReady; }, ms) && WaitDone();
  }
  // The next done signal from the node.
  bool WaitDone(int ms = 30000) {
    if (!linktest::PumpUntil([&] { return Dones() > m_dones; }, ms)) return false;
    m_dones = Dones();
    return true;
  }
  // Step 14: the file, sent as a transfer.
  bool SendFile(const std::string& bytes) {
    const std::string staged = vxtest::Root() + "/upgrade-stage-" + std::to_string(m_listener.port) + ".bin";
    std::ofstream(staged, std::ios::binary) << bytes;
    return m_link->SendFile(vx::LinuxToDevicePath(staged).c_str(), false) && WaitDone();
  }
  bool Step(BYTE type, const std::string& name) {
    const linktest::Bytes record = UpgradeRecord(type, name);
    return m_link->Send(0, record.data(), static_cast<LONG>(record.size()));
  }
  // Steps 14, 12 and 13 for one file.
  bool Install(const std::string& name, const std::string& bytes) {
    return SendFile(bytes) && Step(12, name) && WaitDone() && Step(13, name) && WaitDone();
  }
  // Step 16: the end; true when the node closed the link.
  bool Finish() {
    const BYTE end = 16;
    return m_link->Send(0, &end, 1) && Closed();
  }
  bool Closed(int ms = 30000) {
    return linktest::PumpUntil(
        [&] {
          const LONG state = m_link->GetState();
          return state == CsktBase::kStateClosed || state == CsktBase::kStateFailure;
        },
        ms);
  }
  int Dones() const {
    int n = 0;
    for (auto& e : m_owner.Events()) n += e.first == CsktBase::kEventEndMarker;
    return n;
  }

 private:
  linktest::Listener m_listener;
  linktest::EventWindow m_owner;
  std::unique_ptr<linktest::SessionLink> m_link;
  int m_dones = 0;
};

}  // namespace

// The quit message from another program ends the node as its Exit message
// does: the client asks it so before it replaces it.
TEST(NodeProgram, TheQuitMessageAndTheExitMessageFromAnotherProgramEachEndIt) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  for (const UINT message : {static_cast<UINT>(WM_QUIT), cnc::kMsgQuit}) {
    SCOPED_TRACE(message);
    const pid_t node = StartNode();
    HWND window = WaitForNodeWindow(10000);
    ASSERT_NE(window, nullptr);
    ExpectEndsOn(node, window, message);
  }
}

// A whole node upgrade (steps 14, 12 and 13 for the waiting upgrade, then
// 16), then the client's start on the same device root: the old node is
// asked to quit and goes, the new one runs from the agent's name and serves.
// An upgrade may already wait without permission to run: the copy of an
// earlier release made it so, and the client puts back one that did not
// start; the new upgrade's copy over it can run all the same.
TEST(NodeUpgrade, AWholeUpgradeThenTheClientsStartLeavesTheNewNodeRunning) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "an upgrade that cannot run waits already" : "no upgrade waits");
    const std::string root = FreshRoot(waiting ? "node-upgrade-over-waiting" : "node-upgrade");
    const std::string folder = AgentFolder(root);
    if (waiting) {
      WriteProgram(folder + "/VexloNode.exe.upd", HostFile(VEXLO_NODE_PROGRAM));
      fs::permissions(folder + "/VexloNode.exe.upd", fs::perms::owner_exec | fs::perms::group_exec |
                      fs::perms::others_exec, fs::perm_options::remove);
    }
    UpgradeServer server;
    const pid_t old = StartProgram(folder + "/VexloNode.exe", UpgradeArgs(server.Port()));
    ASSERT_TRUE(server.Accept());
    const std::string fresh = MarkedNode();
    ASSERT_TRUE(server.Install("VexloNode.exe.upd", fresh));
    ASSERT_TRUE(server.Finish());
    EXPECT_TRUE(HostFile(folder + "/VexloNode.exe.upd") == fresh);

    const pid_t client = StartProgram(folder + "/VexloClient", {}, "", "", root + "/client.txt");
    EXPECT_EQ(WaitExit(old, 30000), 0) << "the old node obeys the client's quit";
    const pid_t fresher = Running(folder, "VexloNode.exe", 30000);
    ASSERT_NE(fresher, 0) << HostFile(root + "/client.txt") << VexloLog(vxtest::Root());
    EXPECT_TRUE(HostFile("/proc/" + std::to_string(fresher) + "/exe") == fresh) << "the new node runs";
    EXPECT_TRUE(Connects(port, 20000)) << "the new node serves";
    EXPECT_FALSE(fs::exists(folder + "/VexloNode.exe.upd"));
    // The new node may serve before the client sees its window, after which the old program goes.
    EXPECT_TRUE(Gone(folder + "/VexloNode.exe.old", 10000));
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    EndForeign(fresher);
  }
}

// The same upgrade cut by a power loss while record 13 copies: the node is
// killed as the first file appears in the install folder. No torn program is
// left under a name the client installs, and the old node runs.
TEST(NodeUpgrade, APowerLossDuringTheCopyLeavesTheOldNodeThatRuns) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string root = FreshRoot("node-upgrade-cut"), folder = AgentFolder(root);
  const std::string before = HostFile(folder + "/VexloNode.exe");
  UpgradeServer server;
  const pid_t node = StartProgram(folder + "/VexloNode.exe", UpgradeArgs(server.Port()));
  ASSERT_TRUE(server.Accept());
  const std::string fresh = MarkedNode() + std::string(4 << 20, '\0');
  ASSERT_TRUE(server.SendFile(fresh));
  ASSERT_TRUE(server.Step(12, "VexloNode.exe.upd") && server.WaitDone());
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  ASSERT_TRUE(server.Step(13, "VexloNode.exe.upd"));
  pollfd p{watch, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30000), 1) << "the copy starts";
  kill(node, SIGKILL);
  waitpid(node, nullptr, 0);
  close(watch);

  // What the power loss left is whole or absent under the upgrade's name.
  if (fs::exists(folder + "/VexloNode.exe.upd")) {
    EXPECT_TRUE(HostFile(folder + "/VexloNode.exe.upd") == fresh);
  }
  const pid_t client = StartProgram(folder + "/VexloClient", {}, "", "", root + "/client.txt");
  WaitExit(client, 20000);
  pid_t running = Running(folder, "VexloNode.exe", 1000);
  // The device's start brings the agent up when the client did not.
  const pid_t started = running ? 0 : StartProgram(Installed(folder, "VexloNode.exe"), {});
  if (!running) running = Running(folder, "VexloNode.exe", 20000);
  ASSERT_NE(running, 0) << HostFile(root + "/client.txt");
  const std::string now = HostFile("/proc/" + std::to_string(running) + "/exe");
  EXPECT_TRUE(now == before || now == fresh) << "a whole node, old or new";
  EXPECT_TRUE(Connects(port, 20000)) << "the node serves";
  EndForeign(running);
  if (started) waitpid(started, nullptr, 0);
}

// The node started in a mount namespace of its own whose install folder is a
// tmpfs of `bytes` holding the files of `staged`: a disk that fills. Its path
// as this process sees it is /proc/<pid>/root followed by `folder`.
pid_t StartOnSmallDisk(const std::string& folder, const std::string& staged, uintmax_t bytes,
                       const std::vector<std::string>& args) {
  std::vector<std::string> all{"-r", "-m", "sh", "-c",
                               "mount -t tmpfs -o size=\"$3\" tmpfs \"$1\" && cp -p \"$2\"/* \"$1\"/ && shift 3 && "
                               "exec \"$0\"/VexloNode.exe \"$@\"",
                               folder, folder, staged, std::to_string(bytes)};
  all.insert(all.end(), args.begin(), args.end());
  return StartProgram("/usr/bin/unshare", all);
}

// A full disk while record 13 copies a program over the old one: the old
// program is whole and runs, no part of the copy is left, and the server is
// told of the failure (the user's error box, then the link closes without
// the done signal).
TEST(NodeUpgrade, AFullDiskDuringTheCopyKeepsTheOldProgramWholeAndTellsTheServer) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  if (system("unshare -r -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace for a small disk here";
  const std::string root = FreshRoot("node-upgrade-full"), folder = root + "/install", staged = root + "/staged";
  fs::create_directories(folder);
  fs::create_directories(staged);
  fs::copy_file(VEXLO_NODE_PROGRAM, staged + "/VexloNode.exe");
  const std::string old = ShellProgram("old configuration");
  WriteProgram(staged + "/VexloConfig.exe", old);
  UpgradeServer server;
  const pid_t node = StartOnSmallDisk(folder, staged, fs::file_size(VEXLO_NODE_PROGRAM) + 256 * 1024,
                                      UpgradeArgs(server.Port()));
  ASSERT_TRUE(server.Accept());
  const std::string seen = "/proc/" + std::to_string(node) + "/root" + folder;
  ASSERT_EQ(HostFile(seen + "/VexloConfig.exe"), old);
  ASSERT_TRUE(server.SendFile(ShellProgram("new configuration", 1 << 20)));
  ASSERT_TRUE(server.Step(12, "VexloConfig.exe") && server.WaitDone());
  ASSERT_TRUE(server.Step(13, "VexloConfig.exe"));
  HWND box = nullptr;
  linktest::PumpUntil([&] { return (box = FindWindowW(nullptr, u"Client Upgrade Error")) != nullptr; }, 30000);
  ASSERT_NE(box, nullptr) << "the failure is reported";
  EXPECT_EQ(HostFile(seen + "/VexloConfig.exe"), old);
  EXPECT_EQ(Output(seen + "/VexloConfig.exe"), "old configuration\n");
  EXPECT_TRUE(DotFiles(seen).empty());
  PostMessageW(box, WM_CLOSE, 0, 0);
  EXPECT_TRUE(server.Closed()) << "the node closes the link";
  EXPECT_FALSE(server.WaitDone(500)) << "no done signal for the failed step";
  HWND window = FindWindowW(nullptr, cnc::kWindowTitle);
  ASSERT_NE(window, nullptr) << "the node runs on";
  PostMessageW(window, cnc::kMsgQuit, 0, 0);
  EXPECT_EQ(WaitExit(node, 15000), 0);
}

// The node's window asked for an upgrade from the server on `port`, as the
// client asks a running node.
void AskUpgrade(HWND node, USHORT port) { PostMessageW(node, cnc::kMsgUpgrade, htonl(INADDR_LOOPBACK), port); }

// A management job, the management library replaced by an upgrade under the
// node that loaded it, the next job, the node's end: no crash.
TEST(NodeUpgrade, TheManagementLibraryReplacedBetweenTwoJobsLeavesTheNodeWhole) {
  Winsock winsock;
  const USHORT port = LoopbackNodePort();
  ASSERT_NE(port, 0);
  const std::string folder = AgentFolder(FreshRoot("node-upgrade-library"));
  const pid_t node = StartProgram(folder + "/VexloNode.exe", {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  CmErrorInfo logged(1, u"a log for the jobs to send");  // a missing log is not answered
  g_IPC.LogError(logged);
  mgmttest::Server jobs(port);
  jobs.Connect();
  ASSERT_TRUE(jobs.WaitReady(10000));
  ASSERT_TRUE(jobs.SendItem({11, mdm::kGetErrorLog}));
  linktest::Bytes reply = jobs.NextItem(20000);
  ASSERT_GE(reply.size(), 2u);
  EXPECT_EQ(reply[0], mdm::kGetErrorLog);

  UpgradeServer server;
  AskUpgrade(window, server.Port());
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(server.Install("VexloMdm.dll", HostFile(VEXLO_MDM_STANDIN)));
  ASSERT_TRUE(server.Finish());
  EXPECT_TRUE(HostFile(folder + "/VexloMdm.dll") == HostFile(VEXLO_MDM_STANDIN));

  ASSERT_TRUE(jobs.SendItem({11, mdm::kGetErrorLog}));
  reply = jobs.NextItem(20000);
  ASSERT_GE(reply.size(), 2u) << "the next job is answered";
  EXPECT_EQ(reply[0], mdm::kGetErrorLog);
  ASSERT_TRUE(PostMessageW(window, WM_QUIT, 0, 0));
  EXPECT_EQ(WaitExit(node, 15000), 0) << "the node ends without a crash";
}

// Programs that run from the files an upgrade replaces: each is replaced
// while it runs on, and the later steps are carried out.
TEST(NodeUpgrade, ProgramsThatRunAreReplacedAndTheLaterStepsRun) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  const std::string folder = AgentFolder(FreshRoot("node-upgrade-running"));
  const std::string sleeper = HostFile("/bin/sleep");
  WriteProgram(folder + "/VexloClient.exe", sleeper);
  const pid_t client = StartProgram(folder + "/VexloClient.exe", {"120"});
  ASSERT_NE(Running(folder, "VexloClient.exe", 10000), 0);
  const pid_t node = StartProgram(folder + "/VexloNode.exe", {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  UpgradeServer server;
  AskUpgrade(window, server.Port());
  ASSERT_TRUE(server.Accept());
  const std::string newClient = sleeper + "new client", newConfig = ShellProgram("new configuration");
  EXPECT_TRUE(server.Install("VexloClient.exe", newClient)) << "the running program is replaced";
  EXPECT_TRUE(server.Install("VexloConfig.exe", newConfig)) << "the next step runs";
  EXPECT_TRUE(server.Finish());
  EXPECT_TRUE(HostFile(folder + "/VexloClient.exe") == newClient);
  EXPECT_EQ(Output(Installed(folder, "VexloConfig.exe")), "new configuration\n");
  EXPECT_EQ(waitpid(client, nullptr, WNOHANG), 0) << "the program that ran runs on";
  EXPECT_EQ(system(("'" + folder + "/VexloClient.exe' 0").c_str()), 0) << "the new program runs";
  kill(client, SIGKILL);
  waitpid(client, nullptr, 0);
  ASSERT_TRUE(PostMessageW(window, WM_QUIT, 0, 0));
  EXPECT_EQ(WaitExit(node, 15000), 0);
}

// Two upgrade servers asking the node at once: each installs its own file,
// or the second is refused while the first runs.
TEST(NodeUpgrade, TwoUpgradesAtOnceEachInstallTheirOwnFileOrTheSecondIsRefused) {
  Winsock winsock;
  ASSERT_NE(LoopbackNodePort(), 0);
  const std::string folder = AgentFolder(FreshRoot("node-upgrade-twice"));
  const pid_t node = StartProgram(folder + "/VexloNode.exe", {});
  HWND window = WaitForNodeWindow(10000);
  ASSERT_NE(window, nullptr);
  UpgradeServer first, second;
  AskUpgrade(window, first.Port());
  ASSERT_TRUE(first.Accept());
  AskUpgrade(window, second.Port());
  const bool both = second.Accept(5000);
  const std::string mine = ShellProgram("the first server's"), theirs = ShellProgram("the second server's");
  ASSERT_TRUE(first.SendFile(mine));
  if (both) {
    ASSERT_TRUE(second.SendFile(theirs));
  }
  ASSERT_TRUE(first.Step(12, "VexloConfig.exe") && first.WaitDone());
  if (both) {
    ASSERT_TRUE(second.Step(12, "VexloConfig.exe") && second.WaitDone());
  }
  ASSERT_TRUE(first.Step(13, "VexloConfig.exe") && first.WaitDone());
  EXPECT_EQ(HostFile(Installed(folder, "VexloConfig.exe")), mine);
  if (both) {
    ASSERT_TRUE(second.Step(13, "VexloConfig.exe") && second.WaitDone());
    EXPECT_EQ(HostFile(Installed(folder, "VexloConfig.exe")), theirs);
  } else {
    EXPECT_THAT(VexloLog(vxtest::Root()), ::testing::HasSubstr("Upgrade refused: another upgrade is running"));
  }
  EXPECT_TRUE(first.Finish());
  ASSERT_TRUE(PostMessageW(window, WM_QUIT, 0, 0));
  EXPECT_EQ(WaitExit(node, 15000), 0);
}
