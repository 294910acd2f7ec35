// A form's script as the running engine opens it: the engine object made by
// the library's factory starts a project on the virtual clock with its own
// extension objects (App, the event holders); opening a form stacks its
// modules on the public ones, binds its events, sets the client's event masks,
// applies its call argument and fires Load; validation runs the prompt's
// OnEnter through the real Basic engine; App members that move the script on
// keep OnEnter from writing its response back; unloading takes it all back.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

#include "common/CmCommon.h"
#include "common/gdi/CapiFontCache.h"
#include "data/CDBConnRecord.h"
#include "data/CioDataConn.h"
#include "engine/runtime/CmForms.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/DeviceRoot.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Path.h"
#include "platform/net/Winsock.h"
#include "platform/window/Reentry.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/classes/CvbaPrompt.h"
#include "engine/script/classes/CvbaServer.h"
#include "engine/script/EnvObjectMap.h"
#include "engine/script/EnvTypeLib.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/engine/runtime/FormDialogueUtil.h"
#include "tests/engine/script/ConnectorDoubles.h"
#include "tests/engine/script/ServerTestHost.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/ExpectBytes.h"
#include "tests/support/LocalDbLibrary.h"
#include "tests/support/TestSupport.h"
#include "tests/engine/script/RunningEngine.h"

using namespace enginetest;

namespace {

const char16_t* kReceiptScript =
    u"Option Explicit\r\n"
    u"Private Sub Form_Load()\r\n"
    u"  App.LogError \"Receipt\", \"loaded with \" & App.PromptCount()\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_Click(PromptNo)\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_Unload()\r\n"
    u"  App.LogError \"Receipt\", \"unloaded\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnEscape()\r\n"
    u"  App.CallForm \"Other -a\", True\r\n"
    u"End Sub\r\n"
    u"Private Sub Quantity_KeyPress(KeyAscii)\r\n"
    u"End Sub\r\n"
    u"Private Sub Quantity_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  If Not IsPositive(Rsp) Then\r\n"
    u"    Cancel = True\r\n"
    u"    ErrMsg = \"The quantity must be above zero\"\r\n"
    u"  End If\r\n"
    u"End Sub\r\n"
    u"Private Sub Quantity_LostFocus()\r\n"
    u"  App.LogError \"Receipt\", \"left the quantity\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  Rsp = \"changed\"\r\n"
    u"  If ErrMsg = \"clear\" Then App.ClearValues\r\n"
    u"  If ErrMsg = \"focus\" Then App.SetFocus \"Location\"\r\n"
    u"  ErrMsg = \"\"\r\n"
    u"End Sub\r\n";

// The form's prompts by their names, the form as Form, and VxPrompt.
const char16_t* kLabelsScript =
    u"Option Explicit\r\n"
    u"Private Sub Form_Load()\r\n"
    u"  Item.Text = \"preset\"\r\n"
    u"  Quantity.ForeColor = 255\r\n"
    u"  Location.Caption = \"Bin\"\r\n"
    u"  App.LogError \"Labels\", \"form \" & Form.Text & \" item \" & VxPrompt(\"item\").Text & \" at \" & "
    u"Location.Index & \" \" & Location.FieldId\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnEscape()\r\n"
    u"  App.LogError \"Labels\", \"escape with \" & Item.Text\r\n"
    u"  If Item.Text = \"preset\" Then App.CallForm \"Nowhere\", True\r\n"
    u"End Sub\r\n";

// What App.GetValue finds by a prompt's name.
const char16_t* kValuesScript =
    u"Option Explicit\r\n"
    u"Public Function Value(Name)\r\n"
    u"  Value = App.GetValue(Name)\r\n"
    u"End Function\r\n";

const char16_t* kStocktakeScript =
    u"Option Explicit\r\n"
    u"Public Function Count(Item, Qty)\r\n"
    u"  Count = DB.Execute(\"insert into Counts values ('\" & Replace(Item, \"'\", \"''\") & \"', \" & Qty & \")\")\r\n"
    u"End Function\r\n"
    u"Public Function Broken()\r\n"
    u"  Broken = DB.Execute(\"insert into NoSuchTable values (1)\")\r\n"
    u"End Function\r\n"
    u"Public Function LogOnStock()\r\n"
    u"  LogOnStock = DB.LogOn(\"Stock\")\r\n"
    u"End Function\r\n";

// App's boxes and lists, SearchList and DB's lists and record sets as a
// script of the application calls them.
const char16_t* kDialogsScript =
    u"Option Explicit\r\n"
    u"Public Function Typed()\r\n"
    u"  Typed = App.GetInput(3, 5, 8)\r\n"
    u"End Function\r\n"
    u"Public Function TypedAt(Column, Row)\r\n"
    u"  TypedAt = App.GetInput(CLng(Column), CLng(Row), 8)\r\n"
    u"End Function\r\n"
    u"Public Function Ask(Text)\r\n"
    u"  Ask = App.MsgBox(Text, 4, 2, , \"Stock\")\r\n"
    u"End Function\r\n"
    u"Public Function AskFrom(Text, Buttons)\r\n"
    u"  AskFrom = \"[\" & App.MsgBox(Text, 0, 1, CStr(Buttons)) & \"]\"\r\n"
    u"End Function\r\n"
    u"Public Function Pick(Rows)\r\n"
    u"  Dim l, i\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SetColumn 1, \"Item\", 10\r\n"
    u"  For i = 1 To Rows\r\n"
    u"    l.AddItem \"K\" & i, \"Item \" & i\r\n"
    u"  Next\r\n"
    u"  Pick = l.ShowList() & \"/\" & l.Index\r\n"
    u"End Function\r\n"
    u"Public Function AskWhy(Text, Buttons)\r\n"
    u"  AskWhy = \"[\" & App.MsgBox(Text, 0, 1, CStr(Buttons)) & \"]\" & SysErr.Description\r\n"
    u"End Function\r\n"
    u"Public Function PickText(Text)\r\n"
    u"  PickText = App.ShowList(CStr(Text)) & \"/\" & SysErr.Count & \"/\" & SysErr.Description\r\n"
    u"End Function\r\n"
    u"Public Function PickSql(Sql)\r\n"
    u"  Dim l\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = Sql\r\n"
    u"  PickSql = l.ShowList() & \"/\" & l.Index & \"/\" & SysErr.Count\r\n"
    u"End Function\r\n"
    u"Public Function SqlAndAdded(Sql)\r\n"
    u"  Dim l\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = Sql\r\n"
    u"  l.AddItem \"Z9\", \"Added\"\r\n"
    u"  SqlAndAdded = Replace(Replace(Replace(l.List, Chr(1), \";\"), Chr(2), \",\"), Chr(4), \"/\")\r\n"
    u"End Function\r\n"
    u"Public Function Listed(Sql)\r\n"
    u"  Dim list\r\n"
    u"  list = DB.MakeList(Sql)\r\n"
    u"  Listed = Replace(Replace(Replace(list, Chr(1), \";\"), Chr(2), \",\"), Chr(4), \"/\") & \"|\" & Sql & "
    u"\"|\" & SysErr.Count\r\n"
    u"End Function\r\n"
    u"Public Function ListedOrWhy(Sql)\r\n"
    u"  ListedOrWhy = \"<\" & DB.MakeList(Sql) & \">\" & SysErr.Count & \"|\" & SysErr.Description & \"|\" & "
    u"SysErr.Description(2)\r\n"
    u"End Function\r\n"
    u"Public Function Opened(Sql)\r\n"
    u"  Opened = (DB.OpenResultset(Sql) Is Nothing) & \"|\" & SysErr.Count & \"|\" & SysErr.Description\r\n"
    u"End Function\r\n";

const char16_t* kChecksScript =
    u"Option Explicit\r\n"
    u"Public Function IsPositive(Text)\r\n"
    u"  IsPositive = False\r\n"
    u"  If IsNumeric(Text) Then IsPositive = Val(Text) > 0\r\n"
    u"End Function\r\n";

// A form whose prompt handler, which Load never reaches, calls a function no
// module defines; and one whose own module list calls back into the form's
// module, which loads after it.
const char16_t* kTypoForm =
    u"Option Explicit\r\n"
    u"Private Sub Form_Load()\r\n"
    u"  App.LogError \"Typo\", \"loaded\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Item_OnEnter(Rsp, Cancel, ErrMsg)\r\n"
    u"  Cancel = Not IsPositiv(Rsp)\r\n"
    u"End Sub\r\n";
const char16_t* kReportModule =
    u"Option Explicit\r\n"
    u"Public Sub Report(Text)\r\n"
    u"  App.LogError \"Report\", FormTitle() & \" \" & Text\r\n"
    u"End Sub\r\n";
const char16_t* kReportedForm =
    u"Option Explicit\r\n"
    u"Public Function FormTitle()\r\n"
    u"  FormTitle = \"Reported\"\r\n"
    u"End Function\r\n"
    u"Private Sub Form_Load()\r\n"
    u"  Report Item.Text\r\n"
    u"End Sub\r\n";

// The user database of the application, a local database file served by the
// local database connector (connection 1, "Stock").
using appdb::LocalDbConnection;
std::u16string StockConnection() { return LocalDbConnection(u"Stock", u"\\data\\stock.db"); }

std::string StockFile() { return vx::DeviceToLinuxPath(u"\\data\\stock.db"); }

// Runs a statement on the stock file directly; the rows' first column joined by ','.
std::string Sql(const char* statement) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(StockFile().c_str(), &db) == SQLITE_OK)
    sqlite3_exec(
        db, statement,
        [](void* o, int, char** v, char**) {
          auto& s = *static_cast<std::string*>(o);
          s += (s.empty() ? "" : ",") + std::string(v[0] ? v[0] : "");
          return 0;
        },
        &out, nullptr);
  sqlite3_close(db);
  return out;
}

// A form record whose properties name its own modules (attribute 14).
std::u16string WithModules(std::u16string record, const std::u16string& modules) {
  size_t end = record.find(u'\x04');
  std::u16string props = record.substr(0, end);
  size_t attrs = 1;
  for (char16_t c : props) attrs += c == u'\x01';
  for (; attrs < 14; ++attrs) props += u'\x01';
  return props + modules + record.substr(end);
}

class FormScripts : public ::testing::Test {
 protected:
  // The Receipt form shown with the Dialogs module loaded, and a client
  // advised that hears what the engine sends.
  vx::ComPtr<EventSink> DialogsWithClient() {
    auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    if (!Open(u"Receipt")) return nullptr;
    env->RunPendingAction();
    if (!env->LoadModule(u"Dialogs", false) || !Advise(m_engine.Get(), sink->GetUnknown())) return nullptr;
    return sink;
  }
  static void SetUpTestSuite() {
    // The connector library is found by ProgID through the registry, as the engine finds it.
    ASSERT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnterEngineWorld(m_cookie));
    appdb::AppDbBuilder db;
    db.Form(u"Receipt", appdb::FormRecord(u"Receipt", u"Receive", {{1, u"Item"}, {1, u"Quantity"}, {1, u"Location"}}),
            kReceiptScript)
        .Form(u"Labels", appdb::FormRecord(u"Labels", u"Labels", {{1, u"Item"}, {1, u"Quantity"}, {1, u"Location"}}),
              kLabelsScript)
        .Form(u"Broken", WithModules(appdb::FormRecord(u"Broken", u"Broken", {{1, u"Item"}}), u"Bad"))
        .Module(u"Bad", u"Option Explicit\r\nSub (\r\n")
        .Form(u"Typo", appdb::FormRecord(u"Typo", u"Typo", {{1, u"Item"}}), kTypoForm)
        .Form(u"Reported", WithModules(appdb::FormRecord(u"Reported", u"Reported", {{1, u"Item"}}), u"Report"),
              kReportedForm)
        .Module(u"Report", kReportModule)
        .Module(u"Checks", kChecksScript)
        .Module(u"Stocktake", kStocktakeScript)
        .Module(u"Dialogs", kDialogsScript)
        .Module(u"Values", kValuesScript)
        .Form(u"Helper", appdb::FormRecord(u"Helper", u"Helper", {{1, u"Note"}}))
        .Object(kObjSysFile, u"DataConn1", StockConnection())
        .EnvProp(44, u"Checks")
        .EnvProp(59, u"Standard");
    AddObjects(db);
    std::string error;
    ASSERT_TRUE(db.Build(&error)) << error;
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(StockFile().c_str());
    ASSERT_EQ(Sql("create table Counts (Item text, Qty integer)"), "");
    ASSERT_NO_FATAL_FAILURE(CreateEngine(m_engine, env));
    ASSERT_NO_FATAL_FAILURE(InitEngine(m_engine.Get()));
    // The project starts on the window's ticks and opens the login form.
    for (int i = 0; i < 50 && !(env->m_bAppInitialised && env->m_pForms && *env->m_pForms->FormName()); ++i) Tick();
    ASSERT_TRUE(env->m_bAppInitialised);
  }
  void TearDown() override {
    // Only while the engine lives: a test that shut it down let its environment go.
    if (m_engine) VX_INVARIANT(NothingShownUnanswerable(*env));
    if (m_engine) ShutDownAndDrain(m_engine.Get());
    m_engine.Reset();
    // The connections' windows close on their own ticks after the engine
    // has gone, and let go of their connectors then.
    for (int i = 0; i < 50; ++i) Tick(100);
    LeaveEngineWorld(m_cookie);
  }
  bool Open(const char16_t* name) {
    if (!env->m_pForms->LoadForm(name)) return false;
    env->OpenForm();
    return true;
  }
  // What a fixture built on this one adds to the application.
  virtual void AddObjects(appdb::AppDbBuilder&) {}
  CmForms& Forms() { return *env->m_pForms; }
  CmPrompt& Prompt(LONG n) { return *Forms().GetPrompt(n); }
  std::string Loaded() { return Utf16ToUtf8(env->m_strLoadedModules.GetBuffer()); }

  // Shuts the engine down on the virtual clock in steps of 100 ms; how long
  // it took until the quit message came (-1: it never came).
  int64_t ShutDownTimed() {
    const uint64_t start = vx::ClockNow();
    m_engine->Shutdown();
    for (int i = 0; i < 400 && !vx::wintest::QuitPending(); ++i) Tick(100);
    const int64_t took = vx::wintest::QuitPending() ? static_cast<int64_t>(vx::ClockNow() - start) : -1;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    m_engine.Reset();
    return took;
  }

  CmEnvironment* env = nullptr;
  vx::ComPtr<IioMC> m_engine;

 private:
  DWORD m_cookie = 0;
};

}  // namespace

TEST_F(FormScripts, TheProjectStartMakesTheExtensionObjectsOfTheLibrary) {
  for (CmExtension e : {kExtApp, kExtDB, kExtErr, kExtFieldEvents, kExtFormEvents, kExtSystemEvents, kExtTM, kExtSM,
                        kExtSP, kExtSystem, kExtERP, kExtEmbeddedProc, kExtStoredProc, kExtJDEProcOpt, kExtWEB})
    EXPECT_NE(env->m_pExtensions[e].Get(), nullptr) << e;
  // Classes the library does not make yet are left out without a complaint.
  EXPECT_FALSE(Logged("Error creating language extension"));
}

TEST_F(FormScripts, OpeningStacksTheModulesBindsTheEventsAndFiresLoad) {
  ASSERT_TRUE(Open(u"Receipt -x -Item=A7"));
  EXPECT_EQ(Loaded(), "Checks\x01Receipt");
  EXPECT_TRUE(Logged("loaded with"));
  EXPECT_EQ(Utf16ToUtf8(Prompt(1).GetValue()), "A7");  // the call argument
  EXPECT_EQ(env->m_nPendingAction, kActGoToPrompt);
  EXPECT_EQ(env->m_nTargetPrompt, 1);
  // The client reports clicks and escapes everywhere (Form_Click, Form_OnEscape)
  // and keys on the quantity.
  EXPECT_EQ(Prompt(0).GetEvents(), 0x11u);
  EXPECT_EQ(Prompt(1).GetEvents(), 0x11u);
  EXPECT_EQ(Prompt(2).GetEvents(), 0x13u);
  EXPECT_EQ(Prompt(3).GetEvents(), 0x11u);

  Forms().UnloadForm();
  EXPECT_TRUE(Logged("unloaded"));
  EXPECT_EQ(Loaded(), "Checks");  // back to the public modules
  EXPECT_EQ(Forms().FormBinding(), nullptr);
}

TEST_F(FormScripts, TheQuantityIsValidatedByTheFormModuleThroughAPublicModule) {
  ASSERT_TRUE(Open(u"Receipt"));
  ASSERT_TRUE(env->GotoPrompt(2, false, false));
  env->m_nPendingAction = kActNone;  // the main loop's part
  ASSERT_TRUE(env->PerformGoTo());
  Prompt(2).SetEditText(u"0", -1);
  // The refusal's text comes in a message box; the user's OK is waiting:
  // code 12, link mode, the box's counter, button 0, key.
  const BYTE box = NextCounter(env->m_MsgBox.Sequence());
  const BYTE ok[] = {12, 1, box, 0, 0, 0, 1, 0, 3};
  env->m_ClientInput.WriteRaw(ok, sizeof ok);
  EXPECT_TRUE(env->NextPrompt());
  EXPECT_EQ(env->m_nCurrentPrompt, 2);  // refused: the focus stays
  EXPECT_EQ(LoggedErrors().back(), "The quantity must be above zero");
  Prompt(2).SetEditText(u"5", -1);
  EXPECT_TRUE(env->NextPrompt());
  EXPECT_EQ(env->m_nCurrentPrompt, 3);
  EXPECT_EQ(Utf16ToUtf8(Forms().GetFieldValue(2)), "5");
  // The prompt the focus left hears of it.
  env->m_Events.LostFocus();
  EXPECT_TRUE(Logged("left the quantity"));
}

