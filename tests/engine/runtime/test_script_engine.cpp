// The script engine wrapper and the module operations over a recording engine
// that answers any chosen versions of the engine interface: which version is
// taken, and the calls and their order that each version receives.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/runtime/CmEnvironment.h"
#include "platform/base/Utf16.h"
#include "platform/com/ComObject.h"
#include "platform/script/ScriptEngine.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/engine/runtime/ScriptRuntimeUtil.h"

namespace {

// A null BSTR counts as an empty string in COM, so a call with a null name is recorded with
// nothing between its brackets, as in "RemoveExtensions()".
std::string Text(BSTR b) { return b ? Utf16ToUtf8(b) : std::string(); }

// Records every call as "Name(args)"; answers the versions it is told to.
class RecordingEngine : public vx::ComObject<RecordingEngine, IScriptEngine1, IScriptEngine3, IScriptEngine2> {
 public:
  explicit RecordingEngine(std::set<int> kinds) : m_kinds(std::move(kinds)) {}
  std::vector<std::string> calls;
  std::vector<std::string> asked;  // the engine IIDs asked for, by kind
  SHORT modules = 3;

  // Only the three engine interfaces are filtered by the chosen kinds; other requests, such as
  // IUnknown, go straight to the base class. Refused requests are recorded too, so a test sees the
  // whole order of the search. They go into "asked" and not into "calls".
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    int kind = riid == IID_IScriptEngine1 ? 1 : riid == IID_IScriptEngine3 ? 3 : riid == IID_IScriptEngine2 ? 2 : 0;
    if (kind) {
      asked.push_back(std::to_string(kind));
      if (!m_kinds.count(kind)) {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
    }
    return ComObject::QueryInterface(riid, ppv);
  }
  STDMETHODIMP AddExtension(BSTR name, IDispatch* object, VARIANT_BOOL* added) override {
    // The mark ",object" tells a registration with an object from one with a null pointer.
    calls.push_back("AddExtension(" + Text(name) + (object ? ",object)" : ")"));
    *added = VARIANT_TRUE;
    return S_OK;
  }
  STDMETHODIMP DisableCommands(BSTR names) override { return Log("DisableCommands(" + Text(names) + ")"); }
  STDMETHODIMP GetProcedure(BSTR path, IScriptProcedure**) override { return Log("GetProcedure(" + Text(path) + ")"); }
  STDMETHODIMP BindEvents(BSTR path, IDispatch*, IDispatch**) override { return Log("BindEvents(" + Text(path) + ")"); }
  // The answer is "not loaded" every time. A load therefore goes on to LoadModule, and a restore
  // has no reason to call UnloadModuleByName.
  STDMETHODIMP IsModuleLoaded(BSTR name, VARIANT_BOOL* loaded) override {
    *loaded = VARIANT_FALSE;
    return Log("IsModuleLoaded(" + Text(name) + ")");
  }
  STDMETHODIMP LoadModule(BSTR name, VARIANT_BOOL* loaded) override {
    *loaded = VARIANT_TRUE;
    return Log("LoadModule(" + Text(name) + ")");
  }
  STDMETHODIMP UnloadModuleByName(BSTR name, VARIANT_BOOL*) override {
    return Log("UnloadModuleByName(" + Text(name) + ")");
  }
  STDMETHODIMP RemoveExtensions(BSTR scope, VARIANT_BOOL*) override {
    return Log("RemoveExtensions(" + Text(scope) + ")");
  }
  STDMETHODIMP GetErrorLine(LONG* line) override {
    *line = 7;
    return Log("GetErrorLine()");
  }
  STDMETHODIMP GetErrorText(BSTR* text) override {
    *text = SysAllocString(u"bad");
    return Log("GetErrorText()");
  }
  // The answer is the same for any expression; the recorded call shows which one was asked.
  STDMETHODIMP Evaluate(BSTR expr, BSTR* result) override {
    *result = SysAllocString(u"[**M|P#3]");
    return Log("Evaluate(" + Text(expr) + ")");
  }
  // Answers false because the wrapper without an engine says true, so a false can only have come
  // from here.
  STDMETHODIMP IsIdle(VARIANT_BOOL* idle) override {
    *idle = VARIANT_FALSE;
    return Log("IsIdle()");
  }
  STDMETHODIMP PrepareUnload(VARIANT_BOOL force) override {
    // A VARIANT_BOOL is recorded as its number: 0 for false and -1 for VARIANT_TRUE.
    return Log("PrepareUnload(" + std::to_string(force) + ")");
  }
  STDMETHODIMP Finish(VARIANT_BOOL*) override { return Log("Finish()"); }
  STDMETHODIMP SetDebugMode(VARIANT_BOOL on) override { return Log("SetDebugMode(" + std::to_string(on) + ")"); }
  // The text goes in and out through one BSTR, so it is recorded before it is freed, and a new
  // string takes its place for the caller to free.
  STDMETHODIMP DebugCommand(BSTR* text, LONG command) override {
    Log("DebugCommand(" + Text(*text) + "," + std::to_string(command) + ")");
    SysFreeString(*text);
    *text = SysAllocString(u"answer");
    return S_OK;
  }
  // The two overloads record different texts, so the calls show which was used: this one for kinds
  // 1 and 3, the one with a module index for kind 2.
  STDMETHODIMP SetScript(BSTR text) override { return Log("SetScript(" + Text(text) + ")"); }
  STDMETHODIMP SetScript(SHORT module, BSTR text) override {
    return Log("SetScript(" + std::to_string(module) + "," + Text(text) + ")");
  }
  STDMETHODIMP ModuleCount(SHORT* count) override {
    *count = modules;
    return Log("ModuleCount()");
  }
  STDMETHODIMP SelectModule(SHORT index, VARIANT_BOOL* ok) override {
    *ok = VARIANT_TRUE;
    return Log("SelectModule(" + std::to_string(index) + ")");
  }
  STDMETHODIMP UnloadModule(SHORT index, VARIANT_BOOL* ok) override {
    *ok = VARIANT_TRUE;
    // The count falls with each unload but stays at 1 or more, so a caller that counts again sees
    // the modules shrink.
    if (modules > 1) --modules;
    return Log("UnloadModule(" + std::to_string(index) + ")");
  }
  STDMETHODIMP SetModuleName(SHORT index, BSTR name) override {
    return Log("SetModuleName(" + std::to_string(index) + "," + Text(name) + ")");
  }
  STDMETHODIMP SetInitObject(IDispatch*) override { return Log("SetInitObject()"); }

