// The script side of the engine under test: an environment whose engine window
// created the real Basic engine, the three event holders (small objects of our
// COM layer standing in for the script objects), and a current form whose form
// and prompt bindings the tests make.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/CmEnvironment.h"
#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/script/ScriptEngine.h"
#include "tests/engine/runtime/EngineTestUtil.h"

namespace scriptrt {

// Event holders: their methods only name the events (each answers E_NOTIMPL).
#define VX_TEST_HOLDER(Name)                             \
  class Name : public vx::DispatchObject<Name> {         \
   public:                                               \
    static const vx::DispInterface kDispInterface;       \
    HRESULT NotImpl(vx::DispCall&) { return E_NOTIMPL; } \
  };
// Each holder class only declares kDispInterface here. The definitions follow further down, after
// the member tables, because a table takes the address of NotImpl and so needs the class to be
// complete first.
VX_TEST_HOLDER(FieldEvents)
VX_TEST_HOLDER(FormEvents)
VX_TEST_HOLDER(SystemEvents)
#undef VX_TEST_HOLDER

inline constexpr vx::DispMember kFieldEventMembers[] = {
    vx::Method<&FieldEvents::NotImpl>(1, u"Click()"),
    vx::Method<&FieldEvents::NotImpl>(2, u"GotFocus(ByRef Rsp As String, ByRef AllowChange As Boolean)"),
    vx::Method<&FieldEvents::NotImpl>(3, u"KeyPress(ByRef KeyAscii As Long)"),
    vx::Method<&FieldEvents::NotImpl>(4, u"LostFocus()"),
    vx::Method<&FieldEvents::NotImpl>(5, u"OnBackup(ByRef Cancel As Boolean)"),
    vx::Method<&FieldEvents::NotImpl>(6, u"OnCursor(ByRef Cursor As String)"),
    vx::Method<&FieldEvents::NotImpl>(7,
                                      u"OnEnter(ByRef Rsp As String, ByRef Cancel As Boolean, ByRef ErrMsg As String)"),
    vx::Method<&FieldEvents::NotImpl>(8, u"OnEscape()"),
    vx::Method<&FieldEvents::NotImpl>(9, u"OnFkey(ByRef Fkey As Long)"),
    vx::Method<&FieldEvents::NotImpl>(10, u"OnMenu(ByRef MenuAction As String)"),
    vx::Method<&FieldEvents::NotImpl>(11, u"OnRowColChange(Row As Long, Col As Long)"),
    vx::Method<&FieldEvents::NotImpl>(12, u"OnScan(ByRef ScanData As String)"),
    vx::Method<&FieldEvents::NotImpl>(13, u"OnSearch(ByRef Rsp As String, ByRef Cancel As Boolean)"),
    vx::Method<&FieldEvents::NotImpl>(14, u"OnVocollect(rsIn As String, rsOut As String)"),
    vx::Method<&FieldEvents::NotImpl>(15, u"RowColumnClick(Row As Long, Col As Long)"),
    vx::Method<&FieldEvents::NotImpl>(
        16, u"AfterCellEdit(Row As Long, Col As Long, ByRef Rsp As String, ByRef Cancel As Boolean)"),
};
// Inline, as are the tables, so that several test sources can include this header without defining
// the object twice.
inline const vx::DispInterface FieldEvents::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F101}"_guid,
                                                           u"_vbaFieldEvents", kFieldEventMembers};

// The ids are this table's own and do not match those of the field events: Load takes 4 here,
// which moves LostFocus from 4 to 5 and OnEnter from 7 to 8. Click differs in shape too, since the
// form's version is told the prompt number.
inline constexpr vx::DispMember kFormEventMembers[] = {
    vx::Method<&FormEvents::NotImpl>(1, u"Click(PromptNo As Long)"),
    vx::Method<&FormEvents::NotImpl>(2, u"GotFocus(ByRef Rsp As String, ByRef AllowChange As Boolean)"),
    vx::Method<&FormEvents::NotImpl>(3, u"KeyPress(ByRef KeyAscii As Long)"),
    vx::Method<&FormEvents::NotImpl>(4, u"Load()"),
    vx::Method<&FormEvents::NotImpl>(5, u"LostFocus()"),
    vx::Method<&FormEvents::NotImpl>(6, u"OnBackup(ByRef Cancel As Boolean)"),
    vx::Method<&FormEvents::NotImpl>(7, u"OnCursor(ByRef Cursor As String)"),
    vx::Method<&FormEvents::NotImpl>(8,
                                     u"OnEnter(ByRef Rsp As String, ByRef Cancel As Boolean, ByRef ErrMsg As String)"),
    vx::Method<&FormEvents::NotImpl>(9, u"OnEscape()"),
    vx::Method<&FormEvents::NotImpl>(10, u"OnFkey(ByRef Fkey As Long)"),
    vx::Method<&FormEvents::NotImpl>(11, u"OnMenu(ByRef MenuAction As String)"),
    vx::Method<&FormEvents::NotImpl>(12, u"OnReadData(TableName As String)"),
    vx::Method<&FormEvents::NotImpl>(13, u"OnRefresh()"),
    vx::Method<&FormEvents::NotImpl>(14, u"OnReturn(FormName As String)"),
    vx::Method<&FormEvents::NotImpl>(15, u"OnScan(ByRef ScanData As String)"),
    vx::Method<&FormEvents::NotImpl>(16, u"OnTimer()"),
    vx::Method<&FormEvents::NotImpl>(17, u"OnUpdate(ByRef Cancel As Boolean)"),
    vx::Method<&FormEvents::NotImpl>(18, u"Unload()"),
};
inline const vx::DispInterface FormEvents::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F102}"_guid,
                                                          u"_vbaFormEvents", kFormEventMembers};

