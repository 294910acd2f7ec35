// A stand-in for the script's Err object as the engine declares it: AddError,
// GetEnv and ActiveUser with four texts by reference.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Com.h"

namespace localdbtest {

// Answers late-bound calls with fixed values, so a test can predict the environment texts and
// afterwards inspect what was reported. AddError appends to a list that is never cleared here,
// while GetEnv and ActiveUser fill the caller's strings through Set. The member table after the
// class ties each method to its dispatch id and declaration text.
class FakeErr : public vx::DispatchObject<FakeErr> {
 public:
  static const vx::DispInterface kDispInterface;
  struct Added {
    LONG number, native;
    std::u16string text;
  };
  std::vector<Added> added;
  int envCalls = 0;

  HRESULT AddError(LONG number, LONG native, BSTR text) {
    // A null BSTR is stored as an empty text; any other is copied up to its first null character.
    added.push_back({number, native, text ? text : u""});
    return S_OK;
  }
  HRESULT GetEnv(BSTR* user, BSTR* form, BSTR* module, LONG* line, BSTR* ip, BSTR* device) {
    ++envCalls;
    Set(user, u"ann");
    Set(form, u"Orders");
    Set(module, u"Main");
    *line = 42;
    Set(ip, u"10.0.0.7");
    Set(device, u"DEV-1");
    return S_OK;
  }
  // Form comes before user here, the reverse of GetEnv; both are BSTR*, so the compiler would not
  // notice a swap.
  HRESULT ActiveUser(BSTR* form, BSTR* user, BSTR* ip, BSTR* device) {
    Set(form, u"Orders");
    Set(user, u"ann");
    Set(ip, u"10.0.0.7");
    Set(device, u"DEV-1");
    return S_OK;
  }

 private:
  static void Set(BSTR* out, const char16_t* text) {
    // The old string is freed before being replaced, so callers must pass null or a BSTR they own,
    // never an uninitialised pointer.
    SysFreeString(*out);
    *out = SysAllocString(text);
  }
};

inline constexpr vx::DispMember kFakeErrMembers[] = {
    vx::Method<&FakeErr::AddError>(1, u"AddError(Number As Long, NativeError As Long, Description As String)"),
    vx::Method<&FakeErr::GetEnv>(2, u"GetEnv(ByRef UserId As String, ByRef FormId As String, ByRef ModuleId As String, "
                                    u"ByRef LineNo As Long, ByRef IPAddress As String, ByRef DeviceId As String)"),
    vx::Method<&FakeErr::ActiveUser>(3, u"ActiveUser(ByRef FormId As String, ByRef UserId As String, ByRef IPAddress "
                                        u"As String, ByRef DeviceId As String)"),
};
inline const vx::DispInterface FakeErr::kDispInterface{"{6A1D00E1-0000-4000-8000-000000000001}"_guid, u"IFakeErr",
                                                       kFakeErrMembers};

}  // namespace localdbtest
