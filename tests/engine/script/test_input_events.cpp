// The user's input on a form as the running engine takes it from the client's
// records: the form's Basic procedures hear it first (KeyPress, OnCursor,
// OnFkey, OnScan, OnSearch, OnEscape, OnMenu) and may change or take it; then
// it reaches the prompt, moves the focus, or runs the function key's action
// from the application's key table. Also the records that search, carry a
// signature's strokes or change the screen's size.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "data/CioVexlo.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmFormScreen.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "interfaces/ThemeProps.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvExtensions.h"
#include "engine/script/classes/CvbaSIP.h"
#include "platform/kernel/Path.h"
#include "platform/script/ScriptEngine.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/HangGuard.h"
#include "tests/engine/script/RunningEngine.h"

using namespace enginetest;

namespace {

bool Contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

const char16_t* kEntryScript =
    u"Option Explicit\r\n"
    u"Private Sub Log(Text)\r\n"
    u"  App.LogError \"Entry\", Text\r\n"
    u"End Sub\r\n"
    u"Private Sub Code_KeyPress(KeyAscii)\r\n"
    u"  Log \"KeyPress \" & KeyAscii\r\n"
    u"  If KeyAscii = Asc(\"x\") Then KeyAscii = 0\r\n"
    u"  If KeyAscii = Asc(\"!\") Then KeyAscii = 13\r\n"
    u"  If KeyAscii = Asc(\"a\") Then KeyAscii = Asc(\"b\")\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnCursor(Cursor)\r\n"
    u"  Log \"Cursor \" & Cursor\r\n"
    u"  If Cursor = \"D\" Then Cursor = \"U\"\r\n"
    u"  If Cursor = \"R\" Then Cursor = \"H\"\r\n"
    u"  If Cursor = \"L\" Then Cursor = \"\"\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnFkey(Fkey)\r\n"
    u"  Log \"Fkey \" & Fkey\r\n"
    u"  If Fkey = 4 Then Fkey = 5\r\n"
    u"  If Fkey = 12 Then Fkey = 30\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnMenu(MenuAction)\r\n"
    u"  Log \"Menu \" & MenuAction\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnScan(ScanData)\r\n"
    u"  Log \"Scan \" & Replace(ScanData, Chr(13), \"|\")\r\n"
    u"  ScanData = Replace(ScanData, \"-\", \"\")\r\n"
    u"End Sub\r\n"
    u"Private Sub Code_OnSearch(Rsp, Cancel)\r\n"
    u"  Log \"Search \" & Rsp\r\n"
    u"  If Rsp = \"A\" Then Rsp = \"A-100\" Else Cancel = True\r\n"
    u"End Sub\r\n"
    u"Private Sub Form_OnEscape()\r\n"
    u"  Log \"Escape\"\r\n"
    u"End Sub\r\n";

// F5 Submit, F6 an action of the application's own, F8 Search, F10 Options,
// F11 Clear, F13 Exit, F14 Refresh, F15 Show Menu; F7 has no action.
const char16_t* kKeyTable =
    u"F5\x02" u"f6\x02" u"F8\x02" u"F10\x02" u"F11\x02" u"F13\x02" u"F14\x02" u"F7\x02" u"F15"
    u"\x01" u"Submit\x02" u"Inventory\x02" u"search\x02" u"Options\x02" u"Clear\x02" u"Exit\x02" u"Refresh\x02"
    u"\x02" u"Show Menu";

class InputEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EnterEngineWorld(m_cookie));
    appdb::AppDbBuilder db;
    db.Form(u"Entry", appdb::FormRecord(u"Entry", u"Entry", {{1, u"Code"}, {1, u"Qty"}, {2, u"Options"}}),
            kEntryScript)
        .Form(u"Sign", appdb::FormRecord(u"Sign", u"Sign", {{1, u"Name"}, {11, u"Strokes"}}))
        .EnvProp(82, kKeyTable)
        .EnvProp(59, u"Standard");
    // Prompts whose GotFocus asks for the focus again: for ever, or 150 times.
    for (const char16_t* form : {u"Spin", u"Settle"})
      db.Form(form, appdb::FormRecord(form, form, {{1, u"Code"}, {1, u"Qty"}}),
              std::u16string(u"Option Explicit\r\nDim n\r\n"
                             u"Private Sub Code_GotFocus(Rsp, AllowChange)\r\n"
                             u"  n = n + 1\r\n"
                             u"  App.LogError \"Round\", \"round \" & n\r\n") +
                  (form[1] == u'p' ? u"  App.SetFocus \"Code\"\r\n" : u"  If n < 150 Then App.SetFocus \"Code\"\r\n") +
                  u"End Sub\r\n");
    // A KeyPress that asks the client something and waits for its reply.
    db.Form(u"Ask", appdb::FormRecord(u"Ask", u"Ask", {{1, u"Code"}, {1, u"Qty"}}),
            u"Private Sub Code_KeyPress(KeyAscii)\r\n  Dim t\r\n"
            u"  App.LogError \"Ask\", \"KeyPress \" & KeyAscii\r\n"
            u"  If KeyAscii = Asc(\"s\") Then t = SIP.GetTypes\r\nEnd Sub\r\n");
    // Every scan and every key asks the client something first and waits for
    // its reply; what reaches the form is heard, each line beginning "Heard".
    db.Form(u"Wait", appdb::FormRecord(u"Wait", u"Wait", {{1, u"Code"}, {1, u"Qty"}, {1, u"Note"}}),
            u"Private Sub Heard(Text)\r\n  Dim t\r\n  t = SIP.GetTypes\r\n  App.LogError \"Wait\", \"Heard \" & Text\r\n"
            u"End Sub\r\n"
            u"Private Sub Form_OnScan(ScanData)\r\n  Heard \"scan \" & Replace(ScanData, Chr(13), \"|\")\r\nEnd Sub\r\n"
            u"Private Sub Form_KeyPress(KeyAscii)\r\n  Heard \"key \" & KeyAscii\r\nEnd Sub\r\n"
            u"Private Sub Code_OnEnter(Rsp, Cancel, ErrMsg)\r\n  App.LogError \"Wait\", \"Heard Code \" & Rsp\r\n"
            u"End Sub\r\n"
            u"Private Sub Qty_OnEnter(Rsp, Cancel, ErrMsg)\r\n  App.LogError \"Wait\", \"Heard Qty \" & Rsp\r\n"
            u"End Sub\r\n");
    db.Form(u"Pick", appdb::FormRecord(u"Pick", u"Pick", {{1, u"Code"}, {1, u"Qty"}, {9, u"Go"}, {1, u"Far"}}),
            u"Private Sub Form_Click(PromptNo)\r\n  App.LogError \"Pick\", \"Click \" & PromptNo\r\nEnd Sub\r\n"
            u"Private Sub Go_Click()\r\n  App.LogError \"Pick\", \"Click Go\"\r\nEnd Sub\r\n");
    // One list of each kind, filled when the form loads; each reports its row moves.
    std::u16string lists = u"Private Sub Form_Load()\r\n  Dim p\r\n"
                           u"  For Each p In Array(Pick, View, Combo, Multi)\r\n"
                           u"    p.List.AddItem \"a\", \"Apple\"\r\n    p.List.AddItem \"b\", \"Banana\"\r\n"
                           u"    p.List.AddItem \"c\", \"Cherry\"\r\n  Next\r\nEnd Sub\r\n";
    for (const char16_t* name : {u"Pick", u"View", u"Combo", u"Multi"})
      lists += std::u16string(u"Private Sub ") + name + u"_OnRowColChange(Row, Col)\r\n  App.LogError \"Rows\", \"Row " +
               name + u" \" & Row & \",\" & Col\r\nEnd Sub\r\n";
    db.Form(u"Lists", appdb::FormRecord(u"Lists", u"Lists", {{3, u"Pick"}, {4, u"View"}, {5, u"Combo"}, {22, u"Multi"}}),
            lists);
    // A box the script ticks from code: "c" toggles it, "q" silences the Click of code changes.
    db.Form(u"Boxes", appdb::FormRecord(u"Boxes", u"Boxes", {{1, u"Code"}, {7, u"Box"}}),
            u"Private Sub Form_Click(PromptNo)\r\n  App.LogError \"Box\", \"Box click \" & PromptNo\r\nEnd Sub\r\n"
            u"Private Sub Code_KeyPress(KeyAscii)\r\n"
            u"  If KeyAscii = Asc(\"q\") Then SYS.CheckBoxNoClickFromCode = True\r\n"
            u"  If KeyAscii = Asc(\"c\") Then Box.Checked = Not Box.Checked\r\n"
            u"  KeyAscii = 0\r\nEnd Sub\r\n");
    // A pick list shown by the script; "l" asks for it, the choice is heard.
    db.Form(u"Choose", appdb::FormRecord(u"Choose", u"Choose", {{1, u"Code"}}),
            u"Private Sub Code_KeyPress(KeyAscii)\r\n"
            u"  If KeyAscii <> Asc(\"l\") Then Exit Sub\r\n"
            u"  App.LogError \"Choose\", \"Chose \" & App.ShowList(\"K1|One\" & Chr(1) & \"K2|Two\")\r\n"
            u"  KeyAscii = 0\r\nEnd Sub\r\n");
    // The application's default strip, and a form whose script builds its own.
    db.EnvProp(83, u"Home\x01Go\x01house");
    db.Form(u"Strip", appdb::FormRecord(u"Strip", u"Strip", {{1, u"Code"}}),
            u"Private Sub Form_Load()\r\n  MenuStrip.Clear\r\n  MenuStrip.AppendItem \"Save\", \"Keep\", \"disk\"\r\n"
            u"  MenuStrip.Show True\r\nEnd Sub\r\n"
            u"Private Sub Code_KeyPress(KeyAscii)\r\n  App.LogError \"Strip\", \"Strip items \" & MenuStrip.Count\r\n"
            u"End Sub\r\n");
    // A grid of three rows and two columns; F2 to F5 move its current cell
    // through the list's page and scroll members; an edited cell is heard.
    db.Form(u"Sheet", appdb::DesignedFormRecord(u"Sheet", u"Sheet", {{14, u"Grid", u"", 100}}),
            u"Private Sub Form_Load()\r\n  Dim r\r\n"
            u"  For r = 1 To 3\r\n    Grid.List.Cell(r, 1).Value = \"alpha\" & r\r\n"
            u"    Grid.List.Cell(r, 2).Value = \"beta\" & r\r\n  Next\r\nEnd Sub\r\n"
            u"Private Sub Grid_AfterCellEdit(Row, Col, Rsp, Cancel)\r\n"
            u"  App.LogError \"Grid\", \"Edited \" & Row & \",\" & Col & \" \" & Rsp\r\nEnd Sub\r\n"
            u"Private Sub Form_OnFkey(Fkey)\r\n"
            u"  If Fkey = 2 Then Grid.List.ScrollDown\r\n"
            u"  If Fkey = 3 Then Grid.List.ScrollUp\r\n"
            u"  If Fkey = 4 Then Grid.List.PageDown\r\n"
            u"  If Fkey = 5 Then Grid.List.PageUp\r\n"
            u"  Fkey = 0\r\nEnd Sub\r\n");
    // A grid of six rows whose after-edit handler changes the grid under the
    // move that committed the cell: an edit beginning "c" clears its rows, one
    // beginning "k" keeps two; F2 sets its row from the script, F3 pages down.
    db.Form(u"Shrink", appdb::DesignedFormRecord(u"Shrink", u"Shrink", {{14, u"Grid", u"", 100}}),
            u"Private Sub Form_Load()\r\n  Dim r\r\n"
            u"  For r = 1 To 6\r\n    Grid.List.Cell(r, 1).Value = \"alpha\" & r\r\n"
            u"    Grid.List.Cell(r, 2).Value = \"beta\" & r\r\n  Next\r\nEnd Sub\r\n"
            u"Private Sub Grid_AfterCellEdit(Row, Col, Rsp, Cancel)\r\n  Dim i\r\n"
            u"  App.LogError \"Grid\", \"Edited \" & Row & \",\" & Col & \" \" & Rsp\r\n"
            u"  If Left(Rsp, 1) = \"c\" Then Grid.List.Clear\r\n"
            u"  If Left(Rsp, 1) = \"k\" Then\r\n    For i = 1 To 4\r\n      Grid.List.RemoveItem 2\r\n    Next\r\n"
            u"  End If\r\nEnd Sub\r\n"
            u"Private Sub Form_OnFkey(Fkey)\r\n  If Fkey = 2 Then Grid.List.Index = 6\r\n"
            u"  If Fkey = 3 Then Grid.List.PageDown\r\n  Fkey = 0\r\nEnd Sub\r\n");
    // A grid of six rows whose after-edit handler answers and changes the
    // grid in one: an edit beginning "r" removes its own row, "u" the first
    // row, "z" clears the grid; each sets the response too.
    db.Form(u"Respond", appdb::DesignedFormRecord(u"Respond", u"Respond", {{14, u"Grid", u"", 100}}),
            u"Private Sub Form_Load()\r\n  Dim r\r\n"
            u"  For r = 1 To 6\r\n    Grid.List.Cell(r, 1).Value = \"alpha\" & r\r\n  Next\r\nEnd Sub\r\n"
            u"Private Sub Grid_AfterCellEdit(Row, Col, Rsp, Cancel)\r\n  Dim first\r\n  first = Left(Rsp, 1)\r\n"
            u"  Rsp = UCase(first)\r\n"
            u"  If first = \"r\" Then Grid.List.RemoveItem Row\r\n"
            u"  If first = \"u\" Then Grid.List.RemoveItem 0\r\n"
            u"  If first = \"z\" Then Grid.List.Clear\r\nEnd Sub\r\n");
    AddObjects(db);
    std::string error;
    ASSERT_TRUE(db.Build(&error)) << error;
    ASSERT_NO_FATAL_FAILURE(CreateEngine(m_engine, env));
    ASSERT_NO_FATAL_FAILURE(InitEngine(m_engine.Get()));
    m_sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    Advise(m_engine.Get(), m_sink->GetUnknown());
    for (int i = 0; i < 50 && !(env->m_bAppInitialised && env->m_pForms && *env->m_pForms->FormName()); ++i) Tick();
    ASSERT_TRUE(env->m_bAppInitialised);
  }
  void TearDown() override {
    if (m_engine) ShutDownAndDrain(m_engine.Get());
    m_engine.Reset();
    m_sink.Reset();
    for (int i = 0; i < 20; ++i) Tick(100);
    LeaveEngineWorld(m_cookie);
  }
  // What a fixture built on this one adds to the application.
  virtual void AddObjects(appdb::AppDbBuilder&) {}
  // Opens a form and lets the main loop settle its focus.
  void Open(const char16_t* name) {
    ASSERT_TRUE(env->m_pForms->LoadForm(name));
    env->OpenForm();
    env->m_pClient->Run();
    ASSERT_EQ(env->m_nCurrentPrompt, 1);
    ASSERT_EQ(env->m_nDisplayMode, 1);
  }
  // One record for the current screen through the main loop.
  void Input(Bytes record) { SendClientRecord(*env, std::move(record)); }
  // A grid's cell event (code 25) as the client sends it through the engine
  // object: sequence, a counter, prompt 1, row, column, whether the cell is
  // being edited.
  void CellEvent(BYTE row, BYTE column, bool editing) {
    const Bytes record = {ScreenWire::kReplyCellEvent, 0, env->ScreenState().Sequence(), 0, 0, 0, 1, 0, row, 0, column,
                          editing};
    SAFEARRAY* a = MakeArray(record);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(m_engine->SendData(kChanScreen, &a, &ok), S_OK);
    SafeArrayDestroy(a);
    for (int i = 0; i < 3; ++i) Tick(10);
  }
  static Bytes Chars(BYTE code, const std::string& text) { return CharsRecord(code, text); }
  static Bytes Key(bool special, BYTE key, bool shift = false) { return KeyRecord(special, key, shift); }
  CmPrompt& Prompt(LONG n) { return *env->m_pForms->GetPrompt(n); }
  std::string Edit(LONG n) { return Utf16ToUtf8(Prompt(n).EditText().GetText()); }
  std::string Field(LONG n) { return Utf16ToUtf8(env->m_pForms->GetFieldValue(n)); }
  // What the form's procedures logged, in order.
  std::vector<std::string> Heard() {
    std::vector<std::string> out;
    for (const std::string& line : LoggedErrors())
      if (line.rfind("KeyPress", 0) == 0 || line.rfind("Cursor", 0) == 0 || line.rfind("Fkey", 0) == 0 ||
          line.rfind("Menu", 0) == 0 || line.rfind("Scan", 0) == 0 || line.rfind("Search", 0) == 0 ||
          line.rfind("Click", 0) == 0 ||
          line == "Escape")
        out.push_back(line);
    return out;
  }

  CmEnvironment* env = nullptr;
  vx::ComPtr<IioMC> m_engine;
  vx::ComPtr<EventSink> m_sink;  // what the engine sends the client

 private:
  DWORD m_cookie = 0;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(InputEvents, KeyPressChangesOrTakesEachCharacterBeforeThePromptSeesIt) {
  Open(u"Entry");
  Input(Chars(23, "axc"));
  EXPECT_EQ(Edit(1), "bc");  // 'a' became 'b', 'x' was taken
  EXPECT_EQ(Heard(), (Lines{"KeyPress 97", "KeyPress 120", "KeyPress 99"}));
  Input(Key(false, '!'));  // made an Enter
  EXPECT_EQ(Field(1), "bc");
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  // The quantity has no KeyPress: its characters go in unchanged, the form hears nothing.
  Input(Chars(23, "x"));
  EXPECT_EQ(Edit(2), "x");
  EXPECT_EQ(Heard().size(), 4u);
}