TEST_F(FormScripts, AScriptThatMovesOnKeepsOnEnterFromWritingItsResponseBack) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->m_nCurrentPrompt = 1;
  struct Case {
    const char16_t* message;
    const char* wantValue;
    LONG wantPrompt;
  } cases[] = {
      {u"", "changed", 1},       // nothing moved: the response is written back
      {u"clear", "typed", 1},    // App.ClearValues
      {u"focus", "typed", 3},    // App.SetFocus
  };
  for (const Case& c : cases) {
    env->m_nCurrentPrompt = 1;
    Forms().SetFieldValue(2, u"7");
    CstrBuf value(u"typed"), message(c.message);
    bool cancel = false;
    env->m_Events.OnEnter(value, cancel, message);
    EXPECT_EQ(Utf16ToUtf8(value.GetBuffer()), c.wantValue) << Utf16ToUtf8(c.message);
    // A focus move is carried out by the main loop's next step.
    if (env->m_nPendingAction == kActGoToPrompt) {
      env->m_nPendingAction = kActNone;
      env->PerformGoTo();
    }
    EXPECT_EQ(env->m_nCurrentPrompt, c.wantPrompt) << Utf16ToUtf8(c.message);
  }
  EXPECT_EQ(Utf16ToUtf8(Forms().GetFieldValue(2)), "7");
  // App.CallForm from an event: the call waits for the main loop.
  env->m_Events.OnEscape();
  EXPECT_EQ(env->m_nPendingAction, kActCallForm);
  EXPECT_EQ(Utf16ToUtf8(env->m_strNextForm.GetBuffer()), "Other -a");
  EXPECT_EQ(env->m_nCallMode, 1);
  EXPECT_TRUE(env->m_bStop);
}

TEST_F(FormScripts, TheScreenObjectsOutputIsEmptiedBeforeOnRefresh) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->ScreenState().ScreenOutput().WriteString(u"stale");
  env->m_Events.OnRefresh();
  EXPECT_EQ(env->ScreenState().ScreenOutput().GetLength(), 0);
}

TEST_F(FormScripts, OpeningHandsTheFormsPromptsToItsScriptByName) {
  ASSERT_TRUE(Open(u"Labels"));
  EXPECT_TRUE(Logged("form Labels item preset at 3 Location"));
  EXPECT_EQ(Utf16ToUtf8(Prompt(1).GetValue()), "preset");
  EXPECT_EQ(Prompt(2).FieldBlock().foreColor, 255u);
  EXPECT_EQ(Utf16ToUtf8(Prompt(3).GetCaption()), "Bin");
  // Each prompt holds its Prompt object, bound to its number.
  for (LONG n = 0; n <= 3; ++n) {
    auto* object = dynamic_cast<CvbaPrompt*>(Prompt(n).GetScriptObject());
    ASSERT_NE(object, nullptr) << n;
    EXPECT_EQ(object->PromptNumber(), n);
  }
}

namespace {

// Plays the client's user who answers every message box the engine sends
// with its first button, through the box's reply record.
struct BoxAnswerer {
  BoxAnswerer(IioMC* engine, CmEnvironment* env) : sink(vx::ComPtr<EventSink>::Adopt(new EventSink())) {
    Advise(engine, sink->GetUnknown());
    sink->onEcho = [this, env](const Bytes& p) {
      if (p.size() < 5 || p[0] != 0x2F || p[3] != CmMsgBox::kRecordBox) return;
      ++boxes;
      const BYTE ok[] = {12, 1, p[4], 0, 0, 0, 1, 0, 3};
      env->m_ClientInput.WriteRaw(ok, sizeof ok);
    };
  }
  ~BoxAnswerer() { sink->onEcho = nullptr; }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  vx::ComPtr<EventSink> sink;
  int boxes = 0;
};

// Runs the main loop's pending-action steps until none is left (at most a few).
void RunPending(CmEnvironment& env) {
  for (int i = 0; i < 8 && env.m_nPendingAction != kActNone; ++i) env.RunPendingAction();
}

}  // namespace

TEST_F(FormScripts, AFormWhoseModuleFailsIsClosedWithItsMessage) {
  BoxAnswerer user(m_engine.Get(), env);
  ASSERT_TRUE(Open(u"Broken"));
  EXPECT_TRUE(Logged("Scripting error in form 'Broken' - unable to initialize application!"));
  // The user hears of it in a box before the form closes.
  EXPECT_EQ(user.boxes, 1);
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.Text()), "Scripting error in form 'Broken' - unable to initialize application!");
  EXPECT_EQ(env->m_nPendingAction, kActCloseForm);
  EXPECT_FALSE(Logged("loaded with"));
}

// A name defined nowhere stops the form when it opens, as a module that does
// not compile does, not when the user first reaches the line.
TEST_F(FormScripts, ANameNoModuleDefinesStopsTheFormWhenItOpens) {
  BoxAnswerer user(m_engine.Get(), env);
  ASSERT_TRUE(Open(u"Typo"));
  EXPECT_TRUE(Logged("Failed: LoadModule Typo\r\nReason: Line(6) Sub or Function not defined"));
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.Text()), "Scripting error in form 'Typo' - unable to initialize application!");
  EXPECT_EQ(env->m_nPendingAction, kActCloseForm);
  EXPECT_FALSE(Logged("loaded"));
}

// A module of the form's list may use what the form's own module defines,
// though it loads after it: the names are checked once all are in.
TEST_F(FormScripts, ModulesOfAFormMayUseNamesThatLoadAfterThem) {
  BoxAnswerer user(m_engine.Get(), env);
  ASSERT_TRUE(Open(u"Reported -Item=K3"));
  EXPECT_EQ(user.boxes, 0);
  EXPECT_EQ(Loaded(), "Checks\x01Report\x01Reported");
  EXPECT_TRUE(Logged("Reported K3"));
  EXPECT_FALSE(Logged("not defined"));
}

TEST_F(FormScripts, ACalledFormThatDoesNotLoadLeavesTheCallerRunningWithItsModulesAndObjects) {
  BoxAnswerer user(m_engine.Get(), env);
  ASSERT_TRUE(Open(u"Labels"));
  ASSERT_EQ(Loaded(), "Checks\x01Labels");
  env->m_Events.OnEscape();  // App.CallForm "Nowhere", True
  ASSERT_EQ(env->m_nPendingAction, kActCallForm);
  RunPending(*env);
  EXPECT_EQ(user.boxes, 2);  // why, then that the form failed
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.Text()), "Form 'Nowhere' failed to load properly!");
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Labels");
  EXPECT_EQ(env->m_Values.StackDepth(), 0);
  EXPECT_EQ(Loaded(), "Checks\x01Labels");
  // Its events still run and its prompts' objects still answer.
  Prompt(1).SetValue(u"B7", false);
  env->m_Events.OnEscape();
  EXPECT_TRUE(Logged("escape with B7"));
  EXPECT_EQ(env->m_nPendingAction, kActNone);
}

TEST_F(FormScripts, UnloadAllLetsGoOfTheFormsAndItsPromptsBindings) {
  ASSERT_TRUE(Open(u"Receipt"));
  ASSERT_NE(Forms().FormBinding(), nullptr);
  ASSERT_NE(Prompt(2).GetEventBinding(), nullptr);
  env->UnloadAll();
  EXPECT_EQ(Loaded(), "");
  EXPECT_EQ(env->m_Events.SystemBinding(), nullptr);
  EXPECT_EQ(Forms().FormBinding(), nullptr);
  for (LONG n = 1; n <= Forms().LastPrompt(); ++n) EXPECT_EQ(Prompt(n).GetEventBinding(), nullptr) << n;
}

std::string RunFunction(CmEnvironment& env, const char16_t* path, std::vector<std::u16string> args);

// A voice dialogue asks for values across the forms it called on its way.
TEST_F(FormScripts, GetValueOfAVoiceClientFindsThePromptsOfTheFormsThatCalled) {
  struct Case {
    LONG kind;
    const char* quantity;
  } cases[] = {{kClientVoice, "5"}, {kClientVoiceSocket, "5"}, {kClientGraphic, ""}};
  for (const Case& c : cases) {
    env->m_nClientKind = c.kind;
    ASSERT_TRUE(Open(u"Receipt"));
    Forms().SetFieldValue(2, u"5");
    env->RequestCallForm(u"Helper", 1);
    env->RunPendingAction();
    ASSERT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Helper");
    Prompt(1).SetValue(u"n1", false);
    ASSERT_TRUE(env->LoadModule(u"Values", false));  // goes again with the called form
    EXPECT_EQ(RunFunction(*env, u"**Values|Value", {u"quantity"}), c.quantity) << c.kind;
    EXPECT_EQ(RunFunction(*env, u"**Values|Value", {u"Note"}), "n1") << c.kind;
    env->CloseForm();
    RunPending(*env);
    ASSERT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Receipt");
  }
}

// Runs a function of a loaded module with its arguments; its value as text.
std::string RunFunction(CmEnvironment& env, const char16_t* path, std::vector<std::u16string> args) {
  vx::ComPtr<IScriptProcedure> proc;
  if (!env.m_Script.GetProcedure(path, proc.Put()) || !proc) return "no procedure";
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(args.size()));
  auto* data = static_cast<VARIANT*>(sa->pvData);
  for (size_t i = 0; i < args.size(); ++i) {
    data[i].vt = VT_BSTR;
    data[i].bstrVal = SysAllocString(args[i].c_str());
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = proc->CallValue(sa, &result);
  SafeArrayDestroy(sa);
  VARIANT text;
  VariantInit(&text);
  VariantChangeType(&text, &result, VARIANT_ALPHABOOL, VT_BSTR);
  std::string out = FAILED(hr) ? "failed" : Utf16ToUtf8(text.vt == VT_BSTR && text.bstrVal ? text.bstrVal : u"");
  VariantClear(&text);
  VariantClear(&result);
  return out;
}

TEST_F(FormScripts, AQueuedTransactionIsStoredAndNumberedByItsQueue) {
  CbyteBuf item;
  item.WriteString(u"AddCount\x0006" u"B2");
  LONG first = 0, second = 0, other = 0;
  ASSERT_TRUE(env->m_DataEnv.WriteQueue(u"20261212101010001", u"VxQueue", item, first));
  ASSERT_TRUE(env->m_DataEnv.WriteQueue(u"20261212101010002", u"vxqueue", item, second));
  ASSERT_TRUE(env->m_DataEnv.WriteQueue(u"20261212101010003", u"Orders", item, other));
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);  // one queue whatever the letter case
  EXPECT_GT(other, 0);
  CstrBuf queue;
  CbyteBuf stored;
  env->m_Host.ReadQueue(u"20261212101010002", queue, stored);
  EXPECT_EQ(Utf16ToUtf8(queue.GetText()), "vxqueue");
  ASSERT_EQ(stored.GetLength(), item.GetLength());
  EXPECT_EQ(std::memcmp(stored.GetBuffer(), item.GetBuffer(), item.GetLength()), 0);
}

TEST_F(FormScripts, ABasicScriptsStatementLandsInTheLocalDatabaseThroughTheConnector) {
  // The project start read the connections and started the connector by its ProgID.
  ASSERT_EQ(env->m_DataEnv.ConnectionCount(), 2);  // number 0 (not configured) and 1
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  EXPECT_EQ(Utf16ToUtf8(stock.GetSourceName()), "Stock");
  ASSERT_NE(stock.GetDB(), nullptr);
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));

  EXPECT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"O'Brien \x0001" u"box", u"4"}), "0");
  EXPECT_EQ(Sql("select Item || '/' || Qty from Counts"), "O'Brien \x01" "box/4");
  EXPECT_EQ(stock.GetUseCount(), 0);  // each call gives its use back

  // The connector's error reaches the script's error list.
  env->ClearErrors();
  EXPECT_NE(RunFunction(*env, u"**Stocktake|Broken", {}), "0");
  ASSERT_FALSE(env->Errors().empty());
  EXPECT_NE(Utf16ToUtf8(env->Errors().back().description.GetText()).find("NoSuchTable"), std::string::npos);

  // A form opening ends the connections' uses; the session's end drops them.
  env->ReleaseConnections();
  EXPECT_EQ(stock.GetUseCount(), 0);
}

// A host program for the engine: notes the reservations it is told have ended.
class ReservationHost : public ioMC {
 public:
  STDMETHODIMP vxcReleaseReservation(LONG iDevNo, LONG iSource) override {
    released.emplace_back(iDevNo, iSource);
    return S_OK;
  }
  std::vector<std::pair<LONG, LONG>> released;
};

TEST_F(FormScripts, OnADeviceTheEngineHandsOutTheConnectorOfTheConnectionAsked) {
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  ASSERT_NE(stock.GetDB(), nullptr);
  struct Case {
    LONG source;
    bool found;
  } cases[] = {{1, true}, {2, false}, {-1, false}, {0x7FFFFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // Whatever the caller passed in is let go of first.
    IDispatch* object = nullptr;
    ASSERT_EQ(env->m_pExtensions[kExtApp]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);
    LONG state = 77, index = 77;
    EXPECT_EQ(m_engine->vxcGetConn(env->m_nDeviceNo, c.source, VARIANT_FALSE, 0, &state, &index, &object), S_OK);
    if (!c.found) {
      EXPECT_EQ(state, 0);
      EXPECT_EQ(index, -1);
      EXPECT_EQ(object, nullptr);
      continue;
    }
    EXPECT_EQ(state, stock.GetState());
    EXPECT_EQ(index, 1);
    ASSERT_NE(object, nullptr);
    vx::ComPtr<IioDB> db;
    EXPECT_EQ(object->QueryInterface(IID_IioDB, db.PutVoid()), S_OK);
    EXPECT_EQ(db.Get(), stock.GetDB());
    object->Release();
  }
  // The data layer's own road to the host now gets the connector.
  LONG state = 0, pool = -1;
  IDispatch* got = env->m_DataEnv.GetConn(env->m_nDeviceNo, 1, true, 0, state, pool);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(pool, 1);
  got->Release();
}

TEST_F(FormScripts, ConnectorNoticesControlMessagesAndReservationEndsReachTheirConnection) {
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  ASSERT_NE(stock.GetWindow(), nullptr);
  HWND engine = env->m_ScriptHost.GetHwnd();
  vx::wintest::StartPostLog();
  SendMessageW(engine, EngineMessage(kSysMsgConnectorNotice), 1, 9);       // connection 1
  SendMessageW(engine, EngineMessage(kSysMsgConnectorNotice), 0, 8);       // every connection
  SendMessageW(engine, EngineMessage(kSysMsgConnectorNotice), 5, 7);       // no such connection
  SendMessageW(engine, EngineMessage(kSysMsgControlValues), 11, 12);
  SendMessageW(engine, EngineMessage(kSysMsgConnectionControl), 1, 30);    // control message 30
  SendMessageW(engine, EngineMessage(kSysMsgConnectionControl), 1, 5000);  // no control message: nothing
  SendMessageW(engine, EngineMessage(kSysMsgConnectionControl), 1, -1524);
  std::vector<MSG> posted = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> got;
  for (const MSG& m : posted)
    if (m.hwnd == stock.GetWindow()) got.emplace_back(m.message, m.wParam, m.lParam);
  EXPECT_EQ(got, (std::vector<std::tuple<UINT, WPARAM, LPARAM>>{
                     {1528u, 9u, 2}, {1528u, 8u, 2}, {1554u, 11u, 12}}));

  auto host = vx::ComPtr<ReservationHost>::Adopt(new ReservationHost());
  vx::ComPtr<IioMC> own = env->m_pHost;
  env->m_pHost = static_cast<IioMC*>(host.Get());
  stock.SetLocked(true);
  SendMessageW(engine, EngineMessage(kSysMsgReservationEnds), 1, 0);  // held here: the lock goes
  EXPECT_FALSE(stock.IsLocked());
  EXPECT_TRUE(host->released.empty());
  SendMessageW(engine, EngineMessage(kSysMsgReservationEnds), 1, 0);  // not held here: the host hears
  SendMessageW(engine, EngineMessage(kSysMsgReservationEnds), 9, 0);  // no such connection
  env->m_pHost = own;
  EXPECT_EQ(host->released, (std::vector<std::pair<LONG, LONG>>{{env->m_nDeviceNo, 1}}));
}

// Moves the virtual clock on and runs the thread's messages until done holds
// (the connector's worker runs in real time); false after ms of real time.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Tick(1);
  }
  return true;
}

TEST_F(FormScripts, AConnectionItsConnectorClosesLetsTheShutDownEndAtOnce) {
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  HWND window = env->m_DataEnv.Connection(1)->GetWindow();
  ASSERT_TRUE(IsWindow(window));
  const int64_t took = ShutDownTimed();
  EXPECT_GE(took, 0);
  EXPECT_LT(took, 3000);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
  EXPECT_EQ(Sql("select Item from Counts"), "A");
}

// A call that comes between the connector's close and its window's end (the
// close done, the end a tick away) opens no database on the connection being
// ended: a new connection takes the call, and once the old window has gone
// the old connector holds nothing open; the new one ends with the session.
TEST_F(FormScripts, ACallBetweenTheConnectorsCloseAndItsEndOpensANewConnection) {
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  const HWND old = stock.GetWindow();
  vx::ComPtr<IioDB> oldDb(stock.GetDB());
  ASSERT_TRUE(IsWindow(old));
  // The connector's close, as the engine's end of the connection or its idle close asks it.
  PostMessageW(old, kIoMsgClose, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return stock.GetState() == CioDataConn::kIdle; }));
  ASSERT_TRUE(IsWindow(old)) << "the close is done, the window's end still to come";
  EXPECT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"B", u"2"}), "0");
  EXPECT_EQ(Sql("select Qty from Counts where Item = 'B'"), "2");
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(old); }));
  VARIANT_BOOL open = VARIANT_TRUE;
  oldDb->ConnTest(&open);
  EXPECT_EQ(open, VARIANT_FALSE) << "a database opened behind the window that went";
  EXPECT_NE(stock.GetWindow(), old);
  EXPECT_TRUE(IsWindow(stock.GetWindow()));
}