 private:
  // Returns S_OK so that a method can record its call and answer in one statement.
  HRESULT Log(std::string s) {
    calls.push_back(std::move(s));
    return S_OK;
  }
  std::set<int> m_kinds;
};

using Calls = std::vector<std::string>;

TEST(CmScriptEngine, TakesTheFirstVersionTheEngineAnswersInTheOrderOneThreeTwo) {
  struct Case {
    std::set<int> answers;
    LONG kind;
    Calls asked;
  } cases[] = {
      {{1, 2, 3}, CmScriptEngine::kBasic, {"1"}},
      {{3, 2}, CmScriptEngine::kBasicAlt, {"1", "3"}},
      {{2}, CmScriptEngine::kIndexed, {"1", "3", "2"}},
      {{}, CmScriptEngine::kNone, {"1", "3", "2"}},
  };
  // The exact list in "asked" also proves that the search stops at the first answer: an engine
  // with versions 3 and 2 is asked for 1 and 3 and never for 2.
  for (const Case& c : cases) {
    auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine(c.answers));
    CmScriptEngine wrapper(engine->GetUnknown());
    EXPECT_EQ(wrapper.GetKind(), c.kind);
    EXPECT_EQ(engine->asked, c.asked);
  }
}

TEST(CmScriptEngine, WithoutAnEngineEveryOperationGivesItsDefault) {
  CmScriptEngine none(nullptr);
  EXPECT_EQ(none.GetKind(), CmScriptEngine::kNone);
  EXPECT_FALSE(none.LoadModule(u"**A"));
  EXPECT_TRUE(none.IsIdle());
  EXPECT_EQ(none.GetErrorLine(), 0);
  EXPECT_EQ(none.ModuleCount(), 0);
  vx::ComPtr<IScriptProcedure> proc;
  EXPECT_FALSE(none.GetProcedure(u"**A|B", proc.Put()));
  // Starts with a text, so the empty result shows that GetErrorText clears it even when there is
  // no engine to ask.
  CstrBuf text(u"x");
  none.GetErrorText(text);
  EXPECT_TRUE(text.IsEmpty());
}

