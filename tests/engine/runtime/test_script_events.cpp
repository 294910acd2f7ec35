// Form, prompt and system events with the real Basic engine: procedures found
// by their names, by-reference arguments written back, errors reported with
// their lines, public and stacked modules, and scripts that never end.
#include <filesystem>

#include "platform/kernel/Clock.h"
#include "tests/engine/runtime/ScriptRuntimeUtil.h"

using namespace scriptrt;
using enginetest::Logged;

namespace {

// Fires form, prompt and system events through env->m_Events at Basic source held in string
// literals, then checks what the procedures did. The usual order is to store or load the source,
// name the module and its prompts with form->Bind, set m_nCurrentPrompt, and only then raise the
// event. Scripts write results through Prompt.Value, which the tests read back with prompts->Find;
// by-reference arguments come back in the caller's own variables, and failures are looked for in
// the log. Tests that depend on time switch to a virtual clock and switch it off again at their
// end.
const char16_t* kOrderForm =
    u"Option Explicit\n"                                      // 1
    u"Private Sub Form_Load()\n"                              // 2
    u"  Prompt.Value(\"Qty\") = \"1\"\n"                      // 3
    u"End Sub\n"                                              // 4
    u"Private Sub Qty_OnEnter(Rsp, Cancel, ErrMsg)\n"         // 5
    u"  If Rsp = \"\" Then\n"                                 // 6
    u"    Cancel = True\n"                                    // 7
    u"    ErrMsg = \"Qty needed\"\n"                          // 8
    u"  Else\n"                                               // 9
    u"    Prompt.Value(\"Total\") = CStr(CLng(Rsp) * 2)\n"    // 10
    u"    Rsp = Rsp & \"!\"\n"                                // 11
    u"  End If\n"                                             // 12
    u"End Sub\n"                                              // 13
    u"Private Sub Form_OnRefresh()\n"                         // 14
    u"  Prompt.Value(\"Shown\") = Prompt.Value(\"Total\")\n"  // 15
    u"End Sub\n"                                              // 16
    u"Private Sub Form_OnEscape()\n"                          // 17
    u"  Dim x\n"                                              // 18
    u"  x = 1 / 0\n"                                          // 19
    u"End Sub\n";

TEST_F(ScriptRuntime, FormModuleEventsChangePromptValuesAndAnErrorIsReportedWithItsLine) {
  env->m_ScriptHost.SetValue(u"Order", kOrderForm);
  LONG names = -1, modules = -1;
  // Loads the source stored under "Order" just above. An empty second argument means no further
  // modules come with the form, so the form's own module is the only one listed afterwards.
  ASSERT_TRUE(env->PushFormModules(u"Order", u"", names, modules));
  EXPECT_EQ(Loaded(), "Order");
  form->Bind(u"Order", {u"Qty", u"Total"}, formEvents.Get(), fieldEvents.Get());
  // Prompts count from 1 in the order given to Bind: 1 is Qty, so OnEnter below runs Qty_OnEnter.
  env->m_nCurrentPrompt = 1;

  env->m_Events.Load();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"Qty").c_str()), "1");

  CstrBuf value(u"21"), message;
  // Starts as true although the Else branch never assigns Cancel, so the false expected below
  // shows that the event resets it.
  bool cancel = true;
  // "21" takes the Else branch: CLng gives 21, doubled to 42 for Total, and the "!" added to Rsp
  // comes back in value.
  env->m_Events.OnEnter(value, cancel, message);
  EXPECT_EQ(Utf16ToUtf8(value.GetBuffer()), "21!");
  EXPECT_FALSE(cancel);
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"Total").c_str()), "42");

  // An empty response takes the other branch, which sets Cancel and ErrMsg and leaves Total at 42
  // for the refresh below.
  value.SetText(u"");
  env->m_Events.OnEnter(value, cancel, message);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(Utf16ToUtf8(message.GetBuffer()), "Qty needed");

  env->m_Events.OnRefresh();
  EXPECT_EQ(form->screenCleared, 1);  // the screen object's output goes first
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"Shown").c_str()), "42");

  env->m_Events.OnEscape();
  EXPECT_TRUE(env->m_bEngineFlag);
  EXPECT_TRUE(Logged("Line(19)"));
  EXPECT_TRUE(Logged("Form_OnEscape"));
  // The guard must be back at zero even when the procedure ended in an error; a guard still held
  // would make later events look nested and be dropped.
  EXPECT_EQ(env->m_Events.FormGuard(), 0u);
}