// The engine shuts down (the session's end) while something the host or a
// script does reaches the connections: each row posts its arrival at a step
// of the shut-down. Whatever it started, every connector's window has gone
// by the engine's quit, after which no message of the thread runs.
namespace {
struct ShutDownArrival {
  const char* name;
  // The file of a second local database connection, "Bins" (nullptr: none).
  const char16_t* secondFile;
  // Done once the shut-down reached `atStep` (-1: before the shut-down is asked).
  int atStep;
  void (*arrive)(CmEnvironment& env);
  bool client = false;  // a client advised, for the boxes a row's call shows
};
constexpr const char16_t* kBinsFile = u"\\data\\bins.db";
// A folder that does not exist: the connection never comes up usable.
constexpr const char16_t* kNowhereFile = u"\\nowhere\\at\\all\\bins.db";
// The calls the rows make on the second connection and the waits of a script.
const char16_t* kWaitsScript =
    u"Option Explicit\r\n"
    u"Public Function ListOf(Source)\r\n"
    u"  DB.UseDataSource Source\r\n"
    u"  ListOf = DB.MakeList(\"select 1\")\r\n"
    u"End Function\r\n"
    u"Public Function LogOnTo(Source)\r\n"
    u"  LogOnTo = DB.LogOn(Source)\r\n"
    u"End Function\r\n"
    u"Public Function Nap(Seconds)\r\n"
    u"  App.Sleep CLng(Seconds)\r\n"
    u"  Nap = \"slept\"\r\n"
    u"End Function\r\n"
    u"Public Function NapInATransaction(Seconds)\r\n"
    u"  DB.UseDataSource \"Stock\"\r\n"
    u"  DB.BeginTrans\r\n"
    u"  DB.Execute \"insert into Counts (Item, Qty) values ('N', 1)\"\r\n"
    u"  App.Sleep CLng(Seconds)\r\n"
    u"  NapInATransaction = \"slept\"\r\n"
    u"End Function\r\n";
void PrintTo(const ShutDownArrival& row, std::ostream* os) { *os << row.name; }

// The connector of connection 1 has done its close (as the engine's end of
// the connection or its restart asks it), its window's end still to come;
// then the script's call comes.
void CallBetweenTheCloseAndTheEnd(CmEnvironment& env, void (*post)(CmEnvironment&), const char16_t* function,
                                  std::vector<std::u16string> args) {
  CioDataConn& stock = *env.m_DataEnv.Connection(1);
  const HWND old = stock.GetWindow();
  post(env);
  ASSERT_TRUE(PumpUntil([&] { return stock.GetState() == CioDataConn::kIdle; }));
  ASSERT_TRUE(IsWindow(old)) << "the close is done, the window's end still to come";
  vxtest::ClockDriver driver;  // a log-on's answer takes its rounds on the clock
  RunFunction(env, function, args);
}
void PostClose(CmEnvironment& env) { PostMessageW(env.m_DataEnv.Connection(1)->GetWindow(), kIoMsgClose, 0, 0); }
void PostRestart(CmEnvironment& env) {
  PostMessageW(env.m_hEngineWnd, EngineMessage(kSysMsgRestartConnectors), 0, env.m_DataEnv.ConnectionCount() - 1);
}

class ShutDownWithArrivals : public FormScripts, public ::testing::WithParamInterface<ShutDownArrival> {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    if (GetParam().secondFile) db.Object(kObjSysFile, u"DataConn2", LocalDbConnection(u"Bins", GetParam().secondFile));
    db.Module(u"Waits", kWaitsScript);
  }
};

// A row's call waits (a box, a list, a sleep...); at the first pump of that
// wait where `shown` holds, `what` arrives there, as a thread timer's
// procedure run by that pump.
thread_local CmEnvironment* t_waitEnv = nullptr;
thread_local bool (*t_waitShown)(CmEnvironment&) = nullptr;
thread_local void (*t_atTheWait)(CmEnvironment&) = nullptr;
thread_local bool t_cameAtTheWait = false;
void CALLBACK AtTheWaitsPump(HWND, UINT, UINT_PTR timer, DWORD) {
  if (t_cameAtTheWait || !t_waitEnv || !t_waitShown(*t_waitEnv)) return;
  t_cameAtTheWait = true;
  KillTimer(nullptr, timer);
  t_atTheWait(*t_waitEnv);
}
void ArriveAtTheWait(CmEnvironment& env, bool (*shown)(CmEnvironment&), void (*what)(CmEnvironment&),
                     const char16_t* function, std::vector<std::u16string> args) {
  t_waitEnv = &env;
  t_waitShown = shown;
  t_atTheWait = what;
  t_cameAtTheWait = false;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, AtTheWaitsPump);
  {
    vxtest::ClockDriver driver;  // the waits take their rounds on the clock
    RunFunction(env, function, args);
  }
  if (!t_cameAtTheWait) KillTimer(nullptr, timer);
  EXPECT_TRUE(t_cameAtTheWait) << "nothing arrived at the wait";
  t_waitEnv = nullptr;
}
bool RetryBoxShown(CmEnvironment& env) {
  return env.m_MsgBox.Busy() && Utf16ToUtf8(env.m_MsgBox.Text()) == "Unable to get requested connection!";
}
bool InputShown(CmEnvironment& env) { return env.m_InputBox.Shown(); }
bool Always(CmEnvironment&) { return true; }
void PostEnd(CmEnvironment& env) { PostMessageW(env.m_hEngineWnd, EngineMessage(kSysMsgEndSession), 0, 0); }
// The session's end, then a script event's log-on, whose wait for its answer takes the end.
void EndThenLogOnStock(CmEnvironment& env) {
  PostEnd(env);
  RunFunction(env, u"**Stocktake|LogOnStock", {});
}
// The connector of Stock closes, a script event logs on to Bins (the
// connection waited for), and the session's end comes.
void CloseLogOnToBinsThenEnd(CmEnvironment& env) {
  PostClose(env);
  RunFunction(env, u"**Waits|LogOnTo", {u"Bins"});
  PostEnd(env);
}
}  // namespace

TEST_P(ShutDownWithArrivals, LeavesNoConnectorBehind) {
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  ASSERT_TRUE(env->LoadModule(u"Waits", false));
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  vx::ComPtr<EventSink> sink;
  if (GetParam().client) {
    sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
    ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  }
  std::vector<HWND> before;
  for (int i = 0; i < env->m_DataEnv.ConnectionCount(); ++i)
    if (HWND w = env->m_DataEnv.Connection(i)->GetWindow()) before.push_back(w);
  ASSERT_EQ(before.size(), GetParam().secondFile ? 2u : 1u);
  const vx::wintest::LifetimeMark mark = vx::wintest::MarkLifetimes();
  bool arrived = false;
  if (GetParam().atStep < 0) {
    GetParam().arrive(*env);
    arrived = true;
  }
  m_engine->Shutdown();
  // Steps of 1 ms: the shut-down's steps come a tick apart, and the arrival
  // is to come between two of them.
  for (int i = 0; i < 40000 && !vx::wintest::QuitPending(); ++i) {
    if (!arrived && env->m_ScriptHost.GetShutdownStep() >= GetParam().atStep) {
      GetParam().arrive(*env);
      arrived = true;
    }
    Tick(1);
  }
  ASSERT_TRUE(vx::wintest::QuitPending());
  EXPECT_TRUE(arrived);
  std::string left;
  for (HWND w : before)
    if (IsWindow(w)) left += "a connector's window from before the shut-down\n";
  for (const std::string& w : vx::wintest::TakeLeftBehind(mark).windows)
    if (w.find("VexloLocalDbConn") != std::string::npos) left += w + "\n";
  EXPECT_EQ(left, "");
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  m_engine.Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShutDownWithArrivals,
    ::testing::Values(
        // The host restarts the connectors after the shut-down asked them to close.
        ShutDownArrival{"RestartAfterTheClose", nullptr, 3,
                        [](CmEnvironment& e) {
                          PostMessageW(e.m_hEngineWnd, EngineMessage(kSysMsgRestartConnectors), 0,
                                       e.m_DataEnv.ConnectionCount() - 1);
                        }},
        // The host restarts one connector of two; the session ends while that
        // restart waits for its window to go.
        ShutDownArrival{"RestartOfOneOfTwoUnderWay", kBinsFile, -1, [](CmEnvironment& e) {
                          PostMessageW(e.m_hEngineWnd, EngineMessage(kSysMsgRestartConnectors), 1, 1);
                        }},
        // A script logs on while the host's restart waits for the connector it closed.
        ShutDownArrival{"ALogOnInARestartsWait", nullptr, -1,
                        [](CmEnvironment& e) {
                          CallBetweenTheCloseAndTheEnd(e, PostRestart, u"**Stocktake|LogOnStock", {});
                        }},
        // A script writes after the connector's own close, before its window's end.
        ShutDownArrival{"AWriteAfterTheConnectorsClose", nullptr, -1,
                        [](CmEnvironment& e) {
                          CallBetweenTheCloseAndTheEnd(e, PostClose, u"**Stocktake|Count", {u"B", u"2"});
                        }},
        // A script logs on as the shut-down begins (the session's end asked).
        ShutDownArrival{"ALogOnAsTheShutDownBegins", nullptr, 0,
                        [](CmEnvironment& e) {
                          vxtest::ClockDriver driver;
                          RunFunction(e, u"**Stocktake|LogOnStock", {});
                        }},
        // The session's end comes at the pump of a log-on's wait for its answer.
        ShutDownArrival{"TheEndAtALogOnsWaitForItsAnswer", nullptr, -1,
                        [](CmEnvironment& e) {
                          vxtest::ClockDriver driver;
                          EndThenLogOnStock(e);
                        }},
        // A list of a connection that never opens asks "Unable to get
        // requested connection!"; the end and a log-on come at that box.
        ShutDownArrival{"TheEndAndALogOnAtTheRetryBoxOfAConnectionThatNeverOpens", kNowhereFile, -1,
                        [](CmEnvironment& e) {
                          ArriveAtTheWait(e, RetryBoxShown, EndThenLogOnStock, u"**Waits|ListOf", {u"Bins"});
                        },
                        true},
        // There a connector closes and a log-on reaches the connection waited for, then the end.
        ShutDownArrival{"ACloseALogOnAndTheEndAtTheRetryBox", kNowhereFile, -1,
                        [](CmEnvironment& e) {
                          ArriveAtTheWait(e, RetryBoxShown, CloseLogOnToBinsThenEnd, u"**Waits|ListOf", {u"Bins"});
                        },
                        true},
        // The end and a log-on at a script's sleep.
        ShutDownArrival{"TheEndAndALogOnAtAScriptsSleep", kBinsFile, -1,
                        [](CmEnvironment& e) {
                          ArriveAtTheWait(e, Always, EndThenLogOnStock, u"**Waits|Nap", {u"30"});
                        }},
        // The host restarts the connectors at the pump of a script's sleep
        // inside its transaction: the restart's commit of the open level is
        // refused there (a call runs inside the transaction), and the
        // transaction is still open when the call ends.
        ShutDownArrival{"ARestartInsideAScriptsTransaction", nullptr, -1,
                        [](CmEnvironment& e) {
                          ArriveAtTheWait(e, Always, PostRestart, u"**Waits|NapInATransaction", {u"5"});
                        }},
        // The end and a log-on at an input box.
        ShutDownArrival{"TheEndAndALogOnAtAnInputBox", nullptr, -1,
                        [](CmEnvironment& e) {
                          ArriveAtTheWait(e, InputShown, EndThenLogOnStock, u"**Dialogs|Typed", {});
                        },
                        true},
        // The host restarts the connectors before the shut-down's own close is queued.
        ShutDownArrival{"RestartBeforeTheShutDownsClose", nullptr, 1, PostRestart},
        // Two restarts back to back, then the end.
        ShutDownArrival{"TwoRestartsThenTheEnd", kBinsFile, -1,
                        [](CmEnvironment& e) {
                          PostRestart(e);
                          PostRestart(e);
                        }},
        // A restart at the shut-down's last step.
        ShutDownArrival{"RestartAtTheLastStep", nullptr, 5, PostRestart}),
    [](const ::testing::TestParamInfo<ShutDownArrival>& info) { return std::string(info.param.name); });

// The re-entry injector on for a connection's close and the client's answer
// alone, from before the engine is made: its window registers what can reach it.
class FormScriptsWithClosesInjected : public FormScripts {
 protected:
  void SetUp() override {
    if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for chosen events itself";
    vx::reentry::Start(1, "a connection's close|client's answer");
    FormScripts::SetUp();
  }
  void TearDown() override {
    FormScripts::TearDown();
    vx::reentry::Stop();
  }
  bool Injected(const char* name) {
    const std::vector<std::string> log = vx::reentry::ThreadLog();
    return std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(m_logStart, log.size())), log.end(),
                     name) != log.end();
  }
  size_t m_logStart = vx::reentry::ThreadLog().size();
};

TEST_F(FormScriptsWithClosesInjected, ABoxOfAScriptEndsByTheClientsAnswerAndAConnectionClosedMeanwhileOpensAgain) {
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  ASSERT_EQ(stock.GetState(), CioDataConn::kOpen);
  // The box waits for the client: its answer takes the default button (No),
  // and the connector's close comes in there too.
  vxtest::ClockDriver driver;  // the box's waits take their rounds on the clock
  for (int i = 0; i < 20 && !Injected("engine: a connection's close"); ++i)
    ASSERT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Closed?"}), "7");
  ASSERT_TRUE(Injected("engine: a connection's close"));
  EXPECT_TRUE(Injected("engine: the client's answer to what is shown"));
  // The connector's notice reaches the connection by the engine's system messages.
  EXPECT_TRUE(PumpUntil([&] { return stock.GetState() != CioDataConn::kOpen; }));
  EXPECT_EQ(stock.GetState(), CioDataConn::kIdle);
  vx::reentry::Stop();
  // The next count has it opened again, and is stored.
  EXPECT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"B", u"2"}), "0");
  EXPECT_EQ(stock.GetState(), CioDataConn::kOpen);
  EXPECT_EQ(Sql("select Qty from Counts where Item = 'B'"), "2");
}

TEST_F(FormScripts, AConnectorThatNeverAnswersHoldsTheShutDownFifteenSeconds) {
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  // The connector's window goes away behind the engine's back; its last word was "open".
  HWND window = env->m_DataEnv.Connection(1)->GetWindow();
  PostMessageW(window, kIoMsgClose, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
  env->m_DataEnv.OnConnectorState(1 << 2, kIoStateOpen);
  const int64_t took = ShutDownTimed();
  EXPECT_GE(took, 15000);
  EXPECT_LT(took, 16000);
}

// ---- Form records on the application's own databases ------------------------------------
//
// The audit log database is connection 0, a transaction database of the local
// database connector; the forms' records live in connection 1 ("Stock").
namespace {

std::string AuditFile() { return vx::DeviceToLinuxPath(u"\\data\\audit.db"); }

// Runs a statement on a file directly; each row's columns joined by '|', the rows by ','.
std::string SqlOn(const std::string& file, const char* statement) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK)
    sqlite3_exec(
        db, statement,
        [](void* o, int n, char** v, char**) {
          auto& s = *static_cast<std::string*>(o);
          if (!s.empty()) s += ",";
          for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::string(v[i] ? v[i] : "");
          return 0;
        },
        &out, nullptr);
  sqlite3_close(db);
  return out;
}

std::u16string AuditConnection() {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kKind, 2);
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetField(CDBConnRecord::kSourceName, u"Audit");
  rec.SetInt(CDBConnRecord::kOpenOption, 1);
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  rec.SetField(CDBConnRecord::kDatabaseFile, u"\\data\\audit.db");
  return rec.GetText();
}

// A macro of the Stock database with the parameters Item and Qty.
std::u16string MacroRecord(const std::u16string& name) {
  return appdb::MacroRecord(name, u"Stock", {u"Item", u"Qty"}, u"G");
}

const char16_t* kSaveCount =
    u"Function Transaction(Item, Qty)\r\n"
    u"  Dim Done\r\n"
    u"  Done = False\r\n"
    u"  If Val(Qty) > 0 Then Done = DB.Execute(\"insert into Counts (Item, Qty) values ('\" & Replace(Item, \"'\", \"''\") & \"', \" & Qty & \")\") = 0\r\n"
    u"  Transaction = Done\r\n"
    u"End Function\r\n";

const char16_t* kReadCount =
    u"Function Transaction(Item, Qty)\r\n"
    u"  Dim Cols, Rows\r\n"
    u"  DB.Execute \"select Qty from Counts where Item = '\" & Replace(Item, \"'\", \"''\") & \"'\", Cols, Rows\r\n"
    u"  Qty = Rows\r\n"
    u"  Transaction = Rows <> \"\"\r\n"
    u"End Function\r\n";

// A form keyed by its item, with a quantity and the options prompt.
const std::vector<dialoguetest::TextPrompt> kKeyedPrompts = {
    {u"Item", u"", u"", true}, {u"Qty"}, {u"Opt", u"", u"", false, false, 2}};
const std::vector<dialoguetest::Field> kKeyFields = {
    {u"Item", true}, {u"Qty", false, false}, {u"Opt", false, true, false, true, 0, false}};

class FormRecordsLive : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    using dialoguetest::FormText;
    const std::vector<dialoguetest::TextPrompt>& keyed = kKeyedPrompts;
    const std::vector<dialoguetest::TextPrompt> plain = {{u"Item"}, {u"Qty"}, {u"Opt", u"", u"", false, false, 2}};
    const std::vector<dialoguetest::Field>& keyFields = kKeyFields;
    const std::vector<dialoguetest::Field> fields = {
        {u"Item"}, {u"Qty", false, false}, {u"Opt", false, true, false, true, 0, false}};
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(AuditFile().c_str());
    ASSERT_EQ(SqlOn(AuditFile(), "create table Seed (x int)"), "");
    db.Object(kObjSysFile, u"DataConn0", AuditConnection())
        .Form(u"Items", FormText(u"Items", u"Counts", 4, 0, keyFields, keyed))
        .Form(u"Entry", FormText(u"Entry", u"SaveCount", 2, 0, fields, plain))
        .Form(u"Lookup", FormText(u"Lookup", u"ReadCount", 2, 0, keyFields, keyed))
        .Object(kObjMacros, u"SaveCount", MacroRecord(u"SaveCount"), kSaveCount)
        .Object(kObjMacros, u"ReadCount", MacroRecord(u"ReadCount"), kReadCount)
        .EnvProp(87, u"2")
        .EnvProp(89, u"1");
  }
  void SetUp() override {
    FormScripts::SetUp();
    if (HasFatalFailure()) return;
    env->m_strUserId.SetText(u"alice");
    // The log's tables made by the connector itself.
    CioDataConn& log = *env->m_DataEnv.Connection(0);
    ASSERT_TRUE(log.AcquireDatabase(false, false));
    VARIANT_BOOL made = VARIANT_FALSE;
    log.GetDB()->tmCreateLogs(&made);
    log.Release();
    ASSERT_EQ(made, VARIANT_TRUE);
  }
  // The main loop's part: pending go-tos performed until none is left.
  void Settle() {
    for (int i = 0; i < 50 && env->m_nPendingAction == kActGoToPrompt; ++i) {
      env->m_nPendingAction = kActNone;
      env->PerformGoTo();
    }
  }
  bool OpenForm(const char16_t* name) {
    if (!Open(name)) return false;
    Settle();
    return true;
  }
  // Types a whole value into the current prompt and presses Enter.
  void Enter(const std::u16string& text) {
    env->PromptAt(0)->SetEditText(text.c_str(), -1);
    env->NextPrompt();
    Settle();
  }
  std::string Value(LONG field) { return Utf16ToUtf8(Forms().GetFieldValue(field)); }
  // The user's OK for the next message box, waiting in the input queue.
  void AnswerNextBox() {
    const BYTE ok[] = {12, 1, NextCounter(env->m_MsgBox.Sequence()), 0, 0, 0, 1, 0, 3};
    env->m_ClientInput.WriteRaw(ok, sizeof ok);
  }
  // Opens the Stock connection (a macro that may be queued does not wait for it to open).
  void OpenStock() {
    CioDataConn& stock = *env->m_DataEnv.Connection(1);
    ASSERT_TRUE(stock.AcquireDatabase(false, false));
    stock.Release();
  }
  static std::string Audit() {
    return SqlOn(AuditFile(), "select Type, Source, TranId, TranData, UserId from Vexlo_Audit order by SeqNo");
  }
};

}  // namespace

