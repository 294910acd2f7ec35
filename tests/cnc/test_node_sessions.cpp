// The node's sessions while their own code pumps messages, in the real
// VexloNode: an upgrade session working through the progress records of one
// item, and a management session (accepted, or made by a call-back) whose
// request shows the library's outcome popup. What comes in at those pumps
// (the session's server goes and the sweep finds the session ended, a local
// address changes and the network restarts, the Exit message) never frees a
// session under its running code: the node runs on and serves the next
// session, or ends cleanly on its Exit message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "cnc/CcncLink.h"
#include "common/CmIPC.h"
#include "interfaces/MdmExecute.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"
#include "tests/cnc/NetworkOfItsOwn.h"
#include "tests/cnc/NodeProcess.h"
#include "tests/support/LinkTestPeer.h"
#include "tests/support/MgmtTestServer.h"

namespace {

using namespace cnctest;
using linktest::Bytes;
using mgmttest::StringField;

// An upgrade server's item of progress records, as it sends them while it
// goes through its steps, each with the line the popup shows.
constexpr int kProgressRecords = 20000;
constexpr char kProgressLine[] =
    "Copying file VexloClient.exe into the install folder (step 7 of 12): keep the device in its cradle until the "
    "upgrade has completed";
// A row's child ends with 0, or says what went wrong.
constexpr int kNodeDied = 10, kRowFailed = 11;

const char* const kKinds[] = {"management", "upgrade", "call-back"};
const char* const kArrivals[] = {"the server goes", "the network restarts", "the Exit message"};

Bytes Long(uint32_t v) { return {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)}; }

Bytes ProgressItem() {
  Bytes item;
  for (int i = 0; i < kProgressRecords; ++i) {
    const Bytes record =
        linktest::Cat({{15}, Long(static_cast<uint32_t>(i * 100 / kProgressRecords)), StringField(kProgressLine)});
    item.insert(item.end(), record.begin(), record.end());
  }
  return item;
}

// One row in a child of its own: its own device root, so that rows do not
// share a node, and for a network restart its own network.
class Row {
 public:
  Row(std::string kind, std::string arrival) : m_kind(std::move(kind)), m_arrival(std::move(arrival)) {}
  // A row that failed half-way leaves no node behind.
  ~Row() {
    if (m_node > 0 && NodeAlive()) {
      kill(m_node, SIGKILL);
      waitpid(m_node, nullptr, 0);
    }
  }

  int Run() {
    std::string why;
    if (m_arrival == kArrivals[1] && !EnterNetworkOfItsOwn(why)) {
      Say("cannot run: " + why);
      return vxtest::kChildCannotRun;
    }
    m_listener = std::make_unique<linktest::Listener>();  // in the row's network
    m_port = LoopbackNodePort();
    CmErrorInfo first(1, u"a log for the next session to ask for");  // a missing log is not answered
    g_IPC.LogError(first);
    // Memory the node frees is overwritten at once: code that went on in a
    // freed session fails there, not only when the memory is used again.
    setenv("MALLOC_PERTURB_", "165", 1);
    // Under the injector the node names each event it was given: an end or a
    // session's loss the injector brought about is told from a fault by it.
    if (vxtest::Injected()) setenv("VEXLO_REENTRY_TRACE", "1", 1);
    m_output = vxtest::Root() + "/node.out";
    m_node = StartProgram(NodeFolder(FreshRoot("node")), {}, "", "", m_output);
    m_window = WaitForNodeWindow(10000);
    if (!m_port || !m_window) return Fail("the node did not start");
    if (!OpenSessionAtItsPumps()) return Unfinished("the session did not reach its pumps");
    if (!Deliver()) return Unfinished("what arrives could not be delivered");
    if (m_arrival == kArrivals[2]) return Ends(30000);
    if (!NodeAlive()) return Ended();
    if (!ServesTheNextSession()) return Unfinished("the next session was not served");
    return EndsOnTheExitMessage();
  }

 private:
  // The events the injector gave the node.
  static constexpr char kInjectedQuit[] = "node: the installer's quit (1524)";
  static constexpr char kInjectedServerGoes[] = "node: the upgrade server goes";