TEST_F(InputEvents, OnCursorRenamesOrTakesACursorKey) {
  Open(u"Entry");
  Input(Chars(23, "pq"));
  Input(Key(true, 0x27));  // Right, renamed Home: the caret goes to the start
  Input(Chars(23, "z"));
  EXPECT_EQ(Edit(1), "zpq");
  Input(Key(true, 0x25));  // Left, taken by the script: the caret stays after "z"
  Input(Chars(23, "y"));
  EXPECT_EQ(Edit(1), "zypq");
  Input(Key(true, 0x09));  // Tab: on to the quantity
  ASSERT_EQ(env->m_nCurrentPrompt, 2);
  Input(Key(true, 0x28));  // Down, renamed Up: back to the code
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  // Each key is heard by KeyPress first; the quantity has none.
  EXPECT_EQ(Heard(), (Lines{"KeyPress 112", "KeyPress 113", "KeyPress 39", "Cursor R", "KeyPress 122", "KeyPress 37",
                            "Cursor L", "KeyPress 121", "KeyPress 9", "Cursor D"}));
}

TEST_F(InputEvents, FunctionKeysRunTheActionsOfTheApplicationsKeyTable) {
  struct Case {
    const char* name;
    BYTE fkey;  // 1 .. 16
    Lines heard;
    std::string field1, edit1;
    LONG focus;
  } cases[] = {
      {"F5 Submit is Enter", 5, {"Fkey 5", "KeyPress 13"}, "A", "A", 2},
      {"F4 made F5 by the script", 4, {"Fkey 4", "KeyPress 13"}, "A", "A", 2},
      {"F9 taken by KeyPress (its code is the x the script takes)", 9, {}, "", "A", 1},
      {"F6 the application's own action (names ignore case)", 6, {"Fkey 6", "Menu Inventory"}, "", "A", 1},
      {"F7 without an action", 7, {"Fkey 7"}, "", "A", 1},
      {"F8 Search (actions ignore case)", 8, {"Fkey 8", "Search A"}, "A-100", "A-100", 2},
      {"F10 Options: no value saved", 10, {"Fkey 10"}, "", "", 3},
      {"F11 Clear", 11, {"Fkey 11"}, "", "", 1},
      {"F12 made a key past F24", 12, {"Fkey 12"}, "", "A", 1},
      {"F2 not in the table", 2, {"Fkey 2"}, "", "A", 1},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Open(u"Entry");
    Input(Key(true, 'A'));  // a special key the table does not know: nothing typed
    Input(Chars(23, "A"));
    Input(Key(true, static_cast<BYTE>(0x6F + c.fkey)));
    Lines heard = Heard();
    // The KeyPress of the typed character, of the function key, then what the key did.
    ASSERT_GE(heard.size(), 3u) << c.name;
    EXPECT_EQ(heard[2], "KeyPress " + std::to_string(0x6F + c.fkey)) << c.name;
    EXPECT_EQ(Lines(heard.begin() + 3, heard.end()), c.heard) << c.name;
    EXPECT_EQ(Field(1), c.field1) << c.name;
    EXPECT_EQ(Edit(1), c.edit1) << c.name;
    EXPECT_EQ(env->m_nCurrentPrompt, c.focus) << c.name;
  }
}

