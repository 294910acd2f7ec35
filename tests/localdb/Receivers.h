// Receivers of the connector's listings in tests: script objects whose
// members the connector calls late-bound by name, recording what they get.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/Com.h"
#include "tests/localdb/EngineHost.h"

namespace localdbtest {

// A receiver of listings: SchemaDetail and AddItem record what they get.
class Receiver : public vx::DispatchObject<Receiver> {
 public:
  static const vx::DispInterface kDispInterface;
  std::vector<std::u16string> got;
  size_t cancelAfter = 1000;
  HRESULT SchemaDetail(BSTR full, BSTR desc, BSTR name, BSTR owner, VARIANT_BOOL* cancel) {
    got.push_back(Str(full) + u"|" + Str(desc) + u"|" + Str(name) + u"|" + Str(owner));
    if (got.size() >= cancelAfter) *cancel = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT AddItem(LONG n, BSTR name, VARIANT_BOOL* cancel) {
    got.push_back(std::u16string(1, static_cast<char16_t>(u'0' + n)) + u"|" + Str(name));
    if (got.size() >= cancelAfter) *cancel = VARIANT_TRUE;
    return S_OK;
  }
};
inline constexpr vx::DispMember kReceiverMembers[] = {
    vx::Method<&Receiver::SchemaDetail>(1, u"SchemaDetail(Full As String, Desc As String, Name As String, "
                                           u"Owner As String, ByRef Cancel As Boolean)"),
    vx::Method<&Receiver::AddItem>(2, u"AddItem(N As Long, Name As String, ByRef Cancel As Boolean)"),
};
inline const vx::DispInterface Receiver::kDispInterface{"{6A1D00E1-0000-4000-8000-0000000000C5}"_guid,
                                                        u"IReceiver", kReceiverMembers};

// A receiver of log rows: the seven-argument AddItem, which may do more with each row.
class LogReceiver : public vx::DispatchObject<LogReceiver> {
 public:
  static const vx::DispInterface kDispInterface;
  std::vector<std::u16string> got;
  std::function<void()> onItem;
  HRESULT AddItem(LONG n, BSTR name, BSTR user, BSTR queued, BSTR executed, BSTR record, VARIANT_BOOL* cancel) {
    if (onItem) onItem();
    got.push_back(std::u16string(1, static_cast<char16_t>(u'0' + n)) + u"|" + Str(name) + u"|" + Str(user) + u"|" +
                  Str(queued) + u"|" + Str(executed) + u"|" + Str(record));
    if (Str(record) == u"stop") *cancel = VARIANT_TRUE;
    return S_OK;
  }
};
inline constexpr vx::DispMember kLogReceiverMembers[] = {
    vx::Method<&LogReceiver::AddItem>(1, u"AddItem(N As Long, Name As String, User As String, Queued As String, "
                                         u"Executed As String, Record As String, ByRef Cancel As Boolean)"),
};
inline const vx::DispInterface LogReceiver::kDispInterface{"{6A1D00E1-0000-4000-8000-0000000000C6}"_guid,
                                                           u"ILogReceiver", kLogReceiverMembers};

}  // namespace localdbtest
