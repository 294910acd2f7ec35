// The debugging link: a development environment of the test's own listens on
// 127.0.0.1, takes the engine's connection on its own thread, sets a
// breakpoint, sees the running form stop on its line, reads a variable, steps
// and lets the script go on.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/runtime/CxyzDebugSession.h"
#include "net/CsktBase.h"
#include "tests/engine/runtime/ScriptRuntimeUtil.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptrt;
using namespace linktest;

namespace {

// One record from the engine: its kind, its text and its number (kind 1),
// or the names it carries (kinds 2, 4, 5).
struct Record {
  int kind = 0;
  std::string text;
  // Stays 0 for every kind but 1, because Receive reads a number only from records of kind 1.
  LONG number = 0;
};

// The development environment: a listener, and on its own thread the
// answering link that takes the engine's connection; `react` answers each
// record with command records (text, number), none to stay silent.
class DevEnvPeer {
 public:
  using Reply = std::vector<std::pair<std::string, LONG>>;
  // The thread starts in the constructor's body, when all the members that Run uses are already
  // built.
  explicit DevEnvPeer(std::function<Reply(const Record&)> react) : m_react(std::move(react)) {
    m_thread = std::thread([this] { Run(); });
  }
  ~DevEnvPeer() {
    // The flag ends Run's loop. The join must follow before any member goes away, since Run uses
    // them all through `this`. Run looks at the flag only after Accept has returned, so without a
    // connection the join lasts as long as Accept does.
    m_done = true;
    m_thread.join();
  }
  USHORT Port() const { return m_listener.port; }
  // Returns a copy made under the lock, so a test can walk through it while the peer's thread goes
  // on appending.
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_records;
  }
  std::vector<Bytes> Packets() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_packets;
  }
  // Sends a transfer of the type from the peer's thread's next round.
  void Type(const Bytes& input) {
    std::lock_guard<std::mutex> g(m_lock);
    // Replaces input that Run has not picked up yet, so wait for one transfer to arrive before
    // typing the next. Empty input sends nothing.
    m_input = input;
  }
  // Searches all records since the connection for a part of their text, whatever their kind, so an
  // earlier match counts as well.
  bool Saw(const std::string& text) {
    for (const Record& r : Records())
      if (r.text.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  void Run() {
    SOCKET s = m_listener.Accept(10000);
    if (s == INVALID_SOCKET) return;
    // Made on this thread because Windows delivers a window's messages to the thread that created
    // it, and the loop below does the pumping. It is declared before the link, which holds a
    // pointer to its handle, and so outlives it.
    EventWindow owner;
    SessionLink link(&owner.hwnd);
    link.SetMode(CsktBase::kModeProtocol);
    link.Attach(s);
    link.StartThread();
    // Index of the first event not yet handled. The event list is fetched whole in each round, and
    // keeping this across rounds stops old events from being handled again.
    size_t seen = 0;
    // A limit of its own, so that the thread ends and can be joined even if nobody sets the flag.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m_done && std::chrono::steady_clock::now() < until) {
      vx::wintest::RunUntilIdle();
      {
        std::lock_guard<std::mutex> g(m_lock);
        // Typed input travels as type 0, command records as type 1 (see Receive). Clearing the
        // buffer under the same lock sends each input once.
        if (!m_input.empty()) link.Send(0, m_input.data(), static_cast<LONG>(m_input.size()));
        m_input.clear();
      }
      std::vector<std::pair<LONG, LONG>> events = owner.Events();
      for (; seen < events.size(); ++seen) {
        if (events[seen].first == CsktBase::kEventParameters) link.AttachPeer();
        if (events[seen].first == CsktBase::kEventReceived) Receive(link);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    link.TerminateThread(1000);
    link.Close(true, false, true);
  }
  void Receive(SessionLink& link) {
    // Empties the whole queue for one event, so a later event may find nothing left. Each popped
    // item belongs to this loop, and `owned` frees it on every path, including both `continue`s.
    while (CsktHeader* item = link.Incoming().PopReceived()) {
      std::unique_ptr<CsktHeader> owned(item);
      if (item->m_dwType != 1) {  // a screen packet's copy
        std::lock_guard<std::mutex> g(m_lock);
        m_packets.emplace_back(item->Data(), item->Data() + item->m_dwSize);
        continue;
      }
      CbyteBuf in;
      in.SetData(item->Data(), static_cast<LONG>(item->m_dwSize));
      in.SetReadPos(0);
      Record r;
      r.kind = in.ReadByte();
      // Kind 2 carries one more byte ahead of its text; it has to be skipped or the string would
      // be read from the wrong position.
      if (r.kind == 2) in.ReadByte();
      r.text = Utf16ToUtf8(in.ReadString(u""));
      if (r.kind == 1) r.number = in.ReadLong();
      {
        // The record is stored before the reaction runs, so a test can see it before the answer
        // has left. The lock is released first, as std::mutex is not recursive and m_react may
        // call back into this class.
        std::lock_guard<std::mutex> g(m_lock);
        m_records.push_back(r);
      }
      Reply reply = m_react(r);
      if (reply.empty()) continue;
      CbyteBuf out;
      // All commands of one reply go out in a single transfer, one after another, each as the byte
      // 1, the text and the number.
      for (auto& [text, number] : reply) {
        out.WriteByte(1);
        std::u16string t = Utf8ToUtf16(text);
        out.WriteString(t.c_str());
        out.WriteLong(number);
      }
      link.Send(1, out.GetBuffer(), out.GetLength());
    }
  }

  Listener m_listener;
  std::function<Reply(const Record&)> m_react;
  std::atomic<bool> m_done{false};
  // Guards m_records, m_packets and m_input, which the test's thread and the peer's thread share.
  std::mutex m_lock;
  std::vector<Record> m_records;
  std::vector<Bytes> m_packets;
  Bytes m_input;
  std::thread m_thread;
};

constexpr LONG kLoopback = 0x0100007F;  // 127.0.0.1, its first number in the lowest byte

TEST_F(ScriptRuntime, TheDevelopmentEnvironmentStopsAFormAtItsBreakpointReadsAVariableStepsAndContinues) {
  ASSERT_TRUE(Load(u"Dbg",
                   u"Private Sub Form_Load()\n"          // 1
                   u"  Dim n\n"                          // 2
                   u"  n = 5\n"                          // 3
                   u"  n = n + 1\n"                      // 4
                   u"  Prompt.Value(\"N\") = CStr(n)\n"  // 5
                   u"End Sub\n"));
  form->Bind(u"Dbg", {}, formEvents.Get(), fieldEvents.Get());
  env->m_strFormName.SetText(u"Dbg");
  DevEnvPeer peer([](const Record& r) -> DevEnvPeer::Reply {
    if (r.kind == 2) return {{"Dbg|4", kDbgSetBreakpoint}};
    if (r.kind == 1 && r.text == "Break [**Dbg|Form_Load#4]") return {{"n", kDbgEvaluate}};
    if (r.kind == 1 && r.number == kDbgEvaluate) return {{"", kDbgStepOver}};
    if (r.kind == 1 && r.text == "Break [**Dbg|Form_Load#5]") return {{"", kDbgContinue}};
    return {};
  });
  env->m_nDebugHost = kLoopback;
  env->m_nDebugPort = peer.Port();
  env->m_bAppActive = true;
  ASSERT_TRUE(env->ConnectDebugger());
  EXPECT_TRUE(env->m_bDebugging);
  EXPECT_EQ(Utf16ToUtf8(env->m_pDebug->GetAddressText()), "127.0.0.1");
  // The connected record names the current form; the breakpoint's answer comes back.
  ASSERT_TRUE(PumpUntil([&] { return peer.Saw("ok"); }));
  ASSERT_GE(peer.Records().size(), 2u);
  EXPECT_EQ(peer.Records()[0].kind, 2);
  EXPECT_EQ(peer.Records()[0].text, "Dbg");

  // Form_Load runs inside this call, stops included; the peer's thread must answer meanwhile, or
  // the script would not go on. The next check relies on the script having finished.
  env->m_Events.Load();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"N").c_str()), "6");
  ASSERT_TRUE(PumpUntil([&] { return peer.Saw("Break [**Dbg|Form_Load#5]"); }));
  std::vector<std::string> output;
  for (const Record& r : peer.Records())
    if (r.kind == 1) output.push_back(r.text + "/" + std::to_string(r.number));
  EXPECT_EQ(output,
            (std::vector<std::string>{"ok/10", "Break [**Dbg|Form_Load#4]/1", "5/20", "Break [**Dbg|Form_Load#5]/1"}));

  // Screen packets are copied unless their sender asks not to; what the
  // development environment types is the client's input.
  const BYTE shown[] = {0x10, 0x20, 0x30}, hidden[] = {0x99};
  env->m_Host.EchoData(0, shown, sizeof shown, 0);
  env->m_Host.EchoData(0, hidden, sizeof hidden, 0, false, true);
  peer.Type({0x41, 0x42});
  ASSERT_TRUE(PumpUntil([&] { return !peer.Packets().empty() && env->m_ClientInput.GetLength() == 2; }));
  EXPECT_EQ(peer.Packets(), (std::vector<Bytes>{{0x10, 0x20, 0x30}}));
  EXPECT_EQ(env->m_ClientInput.GetBuffer()[0], 0x41);

  // Modules loaded and unloaded while debugging are told.
  env->UnloadModule(u"Dbg");
  ASSERT_TRUE(PumpUntil([&] {
    for (const Record& r : peer.Records())
      if (r.kind == 5 && r.text == "Dbg") return true;
    return false;
  }));
}

