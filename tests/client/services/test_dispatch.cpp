// The shell's dispatcher for the device services: each service code reaches
// its service and its reply leaves with the same code; a request no service
// takes leaves its trace in the error log instead of vanishing.
#include <string>

#include "client/shell/CappWindows.h"
#include "tests/client/services/ServiceTestUtil.h"
#include "tests/support/ErrorLogLines.h"

using namespace servicetest;

namespace {

class DeviceDispatch : public ShellFixture {};

TEST_F(DeviceDispatch, GpsAcknowledgesEnablingAndRefusesPositions) {
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {"enable, with either flag", {3, 0}, {1}},
      {"enable without its flag", {3}, {1}},
      {"a position", {2}, ExpectBytes().text("GPSGetPosition is not supported on this device").b},
      {"an unknown op", {7, 1, 2}, ExpectBytes().u8(0).text("Invalid GPS command received!").b},
      {"an empty request", {}, ExpectBytes().u8(0).text("Invalid GPS command received!").b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    Dispatch(kChanDevice4, c.request);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].service, kChanDevice4);
    EXPECT_FALSE(replies[0].raw);
    EXPECT_EQ(replies[0].bytes, c.reply);
  }
}

TEST_F(DeviceDispatch, ARequestWithoutAServiceIsLogged) {
  const size_t before = vxtest::ErrorLogLines().size();
  for (LONG service : {1, 2, 6, 8, 12, 200}) {
    replies.clear();
    Dispatch(service, {1, 2, 3});
    EXPECT_TRUE(replies.empty()) << service;
  }
  const std::vector<CmErrorInfo> records = vxtest::ErrorLogRecords();
  ASSERT_EQ(records.size(), before + 6);
  const LONG expected[] = {1, 2, 6, 8, 12, 200};
  for (size_t i = 0; i < 6; ++i) {
    const CmErrorInfo& r = records[before + i];
    EXPECT_EQ(std::u16string(r.source.GetText()), u"CappShell.DispatchRequest");
    EXPECT_EQ(r.detailNumber, expected[i]);
  }
}

TEST_F(DeviceDispatch, AnUnknownCommandOfTheLinkIsASessionEndNoticeToTheMainFrame) {
  MSG m;
  // No main frame yet: nothing is posted, not even to the thread.
  shell.OnConnectionEvent(CsktBase::kEventUnknownCommand, 243);
  EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_APP_ENDSESSION, WM_APP_ENDSESSION, PM_REMOVE));
  ASSERT_TRUE(shell.Client().CreateWindows(240, 320));
  shell.OnConnectionEvent(CsktBase::kEventUnknownCommand, 243);
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP_ENDSESSION, WM_APP_ENDSESSION, PM_REMOVE));
  EXPECT_EQ(m.hwnd, shell.Client().GetMainWindow());
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_EQ(m.lParam, 243);
  shell.Client().DestroyWindows();
}

}  // namespace