// A host object standing in for the script objects that move the focus and
// fire events themselves.
class EventsHost : public vx::DispatchObject<EventsHost> {
 public:
  static const vx::DispInterface kDispInterface;
  // Plain pointer to the environment's event object, which this host does not own. It must be set
  // before a script calls a method here, since both methods use it without a null check.
  CmEvents* events = nullptr;
  // Only marks that the focus was moved; no prompt changes. OnEnter looks at the mark once the
  // procedure has returned.
  HRESULT SetFocus() {
    events->SetRedirect();
    return S_OK;
  }
  // Raises OnEscape from inside a running script, which gives the nested call that the guard has
  // to refuse.
  HRESULT Escape() {
    events->OnEscape();
    return S_OK;
  }
};
// Ties each name a script can call to its dispatch id and C++ method. A new method needs an entry
// here before scripts can find it.
constexpr vx::DispMember kEventsHostMembers[] = {
    vx::Method<&EventsHost::SetFocus>(1, u"SetFocus()"),
    vx::Method<&EventsHost::Escape>(2, u"Escape()"),
};
const vx::DispInterface EventsHost::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F1A0}"_guid, u"_EventsHost",
                                                   kEventsHostMembers};

TEST_F(ScriptRuntime, OnEnterKeepsTheResponseWhenTheProcedureMovedTheFocus) {
  auto host = vx::ComPtr<EventsHost>::Adopt(new EventsHost());
  host->events = &env->m_Events;
  // Scripts reach the object as Host, without the dash and the dot of the registered name.
  ASSERT_TRUE(env->m_Script.AddExtension(u"-Host.", host.Get()));
  ASSERT_TRUE(Load(u"Move",
                   u"Private Sub Qty_OnEnter(Rsp, Cancel, ErrMsg)\n  Rsp = \"changed\"\n"
                   u"  ErrMsg = \"moved\"\n  Cancel = True\n  Host.SetFocus\nEnd Sub\n"));
  form->Bind(u"Move", {u"Qty"}, formEvents.Get(), fieldEvents.Get());
  env->m_nCurrentPrompt = 1;
  CstrBuf value(u"kept"), message;
  bool cancel = false;
  env->m_Events.SetRedirect();  // left from before: cleared when OnEnter starts
  // The procedure assigns all three arguments and then moves the focus. Only the response is
  // thrown away: value stays "kept", while the message and the cancel flag still come back.
  env->m_Events.OnEnter(value, cancel, message);
  EXPECT_EQ(Utf16ToUtf8(value.GetBuffer()), "kept");
  EXPECT_EQ(Utf16ToUtf8(message.GetBuffer()), "moved");
  EXPECT_TRUE(cancel);
}

TEST_F(ScriptRuntime, AnEventThatRaisesItselfAgainIsDropped) {
  auto host = vx::ComPtr<EventsHost>::Adopt(new EventsHost());
  host->events = &env->m_Events;
  ASSERT_TRUE(env->m_Script.AddExtension(u"-Host.", host.Get()));
  ASSERT_TRUE(Load(u"Again",
                   u"Private Sub Form_OnEscape()\n  Prompt.Value(\"n\") = Prompt.Value(\"n\") & \"x\"\n"
                   u"  Host.Escape\nEnd Sub\n"));
  form->Bind(u"Again", {}, formEvents.Get(), fieldEvents.Get());
  // The procedure appends one "x" and calls Host.Escape, which enters OnEscape again. The inner
  // call returns without running the procedure, so n holds a single "x" and the recursion ends.
  env->m_Events.OnEscape();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"n").c_str()), "x");
  env->m_Events.OnEscape();  // the guard was given back
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"n").c_str()), "xx");
}

