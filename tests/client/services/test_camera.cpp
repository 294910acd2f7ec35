// The picture service: its records byte for byte through the shell's
// dispatcher, the native capture's time-out on a virtual clock, and a quit
// message met while waiting kept for the program's own loop.

#include "client/shell/CdevCamera.h"
#include "platform/kernel/Clock.h"
#include "tests/client/services/ServiceTestUtil.h"
#include "tests/support/ClockDriver.h"

using namespace servicetest;

namespace {

Bytes Refusal(int op, const char* text) {
  ExpectBytes inner;
  inner.u8(0).text(text);
  return ExpectBytes().u8(op).i32(static_cast<long long>(inner.b.size())).raw(inner.b).b;
}

class Camera : public ShellFixture {};

TEST_F(Camera, RecordsThroughTheDispatcher) {
  // Op 3, then op 9, then a picture without the native camera: three replies.
  const Bytes request = ExpectBytes().u8(3).i32(0).u8(9).i32(1).u8(0).u8(2).i32(2).i16(5).b;
  Dispatch(kChanDevice5, request);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].bytes, Refusal(3, "option not supported"));
  EXPECT_EQ(replies[1].bytes, Refusal(9, "unknown request"));
  EXPECT_EQ(replies[2].bytes, (Bytes{2, 0, 0, 0, 0}));
  for (const SentReply& r : replies) {
    EXPECT_EQ(r.service, kChanDevice5);
    EXPECT_FALSE(r.raw);
  }
}

struct Host : IappServiceHost {
  void SendReplyArray(BYTE service, SAFEARRAY* bytes, bool) override {
    CbyteBuf b;
    b.WriteSafeArrayBytes(bytes);
    replies.push_back(vxtest::Written(b));
    services.push_back(service);
  }
  void SendInputText(const WCHAR*) override {}
  std::vector<Bytes> replies;
  std::vector<BYTE> services;
};

// Runs one request on a virtual clock that a helper moves on; the virtual
// milliseconds it took.
uint64_t RunTimed(CdevCamera& camera, const Bytes& request) {
  vx::SetVirtualClock(true);
  vxtest::ClockMover clock(50, std::chrono::milliseconds(1));
  const uint64_t start = vx::ClockNow();
  CbyteBuf buf;
  buf.SetData(request.data(), static_cast<LONG>(request.size()));
  buf.SetReadPos(0);
  camera.Execute(buf);
  const uint64_t took = vx::ClockNow() - start;
  clock.Stop();
  vx::SetVirtualClock(false);
  return took;
}

TEST(NativeCamera, ACaptureEndsByItsTimeOut) {
  vx::uitest::UseOffscreen();
  const Bytes timedOut = Refusal(2, "TakePicture timed out.");
  struct Case {
    Bytes params;
    uint64_t seconds;
  };
  for (const Case& c : {Case{ExpectBytes().i16(5).b, 5}, Case{Bytes{}, 60}, Case{Bytes{1}, 60}}) {
    Host host;
    CdevCamera camera(&host, nullptr, [] { return true; });
    const Bytes request = ExpectBytes().u8(2).i32(static_cast<long long>(c.params.size())).raw(c.params).b;
    const uint64_t took = RunTimed(camera, request);
    EXPECT_GE(took, c.seconds * 1000);
    // The clock runs on beside the waiting loop; a busy machine may let it
    // run further before the loop looks, but never near the other time-out.
    EXPECT_LT(took, c.seconds * 1000 * 3 / 2 + 1000);
    ASSERT_EQ(host.replies.size(), 1u);
    EXPECT_EQ(host.replies[0], timedOut);
    EXPECT_EQ(host.services[0], 5);
  }
}

TEST(NativeCamera, AQuitWhileWaitingEndsTheWaitAndIsKept) {
  vx::uitest::UseOffscreen();
  Host host;
  CdevCamera camera(&host, nullptr, [] { return true; });
  PostQuitMessage(7);
  const uint64_t took = RunTimed(camera, ExpectBytes().u8(2).i32(2).i16(30).b);
  EXPECT_LT(took, 30000u) << "the quit ended the wait";
  ASSERT_EQ(host.replies.size(), 1u);
  EXPECT_EQ(host.replies[0], Refusal(2, "TakePicture timed out."));
  MSG msg{};
  bool quit = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      quit = true;
      break;
    }
  ASSERT_TRUE(quit) << "the program's loop still sees its quit";
  EXPECT_EQ(msg.wParam, 7u);
}

}  // namespace