// Numbered on its own again: OnMenu is 4 here, 10 for fields and 11 for forms.
inline constexpr vx::DispMember kSystemEventMembers[] = {
    vx::Method<&SystemEvents::NotImpl>(1, u"OnConnect()"),
    vx::Method<&SystemEvents::NotImpl>(2, u"OnDisconnect()"),
    vx::Method<&SystemEvents::NotImpl>(3, u"OnLocale(DeviceLocale As Long)"),
    vx::Method<&SystemEvents::NotImpl>(4, u"OnMenu(ByRef MenuAction As String)"),
    vx::Method<&SystemEvents::NotImpl>(5, u"Initialize()"),
    vx::Method<&SystemEvents::NotImpl>(6, u"Terminate()"),
    vx::Method<&SystemEvents::NotImpl>(7, u"InRange()"),
    vx::Method<&SystemEvents::NotImpl>(8, u"OutOfRange()"),
};
inline const vx::DispInterface SystemEvents::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F103}"_guid,
                                                            u"_vbaSystemEvents", kSystemEventMembers};

// A prompt-values object scripts reach as "Prompt": Prompt.Value(name) reads and writes.
class PromptValues : public vx::DispatchObject<PromptValues> {
 public:
  static const vx::DispInterface kDispInterface;
  // Kept in order of first assignment and searched from the front. PutValue keeps names unique; a
  // test that appends here directly has to do so itself.
  std::vector<std::pair<std::u16string, std::u16string>> values;
  // Hands the caller a newly allocated BSTR, which the caller frees. A name that was never set
  // reads as empty text with S_OK, so a script cannot tell it from one set to empty.
  HRESULT GetValue(BSTR name, BSTR* out) {
    *out = SysAllocString(Find(name).c_str());
    return S_OK;
  }
  // Overwrites the entry of that name or appends one: putting "1" and then "2" under the same name
  // leaves a single entry holding "2". A null BSTR counts as empty text, for the name as for the
  // value. The comparison is exact, case included.
  HRESULT PutValue(BSTR name, BSTR text) {
    for (auto& v : values)
      if (v.first == std::u16string(name ? name : u"")) {
        v.second = text ? text : u"";
        return S_OK;
      }
    values.emplace_back(name ? name : u"", text ? text : u"");
    return S_OK;
  }
  // Returns a copy, so the result stays good when a later PutValue makes the vector reallocate.
  std::u16string Find(const WCHAR* name) const {
    for (auto& v : values)
      if (v.first == std::u16string(name ? name : u"")) return v.second;
    return u"";
  }
};
// Get and Put share id 0, which is DISPID_VALUE, the default member in COM; the kind of call tells
// reading from writing.
inline constexpr vx::DispMember kPromptValueMembers[] = {
    vx::Get<&PromptValues::GetValue>(0, u"Value(Name As String) As String"),
    vx::Put<&PromptValues::PutValue>(0, u"Value(Name As String) As String"),
};
inline const vx::DispInterface PromptValues::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F104}"_guid,
                                                            u"_PromptValues", kPromptValueMembers};