TEST_F(InputEvents, FunctionKeysExitAndRefresh) {
  Open(u"Entry");
  Input(Key(true, 0x7C));  // F13 Exit: the form closes (back to the login form)
  EXPECT_EQ(Heard(), (Lines{"KeyPress 124", "Fkey 13"}));
  EXPECT_EQ(Utf16ToUtf8(env->m_pForms->FormName()), "VxLogin");
  Open(u"Entry");
  m_sink->packets.clear();
  Input(Key(true, 0x7D));  // F14 Refresh: the screen is sent again with its end record
  ASSERT_EQ(m_sink->packets.size(), 1u);
  const Bytes& p = m_sink->packets[0].second;
  EXPECT_TRUE(Contains(p, {'5', '2', 1})) << p.size();
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
}

TEST_F(InputEvents, AScanIsHeardOnceThenTypedWithoutKeyPress) {
  Open(u"Entry");
  Input(Chars(17, "x-47-11\r"));
  EXPECT_EQ(Heard(), (Lines{"Scan x-47-11|"}));
  EXPECT_EQ(Field(1), "x4711");  // KeyPress would have taken the x
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  // Without a terminator the data only fills the prompt.
  Input(Chars(17, "5"));
  EXPECT_EQ(Edit(2), "5");
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
}