// A host session of a terminal whose device has sent items.
class TerminalSession : public CmHostSession {
 public:
  // The factory gives the session away to the host, so the test reaches it through this pointer,
  // which the destructor clears.
  static inline TerminalSession* last = nullptr;
  TerminalSession() { last = this; }
  ~TerminalSession() override { last = nullptr; }
  void SetSecuritySettings(const WCHAR*) override {}
  bool Open(LONG, HWND) override { return true; }
  void SetDeviceAddress(const WCHAR*) override {}
  void SetLocale(LCID) override {}
  bool AttachSocket(const BYTE*, LONG) override { return true; }
  void Step() override {}
  void Close() override {}
  // Hands out the items in order and returns false once none is left.
  bool PopReceived(DWORD& type, CbyteBuf& bytes) override {
    if (items.empty()) return false;
    type = items.front().first;
    bytes.SetData(items.front().second.data(), static_cast<LONG>(items.front().second.size()));
    items.erase(items.begin());
    return true;
  }
  bool PopRequest(LONG&, LONG&, CstrBuf&) override { return false; }
  void SendNamedItem(LONG, const WCHAR*, CbyteBuf&) override {}
  std::vector<std::pair<DWORD, Bytes>> items;
};

TEST_F(ScriptRuntime, ATerminalsChannelZeroItemsReachTheDevelopmentEnvironmentAsTheyCame) {
  DevEnvPeer peer([](const Record&) { return DevEnvPeer::Reply{}; });
  env->m_nDebugHost = kLoopback;
  env->m_nDebugPort = peer.Port();
  env->m_bAppActive = true;
  ASSERT_TRUE(env->ConnectDebugger());
  CmHostSessionFactory before = SetHostSessionFactory([]() -> std::unique_ptr<CmHostSession> {
    return std::make_unique<TerminalSession>();
  });
  CbyteBuf socket;
  socket.WriteLong(7);
  ASSERT_EQ(env->m_ScriptHost.OpenSession(socket), 1);
  // The earlier factory is put back once the session exists, so that later tests do not get a
  // TerminalSession.
  SetHostSessionFactory(before);
  ASSERT_NE(TerminalSession::last, nullptr);
  struct Case {
    LONG kind;
    bool active;
    bool copied;
  } cases[] = {{kClientTerminal, true, true}, {kClientTerminalSocket, true, true},
               {kClientTerminal, false, false}, {kClientGraphic, true, false}};
  size_t expected = 0;
  for (const Case& c : cases) {
    env->m_nClientKind = c.kind;
    env->m_bClientActive = c.active;
    // Of these three items only the first may be copied: the second is of type 3 and the third is
    // empty. With two of the four cases copying, `expected` ends at 2.
    TerminalSession::last->items = {{0, {0x1B, '[', 'A'}}, {3, {0x55}}, {0, {}}};
    // SendMessageW returns only after the window has handled the notice, so the next case cannot
    // change the client kind or the active flag too early.
    SendMessageW(env->m_ScriptHost.GetHwnd(), kMsgSessionNotice, CsktBase::kEventReceived, 0);
    env->m_ClientInput.Empty();
    if (c.copied) ++expected;
  }
  // Only the terminal's non-empty channel-0 item, byte for byte, once per active terminal session.
  ASSERT_TRUE(PumpUntil([&] { return peer.Packets().size() >= expected; }));
  // The result is ignored on purpose: this wait gives a surplus packet time to arrive, so that the
  // comparison below would catch it.
  PumpUntil([&] { return peer.Packets().size() > expected; }, 200);
  EXPECT_EQ(peer.Packets(), std::vector<Bytes>(expected, Bytes{0x1B, '[', 'A'}));
  env->m_ScriptHost.DropSession();
}

