// What the running engine tells its client of notices from outside its forms:
// a failed start of the public modules, the host's system message, suspended
// data collection, the client's activation, a client out of step while a
// pick list is shown; the form's OnRefresh and a grid's cell click heard by
// their Basic procedures; Escape on a combo box; the Server object's session
// ended with the engine's. All through the real engine and Basic engine, with
// the client's records in and the packets it is sent checked byte for byte.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <sqlite3.h>

#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptComboBox.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvExtensions.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/script/ScriptEngine.h"
#include "platform/window/Reentry.h"
#include "tests/support/TestSupport.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/LocalDbLibrary.h"
#include "tests/engine/script/ConnectorDoubles.h"

using namespace enginetest;

namespace {

void Short(Bytes& b, uint16_t v) {
  b.push_back(static_cast<BYTE>(v >> 8));
  b.push_back(static_cast<BYTE>(v));
}

// The message box record of an OK box (set 0, no icon) on its first button,
// then the display mode record.
Bytes OkBox(BYTE sequence, const std::string& text) {
  Bytes b = {0x3A, sequence};
  String(b, "Vexlo Message");
  String(b, text);
  b.insert(b.end(), {0, 0, 0x32, 4, 0});
  return b;
}

// The client's answer to a box: OK chosen with the cancel key.
Bytes BoxAnswer(BYTE counter) { return {12, 1, counter, 0, 0, 0, 1, 0, 3}; }

bool IsBox(const Bytes& packet) { return packet.size() > 4 && packet[0] == 0x2F && packet[3] == 0x3A; }

// A stand-in for the Server script object: counts the ends of its session.
class ServerDouble : public vx::DispatchObject<ServerDouble> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT Disconnect(VARIANT_BOOL* result) {
    ++disconnects;
    *result = VARIANT_TRUE;
    return S_OK;
  }
  int disconnects = 0;
};
inline constexpr vx::DispMember kServerMembers[] = {
    vx::Method<&ServerDouble::Disconnect>(4, u"Disconnect() As Boolean"),
};
const vx::DispInterface ServerDouble::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F201}"_guid, u"_ServerDouble",
                                                     kServerMembers};

// A host program for the engine: hands out a system message.
class MessageHost : public ioMC {
 public:
  STDMETHODIMP vxcSystemMessage(LONG, BSTR* sData) override {
    SysFreeString(*sData);
    *sData = SysAllocString(text.c_str());
    return S_OK;
  }
  std::u16string text;
};

class EngineNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnterEngineWorld(m_cookie));
  }
  void TearDown() override {
    if (m_engine) ShutDownAndDrain(m_engine.Get());
    m_engine.Reset();
    m_sink.Reset();
    for (int i = 0; i < 20; ++i) Tick(100);
    LeaveEngineWorld(m_cookie);
  }
  // The engine made, its client advised and the project started on the
  // window's ticks; false when the application did not come up.
  bool Start(appdb::AppDbBuilder& db, bool wantRunning = true) {
    db.EnvProp(59, u"Standard");
    std::string error;
    EXPECT_TRUE(db.Build(&error)) << error;
    if (vexloenv::CreateEngineObject(nullptr, IID_IioMC, m_engine.PutVoid()) != S_OK) return false;
    env = EnvironmentOf(m_engine.Get());
    if (!env) return false;
    m_sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    Advise(m_engine.Get(), m_sink->GetUnknown());
    m_sink->onEcho = m_onEcho;
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (m_engine->Init(0, 0, &ok) != S_OK || ok != VARIANT_TRUE) return false;
    for (int i = 0; i < 50 && !(env->m_bAppInitialised && env->m_pForms && *env->m_pForms->FormName()); ++i) {
      Tick();
      if (!wantRunning && env->m_ScriptHost.IsStopRequested()) break;
    }
    return env->m_bAppInitialised && env->m_bAppActive;
  }
  void Open(const char16_t* name) {
    ASSERT_TRUE(env->m_pForms->LoadForm(name));
    env->OpenForm();
    env->m_pClient->Run();
    ASSERT_EQ(env->m_nDisplayMode, 1);
  }
  // The client's answer while its packet is being handled: queued where the
  // box's first run of the main loop takes it (the clock is virtual, so a
  // box still waiting afterwards would wait for ever).
  void Send(const Bytes& record) { env->m_ClientInput.WriteRaw(record.data(), static_cast<LONG>(record.size())); }
  // One record for the current screen through the main loop.
  void Input(Bytes record) {
    record[2] = env->ScreenState().Sequence();
    env->m_ClientInput.WriteRaw(record.data(), static_cast<LONG>(record.size()));
    env->m_pClient->Run();
  }
  HWND Window() { return env->m_ScriptHost.GetHwnd(); }
  // The packets' bodies after the three header bytes, from packet `from` on.
  std::vector<Bytes> Bodies(size_t from = 0) {
    std::vector<Bytes> out;
    for (size_t i = from; i < m_sink->packets.size(); ++i) {
      const Bytes& p = m_sink->packets[i].second;
      if (p.size() >= 3 && p[0] == 0x2F) out.emplace_back(p.begin() + 3, p.end());
    }
    return out;
  }
  std::vector<std::string> Logged(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : LoggedErrors())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  CmEnvironment* env = nullptr;
  std::function<void(const Bytes&)> m_onEcho;  // the client's part while the project starts
  vx::ComPtr<IioMC> m_engine;
  vx::ComPtr<EventSink> m_sink;

 private:
  DWORD m_cookie = 0;
};

appdb::AppDbBuilder& Plain(appdb::AppDbBuilder& db) {
  db.Form(u"Entry", appdb::FormRecord(u"Entry", u"Entry", {{1, u"Code"}, {1, u"Qty"}}));
  return db;
}

}  // namespace

TEST_F(EngineNotices, APublicModuleThatFailsIsToldInABoxBeforeTheSessionEnds) {
  appdb::AppDbBuilder db;
  db.Module(u"Bad", u"Option Explicit\r\nSub (\r\n").EnvProp(44, u"Bad");
  // The user answers the box when it comes.
  bool answered = false;
  m_onEcho = [&](const Bytes& p) {
    if (IsBox(p) && !answered) {
      answered = true;
      Send(BoxAnswer(p[4]));
    }
  };
  EXPECT_FALSE(Start(db, false));
  m_sink->onEcho = nullptr;
  EXPECT_TRUE(answered);
  EXPECT_TRUE(env->m_ScriptHost.IsStopRequested());
  EXPECT_FALSE(env->m_bAppActive);
  // The box, answered, then the end of the session: nothing after it.
  auto box = std::find_if(m_sink->packets.begin(), m_sink->packets.end(), [](auto& p) { return IsBox(p.second); });
  ASSERT_NE(box, m_sink->packets.end());
  EXPECT_EQ(Bytes(box->second.begin() + 3, box->second.end()),
            OkBox(1, "Scripting error in public modules - terminating application!"));
  EXPECT_EQ(m_sink->packets.back().second, (Bytes{0xFF, 0xF3}));
  EXPECT_EQ(Logged("Scripting error in public modules - terminating application!").size(), 1u);
}

TEST_F(EngineNotices, TheHostsSystemMessageIsShownOnceInABox) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  Open(u"Entry");
  auto host = vx::ComPtr<MessageHost>::Adopt(new MessageHost());
  host->text = u"Server going down at 5";
  vx::ComPtr<IioMC> own = env->m_pHost;
  env->m_pHost = static_cast<IioMC*>(host.Get());
  SendMessageW(Window(), EngineMessage(kSysMsgHostMessage), 0, 0);
  env->m_pHost = own;
  EXPECT_EQ(Utf16ToUtf8(env->m_strSystemMessage.GetText()), "Server going down at 5");
  int boxes = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    if (IsBox(p) && boxes++ == 0) Send(BoxAnswer(p[4]));
  };
  const size_t before = m_sink->packets.size();
  Tick();  // the main loop finds the text with nothing else to send
  m_sink->onEcho = nullptr;
  EXPECT_EQ(boxes, 1);
  std::vector<Bytes> sent = Bodies(before);
  auto box = std::find_if(sent.begin(), sent.end(), [](const Bytes& b) { return !b.empty() && b[0] == 0x3A; });
  ASSERT_NE(box, sent.end());
  EXPECT_EQ(*box, OkBox(env->m_MsgBox.Sequence(), "Server going down at 5"));
  EXPECT_TRUE(env->m_strSystemMessage.IsEmpty());
  EXPECT_EQ(env->m_nDisplayMode, 1);
  Tick();
  EXPECT_EQ(boxes, 1);  // taken once
}

TEST_F(EngineNotices, SuspendedCollectionShowsItsBoxUntilCollectionResumes) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  Open(u"Entry");
  vx::wintest::StartPostLog();
  SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 1, 0);
  int boxes = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    // Nobody answers: the box waits until collection resumes.
    if (IsBox(p) && boxes++ == 0) SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 0, 0);
  };
  const size_t before = m_sink->packets.size();
  Tick();
  m_sink->onEcho = nullptr;
  std::vector<MSG> posted = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  EXPECT_EQ(boxes, 1);
  std::vector<Bytes> sent = Bodies(before);
  auto box = std::find_if(sent.begin(), sent.end(), [](const Bytes& b) { return !b.empty() && b[0] == 0x3A; });
  ASSERT_NE(box, sent.end());
  EXPECT_EQ(*box, OkBox(env->m_MsgBox.Sequence(), "Data collection is currently suspended, please wait..."));
  EXPECT_FALSE(env->m_bSuspended);
  EXPECT_FALSE(env->m_MsgBox.Busy());
  EXPECT_EQ(env->m_nDisplayMode, 1);
  // The host window (here the engine's own) heard of the suspension and of the resumption.
  std::vector<LPARAM> states;
  for (const MSG& m : posted)
    if (m.message == kMsgCollection) states.push_back(m.lParam);
  EXPECT_EQ(states, (std::vector<LPARAM>{3, 6}));
  Tick();
  EXPECT_EQ(boxes, 1);
}

TEST_F(EngineNotices, AClientThatComesBackGetsTheBoxShownAndTheStateRecord) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  Open(u"Entry");
  CmScreenState& screen = env->ScreenState();
  size_t firstBox = 0;
  int states = 0;
  bool answered = false;
  m_sink->onEcho = [&](const Bytes& p) {
    if (IsBox(p) && firstBox == 0) {
      // The client goes away and comes back while the box waits.
      firstBox = m_sink->packets.size();
      SendMessageW(Window(), EngineMessage(kSysMsgClientActive), 0, 0);
      SendMessageW(Window(), EngineMessage(kSysMsgClientActive), 1, 0);
    } else if (firstBox && p.size() == 9 && p[3] == 0x9A && ++states == 2) {
      answered = true;
      Send(BoxAnswer(env->m_MsgBox.Sequence()));
    }
  };
  env->ShowOkMessage(u"Count again");
  m_sink->onEcho = nullptr;
  ASSERT_TRUE(answered);
  const BYTE seq = screen.Sequence();
  const uint16_t reply = screen.ReplyCounter();
  Bytes away = {0x9A, 4, 0, seq};  // not active through a host session
  Short(away, reply);
  std::vector<Bytes> sent = Bodies(firstBox);
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], away);  // gone: only the state
  EXPECT_EQ(sent[1], OkBox(env->m_MsgBox.Sequence(), "Count again"));  // back: the box in full
  EXPECT_EQ(sent[2], away);
  EXPECT_TRUE(env->m_bClientActive);
}

