// The script's own server session against a test host on 127.0.0.1: a host
// session on a thread of its own that accepts the link, reads each request
// record and answers it with the reply the test builds. Requests are checked
// byte for byte after their context; replies with the wrong context, the
// server's refusals, one session for several requests after Connect, and
// connecting without a time-out limit.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ClientDouble.h"
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaServer.h"
#include "net/CsktHostSession.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;

namespace {

// The host: every request record (without its 4-byte context) is recorded
// and answered with `answer`'s bytes after the context (and a changed context
// when `wrongContext`).
class TestHost : public CsktEvents {
 public:
  std::function<Bytes(const Bytes&)> answer;
  std::atomic<bool> wrongContext{false};

  TestHost() {
    m_thread = std::thread([this] { Run(); });
  }
  ~TestHost() override {
    m_stop = true;
    m_thread.join();
  }
  USHORT Port() const { return m_listener.port; }
  int Sessions() const { return m_sessions; }
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }

  bool OnQuery(LONG, const WCHAR*, CstrBuf&, LONG&) override {
    m_attach = true;
    return false;
  }
  void OnRecord(DWORD, LONG, LONG, DWORD type, const BYTE* bytes, LONG n) override {
    if (type != 0 || n < 4) return;
    Bytes request(bytes + 4, bytes + n);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back(request);
    }
    Bytes reply(bytes, bytes + 4);
    if (wrongContext) reply[3] ^= 0x55;
    Bytes rest = answer ? answer(request) : Bytes{1};
    reply.insert(reply.end(), rest.begin(), rest.end());
    m_session->Send(0, reply.data(), static_cast<LONG>(reply.size()));
  }

 private:
  void Run() {
    while (!m_stop) {
      SOCKET s = m_listener.Accept(20);
      if (s != INVALID_SOCKET) {
        m_session = std::make_unique<CsktHostSession>();
        m_session->SetEvents(this);
        m_attach = false;
        if (m_session->Open(s, CvbaServer::kLinkKind, u"", true)) ++m_sessions;
      }
      linktest::PumpUntil([&] {
        if (m_attach.exchange(false) && m_session) m_session->Attach();
        return true;
      });
    }
    m_session.reset();
  }
  linktest::Listener m_listener;
  std::unique_ptr<CsktHostSession> m_session;
  std::atomic<bool> m_stop{false}, m_attach{false};
  std::atomic<int> m_sessions{0};
  std::mutex m_lock;
  std::vector<Bytes> m_requests;
  std::thread m_thread;
};

Bytes VarLong(LONG v) { return ExpectBytes().i16(VT_I4).i32(v).b; }
Bytes VarText(const char* s) { return ExpectBytes().i16(VT_BSTR).text(s).b; }

class ServerTest : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    server = Make<CvbaServer>(0x19);
    Offer(u"-Server.", server.Get());
    host = std::make_unique<TestHost>();
    EXPECT_EQ(Run("Function Run()\n  Run = Server.SetHost(\"127.0.0.1\", " + std::to_string(host->Port()) +
                  ")\nEnd Function\n"),
              "=True");
  }
  void TearDown() override {
    VARIANT_BOOL ok;
    server->Disconnect(&ok);
    server.Reset();
    host.reset();
    ClientObjects::TearDown();
  }
  vx::ComPtr<CvbaServer> server;
  std::unique_ptr<TestHost> host;
};

TEST_F(ServerTest, CallMacroSendsItsArgumentsAndTakesTheServersValuesBack) {
  host->answer = [](const Bytes&) {
    return ExpectBytes().u8(1).u8(8).raw(VarLong(42)).raw(VarText("done")).raw(VarLong(9)).b;
  };
  EXPECT_EQ(Run("Function Run()\n  Dim p(1)\n  p(0) = 5\n  p(1) = \"in\"\n"
                "  Run = Server.CallMacro(\"Stock\", True, p) & \"|\" & p(0) & \"|\" & p(1)\nEnd Function\n"),
            "=8|42|done");
  ASSERT_EQ(host->Requests().size(), 1u);
  EXPECT_EQ(host->Requests()[0],
            ExpectBytes().u8(1).text("Stock").u8(1).i16(2).i16(VT_I2).i16(5).raw(VarText("in")).b);
  EXPECT_TRUE(env->Errors().empty());
  // Queued: the arguments stay as they were.
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).u8(4).raw(VarLong(1)).b; };
  EXPECT_EQ(Run("Function Run()\n  Dim p(0)\n  p(0) = 5\n"
                "  Run = Server.CallMacro(\"Stock\", False, p) & \"|\" & p(0)\nEnd Function\n"),
            "=4|5");
}