// The current form: its binding and its prompts' bindings, made by Bind.
class TestForm : public CmEventForm {
 public:
  struct Entry {
    std::u16string name;
    LONG fieldType = 1;
    vx::ComPtr<IDispatch> binding;
  };
  // Keeps a reference to the environment, which must therefore outlive the form: the destructor
  // still uses it to withdraw the form from the events.
  explicit TestForm(CmEnvironment& env) : m_env(env) {}
  ~TestForm() override { m_env.m_Events.SetForm(nullptr); }
  // Binds the form module's "Form_" procedures and each prompt's "<name>_" ones.
  void Bind(const std::u16string& form, const std::vector<std::u16string>& prompts, IDispatch* formHolder,
            IDispatch* fieldHolder) {
    name = form;
    m_form.Reset();
    // With form "Orders" and prompt "Qty", the prefixes asked for are "**Orders|Form_" here and
    // "**Orders|Qty_" in the loop.
    m_env.m_Script.BindEvents((u"**" + form + u"|Form_").c_str(), formHolder, m_form.Put());
    m_prompts.clear();
    // This entry makes the caller's prompts count from 1: for two prompts the list holds three
    // entries, Prompt(2) gives the second and Prompt(3) returns false. It carries no binding, as
    // the form's own is kept in m_form.
    m_prompts.push_back(Entry{form, 0, {}});  // prompt 0: the form itself
    for (const auto& p : prompts) {
      Entry pr{p, 1, {}};
      m_env.m_Script.BindEvents((u"**" + form + u"|" + p + u"_").c_str(), fieldHolder, pr.binding.Put());
      m_prompts.push_back(std::move(pr));
    }
    // Comes last, so that a form being bound for the first time becomes current only with its
    // bindings and prompt list complete.
    m_env.m_Events.SetForm(this);
  }
  // Lends the pointer without adding a reference; the next Bind releases the binding behind it.
  IDispatch* FormBinding() override { return m_form.Get(); }
  bool Prompt(LONG n, CmEventPrompt& out) override {
    // The sign is tested before the cast to size_t, and on false the output is left untouched.
    if (n < 0 || n >= static_cast<LONG>(m_prompts.size())) return false;
    out.binding = m_prompts[static_cast<size_t>(n)].binding.Get();
    out.name = m_prompts[static_cast<size_t>(n)].name.c_str();
    out.fieldType = m_prompts[static_cast<size_t>(n)].fieldType;
    return true;
  }
  // Gives the previous prompt once: with previous at 2, the first call fills in prompt 2 and the
  // second returns false. The number is cleared before the lookup, so one beyond the list is used
  // up as well.
  bool TakePreviousPrompt(CmEventPrompt& out) override {
    if (previous < 0) return false;
    LONG n = previous;
    previous = -1;
    return Prompt(n, out);
  }
  void ClearScreenOutput() override { ++screenCleared; }
  std::u16string name;
  // Set by a test to a prompt number; a negative value means there is none, while 0 stands for the
  // form itself.
  LONG previous = -1;
  int screenCleared = 0;

 private:
  CmEnvironment& m_env;
  vx::ComPtr<IDispatch> m_form;
  std::vector<Entry> m_prompts;
};

// An environment whose engine window made the real Basic engine.
class ScriptRuntime : public ::testing::Test {
 protected:
  // COM is initialised before the script engine class is registered, and both precede the script
  // host's creation. A failed ASSERT leaves at once and skips the test body, but googletest still
  // runs TearDown, which must cope with a half-built fixture.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_EQ(vx::script::RegisterScriptEngineClass(&m_cookie), S_OK);
    SetEnvProps(u"");
    env = std::make_unique<CmEnvironment>();
    formEvents = vx::ComPtr<IDispatch>::Adopt(new FormEvents());
    fieldEvents = vx::ComPtr<IDispatch>::Adopt(new FieldEvents());
    systemEvents = vx::ComPtr<IDispatch>::Adopt(new SystemEvents());
    // A plain pointer, so tests can call Find and look at values directly. The fixture owns the
    // reference the object is created with and gives it back in TearDown.
    prompts = new PromptValues();
    env->m_pExtensions[kExtFormEvents] = formEvents;
    env->m_pExtensions[kExtFieldEvents] = fieldEvents;
    env->m_pExtensions[kExtSystemEvents] = systemEvents;
    env->m_pExtensions[kExtPrompt] = prompts;
    ASSERT_TRUE(env->m_ScriptHost.Create());
    // Stops here if another kind of script engine was made, rather than letting the tests run
    // against it.
    ASSERT_EQ(env->m_Script.GetKind(), CmScriptEngine::kIndexed);
    // The prompt values as a global object of the scripts, as the prompt objects will be.
    ASSERT_TRUE(env->m_Script.AddExtension(u"-Prompt.", prompts));
    form = std::make_unique<TestForm>(*env);
  }
  // Takes things down in reverse: the form first, because its destructor calls into the
  // environment, then the environment, then the fixture's references to the objects it was given.
  // CoUninitialize has to wait until the COM objects are released and the class is revoked.
  void TearDown() override {
    form.reset();
    env.reset();
    // Still null when SetUp stopped before creating it.
    if (prompts) prompts->Release();
    formEvents.Reset();
    fieldEvents.Reset();
    systemEvents.Reset();
    CoRevokeClassObject(m_cookie);
    SetEnvProps(u"");
    CoUninitialize();
    MSG m;
    // Removes what is left in this thread's queue without dispatching it, so that no message of
    // one test reaches the next.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Offers a module's source to the engine window and loads it.
  bool Load(const std::u16string& name, const std::u16string& source) {
    // The source is stored under the module's name first, since LoadModule is given nothing but
    // that name.
    env->m_ScriptHost.SetValue(name.c_str(), source.c_str());
    return env->LoadModule(name.c_str(), false);
  }
  std::string Loaded() { return Utf16ToUtf8(env->m_strLoadedModules.GetBuffer()); }

  std::unique_ptr<CmEnvironment> env;
  // Declared after env, so that it would also be destroyed before it.
  std::unique_ptr<TestForm> form;
  vx::ComPtr<IDispatch> formEvents, fieldEvents, systemEvents;
  PromptValues* prompts = nullptr;

 private:
  // Filled in by the class registration and needed again to revoke it.
  DWORD m_cookie = 0;
};

}  // namespace scriptrt