TEST_F(EngineNotices, AClientOutOfStepUnderAPickListGetsTheFormAndTheListAgain) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  Open(u"Entry");
  CmMenu& menu = env->m_Menu;
  menu.Load(u"A\x02" u"Apple\x01" u"B\x02" u"Banana\x04" u"Fruit");
  env->m_nDisplayMode = CmMenu::kDisplayMode;
  const size_t before = m_sink->packets.size();
  // Three records of a screen the client no longer has: the third brings everything again.
  for (int i = 0; i < 3; ++i) {
    const Bytes stale = {1, 0, static_cast<BYTE>(env->ScreenState().Sequence() + 1), 0, 1, 0, 1, 1, 0, 0, 0, 0};
    env->m_ClientInput.WriteRaw(stale.data(), static_cast<LONG>(stale.size()));
    env->m_pClient->Run(true);
    EXPECT_EQ(m_sink->packets.size(), before + (i < 2 ? 0 : 2)) << i;
  }
  ASSERT_EQ(m_sink->packets.size(), before + 2);
  const Bytes& form = m_sink->packets[before].second;
  ASSERT_GE(form.size(), 6u);
  EXPECT_EQ(Bytes(form.begin(), form.begin() + 5), (Bytes{0x2F, 1, env->ScreenState().Sequence(), 0x9A, 4}));
  Bytes build = {'0'};
  String(build, "Entry");
  Short(build, 3);
  EXPECT_NE(std::search(form.begin(), form.end(), build.begin(), build.end()), form.end());
  EXPECT_NE(form.back(), '2');  // no focus record under a list
  CmListColumn column;
  column.caption.SetText(u"Fruit");
  CdynBuf record(0x0002);
  column.Write(record);
  Bytes list = {0x2F, 0, env->ScreenState().Sequence(), 0x39, menu.Sequence(), 1};
  String(list, Utf16ToUtf8(record.GetText()));
  Short(list, 2);
  String(list, "Apple");
  String(list, "Banana");
  list.insert(list.end(), {0x32, 2, 0, 0});
  EXPECT_EQ(m_sink->packets[before + 1].second, list);
  EXPECT_FALSE(env->ScreenState().Pending(kRefreshResync));
  env->m_nDisplayMode = 1;
}

// The same under a message box: the third stale record brings the form and the
// box over it again, and the box still takes its answer.
TEST_F(EngineNotices, AClientOutOfStepUnderABoxGetsTheFormAndTheBoxAgain) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  Open(u"Entry");
  size_t firstBox = 0, secondBox = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    if (!IsBox(p)) return;
    if (firstBox == 0) {
      // Three records of a screen the client no longer has, each in its own
      // run (a stale record drops whatever was queued behind it).
      firstBox = m_sink->packets.size();
      for (int i = 0; i < 3; ++i) {
        const Bytes stale = {1, 0, static_cast<BYTE>(env->ScreenState().Sequence() + 1), 0, 1, 0, 1, 1, 0, 0, 0, 0};
        Send(stale);
        env->m_pClient->Run(true);
      }
    } else if (secondBox == 0) {
      secondBox = m_sink->packets.size();
      Send(BoxAnswer(env->m_MsgBox.Sequence()));
    }
  };
  env->ShowOkMessage(u"Count again");
  m_sink->onEcho = nullptr;
  ASSERT_NE(firstBox, 0u);
  ASSERT_GT(secondBox, firstBox + 1) << "no form before the box came again";
  // The form, rebuilt, then the box in full.
  const Bytes& form = m_sink->packets[secondBox - 2].second;
  Bytes build = {'0'};
  String(build, "Entry");
  Short(build, 3);
  EXPECT_NE(std::search(form.begin(), form.end(), build.begin(), build.end()), form.end());
  const Bytes& box = m_sink->packets[secondBox - 1].second;
  EXPECT_EQ(Bytes(box.begin() + 3, box.end()), OkBox(env->m_MsgBox.Sequence(), "Count again"));
  EXPECT_FALSE(env->ScreenState().Pending(kRefreshResync));
  EXPECT_FALSE(env->m_MsgBox.Busy());
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

TEST_F(EngineNotices, TheFormsOnRefreshRunsAfterEachScreenEnd) {
  appdb::AppDbBuilder db;
  db.Form(u"Watch", appdb::FormRecord(u"Watch", u"Watch", {{1, u"Code"}}),
          u"Private Sub Form_OnRefresh()\r\n  App.LogError \"Watch\", \"refreshed\"\r\nEnd Sub\r\n");
  ASSERT_TRUE(Start(db));
  Open(u"Watch");  // a new form: rebuilt, with its end record
  EXPECT_EQ(Logged("refreshed").size(), 1u);
  Input({23, 0, 0, 0, 2, 0, 0, 0, 2, 'x', 0});  // a character: an update without an end record
  EXPECT_EQ(Logged("refreshed").size(), 1u);
  Input({11, 0, 0, 0, 3, 0, 0, 0, 8, 'R', 'e', 'f', 'r', 'e', 's', 'h', 0});  // the Refresh command: rebuilt
  EXPECT_EQ(Logged("refreshed").size(), 2u);
}

// On a terminal, Screen.ResetCursor True called from OnRefresh sends no
// screen of its own inside the one being built: the form sends as many
// packets as with a plain ResetCursor.
TEST_F(EngineNotices, ResetCursorFromOnRefreshSendsNoScreenInsideTheOneBeingBuilt) {
  appdb::AppDbBuilder db;
  for (const char16_t* name : {u"Plain", u"Now"})
    db.Form(name, appdb::FormRecord(name, name, {{1, u"Code"}}),
            std::u16string(u"Private Sub Form_OnRefresh()\r\n  Screen.ResetCursor ") +
                (name == std::u16string(u"Now") ? u"True" : u"False") +
                u"\r\n  App.LogError \"Watch\", \"refreshed\"\r\nEnd Sub\r\n");
  ASSERT_TRUE(Start(db));
  env->m_nClientKind = kClientTerminal;
  size_t before = m_sink->packets.size();
  Open(u"Plain");
  const size_t plain = m_sink->packets.size() - before;
  before = m_sink->packets.size();
  Open(u"Now");
  EXPECT_EQ(m_sink->packets.size() - before, plain);
  EXPECT_EQ(Logged("refreshed").size(), 2u);
}

TEST_F(EngineNotices, AClickOnAGridCellIsHeardByItsProcedure) {
  appdb::AppDbBuilder db;
  db.Form(u"Lines", appdb::FormRecord(u"Lines", u"Lines", {{1, u"Code"}, {14, u"Grid"}}),
          u"Private Sub Grid_RowColumnClick(Row, Col)\r\n  App.LogError \"Grid\", \"cell \" & Row & \",\" & Col\r\n"
          u"End Sub\r\n");
  ASSERT_TRUE(Start(db));
  Open(u"Lines");
  Input({3, 0, 0, 0, 2, 0, 2, 0, 1, 0, 2, 0, 0, 0, 0, 0});  // the user clicks row 1, column 2
  EXPECT_EQ(Logged("cell"), (std::vector<std::string>{"cell 2,3"}));
  Input({21, 0, 0, 0, 3, 0, 2, 0, 0, 1});  // a cell click the engine makes itself: no user's
  EXPECT_EQ(Logged("cell").size(), 1u);
}

TEST_F(EngineNotices, EscapeClosesAnOpenComboDropDown) {
  appdb::AppDbBuilder db;
  db.Form(u"Pick", appdb::FormRecord(u"Pick", u"Pick", {{5, u"Size"}, {1, u"Qty"}}));
  ASSERT_TRUE(Start(db));
  struct Case {
    const char* name;
    Bytes record;
  } cases[] = {
      {"key record", {14, 0, 0, 0, 4, 0, 0, 0, 0, 0, 27}},
      {"characters record", {23, 0, 0, 0, 5, 0, 0, 0, 2, 27, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(u"Pick");
    auto* combo = dynamic_cast<CmPromptComboBox*>(env->m_pForms->GetPrompt(1));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(env->m_nCurrentPrompt, 1);
    Input({14, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0x27});  // Right opens it
    ASSERT_TRUE(combo->IsOpen());
    const size_t before = m_sink->packets.size();
    Input(c.record);
    EXPECT_FALSE(combo->IsOpen());
    ASSERT_GT(m_sink->packets.size(), before);
    const Bytes& p = m_sink->packets.back().second;
    const Bytes closed = {'1', 0, 1, PROP_COMBO_OPEN, 0, 0, 0, 11, 0};
    EXPECT_NE(std::search(p.begin(), p.end(), closed.begin(), closed.end()), p.end());
  }
}

TEST_F(EngineNotices, TheServerObjectsSessionEndsWithTheEngines) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Plain(db)));
  auto server = vx::ComPtr<ServerDouble>::Adopt(new ServerDouble());
  env->m_pExtensions[kExtServer] = static_cast<IDispatch*>(server.Get());
  // A client behind a socket session: the session ends, the engine stays.
  env->m_bRemoteClient = true;
  env->ExitSession();
  Tick();
  EXPECT_FALSE(env->m_bAppInitialised);
  EXPECT_EQ(server->disconnects, 1);
  EXPECT_EQ(m_sink->packets.back().second, (Bytes{0xFF, 0xF3}));
  // The engine's shut-down ends it again, at its second step.
  env->m_bRemoteClient = false;
  EXPECT_TRUE(ShutDownAndDrain(m_engine.Get()));
  m_engine.Reset();
  EXPECT_EQ(server->disconnects, 2);
}

namespace {

// What a packet the client is sent asks of the user, and the counter its
// answer must echo.
enum class Asked { kNothing, kBox, kList, kInput };
Asked AskedBy(const Bytes& p, BYTE& counter) {
  if (p.size() < 6 || p[0] != 0x2F) return Asked::kNothing;
  counter = p[4];
  if (p[3] == CmMsgBox::kRecordBox) return Asked::kBox;
  if (p[3] == CmMenu::kRecordList) return Asked::kList;
  if (p[3] != CmInputBox::kRecordMode || p[4] != CmInputBox::kDisplayMode) return Asked::kNothing;
  counter = p[5];
  return Asked::kInput;
}

// The entry count of a list packet: after the header, the record's kind,
// sequence and column count, then the columns, each a 4-byte length and its
// bytes; 0 when the packet ends before it.
size_t ListEntryCount(const Bytes& p) {
  if (p.size() < 6) return 0;
  size_t at = 6;
  for (BYTE c = 0; c < p[5] && at + 4 <= p.size(); ++c)
    at += 4 + ((size_t{p[at]} << 24) | (size_t{p[at + 1]} << 16) | (size_t{p[at + 2]} << 8) | p[at + 3]);
  return at + 2 <= p.size() ? (size_t{p[at]} << 8) | p[at + 1] : 0;
}

// The user's answers: Yes (button 0) on a box, the second row of a list, a
// line typed into an input box.
Bytes YesAnswer(BYTE counter) { return {12, 1, counter, 0, 0, 0, 1, 0, 3}; }
Bytes SecondRowAnswer(BYTE counter) { return {20, 1, counter, 0, 1, 0, 0, 0, 13}; }
Bytes TypedAnswer(BYTE counter) {
  Bytes b = {13, 1, counter};
  String(b, "Dock 4");
  return b;
}

// Ends the wait of whatever the engine still shows after a while on the
// clock: a box whose answer never reaches it would otherwise wait for good.
class GiveUpLater {
 public:
  explicit GiveUpLater(CmEnvironment* env) : m_id(SetTimer(nullptr, 0, 10000, &Fire)) {
    s_env = env;
    s_gaveUp = false;
  }
  // An application given up on stays inactive: what it left queued asks nobody.
  ~GiveUpLater() {
    KillTimer(nullptr, m_id);
    s_env = nullptr;
  }
  GiveUpLater(const GiveUpLater&) = delete;
  GiveUpLater& operator=(const GiveUpLater&) = delete;
  bool GaveUp() const { return s_gaveUp; }

