// The client link: separators, the screen packet's envelope and the engine's
// own records byte for byte, command bytes, stale-input discards, and the
// records it answers without a form.
#include "engine/runtime/CmClient.h"
#include "tests/engine/runtime/EngineTestUtil.h"

using namespace enginetest;

namespace {

// An engine object whose environment is running an application, with a sink
// that receives what the client link sends.
struct RunningEngine {
  RunningEngine() {
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    Advise(e->GetUnknown(), sink->GetUnknown());
    CmEnvironment& env = Env();
    env.m_pHost = static_cast<IioMC*>(e.Get());
    env.m_pClient = std::make_unique<CmClient>(&env);
    env.m_bAppInitialised = true;
    env.m_bAppActive = true;
  }
  ~RunningEngine() {
    Env().m_pClient.reset();
    Env().m_pHost.Reset();
  }
  CmEnvironment& Env() { return e->Environment(); }
  CmClient& Client() { return *Env().m_pClient; }
  vx::ComPtr<ioMC> e;
  vx::ComPtr<EventSink> sink;
};

void Short(Bytes& b, uint16_t v) {
  b.push_back(static_cast<BYTE>(v >> 8));
  b.push_back(static_cast<BYTE>(v));
}

}  // namespace

TEST(ClientSeparators, SettingsTextsGiveTheirCharacters) {
  struct Case {
    const char16_t* text;
    BYTE want;
  } cases[] = {
      {u"\\t", 9},   {u"\\T", 9},    {u"\\n", 10}, {u"\\r", 13}, {u"\\x1F", 31},
      {u"\\124", 124}, {u";", ';'}, {u"", 0},     {u"\\x", '\\'}, {u"|abc", '|'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CmClient::SeparatorFrom(c.text), c.want) << Utf16ToUtf8(c.text);
}

TEST(ClientPackets, RebuildWithSessionRecordsByteForByte) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  SetScreenSequence(env.ScreenState(), 7);
  env.ScreenState().NoteReplyCounter(0x0102);
  env.m_strThemeText.SetText(u"T");
  env.m_strUserId.SetText(u"ann");
  env.m_strMenuName.SetText(u"Main");
  env.m_strFormName.SetText(u"VxLogin");
  env.m_nPromptCount = 3;
  env.m_nCurrentPrompt = 1;
  env.ScreenState().NoteLinkMode(ScreenWire::kLinkModeLocal);
  env.ScreenState().ScreenSent();
  env.ScreenState().AskResync();
  r.Client().SendScreen();

  Bytes want = {0x2F, 1, 7};                   // header, full refresh, screen sequence
  want.insert(want.end(), {0x9A, 4, 0, 7, 1, 2});  // not active on a host session
  want.insert(want.end(), {0x9A, 5});
  String(want, "T");
  want.insert(want.end(), {0x9A, 25});
  String(want, "ann");
  want.insert(want.end(), {0x9A, 26});
  String(want, "Main");
  want.insert(want.end(), {0x9A, 27});
  String(want, "VxLogin");
  want.insert(want.end(), {0x9A, 6, 0, 0});  // no separators configured
  want.push_back('0');
  String(want, "VxLogin");
  Short(want, 3);
  want.push_back('5');
  // No menu strip records: the strip is the script's strip object's to write, and this engine has none.
  want.insert(want.end(), {'2', 1, 1});  // focus, quiet flag of the last input
  Short(want, 0x0102);
  Short(want, 1);
  ASSERT_EQ(r.sink->packets.size(), 1u);
  EXPECT_EQ(r.sink->packets[0].first, 0);
  EXPECT_EQ(r.sink->packets[0].second, want);
  EXPECT_EQ(env.ScreenState().Refresh(), 0);
  EXPECT_FALSE(env.ScreenState().FullRefresh());
}

