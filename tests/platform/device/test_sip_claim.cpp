/*
 * Checks that the input panel has one owner at a time, identified by address, and that only this
 * owner can give it up.
 */
#include <gtest/gtest.h>

#include "platform/device/Sip.h"

using vx::device::ClaimInputPanel;
using vx::device::ReleaseInputPanel;

TEST(InputPanelClaim, TheFirstOwnerHoldsItUntilItLetsGo) {
  int client = 0, engine = 0;
  EXPECT_FALSE(ClaimInputPanel(nullptr)) << "nobody is no owner";
  ASSERT_TRUE(ClaimInputPanel(&client));
  EXPECT_TRUE(ClaimInputPanel(&client)) << "claiming again keeps it";
  EXPECT_FALSE(ClaimInputPanel(&engine)) << "a later owner stands down";
  ReleaseInputPanel(&engine);
  EXPECT_FALSE(ClaimInputPanel(&engine)) << "only the holder can let go";
  ReleaseInputPanel(&client);
  EXPECT_TRUE(ClaimInputPanel(&engine)) << "free again once the holder let go";
  EXPECT_FALSE(ClaimInputPanel(&client));
  // The claim outlasts the test's locals unless released, and would block later claims.
  ReleaseInputPanel(&engine);
}