 private:
  static void CALLBACK Fire(HWND, UINT, UINT_PTR, DWORD) {
    if (!s_env || s_env->m_nDisplayMode == ScreenWire::kModeForm) return;
    s_gaveUp = true;
    s_env->m_bAppActive = false;
  }
  static inline CmEnvironment* s_env = nullptr;
  static inline bool s_gaveUp = false;
  UINT_PTR m_id;
};

// An application whose System events ask the user: each line of a body logs
// what was answered. InRange asks only once the network was lost (the start
// finds it there).
appdb::AppDbBuilder& Asking(appdb::AppDbBuilder& db, const std::u16string& outOfRange,
                            const std::u16string& inRange = u"") {
  return Plain(db).Module(u"Vexlo.bas", u"Dim lost\r\nSub Vexlo_OutOfRange()\r\n  lost = True\r\n" + outOfRange +
                                            u"End Sub\r\nSub Vexlo_InRange()\r\n  If Not lost Then Exit Sub\r\n" +
                                            inRange + u"End Sub\r\n");
}

// What the System events logged, in order.
std::vector<std::string> Answers() {
  std::vector<std::string> out;
  for (const LoggedError& e : LoggedRecords())
    if (e.description.rfind("answered ", 0) == 0) out.push_back(e.description.substr(9));
  return out;
}

}  // namespace

class RangeNotices : public EngineNotices {
 protected:
  // The client's answer as the client sends it: through the engine object,
  // which posts the engine window its data notice.
  void Reply(const Bytes& record) {
    SAFEARRAY* a = MakeArray(record);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(m_engine->SendData(kChanScreen, &a, &ok), S_OK);
    SafeArrayDestroy(a);
    EXPECT_EQ(ok, VARIANT_TRUE);
  }
  // The form opened while the clock runs and the client answers; false when
  // the form did not load or what it asked was still waiting after a while.
  bool OpenAnswered(const char16_t* name) {
    vxtest::ClockDriver driver;
    GiveUpLater giveUp(env);
    if (!env->m_pForms->LoadForm(name)) return false;
    env->OpenForm();
    env->m_pClient->Run();
    return !giveUp.GaveUp();
  }
  // The address watch's notice that the network went, as it posts it to the
  // engine window, worked through while the client answers; false when what
  // it asked was still waiting after a while on the clock.
  bool NetworkLostAndAnswered() {
    vxtest::ClockDriver driver;
    GiveUpLater giveUp(env);
    SendMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
    return !giveUp.GaveUp();
  }
};

// The network is lost: the script's OutOfRange asks the user, whose answers
// arrive as data notices of their own while the notice that asked is still
// being worked through. The box, the list and the input box each take theirs.
TEST_F(RangeNotices, ABoxAListAndAnInputBoxAskedWhenTheNetworkGoesTakeTheAnswers) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db,
                           u"  App.LogError \"Range\", \"answered \" & App.MsgBox(\"Leaving the network\", 4, 2)\r\n"
                           u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"A\" & ChrW(2) & \"Apple\" & "
                           u"ChrW(1) & \"B\" & ChrW(2) & \"Banana\")\r\n"
                           u"  App.LogError \"Range\", \"answered \" & App.GetInput(2, 3, 0)\r\n")));
  Open(u"Entry");
  std::vector<Asked> seen;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    switch (AskedBy(p, counter)) {
      case Asked::kBox:
        seen.push_back(Asked::kBox);
        return Reply(YesAnswer(counter));
      case Asked::kList:
        seen.push_back(Asked::kList);
        return Reply(SecondRowAnswer(counter));
      case Asked::kInput:
        seen.push_back(Asked::kInput);
        return Reply(TypedAnswer(counter));
      case Asked::kNothing:
        return;
    }
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "an answer never reached what asked for it";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(seen, (std::vector<Asked>{Asked::kBox, Asked::kList, Asked::kInput}));
  EXPECT_EQ(Answers(), (std::vector<std::string>{"6", "B", "Dock 4"}));
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The network comes back while the box its loss showed still waits: the input
// box InRange asks for is answered first, then the box under it, which the
// client is sent again once the input box has gone.
TEST_F(RangeNotices, AnInputBoxAskedWhileTheBoxWaitsIsAnsweredFirstThenTheBox) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db, u"  App.LogError \"Range\", \"answered \" & App.MsgBox(\"Leaving the network\", 4, 2)\r\n",
                           u"  App.LogError \"Range\", \"answered \" & App.GetInput(2, 3, 0)\r\n")));
  Open(u"Entry");
  std::vector<Asked> seen;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    const Asked kind = AskedBy(p, counter);
    if (kind == Asked::kNothing) return;
    seen.push_back(kind);
    if (seen.size() == 1)
      PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    else if (kind == Asked::kInput)
      Reply(TypedAnswer(counter));
    else
      Reply(YesAnswer(counter));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "a box was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(seen, (std::vector<Asked>{Asked::kBox, Asked::kInput, Asked::kBox}));
  EXPECT_EQ(Answers(), (std::vector<std::string>{"Dock 4", "6"}));
  EXPECT_FALSE(env->m_MsgBox.Busy());
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The form's Load shows a list of 250 entries five times while the network
// may go and come back, each notice asking with a list of its own: whatever
// comes meanwhile, every list the user is shown holds its whole text, and the
// first row of the long one answers its first entry.
TEST_F(RangeNotices, ALongListShownWhileNoticesMayComeHoldsEveryEntry) {
  constexpr size_t kEntries = 250;
  std::string entries;
  for (size_t i = 1; i <= kEntries; ++i) entries += (i > 1 ? ";K" : "K") + std::to_string(i) + "|Row " + std::to_string(i);
  appdb::AppDbBuilder db;
  db.Form(u"Long", appdb::FormRecord(u"Long", u"Long", {{1, u"Code"}}),
          u"Private Sub Form_Load()\r\n  Dim l, i\r\n  l = Replace(\"" + Utf8ToUtf16(entries) +
              u"\", \";\", ChrW(1))\r\n  For i = 1 To 5\r\n"
              u"    App.LogError \"Range\", \"answered \" & App.ShowList(l)\r\n  Next\r\nEnd Sub\r\n");
  const std::u16string noticeList = u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"C\" & ChrW(2) & "
                                    u"\"Cherry\" & ChrW(1) & \"D\" & ChrW(2) & \"Date\")\r\n";
  ASSERT_TRUE(Start(Asking(db, noticeList, noticeList)));
  std::vector<size_t> rows;  // the entries of each list the user was shown
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kList) return;
    rows.push_back(ListEntryCount(p));
    Reply({20, 1, counter, 0, 0, 0, 0, 0, 13});  // the first row, chosen with Enter
  };
  EXPECT_TRUE(OpenAnswered(u"Long")) << "a list was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_FALSE(rows.empty());
  for (size_t n : rows) VX_INVARIANT(n == kEntries || n == 2);  // a list shown whole, or not at all
  EXPECT_EQ(Answers(), std::vector<std::string>(5, "K1"));
}

// The network comes back while the list its loss showed still waits: the
// list InRange asks for is skipped (answers nothing, never sent), and the
// shown list keeps its rows and takes the user's answer.
TEST_F(RangeNotices, AListAskedWhileAListWaitsIsSkippedAndTheShownOneKeepsItsAnswer) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db,
                           u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"A\" & ChrW(2) & \"Apple\" & "
                           u"ChrW(1) & \"B\" & ChrW(2) & \"Banana\")\r\n",
                           u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"C\" & ChrW(2) & \"Cherry\" & "
                           u"ChrW(1) & \"D\" & ChrW(2) & \"Date\")\r\n")));
  Open(u"Entry");
  int lists = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kList) return;
    if (++lists == 1) PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    Reply(SecondRowAnswer(counter));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "a list was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"", "B"}));
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

namespace {

// The first row of a list chosen with Enter; a line typed into the input box
// whose counter the record echoes.
Bytes FirstRowAnswer(BYTE counter) { return {20, 1, counter, 0, 0, 0, 0, 0, 13}; }
Bytes Typed(BYTE counter, const std::string& text) {
  Bytes b = {13, 1, counter};
  String(b, text);
  return b;
}

// The list text of n entries K1 .. Kn shown as Row 1 .. Row n, as a script builds it.
// One text, not a loop: the Basic engine lets the window's messages in
// between the steps of a loop, and the notice must come in the list's load.
std::u16string LongList(int n) {
  std::string entries;
  for (int i = 1; i <= n; ++i) entries += (i > 1 ? ";" : "") + ("K" + std::to_string(i)) + "|Row " + std::to_string(i);
  return u"  Dim l\r\n  l = Replace(\"" + Utf8ToUtf16(entries) + u"\", \";\", ChrW(1))\r\n";
}

}  // namespace

// The form's Load shows a list of 250 entries; the network's notice, posted
// before, is taken by the pump while the list loads, and its own list is
// skipped then. The list shows from its first entry, whose key the user's
// first row answers.
TEST_F(RangeNotices, AListAskedWhileAListLoadsIsSkippedAndTheFirstRowAnswersTheFirstKey) {
  appdb::AppDbBuilder db;
  db.Form(u"Long", appdb::FormRecord(u"Long", u"Long", {{1, u"Code"}}),
          u"Private Sub Form_Load()\r\n" + LongList(250) +
              u"  App.LogError \"Range\", \"answered \" & App.ShowList(l)\r\nEnd Sub\r\n");
  ASSERT_TRUE(Start(Asking(db, u"", u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"C\" & ChrW(2) & "
                                    u"\"Cherry\" & ChrW(1) & \"D\" & ChrW(2) & \"Date\")\r\n")));
  SendMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
  std::vector<size_t> rows;  // the entries of each list the user was shown
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kList) return;
    rows.push_back(ListEntryCount(p));
    Reply(FirstRowAnswer(counter));
  };
  PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
  EXPECT_TRUE(OpenAnswered(u"Long")) << "a list was left unanswerable";
  m_sink->onEcho = nullptr;
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows, std::vector<size_t>(rows.size(), 250));  // the notice's list never shown
  EXPECT_EQ(Answers(), (std::vector<std::string>{"", "K1"}));
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The network goes (OutOfRange asks for the dock), comes back while that
// input box waits (InRange asks for the bay): each box is answered on its
// own, the one under coming back at its place with its own counter, and
// each question gets its own answer.
TEST_F(RangeNotices, AnInputBoxOverAnInputBoxGivesEachItsOwnAnswer) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db, u"  App.LogError \"Range\", \"answered dock \" & App.GetInput(2, 3, 0)\r\n",
                           u"  App.LogError \"Range\", \"answered bay \" & App.GetInput(40, 66, 0)\r\n")));
  Open(u"Entry");
  std::vector<Bytes> boxes;  // each input box record the client was sent
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kInput) return;
    boxes.emplace_back(p.begin() + 3, p.end());
    if (boxes.size() == 1)
      PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    else
      Reply(Typed(counter, boxes.size() == 2 ? "Bay 7" : "Dock 4"));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "an input box was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(Answers(), (std::vector<std::string>{"bay Bay 7", "dock Dock 4"}));
  ASSERT_EQ(boxes.size(), 3u);
  // The one under comes back as it was sent first: its counter, place and (empty) text.
  EXPECT_EQ(boxes[2], boxes[0]);
  EXPECT_NE(boxes[1], boxes[0]);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

namespace {

// One packet of the client carrying two records, the second right behind the first.
Bytes Then(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}
// No (button 1) on a box; the list reporting its first row as it closes (key 0).
Bytes NoAnswer(BYTE counter) { return {12, 1, counter, 0, 1, 0, 1, 0, 3}; }
Bytes FirstRowReport(BYTE counter) { return {20, 1, counter, 0, 0, 0, 0, 0, 0}; }

// A list's or box's record sent on its own, which redraws what is shown:
// the list's row record, or the display-mode record of a list or box. Each
// is answered when it is first sent, so such a record sends it again.
bool RedrawsTheShown(const Bytes& p) {
  if (p.size() < 5 || p[0] != 0x2F) return false;
  return p[3] == ScreenWire::kCmdRowIndex ||
         (p[3] == ScreenWire::kCmdDisplayMode && (p[4] == ScreenWire::kModeList || p[4] == ScreenWire::kModeMessageBox));
}

}  // namespace

