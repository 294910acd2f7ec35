// Receivers of the connector's listings in tests: script objects whose
// members the connector calls late-bound by name, recording what they get.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/CVxDispatch.h"
#include "platform/com/Com.h"
#include "tests/localdb/EngineHost.h"

namespace localdbtest {

// A receiver of listings: SchemaDetail and AddItem record what they get.
class Receiver : public vx::DispatchObject<Receiver> {
 public:
  static const vx::DispInterface kDispInterface;
  std::vector<std::u16string> got;
  size_t cancelAfter = 1000;
  std::function<void()> onItem;  // what the receiver does with each entry besides keeping it
  HRESULT SchemaDetail(BSTR full, BSTR desc, BSTR name, BSTR owner, VARIANT_BOOL* cancel) {
    got.push_back(Str(full) + u"|" + Str(desc) + u"|" + Str(name) + u"|" + Str(owner));
    if (onItem) onItem();
    if (got.size() >= cancelAfter) *cancel = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT AddItem(LONG n, BSTR name, VARIANT_BOOL* cancel) {
    got.push_back(std::u16string(1, static_cast<char16_t>(u'0' + n)) + u"|" + Str(name));
    if (onItem) onItem();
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

// A stored procedure's parameter as the engine's StoredParam offers it to the
// connector: its description read, its value read and written back.
class ParamObject : public vx::DispatchObject<ParamObject> {
 public:
  static const vx::DispInterface kDispInterface;
  ParamObject(LONG direction, LONG dataType, LONG value) : direction(direction), dataType(dataType) {
    VariantInit(&this->value);
    this->value.vt = VT_I4;
    this->value.lVal = value;
  }
  ~ParamObject() override { VariantClear(&value); }
  HRESULT get_Value(VARIANT* out) { return VariantCopy(out, &value); }
  HRESULT put_Value(VARIANT* v) {
    ++puts;
    return VariantCopyInd(&value, v);
  }
  HRESULT get_Direction(LONG* out) { return Give(direction, out); }
  HRESULT get_DataType(LONG* out) { return Give(dataType, out); }
  HRESULT get_Size(LONG* out) { return Give(0, out); }
  HRESULT get_NumericScale(LONG* out) { return Give(0, out); }
  HRESULT get_Precision(LONG* out) { return Give(0, out); }
  LONG direction, dataType;
  VARIANT value;
  int puts = 0;  // values written back

 private:
  static HRESULT Give(LONG v, LONG* out) {
    *out = v;
    return S_OK;
  }
};
inline constexpr vx::DispMember kParamObjectMembers[] = {
    vx::Get<&ParamObject::get_Value>(0, u"Value As Variant"),
    vx::Put<&ParamObject::put_Value>(0, u"Value As Variant"),
    vx::Get<&ParamObject::get_Direction>(1, u"Direction As Long"),
    vx::Get<&ParamObject::get_DataType>(2, u"DataType As Long"),
    vx::Get<&ParamObject::get_Size>(3, u"Size As Long"),
    vx::Get<&ParamObject::get_NumericScale>(4, u"NumericScale As Long"),
    vx::Get<&ParamObject::get_Precision>(5, u"Precision As Long"),
};
inline const vx::DispInterface ParamObject::kDispInterface{"{6A1D00E1-0000-4000-8000-0000000000C7}"_guid,
                                                           u"IParamObject", kParamObjectMembers};

// What a procedure call of the in-out parameter 3 over `where N > ?` hands
// back: the parameter's 5 written back once, and a recordset of `expected` rows
// (the wrapper takes the reference the call gave).
inline void ExpectParameterAndRows(const ParamObject& param, IDispatch* rows, int expected) {
  EXPECT_EQ(param.puts, 1);  // the parameter's value came back
  EXPECT_EQ(param.value.vt == VT_I4 ? param.value.lVal : -1, 5);
  ASSERT_NE(rows, nullptr);
  CVxDispatch copy;
  copy.Attach(rows, false);  // the copy's reference is the wrapper's now
  int count = 0;
  EXPECT_TRUE(copy.GetPropertyInt(u"RecordCount", count));
  EXPECT_EQ(count, expected);
  copy.Release(false);
}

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
