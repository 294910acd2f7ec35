// The Device object's records to the client and its reading of the client's
// replies, byte for byte against records laid out by hand, and the proxies of
// objects hosted on the client (DeviceObject) with their slots, calls, events
// and releases. The tests play the client: they answer each request with the
// reply records the client would send.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ClientDouble.h"
#include "common/VarArgs.h"
#include "engine/script/CvbaChannel.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "engine/script/classes/CvbaDevice.h"
#include "engine/script/classes/CvbaDeviceObject.h"
#include "interfaces/EngineWindow.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;
using vxtest::Written;

namespace {

// A block is a 32-bit byte count followed by the bytes themselves, so Block({1}) is five bytes:
// the count 1 and the byte 1. Blocks can nest, as the port data requests below show.
Bytes Block(const Bytes& inner) { return ExpectBytes().i32(static_cast<long long>(inner.size())).raw(inner).b; }
// A value travels as its 16-bit VARIANT type followed by the data; a reader has to take the type
// first to know how many bytes follow.
Bytes VarLong(LONG v) { return ExpectBytes().i16(VT_I4).i32(v).b; }
Bytes VarText(const char* s) { return ExpectBytes().i16(VT_BSTR).text(s).b; }
// Only the type goes through ExpectBytes; the eight value bytes are copied from memory as they
// lie, because they must not be reordered as the integers may be.
Bytes VarDouble(double d) {
  Bytes b = ExpectBytes().i16(VT_R8).b;
  BYTE raw[8];
  std::memcpy(raw, &d, 8);  // doubles travel in the device's own byte order
  b.insert(b.end(), raw, raw + 8);
  return b;
}

// Plays a client that answers at once, from inside the send. A test picks the answers by filling
// replies; a channel without an entry stays silent, which is how the time-out tests make a request
// wait to its deadline.
class DeviceTest : public ClientObjects {
 protected:
  // The base runs first, since it provides the environment the device is made in and the client
  // whose answer is replaced here.
  void SetUp() override {
    ClientObjects::SetUp();
    device = Make<CvbaDevice>(0x07);
    Offer(u"-Device.", device.Get());
    // The client answers a request on its channel with the reply the test set.
    client->answer = [this](LONG channel, const Bytes&) {
      // The map is looked up at each request, so a test may change a reply between two script runs
      // without installing a new answer function.
      auto it = replies.find(channel);
      if (it != replies.end()) Reply(channel, it->second);
    };
  }
  void TearDown() override {
    device.Reset();  // before the environment it is attached to
    ClientObjects::TearDown();
  }
  // Reply bytes by channel. An entry is not used up by a request: it answers each later one on
  // that channel until it is replaced or cleared.
  std::map<LONG, Bytes> replies;
  vx::ComPtr<CvbaDevice> device;
};

TEST_F(DeviceTest, ScreenRecordsOfTheDevice) {
  struct Case {
    const char* statement;
    Bytes record;
  } cases[] = {
      {"Device.GoOnline", ExpectBytes().u8('V').text("127.0.0.1").i32(21098).b},
      {"Device.GoOnline \"host.example\", 4000", ExpectBytes().u8('V').text("host.example").i32(4000).b},
      {"Device.PlaySound \"beep.wav\"", ExpectBytes().u8('a').text("beep.wav").b},
      {"Device.Shell \"calc.exe\", 3", ExpectBytes().u8('b').text("calc.exe").i32(3).b},
      {"Device.ScanEnable False", ExpectBytes().u8('[').i16(2).b},
      {"Device.ScanEnable True", ExpectBytes().u8('[').i16(1).b},
      {"Device.ScanTrigger", ExpectBytes().u8('[').i16(3).b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    // The sent list grows over the whole test, so it is emptied to make entry 0 the record of this
    // statement.
    client->sent.clear();
    // The closing Run = 1 shows that the script got past the statement; a run-time error there
    // would give another result than "=1".
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.statement + "\n  Run = 1\nEnd Function\n"), "=1");
    ASSERT_EQ(client->sent.size(), 1u);
    EXPECT_EQ(client->sent[0].first, 0);
    EXPECT_EQ(client->sent[0].second, Packet(c.record));
  }
  // The four results are joined without a separator: GoOnline True, GoOffline False, IsOnline
  // False, IsOffline True. GoOnline's True therefore does not mean that IsOnline turns True.
  EXPECT_EQ(Run("Function Run()\n  Run = Device.GoOnline() & Device.GoOffline() & Device.IsOnline & "
                "Device.IsOffline\nEnd Function\n"),
            "=TrueFalseFalseTrue");
}

// One request with its scripted answer. The request bytes are compared whole, so a changed
// default, width or field order in the device's code fails its row.
struct RequestCase {
  const char* name;
  const char* script;  // a function body; its result is compared
  // 4 carries GPS, 5 the camera, 7 files and the device's id, 11 the ports.
  LONG channel;
  Bytes request;
  Bytes reply;
  const char* result;
  const char* error;  // description of the one queued error record, or null
};

