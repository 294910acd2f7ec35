// The result-and-guard helper: an exception or a failure becomes false and
// leaves its reason in the object's last-error text.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Check.h"
#include "tests/support/ErrorLogLines.h"

TEST(Guard, ExceptionsBecomeFalseWithTheirReasonKept) {
  CstrBuf error;
  EXPECT_TRUE(vx::Guard(error, u"CxTest::Run", [] { return true; }));
  EXPECT_TRUE(error.IsEmpty());

  EXPECT_FALSE(vx::Guard(error, u"CxTest::Run", []() -> bool { throw std::runtime_error("disk full"); }));
  EXPECT_EQ(std::u16string(error.GetText()), u"CxTest::Run: disk full");

  std::u16string text;
  EXPECT_FALSE(vx::Guard(text, u"CxTest::Grow", []() -> bool { throw std::bad_alloc(); }));
  EXPECT_EQ(text, u"CxTest::Grow: Memory allocation error; try adjusting your system memory");
  EXPECT_FALSE(vx::Guard(text, u"CxTest::Odd", []() -> bool { throw 42; }));
  EXPECT_EQ(text, u"CxTest::Odd: unknown exception");

  // A plain failure keeps its text too, and a body's own false stays false.
  EXPECT_FALSE(vx::Fail(error, u"CxTest::Open", u"file not found"));
  EXPECT_EQ(std::u16string(error.GetText()), u"CxTest::Open: file not found");
  EXPECT_FALSE(vx::Guard(error, u"CxTest::Run", [] { return false; }));
}

// Where no result is wanted, a caught failure leaves one record in the error
// log that says where and why; KeepCaught keeps it as the last-error text too.
TEST(LogCaught, ACaughtFailureLeavesOneLineInTheErrorLog) {
  const size_t before = vxtest::ErrorLogLines().size();
  vx::GuardLog(u"CxTest::Quiet", [] {});
  vx::GuardLog(u"CxTest::Tick", [] { throw std::runtime_error("clock gone"); });
  CstrBuf error;
  try {
    throw std::out_of_range("row 9");
  } catch (...) {
    vx::KeepCaught(error, u"CxTest::Read");
  }
  try {
    throw 7;
  } catch (...) {
    vx::LogCaught(u"CxTest::", u"Odd");
  }
  EXPECT_EQ(std::u16string(error.GetText()), u"CxTest::Read: row 9");
  const std::vector<std::string> lines = vxtest::ErrorLogLines();
  ASSERT_EQ(lines.size(), before + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
            (std::vector<std::string>{"CxTest::Tick: clock gone", "CxTest::Read: row 9", "CxTest::Odd: unknown exception"}));
}

TEST(ThreadAffinity, KnowsItsThreadAndMovesWhenRebound) {
  vx::ThreadAffinity affinity;
  EXPECT_TRUE(affinity.OnOwnerThread());
  bool elsewhere = true, afterRebind = false;
  std::thread([&] {
    elsewhere = affinity.OnOwnerThread();
    affinity.Rebind();
    afterRebind = affinity.OnOwnerThread();
  }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_TRUE(afterRebind);
  EXPECT_FALSE(affinity.OnOwnerThread());
}

#if !defined(NDEBUG)
TEST(DCheckDeathTest, AFailedInvariantStopsWithItsPlace) {
  EXPECT_DEATH(VX_DCHECK(1 + 1 == 3), "check failed: 1 \\+ 1 == 3");
}
#endif
