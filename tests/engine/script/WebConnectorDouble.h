// The web-service connector as the engine finds a real one: a connection
// object with IioWEB that reads the call's settings from the WEB object it is
// given, by name, records them, leaves its answer in the object's Reply and
// fails on request through the caller's Err object.
#pragma once

#include <string>
#include <vector>

#include "interfaces/IioWEB.h"
#include "platform/kernel/Clock.h"
#include "tests/engine/script/ConnectorDoubles.h"

namespace connectortest {

class WebDouble : public vx::ComObject<WebDouble, ConnectorNamed<IioWEB>> {
 public:
  static inline WebDouble* last = nullptr;
  WebDouble() { last = this; }
  ~WebDouble() override {
    if (last == this) last = nullptr;
  }

  STDMETHODIMP ConnOpen(LONG* state) override {
    *state = kIoStateOpen;
    return S_OK;
  }
  STDMETHODIMP ConnTest(VARIANT_BOOL* open) override {
    *open = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP LogOff(LONG) override { return S_OK; }
  STDMETHODIMP GetConnection(IDispatch** conn) override {
    ++connections;
    *conn = new RecordsetDouble(u"WEB", u"");
    return S_OK;
  }
  STDMETHODIMP Execute(IDispatch* web, IDispatch* err, VARIANT_BOOL* ok) override {
    std::string line;
    for (const char16_t* name : {u"Endpoint", u"ServiceName", u"Request", u"UserName", u"Password", u"QueryType",
                                 u"ConnectTimeout", u"SendTimeout", u"ReceiveTimeout"})
      line += (line.empty() ? "" : "|") + Read(web, name);
    std::vector<VARIANT> all{Text(u"")};
    line += "|" + Read(web, u"HeaderValue", all);
    FreeArgs(all);
    calls.push_back(line);
    if (callMs && vx::IsVirtualClock()) vx::AdvanceClock(callMs);
    if (failNext) {
      failNext = false;
      AddError(err, 404, u"service not found");
      return S_OK;
    }
    if (throwNext) {
      // A broken connector: a failed call that still claims success.
      throwNext = false;
      *ok = VARIANT_TRUE;
      return E_UNEXPECTED;
    }
    std::vector<VARIANT> reply{Text(answer.c_str())};
    replyPut = CallByName(web, u"Reply", DISPATCH_PROPERTYPUT, reply);
    FreeArgs(reply);
    *ok = VARIANT_TRUE;
    return S_OK;
  }

  std::vector<std::string> calls;  // what each Execute read, "|" between the settings
  std::u16string answer = u"<ok/>";
  HRESULT replyPut = E_FAIL;  // what the object said to the answer
  bool failNext = false, throwNext = false;
  DWORD callMs = 0;  // how long a call takes on the virtual clock
  int connections = 0;  // GetConnection calls

 private:
  static std::string Read(IDispatch* web, const char16_t* name, std::vector<VARIANT> args = {}) {
    VARIANT v;
    VariantInit(&v);
    std::string out = "?";
    if (SUCCEEDED(CallByName(web, name, DISPATCH_PROPERTYGET, args, &v)) &&
        SUCCEEDED(VariantChangeType(&v, &v, 0, VT_BSTR)))
      out = Utf16ToUtf8(v.bstrVal ? v.bstrVal : u"");
    VariantClear(&v);
    return out;
  }
};

}  // namespace connectortest