TEST_F(InputEvents, SearchRecordsAndTheSearchCommand) {
  Open(u"Entry");
  Input(Chars(23, "B"));
  Input({19, 0, 0, 0, 2, 0, 1});  // cancelled by the script: nothing moves
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  EXPECT_EQ(Edit(1), "B");
  Input({19, 0, 0, 0, 2, 0, 2});  // not the prompt that has the focus: no search
  Input(Key(false, 8));
  Input(Chars(23, "A"));
  Input(Chars(11, "SEARCH"));  // the menu command, any case
  EXPECT_EQ(Field(1), "A-100");
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  EXPECT_EQ(Heard(), (Lines{"KeyPress 66", "Search B", "KeyPress 8", "KeyPress 65", "Menu SEARCH", "Search A"}));
}

TEST_F(InputEvents, MenuCommandsAreHeardByTheFormThenAct) {
  Open(u"Entry");
  Input(Chars(11, "Options"));
  EXPECT_EQ(env->m_nCurrentPrompt, 3);
  Input(Chars(11, "Whatever"));  // heard, nothing else
  EXPECT_EQ(env->m_nCurrentPrompt, 3);
  Input(Key(false, 27));  // Escape as a character
  EXPECT_EQ(Heard(), (Lines{"Menu Options", "Menu Whatever", "Escape"}));
}

TEST_F(InputEvents, ASignaturesStrokesAreStoredAsItsBytes) {
  Open(u"Sign");
  Bytes rec = {22, 0, 0, 0, 2, 0, 2, 0, 0, 0, 12};
  const Bytes strokes = {0, 40, 0, 20, 0, 1, 0, 2, 0, 30, 0, 10};
  rec.insert(rec.end(), strokes.begin(), strokes.end());
  Input(rec);
  CmPropValue v;
  ASSERT_TRUE(Prompt(2).GetProperty(PROP_SIGNATURE_DATA, 0, 0, v));
  EXPECT_EQ(ArrayBytes(v.GetArray()), strokes);
  // A block claiming more than the record holds is dropped whole.
  Input({22, 0, 0, 0, 2, 0, 2, 0, 0, 1, 0, 9});
  ASSERT_TRUE(Prompt(2).GetProperty(PROP_SIGNATURE_DATA, 0, 0, v));
  EXPECT_EQ(ArrayBytes(v.GetArray()), strokes);
}

// The rounds a form's procedures made, by the numbers they logged.
std::vector<int> Rounds() {
  std::vector<int> out;
  for (const std::string& line : LoggedErrors())
    if (line.rfind("round ", 0) == 0) out.push_back(std::stoi(line.substr(6)));
  return out;
}

TEST_F(InputEvents, ARunawayStopsAfterExactlyTwoHundredStepsOfOneRunAndTheNextRunGoesOn) {
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Spin"));
  env->OpenForm();
  // The user answers the box that tells of the runaway with OK.
  int boxes = 0;
  m_sink->onEcho = [&](const Bytes&) {
    if (env->m_nDisplayMode != CmMsgBox::kDisplayMode || boxes++ > 0) return;
    const Bytes ok = {12, 1, env->m_MsgBox.Sequence(), 0, 0, 0, 1, 0, 3};  // button 0 chosen
    env->m_ClientInput.WriteRaw(ok.data(), static_cast<LONG>(ok.size()));
  };
  env->m_pClient->Run();  // one runtime step: each round moves the focus to the code again
  m_sink->onEcho = nullptr;
  EXPECT_GE(boxes, 1);
  std::vector<int> rounds = Rounds();
  ASSERT_FALSE(rounds.empty());
  EXPECT_EQ(rounds.size(), 200u);
  EXPECT_EQ(rounds.back(), 200);
  EXPECT_TRUE(Logged("Runaway logic condition detected!"));  // the box, answered
  EXPECT_EQ(env->m_nDisplayMode, 1);
  EXPECT_TRUE(Logged("Runaway logic condition detected, current prompt is 1"));
  EXPECT_EQ(env->m_nPendingAction, kActCloseForm);
  EXPECT_EQ(env->m_nMainLoopDepth, 0);
  m_sink->packets.clear();
  // The next step starts its own count: it closes the form, opens the login
  // form and sends it.
  env->m_pClient->Run();
  EXPECT_EQ(Rounds().size(), 200u);
  EXPECT_EQ(Utf16ToUtf8(env->m_pForms->FormName()), "VxLogin");
  EXPECT_FALSE(m_sink->packets.empty());
  EXPECT_TRUE(env->m_bAppActive);

  // A form that settles after 150 rounds is no runaway.
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Settle"));
  env->OpenForm();
  env->m_pClient->Run();
  rounds = Rounds();
  EXPECT_EQ(rounds.back(), 150);
  EXPECT_EQ(Utf16ToUtf8(env->m_pForms->FormName()), "Settle");
  EXPECT_EQ(env->m_nPendingAction, kActNone);
}