TEST(ClientPackets, NothingToSayStillSendsHeaderAndFocus) {
  RunningEngine r;
  SetScreenSequence(r.Env().ScreenState(), 254);
  r.Client().SendScreen();
  Bytes want = {0x2F, 0, 254, '2', 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(r.sink->packets.size(), 1u);
  EXPECT_EQ(r.sink->packets[0].second, want);
}

TEST(ClientPackets, ABoxShownCarriesNoFocusAndKeepsTheRefreshBits) {
  RunningEngine r;
  r.Env().m_nDisplayMode = 4;
  r.Env().ScreenState().ScreenSent();
  r.Env().ScreenState().AskRebuild();
  r.Env().m_strFormName.SetText(u"F");
  r.Client().SendScreen();
  Bytes want = {0x2F, 0, 0, '0'};
  String(want, "F");
  Short(want, 0);
  want.push_back('5');
  ASSERT_EQ(r.sink->packets.size(), 1u);
  EXPECT_EQ(r.sink->packets[0].second, want);
  EXPECT_EQ(r.Env().ScreenState().Refresh(), kRefreshRebuild);
}

TEST(ClientPackets, RawCommandsGoWithoutHeader) {
  RunningEngine r;
  r.Client().SendText(u"hi");
  r.Client().SendBreak();
  r.Client().SendBreak();  // once per session
  ASSERT_EQ(r.sink->packets.size(), 2u);
  Bytes text = {0x9A, 8};
  String(text, "hi");
  EXPECT_EQ(r.sink->packets[0].second, text);
  EXPECT_EQ(r.sink->packets[1].second, (Bytes{0xFF, 0xF3}));
}

TEST(ClientInput, CommandBytesRebuildOrEndTheSession) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  env.m_ClientInput.WriteRaw("\x0a\x00", 2);
  env.m_nCommandByte = 0xF5;
  r.Client().HandleCommandByte();
  EXPECT_TRUE(env.ScreenState().FullRefresh());
  EXPECT_TRUE(env.ScreenState().Pending(kRefreshRebuild));
  EXPECT_EQ(env.m_ClientInput.GetLength(), 0);
  EXPECT_EQ(env.m_nCommandByte, 0);
  env.m_nCommandByte = 0xF3;
  r.Client().HandleCommandByte();
  EXPECT_FALSE(env.m_bAppActive);
  EXPECT_TRUE(env.m_ScriptHost.IsStopRequested());
  ASSERT_EQ(r.sink->packets.size(), 1u);
  EXPECT_EQ(r.sink->packets[0].second, (Bytes{0xFF, 0xF3}));
}

TEST(ClientInput, TheThirdDiscardInARowAsksForAFullRebuild) {
  RunningEngine r;
  for (int i = 1; i <= 3; ++i) {
    r.Env().m_ClientInput.WriteRaw("\x01\x00\x05", 3);
    r.Client().DiscardInput();
    EXPECT_EQ(r.Env().m_ClientInput.GetLength(), 0);
    EXPECT_EQ(r.Env().ScreenState().Refresh(), i < 3 ? 0 : kRefreshRebuild | kRefreshSession) << i;
  }
  EXPECT_EQ(r.Client().DiscardCount(), 0);
}

TEST(ClientInput, SettingsRequestAndScreenSizeAreAnswered) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  SetEnvProps(u"a\x0004" u"b");
  Bytes size = {10, 0, 18, 0, 0, 0, 1, 0xE0, 0, 0, 2, 0x80};  // settings request, then 480 x 640
  env.m_ClientInput.WriteRaw(size.data(), static_cast<LONG>(size.size()));
  r.Client().Run();
  EXPECT_EQ(env.m_nScreenWidth, 480);
  EXPECT_EQ(env.m_nScreenHeight, 640);
  EXPECT_EQ(env.m_ClientInput.GetLength(), 0);
  ASSERT_GE(r.sink->packets.size(), 1u);
  Bytes settings = {0x2F, 0, 0, 0x9A, 7};
  String(settings, "a\x04" "b");
  EXPECT_EQ(r.sink->packets[0].second, settings);
  // The rebuild the new size asks for went out as the next packet.
  ASSERT_EQ(r.sink->packets.size(), 2u);
  EXPECT_EQ(r.sink->packets[1].second[3], '0');
  EXPECT_EQ(env.m_nMainLoopDepth, 0);
  SetEnvProps(u"");
}

