// A client on the off-screen windows in virtual time, for tests that give it
// input through the window layer and packets as the host sends them.
#pragma once

#include <gtest/gtest.h>

#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"
#include "tests/support/TestSupport.h"

namespace clienttest {

class WindowedClient : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(OpenWindowed(client));
    vx::uitest::RunUntilIdle();
  }
  void TearDown() override {
    VX_INVARIANT(ShownCanBeAnswered(client));
    CloseWindowed(client);
  }
  // A packet from the host, and all that it leads to.
  void Show(const Packet& p) {
    Feed(client, p);
    vx::uitest::RunUntilIdle();
  }
  HWND Input() { return client.GetInputWindow(); }

  RecordingShell shell;
  CappClient client{&shell};
};

}  // namespace clienttest