TEST_F(InputEvents, AUserClickIsHeardByThePromptAndTheFormAndClickAndSkipHoldsBackAFarClick) {
  Open(u"Pick");
  Input({9, 0, 0, 0, 2, 0, 3});  // the button
  EXPECT_EQ(Heard(), (Lines{"Click Go", "Click 3"}));
  EXPECT_EQ(env->m_nCurrentPrompt, 1);  // a button takes no focus
  const Bytes clickFar = {3, 0, 0, 0, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  env->m_bClickAndSkip = true;
  Input(clickFar);  // two prompts past the next one, its field empty: held back
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  EXPECT_EQ(Heard().size(), 2u);
  env->m_pForms->SetFieldValue(4, u"kept");
  Input(clickFar);  // with a value it counts
  EXPECT_EQ(env->m_nCurrentPrompt, 4);
  EXPECT_EQ(Heard().back(), "Click 4");
  // A click the engine makes itself (a cell click) is no user's: the form hears nothing.
  Input({21, 0, 0, 0, 2, 0, 2, 0, 0, 0});
  EXPECT_EQ(Heard().size(), 3u);
}

TEST_F(InputEvents, TheMenuKeyShowsAndHidesTheMenuStrip) {
  Open(u"Entry");
  const bool before = env->m_pClient->MenuStripShown();
  m_sink->packets.clear();
  Input(Key(true, 0x12));
  EXPECT_EQ(env->m_pClient->MenuStripShown(), !before);
  ASSERT_EQ(m_sink->packets.size(), 1u);
  EXPECT_TRUE(Contains(m_sink->packets[0].second, {'k', BYTE(!before)}));
  Input(Key(true, 0x12));
  EXPECT_EQ(env->m_pClient->MenuStripShown(), before);
}

// The "Show Menu" key of the application's key table pressed on a pick list
// shows the strip on the client, and the list still answers the entry
// chosen; the next Menu key on the form knows the strip is shown.
TEST_F(InputEvents, ShowMenuOnAPickListShowsTheMenuStripOnTheClient) {
  Open(u"Choose");
  ASSERT_FALSE(env->m_pClient->MenuStripShown());
  m_sink->packets.clear();
  // The person presses F15 on the list, then Enter on the second row.
  bool answered = false;
  m_sink->onEcho = [&](const Bytes& p) {
    if (answered || p.size() < 5 || p[0] != 0x2F || p[3] != CmMenu::kRecordList) return;
    answered = true;
    for (BYTE key : {BYTE(0x7E), BYTE(13)}) {
      const Bytes answer = {ScreenWire::kReplyListEvent, 1, p[4], 0, 1, 0, 0, 0, key};
      env->m_ClientInput.WriteRaw(answer.data(), static_cast<LONG>(answer.size()));
    }
  };
  {
    vxtest::ClockDriver driver;  // the list's waits take their virtual time
    Input(Chars(23, "l"));
  }
  m_sink->onEcho = nullptr;
  EXPECT_TRUE(Logged("Chose K2"));
  EXPECT_TRUE(env->m_pClient->MenuStripShown());
  bool shown = false;
  for (const auto& [dest, p] : m_sink->packets)
    shown = shown || (dest == kChanScreen && Contains(p, {ScreenWire::kCmdBarShow, 1}));
  EXPECT_TRUE(shown);
  // The next Menu key on the form hides it again.
  m_sink->packets.clear();
  Input(Key(true, 0x12));
  EXPECT_FALSE(env->m_pClient->MenuStripShown());
  ASSERT_FALSE(m_sink->packets.empty());
  EXPECT_TRUE(Contains(m_sink->packets.back().second, {ScreenWire::kCmdBarShow, 0}));
}

TEST_F(InputEvents, ARecordIsTakenOnceWhenItsEventWaitsForTheClient) {
  Open(u"Ask");
  // The client answers the keyboard query on its channel.
  int asked = 0;
  m_sink->onEcho = [&](const Bytes& b) {
    if (b.size() < 4 || b[3] != CvbaSIP::kGetTypes || asked++ > 2) return;
    const Bytes answer = {CvbaSIP::kGetTypes, 0, 0, 0, 2, 'K', 0};
    CbyteBuf bytes;
    bytes.SetData(answer.data(), static_cast<LONG>(answer.size()));
    SAFEARRAY* reply = bytes.ToSafeArray();
    VARIANT_BOOL ok = VARIANT_FALSE;
    m_engine->SendData(6, &reply, &ok);
    SafeArrayDestroy(reply);
  };
  // The wait runs the main loop for the reply: it must not meet the record
  // being handled again.
  Input(Chars(23, "s"));
  m_sink->onEcho = nullptr;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Edit(1), "s");
  EXPECT_EQ(Heard(), (Lines{"KeyPress 115"}));
  EXPECT_EQ(env->m_ClientInput.GetLength(), 0);
  Input(Chars(23, "t"));
  EXPECT_EQ(Edit(1), "st");
}

// Records that come in one packet while the event of the first waits for the
// client (its OnScan or KeyPress asks the device, whose reply comes on a
// channel of its own): those behind stay queued until the event is over, then
// reach the form in order. Each scan is heard by OnScan, each key by
// KeyPress, once, and each field holds what was typed into it.
TEST_F(InputEvents, RecordsBehindAnEventThatWaitsForTheDeviceReachTheFormAfterItInOrder) {
  const struct {
    const char* name;
    std::vector<Bytes> packet;
    Lines heard;
    std::string code, qty;
    LONG prompt;  // where the focus is afterwards
  } cases[] = {
      {"two scans",
       {Chars(ScreenWire::kReplyText, "12\r"), Chars(ScreenWire::kReplyText, "4711\r")},
       {"Heard scan 12|", "Heard Code 12", "Heard scan 4711|", "Heard Qty 4711"},
       "12",
       "4711",
       3},
      {"a scan and the Enter behind it",
       {Chars(ScreenWire::kReplyText, "12"), Key(true, 0x0D)},
       {"Heard scan 12", "Heard key 13", "Heard Code 12"},
       "12",
       "",
       2},
      {"two characters", {Key(false, 't'), Key(false, 's')}, {"Heard key 116", "Heard key 115"}, "ts", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Open(u"Wait");
    int asked = 0;
    m_sink->onEcho = [&](const Bytes& b) {
      if (b.size() < 4 || b[0] != 0x2F || b[3] != CvbaSIP::kGetTypes) return;
      ++asked;
      const Bytes answer = {CvbaSIP::kGetTypes, 0, 0, 0, 2, 'K', 0};
      SAFEARRAY* reply = MakeArray(answer);
      VARIANT_BOOL ok = VARIANT_FALSE;
      m_engine->SendData(6, &reply, &ok);
      SafeArrayDestroy(reply);
    };
    // One packet through the engine object, as the client sends it; the
    // engine's own ticks take it in and run it.
    Bytes packet;
    for (Bytes record : c.packet) {
      record[2] = env->ScreenState().Sequence();
      packet.insert(packet.end(), record.begin(), record.end());
    }
    SAFEARRAY* a = MakeArray(packet);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(m_engine->SendData(kChanScreen, &a, &ok), S_OK);
    SafeArrayDestroy(a);
    for (int i = 0; i < 20; ++i) Tick();
    m_sink->onEcho = nullptr;
    Lines heard;
    for (const std::string& line : LoggedErrors())
      if (line.rfind("Heard ", 0) == 0) heard.push_back(line);
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(asked, static_cast<int>(std::count_if(c.heard.begin(), c.heard.end(), [](const std::string& l) {
                return l.rfind("Heard scan", 0) == 0 || l.rfind("Heard key", 0) == 0;
              })));
    EXPECT_EQ(Edit(1), c.code);
    EXPECT_EQ(Edit(2), c.qty);
    EXPECT_EQ(env->m_nCurrentPrompt, c.prompt);
    EXPECT_EQ(env->m_ClientInput.GetLength(), 0);
  }
}

TEST_F(InputEvents, ASpecialKeyOutsideSixteenBitsIsNoKey) {
  Open(u"Entry");
  for (LONG key : {LONG(0x7FFFFFFF), LONG(-1), LONG(0x10000)}) {
    Bytes b = {14, 0, 0, 0, 2, 1, 0};
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<BYTE>(key >> shift));
    Input(b);
  }
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  EXPECT_EQ(Edit(1), "");
}