// A reply starts with the code of its request on channels 5, 7 and 11, but on channel 4 with the
// success flag alone. In "picture" the block {1, FF, D8, FF} is the flag 1 and three picture
// bytes, hence UBound 2. In "gps" four values answer five arguments, so sp reads 0; in "gps
// failed" the flag 0 keeps the 7 behind it from being read.
TEST_F(DeviceTest, RequestsAndRepliesOnTheDeviceChannels) {
  // The port rows show how the code is chosen: settings by number send 2, switching off sends 1 by
  // number and 4 by name, data sends 3 by number and 6 by name. A reply with a foreign code is
  // False in both file and port calls, but only the port call queues an error record: request 6
  // answered with 9 names the 9 in its text.
  const RequestCase cases[] = {
      {"gps", "Dim lo, la, he, al, sp\n  Run = Device.GetGPSInfo(lo, la, he, al, sp) & \"|\" & lo & \"|\" & la & "
              "\"|\" & he & \"|\" & al & \"|\" & sp",
       4, {2}, ExpectBytes().u8(1).raw(VarDouble(1.5)).raw(VarDouble(-2.25)).raw(VarLong(90)).raw(VarText("12")).b,
       "True|1.5|-2.25|90|12|0", nullptr},
      {"gps failed", "Dim lo, la\n  Run = Device.GetGPSInfo(lo, la) & \"|\" & lo & \"|\" & la", 4, {2},
       ExpectBytes().u8(0).raw(VarDouble(7)).b, "False|0|0", nullptr},
      {"enable gps", "Device.EnableGPS False\n  Run = 1", 4, {3, 0}, ExpectBytes().u8(1).b, "1", nullptr},
      {"picture", "Dim img\n  img = 5\n  Run = Device.TakePicture(img) & \"|\" & UBound(img)", 5,
       ExpectBytes().u8(2).raw(Block(ExpectBytes().i16(30).b)).b,
       ExpectBytes().u8(2).raw(Block({1, 0xFF, 0xD8, 0xFF})).b, "True|2", nullptr},
      {"camera option refused", "Run = Device.SetCameraOption(3, True)", 5,
       ExpectBytes().u8(3).raw(Block(ExpectBytes().u8(3).text("True").b)).b,
       ExpectBytes().u8(3).raw(Block(ExpectBytes().u8(0).text("no flash").b)).b, "False", "no flash"},
      {"write text file", "Run = Device.WriteFile(\"a.txt\", \"hi\", True)", 7,
       ExpectBytes().u8(1).u8(0).text("a.txt").u8(255).text("hi").b, {1, 1}, "True", nullptr},
      {"read file", "Dim d\n  Run = Device.ReadFile(\"a.txt\", d) & \"|\" & d", 7,
       ExpectBytes().u8(2).u8(0).text("a.txt").b, ExpectBytes().u8(2).u8(1).text("content").b, "True|content",
       nullptr},
      {"read file answered as a write", "Dim d\n  Run = Device.ReadFile(\"a.txt\", d)", 7,
       ExpectBytes().u8(2).u8(0).text("a.txt").b, {1, 1}, "False", nullptr},
      // Replies cut short or with a length past their end read nothing and say so.
      {"read file cut short", "Dim d\n  Run = Device.ReadFile(\"a.txt\", d) & \"|\" & d", 7,
       ExpectBytes().u8(2).u8(0).text("a.txt").b, {2, 1, 0, 0}, "False|", "invalid device response"},
      {"read file past its end", "Dim d\n  Run = Device.ReadFile(\"a.txt\", d) & \"|\" & d", 7,
       ExpectBytes().u8(2).u8(0).text("a.txt").b, ExpectBytes().u8(2).u8(1).i32(50).u8('x').b, "False|",
       "invalid device response"},
      {"read empty file", "Dim d\n  d = 5\n  Run = Device.ReadFile(\"a.txt\", d) & \"|\" & d", 7,
       ExpectBytes().u8(2).u8(0).text("a.txt").b, ExpectBytes().u8(2).u8(1).i32(0).b, "True|", nullptr},
      {"port settings", "Run = Device.SetCommPort(True, 2, 9600, 8, 1, 3, 16, 100, True)", 11,
       ExpectBytes()
           .u8(2)
           .raw(Block(ExpectBytes().u8(2).i32(9600).u8(8).u8(1).u8(3).u8(16).i32(100).u8(1).u8(0).i32(0).b))
           .b,
       ExpectBytes().u8(2).raw(Block({1})).b, "True", nullptr},
      {"port off", "Run = Device.SetCommPort(False, 4)", 11, ExpectBytes().u8(1).raw(Block({4})).b,
       ExpectBytes().u8(1).raw(Block({1})).b, "True", nullptr},
      {"named port", "Run = Device.SetCommPort(False, \"COM3:\")", 11,
       ExpectBytes().u8(4).raw(Block(ExpectBytes().text("COM3:").b)).b, ExpectBytes().u8(4).raw(Block({1})).b,
       "True", nullptr},
      {"port data", "Run = Device.SendCommPort(\"AB\", 1)", 11,
       ExpectBytes().u8(3).raw(Block(ExpectBytes().u8(1).raw(Block({'A', 'B'})).b)).b,
       ExpectBytes().u8(3).raw(Block({1})).b, "True", nullptr},
      {"wrong reply code", "Run = Device.SendCommPort(\"AB\", \"COM1:\")", 11,
       ExpectBytes().u8(6).raw(Block(ExpectBytes().text("COM1:").raw(Block({'A', 'B'})).b)).b,
       ExpectBytes().u8(9).raw(Block({1})).b, "False", "Invalid device response (9) received"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.name);
    client->sent.clear();
    // Replies of earlier rows must go, or a request sent on a wrong channel could still find an
    // answer there.
    replies.clear();
    replies[c.channel] = c.reply;
    EXPECT_EQ(Run(std::string("Function Run()\n  ") + c.script + "\nEnd Function\n"), std::string("=") + c.result);
    // Exactly one request may leave per call. The check comes before the index below, which would
    // otherwise read past an empty list.
    ASSERT_EQ(client->On(c.channel).size(), 1u);
    EXPECT_EQ(client->On(c.channel)[0], c.request);
    if (c.error) {
      ASSERT_EQ(env->Errors().size(), 1u);
      EXPECT_EQ(N(env->Errors()[0].description.GetText()), c.error);
      EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Device");
      // Removes the expected record so that the next row counts only its own.
      env->ClearErrors();
    } else {
      EXPECT_TRUE(env->Errors().empty());
    }
  }
}