// The client's packet carries an answer and right behind it a second one: the
// list reports its first row as it closes after Enter on the second, No is
// tapped after Yes, a second line follows the first. The script gets what was
// answered first, and nothing answered is sent again.
TEST_F(RangeNotices, ASecondAnswerBehindTheFirstInItsPacketChangesNothing) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db,
                           u"  App.LogError \"Range\", \"answered \" & App.MsgBox(\"Leaving the network\", 4, 1)\r\n"
                           u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"A\" & ChrW(2) & \"Apple\" & "
                           u"ChrW(1) & \"B\" & ChrW(2) & \"Banana\")\r\n"
                           u"  App.LogError \"Range\", \"answered \" & App.GetInput(2, 3, 0)\r\n")));
  Open(u"Entry");
  std::vector<Asked> seen;  // a list or box sent whole again comes here twice
  int redrawn = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    const Asked kind = AskedBy(p, counter);
    if (kind == Asked::kNothing) {
      redrawn += RedrawsTheShown(p);
      return;
    }
    seen.push_back(kind);
    if (kind == Asked::kBox) Reply(Then(YesAnswer(counter), NoAnswer(counter)));
    if (kind == Asked::kList) Reply(Then(SecondRowAnswer(counter), FirstRowReport(counter)));
    if (kind == Asked::kInput) Reply(Then(Typed(counter, "Dock 4"), Typed(counter, "Bay 7")));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "an answer never reached what asked for it";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(seen, (std::vector<Asked>{Asked::kBox, Asked::kList, Asked::kInput}));
  EXPECT_EQ(Answers(), (std::vector<std::string>{"6", "B", "Dock 4"}));
  EXPECT_EQ(redrawn, 0);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The form's Load asks in a box; the network comes back while it waits, and
// InRange asks for the bay. Once the input box is answered, the client is
// sent the box again whole, as it was first sent, and its answer ends it at
// once.
TEST_F(RangeNotices, ALoadsBoxUnderAnInputBoxIsSentAgainWholeAndTakesItsAnswerAtOnce) {
  appdb::AppDbBuilder db;
  db.Form(u"Greet", appdb::FormRecord(u"Greet", u"Greet", {{1, u"Code"}}),
          u"Private Sub Form_Load()\r\n"
          u"  App.LogError \"Range\", \"answered \" & App.MsgBox(\"Count the shelf\", 4, 1)\r\nEnd Sub\r\n");
  ASSERT_TRUE(Start(Asking(db, u"", u"  App.LogError \"Range\", \"answered \" & App.GetInput(2, 3, 0)\r\n")));
  SendMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
  std::vector<Asked> seen;
  std::vector<Bytes> boxes;  // each box record the client was sent
  uint64_t answeredAt = 0;  // when the box under was answered
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    const Asked kind = AskedBy(p, counter);
    if (kind == Asked::kNothing) return;
    seen.push_back(kind);
    if (kind == Asked::kInput) return Reply(TypedAnswer(counter));
    boxes.emplace_back(p.begin() + 3, p.end());
    if (boxes.size() == 1) return (void)PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    answeredAt = vx::ClockNow();
    Reply(YesAnswer(counter));
  };
  EXPECT_TRUE(OpenAnswered(u"Greet")) << "a box was left unanswerable";
  const uint64_t endedAt = vx::ClockNow();
  m_sink->onEcho = nullptr;
  EXPECT_EQ(seen, (std::vector<Asked>{Asked::kBox, Asked::kInput, Asked::kBox}));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], boxes[0]);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"Dock 4", "6"}));
  // The box ends within its wait's next look, not at a time-out.
  EXPECT_LT(endedAt - answeredAt, 1000u);
  EXPECT_FALSE(env->m_MsgBox.Busy());
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// A key whose KeyPress asks in a box or a list, with the Submit of the
// client's command bar right behind it in the packet: the Submit was given to
// the form before anything was asked, so the box or list waits for the user,
// whose answer the script gets; the form hears of its Submit afterwards.
TEST_F(RangeNotices, ASubmitQueuedBehindAKeyThatAsksIsTheFormsAndLeavesTheAnswerToTheUser) {
  appdb::AppDbBuilder db;
  db.Form(u"Ask", appdb::FormRecord(u"Ask", u"Ask", {{1, u"Code"}, {1, u"Qty"}}),
          u"Private Sub Code_KeyPress(KeyAscii)\r\n"
          u"  If KeyAscii = Asc(\"d\") Then App.LogError \"Range\", \"answered \" & App.MsgBox(\"Delete all?\", 4, 1)\r\n"
          u"  If KeyAscii = Asc(\"l\") Then App.LogError \"Range\", \"answered \" & "
          u"App.ShowList(\"K1|One\" & ChrW(1) & \"K2|Two\")\r\n"
          u"  KeyAscii = 0\r\nEnd Sub\r\n"
          u"Private Sub Form_OnMenu(MenuAction)\r\n  App.LogError \"Range\", \"answered menu \" & MenuAction\r\n"
          u"End Sub\r\n");
  ASSERT_TRUE(Start(db));
  const struct {
    const char* name;
    BYTE key;
    const char* want;  // the user's answer: No on the box, the second row of the list
  } cases[] = {{"a box", 'd', "7"}, {"a list", 'l', "K2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(u"Ask");
    const size_t before = Answers().size();
    m_sink->onEcho = [&](const Bytes& p) {
      BYTE counter = 0;
      const Asked kind = AskedBy(p, counter);
      if (kind == Asked::kBox) Reply(NoAnswer(counter));
      if (kind == Asked::kList) Reply(SecondRowAnswer(counter));
    };
    Bytes key = KeyRecord(false, c.key);
    key[2] = env->ScreenState().Sequence();
    Bytes submit = {ScreenWire::kReplyCommand, 1, env->ScreenState().Sequence(), 0, 3};
    String(submit, "Submit");
    {
      vxtest::ClockDriver driver;
      GiveUpLater giveUp(env);
      Reply(Then(key, submit));
      for (int i = 0; i < 20 && Answers().size() < before + 2 && !giveUp.GaveUp(); ++i) Tick(10);
    }
    m_sink->onEcho = nullptr;
    const std::vector<std::string> all = Answers();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{c.want, "menu Submit"}));
    EXPECT_EQ(env->m_nDisplayMode, 1);
  }
}

namespace {

// A form whose scans and keys are heard, and whose events ask: the OnScan of
// a label beginning 4711 in a box, a key "d" in a box, a key "l" in a list,
// a key "i" in an input box and a key "t" in a box and then a list; and a grid whose after-edit handler asks in a box for its first row.
// Each line heard begins "Heard".
appdb::AppDbBuilder& QuestionForms(appdb::AppDbBuilder& db) {
  db.Form(u"Asks", appdb::FormRecord(u"Asks", u"Asks", {{1, u"Item"}, {1, u"Qty"}, {1, u"Note"}}),
          u"Private Sub Heard(Text)\r\n  App.LogError \"Asks\", \"Heard \" & Text\r\nEnd Sub\r\n"
          u"Private Sub Form_OnScan(ScanData)\r\n  Heard \"scan \" & Replace(ScanData, Chr(13), \"|\")\r\n"
          u"  If Left(ScanData, 4) = \"4711\" Then Heard \"answer \" & App.MsgBox(\"Take 4711?\", 4, 1)\r\nEnd Sub\r\n"
          u"Private Sub Form_KeyPress(KeyAscii)\r\n  Heard \"key \" & KeyAscii\r\n"
          u"  If KeyAscii = Asc(\"d\") Then\r\n    Heard \"answer \" & App.MsgBox(\"Delete all?\", 4, 1)\r\n"
          u"    KeyAscii = 0\r\n  End If\r\n"
          u"  If KeyAscii = Asc(\"l\") Then\r\n    Heard \"answer \" & App.ShowList(\"K1|One\" & ChrW(1) & \"K2|Two\")\r\n"
          u"    KeyAscii = 0\r\n  End If\r\n"
          u"  If KeyAscii = Asc(\"i\") Then\r\n    Heard \"answer \" & App.GetInput(1, 1, 10)\r\n"
          u"    KeyAscii = 0\r\n  End If\r\n"
          u"  If KeyAscii = Asc(\"t\") Then\r\n    Heard \"answer \" & App.MsgBox(\"Twice?\", 4, 1)\r\n"
          u"    Heard \"answer \" & App.ShowList(\"K1|One\" & ChrW(1) & \"K2|Two\")\r\n"
          u"    KeyAscii = 0\r\n  End If\r\nEnd Sub\r\n"
          u"Private Sub Form_OnMenu(MenuAction)\r\n  Heard \"menu \" & MenuAction\r\nEnd Sub\r\n");
  db.Form(u"AsksGrid", appdb::DesignedFormRecord(u"AsksGrid", u"AsksGrid", {{14, u"Grid", u"", 100}}),
          u"Private Sub Form_Load()\r\n  Dim r\r\n"
          u"  For r = 1 To 3\r\n    Grid.List.Cell(r, 1).Value = \"alpha\" & r\r\n  Next\r\nEnd Sub\r\n"
          u"Private Sub Grid_AfterCellEdit(Row, Col, Rsp, Cancel)\r\n"
          u"  App.LogError \"Asks\", \"Heard edited \" & Row & \",\" & Col & \" \" & Rsp\r\n"
          u"  If Row = 0 Then App.LogError \"Asks\", \"Heard answer \" & App.MsgBox(\"Count it?\", 4, 1)\r\n"
          u"End Sub\r\n");
  return db;
}

// What the forms heard, in order.
std::vector<std::string> HeardOnForm() {
  std::vector<std::string> out;
  for (const std::string& line : LoggedErrors())
    if (line.rfind("Heard ", 0) == 0) out.push_back(line.substr(6));
  return out;
}

Bytes Scan(const std::string& data) { return CharsRecord(ScreenWire::kReplyText, data); }
// The client's report that the grid's cell (prompt 1) is no longer edited.
Bytes EndOfEdit(BYTE row, BYTE column) { return {ScreenWire::kReplyCellEvent, 0, 0, 0, 0, 0, 1, 0, row, 0, column, 0}; }
Bytes SubmitCommand() {
  Bytes b = {ScreenWire::kReplyCommand, 1, 0, 0, 3};
  String(b, "Submit");
  return b;
}

}  // namespace