// A flag once read is kept; replacing the settings text must not leave the
// old answer behind. Each case reads twice: the second answer is the kept one.
TEST(EnvProps, AFlagFollowsTheSettingsTextAsItIsReplaced) {
  const std::u16string before22(21, u'\x0004');  // group 22 is the 22nd
  struct Case {
    std::u16string text;
    int group;
    bool flag;
  } cases[] = {
      {before22 + u"1", 22, true},   {before22 + u"0", 22, false}, {u"", 22, false},
      {before22 + u"x", 22, true},   {before22, 22, false},        {u"1\x0004" u"0", 1, true},
      {u"1\x0004" u"0", 2, false},  {u"0", 1, false},             {u"7", 1, true},
      {before22 + u"1", 200, false},  // beyond the kept groups: read from the text each time
  };
  for (const Case& c : cases) {
    SetEnvProps(c.text.c_str());
    EXPECT_EQ(EnvPropFlag(c.group), c.flag) << c.group;
    EXPECT_EQ(EnvPropFlag(c.group), c.flag) << c.group << " read again";
  }
  SetEnvProps(u"");
  EXPECT_FALSE(EnvPropFlag(1));
}

TEST(ClientInput, HostileScreenSizesAreNotStored) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  env.m_nScreenWidth = 240;
  env.m_nScreenHeight = 320;
  Bytes cases[] = {{18, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0}, {18, 0, 0, 0, 1}, {18, 0, 0x7F, 0, 0, 0, 0, 0, 1, 0}};
  for (const Bytes& c : cases) {
    env.m_ClientInput.WriteRaw(c.data(), static_cast<LONG>(c.size()));
    r.Client().Run();
    EXPECT_EQ(env.m_nScreenWidth, 240);
    EXPECT_EQ(env.m_nScreenHeight, 320);
    EXPECT_EQ(env.m_ClientInput.GetLength(), 0);
  }
}

namespace {

// A code-1 text value record: flag, sequence, reply counter, prompt, kind 1, text, selection.
Bytes ValueRecord(BYTE seq, uint16_t reply, uint16_t prompt, const std::string& text) {
  Bytes b = {1, 0, seq};
  Short(b, reply);
  Short(b, prompt);
  b.push_back(1);
  String(b, text);
  for (int i = 0; i < 4; ++i) Short(b, 0);
  return b;
}

Bytes Click(BYTE code, BYTE seq) {
  Bytes b = {code, 0, seq};
  for (int i = 0; i < 6; ++i) Short(b, 1);  // reply, prompt, row, column, x, y
  b.push_back(0);
  return b;
}

void Queue(CmEnvironment& env, const Bytes& b) { env.m_ClientInput.WriteRaw(b.data(), static_cast<LONG>(b.size())); }

}  // namespace

TEST(ClientInput, RecordsDecodeByTheirCodeAndKind) {
  CmInputRecord rec;
  Bytes text = ValueRecord(4, 0x0203, 2, "abc");
  text[7] = 1 | 8;  // text and bool bits: the text wins
  CbyteBuf in;
  in.SetData(text.data(), static_cast<LONG>(text.size()));
  ASSERT_TRUE(rec.Read(in));
  EXPECT_EQ(rec.code, 1);
  EXPECT_EQ(rec.sequence, 4);
  EXPECT_EQ(rec.reply, 0x0203);
  EXPECT_EQ(rec.prompt, 2);
  EXPECT_EQ(std::u16string(rec.text.GetBuffer()), u"abc");
  EXPECT_EQ(in.Remaining(), 0);

  Bytes binary = {1, 0, 0, 0, 0, 0, 1, 0x10, 0, 0, 0, 2, 0x01, 0xAB};
  in.SetData(binary.data(), static_cast<LONG>(binary.size()));
  ASSERT_TRUE(rec.Read(in));
  EXPECT_EQ(rec.bytes.GetLength(), 2);
  EXPECT_EQ(rec.bytes.GetBuffer()[1], 0xAB);
}

TEST(ClientInput, HostileRecordsAreRefusedWhole) {
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"cut in its fields", {1, 0, 0, 0}},
      {"string past the end", {11, 0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 'a'}},
      {"negative string length", {17, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xF0}},
      {"byte block past the end", {22, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 'x'}},
      {"unknown code", {99, 0, 1, 2, 3}},
      {"code 0", {0}},
  };
  for (const Case& c : cases) {
    CmInputRecord rec;
    CbyteBuf in;
    in.SetData(c.bytes.data(), static_cast<LONG>(c.bytes.size()));
    EXPECT_FALSE(rec.Read(in)) << c.name;
  }
}