// A text handed by reference goes from the prompt's procedure to the form's
// and back to its variable; a form procedure alone changes it as well.
TEST_F(ScriptRuntime, ReferencedTextsPassFromThePromptsProcedureToTheFormsAndBack) {
  ASSERT_TRUE(Load(u"Chain",
                   u"Private Sub Qty_OnEnter(Rsp, Cancel, ErrMsg)\n  Rsp = Rsp & \"+qty\"\nEnd Sub\n"
                   u"Private Sub Form_OnEnter(Rsp, Cancel, ErrMsg)\n  Rsp = Rsp & \"+form\"\n"
                   u"  ErrMsg = \"seen \" & Rsp\nEnd Sub\n"));
  form->Bind(u"Chain", {u"Qty", u"Other"}, formEvents.Get(), fieldEvents.Get());
  // One entry of a prompt with its expected results: prompt goes to m_nCurrentPrompt, value is the
  // text entered, after and message are what OnEnter must leave behind.
  struct Case {
    LONG prompt;
    const char16_t* value;
    const char* after;
    const char* message;
  };
  const Case cases[] = {
      {1, u"v", "v+qty+form", "seen v+qty+form"},
      {2, u"w", "w+form", "seen w+form"},  // no procedure of its own: only the form's runs
  };
  for (const Case& c : cases) {
    env->m_nCurrentPrompt = c.prompt;
    // The message starts as "old" and cancel as true so that values merely left alone would fail
    // the checks.
    CstrBuf value(c.value), message(u"old");
    bool cancel = true;
    // For prompt 1, "v" becomes "v+qty" in Qty_OnEnter, and Form_OnEnter receives that text and
    // makes it "v+qty+form". The form's procedure must run second, or the suffixes would be in the
    // other order.
    env->m_Events.OnEnter(value, cancel, message);
    EXPECT_EQ(Utf16ToUtf8(value.GetBuffer()), c.after) << c.prompt;
    EXPECT_EQ(Utf16ToUtf8(message.GetBuffer()), c.message) << c.prompt;
    EXPECT_FALSE(cancel) << c.prompt;
  }
}

TEST_F(ScriptRuntime, ArgumentsReachProceduresAsTheEventsDescribeThem) {
  ASSERT_TRUE(Load(
      u"Args",
      u"Private Sub Qty_KeyPress(KeyAscii)\n  Prompt.Value(\"key\") = CStr(KeyAscii)\n  KeyAscii = 0\nEnd Sub\n"
      u"Private Sub Grid_OnRowColChange(Row, Col)\n  Prompt.Value(\"rc\") = Row & \",\" & Col\nEnd Sub\n"
      u"Private Sub Qty_OnMenu(MenuAction)\n  If MenuAction = \"mine\" Then MenuAction = \"\"\nEnd Sub\n"
      u"Private Sub Form_OnMenu(MenuAction)\n  Prompt.Value(\"formMenu\") = MenuAction\nEnd Sub\n"
      u"Private Sub Form_OnFkey(Fkey)\n  Fkey = Fkey + 100\nEnd Sub\n"
      u"Private Sub Qty_GotFocus(Rsp, AllowChange)\n  Rsp = \"[\" & Rsp & \"]\"\n  AllowChange = False\nEnd Sub\n"));
  form->Bind(u"Args", {u"Qty", u"Grid"}, formEvents.Get(), fieldEvents.Get());
  env->m_nCurrentPrompt = 1;

  // Only the low word reaches the script: 0x10041 arrives as 0x41, which is 65. The zero assigned
  // there then replaces the whole value, high bits included.
  LONG code = 0x10041;
  env->m_Events.KeyPress(code);
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"key").c_str()), "65");
  EXPECT_EQ(code, 0);  // KeyAscii = 0: the key is taken

  // The first argument names the prompt, here 2 for Grid, although prompt 1 is current. Row 0 and
  // column 2 reach the script counted from 1, as 1 and 3.
  env->m_Events.OnRowColChange(2, 0, 2);
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"rc").c_str()), "1,3");

  CstrBuf action(u"mine");
  // Qty_OnMenu runs first and empties the action it recognises. An empty action counts as taken,
  // which ends the chain before Form_OnMenu.
  env->m_Events.OnMenu(action);
  EXPECT_TRUE(action.IsEmpty());
  EXPECT_EQ(prompts->Find(u"formMenu"), u"");  // taken by the prompt: the form never saw it
  action.SetText(u"other");
  env->m_Events.OnMenu(action);
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"formMenu").c_str()), "other");

  // Qty has no OnFkey procedure, so the form's runs alone and its change to Fkey comes back: 3 +
  // 100 = 103.
  LONG key = 3;
  env->m_Events.OnFkey(key);
  EXPECT_EQ(key, 103);

  CstrBuf rsp(u"v");
  bool allow = true;
  env->m_Events.GotFocus(rsp, allow);
  EXPECT_EQ(Utf16ToUtf8(rsp.GetBuffer()), "[v]");
  EXPECT_FALSE(allow);

  // No OnSearch procedure: cancelled, the text unchanged.
  CstrBuf search(u"abc");
  // Starts as false, so the true below must come from OnSearch itself.
  bool cancel = false;
  env->m_Events.OnSearch(search, cancel);
  EXPECT_TRUE(cancel);
  EXPECT_EQ(Utf16ToUtf8(search.GetBuffer()), "abc");

  // Which events the client must report: KeyPress and OnRowColChange exist.
  EXPECT_EQ(env->m_Events.GetEventMask(1, 0), 0x2);
  // The bits passed in are kept and those for existing procedures added: 0x10 given, 0x20 for
  // Grid_OnRowColChange, together 0x30.
  EXPECT_EQ(env->m_Events.GetEventMask(2, 0x10), 0x30);
  // Prompt 0 is the form; its OnMenu and OnFkey procedures add no bit.
  EXPECT_EQ(env->m_Events.GetEventMask(0, 0), 0);
}