// What the user sends the form in one packet while an event of the first
// record asks (a box, a list) or while the host suspends collection: the
// records behind it were sent to the form before anything was asked. The
// question gets the user's answer, and each record behind reaches the form
// once, in order, once the question has ended.
TEST_F(RangeNotices, RecordsBehindAQuestionReachTheFormAfterItInOrder) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(QuestionForms(db)));
  const struct {
    const char* name;
    const char16_t* form;
    std::vector<Bytes> packet;
    bool suspend;  // the host suspends collection, the packet comes while its box shows, and collection resumes later
    std::vector<std::string> heard;
    std::string where;  // the fields and the focus, or the grid's cell, afterwards
    std::vector<Bytes> meanwhile;  // a packet of its own sent while the box waits, before its answer
  } cases[] = {
      {"two scans, the first one's OnScan asks in a box",
       u"Asks",
       {Scan("4711\r"), Scan("0815\r")},
       false,
       {"scan 4711|", "answer 7", "scan 0815|"},
       "4711|0815|3", {}},
      {"a scan asking in a box and a character behind it",
       u"Asks",
       {Scan("4711"), KeyRecord(false, 'x')},
       false,
       {"scan 4711", "answer 7", "key 120"},
       "4711x||1", {}},
      {"a character behind a key whose KeyPress shows a list",
       u"Asks",
       {KeyRecord(false, 'l'), KeyRecord(false, 'y')},
       false,
       {"key 108", "answer K2", "key 121"},
       "y||1", {}},
      {"a Submit behind a key whose KeyPress asks in a box",
       u"Asks",
       {KeyRecord(false, 'd'), SubmitCommand()},
       false,
       {"key 100", "answer 7", "menu Submit", "key 13"},
       "||2", {}},
      {"a scan sent while collection is suspended, then resumed",
       u"Asks",
       {Scan("0815\r")},
       true,
       {"scan 0815|"},
       "0815||2", {}},
      {"a move, a typed character and its end of edit behind an end of edit whose after-edit asks",
       u"AsksGrid",
       {EndOfEdit(0, 0), KeyRecord(true, 0x28), KeyRecord(false, 'y'), EndOfEdit(1, 0)},
       false,
       {"edited 0,0 alpha1", "answer 7", "edited 1,0 yalpha2"},
       "cell 1,0", {}},
      {"a character behind a key whose KeyPress asks in an input box",
       u"Asks",
       {KeyRecord(false, 'i'), KeyRecord(false, 'y')},
       false,
       {"key 105", "answer Dock 4", "key 121"},
       "y||1", {}},
      {"a scan behind a key whose KeyPress asks in a box, then in a list",
       u"Asks",
       {KeyRecord(false, 't'), Scan("0815\r")},
       false,
       {"key 116", "answer 7", "answer K2", "scan 0815|"},
       "0815||2", {}},
      {"a scan and a character sent in a packet of their own while the OnScan's box waits",
       u"Asks",
       {Scan("4711\r")},
       false,
       {"scan 4711|", "answer 7", "scan 0815|", "key 120"},
       "4711|0815|3",
       {Scan("0815\r"), KeyRecord(false, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Open(c.form));
    // Read afresh each time: what the wait lets in may have closed the form.
    auto prompt = [&](LONG n) { return env->m_pForms ? env->m_pForms->GetPrompt(n) : nullptr; };
    auto text = [&](LONG n) { return prompt(n) ? Utf16ToUtf8(prompt(n)->EditText().GetText()) : std::string("-"); };
    if (dynamic_cast<CmPromptDataGrid*>(prompt(1))) Input(KeyRecord(false, 13));  // the first cell is being edited
    const size_t before = HeardOnForm().size();
    // One packet through the engine object, as the client sends it.
    auto packetOf = [&](const std::vector<Bytes>& records) {
      Bytes packet;
      for (Bytes record : records) {
        record[2] = env->ScreenState().Sequence();
        packet.insert(packet.end(), record.begin(), record.end());
      }
      return packet;
    };
    const Bytes packet = packetOf(c.packet);
    static std::function<void()> s_resume;  // the host's, a while after the packet came
    m_sink->onEcho = [&](const Bytes& p) {
      BYTE counter = 0;
      const Asked kind = AskedBy(p, counter);
      if (kind == Asked::kBox && c.suspend && !s_resume) {
        Reply(packet);
        s_resume = [this] { SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 0, 0); };
      }
      if (kind == Asked::kBox && !c.suspend) {
        if (!c.meanwhile.empty()) Reply(packetOf(c.meanwhile));
        Reply(NoAnswer(counter));
      }
      if (kind == Asked::kList) Reply(SecondRowAnswer(counter));
      if (kind == Asked::kInput) Reply(TypedAnswer(counter));
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) {
      if (s_resume) std::exchange(s_resume, [] {})();
    });
    {
      vxtest::ClockDriver driver;
      GiveUpLater giveUp(env);
      if (c.suspend)
        SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 1, 0);
      else
        Reply(packet);
      for (int i = 0; i < 60 && !giveUp.GaveUp(); ++i) Tick(10);
      EXPECT_FALSE(giveUp.GaveUp()) << "a question was left waiting";
    }
    KillTimer(nullptr, timer);
    s_resume = nullptr;
    m_sink->onEcho = nullptr;
    const std::vector<std::string> all = HeardOnForm();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<ptrdiff_t>(before), all.end()), c.heard);
    std::string where;
    if (auto* grid = dynamic_cast<CmPromptDataGrid*>(prompt(1)))
      where = "cell " + std::to_string(grid->GetCurrentRow()) + "," + std::to_string(grid->GetCurrentColumn());
    else
      where = text(1) + "|" + text(2) + "|" + std::to_string(env->m_nCurrentPrompt);
    EXPECT_EQ(where, c.where);
    EXPECT_EQ(env->m_ClientInput.GetLength(), 0);
    EXPECT_EQ(env->m_nDisplayMode, 1);
  }
}

// The network goes, comes back and goes again while OutOfRange's box waits:
// the second OutOfRange, taken while the first still runs, runs once that
// one returns, so the application's last notice is that the network is out.
TEST_F(RangeNotices, TheNetworkGoingAgainWhileItsBoxWaitsIsTheLastNotice) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db,
                           u"  App.LogError \"Range\", \"answered out\"\r\n"
                           u"  App.MsgBox \"Leaving the network\", 4, 2\r\n",
                           u"  App.LogError \"Range\", \"answered in\"\r\n")));
  Open(u"Entry");
  int boxes = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kBox) return;
    if (++boxes == 1) {
      PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
      PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
    }
    Reply(YesAnswer(counter));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "a box was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(Answers(), (std::vector<std::string>{"out", "in", "out"}));
  EXPECT_EQ(boxes, 2);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The network flaps five times while OutOfRange's box waits: each InRange
// runs at once, each OutOfRange is kept in place of the one before, and only
// the newest runs once the box returns: two boxes in all, and the
// application's last notice is the true one (out).
TEST_F(RangeNotices, AFlappingNetworkCostsTheUserAtMostOneMoreBox) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db,
                           u"  App.LogError \"Range\", \"answered out\"\r\n"
                           u"  App.MsgBox \"Leaving the network\", 4, 2\r\n",
                           u"  App.LogError \"Range\", \"answered in\"\r\n")));
  Open(u"Entry");
  int boxes = 0;
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kBox) return;
    if (++boxes == 1) {
      for (int flap = 0; flap < 5; ++flap) {
        PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
        PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
      }
    }
    Reply(YesAnswer(counter));
  };
  EXPECT_TRUE(NetworkLostAndAnswered()) << "a box was left unanswerable";
  m_sink->onEcho = nullptr;
  EXPECT_EQ(boxes, 2);
  const std::vector<std::string> answers = Answers();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back(), "out");
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "out"), 2);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The host suspends and resumes data collection while the script's own box
// waits (the suspension's box is never shown over it): the script's box
// stays for the user, whose answer is the one the script gets.
TEST_F(RangeNotices, ResumedCollectionLeavesTheScriptsBoxToTheUser) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(db, u"  App.LogError \"Range\", \"answered \" & App.MsgBox(\"Leaving the network\", 4, 2)\r\n")));
  Open(u"Entry");
  int boxes = 0;
  static std::function<void()> s_answer;  // the user's, a while after the resumption
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) != Asked::kBox || ++boxes > 1) return;
    SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 1, 0);
    SendMessageW(Window(), EngineMessage(kSysMsgSuspendCollection), 0, 0);
    s_answer = [this, counter] { Reply(YesAnswer(counter)); };
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 1000, [](HWND, UINT, UINT_PTR, DWORD) {
    if (s_answer) std::exchange(s_answer, nullptr)();
  });
  EXPECT_TRUE(NetworkLostAndAnswered()) << "the box was left unanswerable";
  KillTimer(nullptr, timer);
  s_answer = nullptr;
  m_sink->onEcho = nullptr;
  EXPECT_EQ(Answers(), (std::vector<std::string>{"6"}));
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(env->m_bSuspended);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

namespace {

// The local database connector, found through the registry as the engine finds it.
class LogOnNotices : public RangeNotices {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK); }
};

}  // namespace

// A System event logs on to the transaction database: the connector's answer
// comes as a notice of its own while the event's notice is still being worked
// through, and the log-on takes it instead of waiting out its time.
TEST_F(LogOnNotices, DBLogOnFromANoticeTakesTheConnectorsAnswer) {
  CreateDirectoryW(u"\\data", nullptr);
  sqlite3* file = nullptr;  // the transaction database the connection opens
  ASSERT_EQ(sqlite3_open(vx::DeviceToLinuxPath(u"\\data\\notice.db").c_str(), &file), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(file, "create table Counts (Item text)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(file);
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"DataConn0", appdb::LocalDbConnection(u"Tran", u"\\data\\notice.db"));
  ASSERT_TRUE(Start(Asking(db, u"  App.LogError \"Range\", \"answered \" & DB.LogOn(\"Tran\")\r\n")));
  Open(u"Entry");
  EXPECT_TRUE(NetworkLostAndAnswered());
  EXPECT_EQ(Answers(), (std::vector<std::string>{"True"}));
}

namespace {

// A local database file at a device path, its table Counts holding `rows` items.
void CountsFile(const char16_t* path, int rows) {
  CreateDirectoryW(u"\\data", nullptr);
  // Made afresh: other tests of the program keep files of the same name (the form tests' stock file).
  std::remove(vx::DeviceToLinuxPath(path).c_str());
  sqlite3* file = nullptr;
  ASSERT_EQ(sqlite3_open(vx::DeviceToLinuxPath(path).c_str(), &file), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(file, "create table Counts (Item text)", nullptr, nullptr, nullptr), SQLITE_OK);
  for (int i = 0; i < rows; ++i)
    sqlite3_exec(file, ("insert into Counts values ('item " + std::to_string(i) + "')").c_str(), nullptr, nullptr,
                 nullptr);
  sqlite3_close(file);
}

// A form record whose prompt `name` carries the default macros given.
std::u16string WithDefaults(std::u16string record, const std::u16string& name, const std::u16string& macros) {
  const std::u16string bare = u"1\x02" + name + u"\x02" u"1\x01";
  const size_t at = record.find(bare);
  if (at != std::u16string::npos) record.replace(at, bare.size(), u"1\x02" + name + u"\x02" u"1\x02" + macros + u"\x01");
  return record;
}

// Code fills itself from a pick list of its default macro: two entries on
// "Pick", none on "Empty" (which shows the "No list data" box instead).
// "Other" is the form an event calls meanwhile.
appdb::AppDbBuilder& MacroForms(appdb::AppDbBuilder& db) {
  db.Form(u"Pick", WithDefaults(appdb::FormRecord(u"Pick", u"Pick", {{1, u"Code"}, {1, u"Qty"}}), u"Code",
                                u"@LIST,Choose,A,B"))
      .Form(u"Empty", WithDefaults(appdb::FormRecord(u"Empty", u"Empty", {{1, u"Code"}, {1, u"Qty"}}), u"Code",
                                   u"@LIST,Choose"))
      .Form(u"Other", appdb::FormRecord(u"Other", u"Other", {{1, u"Lot"}}));
  return db;
}

// What the form "Pick" holds for Code: on the form while it is current, else
// what leaving it saved. Empty unless something was written into it.
std::string PickedCode(CmEnvironment& env) {
  CstrBuf value;
  if (CstrBuf(env.m_pForms->FormName()).Equals(u"Pick", false))
    value.SetText(env.m_pForms->GetFieldValue(1));
  else
    env.m_Values.GetValue(u"Pick", u"Code", value);
  return Utf16ToUtf8(value.GetText());
}

}  // namespace

// Each log-on waits for its own connection's answer. The network goes: the
// System event logs on to one connection; the network comes back while that
// log-on waits, and the event for it logs on to another, whose wait takes
// the first one's answer off the queue. A path that cannot open stays False
// and a good one True, nested either way.
TEST_F(LogOnNotices, ANestedLogOnOfAnotherConnectionTakesOnlyItsOwnAnswer) {
  ASSERT_NO_FATAL_FAILURE(CountsFile(u"\\data\\good1.db", 0));
  ASSERT_NO_FATAL_FAILURE(CountsFile(u"\\data\\good2.db", 0));
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"DataConn1", appdb::LocalDbConnection(u"Good1", u"\\data\\good1.db"))
      .Object(kObjSysFile, u"DataConn2", appdb::LocalDbConnection(u"Good2", u"\\data\\good2.db"))
      .Object(kObjSysFile, u"DataConn3", appdb::LocalDbConnection(u"Bad", u"\\no such folder\\deeper\\bad.db"));
  ASSERT_TRUE(Start(Plain(db).Module(
      u"Vexlo.bas",
      u"Dim round\r\nSub Vexlo_OutOfRange()\r\n  round = round + 1\r\n  Dim name\r\n"
      u"  If round = 1 Then name = \"Good1\" Else name = \"Bad\"\r\n"
      u"  App.LogError \"Range\", \"answered outer \" & name & \" \" & DB.LogOn(name)\r\nEnd Sub\r\n"
      u"Sub Vexlo_InRange()\r\n  If round = 0 Then Exit Sub\r\n  Dim name\r\n"
      u"  If round = 1 Then name = \"Bad\" Else name = \"Good2\"\r\n"
      u"  App.LogError \"Range\", \"answered inner \" & name & \" \" & DB.LogOn(name)\r\nEnd Sub\r\n")));
  Open(u"Entry");
  for (int round = 0; round < 2; ++round) {
    // Queued first, taken at the outer log-on's wait.
    PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    EXPECT_TRUE(NetworkLostAndAnswered());
  }
  EXPECT_EQ(Answers(), (std::vector<std::string>{"inner Bad False", "outer Good1 True", "inner Good2 True",
                                                 "outer Bad False"}));
}