// The client reports a row the user picked on a list (a field value of the
// selection kind): each kind of list takes the row and its OnRowColChange
// hears of it once, with the 1-based row and column; the same row again is
// no move. A row the client moved itself (a row and column change) is heard
// of the same way.
TEST_F(InputEvents, ARowPickedOnTheClientFiresOnRowColChangeOnceForEachKindOfList) {
  Open(u"Lists");
  auto pick = [&](BYTE prompt, BYTE row) { Input({1, 0, 0, 0, 2, 0, prompt, 2, 0, row, 0, 0}); };
  const char* names[] = {"Pick", "View", "Combo", "Multi"};
  for (BYTE n = 1; n <= 4; ++n) {
    pick(n, 2);
    pick(n, 2);
    EXPECT_EQ(Field(n), "c") << names[n - 1];
  }
  // The client's own row and column change (code 7) is a move with events too.
  auto move = [&](BYTE prompt, BYTE row) { Input({7, 0, 0, 0, prompt, 0, row, 0, 0, 0, 0, 0, 0}); };
  for (BYTE n = 1; n <= 4; ++n) {
    move(n, 1);
    move(n, 1);
    EXPECT_EQ(Field(n), "b") << names[n - 1];
  }
  std::vector<std::string> heard;
  for (const std::string& line : LoggedErrors())
    if (line.rfind("Row ", 0) == 0) heard.push_back(line);
  EXPECT_EQ(heard, (Lines{"Row Pick 3,1", "Row View 3,1", "Row Combo 3,1", "Row Multi 3,1", "Row Pick 2,1",
                          "Row View 2,1", "Row Combo 2,1", "Row Multi 2,1"}));
}

// Clear empties the prompt's value, not only what is being edited, and puts a
// list back on its first row.
TEST_F(InputEvents, ClearEmptiesTheStoredValueOfATextBoxAndResetsAList) {
  Open(u"Entry");
  Input(Chars(23, "bc"));
  Input(Key(true, 0x0D));
  ASSERT_EQ(Field(1), "bc");
  ASSERT_EQ(env->m_nCurrentPrompt, 2);
  Input({2, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // a tap back on the code
  ASSERT_EQ(env->m_nCurrentPrompt, 1);
  ASSERT_EQ(Edit(1), "bc");
  Input(Key(true, 0x0C));
  EXPECT_EQ(Edit(1), "");
  EXPECT_EQ(Field(1), "");

  Open(u"Lists");
  Input({1, 0, 0, 0, 2, 0, 1, 2, 0, 2, 0, 0});  // the third row picked on the list box
  ASSERT_EQ(Field(1), "c");
  Input(Key(true, 0x0C));
  EXPECT_EQ(Field(1), "a");
}

// A box set from code clicks unless the script asked the System object for
// quiet; a box the user ticks on the client always clicks.
TEST_F(InputEvents, ACheckBoxSetFromCodeClicksUnlessCheckBoxNoClickFromCodeIsOn) {
  Open(u"Boxes");
  auto clicks = [] {
    int n = 0;
    for (const std::string& line : LoggedErrors()) n += line == "Box click 2";
    return n;
  };
  Input(Chars(23, "c"));
  EXPECT_EQ(Field(2), "1");
  EXPECT_EQ(clicks(), 1);
  Input(Chars(23, "qc"));
  EXPECT_EQ(Field(2), "0");
  EXPECT_EQ(clicks(), 1);
  // The user's tick reported by the client (a field value of the check kind).
  Input({1, 0, 0, 0, 2, 0, 2, 8, 1});
  EXPECT_EQ(Field(2), "1");
  EXPECT_EQ(clicks(), 2);
}

// A strip the script built survives the client's Refresh: the rebuilt screen
// carries the script's items, not the application's default strip, and the
// screen left for the form is the strip's height shorter.
TEST_F(InputEvents, AScriptBuiltMenuStripSurvivesTheClientsRefresh) {
  Open(u"Strip");
  m_sink->packets.clear();
  Input(Chars(11, "Refresh"));
  const Bytes strip = {0x69, 0x68, 0, 0, 0, 0, 0, 5, 'S', 'a', 'v', 'e', 0, 0, 0, 0, 5, 'K', 'e', 'e', 'p', 0,
                       0, 0, 0, 5, 'd', 'i', 's', 'k', 0, 0x6B, 1};
  const Bytes fallback = {0x68, 0, 0, 0, 0, 0, 3, 'G', 'o', 0};
  int carried = 0;
  for (const auto& [dest, packet] : m_sink->packets) {
    carried += Contains(packet, strip);
    EXPECT_FALSE(Contains(packet, fallback));
  }
  EXPECT_EQ(carried, 1);
  Input(Chars(23, "x"));
  EXPECT_TRUE(Logged("Strip items 1"));
  LONG width = 0, height = 0;
  CmFormScreen& screen = env->m_pForms->Screen();
  screen.GetScreenSize(width, height);
  const LONG stripHeight = screen.GetTheme().GetLong(THM_STRIP_HEIGHT);
  EXPECT_GT(stripHeight, 0);
  EXPECT_EQ(height, env->m_nScreenHeight - stripHeight);
}

// The application's display theme ("Standard", EnvProps group 59): form
// colours red (0x0000FF) and blue (0xFF0000) with a diagonal fill, form font
// 12 bold, a background image "Logo", and a menu strip 50 pixels high.
const char16_t* kStandardTheme =
    u"\x04\x04" u"FF\x01" u"FF0000\x01" u"4\x01" u"12\x01" u"2\x01\x01\x01" u"Logo"
    u"\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04\x04"
    u"\x01\x01\x01\x01\x01\x01" u"50";

class ThemedSession : public InputEvents {
 protected:
  void AddObjects(appdb::AppDbBuilder& db) override { db.Object(kObjThemes, u"Standard", kStandardTheme); }
};

// The theme the application names reaches the client unchanged in the session
// records of a rebuilt screen, and shapes the engine's screen: the strip the
// form's script shows takes the theme's height off the screen, and prompts
// without a font of their own take the theme's form font. The engine draws
// no background, so it fetches no image for it.
TEST_F(ThemedSession, TheApplicationsThemeTravelsUnchangedAndShapesTheScreen) {
  Open(u"Strip");
  m_sink->packets.clear();
  Input(Chars(11, "Refresh"));
  const std::string record = Utf16ToUtf8(kStandardTheme);
  const uint32_t length = static_cast<uint32_t>(record.size() + 1);
  Bytes want = {0x9A, 5, static_cast<BYTE>(length >> 24), static_cast<BYTE>(length >> 16),
                static_cast<BYTE>(length >> 8), static_cast<BYTE>(length)};
  want.insert(want.end(), record.begin(), record.end());
  want.push_back(0);
  int carried = 0;
  for (const auto& [dest, packet] : m_sink->packets) carried += Contains(packet, want);
  EXPECT_EQ(carried, 1);
  CmFormScreen& screen = env->m_pForms->Screen();
  CmTheme& theme = screen.GetTheme();
  EXPECT_EQ(theme.GetColor(THM_FORM_BACKCOLOR1), 0xFFu);
  EXPECT_EQ(theme.GetValue(THM_FORM_BACKFILL), GRADFILL_DIAG_RIGHT);
  EXPECT_EQ(theme.GetLong(THM_STRIP_HEIGHT), 50);
  LONG width = 0, height = 0;
  screen.GetScreenSize(width, height);
  EXPECT_EQ(height, env->m_nScreenHeight - 50);
  const CmThemeFont* font = Prompt(1).FieldBlock().font;
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->size, 12);
  EXPECT_EQ(font->style, FONT_BOLD);
  EXPECT_FALSE(theme.HasBackgroundImage());
  EXPECT_EQ(theme.GetBackgroundBitmap(), nullptr);
}

// Characters and keys given as values (by the App object and menu commands)
// take the road of typed ones: a number is the code, a text its first
// character; a plain key code is a special key.
TEST_F(InputEvents, CharactersAndKeysGivenAsValuesTakeTheRoadOfTypedOnes) {
  Open(u"Entry");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"pq");
  EXPECT_TRUE(env->ProcessCharV(v));
  VariantClear(&v);
  v.vt = VT_I4;
  v.lVal = 'a';  // KeyPress makes it a 'b'
  EXPECT_TRUE(env->ProcessCharV(v));
  EXPECT_EQ(Edit(1), "pb");
  const struct {
    VARTYPE vt;
    LONG number;
  } refused[] = {{VT_BSTR, 0}, {VT_I4, -1}, {VT_I4, 0x10000}, {VT_EMPTY, 0}};
  for (const auto& r : refused) {
    v.vt = r.vt;
    if (r.vt == VT_BSTR) v.bstrVal = SysAllocString(u"");
    else v.lVal = r.number;
    EXPECT_FALSE(env->ProcessCharV(v)) << r.vt << " " << r.number;
    VariantClear(&v);
  }
  EXPECT_EQ(Edit(1), "pb");
  v.vt = VT_I4;
  v.lVal = 0x09;  // Tab
  EXPECT_TRUE(env->ProcessKeyV(v, false));
  env->m_pClient->Run();
  EXPECT_EQ(env->m_nCurrentPrompt, 2);
  v.lVal = 0x10009;  // with shift: back
  EXPECT_TRUE(env->ProcessKeyV(v, true));
  env->m_pClient->Run();
  EXPECT_EQ(env->m_nCurrentPrompt, 1);
  v.lVal = 0x20000;
  EXPECT_FALSE(env->ProcessKeyV(v, false));
}