TEST_F(ScriptRuntime, SystemEventsRunTheVexloModulesProcedures) {
  env->m_ScriptHost.SetValue(
      u"Vexlo.bas",
      u"Sub Vexlo_Initialize()\n  Prompt.Value(\"init\") = \"yes\"\nEnd Sub\n"
      u"Sub Vexlo_OnLocale(DeviceLocale)\n  Prompt.Value(\"locale\") = CStr(DeviceLocale)\nEnd Sub\n"
      u"Sub Vexlo_OnMenu(MenuAction)\n  MenuAction = \"\"\nEnd Sub\n");
  // The module is found by the name it was stored under, so its source has to be set before this
  // call.
  ASSERT_TRUE(env->m_Events.BindSystemEvents(systemEvents.Get()));
  env->m_Events.Initialize();
  // 0x409 is 1033 in decimal, the form CStr gives it.
  env->m_Events.OnLocale(0x409);
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"init").c_str()), "yes");
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"locale").c_str()), "1033");
  // A menu action neither the prompt nor the form takes reaches the system's OnMenu.
  form->Bind(u"NoForm", {u"P"}, formEvents.Get(), fieldEvents.Get());
  // Neither P nor the form NoForm has any procedure, so nothing empties the action before
  // Vexlo_OnMenu sees it.
  env->m_nCurrentPrompt = 1;
  CstrBuf action(u"sys");
  env->m_Events.OnMenu(action);
  EXPECT_TRUE(action.IsEmpty());
}

TEST_F(ScriptRuntime, APublicModuleIsCalledFromAFormModule) {
  env->m_ScriptHost.SetValue(u"Util", u"Public Function Twice(n)\n  Twice = n * 2\nEnd Function\n");
  // The properties are one text with U+0004 between fields. 43 separators leave 43 empty fields
  // ahead of "Util", which puts it where LoadPublicModules looks for its list.
  SetEnvProps(std::u16string(43, u'\x0004').append(u"Util").c_str());
  ASSERT_TRUE(env->LoadPublicModules());
  EXPECT_EQ(Loaded(), "Util");
  // The engine counts one module more than Loaded lists, with or without public modules, so a
  // count of 2 goes with one listed name.
  EXPECT_EQ(env->m_Script.ModuleCount(), 2);
  env->m_ScriptHost.SetValue(u"Calc", u"Private Sub Form_Load()\n  Prompt.Value(\"X\") = CStr(Twice(21))\nEnd Sub\n");
  LONG names = 0, modules = 0;
  ASSERT_TRUE(env->PushFormModules(u"Calc", u"", names, modules));
  // names and modules give the state before the push, one name listed and two modules counted.
  // RestoreModules takes them to return to that point.
  EXPECT_EQ(names, 1);
  EXPECT_EQ(modules, 2);
  form->Bind(u"Calc", {}, formEvents.Get(), fieldEvents.Get());
  env->m_Events.Load();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"X").c_str()), "42");
}