// ---- App boxes, SearchList and DB lists in the running engine ------------------------------

namespace {

// The client's answer records: code, link mode, the shown object's counter,
// the button or row, the key that chose it.
Bytes Answer(BYTE code, BYTE counter, uint16_t index, uint32_t key) {
  Bytes b = {code, 1, counter, static_cast<BYTE>(index >> 8), static_cast<BYTE>(index)};
  Long(b, key);
  return b;
}

// Scripts create SearchList objects by class; installed, the library is
// registered and loaded by its path, which in this test program (the engine
// linked in) the class object registered here stands for.
class CreatableSearchList {
 public:
  CreatableSearchList() {
    vx::ComPtr<IClassFactory> f;
    if (SUCCEEDED(vexloenv::GetClassObject(vexloenv::EnvClsid(0x18), IID_IClassFactory, f.PutVoid())))
      CoRegisterClassObject(vexloenv::EnvClsid(0x18), f.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
  }
  ~CreatableSearchList() { CoRevokeClassObject(m_cookie); }
  CreatableSearchList(const CreatableSearchList&) = delete;
  CreatableSearchList& operator=(const CreatableSearchList&) = delete;

 private:
  DWORD m_cookie = 0;
};

}  // namespace

TEST_F(FormRecordsLive, ATableBoundFormReadsItsRecordAndCompletionWritesItWithItsAuditRow) {
  ASSERT_EQ(env->m_nAuditSql, 2);
  ASSERT_EQ(Sql("insert into Counts values ('A1', 3)"), "");
  ASSERT_TRUE(OpenForm(u"Items"));
  Enter(u"A1");  // the key filled: the record is read and spread over the fields
  EXPECT_EQ(Value(2), "3");
  ASSERT_TRUE(env->GotoPrompt(2, true, false));
  Settle();
  Enter(u"5");
  Enter(u"F");  // the options prompt completes the form
  EXPECT_EQ(Sql("select Item || '/' || Qty from Counts"), "A1/5");
  EXPECT_EQ(Value(1), "");  // cleared for the next entry
  // The change is in the audit log with the active user, its column in the detail. The
  // connector cuts an update's list at commas only, so the last value runs on to the
  // where clause's first word, quotes removed, as the connector's audit always has.
  EXPECT_EQ(Audit(), "UPD|Stock|update|update Counts set Qty=5 where Item = 'A1'|alice");
  EXPECT_EQ(SqlOn(AuditFile(), "select ParamId || '=' || ParamValue from Vexlo_AuditDetail"), "Qty=5 where Item");
  // A read is no change: only the one row.
  EXPECT_EQ(SqlOn(AuditFile(), "select count(*) from Vexlo_Audit"), "1");
  EXPECT_EQ(env->m_DataEnv.Connection(0)->GetUseCount(), 0);
}

TEST_F(FormRecordsLive, AnAuditLogThatCannotWriteNeverStopsTheEntryAndIsReported) {
  ASSERT_EQ(SqlOn(AuditFile(), "drop table Vexlo_AuditDetail"), "");
  ASSERT_TRUE(OpenForm(u"Items"));
  Enter(u"B7");  // no such record: completion inserts
  Enter(u"2");
  Enter(u"F");
  EXPECT_EQ(Sql("select Item || '/' || Qty from Counts"), "B7/2");
  // The row and its missing detail went back together, and the loss was said.
  EXPECT_EQ(Audit(), "");
  EXPECT_TRUE(Logged("The audit log entry was not written"));
  EXPECT_TRUE(env->Errors().empty());  // not the entry's error
  EXPECT_EQ(env->m_nAuditSql, 2);
}

TEST_F(FormRecordsLive, AMacroBoundFormIsWrittenByItsMacroAndTheRunIsAudited) {
  OpenStock();
  ASSERT_TRUE(OpenForm(u"Entry"));
  Enter(u"O'Brien");
  Enter(u"4");
  Enter(u"F");
  EXPECT_EQ(Sql("select Item || '/' || Qty from Counts"), "O'Brien/4");
  EXPECT_EQ(Value(1), "");
  // The macro's own statement, then its run with each value under its parameter's name.
  const std::string audit = Audit();
  EXPECT_EQ(audit,
            "INS|Stock|insert|insert into Counts (Item, Qty) values ('O''Brien', 4)|alice,"
            "OBJ|Stock|SaveCount|Item=[O'Brien], Qty=[4]|alice");
}

TEST_F(FormRecordsLive, AMacroThatRefusesKeepsTheFormAndItsValues) {
  OpenStock();
  ASSERT_TRUE(OpenForm(u"Entry"));
  Enter(u"C3");
  Enter(u"0");  // the macro refuses a quantity of 0
  AnswerNextBox();
  Enter(u"F");
  EXPECT_TRUE(Logged("Unable to process this transaction!"));
  EXPECT_EQ(Value(1), "C3");
  EXPECT_EQ(Value(2), "0");
  EXPECT_EQ(Sql("select count(*) from Counts"), "0");
  EXPECT_EQ(SqlOn(AuditFile(), "select count(*) from Vexlo_Audit where Type = 'OBJ'"), "0");
}

TEST_F(FormRecordsLive, AMacroBoundFormsKeyReadsTheRecordThroughTheMacro) {
  ASSERT_EQ(Sql("insert into Counts values ('B2', 7)"), "");
  ASSERT_TRUE(OpenForm(u"Lookup"));
  Enter(u"B2");
  EXPECT_EQ(Value(2), "7");
  EXPECT_FALSE(env->m_bStop);
  // A form with keys is not written by completion.
  Enter(u"F");
  EXPECT_EQ(Sql("select count(*) from Counts"), "1");
  // A key with no record: the user is told and stays on the key.
  AnswerNextBox();
  Enter(u"Z9");
  EXPECT_TRUE(Logged("Unable to process this transaction!"));
  EXPECT_EQ(Value(2), "");
}

TEST_F(FormRecordsLive, AScriptsStatementIsAuditedOnceItWentThrough) {
  env->m_nAuditSql = 1;
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  EXPECT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"D4", u"6"}), "0");
  EXPECT_EQ(Audit(), "INS|Stock|insert|insert into Counts values ('D4', 6)|alice");
  // A statement the database refused is no change: nothing logged, its error kept for the script.
  EXPECT_NE(RunFunction(*env, u"**Stocktake|Broken", {}), "0");
  EXPECT_EQ(SqlOn(AuditFile(), "select count(*) from Vexlo_Audit"), "1");
  EXPECT_FALSE(env->Errors().empty());
}

// ---- The object list ----------------------------------------------------------------------

namespace {

// An object that counts its own end.
class Finished : public vx::DispatchObject<Finished> {
 public:
  static const vx::DispInterface kDispInterface;
  explicit Finished(int* gone) : m_gone(gone) {}
  ~Finished() { ++*m_gone; }
  HRESULT Nothing(vx::DispCall&) { return S_OK; }

 private:
  int* m_gone;
};
constexpr vx::DispMember kFinishedMembers[] = {vx::Method<&Finished::Nothing>(1, u"Nothing()")};
const vx::DispInterface Finished::kDispInterface{"{6A3C1E21-0B7D-4C55-9E61-00000000F1F0}"_guid, u"_Finished",
                                                 kFinishedMembers};

}  // namespace

namespace {

// An object whose last release fails: it throws instead of going. The test
// keeps its memory.
class FailingRelease : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    if (--m_refs == 0) throw std::runtime_error("the object could not be let go");
    return m_refs;
  }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ULONG m_refs = 0;
};

}  // namespace

// The session's end lets go of every extension object: one whose release
// fails is logged and the ones after it still go.
TEST_F(FormScripts, TheSessionsEndLetsGoOfEveryExtensionObjectAndLogsOneThatFails) {
  FailingRelease failing;
  int gone = 0;
  env->m_pExtensions[kExtChart] = &failing;
  env->m_pExtensions[kExtSmtp] = vx::ComPtr<IDispatch>::Adopt(new Finished(&gone));
  m_engine->Shutdown();
  for (int i = 0; i < 400 && !vx::wintest::QuitPending(); ++i) Tick(100);
  ASSERT_TRUE(vx::wintest::QuitPending());
  EXPECT_TRUE(Logged("the object could not be let go"));
  EXPECT_EQ(gone, 1);
  for (CmExtension e : {kExtApp, kExtChart, kExtSmtp}) EXPECT_EQ(env->m_pExtensions[e].Get(), nullptr) << e;
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  m_engine.Reset();
}

TEST_F(FormScripts, TheObjectListReleasesAnObjectAtTheFirstRuntimeStepAfterNothingElseUsesIt) {
  int gone = 0;
  {
    auto object = vx::ComPtr<IDispatch>::Adopt(new Finished(&gone));
    env->KeepUntilFinished(object.Get());
    env->KeepUntilFinished(object.Get());  // kept once
    EXPECT_EQ(env->KeptObjects(), 1);
    Tick(10);
    EXPECT_EQ(env->KeptObjects(), 1);  // still used here
  }
  EXPECT_EQ(gone, 0);  // the list holds it until its step
  Tick(10);
  EXPECT_EQ(env->KeptObjects(), 0);
  EXPECT_EQ(gone, 1);
}

// ---- Calls and returns of a form bound to its table ---------------------------------------

namespace {

const char16_t* kCallerScript =
    u"Private Sub Form_OnEscape()\r\n"
    u"  App.CallForm \"Helper\", True, True\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnReturn(FormName)\r\n"
    u"  App.LogError \"Caller\", \"back from \" & FormName\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnUpdate(Cancel)\r\n"
    u"  App.LogError \"Caller\", \"update refused\"\r\n"
    u"  Cancel = True\r\n"
    u"End Sub\r\n"
    u"Private Sub Qty_GotFocus(Rsp, AllowChange)\r\n"
    u"  If Rsp <> \"\" Then AllowChange = False\r\n"
    u"End Sub\r\n";

class FormCallsLive : public FormRecordsLive {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    FormRecordsLive::AddObjects(db);
    db.Form(u"Caller", dialoguetest::FormText(u"Caller", u"Counts", 4, 0, kKeyFields, kKeyedPrompts), kCallerScript);
  }
};

}  // namespace

TEST_F(FormCallsLive, BackFromACalledFormTheCallersEventsRunItsFilledPromptStopsAndACancelledUpdateWritesNothing) {
  BoxAnswerer user(m_engine.Get(), env);
  ASSERT_TRUE(OpenForm(u"Caller"));
  Enter(u"B7");  // no such record: on to the quantity
  ASSERT_EQ(env->m_nCurrentPrompt, 2);
  env->PromptAt(0)->SetEditText(u"2", -1);  // typed, not entered
  env->m_Events.OnEscape();                  // App.CallForm "Helper", True, True: what was typed is kept
  ASSERT_EQ(env->m_nPendingAction, kActCallForm);
  env->RunPendingAction();
  Settle();
  ASSERT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Helper");
  env->CloseForm();
  ASSERT_EQ(env->m_nPendingAction, kActReturn);
  env->RunPendingAction();
  Settle();
  EXPECT_TRUE(Logged("back from Helper"));
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Caller");
  // The quantity kept what was typed; its GotFocus would pass a filled one
  // over, but the return stops on it.
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  EXPECT_EQ(Value(2), "2");
  Enter(u"2");
  Enter(u"F");  // the options prompt completes the form: OnUpdate refuses
  EXPECT_TRUE(Logged("update refused"));
  EXPECT_EQ(Sql("select count(*) from Counts"), "0");
  EXPECT_EQ(Value(1), "B7");
}

// ---- The client's locale ---------------------------------------------------------------

namespace {

class LocaleScripts : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    db.Module(u"Vexlo.bas",
              u"Sub Vexlo_OnLocale(DeviceLocale)\r\n  App.LogError \"Locale\", \"now \" & DeviceLocale\r\nEnd Sub\r\n")
        .EnvProp(5, u"Microsoft Sans Serif");  // not a fixed font
  }
  void TearDown() override {
    g_Common.InitLocale(m_processLocale);
    FormScripts::TearDown();
  }
  LCID m_processLocale = g_lcidProcess;
};

}  // namespace

TEST_F(LocaleScripts, AProportionalFixedFontIsReplacedByCourierNewAndSaidSo) {
  EXPECT_TRUE(Logged("The fixed font specified for use is invalid, please check configuration settings"));
  HFONT font = Forms().Screen().GetTextLayout().GetFont();
  ASSERT_NE(font, nullptr);
  EXPECT_TRUE(CapiFontCache::Shared().IsFixedPitch(font));
  EXPECT_EQ(font, env->m_hFixedFont);
}

// A client that attaches from a process now running in Russian: the engine
// takes its code page, the script hears of it and the host window is told.
TEST_F(LocaleScripts, AClientAttachingInAnotherLocaleChangesTheCodePageTellsTheScriptAndTheHost) {
  const LCID russian = 0x419;
  ASSERT_NE(env->m_lcidClient, russian);
  ASSERT_NE(env->m_nCodePage, 1251u);
  g_Common.InitLocale(russian);
  vx::wintest::StartPostLog();
  PostMessageW(env->m_hEngineWnd, EngineMessage(kSysMsgAttach), 0, 0);
  for (int i = 0; i < 5; ++i) Tick();
  std::vector<MSG> posted = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  EXPECT_EQ(env->m_lcidClient, russian);
  EXPECT_EQ(env->m_nCodePage, 1251u);
  EXPECT_TRUE(Logged("now 1049"));
  int told = 0;
  for (const MSG& m : posted)
    if (m.message == kMsgLocaleChanged && m.hwnd == env->m_hHostWnd) {
      ++told;
      EXPECT_EQ(m.wParam, static_cast<WPARAM>(env->m_nDeviceNo));
      EXPECT_EQ(m.lParam, static_cast<LPARAM>(russian));
    }
  EXPECT_EQ(told, 1);
  // The same locale again changes nothing and tells no one.
  vx::wintest::StartPostLog();
  PostMessageW(env->m_hEngineWnd, EngineMessage(kSysMsgAttach), 0, 0);
  for (int i = 0; i < 5; ++i) Tick();
  posted = vx::wintest::TakePostLog();
  vx::wintest::StopPostLog();
  for (const MSG& m : posted) EXPECT_NE(m.message, kMsgLocaleChanged);
}

// A client attaching in each language the configuration program offers that
// the platform's table lacked, with an ANSI code page or written in Unicode
// alone (no code page: text for the device goes as UTF-8): the engine takes
// the locale's code page, the script and the host hear of the change once,
// and the same locale attaching again is no change.
TEST_F(LocaleScripts, EveryOfferedLocaleGivesItsCodePageAndASecondAttachIsNoChange) {
  const struct {
    LCID locale;
    UINT codePage;
  } cases[] = {{1077, 1252}, {1076, 1252}, {1074, 1252}, {1072, 1252}, {1073, 1252}, {1080, 1252},
               {1070, 1252}, {1047, 1252}, {9225, 1252}, {1092, 1251}, {2115, 1251}, {1091, 1254},
               {1067, 0},    {1102, 0},    {1103, 0},    {1081, 0}};
  auto attach = [&] {
    vx::wintest::StartPostLog();
    PostMessageW(env->m_hEngineWnd, EngineMessage(kSysMsgAttach), 0, 0);
    for (int i = 0; i < 5; ++i) Tick();
    int told = 0;
    for (const MSG& m : vx::wintest::TakePostLog()) told += m.message == kMsgLocaleChanged && m.hwnd == env->m_hHostWnd;
    vx::wintest::StopPostLog();
    return told;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    g_Common.InitLocale(c.locale);
    EXPECT_EQ(attach(), 1);
    EXPECT_EQ(env->m_lcidClient, c.locale);
    EXPECT_EQ(env->m_nCodePage, c.codePage);
    EXPECT_EQ(attach(), 0);
    const std::vector<std::string> logged = LoggedErrors();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "now " + std::to_string(c.locale)), 1);
  }
}

// ---- The device's network ---------------------------------------------------------------

namespace {

// The device's address table is the test's own: at first only the loopback,
// so the engine starts without a network.
class NetworkScripts : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    SetTable({"127.0.0.1"});
    db.Module(u"Vexlo.bas",
              u"Sub Vexlo_InRange()\r\n  App.LogError \"Network\", \"in range\"\r\nEnd Sub\r\n"
              u"Sub Vexlo_OutOfRange()\r\n  App.LogError \"Network\", \"out of range\"\r\nEnd Sub\r\n");
  }
  void TearDown() override {
    FormScripts::TearDown();
    vx::net::SetIpAddrTableOverride(nullptr);
  }
  void SetTable(std::initializer_list<const char*> addresses) {
    m_rows.clear();
    for (const char* a : addresses) {
      MIB_IPADDRROW row{};
      row.dwAddr = inet_addr(a);
      row.dwMask = inet_addr("255.255.255.0");
      row.wType = MIB_IPADDR_PRIMARY;
      m_rows.push_back(row);
    }
    vx::net::SetIpAddrTableOverride(&m_rows);
  }
  static int Count(const std::string& text) {
    int n = 0;
    for (const std::string& e : LoggedErrors()) n += e.find(text) != std::string::npos;
    return n;
  }
  // The engine idles on the virtual clock for a while, on its own ticks.
  static void Idle(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) Tick(100);
  }

 private:
  std::vector<MIB_IPADDRROW> m_rows;
};

}  // namespace