TEST(ClientInput, TheReservedKindsAreTakenInFormModeAndSkipped) {
  for (BYTE code : {ScreenWire::kReplyReserved4, ScreenWire::kReplyReserved5, ScreenWire::kReplyReserved15}) {
    RunningEngine r;
    CmEnvironment& env = r.Env();
    SetScreenSequence(env.ScreenState(), 5);
    env.m_nPromptCount = 3;
    Queue(env, {code, 0});
    Queue(env, ValueRecord(5, 9, 1, "x"));  // the record behind it is read as its own
    r.Client().Run();
    EXPECT_EQ(r.Client().DiscardCount(), 0) << int(code);
    EXPECT_EQ(env.ScreenState().ReplyCounter(), 9) << int(code);
    env.m_nDisplayMode = ScreenWire::kModeMessageBox;  // outside form mode they are stale
    Queue(env, {code, 0});
    r.Client().Run();
    EXPECT_EQ(r.Client().DiscardCount(), 1) << int(code);
  }
}

TEST(ScreenState, EachRequestMarksItsPartsOfTheNextPacketUntilAScreenIsSent) {
  struct Case {
    const char* name;
    void (*ask)(CmScreenState&);
    LONG bits;
    bool fullRefresh;
  } cases[] = {
      {"changed", [](CmScreenState& s) { s.MarkChanged(); }, kRefreshUpdate, false},
      {"end record", [](CmScreenState& s) { s.MarkEndRecord(); }, kRefreshEnd, false},
      {"session records", [](CmScreenState& s) { s.MarkSessionRecords(); }, kRefreshSession, false},
      {"rebuild", [](CmScreenState& s) { s.AskRebuild(); }, kRefreshRebuild, false},
      {"fresh screen", [](CmScreenState& s) { s.AskFreshScreen(); }, kRefreshRebuild, true},
      {"resync", [](CmScreenState& s) { s.AskResync(); }, kRefreshRebuild | kRefreshSession, false},
      {"client active", [](CmScreenState& s) { s.ClientActivated(true); }, kRefreshRebuild | kRefreshEnd, true},
      {"client inactive",
       [](CmScreenState& s) {
         s.DiscardClientScreen();
         s.ClientActivated(false);
       },
       kRefreshRebuild | kRefreshEnd, false},
  };
  for (const Case& c : cases) {
    CmScreenState s;
    s.MarkChanged();
    c.ask(s);
    EXPECT_EQ(s.Refresh(), c.bits | kRefreshUpdate) << c.name;  // marks add up
    EXPECT_EQ(s.FullRefresh(), c.fullRefresh) << c.name;
    s.ScreenSent();
    EXPECT_EQ(s.Refresh(), 0) << c.name;
    EXPECT_EQ(s.FullRefresh(), c.fullRefresh) << c.name;  // only a packet's head clears it
    s.PacketSent();
    EXPECT_FALSE(s.FullRefresh()) << c.name;
  }
}

// A whole record that is stale or misplaced is dropped alone: the record behind
// it is delimited and taken (here the settings request, answered). A record
// that cannot be delimited takes the rest of the queue with it.
TEST(ClientInput, StaleAndMisplacedRecordsGoAloneBrokenOnesWithWhatFollows) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool restTaken;
  } cases[] = {
      {"previous screen", ValueRecord(4, 9, 1, "x"), true},
      {"prompt past the last", ValueRecord(5, 9, 3, "x"), true},
      {"menu answer on a form", {20, 0, 0, 0, 1, 0, 0, 0, 13}, true},
      {"cut short", {1, 0, 5, 0}, false},
      {"unknown code", {77, 0}, false},
  };
  for (const Case& c : cases) {
    RunningEngine r;
    CmEnvironment& env = r.Env();
    SetScreenSequence(env.ScreenState(), 5);
    env.m_nPromptCount = 3;
    env.ScreenState().NoteReplyCounter(1);
    Queue(env, c.bytes);
    Queue(env, {10, 0});  // a sound record behind it
    r.Client().Run();
    EXPECT_EQ(env.m_ClientInput.GetLength(), 0) << c.name;
    EXPECT_EQ(env.ScreenState().ReplyCounter(), 1) << c.name;  // the dropped record's counter is not taken
    // The sound record resets the count of discards in a row when it is taken.
    EXPECT_EQ(r.Client().DiscardCount(), c.restTaken ? 0 : 1) << c.name;
    ASSERT_EQ(r.sink->packets.size(), c.restTaken ? 1u : 0u) << c.name;
    if (c.restTaken) EXPECT_EQ(r.sink->packets[0].second[3], 0x9A) << c.name;  // the settings record
  }
}