TEST_F(ScriptRuntime, StackedModulesComeAndGoWithTheirForm) {
  // The modules that come with a form are passed as one text, their names separated by U+0002.
  const std::u16string list = std::u16string(u"M1") + u'\x0002' + u"M2";
  env->m_ScriptHost.SetValue(u"Util", u"Public Function Base()\n  Base = \"public\"\nEnd Function\n");
  SetEnvProps(std::u16string(43, u'\x0004').append(u"Util").c_str());
  ASSERT_TRUE(env->LoadPublicModules());
  env->m_ScriptHost.SetValue(u"M1", u"Public Function Label()\n  Label = \"one:\" & Base()\nEnd Function\n");
  env->m_ScriptHost.SetValue(u"M2", u"Public Function Extra()\n  Extra = Label() & \"+two\"\nEnd Function\n");
  env->m_ScriptHost.SetValue(u"First", u"Private Sub Form_Load()\n  Prompt.Value(\"L\") = Extra()\nEnd Sub\n");
  LONG names = 0, modules = 0;
  ASSERT_TRUE(env->PushFormModules(u"First", list.c_str(), names, modules));
  // Load order is public modules, then the list from left to right, then the form itself. The
  // expected text is split before "First" because F is a hex digit and would otherwise become part
  // of the \x01 escape.
  EXPECT_EQ(Loaded(),
            "Util\x01M1\x01M2\x01"
            "First");
  EXPECT_EQ(env->m_Script.ModuleCount(), 5);
  form->Bind(u"First", {}, formEvents.Get(), fieldEvents.Get());
  env->m_Events.Load();
  // The calls run down through the stack: Base gives "public", Label makes it "one:public", and
  // Extra adds "+two".
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"L").c_str()), "one:public+two");

  // Back to the public modules: the form's procedures are gone, the public ones stay.
  env->RestoreModules(names, modules);
  EXPECT_EQ(Loaded(), "Util");
  EXPECT_EQ(env->m_Script.ModuleCount(), 2);
  vx::ComPtr<IScriptProcedure> proc;
  // Procedures are looked up as "**module|procedure". M1's must be gone from the engine as well as
  // from the list, or the M1 loaded next could meet the old Label.
  EXPECT_FALSE(env->m_Script.GetProcedure(u"**M1|Label", proc.Put()));
  EXPECT_TRUE(env->m_Script.GetProcedure(u"**Util|Base", proc.Put()));

  // The next form brings its own Label: it replaces the one that went.
  env->m_ScriptHost.SetValue(u"M1", u"Public Function Label()\n  Label = \"again\"\nEnd Function\n");
  env->m_ScriptHost.SetValue(u"Second", u"Private Sub Form_Load()\n  Prompt.Value(\"L\") = Label()\nEnd Sub\n");
  // The push overwrites names and modules with the restored state, 1 and 2 again, so the second
  // RestoreModules also ends at the public modules.
  ASSERT_TRUE(env->PushFormModules(u"Second", u"M1", names, modules));
  form->Bind(u"Second", {}, formEvents.Get(), fieldEvents.Get());
  env->m_Events.Load();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"L").c_str()), "again");
  env->RestoreModules(names, modules);
  EXPECT_EQ(Loaded(), "Util");
}

TEST_F(ScriptRuntime, AModuleThatFailsStopsTheStackAndIsReported) {
  const std::u16string list = std::u16string(u"Good") + u'\x0002' + u"Bad";
  env->m_ScriptHost.SetValue(u"Good", u"Public Function G()\n  G = 1\nEnd Function\n");
  env->m_ScriptHost.SetValue(u"Bad", u"Public Function B()\n  B = (1 +\nEnd Function\n");
  env->m_ScriptHost.SetValue(u"Form3", u"Sub Form_Load()\nEnd Sub\n");
  LONG names = 0, modules = 0;
  EXPECT_FALSE(env->PushFormModules(u"Form3", list.c_str(), names, modules));
  EXPECT_TRUE(Logged("Failed: LoadModule Bad\r\nReason: Line(2)"));
  // Modules loaded before the failure stay loaded; a failed push does not undo itself, and
  // RestoreModules has to clear them.
  EXPECT_EQ(Loaded(), "Good");  // the form's own module was not loaded
  // Zero for both takes every listed module away, yet the count stays at 1 for the engine's own
  // module.
  env->RestoreModules(0, 0);
  EXPECT_EQ(Loaded(), "");
  EXPECT_EQ(env->m_Script.ModuleCount(), 1);
  // A module already loaded is not loaded or listed twice; a module without a source gets the base text.
  ASSERT_TRUE(env->LoadModule(u"Good", false));
  // Loading a name again succeeds without adding it, so callers need not check first.
  ASSERT_TRUE(env->LoadModule(u"Good", false));
  ASSERT_TRUE(env->LoadModule(u"Nowhere", false));
  EXPECT_EQ(Loaded(), "Good\x01Nowhere");
}