  // What the node printed: its sanitizer's report, the injector's events.
  std::string Output() const {
    std::ifstream in(m_output);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool NodeWasGiven(const char* event) const {
    return Output().find(std::string("re-entry: ") + event + " at pump point") != std::string::npos;
  }

  // A step could not be done. The injector may have ended the node (the
  // installer's quit) or the row's upgrade link (its server goes, seen from
  // the node) before the step: then what the row can still see is that
  // nothing died, that the node serves the next session and ends on its Exit
  // message. Anything else fails the row.
  // An injected quit is obeyed once the code it came under has returned: the
  // node is given a moment to end before the row calls the step failed.
  int Unfinished(const std::string& what) {
    for (int waited = 0; waited < 5000 && NodeAlive(); waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!NodeAlive()) return Ended();
    if (m_goingOn || (!NodeWasGiven(kInjectedServerGoes) && !NodeWasGiven(kInjectedQuit)))
      return Fail(what + "; the node's output:\n" + Output());
    Say(what + ", after the injector ended the session; the node must go on");
    m_goingOn = true;
    if (!ServesTheNextSession()) return Unfinished("the next session was not served");
    return EndsOnTheExitMessage();
  }

  int EndsOnTheExitMessage() {
    // The first session's code has returned before the node takes its Exit
    // message: a clean end shows that nothing died meanwhile.
    PostMessageW(m_window, cnc::kMsgQuit, 0, 0);
    return Ends(60000);
  }

  void Say(const std::string& what) const {
    std::fprintf(stderr, "%s session, %s: %s\n", m_kind.c_str(), m_arrival.c_str(), what.c_str());
  }
  int Fail(const std::string& what) const {
    Say(what);
    return kRowFailed;
  }
  // Whether the node still runs; once it ended, its status is kept.
  bool NodeAlive() {
    if (m_ended) return false;
    m_ended = waitpid(m_node, &m_status, WNOHANG) == m_node;
    return !m_ended;
  }
  // The node ended before the row's Exit message: by a crash or a check
  // (died), or cleanly, by an Exit message another program sent meanwhile.
  // Under the re-entry injector the installer's quit comes at a pump, and the
  // node obeys it as it obeys the row's: ending cleanly then is the row's
  // outcome, no fault. A clean end nobody asked for fails the row.
  int Ended() const {
    if (WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0) {
      if (!NodeWasGiven(kInjectedQuit)) return Fail("the node ended before the row was done");
      Say("the node ended cleanly on the installer's quit the injector sent");
      return 0;
    }
    Say("the node died (" + Status() + "); its output:\n" + Output());
    return kNodeDied;
  }
  std::string Status() const {
    return WIFSIGNALED(m_status) ? "signal " + std::to_string(WTERMSIG(m_status))
                                 : "exit " + std::to_string(WEXITSTATUS(m_status));
  }
  // The node's end within `ms`: 0 when it exited with 0.
  int Ends(int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
      if (!NodeAlive()) return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0 ? 0 : Ended();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_node, SIGKILL);
    waitpid(m_node, nullptr, 0);
    m_ended = true;
    return Fail("the node did not end on its Exit message");
  }

  bool OpenSessionAtItsPumps() {
    if (m_kind == kKinds[1]) return OpenUpgrade();
    m_server = std::make_unique<mgmttest::Server>(m_kind == kKinds[0] ? m_port : 0);
    if (m_kind == kKinds[0]) {
      m_server->Connect();
    } else {
      // "-callback" names this server to the node, which connects to it.
      PostMessageW(m_window, cnc::kMsgCallback, htonl(INADDR_LOOPBACK), m_listener->port);
      if (!m_server->Take(m_listener->Accept(10000))) return false;
    }
    return m_server->WaitReady() && RequestShowingTheLibrarysOutcome();
  }

  // A data file the library does not take: its outcome stays up for seconds
  // in a popup that pumps, which starts once the failure is in the log.
  bool RequestShowingTheLibrarysOutcome() {
    const std::string file = vxtest::Root() + "/stock.bin";
    std::ofstream(file, std::ios::binary) << '\x09';
    const std::u16string path = vx::LinuxToDevicePath(file);
    if (!m_server->SendItem(linktest::Cat({{11, mdm::kInstallBdf}, StringField(Utf16ToUtf8(path))}))) return false;
    return linktest::PumpUntil(
        [&] { return VexloLog(vxtest::Root()).find("a section of an unknown kind") != std::string::npos; }, 30000);
  }