// Failures the client explains go to the device's error log, not to the Err list.
bool Logged(const std::u16string& text) {
  // Looks for a part of an entry, so that text logged around the expected words does not matter.
  for (const std::u16string& e : linktest::LoggedErrors())
    if (e.find(text) != std::u16string::npos) return true;
  return false;
}

// Both replies are refusals with a text: flag 0 and the reason for GPS, the code 1, flag 0 and the
// reason for the file. EnableGPS gives the script no result, so the False comes from WriteFile
// alone.
TEST_F(DeviceTest, TheClientsReasonsGoToTheErrorLog) {
  replies[4] = ExpectBytes().u8(0).text("no fix").b;
  replies[7] = ExpectBytes().u8(1).u8(0).text("disk full").b;
  EXPECT_EQ(Run("Function Run()\n  Device.EnableGPS True\n  Run = Device.WriteFile(\"log.txt\", \"x\")\n"
                "End Function\n"),
            "=False");
  // Code 3 with 1 for True; the table above has the same request with 0 for False.
  EXPECT_EQ(client->On(4), (std::vector<Bytes>{{3, 1}}));
  EXPECT_TRUE(Logged(u"Device.EnableGPS() failed!\r\nReason: no fix"));
  EXPECT_TRUE(Logged(u"WriteFile 'log.txt' failed on the client.\r\nReason:  \r\ndisk full"));
  EXPECT_TRUE(env->Errors().empty());
}

// Data that is neither text nor bytes is refused before anything is sent: sent
// as an empty text with overwrite, it would wipe the file on the device.
TEST_F(DeviceTest, WriteFileRefusesDataThatIsNeitherTextNorBytes) {
  // The prepared reply reports success, so data that did get sent would make ok True instead of
  // leaving it at its preset.
  replies[7] = ExpectBytes().u8(1).u8(1).b;
  // Array(1, 2) is an array of Variants, not of bytes, and Device is an object; neither has a form
  // the file record could carry.
  for (const char* data : {"Null", "Device", "Array(1, 2)", "Empty"}) {
    SCOPED_TRACE(data);
    client->sent.clear();
    // Resume Next lets the script reach its last line after the failure. The text "unset"
    // surviving in ok proves that the call raised an error and did not merely return False; 5 is
    // the language's invalid procedure call or argument.
    const std::string r = Run(std::string("Function Run()\n  Dim ok\n  ok = \"unset\"\n  On Error Resume Next\n"
                                          "  ok = Device.WriteFile(\"a.txt\", ") + data + ", True)\n"
                              "  Run = ok & \"|\" & Err.Number\nEnd Function\n");
    EXPECT_EQ(r, "=unset|5") << r;
    EXPECT_TRUE(client->On(7).empty());
  }
}

// No reply is set for channel 11, so the call runs to its deadline. It still returns S_OK: a
// time-out reaches the script as False and an error record, not as a run-time error.
TEST_F(DeviceTest, MissingReplyTimesOut) {
  linktest::ClockTicker ticker;
  VARIANT port;
  SetVarLong(&port, 1);
  // Preset to the opposite of the expected value, so the check fails if the method does not write
  // its result.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(device->SetCommPort(VARIANT_FALSE, &port, 0, 0, 0, 0, 0, 0, 0, 0, 0, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "Device response timed out");
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "CvbaDevice::SetCommPort");
  EXPECT_EQ(env->Errors()[0].number, 3);
}

