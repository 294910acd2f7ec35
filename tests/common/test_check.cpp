// The result-and-guard helper: an exception or a failure becomes false and
// leaves its reason in the object's last-error text.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "common/Check.h"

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