// ---- The data grid ----------------------------------------------------------------------

namespace {
std::vector<std::string> Edits() {
  std::vector<std::string> out;
  for (const std::string& line : LoggedErrors())
    if (line.rfind("Edited", 0) == 0) out.push_back(line);
  return out;
}
}  // namespace

// Enter starts editing the cell; the Delete key takes the character at the
// caret, or the selection that Shift with an arrow made.
TEST_F(InputEvents, DeleteAndShiftedArrowsEditTheGridsCell) {
  Open(u"Sheet");
  Input(Key(false, 13));
  ASSERT_TRUE(Prompt(1).GetPropertyLong(PROP_CELL_EDITMODE, 1, 1));
  Input(Key(true, 0x2E));  // Delete at the caret
  EXPECT_EQ(Edit(1), "lpha1");
  Input(Key(true, 0x27, true));  // Shift Right, twice: "lp" selected
  Input(Key(true, 0x27, true));
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_TEXT_SELSTART, 0, 0) & 0xFFFF, 0);
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_TEXT_SELEND, 0, 0) & 0xFFFF, 2);
  Input(Key(true, 0x2E));
  EXPECT_EQ(Edit(1), "ha1");
  CmPropValue v;
  ASSERT_TRUE(Prompt(1).GetProperty(PROP_CELL_VALUE, 1, 1, v));
  EXPECT_EQ(Utf16ToUtf8(v.GetText()), "ha1");
  Input(Key(true, 0x27));  // Right alone moves the caret, the selection with it
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_TEXT_SELSTART, 0, 0) & 0xFFFF, 1);
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_TEXT_SELEND, 0, 0) & 0xFFFF, 1);
}

// The list's page and scroll members move the current cell as the keys do:
// a cell being edited is committed first, and the script hears of it.
TEST_F(InputEvents, TheGridsPageAndScrollMembersCommitTheEditedCell) {
  Open(u"Sheet");
  Input(Key(false, 13));
  Input(Chars(ScreenWire::kReplyTypeAhead, "x"));

  Input(Key(true, 0x71));  // F2: ScrollDown
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), 1);
  Input(Key(true, 0x72));  // F3: ScrollUp
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), 0);
  Input(Key(true, 0x73));  // F4: PageDown
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), 2);
  Input(Key(true, 0x74));  // F5: PageUp
  EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), 0);
  // The cell's row and column as the event gives them, counted from 0.
  EXPECT_EQ(Edits(), (Lines{"Edited 0,0 xalpha1", "Edited 1,0 alpha2", "Edited 0,0 xalpha1", "Edited 2,0 alpha3"}));
}