// Both camera requests wait as long as the camera may take, not the time
// other requests wait.
TEST_F(DeviceTest, CameraRequestsWaitTheCamerasTime) {
  // Neither request finds an entry in replies, so both wait their full time. The source names the
  // method, which tells the two otherwise equal time-out records apart.
  const struct {
    const char* call;
    const char* source;
  } cases[] = {{"Device.SetCameraOption(3, True)", "CvbaDevice::SetCameraOption"},
               {"Device.TakePicture(img)", "CvbaDevice::TakePicture"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The record of the first row would otherwise be counted in the second.
    env->ClearErrors();
    uint64_t took = 0;
    {
      // The ticker lives only in this block, around the call whose duration is measured.
      linktest::ClockTicker ticker;
      const uint64_t start = vx::ClockNow();
      EXPECT_EQ(Run(std::string("Function Run()\n  Dim img\n  Run = ") + c.call + "\nEnd Function\n"), "=False");
      took = vx::ClockNow() - start;
    }
    // Only a lower bound is checked, because the clock may run on between the deadline and the
    // moment the wait notices it.
    EXPECT_GE(took, CvbaDevice::kCameraTimeoutMs);
    ASSERT_EQ(env->Errors().size(), 1u);
    EXPECT_EQ(N(env->Errors()[0].description.GetText()), "Device response timed out");
    EXPECT_EQ(N(env->Errors()[0].source.GetText()), c.source);
  }
}

// The nested call is made from the client's answer function, when the outer request has been sent
// and its reply has not. Refusing it must leave the outer wait intact, which then takes 4.5 as
// usual.
TEST_F(DeviceTest, ARequestMadeWhileAnotherWaitsIsRefused) {
  // Both start at values the refusal must overwrite; S_OK would remain if the nested call were
  // never made.
  HRESULT nested = S_OK;
  VARIANT_BOOL nestedOk = VARIANT_TRUE;
  client->answer = [&](LONG channel, const Bytes&) {
    if (channel != 4) return;
    // Script work that runs inside the wait asks again before the reply came.
    VARIANT lo;
    VariantInit(&lo);
    // It uses the same channel as the waiting request, so without the refusal two waits would
    // compete for the one reply sent below.
    nested = device->GetGPSInfo(&lo, nullptr, nullptr, nullptr, nullptr, &nestedOk);
    Reply(4, ExpectBytes().u8(1).raw(VarDouble(4.5)).b);
  };
  EXPECT_EQ(Run("Function Run()\n  Dim lo\n  Run = Device.GetGPSInfo(lo) & \"|\" & lo\nEnd Function\n"),
            "=True|4.5");
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_EQ(nestedOk, VARIANT_FALSE);
  ASSERT_EQ(env->Errors().size(), 1u);
  // Compared with the text function itself rather than a copy of its words, so rewording the
  // message does not break this test.
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), N(vbachannel::NestedRequestText(u"Device").GetText()));
  EXPECT_EQ(client->On(4).size(), 1u);  // the nested request never left
}