// The errors of a call are the ones it reported. A 300-row read pumps the
// engine's messages every 100 rows; an event that comes in there fails: the
// network notice's System event, whose DB.LogOff fails (the connection was
// never logged on), or the failed call of an event the re-entry injector
// gives at those pumps (narrowed to it). Either way the read still answers 0
// with its 300 rows and no error of its own, a pick list gets its 300 rows
// likewise, and the System event hears its own failure.
struct FailingEvent {
  const char* name;
  bool injected;  // the injector's failed call, else the network notice's System event
  const char16_t* file;  // the rows' file, one of each row's own
  std::vector<std::string> answers;
};

class EventFailureAtAReadsPump : public LogOnNotices, public ::testing::WithParamInterface<FailingEvent> {
 protected:
  void SetUp() override {
    if (GetParam().injected && vxtest::Injected()) GTEST_SKIP() << "the row turns the injector on for its event itself";
    // On before the engine's window is made: the window registers what can reach it.
    if (GetParam().injected) vx::reentry::Start(47, "an event's failed call");
    LogOnNotices::SetUp();
  }
  void TearDown() override {
    LogOnNotices::TearDown();
    if (GetParam().injected) vx::reentry::Stop();
  }
};

TEST_P(EventFailureAtAReadsPump, IsNotTheReads) {
  const FailingEvent& road = GetParam();
  ASSERT_NO_FATAL_FAILURE(CountsFile(road.file, 300));
  appdb::AppDbBuilder db;
  db.Object(kObjSysFile, u"DataConn1", appdb::LocalDbConnection(u"Stock", road.file))
      .Object(kObjSysFile, u"DataConn2", appdb::LocalDbConnection(u"Other", u"\\data\\other.db"))
      .Form(u"Entry", appdb::FormRecord(u"Entry", u"Entry", {{1, u"Code"}, {1, u"Qty"}}),
            u"Private Sub Form_Load()\r\n  Dim c, r\r\n  DB.Execute \"select Item from Counts where 0\", c, r\r\n"
            u"End Sub\r\n"
            u"Private Sub Form_OnFkey(Fkey)\r\n  Dim c, r, n, l\r\n  reading = True\r\n  If Fkey = 2 Then\r\n"
            u"    n = DB.Execute(\"select Item from Counts\", c, r)\r\n    reading = False\r\n"
            u"    App.LogError \"Read\", \"answered read \" & n & \" \" & DB.Count(r) & \" \" & SysErr.Count\r\n"
            u"  Else\r\n    l = DB.MakeList(\"select Item from Counts\")\r\n    reading = False\r\n"
            u"    App.LogError \"Read\", \"answered list \" & DCount(LField(l, Chr(4), 1), Chr(1)) & \" \" & "
            u"SysErr.Count\r\n  End If\r\nEnd Sub\r\n")
      .Module(u"Vexlo.bas", u"Public reading\r\nSub Vexlo_InRange()\r\n  If Not reading Then Exit Sub\r\n"
                            u"  Dim ok\r\n  ok = DB.LogOff(\"Other\")\r\n"
                            u"  App.LogError \"Range\", \"answered event \" & ok & \" \" & SysErr.Count\r\nEnd Sub\r\n");
  ASSERT_TRUE(Start(db));
  Open(u"Entry");  // Form_Load opens the connection: the read below pumps only at its rows
  const size_t injectedBefore = vx::reentry::ThreadLog().size();
  for (BYTE key : {0x71, 0x72}) {  // F2 reads the rows, F3 makes the pick list
    if (!road.injected) PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    vx::reentry::CallUnderWay handling;  // the client's record handled as the engine's window handles it
    Input(KeyRecord(true, key));
  }
  EXPECT_EQ(Answers(), road.answers) << road.name;
  if (road.injected)
    EXPECT_GT(vx::reentry::ThreadLog().size(), injectedBefore) << "the failed call came at the pumps of the reads";
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EventFailureAtAReadsPump,
    ::testing::Values(FailingEvent{"a System event's DB.LogOff", false, u"\\data\\stock.db",
                                   {"event False 1", "read 0 300 0", "event False 1", "list 300 0"}},
                      FailingEvent{"the injector's failed call", true, u"\\data\\stock2.db", {"read 0 300 0", "list 300 0"}}),
    [](const ::testing::TestParamInfo<FailingEvent>& info) {
      return info.param.injected ? std::string("InjectedFailedCall") : std::string("SystemEventsLogOff");
    });

namespace {

constexpr int kWalkRows = 300;  // three pumps of the connector in a walk of the rows

// Runs statements on the stock file (connection 1, "Stock", which the
// connector serves); the first column of the last row, as text.
std::string OnStock(const std::string& sql, const char16_t* file = u"\\data\\walk.db") {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(vx::DeviceToLinuxPath(file).c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, sql.c_str(),
                   [](void* o, int, char** v, char**) {
                     *static_cast<std::string*>(o) = v[0] ? v[0] : "";
                     return 0;
                   },
                   &out, nullptr) != SQLITE_OK)
    out = "failed";
  sqlite3_close(db);
  return out;
}

// The queues as a move finds them: Q holds kWalkRows items, P none (or,
// when `clash`, one of Q's numbers), Notes nothing.
bool QueuesBeforeAMove(bool clash) {
  const std::string n = std::to_string(kWalkRows);
  return OnStock("delete from Q; delete from P; delete from Notes; insert into Q select * from T;" +
                 (clash ? "insert into P values (" + n + ", 'there before');" : std::string())) == "";
}

// The application over the stock file: a form that reads once (so that the
// connection is open before the notices come) and the forms that walk the
// rows, each logging what it got; the System events run `event` when the
// network goes or comes back.
class ConnectorNotices : public LogOnNotices {
 protected:
  bool StartWalks(const std::u16string& event) {
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(vx::DeviceToLinuxPath(u"\\data\\walk.db").c_str());
    if (OnStock("create table T (SeqNo int primary key, Record text); create table Notes (Text text);"
                "create table Q (SeqNo int primary key, Record text); create table P (SeqNo int primary key, Record text);"
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                std::to_string(kWalkRows) + ") insert into T select i, 'row ' || i from n;") != "")
      return false;
    appdb::AppDbBuilder db;
    db.Object(kObjSysFile, u"DataConn1", appdb::LocalDbConnection(u"Stock", u"\\data\\walk.db"));
    auto form = [&db](const char16_t* name, const std::u16string& load) {
      db.Form(name, appdb::FormRecord(name, name, {{1, u"Code"}}),
              u"Private Sub Form_Load()\r\n  Dim c, r, l\r\n" + load + u"End Sub\r\n");
    };
    form(u"Warm", u"  DB.Execute \"select count(*) from T\", c, r\r\n");
    form(u"Execute", u"  l = DB.Execute(\"select SeqNo, Record from T order by SeqNo\", c, r)\r\n"
                     u"  App.LogError \"Range\", \"answered execute \" & l & \" \" & DB.Count(r)\r\n");
    form(u"MakeList", u"  l = DB.MakeList(\"select Record from T order by SeqNo\")\r\n"
                      u"  If InStr(l, ChrW(4)) > 0 Then l = Left(l, InStr(l, ChrW(4)) - 1)\r\n"
                      u"  App.LogError \"Range\", \"answered list \" & DB.Count(l)\r\n");
    form(u"Move", u"  App.LogError \"Range\", \"answered move \" & TM.MoveQueue(\"1.Q\", \"1.P\")\r\n");
    if (!Start(Asking(db, event, event))) return false;
    Open(u"Warm");
    return env->m_nDisplayMode == 1;
  }
  // The network goes (then comes back, then goes...) while the form loads:
  // the notice is taken at the connector's pump.
  void LoadWithNotice(const char16_t* form) {
    PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), m_nextLeft ? kRangeLeft : kRangeEntered, 0);
    m_nextLeft = !m_nextLeft;
    EXPECT_TRUE(OpenAnswered(form));
  }

 private:
  bool m_nextLeft = true;
};

}  // namespace

// A list or a read of 300 rows while the network's notice runs a System event
// that reads the same connection (DB.Execute with rows, DB.MakeList): the
// event gets its row, and the form's read gets every row with success.
TEST_F(ConnectorNotices, AReadOfTheSameConnectionInAnEventAtTheReadsPumpLeavesItWhole) {
  ASSERT_TRUE(StartWalks(u"  Dim c, r\r\n  DB.Execute \"select Record from T where SeqNo = 7\", c, r\r\n"
                         u"  App.LogError \"Range\", \"answered event \" & r & \" \" & "
                         u"(InStr(DB.MakeList(\"select Record from T where SeqNo = 8\"), \"row 8\") > 0)\r\n"));
  LoadWithNotice(u"Execute");
  LoadWithNotice(u"MakeList");
  const std::string all = std::to_string(kWalkRows);
  std::vector<std::string> reads;
  size_t events = 0;  // more than two when the re-entry injector brings notices of its own
  for (const std::string& answer : Answers()) {
    if (answer.rfind("event ", 0) != 0) {
      reads.push_back(answer);
      continue;
    }
    EXPECT_EQ(answer, "event row 7 True");
    ++events;
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"execute 0 " + all, "list " + all}));
  EXPECT_GE(events, 2u);
}

// A queue move of 300 items while the network's notice runs a System event
// that inserts a row on the same connection: the insert would land inside
// the move's transaction, and a move that then fails would roll it back
// after it was answered as written. It is refused with an error the event
// sees, nothing of it is written, and the move keeps or leaves its items
// whole.
TEST_F(ConnectorNotices, AnInsertInAnEventAtAQueueMovesPumpIsRefusedWithAnError) {
  const std::u16string event =
      u"  App.LogError \"Range\", \"answered event \" & DB.Execute(\"insert into Notes values ('event')\") & \" \" & "
      u"(InStr(SysErr.Description, \"transaction of a call still under way\") > 0)\r\n";
  struct Case {
    const char* name;
    bool clash;  // the destination holds an item of the source's number: the move fails
    const char* move;
    const char* left;  // the items left in Q, and those in P
    const char* moved;
  } cases[] = {{"a move that succeeds", false, "move True", "0", "300"},
               {"a move that fails", true, "move False", "300", "1"}};
  ASSERT_TRUE(StartWalks(event));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QueuesBeforeAMove(c.clash));
    const size_t before = Answers().size();
    LoadWithNotice(u"Move");
    const std::vector<std::string> answers = Answers();
    EXPECT_EQ(std::vector<std::string>(answers.begin() + static_cast<std::ptrdiff_t>(std::min(before, answers.size())), answers.end()),
              (std::vector<std::string>{"event 3 True", c.move}));
    EXPECT_EQ(OnStock("select count(*) from Notes"), "0");
    EXPECT_EQ(OnStock("select count(*) from Q"), c.left);
    EXPECT_EQ(OnStock("select count(*) from P"), c.moved);
  }
}

