// The host's side of a client session in the online tests: a host session's
// events that record what the client sent and how often it was asked to let
// a device in (the tests let it in themselves).
#pragma once

#include <vector>

#include "common/CmCommon.h"
#include "net/CsktHostSession.h"
#include "platform/com/Activation.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/shell/ClientTestUtil.h"

namespace clienttest {

// What a test of the whole client sets up first: windows off screen, the
// virtual clock, COM on this thread and the client's folders.
inline bool BeginClientProcess() {
  vx::uitest::UseOffscreen();
  vx::SetVirtualClock(true);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  return true;
}

struct RecordingHost : CsktEvents {
  struct Record {
    DWORD type;
    Bytes bytes;
  };
  int queries = 0;
  std::vector<LONG> states;
  std::vector<Record> records;
  void OnRecord(DWORD, LONG, LONG, DWORD type, const BYTE* bytes, LONG n) override {
    records.push_back({type, Bytes(bytes, bytes + n)});
  }
  void OnState(DWORD, LONG event) override { states.push_back(event); }
  bool OnQuery(LONG, const WCHAR*, CstrBuf&, LONG&) override {
    ++queries;
    return false;
  }
};

}  // namespace clienttest