// A reply answers only the wait on its own channel. A file read times out;
// its late reply, or any other channel's reply, reaches the client's next
// wait (GPS) before that wait's own reply: it neither ends the wait nor is
// read as its answer, and the GPS reply that comes later is taken; without
// one the wait times out.
TEST_F(DeviceTest, AReplyOnAnotherChannelNeitherEndsNorAnswersAWait) {
  // The result joins both calls. "=False|True|4.5" means the file read timed out and GPS got its
  // own reply despite the stray one; "=False|False|0" means the stray reply was all that came and
  // GPS timed out too.
  const struct {
    const char* what;
    LONG stray;
    Bytes strayReply;
    bool gpsReplies;
    const char* result;
  } cases[] = {
      {"late file reply", 7, ExpectBytes().u8(2).u8(1).text("file bytes").b, true, "=False|True|4.5"},
      {"camera reply", 5, ExpectBytes().u8(2).raw(Block({1, 9})).b, true, "=False|True|4.5"},
      {"port reply", 11, ExpectBytes().u8(1).raw(Block({1})).b, true, "=False|True|4.5"},
      {"late file reply alone", 7, ExpectBytes().u8(2).u8(1).text("file bytes").b, false, "=False|False|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set by the GPS request only. Without it the GPS reply could be sent while the file read is
    // still waiting, before there is a GPS wait to test.
    bool asked = false;
    client->answer = [&](LONG channel, const Bytes&) {
      if (channel != 4) return;  // the file read gets no reply in time
      asked = true;
      // Sent from inside the GPS request, so the stray reply is ahead of the real one, which comes
      // later from the callback below.
      Reply(c.stray, c.strayReply);
    };
    // Returning false keeps the callback waiting for its moment, true ends its work. In the last
    // row it stays false, so no GPS reply is sent at all.
    WhileWaiting late(50, [&] {
      if (!asked || !c.gpsReplies) return false;
      Reply(4, ExpectBytes().u8(1).raw(VarDouble(4.5)).b);
      return true;
    });
    EXPECT_EQ(Run("Function Run()\n  Dim d, lo\n  Run = Device.ReadFile(\"big.dat\", d) & \"|\" & "
                  "Device.GetGPSInfo(lo) & \"|\" & lo\nEnd Function\n"),
              c.result);
  }
}

// The client going to the background while a request waits (the engine
// window's notice 1528 with 0: the user switched program) ends no session:
// the reply that comes when the client is back is taken.
TEST_F(DeviceTest, ARequestOutlastsTheClientGoingInactive) {
  env->m_bAppInitialised = true;  // the application runs: the notice redraws its screen
  // The notice is posted to this window, so the test stops here if there is none.
  const HWND engineWindow = env->m_ScriptHost.GetHwnd();
  ASSERT_NE(engineWindow, nullptr);
  bool asked = false;
  client->answer = [&](LONG channel, const Bytes&) {
    if (channel != 4) return;
    asked = true;
    // Posted, not sent: the call returns at once and the notice is handled by the message
    // processing inside the wait. The client thus goes inactive while the request is pending, not
    // before it waits.
    PostMessageW(engineWindow, EngineMessage(kSysMsgClientActive), 0, 0);
  };
  // The reply comes once the notice was taken, a while later.
  WhileWaiting late(50, [&] {
    // m_bClientActive turning false is the sign that the notice was handled; a reply sent earlier
    // would end the wait before the case under test arises.
    if (!asked || env->m_bClientActive) return false;
    Reply(4, ExpectBytes().u8(1).raw(VarDouble(4.5)).b);
    return true;
  });
  EXPECT_EQ(Run("Function Run()\n  Dim lo\n  Run = Device.GetGPSInfo(lo) & \"|\" & lo\nEnd Function\n"), "=True|4.5");
  // Confirms that the reply came after the notice, through the callback above.
  EXPECT_TRUE(late.Done());
  EXPECT_TRUE(env->Errors().empty());
}

// On a terminal client port data becomes screen output between the escape sequences for printer on
// (ESC [5i) and off (ESC [4i), and nothing is awaited. SendCommPort adds its own pair around "P"
// although PrinterOn was called before, while Send passes "Z" bare.
TEST_F(DeviceTest, TerminalPrinterGoesThroughTheScreenChannel) {
  env->m_nClientKind = kClientTerminal;
  EXPECT_EQ(Run("Function Run()\n  Device.PrinterOn\n  Run = Device.SendCommPort(\"P\", 1)\n"
                "  Device.Send \"Z\"\n  Device.PrinterOff\nEnd Function\n"),
            "=True");
  const std::vector<Bytes> expected = {Packet({27, '[', '5', 'i'}), Packet({27, '[', '5', 'i', 'P', 27, '[', '4', 'i'}),
                                       Packet({'Z'}), Packet({27, '[', '4', 'i'})};
  EXPECT_EQ(client->On(0), expected);
  // A graphic client has no terminal printer.
  env->m_nClientKind = kClientGraphic;
  client->sent.clear();
  // Not an error on a graphic client: the call succeeds and sends nothing.
  EXPECT_EQ(device->PrinterOn(), S_OK);
  EXPECT_TRUE(client->sent.empty());
}

// The client version decides: 5000810 gets a text as the result and no request, 5000811 is the
// first asked. Failures also come back as the property's text, so a script sees no run-time error.
TEST_F(DeviceTest, IdAsksClientsThatKnowTheRequest) {
  env->m_bHostSession = true;
  env->m_nClientVersion = 5000810;
  EXPECT_EQ(Run("Function Run()\n  Run = Device.Id\nEnd Function\n"),
            "=Device.Id is not supported in this version of Vexlo!");
  EXPECT_TRUE(client->On(7).empty());
  env->m_nClientVersion = 5000811;
  replies[7] = ExpectBytes().u8(5).text("HH-0042").b;
  EXPECT_EQ(Run("Function Run()\n  Run = Device.Id\nEnd Function\n"), "=HH-0042");
  EXPECT_EQ(client->On(7), std::vector<Bytes>{{5}});
  // The code 4 does not answer the request's 5, so the text behind it must not be taken for the
  // id.
  replies[7] = ExpectBytes().u8(4).text("x").b;
  EXPECT_EQ(Run("Function Run()\n  Run = Device.Id\nEnd Function\n"), "=Fatal error executing Device.Id!");
}

TEST_F(DeviceTest, MalformedRepliesReadAsFailures) {
  // In order: the code with no length, a length one byte short, a length greater than the single
  // byte behind it, and an extreme length that a careless sum of position and length could
  // overflow.
  const Bytes truncated[] = {{2}, {2, 0, 0, 0}, {2, 0, 0, 0, 9, 1}, {2, 0x7F, 0xFF, 0xFF, 0xFF, 1}};
  for (const Bytes& r : truncated) {
    replies[5] = r;
    VARIANT img;
    VariantInit(&img);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(device->TakePicture(&img, 30, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    // Frees whatever the call left in the VARIANT before the next round declares a new one.
    VariantClear(&img);
  }
}

// ---- DeviceObject ---------------------------------------------------------------------------

// The client's host of objects: answers create, execute and release of every
// slot, remembers which slot and ProgID each record named.
struct HostedClient {
  // The records in order of arrival, including those left unanswered while the client is silent.
  std::vector<Bytes> requests;
  // Execute answers: the return value and the arguments after the call.
  Bytes executeAnswer = ExpectBytes().u8(1).raw(VarText("done")).u8(2).raw(VarLong(42)).raw(VarText("out")).b;
};

// Plays the client's side of hosted objects on channel 3. A request starts with code, slot and a
// 16-bit call counter, a reply with slot, code and the same counter, which lets a proxy find its
// own answer.
class HostedTest : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    client->answer = [this](LONG channel, const Bytes& b) {
      // The first four bytes are read below, so shorter records are passed over.
      if (channel != 3 || b.size() < 4) return;
      // Kept before the test for silence, so a request that times out can still be examined.
      host.requests.push_back(b);
      if (silent) return;
      const BYTE code = b[0], slot = b[1];
      // Slot and code change places. A request beginning 2, 0 with counter 1 is answered by 0, 2
      // with counter 1; the counter's two bytes are copied as they came, whatever their order.
      Bytes head = ExpectBytes().u8(slot).u8(code).u8(b[2]).u8(b[3]).b;
      // Create is answered by a 32-bit error number, where 0 means success; release is answered by
      // a flag, where 1 does.
      if (code == CvbaDeviceObject::kCreate) Reply(3, ExpectBytes().raw(head).i32(0).b);
      if (code == CvbaDeviceObject::kExecute) Reply(3, ExpectBytes().raw(head).raw(host.executeAnswer).b);
      if (code == CvbaDeviceObject::kRelease) Reply(3, ExpectBytes().raw(head).u8(1).b);
    };
  }
  // Makes a proxy that has only its ProgID. Nothing goes to the client and no slot is taken until
  // Create.
  vx::ComPtr<CvbaDeviceObject> Hosted(const char16_t* progId) {
    auto o = Make<CvbaDeviceObject>(0x08);
    BSTR name = SysAllocString(progId);
    o->put_Name(name);
    SysFreeString(name);
    return o;
  }
  HostedClient host;
  // While true, requests are recorded but not answered, so calls run into their time-out.
  bool silent = false;
};

// Records the proxy's events.
class EventRecorder : public vx::DispatchObject<EventRecorder> {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT OnEvent(BSTR name, IDispatch* record) {
    names.push_back(N(name ? name : u""));
    // The record arrives as a plain IDispatch; the cast gives null for anything but a data record,
    // and the reads below are skipped then.
    auto* rs = dynamic_cast<CvbaDataRecord*>(record);
    VARIANT count;
    VariantInit(&count);
    if (rs) rs->ParamCount(&count);
    counts.push_back(count.lVal);
    if (rs && count.lVal > 0) {
      VARIANT id, row, value;
      VariantInit(&id);
      VariantInit(&row);
      // Asks for the value by the name "Code" and row 1, so an event whose record has parameters
      // is expected to carry one of that name.
      SetVarString(&id, u"Code");
      SetVarLong(&row, 1);
      VariantInit(&value);
      rs->get_Param(&id, &row, &value);
      VARIANT text;
      VariantInit(&text);
      // Converted to text so that a number and a string can be compared in the same way.
      VariantChangeType(&text, &value, 0, VT_BSTR);
      firstValues.push_back(N(text.bstrVal ? text.bstrVal : u""));
      VariantClear(&text);
      VariantClear(&value);
      VariantClear(&id);
    }
    return S_OK;
  }
  // firstValues gets an entry only for an event with parameters, so it may be shorter than names
  // and counts.
  std::vector<std::string> names, firstValues;
  std::vector<LONG> counts;
};
constexpr vx::DispMember kRecorderMembers[] = {
    vx::Method<&EventRecorder::OnEvent>(1, u"OnEvent(EventName As String, rsData As Object)")};
// The IID is taken from the proxy's own event interface, so sink and source cannot drift apart.
const vx::DispInterface EventRecorder::kDispInterface{CvbaDeviceObject::kEventInterface.iid, u"__DeviceObject",
                                                      kRecorderMembers};

TEST_F(HostedTest, CreateCallReceiveAndRelease) {
  auto scanner = Hosted(u"Acme.Scanner");
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(scanner->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(host.requests.size(), 1u);
  // Create is code 1 in slot 0 with counter 0, then the ProgID. The counter goes up with each
  // request: Execute carries 1 and the release at the end 2.
  EXPECT_EQ(host.requests[0], ExpectBytes().u8(1).u8(0).i16(0).text("Acme.Scanner").b);

  // Execute with by-reference arguments: the client's values come back into them.
  VARIANT a, b, params;
  SetVarLong(&a, 1);
  SetVarString(&b, u"in");
  SAFEARRAY* arr = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i0 = 0, i1 = 1;
  VARIANT refA, refB;
  // The array holds references, not values. Putting such a VARIANT into the array copies the
  // pointer, so what the proxy writes back lands in a and b themselves.
  refA.vt = VT_BYREF | VT_VARIANT;
  refA.pvarVal = &a;
  refB.vt = VT_BYREF | VT_VARIANT;
  refB.pvarVal = &b;
  SafeArrayPutElement(arr, &i0, &refA);
  SafeArrayPutElement(arr, &i1, &refB);
  params.vt = VT_ARRAY | VT_VARIANT;
  params.parray = arr;
  BSTR method = SysAllocString(u"Read");
  EXPECT_EQ(scanner->Execute(method, &params, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The request carries the values behind the references, 1 and "in", after the argument count 2.
  EXPECT_EQ(host.requests[1], ExpectBytes()
                                  .u8(2).u8(0).i16(1).text("Acme.Scanner").text("Read").u8(2)
                                  .raw(VarLong(1)).raw(VarText("in"))
                                  .b);
  // The answer holds the return value "done" and two argument values: 42 replaces the 1 in a,
  // "out" replaces the text in b.
  EXPECT_EQ(a.vt, VT_I4);
  EXPECT_EQ(a.lVal, 42);
  EXPECT_EQ(N(b.bstrVal), "out");
  VARIANT rv;
  VariantInit(&rv);
  scanner->get_ReturnValue(&rv);
  EXPECT_EQ(N(rv.bstrVal), "done");
  VariantClear(&rv);

  // An event of the object reaches the script's sink with its data record.
  auto recorder = vx::ComPtr<EventRecorder>::Adopt(new EventRecorder());
  vx::ComPtr<IConnectionPointContainer> cpc;
  vx::ComPtr<IConnectionPoint> cp;
  DWORD cookie = 0;
  ASSERT_EQ(scanner->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()), S_OK);
  ASSERT_EQ(cpc->FindConnectionPoint(CvbaDeviceObject::kEventInterface.iid, cp.Put()), S_OK);
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(recorder.Get()), &cookie), S_OK);
  // The client's event record: slot, a 32-bit value, kind 4, the names joined by U+0001.
  Reply(3, ExpectBytes().u8(0).i32(0).u8(4).text("Scanned").text("Code\x01Type").u8(2).raw(VarText("4711")).raw(VarLong(7)).b);
  Reply(3, ExpectBytes().u8(0).i32(0).u8(4).text("Idle").text("").u8(0).b);
  // A record of no kind the proxy knows fires nothing.
  Reply(3, ExpectBytes().u8(0).i32(0).u8(9).text("Odd").text("").u8(0).b);
  // No call is waiting here, so the three records are handled by this explicit pass. The one of
  // kind 9 leaves no trace, hence two names.
  env->ProcessReceived(true);
  EXPECT_EQ(recorder->names, (std::vector<std::string>{"Scanned", "Idle"}));
  EXPECT_EQ(recorder->counts, (std::vector<LONG>{2, 0}));
  EXPECT_EQ(recorder->firstValues, std::vector<std::string>{"4711"});
  cp->Unadvise(cookie);

  EXPECT_EQ(scanner->ReleaseObject(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(host.requests[2], ExpectBytes().u8(3).u8(0).i16(2).text("Acme.Scanner").b);
  // A released proxy has slot -1 and is gone from the environment's list.
  EXPECT_EQ(scanner->Slot(), -1);
  EXPECT_TRUE(env->m_HostedObjects.empty());
  SysFreeString(method);
  // Clearing params destroys the array but not the variables its references point to, so a and b
  // are cleared on their own.
  VariantClear(&params);
  VariantClear(&a);
  VariantClear(&b);
}

// Slots must not move when one is freed: the client knows its objects by slot, so shifting the
// second from 1 to 0 would send its calls to the wrong object.
TEST_F(HostedTest, RepliesStillReachTheirObjectAfterAnotherIsReleased) {
  auto first = Hosted(u"Acme.First");
  auto second = Hosted(u"Acme.Second");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(first->Create(&ok), S_OK);
  ASSERT_EQ(second->Create(&ok), S_OK);
  EXPECT_EQ(second->Slot(), 1);
  ASSERT_EQ(first->ReleaseObject(&ok), S_OK);
  // The second keeps its slot; the client answers it there.
  EXPECT_EQ(second->Slot(), 1);
  VARIANT params;
  // An empty VARIANT stands for a call without arguments. The client's standard answer still
  // brings two argument values, and the call succeeds all the same.
  VariantInit(&params);
  BSTR method = SysAllocString(u"Ping");
  EXPECT_EQ(second->Execute(method, &params, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // Byte 1 of a request is the slot.
  EXPECT_EQ(host.requests.back()[1], 1);
  // A new object takes the free slot; the others stay where they are.
  auto third = Hosted(u"Acme.Third");
  ASSERT_EQ(third->Create(&ok), S_OK);
  EXPECT_EQ(third->Slot(), 0);
  EXPECT_EQ(second->Slot(), 1);
  SysFreeString(method);
}

TEST_F(HostedTest, MoreReplyValuesThanArgumentsAreNotWrittenPastTheArray) {
  auto o = Hosted(u"Acme.Many");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(o->Create(&ok), S_OK);
  // The return value 0, then a count of 200 argument values for a call that passes one.
  Bytes many = ExpectBytes().u8(1).raw(VarLong(0)).u8(200).b;
  for (int i = 0; i < 200; ++i) many = ExpectBytes().raw(many).raw(VarLong(i)).b;
  host.executeAnswer = many;
  VARIANT params;
  params.vt = VT_ARRAY | VT_VARIANT;
  // Room for a single element: only the value 0 has a place, and the other 199 must be dropped.
  params.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  BSTR method = SysAllocString(u"Fill");
  EXPECT_EQ(o->Execute(method, &params, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  VARIANT e;
  VariantInit(&e);
  LONG i0 = 0;
  SafeArrayGetElement(params.parray, &i0, &e);
  EXPECT_EQ(e.lVal, 0);
  VariantClear(&e);
  VariantClear(&params);
  SysFreeString(method);
}

// Create uses counter 0, the unanswered Wait 1 and Now 2. Slot and code of the late answer fit the
// waiting call, so the counter alone tells them apart.
TEST_F(HostedTest, ALateReplyToAnEarlierCallIsDropped) {
  auto o = Hosted(u"Acme.Slow");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(o->Create(&ok), S_OK);
  // Set after Create, which needs its answer for the object to get a slot.
  silent = true;
  {
    linktest::ClockTicker ticker;
    VARIANT params;
    VariantInit(&params);
    BSTR method = SysAllocString(u"Wait");
    EXPECT_EQ(o->Execute(method, &params, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    ASSERT_EQ(env->Errors().size(), 1u);
    EXPECT_EQ(N(env->Errors()[0].description.GetText()), "execute 'Wait failed due to timeout");
    EXPECT_EQ(N(env->Errors()[0].source.GetText()), "DeviceObject.CvbaDeviceObject::Execute");
    SysFreeString(method);
  }
  // The answer to that call (counter 1) arrives during the next one (counter 2).
  silent = false;
  // The capture keeps a copy of the old answer function before it is replaced. The wrapper sends
  // the stale reply first and then the proper one, so taking the first arrival would yield
  // "stale".
  client->answer = [this, inner = client->answer](LONG channel, const Bytes& b) {
    Reply(3, ExpectBytes().u8(0).u8(2).i16(1).u8(1).raw(VarText("stale")).u8(0).b);
    inner(channel, b);
  };
  VARIANT params;
  VariantInit(&params);
  BSTR method = SysAllocString(u"Now");
  EXPECT_EQ(o->Execute(method, &params, &ok), S_OK);
  SysFreeString(method);
  EXPECT_EQ(ok, VARIANT_TRUE);
  VARIANT rv;
  VariantInit(&rv);
  o->get_ReturnValue(&rv);
  ASSERT_EQ(rv.vt, VT_BSTR);
  EXPECT_EQ(N(rv.bstrVal), "done");
  VariantClear(&rv);
}

TEST_F(HostedTest, CreatingAgainReleasesTheFirstClientObject) {
  auto o = Hosted(u"Acme.Twice");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(o->Create(&ok), S_OK);
  // The second Create first releases the object in slot 0 (counter 1) and then creates anew in the
  // same slot (counter 2); otherwise the client would keep an object no proxy refers to.
  ASSERT_EQ(o->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  ASSERT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.requests[0], ExpectBytes().u8(1).u8(0).i16(0).text("Acme.Twice").b);
  EXPECT_EQ(host.requests[1], ExpectBytes().u8(3).u8(0).i16(1).text("Acme.Twice").b);
  EXPECT_EQ(host.requests[2], ExpectBytes().u8(1).u8(0).i16(2).text("Acme.Twice").b);
  VARIANT last;
  VariantInit(&last);
  EXPECT_EQ(o->get_LastError(&last), S_OK);
  EXPECT_EQ(last.vt, VT_I4);
  EXPECT_EQ(last.lVal, 0);
}

// A proxy without a name and a terminal client are both refused before anything is sent, with S_OK
// and False. The third case reaches the client and fails there.
TEST_F(HostedTest, CreateFailureAndClientChecks) {
  auto nameless = Hosted(u"");
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(nameless->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(host.requests.empty());
  env->m_nClientKind = kClientTerminal;
  auto o = Hosted(u"Acme.X");
  EXPECT_EQ(o->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_TRUE(host.requests.empty());
  env->m_nClientKind = kClientGraphic;
  client->answer = [this](LONG, const Bytes& b) {
    // 0x80040154 is the COM error for a class that is not registered. It is above the range of a
    // positive LONG, hence the cast; the error record shows it in hexadecimal again.
    Reply(3, ExpectBytes().u8(b[1]).u8(b[0]).u8(b[2]).u8(b[3]).i32(static_cast<LONG>(0x80040154)).b);
  };
  EXPECT_EQ(o->Create(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "create object failed, error: 80040154");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Acme.X");
}

}  // namespace