// The main loop looks at the device's addresses once a second: a network
// address that appears fires Vexlo_InRange, its loss Vexlo_OutOfRange, each
// once, whatever else the table does meanwhile.
TEST_F(NetworkScripts, GainingAndLosingTheNetworkFireInRangeAndOutOfRange) {
  Idle(2000);
  EXPECT_EQ(Count("in range"), 0) << "no network at the start";
  EXPECT_EQ(Count("out of range"), 0);

  SetTable({"127.0.0.1", "10.0.0.5"});
  Idle(1100);
  EXPECT_EQ(Count("in range"), 1);
  EXPECT_EQ(Count("out of range"), 0);
  // Another address beside the first is no new network.
  SetTable({"127.0.0.1", "10.0.0.5", "10.0.0.6"});
  Idle(2000);
  EXPECT_EQ(Count("in range"), 1);

  SetTable({"127.0.0.1"});
  Idle(1100);
  EXPECT_EQ(Count("out of range"), 1);
  EXPECT_EQ(Count("in range"), 1);
}

TEST_F(FormScripts, AppMsgBoxAndGetInputAreAnsweredThroughTheClientsReplyRecords) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();  // the main loop's step: the focus on the first prompt
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  // Yes/No, starting on No: the user chooses Yes (button 0), then No.
  env->m_ClientInput.WriteRaw(Answer(12, NextCounter(env->m_MsgBox.Sequence()), 0, 0x10003).data(), 9);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Book the count?"}), "6");
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.Text()), "Book the count?");
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.TitleText()), "Stock");
  env->m_ClientInput.WriteRaw(Answer(12, NextCounter(env->m_MsgBox.Sequence()), 1, 0x10003).data(), 9);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Again?"}), "7");
  EXPECT_EQ(env->m_nDisplayMode, 1);
  // The input box's answer: code 13, link mode, the box's counter, the text.
  Bytes typed = {13, 1, NextCounter(env->m_InputBox.Sequence())};
  String(typed, "B7 x 4");
  env->m_ClientInput.WriteRaw(typed.data(), static_cast<LONG>(typed.size()));
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Typed", {}), "B7 x 4");
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// Ends a box still waiting when it is dispatched: a box the client's answer
// did not end would otherwise wait for good.
constexpr UINT kGiveUp = WM_USER + 1;
CmEnvironment* g_boxEnv = nullptr;
bool g_gaveUp = false;
LRESULT CALLBACK GiveUpProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == kGiveUp && g_boxEnv && g_boxEnv->m_MsgBox.Busy()) {
    g_gaveUp = true;
    g_boxEnv->m_bAppActive = false;
  }
  return DefWindowProcW(h, m, w, l);
}

// A custom list with no bracketed caption makes a box without buttons, which
// the graphic client shows with a stand-in OK answering button 0: that answer
// ends the box, with nothing chosen.
TEST_F(FormScripts, AButtonlessBoxEndsOnTheClientsOk) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  WNDCLASSW wc{};
  wc.lpfnWndProc = GiveUpProc;
  wc.lpszClassName = u"VxTestGiveUp";
  RegisterClassW(&wc);
  HWND watch = CreateWindowW(wc.lpszClassName, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  g_boxEnv = env;
  vxtest::ClockDriver driver;  // a box left waiting takes its rounds on the clock
  for (const char16_t* buttons : {u"no brackets", u"[[["}) {
    g_gaveUp = false;
    env->m_ClientInput.WriteRaw(Answer(12, NextCounter(env->m_MsgBox.Sequence()), 0, 0x10003).data(), 9);
    PostMessageW(watch, kGiveUp, 0, 0);
    EXPECT_EQ(RunFunction(*env, u"**Dialogs|AskFrom", {u"Go on?", buttons}), "[]") << Utf16ToUtf8(buttons);
    EXPECT_FALSE(g_gaveUp) << Utf16ToUtf8(buttons);
    EXPECT_EQ(env->m_MsgBox.Result(), 0);
    EXPECT_EQ(env->m_nDisplayMode, 1);
    env->m_bAppActive = true;
    MSG left;
    while (PeekMessageW(&left, watch, kGiveUp, kGiveUp, PM_REMOVE)) {
    }
  }
  g_boxEnv = nullptr;
  DestroyWindow(watch);
}

// A prompt that loses the focus as the engine moves it reports its value; when
// the event behind that move shows a box, the report reaches the engine in the
// packet that carries the box's answer. The report is the form's, for the
// screen under the box: the answer behind it still ends the box, and the
// report is given to the form once the box has ended.
TEST_F(FormScripts, ABoxAnswerBehindAFieldReportInOnePacketEndsTheBoxAndTheReportReachesTheFormAfter) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  Bytes packet = {1, 1, static_cast<BYTE>(env->ScreenState().Sequence()), 0, 40, 0, 1, 1};
  String(packet, "118");
  packet.insert(packet.end(), 8, 0);  // the selection
  const size_t report = packet.size();
  const Bytes yes = Answer(12, NextCounter(env->m_MsgBox.Sequence()), 0, 0x10003);
  packet.insert(packet.end(), yes.begin(), yes.end());
  env->m_ClientInput.WriteRaw(packet.data(), static_cast<LONG>(packet.size()));
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Book the count?"}), "6");
  EXPECT_EQ(env->m_nDisplayMode, 1);
  ASSERT_EQ(env->m_ClientInput.GetLength(), static_cast<LONG>(report));  // the report waits, whole
  EXPECT_EQ(Utf16ToUtf8(Forms().GetPrompt(1)->EditText().GetText()), "");
  env->m_pClient->Run();
  EXPECT_EQ(env->m_ClientInput.GetLength(), 0);
  EXPECT_EQ(Utf16ToUtf8(Forms().GetPrompt(1)->EditText().GetText()), "118");
}

TEST_F(FormScripts, SearchListShowsSeveralRowsAndReturnsTheChosenKeyOrNothing) {
  CreatableSearchList creatable;
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();  // the main loop's step: the focus on the first prompt
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  struct Case {
    const char* name;
    uint16_t row;
    uint32_t key;
    const char* want;
  } cases[] = {
      {"Enter on the second row", 1, 13, "K2/2"},
      {"Enter on the third row", 2, 13, "K3/3"},
      {"Escape", 1, 27, "/0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env->m_ClientInput.WriteRaw(Answer(20, NextCounter(env->m_Menu.Sequence()), c.row, c.key).data(), 9);
    EXPECT_EQ(RunFunction(*env, u"**Dialogs|Pick", {u"3"}), c.want);
    EXPECT_EQ(env->m_nDisplayMode, 1);
  }
  // One row is chosen without being shown; none says so in a box (answered).
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Pick", {u"1"}), "K1/1");
  env->m_ClientInput.WriteRaw(Answer(12, NextCounter(env->m_MsgBox.Sequence()), 0, 0x10003).data(), 9);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Pick", {u"0"}), "/0");
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.Text()), "No list data was specified!");
}

namespace {

// The pick list's record among what the client was sent: its row count (the
// column records skipped), -1 when none came.
int ListRecordRows(EventSink& sink) {
  for (const auto& [dest, p] : sink.packets) {
    if (dest != kChanScreen || p.size() < 6 || p[0] != 0x2F || p[3] != CmMenu::kRecordList) continue;
    size_t at = 6;
    for (int c = 0; c < p[5] && at + 4 <= p.size(); ++c)
      at += 4 + (static_cast<size_t>(p[at]) << 24 | static_cast<size_t>(p[at + 1]) << 16 |
                 static_cast<size_t>(p[at + 2]) << 8 | p[at + 3]);
    if (at + 2 <= p.size()) return p[at] << 8 | p[at + 1];
  }
  return -1;
}

}  // namespace

// A list longer than the client's list block can carry is cut to what it
// carries: the person still chooses among those, and the script hears why
// the rest are missing.
TEST_F(FormScripts, APickListLongerThanTheClientCarriesIsCutAndTheScriptHearsWhy) {
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  std::u16string text;
  for (int i = 1; i <= CmMenu::kMaxItems + 1; ++i) {
    if (i > 1) text += u'\x01';
    text += u"K" + Utf8ToUtf16(std::to_string(i)) + u'\x02' + u"Item " + Utf8ToUtf16(std::to_string(i));
  }
  // The person chooses the last row the client shows.
  bool shown = false;
  sink->onEcho = [&](const Bytes& p) {
    if (!shown && p.size() > 4 && p[0] == 0x2F && p[3] == CmMenu::kRecordList && (shown = true))
      env->m_ClientInput.WriteRaw(Answer(20, p[4], CmMenu::kMaxItems - 1, 13).data(), 9);
  };
  vxtest::ClockDriver driver;  // the list's waits take their virtual time
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|PickText", {text}),
            "K10000/1/The list has more than 10000 entries: only the first 10000 are shown");
  sink->onEcho = nullptr;
  EXPECT_EQ(ListRecordRows(*sink.Get()), CmMenu::kMaxItems);
}

// A list of more columns than the client's list record carries is cut to
// those it carries: the client reads the record whole, the person still
// chooses, and the script hears why the other columns are missing.
TEST_F(FormScripts, APickListOfMoreColumnsThanTheClientReadsIsCutAndTheScriptHearsWhy) {
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  // Two entries, each a key and 300 values: a column for every value.
  std::u16string text;
  for (int item = 1; item <= 2; ++item) {
    text += (item > 1 ? u"\x01K" : u"K") + Utf8ToUtf16(std::to_string(item));
    for (int v = 1; v <= 300; ++v) text += u'\x02' + Utf8ToUtf16(std::to_string(v));
  }
  int columns = -1;
  sink->onEcho = [&](const Bytes& p) {
    if (columns < 0 && p.size() > 5 && p[0] == 0x2F && p[3] == CmMenu::kRecordList) {
      columns = p[5];
      env->m_ClientInput.WriteRaw(Answer(20, p[4], 1, 13).data(), 9);
    }
  };
  vxtest::ClockDriver driver;
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|PickText", {text}),
            "K2/1/The list has more than 200 columns: only the first 200 are shown");
  sink->onEcho = nullptr;
  EXPECT_EQ(columns, CmListContent::kMaxColumns);
  EXPECT_EQ(ListRecordRows(*sink.Get()), 2) << "the record is not read whole";
}

// The same for a box of more captions than its record counts in one byte.
TEST_F(FormScripts, ABoxOfMoreCaptionsThanTheClientReadsIsCutAndTheScriptHearsWhy) {
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  std::u16string captions;
  for (int i = 1; i <= 300; ++i) captions += u"[B" + Utf8ToUtf16(std::to_string(i)) + u"]";
  Bytes box;
  sink->onEcho = [&](const Bytes& p) {
    if (box.empty() && p.size() > 4 && p[0] == 0x2F && p[3] == CmMsgBox::kRecordBox) {
      box.assign(p.begin() + 3, p.end());
      env->m_ClientInput.WriteRaw(Answer(12, p[4], 254, 0x10003).data(), 9);  // the last button
    }
  };
  vxtest::ClockDriver driver;
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|AskWhy", {u"Which?", captions}),
            "[B255]The box has more than 255 buttons: only the first 255 are shown");
  sink->onEcho = nullptr;
  Bytes want = {CmMsgBox::kRecordBox, env->m_MsgBox.Sequence()};
  String(want, "Vexlo Message");
  String(want, "Which?");
  want.insert(want.end(), {0, CmMsgBox::kCustomSet, 255});
  for (int i = 1; i <= 255; ++i) String(want, "B" + std::to_string(i));
  want.insert(want.end(), {CmMsgBox::kRecordMode, CmMsgBox::kDisplayMode, 0});
  EXPECT_EQ(box, want);
}

// A box that cannot show (the client went away) answers nothing: not the
// answer the box before it was given.
TEST_F(FormScripts, ABoxThatCannotShowAnswersNothingRatherThanTheAnswerBeforeIt) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  env->m_ClientInput.WriteRaw(Answer(12, NextCounter(env->m_MsgBox.Sequence()), 0, 0x10003).data(), 9);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Book the count?"}), "6");
  SendMessageW(env->m_ScriptHost.GetHwnd(), EngineMessage(kSysMsgClientActive), 0, 0);
  ASSERT_FALSE(env->m_bClientActive);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Ask", {u"Delete every record?"}), "");
  EXPECT_EQ(env->m_MsgBox.Result(), 0);
  EXPECT_EQ(Utf16ToUtf8(env->m_MsgBox.ResultText()), "");
  SendMessageW(env->m_ScriptHost.GetHwnd(), EngineMessage(kSysMsgClientActive), 1, 0);
}

// The session ending while the list is shown ends the wait with the entry
// the person had highlighted.
TEST_F(FormScripts, APickListEndedByTheSessionsEndAnswersTheHighlightedEntry) {
  CreatableSearchList creatable;
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  HWND engine = env->m_ScriptHost.GetHwnd();
  bool shown = false;
  sink->onEcho = [&](const Bytes& p) {
    if (shown || p.size() < 5 || p[0] != 0x2F || p[3] != CmMenu::kRecordList) return;
    shown = true;
    // The person moves to the third row; then the host ends the session.
    env->m_ClientInput.WriteRaw(Answer(20, p[4], 2, 0).data(), 9);
    PostMessageW(engine, EngineMessage(kSysMsgEndSession), 0, 0);
  };
  vxtest::ClockDriver driver;  // the list's waits take their virtual time
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Pick", {u"3"}), "K3/3");
  sink->onEcho = nullptr;
  EXPECT_FALSE(env->m_bAppActive);
}

// On a terminal a list wider than the screen scrolls right as far as its
// lines reach past the screen's edge, and no further.
TEST_F(FormScripts, APickListOnATerminalScrollsRightAsFarAsItsLinesReach) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  env->m_nClientKind = kClientTerminal;
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  const int width = Forms().Screen().GetTerminalWidth();
  ASSERT_GT(width, 3);
  // Lines three cells wider than the screen; the person presses Right five times.
  const std::u16string tail(static_cast<size_t>(width - 3), u'x');
  const std::u16string text = u"K1\x02Item 1" + tail + u"\x01K2\x02Item 2" + tail;
  const BYTE list = NextCounter(env->m_Menu.Sequence());
  for (int i = 0; i < 5; ++i) env->m_ClientInput.WriteRaw(Answer(20, list, 1, 0x27).data(), 9);
  env->m_ClientInput.WriteRaw(Answer(20, list, 1, 13).data(), 9);
  vxtest::ClockDriver driver;  // the list's waits take their virtual time
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|PickText", {text}), "K2/0/");
  EXPECT_EQ(env->m_Menu.Offset(), 3);
  // The last full drawing of the list shows its lines from their fourth cell.
  std::string drawn;
  for (const auto& [dest, p] : sink->packets) {
    const std::string bytes(p.begin(), p.end());
    if (dest == kChanScreen && bytes.find("\x1b[2J") != std::string::npos && bytes.find("xxx") != std::string::npos)
      drawn = bytes;
  }
  EXPECT_NE(drawn.find("m 2x"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("Item 2"), std::string::npos) << drawn;
}

TEST_F(FormScripts, ListsAndRecordSetsOfTheLocalDatabaseThroughDB) {
  ASSERT_EQ(Sql("insert into Counts values ('B7', 4), ('A1', 2), ('O''Brien', 1)"), "");
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();  // the main loop's step: the focus on the first prompt
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  env->m_strUserId.SetText(u"O");
  // The connection named in the statement, the user's id put in, and the
  // statement written back.
  // The rows keyed by their first column, then the connector's column records.
  const std::string list = RunFunction(
      *env, u"**Dialogs|Listed", {u"select Item, Qty from Stock.Counts where Item <> '%USER''Brien' order by Item"});
  EXPECT_EQ(list.substr(0, list.find('/')), "A1,A1,2;B7,B7,4") << list;
  EXPECT_EQ(list.substr(list.find('/') + 1, 5), "Item,") << list;
  EXPECT_NE(list.find(";Qty,"), std::string::npos) << list;
  EXPECT_EQ(list.substr(list.find('|')), "|select Item, Qty from Counts where Item <> 'O''Brien' order by Item|0");
  // A refused statement: no list, the error to SysErr.
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|Listed", {u"select x from NoSuchTable"}), "|select x from NoSuchTable|1");
}