TEST_F(ScriptRuntime, ACommandTransferEndsAtAStopRecord) {
  CxyzDebugSession session(env.get());
  CbyteBuf in;
  // Kind 6 is the stop record and consists of its kind byte alone; a complete command follows it.
  for (int kind : {1, 1, 6, 1}) {
    in.WriteByte(static_cast<BYTE>(kind));
    if (kind == 1) {
      in.WriteString(u"Dbg|1");
      in.WriteLong(kDbgSetBreakpoint);
    }
  }
  ASSERT_TRUE(Load(u"Dbg", u"Sub Form_Load()\nEnd Sub\n"));
  session.OnCommandData(in.GetBuffer(), in.GetLength());
  EXPECT_TRUE(session.IsStopRequested());
  // Truncated and unknown records end the transfer without harm.
  const BYTE truncated[] = {1, 0, 0, 0, 9, 'a'};
  session.OnCommandData(truncated, sizeof truncated);
  const BYTE unknown[] = {9, 1, 2};
  session.OnCommandData(unknown, sizeof unknown);
  EXPECT_FALSE(session.Send(1, unknown, sizeof unknown));  // not connected
}

TEST_F(ScriptRuntime, NobodyListeningEndsTheConnectWithItsReport) {
  Listener closed;
  // Opening a listener and closing it again yields a port on which nobody listens. The number is
  // kept first, and the handle is then marked invalid because it is already closed.
  USHORT port = closed.port;
  closesocket(closed.s);
  closed.s = INVALID_SOCKET;
  env->m_nDebugHost = kLoopback;
  env->m_nDebugPort = port;
  env->m_bAppActive = true;
  EXPECT_FALSE(env->ConnectDebugger());
  EXPECT_FALSE(env->m_bDebugging);
  EXPECT_GE(env->m_pDebug->GetFailures(), CxyzDebugSession::kMaxFailures);
  // Must stop the test here when there is no report, since back() on an empty list is undefined.
  ASSERT_FALSE(env->Errors().empty());
  const CmErrorInfo& error = env->Errors().back();
  EXPECT_EQ(Utf16ToUtf8(error.description.GetText()), "unable to connect on port " + std::to_string(port));
  EXPECT_EQ(Utf16ToUtf8(error.context1.GetText()), "127.0.0.1");
}

}  // namespace
