// The COM object host through the shell's dispatcher: an installed automation
// object (the in-process test server "VexloTest.Hosted", found through the
// registry and loaded as a library) created, called, its events forwarded and
// released; every reply and event record byte for byte; unknown objects,
// failing calls and hostile requests answered or refused, never silent.
#include <string>

#include "platform/com/Activation.h"
#include "platform/kernel/Library.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/services/ServiceTestUtil.h"
#include "tests/support/ErrorLogLines.h"

using namespace servicetest;

namespace {

constexpr const char* kProgId = "VexloTest.Hosted";

Bytes VarLong(LONG v) { return ExpectBytes().i16(VT_I4).i32(v).b; }
Bytes VarText(const char* s) { return ExpectBytes().i16(VT_BSTR).text(s).b; }
Bytes VarEmpty() { return ExpectBytes().i16(VT_EMPTY).b; }

// Request records, field by field.
Bytes Create(int slot, int id, const char* progId = kProgId) {
  return ExpectBytes().u8(1).u8(slot).i16(id).text(progId).b;
}
Bytes Release(int slot, int id, const char* progId = kProgId) {
  return ExpectBytes().u8(3).u8(slot).i16(id).text(progId).b;
}
Bytes Call(int slot, int id, const char* method, const std::vector<Bytes>& args, const char* progId = kProgId) {
  ExpectBytes b;
  b.u8(2).u8(slot).i16(id).text(progId).text(method).u8(static_cast<long long>(args.size()));
  for (const Bytes& a : args) b.raw(a);
  return b.b;
}
Bytes Head(int slot, int op, int id) { return ExpectBytes().u8(slot).u8(op).i16(id).b; }
Bytes Called(int slot, int id, const Bytes& result, const std::vector<Bytes>& args) {
  ExpectBytes b;
  b.raw(Head(slot, 2, id)).u8(1).raw(result).u8(static_cast<long long>(args.size()));
  for (const Bytes& a : args) b.raw(a);
  return b.b;
}
Bytes NotCalled(int slot, int id) { return ExpectBytes().raw(Head(slot, 2, id)).u8(0).b; }

class ComHost : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The server stays loaded for the test, so its own count of live objects can be read.
    module = LoadLibraryW(u"VxHostedFixture.dll");
    ASSERT_NE(module, nullptr);
    auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    live = reinterpret_cast<long (*)()>(GetProcAddress(module, "HostedFixtureLive"));
    ASSERT_NE(live, nullptr);
  }
  void TearDown() override {
    shell.ComHost().ReleaseAll();
    if (module) FreeLibrary(module);
    CoUninitialize();
  }
  // One request, then whatever the UI thread has to do (events).
  std::vector<SentReply> Send(const Bytes& request) {
    replies.clear();
    Dispatch(kChanDeviceObject, request);
    vx::uitest::RunUntilIdle();
    return replies;
  }
  Bytes SendOne(const Bytes& request) {
    auto sent = Send(request);
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    EXPECT_EQ(sent[0].service, kChanDeviceObject);
    EXPECT_FALSE(sent[0].raw);
    return sent[0].bytes;
  }

  HMODULE module = nullptr;
  long (*live)() = nullptr;
};

TEST_F(ComHost, CreateCallAndReleaseInThreeRequests) {
  EXPECT_EQ(SendOne(Create(7, 1)), ExpectBytes().raw(Head(7, 1, 1)).i32(0).b);
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(SendOne(Call(7, 2, "Add", {VarLong(2), VarLong(40)})), Called(7, 2, VarLong(42), {VarLong(2), VarLong(40)}));
  EXPECT_EQ(SendOne(Release(7, 3)), ExpectBytes().raw(Head(7, 3, 3)).u8(1).b);
  EXPECT_EQ(shell.ComHost().ObjectCount(), 0u);
  EXPECT_EQ(live(), 0);  // the object is gone with its last share
}

