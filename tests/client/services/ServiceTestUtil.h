// The device services under test go through the real shell: requests enter
// at CappShell::DispatchRequest and replies are seen on their way out.
#pragma once

#include <vector>

#include "client/shell/CappShell.h"
#include "platform/ui/UiTestHarness.h"
#include <gtest/gtest.h>

#include "tests/support/ExpectBytes.h"

namespace servicetest {

using vxtest::Bytes;
using vxtest::ExpectBytes;

struct SentReply {
  BYTE service;
  Bytes bytes;
  bool raw;
};

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    shell.SetReplyTap([this](BYTE service, const BYTE* b, LONG n, bool raw) {
      replies.push_back({service, Bytes(b, b + n), raw});
    });
  }
  // One request through the dispatcher.
  void Dispatch(LONG service, const Bytes& request) {
    CbyteBuf buf;
    buf.SetData(request.data(), static_cast<LONG>(request.size()));
    buf.SetReadPos(0);
    shell.DispatchRequest(service, buf);
  }

  CappShell shell;
  std::vector<SentReply> replies;
};

}  // namespace servicetest