// The client's end of an edit comes again (its packet went twice) while the
// user edits another cell, whichever way that edit began: the keys moved the
// current cell there and Enter began it, or the client reported it begun
// without moving the current cell first. The edit under way goes on, its own
// end ends it, and the script hears of each cell's edit once.
TEST_F(InputEvents, AResentEndOfEditForAnotherCellLeavesTheEditUnderWay) {
  const struct {
    const char* name;
    std::function<void()> beginOneOne;
  } roads[] = {
      {"the keys move to 1,1 and Enter begins its edit",
       [&] {
         Input(Key(true, 0x28));
         Input(Key(true, 0x27));
         Input(Key(false, 13));
       }},
      {"the client reports the edit of 1,1 begun, the current cell staying 0,0", [&] { CellEvent(1, 1, true); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    TearDown();
    SetUp();
    Open(u"Sheet");
    auto& grid = static_cast<CmPromptDataGrid&>(Prompt(1));
    Input(Key(false, 13));  // editing 0,0
    CellEvent(0, 0, false);
    ASSERT_FALSE(grid.IsEditing());
    road.beginOneOne();
    ASSERT_TRUE(grid.IsEditing());
    CellEvent(0, 0, false);  // the first end again
    EXPECT_TRUE(grid.IsEditing());
    CellEvent(1, 1, false);
    EXPECT_FALSE(grid.IsEditing());
    EXPECT_EQ(Edits(), (Lines{"Edited 0,0 alpha1", "Edited 1,1 beta2"}));
  }
}

// The client reports the edit of 1,1 begun while the current cell stays on
// 0,0, and that edit then ends by another road than the client's end: Enter
// toggles it off, or Clear takes the grid back to its first cell. The next
// edit, begun with Enter on the current cell 0,0, is the edited cell: its end
// ends it and the script hears of it, instead of the end being taken for a
// resent one because 1,1 was still held for begun.
TEST_F(InputEvents, AnEditBegunByTheClientAndEndedOtherwiseLeavesTheNextEndItsOwn) {
  const struct {
    const char* name;
    Bytes ends;  // ends the edit of 1,1 without the client's end
  } roads[] = {
      {"Enter toggles the edit off", Key(false, 13)},
      {"Clear takes the grid back to its first cell", Key(true, 0x0C)},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    TearDown();
    SetUp();
    Open(u"Sheet");
    auto& grid = static_cast<CmPromptDataGrid&>(Prompt(1));
    CellEvent(1, 1, true);
    ASSERT_TRUE(grid.IsEditing());
    Input(road.ends);
    ASSERT_FALSE(grid.IsEditing());
    ASSERT_EQ(grid.GetCurrentRow(), 0);
    ASSERT_EQ(grid.GetCurrentColumn(), 0);
    Input(Key(false, 13));  // editing 0,0
    ASSERT_TRUE(grid.IsEditing());
    CellEvent(0, 0, false);
    EXPECT_FALSE(grid.IsEditing());
    EXPECT_EQ(Edits(), (Lines{"Edited 0,0 alpha1"}));
  }
}

// An after-edit handler that clears the grid or removes rows under the move
// that committed the cell: the move ends on a row the grid still has (the
// engine's thread never spins on a row it cannot reach), and the grid stays
// as the handler left it.
TEST_F(InputEvents, AGridWhoseAfterEditHandlerShrinksItEndsTheMoveOnARowItHas) {
  // Taps: row 6 of the first column, and the second column of the fourth row.
  auto tap = [](BYTE row, BYTE column) -> Bytes {
    return {ScreenWire::kReplyClick, 0, 0, 0, 2, 0, 1, 0, row, 0, column, 0, 0, 0, 0, 0};
  };
  const struct {
    const char* move;
    Bytes input;
    int columnAfter;
  } moves[] = {
      {"a tap on a later row", tap(5, 0), 0},
      {"a tap on another column", tap(3, 1), 1},
      {"List.Index from F2", Key(true, 0x71), 0},
      {"List.PageDown from F3", Key(true, 0x72), 0},
  };
  const struct {
    const char* typed;
    LONG rowsLeft, rowAfter;
  } handlers[] = {{"c", 0, 0}, {"k", 2, 1}};
  for (const auto& move : moves) {
    for (const auto& handler : handlers) {
      SCOPED_TRACE(std::string(move.move) + " after an edit that leaves " + std::to_string(handler.rowsLeft) + " rows");
      TearDown();
      SetUp();
      Open(u"Shrink");
      for (int i = 0; i < 3; ++i) Input(Key(true, 0x28));  // on to the fourth row
      ASSERT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), 3);
      Input(Key(false, 13));
      Input(Chars(ScreenWire::kReplyTypeAhead, handler.typed));
      {
        vxtest::HangGuard guard(std::string("the grid's move: ") + move.move);
        Input(move.input);
      }
      EXPECT_EQ(Edits(), Lines{std::string("Edited 3,0 ") + handler.typed + "alpha4"});
      EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_COUNT, 0, 0), handler.rowsLeft);
      EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_ROWINDEX, 0, 0), handler.rowAfter);
      EXPECT_EQ(Prompt(1).GetPropertyLong(PROP_LIST_COLINDEX, 0, 0), move.columnAfter);
      // The value is the cell the move ended on (none on a grid without rows).
      CmPropValue cell;
      const bool hasCell = Prompt(1).GetProperty(PROP_CELL_VALUE, move.columnAfter + 1, handler.rowAfter + 1, cell);
      EXPECT_EQ(hasCell, handler.rowsLeft > 0);
      EXPECT_EQ(Field(1), hasCell ? Utf16ToUtf8(cell.GetText()) : "");
    }
  }
}

// The after-edit handler's response belongs to the row that was edited: when
// the handler removes rows above it, the response follows the row; when it
// removes the row itself or clears the grid, the response goes with the row
// (no other row's cell is overwritten, no row comes back). Both roads that
// commit a cell: the client's report that the edit ended (which also ends
// the grid's editing), and a tap on another cell.
TEST_F(InputEvents, AnAfterEditResponseGoesToItsRowOrGoesWithIt) {
  const struct {
    const char* road;
    Bytes input;
    bool editingAfter;
  } roads[] = {
      // Code 25: sequence, counter, prompt 1, row 3, column 0, editing no more.
      {"the client's end of the edit", {ScreenWire::kReplyCellEvent, 0, 0, 0, 0, 0, 1, 0, 3, 0, 0, 0}, false},
      // A tap on the first row's cell.
      {"a tap", {ScreenWire::kReplyClick, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  const struct {
    const char* typed;
    Lines rows;
  } handlers[] = {
      {"r", {"alpha1", "alpha2", "alpha3", "alpha5", "alpha6"}},
      {"u", {"alpha2", "alpha3", "U", "alpha5", "alpha6"}},
      {"z", {}},
  };
  for (const auto& road : roads) {
    for (const auto& handler : handlers) {
      SCOPED_TRACE(std::string(road.road) + ", the edit beginning " + handler.typed);
      TearDown();
      SetUp();
      Open(u"Respond");
      for (int i = 0; i < 3; ++i) Input(Key(true, 0x28));  // on to the fourth row
      Input(Key(false, 13));
      Input(Chars(ScreenWire::kReplyTypeAhead, handler.typed));
      Input(road.input);
      Lines rows;
      CmPropValue cell;
      for (int r = 1; Prompt(1).GetProperty(PROP_CELL_VALUE, 1, r, cell); ++r) rows.push_back(Utf16ToUtf8(cell.GetText()));
      EXPECT_EQ(rows, handler.rows);
      EXPECT_EQ(static_cast<CmPromptDataGrid&>(Prompt(1)).IsEditing(), road.editingAfter);
    }
  }
}
