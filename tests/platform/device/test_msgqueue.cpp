/*
 * Exercises message queues and the power notices delivered through them. The two ends of a queue
 * are opened separately under one name, one for writing and one for reading, and each refuses the
 * other's operation. Time-outs run on a virtual clock, so a blocked call ends only when another
 * thread advances time or supplies a message. The fixture compares open handle counts around each
 * test, which means every queue and power request must be closed before the test returns. The
 * power tests reuse that fixture and read the raw bytes of each notice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/device/MsgQueue.h"
#include "platform/device/Power.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"

namespace {

// Builds the options for one end of a queue. The defaults suit tests that do not care about
// limits; both ends of a limited queue are given the same numbers.
MSGQUEUEOPTIONS Options(bool read, DWORD flags = MSGQUEUE_ALLOW_BROKEN, DWORD maxMessages = 0, DWORD maxBytes = 64) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = flags;
  o.dwMaxMessages = maxMessages;
  o.cbMaxMessage = maxBytes;
  o.bReadAccess = read ? TRUE : FALSE;
  return o;
}

// Runs `read` while another thread moves virtual time past its wait.
template <class F>
auto WithTimeAdvanced(uint64_t ms, F read) {
  // Computed before the thread starts, while virtual time stands still, so it equals the deadline
  // of a wait of the same length begun in `read`. Pass the same number here as the time-out inside
  // `read`, as with 50 and 50 below.
  uint64_t at = vx::ClockNow() + ms;
  std::thread mover([&] {
    // Time moves only once the wait for that deadline has reported success; advancing earlier
    // would let `read` start its wait from a later time and never reach its end.
    if (vx::AwaitDeadline(at)) vx::AdvanceClock(ms);
  });
  auto result = read();
  // The thread refers to locals of this function, so it must finish before they go away.
  mover.join();
  return result;
}

class MsgQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    // The baseline is taken per test, so handles that were already open do not count as leaks.
    handles_ = vx::OpenHandleCount();
  }
  void TearDown() override {
    vx::SetVirtualClock(false);
    EXPECT_EQ(vx::OpenHandleCount(), handles_) << "handles leaked";
  }
  size_t handles_ = 0;
};

TEST_F(MsgQueueTest, TwoEndsOfOneNamedQueueCarryWholeMessages) {
  auto wo = Options(false), ro = Options(true);
  HANDLE w = CreateMsgQueue(u"Q1", &wo);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE r = CreateMsgQueue(u"Q1", &ro);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  char a[] = "first", b[] = "second message";
  // The length 5 leaves out the terminating zero; the reader rebuilds the text from the returned
  // count alone.
  ASSERT_TRUE(WriteMsgQueue(w, a, 5, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(w, b, 14, 0, 0));
  char buf[64];
  // Flags start non-zero so that the later check for 0 proves the read wrote them.
  DWORD n = 0, flags = 7;
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &n, 0, &flags));
  EXPECT_EQ(std::string(buf, n), "first");
  EXPECT_EQ(flags, 0u);
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &n, 0, &flags));
  EXPECT_EQ(std::string(buf, n), "second message");

  // Wrong ends.
  EXPECT_FALSE(ReadMsgQueue(w, buf, sizeof buf, &n, 0, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(WriteMsgQueue(r, a, 5, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseMsgQueue(w));
  EXPECT_TRUE(CloseMsgQueue(r));
  EXPECT_FALSE(CloseMsgQueue(r));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(MsgQueueTest, SizesAndLimits) {
  auto wo = Options(false, MSGQUEUE_ALLOW_BROKEN, 1, 8), ro = Options(true, MSGQUEUE_ALLOW_BROKEN, 1, 8);
  HANDLE w = CreateMsgQueue(u"Q2", &wo);
  HANDLE r = CreateMsgQueue(u"Q2", &ro);
  ASSERT_TRUE(w && r);
  char nine[] = "123456789";
  // Nine bytes exceed the limit of eight. The refused message takes no place, so the eight-byte
  // write that follows still fits into a queue of one.
  EXPECT_FALSE(WriteMsgQueue(w, nine, 9, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_TRUE(WriteMsgQueue(w, nine, 8, 0, 0));
  // Full (one message at most): the writer waits its time-out.
  EXPECT_FALSE(WithTimeAdvanced(50, [&] { return WriteMsgQueue(w, nine, 1, 50, 0); }));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // A buffer too small keeps the message queued and says how long it is.
  char buf[8];
  DWORD n = 0;
  EXPECT_FALSE(ReadMsgQueue(r, buf, 4, &n, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(n, 8u);
  EXPECT_TRUE(ReadMsgQueue(r, buf, 8, &n, 0, nullptr));
  EXPECT_EQ(std::string(buf, n), "12345678");
  // Empty: the reader waits its time-out on the clock.
  EXPECT_FALSE(WithTimeAdvanced(125, [&] { return ReadMsgQueue(r, buf, 8, &n, 125, nullptr); }));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  CloseMsgQueue(w);
  CloseMsgQueue(r);
}

TEST_F(MsgQueueTest, AWaitingReaderGetsTheMessageWrittenMeanwhile) {
  auto wo = Options(false), ro = Options(true);
  HANDLE w = CreateMsgQueue(nullptr, &wo);
  ASSERT_NE(w, nullptr);
  // A private queue has no name to open a second end by: write through the
  // service path instead, as the power manager does.
  auto ref = vx::device::QueueRef(w);
  ASSERT_NE(ref, nullptr);
  HANDLE r = CreateMsgQueue(u"Q3", &ro);
  auto rref = vx::device::QueueRef(r);
  std::thread writer([&] {
    // Waits for the reader's deadline without ever advancing the clock. The read can therefore end
    // only through the message, not through its time-out.
    vx::AwaitDeadline(vx::ClockNow() + 1000);
    char m[] = "late";
    vx::device::PostToQueue(rref, m, 4);
  });
  char buf[16];
  DWORD n = 0;
  EXPECT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &n, 1000, nullptr));
  EXPECT_EQ(std::string(buf, n), "late");
  writer.join();
  CloseMsgQueue(w);
  CloseMsgQueue(r);
}

TEST_F(MsgQueueTest, BrokenQueuesAndBadArguments) {
  // Without MSGQUEUE_ALLOW_BROKEN a reader alone learns that no writer is left.
  auto ro = Options(true, 0);
  HANDLE r = CreateMsgQueue(u"Q4", &ro);
  ASSERT_NE(r, nullptr);
  char buf[8];
  DWORD n = 0;
  // The time-out is 0, yet the error is the broken connection and not ERROR_TIMEOUT.
  EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &n, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  CloseMsgQueue(r);

  MSGQUEUEOPTIONS bad = Options(true);
  // A size that does not match the structure makes the options invalid.
  bad.dwSize = 4;
  EXPECT_EQ(CreateMsgQueue(u"Q5", &bad), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A maximum message size of zero is refused too.
  bad = Options(true, 0, 0, 0);
  EXPECT_EQ(CreateMsgQueue(u"Q5", &bad), nullptr);
  EXPECT_EQ(CreateMsgQueue(u"Q5", nullptr), nullptr);
  EXPECT_FALSE(ReadMsgQueue(reinterpret_cast<HANDLE>(0x5151), buf, 8, &n, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- Power notifications -------------------------------------------------------

class PowerTest : public MsgQueueTest {
 protected:
  void TearDown() override {
    // Runs before the base class counts the handles.
    vx::device::RemovePowerManager();
    MsgQueueTest::TearDown();
  }
};

TEST_F(PowerTest, WithoutAPowerManagerNoRequestSucceeds) {
  auto ro = Options(true);
  HANDLE r = CreateMsgQueue(u"P1", &ro);
  EXPECT_EQ(RequestPowerNotifications(r, PBT_TRANSITION | PBT_RESUME), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(vx::device::SimulateSuspendResume(), 0);
  CloseMsgQueue(r);
}

TEST_F(PowerTest, NoticesArriveByteForByteInTheQueuesThatAskedForThem) {
  vx::device::InstallPowerManager();
  auto ro = Options(true, MSGQUEUE_ALLOW_BROKEN, 0, 1024);
  HANDLE all = CreateMsgQueue(u"P2", &ro);
  HANDLE resumes = CreateMsgQueue(u"P3", &ro);
  HANDLE n1 = RequestPowerNotifications(all, PBT_TRANSITION | PBT_RESUME);
  HANDLE n2 = RequestPowerNotifications(resumes, PBT_RESUME);
  ASSERT_TRUE(n1 && n2);
  EXPECT_EQ(RequestPowerNotifications(reinterpret_cast<HANDLE>(0x777), PBT_RESUME), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The request on the invalid handle was not registered, so only the first two count.
  EXPECT_EQ(vx::device::PowerRequestCount(), 2);

  EXPECT_EQ(vx::device::SimulateSuspendResume(), 4);  // 3 to the first queue, 1 to the second

  BYTE buf[1024];
  DWORD n = 0;
  ASSERT_TRUE(ReadMsgQueue(all, buf, sizeof buf, &n, 0, nullptr));
  // Three little-endian 32-bit fields (message, flags, text length in bytes) precede the UTF-16
  // text. "suspend" with its terminator is 8 units, hence length 16 and 12 + 16 = 28 bytes in
  // total.
  const BYTE suspend[] = {1, 0, 0, 0,  0, 0, 0x20, 0,  16, 0, 0, 0,  's', 0, 'u', 0, 's', 0, 'p', 0,
                          'e', 0, 'n', 0, 'd', 0, 0, 0};
  ASSERT_EQ(n, sizeof suspend);
  EXPECT_EQ(std::memcmp(buf, suspend, n), 0);
  ASSERT_TRUE(ReadMsgQueue(all, buf, sizeof buf, &n, 0, nullptr));
  // The text is empty, but its terminator still counts: length 2, 14 bytes in total.
  const BYTE resume[] = {2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(n, sizeof resume);
  EXPECT_EQ(std::memcmp(buf, resume, n), 0);
  ASSERT_TRUE(ReadMsgQueue(all, buf, sizeof buf, &n, 0, nullptr));
  EXPECT_EQ(buf[0], PBT_TRANSITION);
  // Byte 6 is the third byte of the flags field that starts at offset 4, so 0x01 here stands for
  // 0x00010000.
  EXPECT_EQ(buf[6], 0x01);  // POWER_STATE_ON

  ASSERT_TRUE(ReadMsgQueue(resumes, buf, sizeof buf, &n, 0, nullptr));
  EXPECT_EQ(buf[0], PBT_RESUME);
  EXPECT_FALSE(ReadMsgQueue(resumes, buf, sizeof buf, &n, 0, nullptr));

  // Stopped requests and closed queues get nothing more.
  EXPECT_TRUE(StopPowerNotifications(n2));
  // A request handle is good for one stop only.
  EXPECT_FALSE(StopPowerNotifications(n2));
  CloseMsgQueue(all);
  EXPECT_EQ(vx::device::BroadcastPower(PBT_RESUME, 0, nullptr), 0) << "the queue has no end left";
  // The request outlives its queue and still has to be stopped, or its handle would count as
  // leaked.
  EXPECT_TRUE(StopPowerNotifications(n1));
  EXPECT_EQ(vx::device::BroadcastPower(PBT_RESUME, 0, nullptr), 0);
  CloseMsgQueue(resumes);
}

}  // namespace