TEST_F(ServerTest, RequestRecordsAndTheirReplies) {
  struct Case {
    const char* name;
    const char* body;
    Bytes reply;  // after the context
    Bytes request;
    const char* result;
  } cases[] = {
      {"sql", "Dim c, r\n  Run = Server.ExecuteSQL(\"select 1\", c, r) & \"|\" & c & \"|\" & r",
       ExpectBytes().u8(1).text("A").text("1").b, ExpectBytes().u8(3).text("select 1").b, "True|A|1"},
      {"list", "Dim l\n  Run = Server.MakeList(\"select x\", l, True) & \"|\" & l",
       ExpectBytes().u8(1).text("x1\x01x2").b, ExpectBytes().u8(11).text("select x").u8(1).u8(0).b,
       "True|x1\x01x2"},
      {"queue", "Run = Server.QueueMacro(\"Post\", Array(\"a\", 2))", ExpectBytes().u8(1).i32(77).b,
       ExpectBytes().u8(2).text("Post").text("a\x06" "2").text("").text("").text("").text("").b, "77"},
      {"write", "Run = Server.WriteFile(\"f.txt\", \"hi\", True)", {1},
       ExpectBytes().u8(15).text("f.txt").u8(0).u8(255).text("hi").b, "True"},
      {"read", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d", ExpectBytes().u8(1).text("content").b,
       ExpectBytes().u8(14).text("f.txt").u8(0).b, "True|content"},
      {"read cut short", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d", ExpectBytes().u8(1).u8(0).b,
       ExpectBytes().u8(14).text("f.txt").u8(0).b, "False|"},
      {"read past its end", "Dim d\n  Run = Server.ReadFile(\"f.txt\", d) & \"|\" & d",
       ExpectBytes().u8(1).i32(9).u8('x').b, ExpectBytes().u8(14).text("f.txt").u8(0).b, "False|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes reply = c.reply;
    host->answer = [reply](const Bytes&) { return reply; };
    const size_t before = host->Requests().size();
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.body + "\nEnd Function\n"), std::string("=") + c.result);
    ASSERT_EQ(host->Requests().size(), before + 1);
    EXPECT_EQ(host->Requests().back(), c.request);
  }
}

TEST_F(ServerTest, TheServersRefusalAndAWrongContextAreErrors) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(0).text("table missing").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"select * from t\")\nEnd Function\n"), "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "table missing");
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "Server.CvbaServer::ExecuteSQL");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "select * from t");

  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  host->wrongContext = true;
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"x\")\nEnd Function\n"), "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid context returned by server");
  VARIANT_BOOL connected = VARIANT_TRUE;
  server->IsConnected(&connected);
  EXPECT_EQ(connected, VARIANT_FALSE);
}

TEST_F(ServerTest, AfterConnectRequestsShareOneSession) {
  host->answer = [](const Bytes&) { return ExpectBytes().u8(1).text("").text("").b; };
  EXPECT_EQ(Run("Function Run()\n  Run = Server.ExecuteSQL(\"a\") & Server.ExecuteSQL(\"b\")\nEnd Function\n"),
            "=TrueTrue");
  EXPECT_EQ(host->Sessions(), 2);  // each request its own
  EXPECT_EQ(Run("Function Run()\n  Run = Server.Connect & Server.ExecuteSQL(\"a\") & Server.ExecuteSQL(\"b\") & "
                "Server.IsConnected\nEnd Function\n"),
            "=TrueTrueTrueTrue");
  EXPECT_EQ(host->Sessions(), 3);
}

TEST_F(ServerTest, NoTimeLimitStillConnectsAndARefusedPortIsReported) {
  EXPECT_EQ(server->CommandTimeout(-1), S_OK);
  EXPECT_EQ(server->TimeoutMs(), 0);
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(server->Connect(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  server->Disconnect(&ok);
  server->CommandTimeout(0);
  EXPECT_EQ(server->TimeoutMs(), CvbaServer::kDefaultTimeoutMs);

  linktest::Listener gone;
  const USHORT port = gone.port;
  closesocket(gone.s);
  gone.s = INVALID_SOCKET;
  EXPECT_EQ(Run("Function Run()\n  Server.SetHost \"127.0.0.1\", " + std::to_string(port) +
                "\n  Run = Server.Connect\nEnd Function\n"),
            "=False");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "unable to connect on port " + std::to_string(port));
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "127.0.0.1");
}

}  // namespace