TEST_F(FormScripts, ASearchListFromAStatementShowsItsRows) {
  CreatableSearchList creatable;
  ASSERT_EQ(Sql("insert into Counts values ('B7', 4), ('A1', 2)"), "");
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();  // the main loop's step: the focus on the first prompt
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  env->m_ClientInput.WriteRaw(Answer(20, NextCounter(env->m_Menu.Sequence()), 1, 13).data(), 9);
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|PickSql", {u"select Item, Qty from Stock.Counts order by Item"}), "B7/2/0");
  // Rows the script adds join the statement's rows, before the connector's column part.
  const std::string both = RunFunction(*env, u"**Dialogs|SqlAndAdded", {u"select Item, Qty from Stock.Counts order by Item"});
  EXPECT_EQ(both.substr(0, both.find('/')), "A1,A1,2;B7,B7,4;Z9,Added") << both;
  EXPECT_EQ(both.find("Z9", both.find('/')), std::string::npos) << both;
  // A statement the database refuses: nothing shown, the error to SysErr.
  EXPECT_EQ(RunFunction(*env, u"**Dialogs|PickSql", {u"select x from NoSuchTable"}), "/0/1");
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

TEST_F(FormScripts, TheLocalDatabaseHandsOutNoRecordSetObjectAndSaysSo) {
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();  // the main loop's step: the focus on the first prompt
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  // (The text the connector gives is the database engine's, not the reason.)
  const std::string r = RunFunction(*env, u"**Dialogs|Opened", {u"select Item from Counts"});
  EXPECT_EQ(r.substr(0, 7), "True|1|") << r;
}

// The progress window is made hidden when the application starts, owned by the host window.
TEST_F(FormScripts, TheApplicationStartMakesTheServersProgressWindowOnTheHostWindow) {
  auto* server = dynamic_cast<CvbaServer*>(env->m_pExtensions[kExtServer].Get());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(env->ProgressOwner(), static_cast<CmProgressOwner*>(server));
  ASSERT_TRUE(IsWindow(env->m_hHostWnd));
  ASSERT_TRUE(server->Progress().IsWindow());
  EXPECT_EQ(GetWindow(server->Progress().GetHwnd(), GW_OWNER), env->m_hHostWnd);
  EXPECT_FALSE(IsWindowVisible(server->Progress().GetHwnd())) << "hidden until a request shows it";
}

// ---- Validation tables through the application's database ----------------------------------

namespace {

inline constexpr CLSID kHostSessionClsid = "5E2A7C31-0500-4442-4C77-0000000000F3"_guid;

// Two host connections (2 and 3) after the user database (1); the
// screen-mapping connector is a session double registered under its ProgID.
class HostSessions : public FormScripts {
 protected:
  void SetUp() override {
    m_factory = vx::ComPtr<connectortest::ThreadFactory>::Adopt(new connectortest::ThreadFactory(
        [] { return static_cast<IDispatch*>(static_cast<IioSM*>(new connectortest::SessionDouble())); }));
    m_registration = std::make_unique<connectortest::ConnectorRegistration>(u"VexloDataB", kHostSessionClsid,
                                                                            m_factory.Get());
    FormScripts::SetUp();
  }
  void TearDown() override {
    FormScripts::TearDown();
    m_registration.reset();
    m_factory.Reset();
  }
  void AddObjects(appdb::AppDbBuilder& db) override {
    db.Object(kObjSysFile, u"DataConn2", u"4\x0004" u"21\x0004Host")
        .Object(kObjSysFile, u"DataConn3", u"4\x0004" u"21\x0004Other")
        .Module(u"Keys", u"Public Function Enter()\r\n  Enter = SM.SendKey(12) & \"/\" & SysErr.Count\r\nEnd Function\r\n");
  }
  vx::ComPtr<connectortest::ThreadFactory> m_factory;
  std::unique_ptr<connectortest::ConnectorRegistration> m_registration;
};

}  // namespace

// The application's start makes the lowest-numbered host connection the
// session of SM and of the log-on and log-off actions: a script's key reaches
// that host without SM.SetSession, and so does the log-on action.
TEST_F(HostSessions, TheStartChoosesTheFirstHostConnectionAsTheSession) {
  ASSERT_EQ(env->m_DataEnv.ConnectionCount(), 4);
  EXPECT_EQ(env->m_nSmSession, 2);
  CioDataConn& host = *env->m_DataEnv.Connection(2);
  ASSERT_TRUE(host.AcquireHost(false, nullptr));
  host.Release();
  auto* s = static_cast<connectortest::SessionDouble*>(static_cast<IioSM*>(host.GetOther()));
  ASSERT_NE(s, nullptr);
  s->screens = {{u"MENU", u"MAIN MENU"}};
  s->menu = u"MENU";
  s->current = u"MENU";
  s->log.clear();
  ASSERT_TRUE(env->LoadModule(u"Keys", false));
  EXPECT_EQ(RunFunction(*env, u"**Keys|Enter", {}), "True/0");
  EXPECT_EQ(s->log, std::vector<std::string>{"key 12"});
  s->log.clear();
  env->m_nPendingAction = kActSmLogOn;
  env->m_pClient->Run();
  EXPECT_EQ(env->m_nPendingAction, kActNone);
  // The session logs on to its base menu, which the host already shows.
  EXPECT_EQ(s->log, std::vector<std::string>{"is MENU"});
}

namespace {

// Codes are listed in the Counts table of the Stock database; a code that is
// not there stops the user in the field. A lookup on a table that does not
// exist cannot vouch either way and lets the value through.
class ValidationTables : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    using dialoguetest::FormText;
    const std::vector<dialoguetest::Field> fields = {{u"Code"}, {u"Qty", false, false}};
    dialoguetest::TextPrompt listed{u"Code"};
    listed.valTable = u"Counts";
    listed.valField = u"Item";
    dialoguetest::TextPrompt loose = listed;
    loose.valTable = u"Nowhere";
    db.Form(u"Listed", FormText(u"Listed", u"", 0, 0, fields, {listed, {u"Qty"}}))
        .Form(u"Loose", FormText(u"Loose", u"", 0, 0, fields, {loose, {u"Qty"}}));
  }
  void SetUp() override {
    FormScripts::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sql("insert into Counts values ('A-1', 5), ('O''Brien', 2)"), "");
    m_sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    ASSERT_NE(Advise(m_engine.Get(), m_sink->GetUnknown()), 0u);
  }
  void TearDown() override {
    FormScripts::TearDown();
    m_sink.Reset();
  }
  // Opens the form and lets the main loop settle its focus on the code.
  void OpenAndSettle(const char16_t* name) {
    ASSERT_TRUE(Open(name));
    env->m_pClient->Run();
    ASSERT_EQ(env->m_nCurrentPrompt, 1);
  }
  // The user types a code and presses Enter; what the client was sent meanwhile.
  std::vector<Bytes> Type(const std::string& code) {
    m_sink->packets.clear();
    SendClientRecord(*env, CharsRecord(23, code));
    SendClientRecord(*env, KeyRecord(false, 13));
    std::vector<Bytes> sent;
    for (auto& [dest, bytes] : m_sink->packets) sent.push_back(bytes);
    return sent;
  }
  vx::ComPtr<EventSink> m_sink;
};

}  // namespace

TEST_F(ValidationTables, AListedCodeIsAcceptedAndAnUnlistedOneKeepsTheUserInTheField) {
  OpenAndSettle(u"Listed");
  // The prompt the client is told to focus: the last record of the last packet.
  auto focus = [](const std::vector<Bytes>& sent) {
    if (sent.empty() || sent.back().size() < 7) return -1;
    const Bytes& b = sent.back();
    const size_t at = b.size() - 7;
    return b[at] == '2' ? (b[at + 5] << 8) | b[at + 6] : -1;
  };
  struct Case {
    const char* typed;
    int prompt;  // where the focus is afterwards
  } cases[] = {
      {"B-2", 1},              // not in the table
      {"x' or '1'='1", 1},     // a typed quote is data, not statement
      {"x%RSP' or '1'='1", 1}, // nor is a substitution mark
      {"A-1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_EQ(env->m_nCurrentPrompt, 1);
    Prompt(1).SetEditText(u"", -1);
    std::vector<Bytes> sent = Type(c.typed);
    EXPECT_EQ(env->m_nCurrentPrompt, c.prompt);
    EXPECT_EQ(focus(sent), c.prompt);
    EXPECT_EQ(Utf16ToUtf8(Forms().GetFieldValue(1)), c.prompt == 2 ? c.typed : "");
  }
  EXPECT_FALSE(Logged("No database connection"));
}

// A lookup that cannot run (its table is missing) lets the value through and
// keeps the reason in the error log.
TEST_F(ValidationTables, ALookupThatCannotRunAcceptsTheValueAndLogsWhy) {
  OpenAndSettle(u"Loose");
  Type("B-2");
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  EXPECT_EQ(Utf16ToUtf8(Forms().GetFieldValue(1)), "B-2");
  EXPECT_TRUE(Logged("select count(*) from Nowhere where Item = 'B-2'"));
}

// ---- The wait for a connection that does not come ---------------------------------------

namespace {

// Connection 2 names a database in a folder that does not exist: it never
// comes up usable.
class ConnectionRetry : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    db.Object(kObjSysFile, u"DataConn2", LocalDbConnection(u"Remote", u"\\nowhere\\at\\all\\remote.db"));
  }
};

}  // namespace

// After 15 s without the connection the user is asked "Unable to get
// requested connection!" with Retry and Cancel: Retry waits another 15 s and
// asks again, Cancel gives the caller the failure.
TEST_F(ConnectionRetry, TheUserIsOfferedRetryAndCancelWhenTheConnectionDoesNotCome) {
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  std::vector<std::string> asked;
  std::vector<uint64_t> askedAt;
  int answered = -1;
  const uint16_t answers[] = {0, 1};  // Retry, then Cancel
  // The client answers each box record once, by the counter the record
  // carries: the button and the key that chooses it (a bare Enter code in
  // the key field would only redraw the box, which then waits on).
  sink->onEcho = [&](const Bytes& p) {
    if (p.size() < 5 || p[0] != 0x2F || p[3] != CmMsgBox::kRecordBox || asked.size() >= 2) return;
    if (p[4] == answered) return;  // the same box drawn again
    CmMsgBox& box = env->m_MsgBox;
    // Another box that comes up meanwhile (collection suspended) is not this one's to answer.
    if (box.Buttons().size() < 2) return;
    answered = p[4];
    asked.push_back(Utf16ToUtf8(box.Text()) + "|" + std::to_string(box.ButtonSet()) + "|" +
                    Utf16ToUtf8(box.Buttons()[0]->caption.GetText()) + "," +
                    Utf16ToUtf8(box.Buttons()[1]->caption.GetText()));
    askedAt.push_back(vx::ClockNow());
    const Bytes b = Answer(12, p[4], answers[asked.size() - 1], 0x10003);
    env->m_ClientInput.WriteRaw(b.data(), static_cast<LONG>(b.size()));
  };
  // The waits run on this thread; the driver moves virtual time to each
  // deadline while this thread sits in one of them.
  vxtest::ClockDriver driver;
  const uint64_t start = vx::ClockNow();
  const bool got = env->m_DataEnv.Connection(2)->AcquireDatabase(false, false);
  const uint64_t took = vx::ClockNow() - start;
  driver.Stop();
  sink->onEcho = nullptr;
  EXPECT_FALSE(got);
  const std::string box = "Unable to get requested connection!|5|Retry,Cancel";
  EXPECT_EQ(asked, (std::vector<std::string>{box, box}));
  ASSERT_EQ(askedAt.size(), 2u);
  EXPECT_GE(askedAt[0] - start, 15000u);
  EXPECT_GE(askedAt[1] - askedAt[0], 15000u);
  EXPECT_LT(took, 32000u);
  EXPECT_EQ(env->m_nDisplayMode, 1);
}

// The host restarts the connectors (1551): each connection is closed and
// started again. The closed connector's last notices come in after the new
// one was started in its place; the next count still finds the connection
// and is stored at once, without the box a lost connection brings.
TEST_F(FormScripts, AfterTheHostRestartsTheConnectorsTheNextCountIsStoredAtOnce) {
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  ASSERT_TRUE(env->LoadModule(u"Stocktake", false));
  ASSERT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"A", u"1"}), "0");
  CioDataConn& stock = *env->m_DataEnv.Connection(1);
  const HWND first = stock.GetWindow();
  ASSERT_TRUE(first);
  PostMessageW(env->m_hEngineWnd, EngineMessage(kSysMsgRestartConnectors), 1, 1);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindow(first) && stock.GetWindow() && IsWindow(stock.GetWindow()); }))
      << "the restart closes the connection and starts it again";
  // The old connector's notices are all in.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tick(100);
  }
  std::vector<std::string> boxes;
  int answered = -1;
  sink->onEcho = [&](const Bytes& p) {
    if (p.size() < 5 || p[0] != 0x2F || p[3] != CmMsgBox::kRecordBox || p[4] == answered) return;
    answered = p[4];
    boxes.push_back(Utf16ToUtf8(env->m_MsgBox.Text()));
    const Bytes b = Answer(12, p[4], 1, 0x10003);  // Cancel
    env->m_ClientInput.WriteRaw(b.data(), static_cast<LONG>(b.size()));
  };
  vxtest::ClockDriver driver;  // the open's waits take their rounds on the clock
  const uint64_t start = vx::ClockNow();
  EXPECT_EQ(RunFunction(*env, u"**Stocktake|Count", {u"B", u"2"}), "0");
  const uint64_t took = vx::ClockNow() - start;
  driver.Stop();
  sink->onEcho = nullptr;
  EXPECT_EQ(boxes, std::vector<std::string>{});
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(stock.GetState(), CioDataConn::kOpen);
  EXPECT_EQ(Sql("select Item || Qty from Counts order by Item"), "A1,B2");
}

namespace {

// The local database connector is not registered on this device: its classes
// are taken out of the registry before the engine starts and put back after.
class NoConnector : public FormScripts {
 protected:
  void SetUp() override {
    ASSERT_EQ(vxtest::CallLocalDb("DllUnregisterServer"), S_OK);
    FormScripts::SetUp();
  }
  void TearDown() override {
    FormScripts::TearDown();
    EXPECT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
  }
};

}  // namespace

// DB.MakeList on a connection whose connector cannot be made waits for it as
// for any connection that does not come: after 15 s the user is asked
// "Unable to get requested connection!" with Retry and Cancel. Retry makes the
// connector again (its library may have been installed meanwhile); Cancel
// gives the script the failure and its reason, and the engine goes on.
TEST_F(NoConnector, MakeListWaitsAsksAndMakesTheConnectorAgainOnRetry) {
  struct Case {
    const char* name;
    std::vector<uint16_t> answers;  // 0 Retry, 1 Cancel
    bool install;                   // the library is installed before the first answer
    std::string head, tail;         // of the list and the errors the script saw
  } cases[] = {
      {"still missing", {0, 1}, false, "<>2|source is closed / unavailable|",
       "|VexloLocalDb.ioThread is not registered"},
      {"installed meanwhile", {0}, true, "<A1\x02", ">0||"},
  };
  ASSERT_EQ(Sql("insert into Counts values ('A1', 3)"), "");
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  ASSERT_TRUE(Open(u"Receipt"));
  env->RunPendingAction();
  ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  {
    // Asked not to prompt, the acquire fails at once, without a box.
    int boxes = 0;
    sink->onEcho = [&](const Bytes& p) { boxes += p.size() >= 5 && p[0] == 0x2F && p[3] == CmMsgBox::kRecordBox; };
    vxtest::ClockDriver driver;
    const uint64_t start = vx::ClockNow();
    EXPECT_FALSE(env->m_DataEnv.Connection(1)->AcquireDatabase(true, false));
    const uint64_t took = vx::ClockNow() - start;
    driver.Stop();
    sink->onEcho = nullptr;
    EXPECT_EQ(boxes, 0);
    EXPECT_LT(took, 1000u);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    std::vector<uint64_t> askedAt;
    int answered = -1;
    // The client answers each box record once, by the counter the record carries.
    sink->onEcho = [&](const Bytes& p) {
      if (p.size() < 5 || p[0] != 0x2F || p[3] != CmMsgBox::kRecordBox || p[4] == answered) return;
      answered = p[4];
      CmMsgBox& box = env->m_MsgBox;
      asked.push_back(Utf16ToUtf8(box.Text()) + "|" + std::to_string(box.ButtonSet()));
      askedAt.push_back(vx::ClockNow());
      // Should more boxes come than the case answers, Cancel ends the wait.
      const uint16_t answer = asked.size() <= c.answers.size() ? c.answers[asked.size() - 1] : 1;
      if (c.install && asked.size() == 1) EXPECT_EQ(vxtest::CallLocalDb("DllRegisterServer"), S_OK);
      const Bytes b = Answer(12, p[4], answer, 0x10003);
      env->m_ClientInput.WriteRaw(b.data(), static_cast<LONG>(b.size()));
    };
    vxtest::ClockDriver driver;
    const uint64_t start = vx::ClockNow();
    const std::string result = RunFunction(*env, u"**Dialogs|ListedOrWhy", {u"select Item from Counts"});
    driver.Stop();
    sink->onEcho = nullptr;
    EXPECT_EQ(result.substr(0, c.head.size()), c.head) << result;
    EXPECT_EQ(result.substr(result.size() - std::min(result.size(), c.tail.size())), c.tail) << result;
    EXPECT_EQ(asked, std::vector<std::string>(c.answers.size(), "Unable to get requested connection!|5"));
    ASSERT_EQ(askedAt.size(), c.answers.size());
    EXPECT_GE(askedAt[0] - start, 15000u);
    for (size_t i = 1; i < askedAt.size(); ++i) EXPECT_GE(askedAt[i] - askedAt[i - 1], 15000u);
    EXPECT_EQ(env->m_nDisplayMode, 1);
  }
}

// ---- A table from the host inside the script's transaction ----------------------------

namespace {

const char16_t* kImportScript =
    u"Public Function Imported(Port, Finish)\r\n"
    u"  Dim r\r\n"
    u"  Server.SetHost \"127.0.0.1\", CLng(Port)\r\n"
    u"  DB.BeginTrans\r\n"
    u"  r = Server.GetTable(\"select * from Counts\", \"Counts\")\r\n"
    u"  If Finish = \"commit\" Then DB.CommitTrans Else DB.RollbackTrans\r\n"
    u"  Imported = r & \"|\" & SysErr.Count\r\n"
    u"End Function\r\n";

class ImportLive : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override { db.Module(u"Import", kImportScript); }
};

// The file a host sends for a table: Counts by names and value types, one row (Z9, 5).
scriptobjtest::TestHost::Bytes CountsTableFile() {
  return vxtest::ExpectBytes()
      .u8(1).text("Counts").u8(0).u8(1).u8(3).i16(2)
      .text("Item").i16(VT_BSTR).u8(1).text("Qty").i16(VT_I4).u8(0)
      .u8(4).u8(6).i16(VT_BSTR).text("Z9").i16(VT_I4).i32(5).u8(5).u8(7)
      .b;
}

}  // namespace

// A table the host sends while the script holds a transaction on the local
// database is written inside that transaction: the script's rollback leaves
// nothing of it, its commit keeps it.
TEST_F(ImportLive, ATableImportedInsideTheScriptsTransactionEndsWithIt) {
  scriptobjtest::TestHost host;
  host.tableFile = CountsTableFile();
  struct Case {
    const char16_t* finish;
    const char* rows;
  } cases[] = {{u"rollback", ""}, {u"commit", "Z9|5"}};
  ASSERT_TRUE(env->LoadModule(u"Import", false));
  const std::u16string port = Utf8ToUtf16(std::to_string(host.Port()));
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.finish));
    // The host's link runs on the system clock.
    vx::SetVirtualClock(false);
    const std::string result = RunFunction(*env, u"**Import|Imported", {port, c.finish});
    vx::SetVirtualClock(true);
    EXPECT_EQ(result, "True|0");
    EXPECT_EQ(SqlOn(StockFile(), "select Item, Qty from Counts"), c.rows);
  }
}

// ---- The transaction manager over the local database connector ----------------------------