TEST_F(ScriptRuntime, RecursionWithoutBoundEndsWithItsErrorAndTheEngineGoesOn) {
  ASSERT_TRUE(Load(u"Deep",
                   u"Sub Down(n)\n  Down n + 1\nEnd Sub\n"
                   u"Private Sub Form_Load()\n  Down 1\nEnd Sub\n"
                   u"Private Sub Form_Unload()\n  Prompt.Value(\"after\") = \"ran\"\nEnd Sub\n"));
  form->Bind(u"Deep", {}, formEvents.Get(), fieldEvents.Get());
  env->m_Events.Load();
  EXPECT_TRUE(Logged("Line(2)"));
  EXPECT_TRUE(Logged("Out of stack space"));
  // A second event on the same module shows that the failed script left neither its stack nor a
  // guard behind.
  env->m_Events.Unload();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"after").c_str()), "ran");
}

// A window of the test thread whose message moves the virtual clock on by a
// second and posts itself again, lParam times: time passes while a script runs.
LRESULT CALLBACK ClockProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // lParam counts the messages still to come. A start value of 60 gives 61 messages, the last with
  // 0, and so moves the clock on by 61 seconds before the chain ends.
  if (m == WM_USER + 7) {
    vx::AdvanceClock(1000);
    if (l > 0) PostMessageW(h, m, w, l - 1);
    return 0;
  }
  return DefWindowProcW(h, m, w, l);
}

TEST_F(ScriptRuntime, AScriptThatNeverEndsIsStoppedAfterTheStopRequestWhileTheWindowAnswers) {
  // Switched on before started is read, so that both readings come from the same clock. The long
  // wait then passes without real time.
  vx::SetVirtualClock(true);
  WNDCLASSW wc{};
  wc.lpfnWndProc = ClockProc;
  wc.lpszClassName = u"VxTestClockWindow";
  RegisterClassW(&wc);
  HWND clock = CreateWindowW(u"VxTestClockWindow", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(Load(u"Forever", u"Private Sub Form_Load()\n  Do\n    DoEvents\n  Loop\nEnd Sub\n"));
  form->Bind(u"Forever", {}, formEvents.Get(), fieldEvents.Get());
  HWND engine = env->m_ScriptHost.GetHwnd();
  const uint64_t started = vx::ClockNow();
  // Handled while the script runs: collection suspended, then the session's end.
  PostMessageW(engine, EngineMessage(kSysMsgSuspendCollection), 1, 0);
  PostMessageW(engine, EngineMessage(kSysMsgEndSession), 0, 0);
  // Posted last, behind the two engine messages, so the clock starts to move once those are in the
  // queue.
  PostMessageW(clock, WM_USER + 7, 0, 60);
  // Returns only because the script is stopped, since the loop has no exit of its own.
  env->m_Events.Load();
  EXPECT_TRUE(env->m_bSuspended);
  EXPECT_TRUE(env->m_ScriptHost.IsStopRequested());
  EXPECT_TRUE(Logged("Script stopped"));
  EXPECT_TRUE(Logged("Line(3)"));
  EXPECT_EQ(env->m_Events.FormGuard(), 0u);
  EXPECT_TRUE(env->m_Script.IsIdle());
  // Not stopped before the shut-down's wait for scripts had passed.
  EXPECT_GE(vx::ClockNow() - started, static_cast<uint64_t>(CmScriptHost::kWaitScriptMs));
  DestroyWindow(clock);
  vx::SetVirtualClock(false);
}

}  // namespace