TEST_F(ComHost, CallsAnsweredAsTheMethodLeftThem) {
  ASSERT_EQ(SendOne(Create(1, 1)), ExpectBytes().raw(Head(1, 1, 1)).i32(0).b);
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"a text converted to the declared Long", Call(1, 2, "Add", {VarText("12"), VarLong(3)}),
       Called(1, 2, VarLong(15), {VarLong(12), VarLong(3)})},
      {"a by-reference text comes back as the method wrote it", Call(1, 3, "Stamp", {VarText("abc")}),
       Called(1, 3, VarLong(11), {VarText("stamped:abc")})},
      {"surplus arguments reach the parameter array as one array", Call(1, 4, "Join", {VarText("-"), VarText("a"),
                                                                                       VarLong(2), VarText("c")}),
       Called(1, 4, VarText("3-a-2-c"), {VarText("-"), VarText("a"), VarLong(2), VarText("c")})},
      {"an empty parameter array", Call(1, 5, "Join", {VarText("-")}), Called(1, 5, VarText("0"), {VarText("-")})},
      {"a property get by name", Call(1, 6, "Sinks", {}), Called(1, 6, VarLong(1), {})},
      {"a name that differs in case only", Call(1, 7, "add", {VarLong(1), VarLong(2)}), NotCalled(1, 7)},
      {"an unknown name", Call(1, 8, "Subtract", {VarLong(1), VarLong(2)}), NotCalled(1, 8)},
      {"more arguments than the method declares", Call(1, 9, "Add", {VarLong(1), VarLong(2), VarLong(3)}),
       NotCalled(1, 9)},
      {"a required argument left out", Call(1, 10, "Add", {VarLong(1)}), NotCalled(1, 10)},
      {"an argument that does not convert", Call(1, 11, "Add", {VarText("many"), VarLong(2)}), NotCalled(1, 11)},
      {"a method that fails", Call(1, 12, "Fail", {}), NotCalled(1, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendOne(c.request), c.reply);
  }
}

TEST_F(ComHost, UnknownObjectsAreAnswered) {
  // The ProgID is not registered: the creation's failure code.
  EXPECT_EQ(SendOne(Create(2, 1, "No.Such.Object")),
            ExpectBytes().raw(Head(2, 1, 1)).i32(static_cast<LONG>(CO_E_CLASSSTRING)).b);
  // A call on it: the reply ends after the request id.
  EXPECT_EQ(SendOne(Call(2, 2, "Add", {VarLong(1), VarLong(2)}, "No.Such.Object")), Head(2, 2, 2));
  // A call on an object not created yet makes it, but does not call.
  EXPECT_EQ(SendOne(Call(2, 3, "Add", {VarLong(1), VarLong(2)})), NotCalled(2, 3));
  EXPECT_EQ(shell.ComHost().ObjectCount(), 1u);
  EXPECT_EQ(SendOne(Call(2, 4, "Add", {VarLong(1), VarLong(2)})), Called(2, 4, VarLong(3), {VarLong(1), VarLong(2)}));
  // Releasing what is not hosted still answers.
  EXPECT_EQ(SendOne(Release(2, 5, "No.Such.Object")), ExpectBytes().raw(Head(2, 3, 5)).u8(1).b);
}

// The event record: slot, a 32-bit 0, kind 4, the event's name, its
// parameter names joined by U+0001, the count and the arguments in order.
Bytes Scanned(int slot, const char* code, LONG qty) {
  return ExpectBytes().u8(slot).i32(0).u8(4).text("Scanned").text("Code\x01Qty").u8(2).raw(VarText(code)).raw(
      VarLong(qty)).b;
}

TEST_F(ComHost, EventsAreForwardedFromAnyThread) {
  ASSERT_EQ(SendOne(Create(5, 1)), ExpectBytes().raw(Head(5, 1, 1)).i32(0).b);
  auto sent = Send(Call(5, 2, "Fire", {VarText("4711"), VarLong(2)}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Called(5, 2, VarEmpty(), {VarText("4711"), VarLong(2)}));
  EXPECT_EQ(sent[1].service, kChanDeviceObject);
  EXPECT_EQ(sent[1].bytes, Scanned(5, "4711", 2));
  // Fired on a thread of the object's own, sent from the UI thread.
  sent = Send(Call(5, 3, "FireElsewhere", {VarText("0815"), VarLong(9)}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes, Scanned(5, "0815", 9));
}

TEST_F(ComHost, ASharedObjectKeepsItsEventsUntilTheLastRelease) {
  ASSERT_EQ(SendOne(Create(3, 1)), ExpectBytes().raw(Head(3, 1, 1)).i32(0).b);
  // A second create of the same ProgID (in another case) shares the object.
  ASSERT_EQ(SendOne(Create(4, 2, "vexlotest.HOSTED")), ExpectBytes().raw(Head(4, 1, 2)).i32(0).b);
  EXPECT_EQ(shell.ComHost().Shares(u"VexloTest.Hosted"), 2);
  EXPECT_EQ(live(), 1);
  ASSERT_EQ(SendOne(Release(4, 3)), ExpectBytes().raw(Head(4, 3, 3)).u8(1).b);
  // Still hosted and still connected: its events go on arriving, under the first slot.
  EXPECT_EQ(shell.ComHost().ObjectCount(), 1u);
  EXPECT_EQ(SendOne(Call(3, 4, "Sinks", {})), Called(3, 4, VarLong(1), {}));
  auto sent = Send(Call(3, 5, "Fire", {VarText("A1"), VarLong(1)}));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes, Scanned(3, "A1", 1));
  ASSERT_EQ(SendOne(Release(3, 6)), ExpectBytes().raw(Head(3, 3, 6)).u8(1).b);
  EXPECT_EQ(shell.ComHost().ObjectCount(), 0u);
  EXPECT_EQ(live(), 0);
}

TEST_F(ComHost, EventsFiredBeforeTheLastReleaseGoAheadOfItsReply) {
  ASSERT_EQ(SendOne(Create(8, 1)), ExpectBytes().raw(Head(8, 1, 1)).i32(0).b);
  Bytes request = Call(8, 2, "Fire", {VarText("B2"), VarLong(3)});
  const Bytes release = Release(8, 3);
  request.insert(request.end(), release.begin(), release.end());
  const auto sent = Send(request);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Scanned(8, "B2", 3));
  EXPECT_EQ(sent[1].bytes, ExpectBytes().raw(Head(8, 3, 3)).u8(1).b);
  EXPECT_EQ(live(), 0);
}

