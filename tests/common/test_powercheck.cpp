#include <gtest/gtest.h>

#include <thread>

#include "common/CmCommon.h"
#include "common/device/CmPowerCheck.h"
#include "platform/device/MsgQueue.h"
#include "platform/device/Power.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Handle.h"

namespace {

// CheckResumed waits 125 ms for a notice; another thread moves virtual time
// past that wait once the check has got there.
bool CheckWithTimeMoving(CmPowerCheck& pc) {
  uint64_t at = vx::ClockNow() + 125;
  std::thread mover([at] {
    if (vx::AwaitDeadline(at)) vx::AdvanceClock(125);
  });
  bool resumed = pc.CheckResumed();
  mover.join();
  return resumed;
}

class PowerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::SetVirtualClock(true);
    CmCommon::SetDesktop(false);
    handles_ = vx::OpenHandleCount();
  }
  void TearDown() override {
    vx::device::RemovePowerManager();
    CmCommon::SetDesktop(false);
    vx::SetVirtualClock(false);
    EXPECT_EQ(vx::OpenHandleCount(), handles_) << "handles leaked";
    EXPECT_EQ(vx::device::PowerRequestCount(), 0);
  }
  size_t handles_ = 0;
};

TEST_F(PowerCheckTest, WithoutAPowerManagerNothingIsWatched) {
  ASSERT_FALSE(vx::device::PowerManagerInstalled());
  CmPowerCheck pc;
  EXPECT_EQ(pc.m_hNotify, nullptr);
  EXPECT_FALSE(pc.Open());
  uint64_t before = vx::ClockNow();
  EXPECT_FALSE(pc.CheckResumed());
  EXPECT_EQ(vx::ClockNow(), before) << "no wait without notifications";
  // A power manager that appears later broadcasts to nobody here.
  vx::device::InstallPowerManager();
  EXPECT_EQ(vx::device::SimulateSuspendResume(), 0);
  EXPECT_FALSE(pc.CheckResumed());
}

TEST_F(PowerCheckTest, DesktopBuildDoesNothing) {
  vx::device::InstallPowerManager();
  CmCommon::SetDesktop(true);
  CmPowerCheck pc;
  EXPECT_FALSE(pc.Open());
  EXPECT_EQ(vx::device::PowerRequestCount(), 0);
  vx::device::SimulateSuspendResume();
  EXPECT_FALSE(pc.CheckResumed());
}

TEST_F(PowerCheckTest, ResumeIsNoticedOnceAndTheQueueStartsAfresh) {
  vx::device::InstallPowerManager();
  CmPowerCheck pc;
  ASSERT_NE(pc.m_hNotify, nullptr);
  ASSERT_NE(pc.m_hQueueRead, nullptr);
  ASSERT_NE(pc.m_hQueueWrite, nullptr);
  EXPECT_EQ(vx::device::PowerRequestCount(), 1);

  EXPECT_FALSE(CheckWithTimeMoving(pc)) << "no notice within 125 ms";

  // Suspend notice, resume notice, back on: the first is the one that counts.
  EXPECT_EQ(vx::device::SimulateSuspendResume(), 3);
  HANDLE oldRead = pc.m_hQueueRead;
  EXPECT_TRUE(pc.CheckResumed());
  EXPECT_NE(pc.m_hQueueRead, oldRead) << "opened again";
  EXPECT_NE(pc.m_hNotify, nullptr);
  EXPECT_EQ(vx::device::PowerRequestCount(), 1);
  // The rest of that suspend went with the old queue.
  EXPECT_FALSE(CheckWithTimeMoving(pc));

  // The next suspend is noticed too.
  EXPECT_EQ(vx::device::SimulateSuspendResume(), 3);
  EXPECT_TRUE(pc.CheckResumed());
}