// The network comes back while a list waits for the user, and InRange calls
// a form or moves to another prompt: the list ends without the person's
// answer, so the script's App.ShowList gets "" and a default macro's list
// writes nothing into its field; the action is taken once the list is gone.
TEST_F(RangeNotices, AListAnEventsActionEndsAnswersNothingAndTheActionFollows) {
  const struct {
    const char* name;
    bool macro;  // the default macro's list, else the script's App.ShowList in OutOfRange
    const char16_t* action;
    const char* form;
    LONG prompt;
  } cases[] = {
      {"App.ShowList, a form called", false, u"  App.CallForm \"Other\"\r\n", "Other", 1},
      {"App.ShowList, another prompt", false, u"  App.PromptNo = 2\r\n", "Entry", 2},
      {"@LIST, a form called", true, u"  App.CallForm \"Other\"\r\n", "Other", 1},
      {"@LIST, another prompt", true, u"  App.PromptNo = 2\r\n", "Pick", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    appdb::AppDbBuilder db;
    const std::u16string ask = u"  App.LogError \"Range\", \"answered \" & App.ShowList(\"A\" & ChrW(2) & \"Apple\" & "
                               u"ChrW(1) & \"B\" & ChrW(2) & \"Banana\")\r\n";
    ASSERT_TRUE(Start(Asking(MacroForms(db), c.macro ? u"" : ask, c.action)));
    int lists = 0;
    m_sink->onEcho = [&](const Bytes& p) {
      BYTE counter = 0;
      if (AskedBy(p, counter) == Asked::kList && ++lists == 1)
        PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
    };
    if (c.macro) {
      SendMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
      EXPECT_TRUE(OpenAnswered(u"Pick")) << "the list was left waiting";
    } else {
      Open(u"Entry");
      EXPECT_TRUE(NetworkLostAndAnswered()) << "the list was left waiting";
      EXPECT_EQ(Answers(), (std::vector<std::string>{""}));
    }
    m_sink->onEcho = nullptr;
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(Utf16ToUtf8(env->m_pForms->FormName()), c.form);
    EXPECT_EQ(env->m_nCurrentPrompt, c.prompt);
    if (c.macro) EXPECT_EQ(PickedCode(*env), "");
    EXPECT_EQ(env->m_nDisplayMode, 1);
  }
}

// A default macro's list has no entries and shows its "No list data" box;
// the network comes back meanwhile and InRange calls a form. The box takes
// the user's answer and ends, the macro ends on the form it was run for, and
// then the form is called.
TEST_F(RangeNotices, AFormCalledWhileAMacrosNoListDataBoxWaitsComesAfterTheBox) {
  appdb::AppDbBuilder db;
  ASSERT_TRUE(Start(Asking(MacroForms(db), u"", u"  App.CallForm \"Other\"\r\n")));
  SendMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
  std::vector<std::string> seen;  // the box, and the form name each build record carries
  m_sink->onEcho = [&](const Bytes& p) {
    BYTE counter = 0;
    if (AskedBy(p, counter) == Asked::kBox) {
      seen.push_back("box");
      PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), kRangeEntered, 0);
      Reply(YesAnswer(counter));
      return;
    }
    for (const char* form : {"Empty", "Other"}) {
      Bytes build = {'0'};
      String(build, form);
      if (std::search(p.begin(), p.end(), build.begin(), build.end()) != p.end()) seen.push_back(form);
    }
  };
  EXPECT_TRUE(OpenAnswered(u"Empty")) << "the box was left waiting";
  for (int i = 0; i < 5; ++i) Tick();
  m_sink->onEcho = nullptr;
  EXPECT_FALSE(env->m_MsgBox.Busy());
  EXPECT_EQ(Utf16ToUtf8(env->m_pForms->FormName()), "Other");
  EXPECT_EQ(env->m_nDisplayMode, 1);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "Empty");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "box"), 1);
  EXPECT_EQ(seen.back(), "Other");
  // Once the box was there, nothing of the called form came before its end.
  auto box = std::find(seen.begin(), seen.end(), "box");
  EXPECT_EQ(std::count(seen.begin(), box, "Other"), 0);
}

namespace {

constexpr const char16_t* kLevelsFile = u"\\data\\levels.db";
constexpr const char16_t* kOtherFile = u"\\data\\levels2.db";

// The body of a form that begins a transaction on Stock, writes T1, makes a
// call that pumps (`call`), ends the transaction (`end`) and writes T2 after
// it, and logs what each answered.
std::u16string InLevel(const std::u16string& call, const std::u16string& end) {
  return u"  Dim c, r, b, i, e, n\r\n  b = DB.BeginTrans(\"Stock\")\r\n"
         u"  i = DB.Execute(\"insert into T values ('T1')\")\r\n  underWay = True\r\n" + call +
         u"  underWay = False\r\n  e = DB." + end + u"(\"Stock\")\r\n"
         u"  n = DB.Execute(\"insert into T values ('T2')\")\r\n"
         u"  App.LogError \"Range\", \"answered outer \" & b & \" \" & i & \" \" & e & \" \" & n\r\n";
}

// An enterprise connection (JD Edwards Enterprise One) by source name.
std::u16string EnterpriseConnection(const char16_t* source) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, 5);
  rec.SetInt(CDBConnRecord::kSubtype, 31);
  rec.SetField(CDBConnRecord::kSourceName, source);
  return rec.GetText();
}

inline constexpr CLSID kErpDoubleClsid = "5E2A7C31-0500-4442-4C77-0000000000F3"_guid;

// "Stock" and "Mirror" on one file, "Dst" on another, each with a queue of
// five items (Src, and Dst), and 300 rows to read (R): a form per road with
// the body given; the System events run `event` while a form's call is
// under way (while it sets underWay).
class ScriptLevels : public LogOnNotices {
 protected:
  // "Jde" is served by the enterprise connector's double, which answers a log-on at once.
  void SetUp() override {
    LogOnNotices::SetUp();
    m_erpFactory = vx::ComPtr<connectortest::ThreadFactory>::Adopt(new connectortest::ThreadFactory(
        [] { return static_cast<IDispatch*>(static_cast<IioERP*>(new connectortest::ErpDouble())); }));
    m_erp = std::make_unique<connectortest::ConnectorRegistration>(u"VexloDataC", kErpDoubleClsid, m_erpFactory.Get());
  }
  void TearDown() override {
    LogOnNotices::TearDown();
    m_erp.reset();
    m_erpFactory.Reset();
  }
  bool StartLevels(const std::u16string& event, const std::vector<std::pair<std::u16string, std::u16string>>& forms,
                   const std::u16string& globals = u"") {
    CreateDirectoryW(u"\\data", nullptr);
    const std::string queue = "(SeqNo int primary key, Record text);"
                              "with recursive n(i) as (select 1 union all select i + 1 from n where i < 5) ";
    for (const char16_t* file : {kLevelsFile, kOtherFile}) std::remove(vx::DeviceToLinuxPath(file).c_str());
    if (OnStock("create table T (Text text); create table R (SeqNo int); create table Src " + queue +
                    "insert into Src select i, 'item ' || i from n;"
                    "create table Bad (SeqNo int primary key, Record text);"
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 450) "
                    "insert into Bad select i, case i when 150 then '{bad' else '{}' end from n;"
                    "alter table Bad add column Checked as (json(Record));"
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(kWalkRows) + ") insert into R select i from n;",
                kLevelsFile) != "" ||
        OnStock("create table Dst " + queue + "insert into Dst select 100 + i, 'item ' || i from n;"
                "create table Taken (SeqNo int primary key, Record text, Checked text);",
                kOtherFile) != "")
      return false;
    appdb::AppDbBuilder db;
    db.Object(kObjSysFile, u"DataConn0", appdb::LocalDbConnection(u"Tran", kLevelsFile))
        .Object(kObjSysFile, u"DataConn1", appdb::LocalDbConnection(u"Stock", kLevelsFile))
        .Object(kObjSysFile, u"DataConn2", appdb::LocalDbConnection(u"Mirror", kLevelsFile))
        .Object(kObjSysFile, u"DataConn3", appdb::LocalDbConnection(u"Dst", kOtherFile))
        .Object(kObjSysFile, u"DataConn4", EnterpriseConnection(u"Jde"));
    db.Form(u"Warm", appdb::FormRecord(u"Warm", u"Warm", {{1, u"Code"}}),
            u"Private Sub Form_Load()\r\n  Dim c, r\r\n  DB.Execute \"select count(*) from T\", c, r\r\n"
            u"  DB.LogOn \"Mirror\"\r\n  DB.Execute \"select count(*) from Dst\", c, r\r\nEnd Sub\r\n");
    for (const auto& [name, body] : forms)
      db.Form(name, appdb::FormRecord(name, name, {{1, u"Code"}}),
              u"Private Sub Form_Load()\r\n" + body + u"End Sub\r\n");
    const std::u16string body = u"  If Not underWay Then Exit Sub\r\n  Dim b, x, e\r\n  b = \"-\"\r\n  x = \"-\"\r\n" +
                                event + u"  App.LogError \"Range\", \"answered event \" & b & \" \" & x & \" \" & e\r\n";
    db.Module(u"Vexlo.bas", u"Public underWay\r\n" + globals + u"Sub Vexlo_OutOfRange()\r\n" + body +
                                u"End Sub\r\nSub Vexlo_InRange()\r\n" + body + u"End Sub\r\n");
    // Warm logs Mirror on, which waits for the connector's answer on the clock.
    return Start(db) && OpenAnswered(u"Warm") && env->m_nDisplayMode == 1;
  }
  // The network goes (or comes back) while the form loads: the notice is
  // taken at the pump of the form's call.
  void LoadWithNotice(const char16_t* form) {
    PostMessageW(Window(), EngineMessage(kSysMsgNetworkRange), m_nextLeft ? kRangeLeft : kRangeEntered, 0);
    m_nextLeft = !m_nextLeft;
    EXPECT_TRUE(OpenAnswered(form));
  }
  // What the file holds in T, in order, joined by spaces; the table emptied.
  static std::string TakeRows() {
    const std::string rows = OnStock("select coalesce(group_concat(Text, ' '), '') from (select Text from T order by rowid)",
                                     kLevelsFile);
    OnStock("delete from T", kLevelsFile);
    return rows;
  }
  // `rows` once for each of `runs`, joined by spaces.
  static std::string Repeated(const std::string& rows, size_t runs) {
    std::string out;
    for (size_t i = 0; i < runs; ++i) out += (i ? " " : "") + rows;
    return out;
  }
  // The answers of the events and of the form since `from`: the events' own
  // (more than one when the re-entry injector brings notices of its own)
  // checked against `event`, the form's returned.
  std::vector<std::string> OuterAnswers(size_t from, const std::string& event) {
    std::vector<std::string> outer;
    const std::vector<std::string> all = Answers();
    size_t events = 0;
    for (size_t i = std::min(from, all.size()); i < all.size(); ++i) {
      if (all[i].rfind("event ", 0) == 0) {
        EXPECT_EQ(all[i], "event " + event);
        ++events;
      } else {
        outer.push_back(all[i]);
      }
    }
    EXPECT_GE(events, 1u);
    return outer;
  }

 private:
  bool m_nextLeft = true;
  vx::ComPtr<connectortest::ThreadFactory> m_erpFactory;
  std::unique_ptr<connectortest::ConnectorRegistration> m_erp;
};

}  // namespace