TEST_F(ComHost, ARequestsReplyIsThatOfItsLastRecord) {
  Bytes request = Create(6, 1);
  const Bytes call = Call(6, 2, "Add", {VarLong(5), VarLong(6)});
  request.insert(request.end(), call.begin(), call.end());
  EXPECT_EQ(SendOne(request), Called(6, 2, VarLong(11), {VarLong(5), VarLong(6)}));
}

TEST_F(ComHost, HostileRequestsAreRefusedWithoutLosingTheirFraming) {
  ASSERT_EQ(SendOne(Create(1, 1)), ExpectBytes().raw(Head(1, 1, 1)).i32(0).b);
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  // A call that claims more arguments than it holds, then a release: the
  // release still takes place (the reply is the last record's).
  Bytes cutCall = ExpectBytes().u8(2).u8(1).i16(2).text(kProgId).text("Add").u8(200).raw(VarLong(1)).b;
  // A refused conversion followed by a call: the call is read from where the
  // refused record ends.
  Bytes refusedThenCall = Call(1, 3, "Add", {VarText("x"), VarLong(1)});
  const Bytes next = Call(1, 4, "Add", {VarLong(4), VarLong(4)});
  refusedThenCall.insert(refusedThenCall.end(), next.begin(), next.end());
  // An array argument whose length runs past the request.
  const Bytes hugeArray = ExpectBytes().i16(VT_ARRAY | VT_UI1).i32(0x7FFFFFF0).u8(1).b;
  const Case cases[] = {
      {"a count past the arguments", cutCall, NotCalled(1, 2)},
      {"a refused call keeps the records after it", refusedThenCall,
       Called(1, 4, VarLong(8), {VarLong(4), VarLong(4)})},
      {"an array longer than the request", Call(1, 5, "Add", {hugeArray}), NotCalled(1, 5)},
      {"a ProgID whose length runs past the end", ExpectBytes().u8(1).u8(1).i16(6).i32(1000).u8('V').b,
       ExpectBytes().raw(Head(1, 1, 6)).i32(static_cast<LONG>(E_FAIL)).b},
      {"a record cut after its op", {1}, ExpectBytes().raw(Head(0, 1, 0)).i32(static_cast<LONG>(E_FAIL)).b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendOne(c.request), c.reply);
  }
  EXPECT_EQ(shell.ComHost().ObjectCount(), 1u);
}

TEST_F(ComHost, AnUnknownOpEndsTheRequestAndIsLogged) {
  const size_t before = vxtest::ErrorLogRecords().size();
  Bytes request = ExpectBytes().u8(9).u8(1).i16(1).text(kProgId).b;
  const Bytes create = Create(1, 2);
  request.insert(request.end(), create.begin(), create.end());
  EXPECT_TRUE(Send(request).empty());
  // Nothing after it was taken for a record: the create did not happen.
  EXPECT_EQ(shell.ComHost().ObjectCount(), 0u);
  const std::vector<CmErrorInfo> records = vxtest::ErrorLogRecords();
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(std::u16string(records.back().source.GetText()), u"CappComHost.Execute");
  EXPECT_EQ(records.back().detailNumber, 9);
}

}  // namespace