namespace {

std::string TranFile() { return vx::DeviceToLinuxPath(u"\\data\\tran.db"); }

const char16_t* kTmScript =
    u"Public Function Items()\r\n"
    u"  Dim rs, ok\r\n"
    u"  ok = TM.GetItems(0, DateSerial(2026, 12, 12), \"\", rs)\r\n"
    u"  Items = ok & \"/\" & rs.RowCount & \"/\" & rs.Param(\"Name\", 1) & \"/\" & rs.Param(\"UserId\", 1) & \"/\" & "
    u"rs.Param(\"QueueName\", 2)\r\n"
    u"End Function\r\n"
    u"Public Function Move(FromQueue, ToQueue)\r\n"
    u"  Move = TM.MoveQueue(FromQueue, ToQueue) & \"/\" & SysErr.Description\r\n"
    u"End Function\r\n";

// The transaction database is connection 0, a local database file.
class TmLive : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(TranFile().c_str());
    for (const char* table : {"VxQueue", "VxQueue_Completed", "VxQueue_Failed"})
      ASSERT_EQ(SqlOn(TranFile(), (std::string("create table ") + table +
                                   " (SeqNo integer primary key, TranDate integer, UserId text, Name text)")
                                      .c_str()),
                "");
    db.Object(kObjSysFile, u"DataConn0", LocalDbConnection(u"Tran", u"\\data\\tran.db")).Module(u"Tm", kTmScript);
  }
};

}  // namespace

// Queued values holding the marks a text list separates rows and fields with
// come back as they were, one row per item.
TEST_F(TmLive, GetItemsGivesBackValuesHoldingEveryRecordMarkWhole) {
  ASSERT_EQ(SqlOn(TranFile(), "insert into VxQueue values (1, 20261212, 'u' || char(3) || 'v', "
                              "'A' || char(2) || 'B' || char(1) || 'C' || char(4) || 'D');"
                              "insert into VxQueue_Failed values (2, 20261212, 'w', 'E')"),
            "");
  ASSERT_TRUE(env->LoadModule(u"Tm", false));
  EXPECT_EQ(RunFunction(*env, u"**Tm|Items", {}), "True/2/A\x02" "B\x01" "C\x04" "D/u\x03" "v/VxQueue_Failed");
}

// MoveQueue over the real connector moves the failed items back into the
// queue inside the one transaction it holds; a destination that refuses any
// item leaves both tables as they were.
TEST_F(TmLive, MoveQueueBringsFailedItemsBackOrLeavesBothTablesAsTheyWere) {
  struct Case {
    const char* name;
    const char* before;  // statements on the transaction database
    const char16_t* to;
    const char* result;
    const char* queue;   // SeqNo|Name of the queue after the move
    const char* failed;  // SeqNo of the failed table after the move
  } cases[] = {
      {"back into the queue", "", u"0.VxQueue", "True/", "1|a,2|b", ""},
      {"a number the queue holds", "insert into VxQueue values (2, 20261212, 'u', 'x')", u"0.VxQueue",
       "False/failed to write destination items", "2|x", "1,2"},
      {"a table of another shape", "create table Narrow (SeqNo integer)", u"0.Narrow",
       "False/failed to write destination items", "", "1,2"},
  };
  ASSERT_TRUE(env->LoadModule(u"Tm", false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SqlOn(TranFile(), "delete from VxQueue; delete from VxQueue_Failed; drop table if exists Narrow;"
                                "insert into VxQueue_Failed values (1, 20261212, 'u', 'a');"
                                "insert into VxQueue_Failed values (2, 20261212, 'u', 'b')"),
              "");
    ASSERT_EQ(SqlOn(TranFile(), c.before), "");
    EXPECT_EQ(RunFunction(*env, u"**Tm|Move", {u"0.VxQueue_Failed", c.to}), c.result);
    EXPECT_EQ(SqlOn(TranFile(), "select SeqNo, Name from VxQueue order by SeqNo"), c.queue);
    EXPECT_EQ(SqlOn(TranFile(), "select SeqNo from VxQueue_Failed order by SeqNo"), c.failed);
  }
}

namespace {

const char16_t* kQueueScript =
    u"Public Function QueueTwo()\r\n"
    u"  Dim a, b\r\n"
    u"  a = TM.QueueMacro(\"Ship\", \"A1\", 5)\r\n"
    u"  b = TM.QueueMacro(\"Ship\", \"B\" & Chr(2) & \"2\", 7)\r\n"
    u"  QueueTwo = a & \"/\" & b & \"/\" & TM.CheckStatus(\"VxQueue\", a) & TM.CheckStatus(\"VxQueue\", b)\r\n"
    u"End Function\r\n";

// The transaction database (connection 0) is an empty file: its queue does not exist yet.
class TmQueueLive : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(TranFile().c_str());
    ASSERT_EQ(SqlOn(TranFile(), "pragma user_version = 1"), "");
    db.Object(kObjSysFile, u"DataConn0", LocalDbConnection(u"Tran", u"\\data\\tran.db")).Module(u"Queue", kQueueScript);
  }
};

}  // namespace

// With a transaction database configured, a queued macro call is an item of
// its queue (made when missing): the number QueueMacro gives is the one
// CheckStatus finds, and nothing waits in the application database.
TEST_F(TmQueueLive, QueueMacroQueuesWhereCheckStatusLooks) {
  ASSERT_TRUE(env->LoadModule(u"Queue", false));
  EXPECT_EQ(RunFunction(*env, u"**Queue|QueueTwo", {}), "1/2/44");
  EXPECT_EQ(SqlOn(TranFile(), "select SeqNo, Name, Record, Status from VxQueue order by SeqNo"),
            "1|Ship|A1\x06" "5|0,2|Ship|B\x02" "2\x06" "7|0");
  EXPECT_EQ(SqlOn(appdb::AppDbBuilder().HostFile(), "select count(*) from VxQueue"), "0");
}

// ---- Events at their moment ---------------------------------------------------------------

namespace {

// A Load that calls a form and then asks the user: the call waits for the
// Load to end, and the box's answer is taken while the Load still runs.
const char16_t* kOpenerScript =
    u"Private Sub Form_Load()\r\n"
    u"  App.LogError \"Opener\", \"opener load begins\"\r\n"
    u"  App.CallForm \"Called\", True\r\n"
    u"  App.MsgBox \"Ready?\"\r\n"
    u"  App.LogError \"Opener\", \"opener load ends\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnReturn(FormName)\r\n"
    u"  App.LogError \"Opener\", \"opener back from \" & FormName & \" [ret]\"\r\n"
    u"End Sub\r\n";

const char16_t* kCalledScript =
    u"Private Sub Form_Load()\r\n"
    u"  App.LogError \"Called\", \"called load\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_Unload()\r\n"
    u"  App.LogError \"Called\", \"called goes \" & App.PromptCount() & \" [ret]\"\r\n"
    u"End Sub\r\n";

// Every prompt says when the focus leaves it; Escape sends the focus back to the item.
const char16_t* kMovesScript =
    u"Private Sub Item_LostFocus()\r\n"
    u"  App.LogError \"Moves\", \"left Item\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Quantity_LostFocus()\r\n"
    u"  App.LogError \"Moves\", \"left Quantity\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Location_LostFocus()\r\n"
    u"  App.LogError \"Moves\", \"left Location\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnEscape()\r\n"
    u"  App.SetFocus \"Item\"\r\n"
    u"End Sub\r\n";

class EventMoments : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    db.Form(u"Moves", appdb::FormRecord(u"Moves", u"Moves", {{1, u"Item"}, {1, u"Quantity"}, {1, u"Location"}}),
            kMovesScript)
        .Form(u"Opener", appdb::FormRecord(u"Opener", u"Opener", {{1, u"Item"}}), kOpenerScript)
        .Object(kObjProfiles, u"Field", std::u16string(58, u'\x01') + u"Moves\x02NoSuchForm\x02Opener")
        .Form(u"Called", appdb::FormRecord(u"Called", u"Called", {{1, u"Note"}}), kCalledScript);
  }
  // The log's lines that the test's scripts wrote with a word, in order.
  static std::vector<std::string> ScriptLines(const char* word = "load") {
    std::vector<std::string> out;
    for (const std::string& e : LoggedErrors())
      if (e.find(word) != std::string::npos) out.push_back(e);
    return out;
  }
  // The engine's own steps until no action is pending.
  void Steps() {
    for (int i = 0; i < 20 && env->m_nPendingAction != kActNone; ++i) Tick(10);
  }
  // The user taps a prompt on the client.
  void Tap(BYTE prompt) {
    SendClientRecord(*env, {ScreenWire::kReplyClick, 0, 0, 0, 0, 0, prompt, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Steps();
  }
};

}  // namespace

TEST_F(EventMoments, AFormCalledFromLoadWaitsForTheLoadWhileTheBoxShownInItIsAnswered) {
  BoxAnswerer user(m_engine.Get(), env);
  vxtest::ClockDriver driver;
  ASSERT_TRUE(Open(u"Opener"));
  driver.Stop();
  EXPECT_EQ(user.boxes, 1);
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Opener");
  EXPECT_EQ(env->m_nPendingAction, kActCallForm);
  // The engine's own steps carry the call out once the Load is over.
  for (int i = 0; i < 20 && env->m_nPendingAction != kActNone; ++i) Tick(10);
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Called");
  EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"opener load begins", "opener load ends", "called load"}));
}

// A called form that closes runs its Unload, with its prompts still there,
// before its caller hears of the return.
TEST_F(EventMoments, ACalledFormRunsItsUnloadBeforeItsCallerHearsOfTheReturn) {
  {
    BoxAnswerer user(m_engine.Get(), env);
    vxtest::ClockDriver driver;
    ASSERT_TRUE(Open(u"Opener"));
  }
  Steps();
  ASSERT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Called");
  // Exit: the called form closes and the caller comes back.
  SendClientRecord(*env, KeyRecord(true, 0x03));
  Steps();
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Opener");
  EXPECT_EQ(ScriptLines("[ret]"), (std::vector<std::string>{"called goes 2 [ret]", "opener back from Called [ret]"}));
  EXPECT_EQ(Loaded(), "Checks\x01Opener");
}

TEST_F(EventMoments, EveryMoveOfTheFocusLeavesThePromptItWasOn) {
  ASSERT_TRUE(Open(u"Moves"));
  Steps();
  ASSERT_EQ(env->m_nCurrentPrompt, 1);
  Tap(3);
  EXPECT_EQ(env->m_nCurrentPrompt, 3);
  Tap(2);
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  // Escape: the script's go-to.
  SendClientRecord(*env, KeyRecord(true, 0x1B));
  Steps();
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  // Exit: the form closes and the login form comes.
  SendClientRecord(*env, KeyRecord(true, 0x03));
  Steps();
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "VxLogin");
  EXPECT_EQ(ScriptLines("left"),
            (std::vector<std::string>{"left Item", "left Location", "left Quantity", "left Item"}));
}

// A client asks for its profile on the synchronisation channel: the engine
// answers on the same channel with the listed forms it holds and their CRC-32.
TEST_F(EventMoments, AClientsSynchronisationProfileIsAnsweredOnItsChannel) {
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  Bytes profile = {18};
  String(profile, "Field");
  SAFEARRAY* a = MakeArray(profile);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(m_engine->SendData(kChanSync, &a, &ok), S_OK);
  SafeArrayDestroy(a);
  ASSERT_EQ(ok, VARIANT_TRUE);
  for (int i = 0; i < 5; ++i) Tick(10);
  // The CRC-32 each form has in the application database.
  auto crc = [](const char* form) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    uint32_t value = 0;
    const std::string sql = std::string("select CRC32 from VxForms where Id = '") + form + "'";
    if (sqlite3_open(appdb::AppDbBuilder().HostFile().c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      value = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
  };
  ASSERT_NE(crc("Moves"), 0u);
  Bytes expected = {19, 7};
  String(expected, "Moves");
  Long(expected, crc("Moves"));
  expected.push_back(7);
  String(expected, "Opener");
  Long(expected, crc("Opener"));
  std::vector<Bytes> answers;
  for (const auto& [dest, packet] : sink->packets)
    if (dest == kChanSync) answers.push_back(packet);
  EXPECT_EQ(answers, std::vector<Bytes>{expected});
}

// The script places the input box in its own units: pixels on a terminal,
// cells on a graphic client, each turned into the client's.
TEST_F(FormScripts, TheInputBoxStandsWhereTheScriptMeansItInTheScriptsUnits) {
  vx::ComPtr<EventSink> sink = DialogsWithClient();
  ASSERT_TRUE(sink);
  auto ask = [&](const char16_t* column, const char16_t* row) {
    sink->packets.clear();
    Bytes typed = {13, 1, NextCounter(env->m_InputBox.Sequence())};
    String(typed, "ok");
    env->m_ClientInput.WriteRaw(typed.data(), static_cast<LONG>(typed.size()));
    EXPECT_EQ(RunFunction(*env, u"**Dialogs|TypedAt", {column, row}), "ok");
    Bytes all;  // what the client was sent after each packet's header
    for (const auto& [dest, p] : sink->packets)
      if (dest == kChanScreen && p.size() > 3 && p[0] == 0x2F) all.insert(all.end(), p.begin() + 3, p.end());
    return all;
  };
  auto contains = [](const Bytes& all, const Bytes& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
  };
  // A graphic client, the script in cells: column 3, row 5 are 24 and 110 pixels.
  env->m_bScriptCells = true;
  const BYTE box = NextCounter(env->m_InputBox.Sequence());
  EXPECT_TRUE(contains(ask(u"3", u"5"), Bytes{0x32, 3, box, 0, 24, 0, 110, 0, 8})) << "graphic";
  // A terminal, the script in pixels: (24, 44) is column 3, row 2.
  env->m_bScriptCells = false;
  env->m_nClientKind = kClientTerminal;
  Bytes at;
  for (char c : std::string("\x1b[3;4H")) at.push_back(static_cast<BYTE>(c));
  EXPECT_TRUE(contains(ask(u"24", u"44"), at)) << "terminal";
}

// A start form handed over with the user is called at the application's
// start, and the terminal's screen is drawn afresh at once, before the form
// comes.
TEST_F(EventMoments, AStartFormHandedOverWithTheUserRefreshesTheScreenBeforeItComes) {
  auto sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
  ASSERT_NE(Advise(m_engine.Get(), sink->GetUnknown()), 0u);
  std::vector<std::string> formOfClearedScreen;
  sink->onEcho = [&](const Bytes& p) {
    const std::string bytes(p.begin(), p.end());
    if (bytes.find("\x1b[2J") != std::string::npos)
      formOfClearedScreen.push_back(Utf16ToUtf8(env->m_strFormName.GetBuffer()));
  };
  env->m_nClientKind = kClientTerminal;
  env->m_ScriptHost.SetForm(u"ann", u"", u"Moves");
  env->m_nPendingAction = kActStartApplication;
  env->m_pClient->Run();
  Steps();
  sink->onEcho = nullptr;
  EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), "Moves");
  ASSERT_GE(formOfClearedScreen.size(), 2u);
  EXPECT_NE(formOfClearedScreen.front(), "Moves");
  EXPECT_EQ(formOfClearedScreen.back(), "Moves");
  env->m_nClientKind = kClientGraphic;
}

// Only a client that shows forms gets the login form when the application
// starts; a queue client runs without one.
TEST_F(EventMoments, OnlyAClientThatShowsFormsIsLoggedInWhenTheApplicationStarts) {
  struct Case {
    LONG kind;
    const char* form;
  } cases[] = {{kClientGraphic, "VxLogin"}, {kClientTmQueue, "Moves"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(Open(u"Moves"));
    Steps();
    env->m_nClientKind = c.kind;
    env->m_nPendingAction = kActStartApplication;
    env->m_pClient->Run();
    Steps();
    EXPECT_EQ(Utf16ToUtf8(env->m_strFormName.GetBuffer()), c.form);
  }
  env->m_nClientKind = kClientGraphic;
}

// ---- Which database a statement runs on --------------------------------------------------

namespace {

const char16_t* kSourcesScript =
    u"Public Function Choose(How, A, B)\r\n"
    u"  If How = \"use\" Then Choose = DB.UseDataSource(A)\r\n"
    u"  If How = \"redirect\" Then Choose = DB.RedirectDataSource(A, B)\r\n"
    u"End Function\r\n"
    u"Public Function Searched(Sql)\r\n"
    u"  Dim l\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = Sql\r\n"
    u"  Searched = Replace(Replace(Replace(l.List, Chr(1), \";\"), Chr(2), \",\"), Chr(4), \"/\") & \"|\" & "
    u"SysErr.Count\r\n"
    u"End Function\r\n"
    u"Public Function Rows(Sql)\r\n"
    u"  Dim c, r, n\r\n"
    u"  n = DB.Execute(Sql, c, r)\r\n"
    u"  Rows = n & \"|\" & Replace(Replace(r, Chr(1), \";\"), Chr(2), \",\") & \"|\" & Sql\r\n"
    u"End Function\r\n"
    u"Public Function Executed(Sql)\r\n"
    u"  Executed = DB.Execute(Sql) & \"|\" & SysErr.Count & \"|\" & SysErr.Description\r\n"
    u"End Function\r\n"
    u"Public Function Served(Port)\r\n"
    u"  Served = TM.MoveQueue(\"Stock.main.Q\", \"Stock.main.Q_Done\") & SysErr.Count\r\n"
    u"  Server.SetHost \"127.0.0.1\", CLng(Port)\r\n"
    u"  Served = Served & \"|\" & Server.SendTable(\"select N from Stock.Orders\", \"Orders\") & SysErr.Count\r\n"
    u"  Served = Served & \"|\" & Server.GetTable(\"select * from Counts\", \"Counts\") & SysErr.Count\r\n"
    u"End Function\r\n";

std::string SalesFile() { return vx::DeviceToLinuxPath(u"\\data\\sales.db"); }

// Stock (1, the default user database, holding Counts), Sales (2, holding
// Orders) and Erp (3, an enterprise connection).
class DataSources : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override {
    CreateDirectoryW(u"\\data", nullptr);
    std::remove(SalesFile().c_str());
    ASSERT_EQ(SqlOn(SalesFile(), "create table Orders (N integer, P real);"
                                 "insert into Orders values (1, 1.0), (2, 1.5)"),
              "");
    db.Object(kObjSysFile, u"DataConn2", LocalDbConnection(u"Sales", u"\\data\\sales.db"))
        .Object(kObjSysFile, u"DataConn3", u"5\x0004" u"31\x0004" u"Erp")
        .Module(u"Sources", kSourcesScript);
  }
  void SetUp() override {
    FormScripts::SetUp();
    ASSERT_EQ(Sql("insert into Counts values ('C3', 5), ('A1', 2), ('B7', 4)"), "");
    ASSERT_TRUE(Open(u"Receipt"));
    env->RunPendingAction();
    ASSERT_TRUE(env->LoadModule(u"Sources", false));
    ASSERT_TRUE(env->LoadModule(u"Dialogs", false));
  }
  static std::string Rows(const std::string& list) { return list.substr(0, list.find('/')); }
};

}  // namespace