TEST(CmScriptEngine, KindsOneAndThreeHaveNoModuleIndexes) {
  for (int kind : {1, 3}) {
    auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine({kind}));
    CmScriptEngine wrapper(engine->GetUnknown());
    // These versions know no module numbers, so the wrapper answers for itself: the count is 0,
    // and selecting or unloading succeeds without a call. The list of calls below has no entry for
    // any of them, nor for SetModuleName.
    EXPECT_EQ(wrapper.ModuleCount(), 0);
    EXPECT_TRUE(wrapper.SelectModule(2));
    EXPECT_TRUE(wrapper.UnloadModule(2));
    wrapper.SetModuleName(1, u"**None");
    wrapper.SetScript(u"Option Explicit");
    CstrBuf where, command(u"Main|3");
    // The caller's line is found by having the engine evaluate the script expression
    // "CallersLine(-1)" and passing on its result.
    EXPECT_TRUE(wrapper.CallersLine(where));
    EXPECT_EQ(Utf16ToUtf8(where.GetBuffer()), "[**M|P#3]");
    // The same buffer carries the command in and the answer out, so "Main|3" is replaced by
    // "answer". The constant is recorded as the number 10.
    wrapper.DebugCommand(command, kDbgSetBreakpoint);
    EXPECT_EQ(Utf16ToUtf8(command.GetBuffer()), "answer");
    EXPECT_FALSE(wrapper.IsIdle());
    EXPECT_EQ(engine->calls,
              (Calls{"SetScript(Option Explicit)", "Evaluate(CallersLine(-1))", "DebugCommand(Main|3,10)", "IsIdle()"}))
        << "kind " << kind;
  }
}

// The module operations of the environment, as each version sees them.
TEST(CmScriptModules, PublicModulesWithEachVersionOfTheEngine) {
  // Kinds 1 and 3 are cleared by one PrepareUnload and a new script text. Kind 2 is cleared module
  // by module from the top: with three modules, 3 and 2 are selected, prepared and unloaded, while
  // 1 is only prepared, renamed to **None and left in place. The loading of A and B that follows
  // is the same for all three.
  struct Case {
    int kind;
    Calls calls;
  } cases[] = {
      {1,
       {"PrepareUnload(0)", "SetScript(Option Explicit)", "IsModuleLoaded(**A)", "LoadModule(**A)",
        "IsModuleLoaded(**B)", "LoadModule(**B)"}},
      {3,
       {"PrepareUnload(0)", "SetScript(Option Explicit)", "IsModuleLoaded(**A)", "LoadModule(**A)",
        "IsModuleLoaded(**B)", "LoadModule(**B)"}},
      {2,
       {"ModuleCount()", "SelectModule(3)", "PrepareUnload(0)", "UnloadModule(3)", "SelectModule(2)",
        "PrepareUnload(0)", "UnloadModule(2)", "SelectModule(1)", "PrepareUnload(0)", "SetModuleName(1,**None)",
        "SetScript(0,Option Explicit)", "IsModuleLoaded(**A)", "LoadModule(**A)", "IsModuleLoaded(**B)",
        "LoadModule(**B)"}},
  };
  for (const Case& c : cases) {
    // The 43 separators put the module list into group 43, counted from 0. The literal is cut
    // before the B because "\x0001B" would be read as the one character 0x1B.
    SetEnvProps((std::u16string(43, u'\x0004') + u"A\x0001"
                                                            u"B")
                               .c_str());
    auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine({c.kind}));
    CmEnvironment env;
    ASSERT_TRUE(env.m_Script.Attach(engine->GetUnknown()));
    EXPECT_TRUE(env.LoadPublicModules());
    EXPECT_EQ(engine->calls, c.calls) << "kind " << c.kind;
    // The list keeps the plain names, joined by the character 1, while the engine is given them
    // with "**" in front.
    EXPECT_EQ(Utf16ToUtf8(env.m_strLoadedModules.GetBuffer()),
              "A\x01"
              "B");
  }
  // The properties outlive this test's environment objects, so they are emptied for the tests that
  // follow.
  SetEnvProps(u"");
}