// Two watchers (two links of one program): each sees the suspend, and once.
// The power manager writes a notice for every request; were the queue one
// for all, one watcher could take the notices meant for both.
TEST_F(PowerCheckTest, EveryWatcherSeesTheSuspendOnce) {
  vx::device::InstallPowerManager();
  CmPowerCheck first, second;
  ASSERT_TRUE(first.m_hNotify && second.m_hNotify);
  EXPECT_EQ(vx::device::SimulateSuspendResume(), 6);
  EXPECT_TRUE(first.CheckResumed(0));
  EXPECT_FALSE(first.CheckResumed(0)) << "one suspend breaks a link once";
  EXPECT_TRUE(second.CheckResumed(0));
  EXPECT_FALSE(second.CheckResumed(0));
}

// What queued up while nobody looked is taken in one look.
TEST_F(PowerCheckTest, OneLookTakesEverythingQueued) {
  vx::device::InstallPowerManager();
  CmPowerCheck pc;
  ASSERT_TRUE(pc.m_hNotify);
  ASSERT_EQ(vx::device::BroadcastPower(PBT_TRANSITION, POWER_STATE_ON, u"on"), 1);
  ASSERT_EQ(vx::device::BroadcastPower(PBT_TRANSITION, POWER_STATE_IDLE, u"idle"), 1);
  ASSERT_EQ(vx::device::SimulateSuspendResume(), 3);
  EXPECT_TRUE(pc.CheckResumed(0));
  EXPECT_FALSE(pc.CheckResumed(0));
}

TEST_F(PowerCheckTest, OnlyTheSuspendFlagCounts) {
  vx::device::InstallPowerManager();
  CmPowerCheck pc;
  ASSERT_TRUE(pc.m_hNotify);
  struct Case {
    DWORD message;
    DWORD flags;
    bool resumed;
  };
  const Case cases[] = {
      {PBT_RESUME, 0, false},
      {PBT_TRANSITION, POWER_STATE_ON, false},
      {PBT_TRANSITION, POWER_STATE_IDLE | POWER_STATE_ON, false},
      {PBT_TRANSITION, POWER_STATE_SUSPEND | POWER_STATE_OFF, true},
      {PBT_RESUME, POWER_STATE_SUSPEND, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(vx::device::BroadcastPower(c.message, c.flags, u"state"), 1);
    EXPECT_EQ(pc.CheckResumed(), c.resumed) << c.message << " " << c.flags;
  }
  // Kinds not asked for never arrive.
  EXPECT_EQ(vx::device::BroadcastPower(PBT_POWERSTATUSCHANGE, POWER_STATE_SUSPEND, nullptr), 0);
}

TEST_F(PowerCheckTest, AMessageTooShortForTheFlagsIsNoNotice) {
  vx::device::InstallPowerManager();
  CmPowerCheck pc;
  ASSERT_TRUE(pc.m_hNotify);
  // Whatever else the watcher's queue may hold is no notice of a suspend.
  HANDLE w = pc.m_hQueueWrite;
  DWORD word = 0xFFFFFFFF;
  ASSERT_TRUE(WriteMsgQueue(w, &word, sizeof word, 0, 0));
  EXPECT_FALSE(pc.CheckResumed(0));
  ASSERT_TRUE(WriteMsgQueue(w, nullptr, 0, 0, 0));
  EXPECT_FALSE(pc.CheckResumed(0));
}

TEST_F(PowerCheckTest, CloseAndOpenAgain) {
  vx::device::InstallPowerManager();
  CmPowerCheck pc;
  pc.Close();
  EXPECT_EQ(pc.m_hNotify, nullptr);
  EXPECT_EQ(pc.m_hQueueRead, nullptr);
  EXPECT_EQ(pc.m_hQueueWrite, nullptr);
  EXPECT_EQ(vx::device::PowerRequestCount(), 0);
  EXPECT_FALSE(pc.CheckResumed());
  EXPECT_TRUE(pc.Open());
  EXPECT_TRUE(pc.Open()) << "a second open replaces the first";
  EXPECT_EQ(vx::device::PowerRequestCount(), 1);
}

}  // namespace