// The database the DB object is told to use, or a connection it redirects,
// is the one a SearchList's statement and a list prompt's read too, as the
// DB object's own list.
TEST_F(DataSources, UseDataSourceAndRedirectSteerEveryStatement) {
  CreatableSearchList creatable;
  struct Case {
    const char16_t* how;
    const char16_t* a;
    const char16_t* b;
    const char16_t* sql;
    const char16_t* macro;  // a list prompt's statement of one row
  } cases[] = {
      {u"use", u"Sales", u"", u"select N from Orders order by N", u"@SQL,select N from Orders where N = 2"},
      {u"redirect", u"Stock", u"Sales", u"select N from Stock.Orders order by N",
       u"@SQL,select N from Stock.Orders where N = 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.how));
    ASSERT_EQ(RunFunction(*env, u"**Sources|Choose", {c.how, c.a, c.b}), "True");
    const std::string searched = RunFunction(*env, u"**Sources|Searched", {c.sql});
    EXPECT_EQ(Rows(searched), "1,1;2,2") << searched;
    EXPECT_EQ(searched.substr(searched.find('|')), "|0") << searched;
    const std::string listed = RunFunction(*env, u"**Dialogs|Listed", {c.sql});
    EXPECT_EQ(Rows(listed), "1,1;2,2") << listed;
    bool allow = false;
    Prompt(1).SetValue(u"", false);
    env->RunDefaults(Prompt(1), c.macro, allow);
    EXPECT_EQ(Utf16ToUtf8(Prompt(1).GetValue()), "2");
    // Back to the statement's own database: Orders is not in Stock.
    RunFunction(*env, u"**Sources|Choose", {u"use", u"", u""});
    RunFunction(*env, u"**Sources|Choose", {u"redirect", u"Stock", u"Stock"});
    EXPECT_EQ(RunFunction(*env, u"**Sources|Searched", {c.sql}), "|1");
  }
}

// Numbers, aliases, conditions and comments reach the database as they were
// written, and the statement runs on the database its tables name.
TEST_F(DataSources, NumbersAndAliasesReachTheDatabaseAsWritten) {
  struct Case {
    const char16_t* sql;
    const char* result;
  } cases[] = {
      {u"select o.N from Orders o join Sales.Orders p on o.N = p.N and p.P > 1.25",
       "0|2|select o.N from Orders o join Orders p on o.N = p.N and p.P > 1.25"},
      {u"select Item from Counts order by Item limit 2", "0|A1;B7|select Item from Counts order by Item limit 2"},
      {u"select N from 2.Orders where P > 1.25", "0|2|select N from Orders where P > 1.25"},
      {u"select count(*) from (select N from Orders) s, Sales.Orders p where s.N = p.N",
       "0|2|select count(*) from (select N from Orders) s, Orders p where s.N = p.N"},
      {u"select Item from Counts where Qty = 5 /* as from Sales.Orders */",
       "0|C3|select Item from Counts where Qty = 5 /* as from Sales.Orders */"},
  };
  for (const Case& c : cases) EXPECT_EQ(RunFunction(*env, u"**Sources|Rows", {c.sql}), c.result);
  EXPECT_EQ(RunFunction(*env, u"**Sources|Executed",
                        {u"delete from Counts where Qty in (select Qty from Counts group by Qty having Qty > 2.5)"}),
            "0|0|");
  EXPECT_EQ(Sql("select Item from Counts"), "A1");
}

// A prefix naming a connection that is no database is refused as the data
// layer refuses it; nothing is written anywhere.
TEST_F(DataSources, AnotherKindsPrefixIsRefusedAndWritesNothing) {
  EXPECT_EQ(RunFunction(*env, u"**Sources|Executed", {u"insert into Erp.Counts values ('E1', 5)"}),
            "-1|1|source specified is not a database connection");
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(Utf16ToUtf8(env->Errors()[0].source.GetText()), "Erp");
  EXPECT_EQ(Sql("select count(*) from Counts where Item = 'E1'"), "0");
  // Nor can the DB object be told to use it.
  EXPECT_EQ(RunFunction(*env, u"**Sources|Choose", {u"use", u"Erp", u""}), "failed");
}

// The queue moves of TM and the tables the Server object sends and takes use
// the database the DB object was told to use, or the one it redirects to.
TEST_F(DataSources, QueueMovesAndServerTablesUseTheChosenDatabase) {
  ASSERT_EQ(SqlOn(SalesFile(), "create table Counts (Item text, Qty integer);"
                               "create table Q (SeqNo integer primary key, Name text);"
                               "create table Q_Done (SeqNo integer primary key, Name text)"),
            "");
  scriptobjtest::TestHost host;
  host.tableFile = CountsTableFile();
  const std::u16string port = Utf8ToUtf16(std::to_string(host.Port()));
  struct Case {
    const char16_t* how;
    const char16_t* a;
    const char16_t* b;
  } cases[] = {{u"use", u"Sales", u""}, {u"redirect", u"Stock", u"Sales"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.how));
    ASSERT_EQ(SqlOn(SalesFile(), "delete from Counts; delete from Q_Done; insert into Q values (1, 'a'), (2, 'b')"),
              "");
    host.uploaded.clear();
    ASSERT_EQ(RunFunction(*env, u"**Sources|Choose", {c.how, c.a, c.b}), "True");
    // The host's link runs on the system clock.
    vx::SetVirtualClock(false);
    const std::string served = RunFunction(*env, u"**Sources|Served", {port});
    vx::SetVirtualClock(true);
    EXPECT_EQ(served, "True0|True0|True0");
    EXPECT_EQ(SqlOn(SalesFile(), "select SeqNo, Name from Q_Done"), "1|a,2|b");
    EXPECT_EQ(SqlOn(SalesFile(), "select count(*) from Q"), "0");
    EXPECT_FALSE(host.uploaded.empty());
    EXPECT_EQ(SqlOn(SalesFile(), "select Item, Qty from Counts"), "Z9|5");
    EXPECT_EQ(Sql("select count(*) from Counts where Item = 'Z9'"), "0");
    RunFunction(*env, u"**Sources|Choose", {u"use", u"", u""});
    RunFunction(*env, u"**Sources|Choose", {u"redirect", u"Stock", u"Stock"});
  }
}

// ---- What reads and writes report ------------------------------------------------------------

namespace {

const char16_t* kReadsScript =
    u"Private Function Shown(Text)\r\n"
    u"  Shown = Replace(Replace(Replace(Text, Chr(1), \";\"), Chr(2), \",\"), Chr(4), \"/\")\r\n"
    u"End Function\r\n"
    u"Private Function Why()\r\n"
    u"  Why = \"|\" & SysErr.Count & \"|\" & SysErr.Description\r\n"
    u"  SysErr.Clear\r\n"
    u"End Function\r\n"
    u"Public Function Rows(Sql)\r\n"
    u"  Dim c, r, n\r\n"
    u"  n = DB.Execute(Sql, c, r)\r\n"
    u"  Rows = (n = 0) & \"|\" & Shown(r) & Why()\r\n"
    u"End Function\r\n"
    u"Public Function Listed(Sql)\r\n"
    u"  Listed = Shown(DB.MakeList(Sql)) & Why()\r\n"
    u"End Function\r\n"
    u"Public Function Searched(Sql)\r\n"
    u"  Dim l, s\r\n"
    u"  On Error Resume Next\r\n"
    u"  Set l = New SearchList\r\n"
    u"  l.SQL = Sql\r\n"
    u"  s = Shown(l.List)\r\n"
    u"  Searched = s & \"|\" & Err.Description & Why()\r\n"
    u"End Function\r\n"
    u"Public Function Executed(Sql)\r\n"
    u"  Executed = (DB.Execute(Sql) = 0) & Why()\r\n"
    u"End Function\r\n"
    u"Public Function Saved(Table)\r\n"
    u"  Dim b(2) As Byte\r\n"
    u"  b(0) = 7: b(1) = 8: b(2) = 9\r\n"
    u"  Saved = DB.SaveBitmap(Table, \"Image\", b, \"Id = 1\") & Why()\r\n"
    u"End Function\r\n";

// The error text sqlite3 itself gives for a statement on a file ("" when it runs).
std::string SqliteError(const std::string& file, const char* statement) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
    out = sqlite3_errmsg(db);
  sqlite3_close(db);
  return out;
}

// The rows of a script's answer "n|rows|...", each row as written (fields joined by ',').
std::vector<std::string> AnswerRows(const std::string& answer) {
  std::vector<std::string> rows;
  const size_t from = answer.find('|') + 1;
  const std::string text = answer.substr(from, answer.find('|', from) - from);
  for (size_t at = 0; !text.empty();) {
    const size_t end = text.find(';', at);
    rows.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return rows;
}

// The stock file with Counts in an order of its own: by row identifier C3, A1,
// B7; by quantity C3, B7, A1; by item A1, B7, C3.
class DataReads : public FormScripts {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override { db.Module(u"Reads", kReadsScript); }
  void SetUp() override {
    FormScripts::SetUp();
    ASSERT_EQ(Sql("insert into Counts values ('C3', 1), ('A1', 3), ('B7', 2)"), "");
    ASSERT_TRUE(Open(u"Receipt"));
    env->RunPendingAction();
    ASSERT_TRUE(env->LoadModule(u"Reads", false));
  }
  std::string Call(const char16_t* function, const std::u16string& arg) {
    return RunFunction(*env, (std::u16string(u"**Reads|") + function).c_str(), {arg});
  }
};

}  // namespace

// A statement whose third row raises an error gives no rows and SQLite's
// message on every road a script reads by, as sqlite3 does.
TEST_F(DataReads, AReadThatFailsOnItsThirdRowFailsWithSqlitesMessage) {
  CreatableSearchList creatable;
  ASSERT_EQ(Sql("create table Notes (Item text, Note text);"
                "insert into Notes values ('A1', '{}'), ('B7', '[1]'), ('C3', '{bad')"),
            "");
  const char* statement = "select Item, json(Note) from Notes";  // in row order: no sort reads ahead
  const std::string expected = SqliteError(StockFile(), statement);
  ASSERT_FALSE(expected.empty());
  const std::u16string sql = Utf8ToUtf16(statement);
  EXPECT_EQ(Call(u"Rows", sql), "False||1|" + expected);
  EXPECT_EQ(Call(u"Listed", sql), "|1|" + expected);
  const std::string searched = Call(u"Searched", sql);
  ASSERT_NE(searched.find('|'), std::string::npos) << searched;
  EXPECT_EQ(searched.substr(searched.find('|')), "||1|" + expected) << searched;
  EXPECT_EQ(searched.find("A1"), std::string::npos) << searched;
  // Two good rows still read as two rows.
  EXPECT_EQ(Call(u"Rows", u"select Item from Notes where Item < 'C'"), "True|A1;B7|0|");
}

// A statement that writes and fails is run once: the rows it kept under
// ON CONFLICT FAIL are the rows sqlite3 keeps, and its own message is told.
TEST_F(DataReads, AFailedWriteRunsOnceWithItsOwnMessage) {
  ASSERT_EQ(Sql("create table Lines (K integer, V integer not null on conflict fail)"), "");
  const char* statement = "insert into Lines values (1, 1), (2, 2), (3, null)";
  EXPECT_EQ(Call(u"Executed", Utf8ToUtf16(statement)), "False|1|NOT NULL constraint failed: Lines.V");
  EXPECT_EQ(Sql("select K from Lines order by rowid"), "1,2");
  EXPECT_EQ(Call(u"Executed", u"update Lines set K = K + 10, V = case K when 2 then null else V end"),
            "False|1|NOT NULL constraint failed: Lines.V");
  EXPECT_EQ(Sql("select K from Lines order by rowid"), "11,2");
}

// A text that begins its own transaction and fails is rolled back: the next
// statement is in the file at once, and the file is not left locked.
TEST_F(DataReads, ATextThatBeganItsTransactionAndFailedIsRolledBack) {
  const std::string result =
      Call(u"Executed", u"begin; insert into Counts values ('D1', 9); insert into Missing values (1); commit");
  EXPECT_EQ(result.substr(0, 8), "False|1|") << result;
  EXPECT_NE(result.find("Missing"), std::string::npos) << result;
  EXPECT_EQ(Call(u"Executed", u"insert into Counts values ('E5', 5)"), "True|0|");
  EXPECT_EQ(Sql("select Item from Counts order by Item"), "A1,B7,C3,E5");
  // A transaction the script began itself stays its own to end.
  EXPECT_EQ(Call(u"Executed", u"begin"), "True|0|");
  EXPECT_EQ(Call(u"Executed", u"insert into Missing values (1)").substr(0, 8), "False|1|");
  EXPECT_EQ(Call(u"Executed", u"insert into Counts values ('F6', 6)"), "True|0|");
  EXPECT_EQ(Call(u"Executed", u"commit"), "True|0|");
  EXPECT_EQ(Sql("select Item from Counts order by Item"), "A1,B7,C3,E5,F6");
}

// A text refused before it ran says why, not "not an error".
TEST_F(DataReads, ARefusedTextSaysWhy) {
  EXPECT_EQ(Call(u"Executed", u"-- comment"), "False|1|the text holds no statement");
  EXPECT_EQ(Call(u"Rows", u"select Item from Counts; delete from Counts"),
            "False||1|the text holds more than one statement");
  EXPECT_EQ(Sql("select count(*) from Counts"), "3");
}

// Column numbers in ORDER BY count as sqlite3 counts them, whatever stands
// around them: the rows come back in sqlite3's own order.
TEST_F(DataReads, OrderByColumnNumbersGiveSqlitesOrder) {
  const char* statements[] = {
      "select Item, Qty from Counts order by 2 -- by name",
      "select Item, Qty from Counts order by 2 /* x */",
      "select Item, Qty from Counts /* it's; */ order by 2",
      "select Item, Qty from Counts -- it's; \n order by 2 desc",
      "select Item, Qty from Counts order by +2",
      "select Item, Qty from Counts order by (2)",
      "select Item, Qty from Counts order by 0x2",
      "select Item, Qty from Counts order by 2, 1",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    const std::string answer = Call(u"Rows", Utf8ToUtf16(statement));
    ASSERT_EQ(answer.substr(0, 5), "True|") << answer;
    std::string items;  // each row's item, in order
    for (const std::string& row : AnswerRows(answer)) items += (items.empty() ? "" : ",") + row.substr(0, row.find(','));
    EXPECT_EQ(items, Sql(statement));
  }
}

// A recordset's write goes to the table the row came from, named with its
// database: the attached database's Photos, not the main one's.
TEST_F(DataReads, SaveBitmapWritesTheAttachedDatabasesTable) {
  const std::string aux = vx::DeviceToLinuxPath(u"\\data\\aux.db");
  std::remove(aux.c_str());
  ASSERT_EQ(SqlOn(aux, "create table Photos (Id integer, Image blob); insert into Photos values (1, x'00')"), "");
  ASSERT_EQ(Sql("create table Photos (Id integer, Image blob); insert into Photos values (1, x'00')"), "");
  EXPECT_EQ(Call(u"Executed", Utf8ToUtf16("attach database '" + aux + "' as aux")), "True|0|");
  EXPECT_EQ(Call(u"Saved", u"aux.Photos"), "True|0|");
  EXPECT_EQ(SqlOn(aux, "select hex(Image) from Photos"), "070809");
  EXPECT_EQ(Sql("select hex(Image) from Photos"), "00");
}

// A script's statement reaches no file outside the device root, whether it
// names the file as written or builds the name (sqlite3 hands the check of an
// attach only a name written as one literal; a built one comes as none).
TEST_F(DataReads, AStatementAttachesNoFileOutsideTheDeviceRoot) {
  const std::string root = vx::DeviceRoot() + "/";
  const std::string dir = std::filesystem::path(vx::DeviceRoot()).parent_path().string();
  const std::string name = "vx-outside-" + std::to_string(::getpid()) + ".db";
  const std::string outside = dir + "/" + name;
  ASSERT_NE(outside.rfind(root, 0), 0u) << outside;
  const std::string statements[] = {
      "attach database '" + outside + "' as o1",
      "attach database '" + dir + "/' || '" + name + "' as o2",
      "attach database printf('%s', '" + outside + "') as o3",
      "vacuum into '" + outside + "'",
      "vacuum into '" + dir + "/' || '" + name + "'",
  };
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    std::remove(outside.c_str());
    EXPECT_EQ(Call(u"Executed", Utf8ToUtf16(statement)).substr(0, 6), "False|");
    EXPECT_FALSE(std::filesystem::exists(outside));
    std::remove(outside.c_str());
  }
}

// Dates that name their zone read as the date and time they name, in the
// device's local time, as sqlite3's own 'localtime' gives them.
TEST_F(DataReads, DatesWithATimeZoneReadInLocalTime) {
  struct Zone {
    Zone() {
      const char* old = std::getenv("TZ");
      had = old != nullptr;
      if (had) before = old;
      setenv("TZ", "VXT-3", 1);  // three hours east of UTC, no summer time
      tzset();
    }
    ~Zone() {
      if (had)
        setenv("TZ", before.c_str(), 1);
      else
        unsetenv("TZ");
      tzset();
    }
    bool had = false;
    std::string before;
  } zone;
  ASSERT_EQ(Sql("create table Stamps (N integer, D datetime);"
                "insert into Stamps values (1, '2024-01-02T03:04:05Z'), (2, '2024-01-02T03:04:05.000Z'),"
                "(3, datetime('2024-01-02T03:04:05Z', 'localtime')), (4, '2024-01-02T03:04:05+02:00'),"
                "(5, datetime('2024-01-02T03:04:05+02:00', 'localtime'))"),
            "");
  ASSERT_EQ(Sql("select D from Stamps where N = 3"), "2024-01-02 06:04:05");
  const std::string answer = Call(u"Rows", u"select D from Stamps order by N");
  ASSERT_EQ(answer.substr(0, 5), "True|") << answer;
  const std::vector<std::string> read = AnswerRows(answer);
  ASSERT_EQ(read.size(), 5u) << answer;
  EXPECT_FALSE(read[2].empty());
  EXPECT_EQ(read[0], read[2]);
  EXPECT_EQ(read[1], read[2]);
  EXPECT_EQ(read[3], read[4]);
  EXPECT_NE(read[3], read[2]);
}