namespace {

// The methods of the trace records in the trace log, oldest first.
std::vector<std::string> TracedMethods() {
  // Rereads the log from its file on each call, so a caller sees new records by comparing two
  // results.
  CstrBuf path;
  CmIPC::TraceLogPath(path);
  std::string bytes = appdbtest::ReadBytes(vx::DeviceToLinuxPath(path.GetBuffer()));
  CbyteBuf log;
  log.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  CbyteBuf rec;
  std::vector<std::string> out;
  while (CmIPC::NextEntry(log, rec)) {
    // Back to the start of the entry, since the reads below go forward field by field. A field
    // that is not wanted still has to be read to reach the next.
    rec.SetReadPos(0);
    // The first byte tells the kind of entry; entries that are not traces are skipped.
    if (rec.ReadByte() != CmIPC::kTraceRecord) continue;
    rec.ReadLong();  // date
    rec.ReadLong();  // time
    rec.ReadLong();  // duration
    rec.ReadString(u"");
    rec.ReadString(u"");
    // The third text of the record is the method; the two before it are read and dropped.
    out.push_back(Utf16ToUtf8(rec.ReadString(u"")));
  }
  return out;
}

TEST_F(ScriptRuntime, EventsAreTracedUntilTheFirstLoadReadsAThresholdOfNone) {
  ASSERT_TRUE(Load(u"Tr", u"Sub Form_Load()\nEnd Sub\nSub Form_OnEscape()\nEnd Sub\n"));
  form->Bind(u"Tr", {}, formEvents.Get(), fieldEvents.Get());
  // 95 separators put "0" behind 95 empty fields, where Load reads the trace threshold.
  SetEnvProps((std::u16string(95, u'\x0004') + u"0").c_str());
  // Traces are written only where their folder exists.
  CstrBuf path;
  CmIPC::TraceLogPath(path);
  std::filesystem::create_directories(std::filesystem::path(vx::DeviceToLinuxPath(path.GetBuffer())).parent_path());
  // -1 means not read yet, which is why the first OnEscape is traced although the properties
  // already say 0.
  EXPECT_EQ(env->m_Events.TraceThreshold(), -1);
  // The log may already hold records, so only those past this count are compared.
  const size_t before = TracedMethods().size();
  env->m_Events.OnEscape();  // before any Load: every call is traced
  // Load takes the threshold before it would write its own trace, so no Load record is among those
  // expected.
  env->m_Events.Load();      // reads 0: no tracing from here on
  env->m_Events.OnEscape();
  EXPECT_EQ(env->m_Events.TraceThreshold(), 0);
  std::vector<std::string> traced = TracedMethods();
  traced.erase(traced.begin(), traced.begin() + static_cast<std::ptrdiff_t>(before));
  // The prompt (here prompt 0, the form's own) and the form, each timed.
  EXPECT_EQ(traced, (std::vector<std::string>{"Tr.OnEscape()", "Form.OnEscape()"}));
}

TEST_F(ScriptRuntime, TheAppTimerFiresTheFormsOnTimerOnlyWhileAFormIsShown) {
  vx::SetVirtualClock(true);
  ASSERT_TRUE(Load(u"Tick", u"Sub Form_OnTimer()\n  Prompt.Value(\"t\") = Prompt.Value(\"t\") & \"x\"\nEnd Sub\n"));
  form->Bind(u"Tick", {}, formEvents.Get(), fieldEvents.Get());
  // Starts the timer at the present virtual time with an interval of 100 ms. Nothing fires by
  // itself: RuntimeStep compares the clock and raises the event.
  env->m_ScriptHost.SetAppTimer(true, 100);
  env->m_ScriptHost.RuntimeStep();
  EXPECT_EQ(prompts->Find(u"t"), u"");  // not yet 100 ms
  vx::AdvanceClock(100);
  // Exactly 100 ms is enough to fire. The event also leaves a refresh pending, so that what the
  // script changed gets drawn.
  env->m_ScriptHost.RuntimeStep();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"t").c_str()), "x");
  EXPECT_TRUE(env->ScreenState().Pending(kRefreshUpdate));
  env->m_nDisplayMode = 2;  // a box is shown
  vx::AdvanceClock(100);
  // The interval has passed again, but with a box shown the procedure does not run and t keeps its
  // single "x".
  env->m_ScriptHost.RuntimeStep();
  EXPECT_EQ(Utf16ToUtf8(prompts->Find(u"t").c_str()), "x");
  env->m_ScriptHost.SetAppTimer(false, 0);
  vx::SetVirtualClock(false);
}

}  // namespace