  // The client asked the node to upgrade from this server (1595); the server
  // sends one item of progress records, whole, and the node goes through them.
  bool OpenUpgrade() {
    PostMessageW(m_window, cnc::kMsgUpgrade, htonl(INADDR_LOOPBACK), m_listener->port);
    const SOCKET s = m_listener->Accept(10000);
    if (s == INVALID_SOCKET) return false;
    m_upgrade = std::make_unique<linktest::SessionLink>(&m_owner.hwnd);
    m_upgrade->SetKind(7);
    m_upgrade->SetMode(CsktBase::kModeProtocol);
    m_upgrade->m_nUpgradePlatform = CsktBase::kPlatformDesktop;
    m_upgrade->Attach(s);
    m_upgrade->StartThread();
    if (!linktest::PumpUntil([&] { return m_upgrade->GetState() == CsktBase::kStateReady; })) return false;
    // An upgrade runs for minutes before its last steps: past the time a
    // session has to become ready, a session whose server went is swept at once.
    if (m_arrival == kArrivals[0]) linktest::PumpUntil([] { return false; }, CcncLink::kHandshakeLimitMs + 1000);
    const Bytes item = ProgressItem();
    return m_upgrade->Send(0, item.data(), static_cast<LONG>(item.size())) &&
           linktest::PumpUntil([&] { return m_upgrade->Outgoing().GetCount() == 0; }, 30000);
  }

  CsktBase& ServerLink() { return m_upgrade ? static_cast<CsktBase&>(*m_upgrade) : m_server->Link(); }

  bool Deliver() {
    if (m_arrival == kArrivals[0]) {
      shutdown(ServerLink().GetSocket(), SD_BOTH);
      m_server.reset();
      m_upgrade.reset();
      return true;
    }
    if (m_arrival == kArrivals[2]) return PostMessageW(m_window, cnc::kMsgQuit, 0, 0) != FALSE;
    // The device joins another network: the node restarts its network and
    // drops its sessions, which the server sees as the link's end.
    std::string why;
    if (!AddLocalAddress("lo:1", "127.0.0.2", why)) {
      Say(why);
      return false;
    }
    return linktest::PumpUntil([&] { return ServerLink().GetState() != CsktBase::kStateReady; }, 15000);
  }

  bool ServesTheNextSession() {
    mgmttest::Server next(m_port);
    next.Connect();
    if (!next.WaitReady(10000) || !next.SendItem({11, mdm::kGetErrorLog})) return false;
    Bytes reply = next.NextItem(10000);
    reply.resize(std::min<size_t>(reply.size(), 2));  // the command and its status; the log follows
    return reply == Bytes{mdm::kGetErrorLog, mdm::kSucceeded};
  }

  std::string m_kind, m_arrival;
  std::string m_output;  // the node's stdout and stderr
  bool m_goingOn = false;  // past a step the injector took away
  USHORT m_port = 0;
  pid_t m_node = 0;
  bool m_ended = false;
  int m_status = 0;
  HWND m_window = nullptr;
  // The upgrade server's and the called-back server's.
  std::unique_ptr<linktest::Listener> m_listener;
  linktest::EventWindow m_owner;
  std::unique_ptr<mgmttest::Server> m_server;
  std::unique_ptr<linktest::SessionLink> m_upgrade;
};

VEXLO_TEST_CHILD(cnc_session_at_its_pumps) {
  Winsock winsock;
  return Row(args.at(0), args.at(1)).Run();
}

// Every session kind against every road that ends or frees a session while
// its code pumps: the sweep after its server went, the network restart, and
// the Exit message. The upgrade's row with the server gone is the one a real
// server brought about: one item of 20,000 progress records, then its socket
// shut.
TEST(NodeSessions, ASessionIsNeverFreedUnderItsRunningCodeWhateverArrivesAtItsPumps) {
  struct Started {
    std::string name;
    pid_t pid;
  };
  // The rows run side by side: each has its own root and node, and the
  // upgrade's row with the server gone waits half a minute.
  std::vector<Started> rows;
  for (const char* kind : kKinds)
    for (const char* arrival : kArrivals) {
      const std::string name = std::string(kind) + " session, " + arrival;
      const std::string root = FreshRoot(std::to_string(rows.size()));
      rows.push_back({name, StartProgram(vxtest::SelfPath(), {"--vexlo-child=cnc_session_at_its_pumps", kind, arrival},
                                         root)});
    }
  std::vector<std::string> cannot;
  for (const Started& row : rows) {
    SCOPED_TRACE(row.name);
    const int code = WaitExit(row.pid, 240000);
    if (code == vxtest::kChildCannotRun) {
      cannot.push_back(row.name);
      continue;
    }
    VX_INVARIANT(code != kNodeDied);
    EXPECT_EQ(code, 0);
  }
  if (!cannot.empty()) GTEST_SKIP() << "no network of the test's own here for " << cannot.size() << " rows";
}

}  // namespace