TEST(ClientInput, ThreeStaleValuesInARowBringTheWholeScreenAgain) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  SetScreenSequence(env.ScreenState(), 5);
  env.m_nPromptCount = 3;
  env.m_strFormName.SetText(u"F");
  for (int i = 0; i < 3; ++i) {
    Queue(env, ValueRecord(4, 9, 1, "x"));
    r.Client().Run();
  }
  ASSERT_EQ(r.sink->packets.size(), 1u);
  const Bytes& p = r.sink->packets[0].second;
  EXPECT_EQ(p[1], 1);     // full refresh
  EXPECT_EQ(p[3], 0x9A);  // with the session records
  Queue(env, ValueRecord(5, 9, 1, "x"));  // a current one is taken
  r.Client().Run();
  EXPECT_EQ(env.ScreenState().ReplyCounter(), 9);
  EXPECT_EQ(r.Client().DiscardCount(), 0);
}

TEST(ClientInput, AClickOfTheScreenBeforeIsTakenWithinItsTolerance) {
  vx::SetVirtualClock(true);
  RunningEngine r;
  CmEnvironment& env = r.Env();
  SetScreenSequence(env.ScreenState(), 5);
  env.m_nPromptCount = 3;
  Queue(env, Click(3, 5));
  r.Client().Run();
  ASSERT_EQ(r.Client().DiscardCount(), 0);
  vx::AdvanceClock(1000);
  Queue(env, Click(2, 4));
  r.Client().Run();
  EXPECT_EQ(r.Client().DiscardCount(), 0);  // within 1,250 ms of the last accepted click
  vx::AdvanceClock(1500);
  Queue(env, Click(2, 4));
  r.Client().Run();
  EXPECT_EQ(r.Client().DiscardCount(), 1);
  Queue(env, Click(3, 4));  // a strict click never is
  vx::AdvanceClock(10);
  r.Client().Run();
  EXPECT_EQ(r.Client().DiscardCount(), 2);
  vx::SetVirtualClock(false);
}

TEST(ClientLoop, ARunawayStopsAfterItsStepsAndTheNextRunGoesOn) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  env.m_strFormName.SetText(u"Orders");
  env.m_nCurrentPrompt = 2;
  // A screen that never gets sent keeps asking for a send: the loop spins.
  env.m_bAppInitialised = false;
  env.ScreenState().MarkChanged();
  r.Client().Run();
  EXPECT_TRUE(Logged("Runaway logic condition detected, current prompt is 2"));
  EXPECT_EQ(env.m_nPendingAction, kActCloseForm);  // the form is closed, not the session
  EXPECT_TRUE(env.m_bAppActive);
  EXPECT_EQ(env.m_nMainLoopDepth, 0);
  EXPECT_TRUE(r.sink->packets.empty());
  // The next run starts with its own steps.
  env.m_bAppInitialised = true;
  env.m_nPendingAction = kActNone;
  env.m_bStop = false;
  r.Client().Run();
  ASSERT_EQ(r.sink->packets.size(), 1u);
  EXPECT_EQ(env.ScreenState().Refresh(), 0);
}

TEST(ClientLoop, ARunawayOnTheLoginFormEndsTheSession) {
  RunningEngine r;
  CmEnvironment& env = r.Env();
  env.m_strFormName.SetText(u"VxLogin");
  env.m_bAppInitialised = false;
  env.ScreenState().MarkChanged();
  r.Client().Run();
  EXPECT_FALSE(env.m_bAppActive);
  EXPECT_EQ(r.sink->packets.size(), 1u);  // the end-of-session command
}