TEST(CmScriptModules, RestoreUnloadsFromTheHighestModuleDownThenTheListedNames) {
  auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine({2}));
  CmEnvironment env;
  ASSERT_TRUE(env.m_Script.Attach(engine->GetUnknown()));
  env.m_strLoadedModules.SetText(
      u"Pub\x0001M1\x0001"
      u"Form");
  engine->modules = 4;
  // Keeps one name and two modules. Modules 4 and 3 are unloaded from the top, so the lower
  // numbers stay valid meanwhile; then the names after the first are looked up, last one first,
  // and module 2 is selected again. Form and M1 leave the list although the engine said that they
  // were not loaded.
  env.RestoreModules(1, 2);
  EXPECT_EQ(engine->calls,
            (Calls{"ModuleCount()", "SelectModule(4)", "UnloadModule(4)", "SelectModule(3)", "UnloadModule(3)",
                   "IsModuleLoaded(**Form)", "IsModuleLoaded(**M1)", "SelectModule(2)"}));
  EXPECT_EQ(Utf16ToUtf8(env.m_strLoadedModules.GetBuffer()), "Pub");
}

TEST(CmScriptModules, ExtensionsAreRegisteredInTheirOrderWithTheReferenceLines) {
  // The reference lines are group 46. Of five parts the first three are used, and "a#b" is passed
  // on as "a#b#". The line with a small "r" in "reference" and the empty line register nothing.
  SetEnvProps((std::u16string(46, u'\x0004') +
                          u"'#Reference=one#two#three#four#five\r\n'#reference=low#case\r\n\r\n'#Reference=a#b")
                             .c_str());
  auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine({1}));
  CmEnvironment env;
  env.m_pExtensions[kExtApp] = vx::ComPtr<IDispatch>::Adopt(new scriptrt::PromptValues());  // any object will do
  EXPECT_TRUE(env.RegisterExtensions(engine->GetUnknown()));
  // Old extensions are removed before any are added. Only the slot of App was filled above, so its
  // call is the only one recorded with an object.
  Calls expected{"RemoveExtensions()", "AddExtension()", "AddExtension(-App.,object)"};
  for (const char* n : {"-DB.",
                        "-Device.",
                        "-MenuStrip.",
                        "-Printer.",
                        "-SysErr.",
                        "-Server.",
                        "-SIP.",
                        "-SM.",
                        "-SP.",
                        "-SYS.",
                        "-TM.",
                        "-Screen.",
                        "-Smtp.",
                        "-ERP.",
                        "~",
                        "~",
                        "~",
                        "~",
                        "=",
                        "=",
                        "=",
                        "*",
                        "*",
                        "^Chart.Init",
                        "^DataRecord.Init",
                        "^DeviceObject.Init",
                        "^SearchList.Init",
                        "^Socket.Init",
                        "^EmbeddedProc.Init",
                        "^WEB.Init",
                        "^JDEProcOpt.Init",
                        "^StoredProc.Init"})
    expected.push_back(std::string("AddExtension(") + n + ")");
  // The commands are disabled after the built-in extensions and before those of the reference
  // lines. The whole list is compared, so a call that is moved, added or dropped fails the test.
  expected.push_back("DisableCommands(Dialog GetFilePath InputBox ShowPopupMenu Stop)");
  expected.push_back("AddExtension(one#two#three#)");
  expected.push_back("AddExtension(a#b#)");
  EXPECT_EQ(engine->calls, expected);
  SetEnvProps(u"");
}

TEST(CmScriptModules, AnEngineOfNoKnownVersionLoadsNothingAndTheFailureSaysLineZero) {
  // An engine that answers no version: nothing loads, the failure names line 0.
  auto engine = vx::ComPtr<RecordingEngine>::Adopt(new RecordingEngine({}));
  CmEnvironment env;
  EXPECT_FALSE(env.m_Script.Attach(engine->GetUnknown()));
  // With no version taken there is nothing to ask for an error line, so the logged reason shows
  // the wrapper's default of 0, and the name is not added to the loaded modules.
  EXPECT_FALSE(env.LoadModule(u"Lost", false));
  EXPECT_TRUE(env.m_strLoadedModules.IsEmpty());
  EXPECT_TRUE(enginetest::Logged("Failed: LoadModule Lost\r\nReason: Line(0) "));
  // Requests for an interface are not counted as calls, so this list stays empty although the
  // engine was asked for its versions.
  EXPECT_TRUE(engine->calls.empty());
}

}  // namespace