// A form's transaction reads 300 rows; at the read's pump a System event
// begins, writes and ends its own transaction on the same connection, or
// rolls back from its error handler. Its begin fails (the connection is in
// the form's transaction), its write and its end are refused with errors it
// sees, and the form's level stays whole: its commit keeps T1, and T2,
// written after it, reaches the file.
TEST_F(ScriptLevels, AnEventsEndOfTransactionAtAReadsPumpLeavesTheScriptsLevel) {
  const char16_t* read = u"  DB.Execute \"select SeqNo from R\", c, r\r\n";
  struct Road {
    const char* name;
    const char16_t* event;
    const char* told;  // the event's begin, its write, its end
    const char16_t* call;  // the form's call at whose pump the event runs
  } roads[] = {
      {"begin, write, commit",
       u"  b = DB.BeginTrans(\"Stock\")\r\n  x = DB.Execute(\"insert into T values ('E')\")\r\n"
       u"  e = DB.CommitTrans(\"Stock\")\r\n",
       "False 3 False", read},
      {"write, rollback on its failure",
       u"  x = DB.Execute(\"insert into T values ('E')\")\r\n  If x <> 0 Then e = DB.RollbackTrans(\"Stock\")\r\n",
       "- 3 False", read},
      {"a begin that failed, then rollback",
       u"  b = DB.BeginTrans(\"Stock\")\r\n  If Not b Then e = DB.RollbackTrans(\"Stock\")\r\n", "False - False", read},
      {"begin, write, commit at a log-on's wait",
       u"  b = DB.BeginTrans(\"Stock\")\r\n  x = DB.Execute(\"insert into T values ('E')\")\r\n"
       u"  e = DB.CommitTrans(\"Stock\")\r\n",
       "False 3 False", u"  DB.LogOn \"Mirror\"\r\n"},
      {"rollback at a log-off's wait", u"  e = DB.RollbackTrans(\"Stock\")\r\n", "- - False",
       u"  DB.LogOff \"Mirror\"\r\n"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    TearDown();
    SetUp();
    ASSERT_TRUE(StartLevels(road.event, {{u"Read", InLevel(road.call, u"CommitTrans")}}));
    const size_t before = Answers().size();
    LoadWithNotice(u"Read");
    // The form runs once, or again for each load the re-entry injector brings: each run alike.
    const std::vector<std::string> outer = OuterAnswers(before, road.told);
    EXPECT_EQ(outer, std::vector<std::string>(std::max<size_t>(outer.size(), 1), "outer True 0 True 0"));
    EXPECT_EQ(TakeRows(), Repeated("T1 T2", outer.size()));
  }
}

// A form's transaction logs a connection on or off (DB.LogOn, DB.LogOff,
// ERP.LogOn), sleeps (App.Sleep) or waits for the device's answer
// (Device.GetGPSInfo, which no device answers here), and a System event at
// the wait's pump writes on the transaction's connection: the write is
// refused with an error it sees, since the form's rollback would take it
// back; the rollback leaves neither T1 nor the event's row, and T2 after it
// reaches the file.
TEST_F(ScriptLevels, AnEventsWriteAtALogOnsWaitIsRefusedWithAnError) {
  ASSERT_TRUE(StartLevels(u"  x = DB.Execute(\"insert into T values ('E')\")\r\n  e = SysErr.Count\r\n",
                          {{u"LogOn", InLevel(u"  DB.LogOn \"Mirror\"\r\n", u"RollbackTrans")},
                           {u"LogOff", InLevel(u"  DB.LogOff \"Mirror\"\r\n", u"RollbackTrans")},
                           {u"ErpLogOn", InLevel(u"  ERP.LogOn \"Jde\", \"ann\", \"pw\"\r\n", u"RollbackTrans")},
                           {u"Sleep", InLevel(u"  App.Sleep 1\r\n", u"RollbackTrans")},
                           {u"Gps", InLevel(u"  Device.GetGPSInfo\r\n", u"RollbackTrans")}}));
  for (const char16_t* form : {u"LogOn", u"LogOff", u"ErpLogOn", u"Sleep", u"Gps"}) {
    SCOPED_TRACE(Utf16ToUtf8(form));
    const size_t before = Answers().size();
    LoadWithNotice(form);
    const std::vector<std::string> outer = OuterAnswers(before, "- 3 1");
    EXPECT_EQ(outer, std::vector<std::string>(std::max<size_t>(outer.size(), 1), "outer True 0 True 0"));
    EXPECT_EQ(TakeRows(), Repeated("T2", outer.size()));
  }
}

// A System event moves a queue between two connections while a form reads
// 300 rows through Mirror, which shares Stock's file: the side on that file
// cannot take it for writing until the read has ended, which it cannot do
// before the event returns. The move is told it failed long before the
// file's busy time-out (the device frozen meanwhile), and each item stands in
// exactly one queue; with no read under way the same move goes through.
TEST_F(ScriptLevels, AQueueMoveAtAReadsPumpOnTheSameFileLeavesEachItemInOneQueue) {
  auto form = [](const char16_t* from, const char16_t* to, bool read, const char16_t* through = u"Mirror") {
    const std::u16string move = u"  moveFrom = \"" + std::u16string(from) + u"\"\r\n  moveTo = \"" + to + u"\"\r\n";
    return move + (read ? u"  Dim c, r\r\n  DB.UseDataSource \"" + std::u16string(through) + u"\"\r\n  underWay = True\r\n"
                          u"  DB.Execute \"select SeqNo from R\", c, r\r\n  underWay = False\r\n"
                          u"  DB.UseDataSource \"\"\r\n  App.LogError \"Range\", \"answered read \" & DB.Count(r)\r\n"
                        : std::u16string(u"  underWay = True\r\n  Vexlo_InRange\r\n  underWay = False\r\n"));
  };
  ASSERT_TRUE(StartLevels(u"  x = TM.MoveQueue(moveFrom, moveTo)\r\n  e = (SysErr.Count > 0)\r\n",
                          {{u"SrcRead", form(u"Stock.Src", u"Dst.Dst", true)},
                           {u"DstRead", form(u"Dst.Dst", u"Stock.Src", true)},
                           {u"Plain", form(u"Stock.Src", u"Dst.Dst", false)},
                           {u"SameRead", form(u"Stock.Src", u"Dst.Dst", true, u"Stock")}},
                          u"Public moveFrom, moveTo\r\n"));
  struct Road {
    const char* name;
    const char16_t* form;
    const char* told;  // the move's answer, whether an error was listed
    const char* src;   // the items in Src and in Dst afterwards
    const char* dst;
  } roads[] = {
      {"source on the file being read", u"SrcRead", "False True", "5", "5"},
      {"destination on the file being read", u"DstRead", "False True", "5", "5"},
      {"no read under way", u"Plain", "True False", "0", "10"},
      {"source's own connection reading", u"SameRead", "True False", "0", "10"},
  };
  const std::string other = vx::DeviceToLinuxPath(kOtherFile);
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const size_t before = Answers().size();
    const auto start = std::chrono::steady_clock::now();
    LoadWithNotice(road.form);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(CSQLiteConn::kBusyTimeout)) << "the move waited out the busy time-out";
    const std::vector<std::string> answers = Answers();
    ASSERT_GT(answers.size(), before);
    EXPECT_EQ(answers[before], std::string("event - ") + road.told);
    // The form's read is not cut by what its pump ran.
    for (size_t i = before; i < answers.size(); ++i)
      if (answers[i].rfind("read ", 0) == 0) EXPECT_EQ(answers[i], "read " + std::to_string(kWalkRows));
    EXPECT_EQ(OnStock("select count(*) from Src", kLevelsFile), road.src);
    EXPECT_EQ(OnStock("select count(*) from Dst", kOtherFile), road.dst);
    EXPECT_EQ(OnStock("attach database '" + other + "' as o; select count(*) from (select SeqNo from Src intersect "
                      "select SeqNo from o.Dst)",
                      kLevelsFile),
              "0");
    // The queues as they were, for the next road.
    OnStock("attach database '" + other + "' as o; delete from Src where SeqNo > 100; delete from o.Dst where "
            "SeqNo < 100; insert or ignore into Src select i, 'item ' || i from (select 1 as i union select 2 union "
            "select 3 union select 4 union select 5); insert or ignore into o.Dst select 100 + i, 'item ' || i from "
            "(select 1 as i union select 2 union select 3 union select 4 union select 5);",
            kLevelsFile);
  }
}

// Every walk over rows that a script starts, against a row that cannot be
// read (its JSON is damaged: row 150 of 450) and against its statement
// aborted at its pump (a System event on the same connection begins a
// transaction, makes a table and rolls back): each answers a failure and no
// rows, never the rows before the failure as if they were all; a queue move
// takes nothing out of its source.
TEST_F(ScriptLevels, AWalkThatFailsPartWayAnswersAFailureAndNoRows) {
  const std::u16string select = u"select SeqNo, Record, Checked from ";
  struct Walker {
    const char* name;
    const char16_t* source;  // the connection the walk runs on
    std::u16string walk;     // sets failed and rows
  } walkers[] = {
      {"DB.Execute", u"Stock", u"  n = DB.Execute(\"" + select + u"\" & table, c, r)\r\n  failed = (n <> 0)\r\n"
                               u"  rows = DB.Count(r)\r\n"},
      {"DB.MakeList", u"Stock", u"  l = DB.MakeList(\"" + select + u"\" & table)\r\n  failed = (l = \"\")\r\n"
                                u"  rows = DB.Count(l)\r\n"},
      {"TM.GetItemsEx", u"Tran", u"  failed = Not TM.GetItemsEx(\"" + select + u"\" & table, items)\r\n"
                                 u"  rows = items.RowCount\r\n"},
  };
  struct Fault {
    const char* name;
    const char16_t* table;
    bool atPump;
  } faults[] = {{"a row that cannot be read", u"Bad", false}, {"the statement aborted at its pump", u"R", true}};
  std::vector<std::pair<std::u16string, std::u16string>> forms;
  for (const Walker& w : walkers)
    for (const Fault& f : faults)
      forms.push_back({Utf8ToUtf16(std::string(w.name).substr(3)) + f.table,
                       u"  Dim c, r, n, l, items, failed, rows, table\r\n  table = \"" + std::u16string(f.table) +
                           u"\"\r\n  walkSource = \"" + w.source + u"\"\r\n  underWay = " +
                           (f.atPump ? u"True" : u"False") + u"\r\n" + w.walk +
                           u"  underWay = False\r\n  App.LogError \"Range\", \"answered walk \" & failed & \" \" & rows\r\n"});
  forms.push_back({u"Move", u"  Dim failed\r\n  failed = Not TM.MoveQueue(\"Stock.Bad\", \"Dst.Taken\")\r\n"
                            u"  App.LogError \"Range\", \"answered walk \" & failed & \" 0\"\r\n"});
  ASSERT_TRUE(StartLevels(u"  b = DB.BeginTrans(walkSource)\r\n  x = DB.Execute(\"create table Made (A int)\")\r\n"
                          u"  e = DB.RollbackTrans(walkSource)\r\n",
                          forms, u"Public walkSource\r\n"));
  for (const auto& [form, body] : forms) {
    SCOPED_TRACE(Utf16ToUtf8(form));
    const size_t before = Answers().size();
    LoadWithNotice(form.c_str());
    std::vector<std::string> walks;
    const std::vector<std::string> answers = Answers();
    for (size_t i = before; i < answers.size(); ++i)
      if (answers[i].rfind("walk ", 0) == 0) walks.push_back(answers[i]);
    EXPECT_EQ(walks, (std::vector<std::string>{"walk True 0"}));
  }
  EXPECT_EQ(OnStock("select count(*) from Bad", kLevelsFile), "450");
  EXPECT_EQ(OnStock("select count(*) from Taken", kOtherFile), "0");
}

// A form leaves its level open and its release commits it; a later form reads
// 300 rows, and a System event at the read's pump begins, writes and commits a
// transaction of its own on the same connection: begun at the pump, it is the
// event's to end, and its row reaches the file after the first form's.
TEST_F(ScriptLevels, AnEventEndsItsOwnTransactionAfterAReleaseEndedTheLevelAFormLeftOpen) {
  ASSERT_TRUE(StartLevels(u"  b = DB.BeginTrans(\"Stock\")\r\n  x = DB.Execute(\"insert into T values ('E')\")\r\n"
                          u"  e = DB.CommitTrans(\"Stock\")\r\n",
                          {{u"Leave", u"  Dim b\r\n  b = DB.BeginTrans(\"Stock\")\r\n  DB.Execute \"insert into T values ('L')\"\r\n"},
                           {u"Read", u"  Dim c, r\r\n  underWay = True\r\n  DB.Execute \"select SeqNo from R\", c, r\r\n"
                                     u"  underWay = False\r\n  App.LogError \"Range\", \"answered read \" & DB.Count(r)\r\n"}}));
  EXPECT_TRUE(OpenAnswered(u"Leave"));
  const size_t before = Answers().size();
  LoadWithNotice(u"Read");
  EXPECT_EQ(OuterAnswers(before, "True 0 True"), (std::vector<std::string>{"read 300"}));
  EXPECT_EQ(TakeRows(), "L E");
}
