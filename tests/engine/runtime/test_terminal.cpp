// A character terminal's session as its user sees it: the engine runs whole
// (started by its ticks on the virtual clock), what it sends goes to a real
// terminal emulator without the packet envelope, as the terminal server hands
// it on, and the emulator's screen is compared cell by cell with what the
// forms, prompts, lists and boxes draw. Characters and keys go in as the
// client's input records.
#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptListBox.h"
#include "engine/script/CvbaObject.h"
#include "engine/script/EnvExtensions.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/ClockDriver.h"
#include "tests/support/TerminalEmulator.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace enginetest;
using ScreenWire::kReplyListEvent;
using ScreenWire::kReplyMsgBox;
using ScreenWire::kReplyTerminalText;
using ScreenWire::kReplyTypeAhead;

namespace {

constexpr int kColumns = 20, kRows = 16;  // the default forms' terminal layout

std::string Pad(const std::string& s) { return (s + std::string(kColumns, ' ')).substr(0, kColumns); }

// A screen as rows of text, the rows not given blank.
std::vector<std::string> ScreenOf(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (int r = 0; r < kRows; ++r) out.push_back(Pad(r < static_cast<int>(rows.size()) ? rows[r] : ""));
  return out;
}

// A design block of a terminal layout, in cells (8 pixels a column, 22 a row).
std::u16string Cells(int column, int row, int columns, int rows) {
  return appdb::DesignBlock(column * 8L, row * 22L, columns * 8L, rows * 22L, u"FFFFFF");
}
std::u16string Join(const std::vector<std::u16string>& parts, char16_t mark) {
  std::u16string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? std::u16string(1, mark) : u"") + parts[i];
  return out;
}

// A prompt of a terminal form: its definition values after type, id and
// number; its label (none when 0 wide) and field in cells; the values of its
// type's design.
struct Placed {
  int type;
  std::u16string name, label;
  std::vector<std::u16string> definition;
  int labelColumn, row, labelWidth, fieldColumn, fieldRow, fieldWidth, fieldHeight;
  std::vector<std::u16string> design;
};

// A form with one terminal layout of the screen's size, a field per prompt.
std::u16string TerminalForm(const std::u16string& title, const std::vector<Placed>& prompts) {
  std::vector<std::u16string> groups;
  groups.push_back(Join({title, title}, u'\x01'));
  std::vector<std::u16string> fields;
  for (size_t i = 0; i < prompts.size(); ++i)
    fields.push_back(Join({u"0", Utf8ToUtf16(std::to_string(i + 1)), prompts[i].name}, u'\x02'));
  groups.push_back(Join(fields, u'\x01'));
  groups.push_back(Join({u"Terminal", u"0", u"20", u"16", u"0", u"0"}, u'\x02'));
  groups.push_back(Join({Join({u"0", u"Form", u"0"}, u'\x02'),
                         Join({u"1", u"1", u"0", Cells(0, 0, kColumns, 1), title, Cells(0, 0, kColumns, kRows), u"",
                               u"0", u"0", u"", u"160", u"352", u"0"},
                              u'\x02')},
                        u'\x01'));
  for (size_t i = 0; i < prompts.size(); ++i) {
    const Placed& p = prompts[i];
    std::vector<std::u16string> def = {Utf8ToUtf16(std::to_string(p.type)), p.name, Utf8ToUtf16(std::to_string(i + 1))};
    def.insert(def.end(), p.definition.begin(), p.definition.end());
    // A label width of 0: a type without a label block (a button, a frame).
    std::vector<std::u16string> design = {u"1", u"1", u"0"};
    if (p.labelWidth > 0) design.insert(design.end(), {Cells(p.labelColumn, p.row, p.labelWidth, 1), p.label});
    design.insert(design.end(), {Cells(p.fieldColumn, p.fieldRow, p.fieldWidth, p.fieldHeight), u"", u"0"});
    design.insert(design.end(), p.design.begin(), p.design.end());
    groups.push_back(Join({Join(def, u'\x02'), Join(design, u'\x02')}, u'\x01'));
  }
  return Join(groups, u'\x04');
}

// The engine started for a terminal of 20 columns and 16 rows; everything it
// sends reaches the emulator.
struct TerminalSession {
  explicit TerminalSession(appdb::AppDbBuilder& db) {
    EXPECT_TRUE(db.Build());
    EXPECT_EQ(vexloenv::CreateEngineObject(nullptr, IID_IioMC, e.PutVoid()), S_OK);
    sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    sink->width = kColumns;
    sink->height = kRows;
    sink->onEcho = [this](const Bytes& packet) {
      Show(packet);
      if (user) user();
    };
    Advise(e.Get(), sink->GetUnknown());
    VARIANT_BOOL ok = VARIANT_FALSE;
    e->Init(0, 0, &ok);
    // The client met at the start is a character terminal (as a host session
    // reports it): the application starts for it.
    for (int i = 0; i < 50 && Env().m_nPendingAction != kActStartApplication; ++i) Tick(1);
    Env().m_nClientKind = kClientTerminal;
    Env().m_bClientActive = true;
    Settle();
  }
  ~TerminalSession() { EXPECT_TRUE(ShutDownAndDrain(e.Get())); }
  CmEnvironment& Env() { return *EnvironmentOf(e.Get()); }
  // The terminal server takes the packet envelope off; raw sends go as they are.
  void Show(const Bytes& packet) {
    if (packet.size() >= 3 && packet[0] == 0x2F)
      terminal.Feed(Bytes(packet.begin() + 3, packet.end()));
    else
      terminal.Feed(packet);
  }
  void Settle() { Tick(3); }
  void Type(const std::string& text) { Input(CharsRecord(kReplyTypeAhead, text)); }
  void Key(BYTE key, bool special = true) { Input(KeyRecord(special, key)); }
  void Input(const Bytes& record) {
    SendClientRecord(Env(), record);
    Settle();
  }
  // Queued for the loop that runs next (a pick list's or a box's wait); the
  // answers to a pick list or a box carry its counter, others the screen's.
  void Answer(Bytes record) {
    const bool shown = record[0] == kReplyListEvent || record[0] == kReplyMsgBox || record[0] == kReplyTerminalText;
    record[2] = shown ? Env().ShownCounter() : Env().ScreenState().Sequence();
    Env().m_ClientInput.WriteRaw(record.data(), static_cast<LONG>(record.size()));
  }
  std::vector<std::string> Screen() { return terminal.Rows(); }
  std::pair<int, int> Cursor() { return terminal.Cursor(); }

  vx::ComPtr<IioMC> e;
  vx::ComPtr<EventSink> sink;
  vxtest::TerminalEmulator terminal{kRows, kColumns};
  // Looks at the screen after every packet, as a person at the terminal does.
  std::function<void()> user;
};

// The engine's world, with the Basic engine for the forms' scripts.
class Terminal : public EngineWorldTest {};

}  // namespace

// The login form of the default forms, typed into, then the menu.
TEST_F(Terminal, TheLoginFormIsDrawnTypedIntoAndLeadsToTheMenu) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Stock", u"Stock count"}, {u"Other", u"Other"}});
  TerminalSession s(db);
  // The title fills row 0; each label is padded to its width, each text box
  // to its width, the current one in inverse video with the cursor in it.
  EXPECT_EQ(s.Screen(), ScreenOf({"Vexlo Login", "", "User", "", "Password"}));
  EXPECT_EQ(s.terminal.Attributes(2), std::string(9, '.') + std::string(11, 'r'));
  EXPECT_EQ(s.terminal.Attributes(4), std::string(20, '.'));
  EXPECT_EQ(s.Cursor(), std::make_pair(2, 9));

  s.Type("ann");
  EXPECT_EQ(s.Screen(), ScreenOf({"Vexlo Login", "", "User     ann", "", "Password"}));
  EXPECT_EQ(s.Cursor(), std::make_pair(2, 12));
  s.Key(9);  // Tab: on to the password, which now shows the focus
  EXPECT_EQ(s.terminal.Attributes(2), std::string(20, '.'));
  EXPECT_EQ(s.terminal.Attributes(4), std::string(9, '.') + std::string(11, 'r'));
  EXPECT_EQ(s.Cursor(), std::make_pair(4, 9));
  s.Type("secret");
  EXPECT_EQ(s.Screen(), ScreenOf({"Vexlo Login", "", "User     ann", "", "Password ******"}));
  s.Key(13, false);  // Enter signs in: the menu
  EXPECT_EQ(std::u16string(s.Env().m_strUserId.GetText()), u"ann");
  const std::vector<std::string> menu = s.Screen();
  EXPECT_EQ(menu[0], Pad("Main Menu"));
  EXPECT_EQ(menu[2], Pad("Stock count"));
  EXPECT_EQ(menu[3], Pad("Other"));
  EXPECT_EQ(s.terminal.Attributes(2), std::string(20, 'r'));
  EXPECT_EQ(s.Cursor(), std::make_pair(2, 0));
}

namespace {

// The list box's design: no heading, the row selector on, no columns of its own.
const std::vector<std::u16string> kPlainList = {u"-1", u"1", u"0", u"-1", u"0", u"1", u"1", u"1", u"1", u"0", u"1", u"-1", u"0", u"0"};

// Stock: a text box, a list of six fruits four lines high, a check box.
std::u16string StockForm() {
  return TerminalForm(u"Stock", {{1, u"Item", u"Item", {}, 0, 2, 6, 6, 2, 10, 1, {}},
                                 {3, u"Lines", u"Lines", {u"a|Apple\x03" u"b|Banana\x03" u"c|Cherry\x03" u"d|Date\x03" u"e|Elder\x03" u"f|Fig", u"0"}, 0, 3, 20, 0, 4, 12, 4, kPlainList},
                                 {7, u"Ok", u"Ok", {u"0", u"1"}, 4, 9, 10, 0, 9, 3, 1, {}}});
}

// Signed in as ann, the menu's first entry chosen (the Stock form in the tests below).
void OpenTheMenusFirstEntry(TerminalSession& s) {
  s.Type("ann");
  s.Key(9);
  s.Type("secret");
  s.Key(13, false);
  s.Key(13, false);  // the menu's first entry
}

// The form "Long", the menu's one entry, with the list field `list` and its
// script, opened by the user; `walk` then plays the keys.
void OpenListForm(const Placed& list, const std::u16string& script, const std::function<void(TerminalSession&)>& walk) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Long", u"Long"}});
  db.Form(u"Long", TerminalForm(u"Long", {list}), script);
  TerminalSession s(db);
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Long");
  walk(s);
}

appdb::AppDbBuilder& StockDb(appdb::AppDbBuilder& db) {
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Stock", u"Stock count"}, {u"Other", u"Other"}});
  db.Form(u"Stock", StockForm());
  return db;
}

}  // namespace

// A form with a text box, a list and a check box: drawn whole when it opens,
// then only what each key changes.
TEST_F(Terminal, AFormsTextBoxListAndCheckBoxAnswerTheKeys) {
  appdb::AppDbBuilder db;
  TerminalSession s(StockDb(db));
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Stock");
  const std::vector<std::string> opened = ScreenOf({"Stock", "", "Item", "Lines", "a Apple", "b Banana", "c Cherry",
                                                    "d Date", "", "[ ] Ok"});
  EXPECT_EQ(s.Screen(), opened);
  EXPECT_EQ(s.terminal.Attributes(2), std::string(6, '.') + std::string(10, 'r') + std::string(4, '.'));
  EXPECT_EQ(s.Cursor(), std::make_pair(2, 6));

  s.Type("pear");
  s.Key(13, false);  // on to the list: its first row lit, the cursor on it
  EXPECT_EQ(s.Screen()[2], Pad("Item  pear"));
  EXPECT_EQ(s.terminal.Attributes(2), std::string(20, '.'));
  EXPECT_EQ(s.terminal.Attributes(4), std::string(12, 'r') + std::string(8, '.'));
  EXPECT_EQ(s.Cursor(), std::make_pair(4, 0));

  s.Key(0x28);  // Down: the light moves to the second row
  EXPECT_EQ(s.terminal.Attributes(4), std::string(20, '.'));
  EXPECT_EQ(s.terminal.Attributes(5), std::string(12, 'r') + std::string(8, '.'));
  EXPECT_EQ(s.Cursor(), std::make_pair(5, 0));
  s.Key(0x23);  // End: the list scrolls so that its last row is at the bottom
  EXPECT_EQ(s.Screen(), ScreenOf({"Stock", "", "Item  pear", "Lines", "c Cherry", "d Date", "e Elder", "f Fig", "",
                                  "[ ] Ok"}));
  EXPECT_EQ(s.terminal.Attributes(7), std::string(12, 'r') + std::string(8, '.'));
  EXPECT_EQ(std::u16string(s.Env().m_pForms->GetFieldValue(2)), u"f\x03" u"Fig");

  s.Key(13, false);  // on to the check box; a blank ticks it
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
  s.Type(" ");
  EXPECT_EQ(s.Screen()[9], Pad("[x] Ok"));
  EXPECT_EQ(s.terminal.Attributes(9), ".r" + std::string(18, '.'));
  EXPECT_EQ(s.Cursor(), std::make_pair(9, 1));
}


namespace {

// What the user waits to see on the screen before answering, the answer, and
// the screen (characters and attributes) as it was when the user answered.
struct Seen {
  std::vector<std::string> screen, attributes;
  std::pair<int, int> cursor{-1, -1};
};
struct Step {
  std::function<bool(TerminalSession&)> ready;
  Bytes answer;
  Seen seen{};
  // What the user does in place of answering (something that comes from elsewhere meanwhile).
  std::function<void(TerminalSession&)> act{};
};

// The terminal's answers while a pick list or a box is shown: the row it
// stands on (or the button) and the key, or the line typed into the input box.
Bytes Choice(BYTE code, int item, LONG key) {
  return {code, 0, 0, static_cast<BYTE>(item >> 8), static_cast<BYTE>(item), static_cast<BYTE>(key >> 24),
          static_cast<BYTE>(key >> 16), static_cast<BYTE>(key >> 8), static_cast<BYTE>(key)};
}
Bytes Line(const std::string& text) {
  Bytes b = {kReplyTerminalText, 0, 0};
  String(b, text);
  return b;
}

// The user's patience: a step whose screen does not come looks again at each
// tick of this timer, which the pick list's and the boxes' wait lets run.
std::function<void()>* g_lookAgain = nullptr;
void CALLBACK LookAgain(HWND, UINT, UINT_PTR, DWORD) {
  if (g_lookAgain) (*g_lookAgain)();
}

// Plays the steps in order while the script's pick list and boxes wait. A
// step whose screen has not come after a few looks answers all the same, so
// that a wrong drawing fails the test instead of holding the wait for ever.
void PlayUser(TerminalSession& s, std::vector<Step>& steps) {
  auto next = std::make_shared<size_t>(0);
  auto looks = std::make_shared<int>(0);
  s.user = [&s, &steps, next, looks] {
    if (*next >= steps.size() || s.Env().m_nDisplayMode == ScreenWire::kModeForm) return;
    if (!steps[*next].ready(s) && ++*looks < 8) return;
    *looks = 0;
    Step& step = steps[(*next)++];
    step.seen.screen = s.Screen();
    for (int r = 0; r < kRows; ++r) step.seen.attributes.push_back(s.terminal.Attributes(r));
    step.seen.cursor = s.Cursor();
    if (step.act)
      step.act(s);
    else
      s.Answer(step.answer);
  };
}

// Ann logs in and opens the Ask form from the menu, whose load asks; the
// user plays the steps meanwhile.
void LogInAndOpenAsk(TerminalSession& s, std::vector<Step>& steps) {
  PlayUser(s, steps);
  s.Type("ann");
  s.Key(9);
  s.Type("secret");
  s.Key(13, false);
  g_lookAgain = &s.user;
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, LookAgain);
  {
    vxtest::ClockDriver driver;
    s.Key(13, false);  // the menu's entry opens the form; its load asks
    for (int i = 0; i < 20 && s.Env().m_nPendingAction != kActNone; ++i) Tick(10);
  }
  KillTimer(nullptr, timer);
  g_lookAgain = nullptr;
  s.user = nullptr;
}

bool Shows(TerminalSession& s, int row, const std::string& text) { return s.Screen()[row] == Pad(text); }
bool Lit(TerminalSession& s, int row, int from, int width) {
  return s.terminal.Attributes(row).substr(from, width) == std::string(width, 'r');
}

// The Ask form's load asks through a pick list, a message box and the input
// box (placed in the script's units, 22 to a terminal row: row 5).
const char16_t* kAskScript =
    u"Private Sub Form_Load()\r\n"
    u"  Dim fruit, keep, count\r\n"
    u"  fruit = App.ShowList(\"a|Apple\" & Chr(1) & \"b|Banana\" & Chr(1) & \"c|Cherry\", True)\r\n"
    u"  keep = App.MsgBox(\"Count \" & fruit & \"?\", 4)\r\n"
    u"  count = App.GetInput(0, 110, 4)\r\n"
    u"  App.LogError \"Ask\", \"asked \" & fruit & \" \" & keep & \" \" & count\r\n"
    u"End Sub\r\n";

}  // namespace

// A pick list, a message box and the input box on a terminal: each is drawn
// over the screen, the keys typed there move and answer it, and the form
// comes back once the script has its answers.
TEST_F(Terminal, APickListAMessageBoxAndTheInputBoxAreDrawnAndAnswered) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Ask", u"Ask"}});
  db.Form(u"Ask", TerminalForm(u"Ask", {{1, u"Item", u"Item", {}, 0, 2, 6, 6, 2, 10, 1, {}}}), kAskScript);
  TerminalSession s(db);
  std::vector<Step> steps = {
      // The list: its first row lit; Down to the second, Enter takes it.
      {[](TerminalSession& t) { return Shows(t, 2, "Banana") && Lit(t, 1, 0, kColumns); },
       Choice(kReplyListEvent, 0, 0x28)},
      {[](TerminalSession& t) { return Lit(t, 2, 0, kColumns) && !Lit(t, 1, 0, 1); }, Choice(kReplyListEvent, 1, 13)},
      // The box: the question, Yes lit; Right lights No, which answers.
      {[](TerminalSession& t) { return Shows(t, 0, "Count b?") && Lit(t, 2, 1, 3); }, Choice(kReplyMsgBox, 0, 0x10027)},
      {[](TerminalSession& t) { return Shows(t, 0, "Count b?") && Lit(t, 2, 7, 2); }, Choice(kReplyMsgBox, 1, 0x10003)},
      // The input box: the cursor where the script asks, then the line typed.
      {[](TerminalSession& t) { return t.Cursor() == std::make_pair(5, 0); }, Line("12")},
  };
  LogInAndOpenAsk(s, steps);
  for (size_t i = 0; i < steps.size(); ++i) ASSERT_FALSE(steps[i].seen.screen.empty()) << "step " << i << " never came";
  // The list over a cleared screen: the heading row underlined, the rows
  // below it, the chosen one lit with the cursor at its start.
  const Seen& list = steps[0].seen;
  EXPECT_EQ(list.screen, ScreenOf({"", "Apple", "Banana", "Cherry"}));
  EXPECT_EQ(list.attributes[0], std::string(kColumns, 'u'));
  EXPECT_EQ(list.attributes[1], std::string(kColumns, 'r'));
  EXPECT_EQ(list.cursor, std::make_pair(1, 0));
  EXPECT_EQ(steps[1].seen.attributes[1], std::string(kColumns, '.'));
  EXPECT_EQ(steps[1].seen.cursor, std::make_pair(2, 0));
  // The box: the text from row 0, the buttons two rows below, the selected
  // caption lit with the cursor on its first cell.
  const Seen& box = steps[2].seen;
  EXPECT_EQ(box.screen, ScreenOf({"Count b?", "", "[Yes] [No]"}));
  EXPECT_EQ(box.attributes[2], ".rrr" + std::string(16, '.'));
  EXPECT_EQ(box.cursor, std::make_pair(2, 1));
  EXPECT_EQ(steps[3].seen.screen, box.screen);
  EXPECT_EQ(steps[3].seen.attributes[2], std::string(7, '.') + "rr" + std::string(11, '.'));
  EXPECT_EQ(steps[3].seen.cursor, std::make_pair(2, 7));
  // The input box: over the form, the cursor where the script asked.
  EXPECT_EQ(steps[4].seen.screen[0], Pad("Ask"));
  EXPECT_EQ(steps[4].seen.screen[2], Pad("Item"));
  EXPECT_EQ(steps[4].seen.cursor, std::make_pair(5, 0));
  EXPECT_TRUE(Logged("asked b 7 12"));
  EXPECT_EQ(s.Screen(), ScreenOf({"Ask", "", "Item"}));
}

namespace {

// One prompt of each type on a terminal form: "Field" in cells 0..5 of row 2
// (no label for a type without one), the field from cell 6, ten cells wide
// and three rows high; a text box "Note" on row 6 after it.
struct TypeRow {
  int type;
  const char* name;
  std::vector<std::u16string> definition, design;
  int labelWidth;
  std::vector<std::string> rows, attributes;  // screen rows 2, 3 and 4
  std::pair<int, int> cursor;                 // {-1, -1}: no Part places it
};

const std::u16string kFruit = u"a|Apple\x03" u"b|Banana\x03" u"c|Cherry\x03" u"d|Date";
const std::string kBlank(kColumns, ' '), kPlain(kColumns, '.');
const std::string kFieldLit = "......" + std::string(10, 'r') + "....";
const std::string kFieldUnderlined = "......" + std::string(10, 'u') + "....";

}  // namespace

// Every prompt type as a terminal shows it when its form opens: the label,
// then what the type draws in its field (nothing for the types that are not
// drawn on terminals), the first prompt that takes the focus current.
TEST_F(Terminal, EveryPromptTypeIsDrawnAsItsTypeDraws) {
  const std::vector<TypeRow> table = {
      {vxTextBox, "text box", {}, {}, 6, {"Field", "", ""}, {kFieldLit, kPlain, kPlain}, {2, 6}},
      {vxOptions, "options", {}, {}, 6, {"Field", "", ""}, {kFieldLit, kPlain, kPlain}, {2, 6}},
      {vxListBox, "list box", {kFruit, u"0"}, kPlainList, 6, {"Field a Apple", "      b Banana", "      c Cherry"},
       {kFieldLit, kPlain, kPlain}, {2, 6}},
      // No items yet: the heading line, empty.
      {vxListView, "list view", {}, {}, 6, {"Field", "", ""}, {kFieldUnderlined, kPlain, kPlain}, {3, 6}},
      // The current item only, under the heading line (not drawn).
      {vxComboBox, "combo box", {kFruit, u"0"}, {}, 6, {"Field", "      a Apple", ""}, {kPlain, kFieldLit, kPlain}, {2, 6}},
      {vxImage, "image", {}, {}, 6, {"", "", ""}, {kPlain, kPlain, kPlain}, {6, 6}},
      {vxCheckBox, "check box", {u"1", u"1"}, {}, 6, {"Field [x]", "", ""}, {".......r" + std::string(12, '.'), kPlain, kPlain}, {2, 7}},
      {vxButton, "button", {}, {u"Go"}, 0, {"", "", ""}, {kPlain, kPlain, kPlain}, {6, 6}},
      {vxLabel, "label", {}, {}, 6, {"Field", "", ""}, {kPlain, kPlain, kPlain}, {6, 6}},
      {vxSignature, "signature", {}, {}, 6, {"", "", ""}, {kPlain, kPlain, kPlain}, {-1, -1}},
      // The box's corners stay blank; its caption on the top edge.
      {vxFrame, "frame", {}, {u"Box"}, 0, {"       Box-----", "      |        |", "       --------"},
       {kPlain, kPlain, kPlain}, {6, 6}},
      // No rows: the heading line and the current cell lit under it.
      {vxDataGrid, "data grid", {}, {}, 6, {"Field", "", ""}, {kFieldUnderlined, kFieldLit, kPlain}, {3, 6}},
      {vxHostScreen, "host screen", {}, {}, 6, {"Field", "", ""}, {kPlain, kPlain, kPlain}, {-1, -1}},
      {vxImageList, "image list", {}, {}, 6, {"Field", "", ""}, {kFieldUnderlined, kPlain, kPlain}, {3, 6}},
      {vxDesktop, "desktop", {kFruit, u"0"}, {}, 6, {"Field Apple", "      Banana", "      Cherry"}, {kFieldLit, kPlain, kPlain}, {2, 6}},
      {vxButtonList, "button list", {kFruit, u"0"}, {}, 6, {"Field Apple", "      Banana", "      Cherry"},
       {kFieldLit, kPlain, kPlain}, {2, 6}},
      // Its terminal drawing is the label only.
      {vxMultiList, "multi-column list", {kFruit, u"0"}, {}, 6, {"Field", "", ""}, {kPlain, kPlain, kPlain}, {-1, -1}},
  };
  for (const TypeRow& row : table) {
    SCOPED_TRACE(row.name);
    appdb::AppDbBuilder db;
    db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Types", u"Types"}});
    db.Form(u"Types", TerminalForm(u"Types", {{row.type, u"Fld", u"Field", row.definition, 0, 2, row.labelWidth, 6, 2, 10, 3, row.design},
                                              {vxTextBox, u"Note", u"Note", {}, 0, 6, 6, 6, 6, 10, 1, {}}}));
    TerminalSession s(db);
    OpenTheMenusFirstEntry(s);
    ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Types");
    const std::vector<std::string> screen = s.Screen();
    EXPECT_EQ(screen[0], Pad("Types"));
    EXPECT_EQ(screen[6], Pad("Note"));
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(screen[2 + r], Pad(row.rows[r])) << "row " << 2 + r;
      EXPECT_EQ(s.terminal.Attributes(2 + r), row.attributes[r]) << "row " << 2 + r;
    }
    if (row.cursor.first >= 0) {
      EXPECT_EQ(s.Cursor(), row.cursor);
    }
  }
}

// An outline list stored in the application database with its outline, one
// entry stored as designs were before outlines: the form loads it, and the
// terminal's Down passes over the collapsed entry's child.
TEST_F(Terminal, AnOutlineListStoredWithItsOutlineIsWalkedOverItsCollapsedRows) {
  const std::u16string source = u"\x05" u"1|0|k1|Fruit\x03\x05" u"0|1|k2|Apple\x03\x05" u"0|0|k3|Nuts\x03\x05"
                                u"0|1|k4|Pecan\x03" u"plain|Row";
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Tree", u"Tree"}});
  db.Form(u"Tree", TerminalForm(u"Tree", {{vxMultiList, u"Kind", u"Kind", {source, u"0"}, 0, 2, 6, 6, 2, 10, 5, {}}}));
  TerminalSession s(db);
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Tree");
  EXPECT_EQ(s.Screen()[2], Pad("Kind"));  // the label only: the list is not drawn on terminals
  std::vector<std::u16string> values = {std::u16string(s.Env().m_pForms->GetFieldValue(1))};
  for (int i = 0; i < 4; ++i) {
    s.Key(0x28);
    values.push_back(s.Env().m_pForms->GetFieldValue(1));
  }
  EXPECT_EQ(values, (std::vector<std::u16string>{u"k1", u"k2", u"k3", u"plain\x03Row", u"plain\x03Row"}));
}

namespace {

// A grid's design: the heading shown, then its columns, each a caption, an
// alignment, a width in pixels (8 to a cell) and an autosize (4 wraps).
std::vector<std::u16string> GridDesign(const std::vector<std::u16string>& columns) {
  std::vector<std::u16string> d = {u"-1", u"0", u"-1", u"0", u"1", u"1", u"1", u"1", u"0", u"1", u"-1", u"1",
                                   Utf8ToUtf16(std::to_string(columns.size()))};
  d.insert(d.end(), columns.begin(), columns.end());
  return d;
}

// A grid form: the grid five rows high from screen row 2 (its heading there,
// its rows from row 3), filled by the form's load; F2 sets its row from the
// script.
appdb::AppDbBuilder& GridDb(appdb::AppDbBuilder& db, const std::vector<std::u16string>& columns,
                            const std::u16string& rows, const std::u16string& moreScript = u"") {
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Sheet", u"Sheet"}});
  db.Form(u"Sheet", TerminalForm(u"Sheet", {{vxDataGrid, u"Grid", u"Stock", {}, 0, 1, 5, 0, 2, 20, 5, GridDesign(columns)}}),
          u"Private Sub Form_Load()\r\n  Dim r, c, cells\r\n  cells = Split(\"" + rows + u"\", \";\")\r\n"
          u"  For r = 0 To UBound(cells)\r\n    For c = 0 To UBound(Split(cells(r), \",\"))\r\n"
          u"      Grid.List.Cell(r + 1, c + 1).Value = Split(cells(r), \",\")(c)\r\n    Next\r\n  Next\r\nEnd Sub\r\n"
          u"Private Sub Form_OnFkey(Fkey)\r\n  If Fkey = 2 Then Grid.List.Index = 3\r\n  Fkey = 0\r\nEnd Sub\r\n" +
              moreScript);
  return db;
}

// What a grid shows after a key: screen rows 2 to 6, the row and cells lit,
// and the cursor.
struct GridStep {
  const char* what;
  LONG key;  // 0: as the form opens
  std::vector<std::string> rows;
  int litRow, litFrom, litWidth;
  std::pair<int, int> cursor;
};

void PlayGrid(TerminalSession& s, const std::vector<GridStep>& steps) {
  for (const GridStep& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.key) s.Key(static_cast<BYTE>(step.key));
    const std::vector<std::string> screen = s.Screen();
    for (int r = 0; r < 5; ++r) EXPECT_EQ(screen[2 + r], Pad(step.rows[r])) << "row " << 2 + r;
    EXPECT_EQ(s.terminal.Attributes(2), std::string(kColumns, 'u'));
    for (int r = 3; r < 7; ++r) {
      std::string lit(kColumns, '.');
      if (r == step.litRow) lit.replace(step.litFrom, step.litWidth, std::string(step.litWidth, 'r'));
      EXPECT_EQ(s.terminal.Attributes(r), lit) << "row " << r;
    }
    EXPECT_EQ(s.Cursor(), step.cursor);
  }
}

const std::u16string kTenCells = u"\x03" u"0\x03" u"80\x03" u"0";  // left aligned, 10 cells, fixed

}  // namespace

// The current cell of a grid on a terminal follows the keys and the script:
// the light and the cursor go with it, and a column past the field's right
// edge scrolls the grid to show it (and back).
TEST_F(Terminal, AGridsCurrentCellIsDrawnWhereverItMoves) {
  appdb::AppDbBuilder db;
  TerminalSession s(GridDb(db, {u"Code" + kTenCells, u"Name" + kTenCells, u"Qty" + kTenCells},
                           u"A1,Apple,5;B2,Banana,7;C3,Cherry,9"));
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Sheet");
  const std::vector<std::string> left = {"Code       Name", "A1         Apple", "B2         Banana", "C3         Cherry", ""};
  const std::vector<std::string> right = {"Name       Qty", "Apple      5", "Banana     7", "Cherry     9", ""};
  PlayGrid(s, {
                  {"opened", 0, left, 3, 0, 10, {3, 0}},
                  {"Down", 0x28, left, 4, 0, 10, {4, 0}},
                  {"Right", 0x27, left, 4, 11, 9, {4, 11}},
                  // The third column starts past the edge: the grid scrolls by a column.
                  {"Right past the edge", 0x27, right, 4, 11, 9, {4, 11}},
                  {"the script's row", 0x71, right, 5, 11, 9, {5, 11}},
                  {"Left back", 0x25, left, 5, 11, 9, {5, 11}},
                  {"Up", 0x26, left, 4, 11, 9, {4, 11}},
              });
  EXPECT_EQ(std::u16string(s.Env().m_pForms->GetFieldValue(1)), u"Banana");
}

// A column that wraps its cells on a list box takes one line a row in a
// grid: each row stays on its own line and the current cell is lit there.
TEST_F(Terminal, AGridWithAWrappingColumnLightsTheCellOnItsOwnRow) {
  appdb::AppDbBuilder db;
  TerminalSession s(GridDb(db, {u"Note\x03" u"0\x03" u"48\x03" u"4", u"Qty\x03" u"0\x03" u"32\x03" u"0"},
                           u"aa bb cc,1;dd,2;ee,3"));
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Sheet");
  const std::vector<std::string> rows = {"Note   Qty", "aa bb  1", "dd     2", "ee     3", ""};
  PlayGrid(s, {
                  {"opened", 0, rows, 3, 0, 6, {3, 0}},
                  {"Down", 0x28, rows, 4, 0, 6, {4, 0}},
                  {"Down again", 0x28, rows, 5, 0, 6, {5, 0}},
              });
}

// A grid of two columns sized to their cells: the user edits the first cell
// (Enter, End, then typing or Backspace), the script's row (F2) commits it and
// the after-edit handler sets the second cell to the length of the edit. The
// first column is as wide as its cells now are, on each road that changed the
// cell: the edited row is drawn whole, neither cut nor padded out.
TEST_F(Terminal, AGridsColumnsFollowTheCellsTheUserEdits) {
  const struct {
    const char* what;
    std::u16string rows;
    std::function<void(TerminalSession&)> edit;
    std::vector<std::string> shown;  // screen rows 2 to 5 afterwards
  } roads[] = {
      {"typed after the text", u"aa,1;bb,2;cc,3", [](TerminalSession& s) { s.Type("123456"); },
       {"Item     Qty", "aa123456 8", "bb       2", "cc       3"}},
      {"the widest cell shortened by Backspace", u"aaaaaa,1;bb,2;cc,3",
       [](TerminalSession& s) {
         for (int i = 0; i < 4; ++i) s.Key(0x08);
       },
       {"Item Qty", "aa   2", "bb   2", "cc   3"}},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    appdb::AppDbBuilder db;
    TerminalSession s(GridDb(db, {u"Item\x03" u"0\x03" u"-1\x03" u"1", u"Qty\x03" u"0\x03" u"-1\x03" u"1"}, road.rows,
                             u"Private Sub Grid_AfterCellEdit(Row, Col, Rsp, Cancel)\r\n"
                             u"  Grid.List.Cell(Row + 1, 2).Value = Len(Rsp)\r\nEnd Sub\r\n"));
    OpenTheMenusFirstEntry(s);
    ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"Sheet");
    s.Key(0x0D);  // editing the first cell
    s.Key(0x23);  // the caret after its text
    road.edit(s);
    s.Key(0x71);  // the script's row: the edit is committed
    const std::vector<std::string> screen = s.Screen();
    for (size_t r = 0; r < road.shown.size(); ++r) EXPECT_EQ(screen[2 + r], Pad(road.shown[r])) << "row " << 2 + r;
  }
}

namespace {

// The screen rows that show inverse video anywhere.
std::vector<int> LitRows(TerminalSession& s) {
  std::vector<int> lit;
  for (int r = 0; r < kRows; ++r) {
    const std::string a = s.terminal.Attributes(r);
    if (a.find_first_of("rb") != std::string::npos) lit.push_back(r);
  }
  return lit;
}

// After every key: one row lit, the one the cursor stands on, showing the
// entry that is current.
void ExpectOneLitRow(TerminalSession& s, const std::string& current, int headingRow) {
  const int cursorRow = s.Cursor().first;
  EXPECT_EQ(LitRows(s), std::vector<int>{cursorRow});
  EXPECT_NE(s.Screen()[cursorRow].find(current), std::string::npos) << s.Screen()[cursorRow];
  EXPECT_EQ(s.terminal.Attributes(headingRow).find_first_not_of(".u"), std::string::npos);
}

// Down to the last of the entries, then Up to the first: past the shown rows
// both ways, so the list scrolls and is drawn whole in later packets.
void WalkTheList(TerminalSession& s, int entries, const std::function<std::string(int)>& entry, int headingRow) {
  ExpectOneLitRow(s, entry(0), headingRow);
  for (int i = 1; i < entries; ++i) {
    SCOPED_TRACE("Down to " + entry(i));
    s.Key(0x28);
    ExpectOneLitRow(s, entry(i), headingRow);
  }
  for (int i = entries - 2; i >= 0; --i) {
    SCOPED_TRACE("Up to " + entry(i));
    s.Key(0x26);
    ExpectOneLitRow(s, entry(i), headingRow);
  }
}

std::string Numbered(int i) { return "Row " + std::to_string(i + 1) + " "; }

}  // namespace

// A list box and an image list, each with its heading shown and more rows
// than the field shows: every packet starts from plain text, so a whole
// redraw after a packet that ended on the lit row lights that row alone.
TEST_F(Terminal, ListsWithAHeadingLightOnlyTheCurrentRowAfterEveryMove) {
  std::vector<std::u16string> headed = kPlainList;
  headed[12] = u"1";  // the heading shown
  std::u16string source, adds;
  for (int i = 1; i <= 10; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    source += (i > 1 ? u"\x03" : u"") + (u"r" + n + u"|Row " + n + u" ");
    adds += u"  Fld.List.AddItem \"r" + n + u"\", \"Row " + n + u" \"\r\n";
  }
  const struct {
    const char* name;
    int type;
    std::vector<std::u16string> definition, design;
    std::u16string script;
  } lists[] = {
      {"list box", vxListBox, {source, u"0"}, headed, u""},
      // The image list shows its heading unless its design says otherwise.
      {"image list", vxImageList, {}, {}, u"Private Sub Form_Load()\r\n" + adds + u"End Sub\r\n"},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    // The heading on row 3, four rows under it.
    OpenListForm({list.type, u"Fld", u"Field", list.definition, 0, 2, 6, 0, 3, 20, 5, list.design}, list.script,
                 [](TerminalSession& s) { WalkTheList(s, 10, Numbered, 3); });
  }
}

// A menu longer than the screen, walked past its last shown entry and back:
// one entry lit after every key.
TEST_F(Terminal, AMenuLongerThanTheScreenLightsOneEntryAfterEveryMove) {
  std::vector<appdb::MenuItem> items;
  for (int i = 1; i <= 20; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    items.push_back({u"Form" + n, u"Row " + n + u" "});
  }
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", items);
  TerminalSession s(db);
  s.Type("ann");
  s.Key(9);
  s.Type("secret");
  s.Key(13, false);
  ASSERT_EQ(s.Screen()[0], Pad("Main Menu"));
  WalkTheList(s, 20, Numbered, 1);
}

// A box shown over the input box (the network's notice, taken while the
// input box waits) is cleared when it ends: the form and the input box are
// drawn again, and the input box takes its line.
TEST_F(Terminal, ABoxOverTheInputBoxLeavesTheFormAndTheInputBoxWhenItEnds) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Ask", u"Ask"}});
  db.Form(u"Ask", TerminalForm(u"Ask", {{1, u"Item", u"Item", {}, 0, 2, 6, 6, 2, 10, 1, {}}}),
          u"Private Sub Form_Load()\r\n"
          u"  App.LogError \"Ask\", \"asked \" & App.GetInput(0, 110, 4)\r\n"
          u"End Sub\r\n");
  db.Module(u"Vexlo.bas", u"Sub Vexlo_OutOfRange()\r\n  App.MsgBox \"Network lost\"\r\nEnd Sub\r\n");
  TerminalSession s(db);
  std::vector<Step> steps = {
      // The input box waits: the network goes.
      {[](TerminalSession& t) { return t.Cursor() == std::make_pair(5, 0); }, {}, {},
       [](TerminalSession& t) {
         PostMessageW(t.Env().m_ScriptHost.GetHwnd(), EngineMessage(kSysMsgNetworkRange), kRangeLeft, 0);
       }},
      {[](TerminalSession& t) { return Shows(t, 0, "Network lost") && Lit(t, 2, 1, 2); },
       Choice(kReplyMsgBox, 0, 0x10003)},
      // The input box again, over its form.
      {[](TerminalSession& t) { return Shows(t, 0, "Ask") && t.Cursor() == std::make_pair(5, 0); }, Line("12")},
  };
  LogInAndOpenAsk(s, steps);
  for (size_t i = 0; i < steps.size(); ++i) ASSERT_FALSE(steps[i].seen.screen.empty()) << "step " << i << " never came";
  EXPECT_EQ(steps[1].seen.screen, ScreenOf({"Network lost", "", "[OK]"}));
  // Nothing of the box is left: the form as the input box was first shown over it.
  EXPECT_EQ(steps[2].seen.screen, steps[0].seen.screen);
  EXPECT_EQ(steps[2].seen.screen, ScreenOf({"Ask", "", "Item"}));
  EXPECT_EQ(steps[2].seen.cursor, std::make_pair(5, 0));
  EXPECT_TRUE(Logged("asked 12"));
  EXPECT_EQ(s.Screen(), ScreenOf({"Ask", "", "Item"}));
}

namespace {

// A key the user presses or a text typed, and the entry (0-based) that is
// current after it; -1 where the list's own page size decides.
struct ListKey {
  const char* name;
  LONG key;  // 0: the text is typed
  std::string typed;
  int current, currentWithoutWrap;
};

// Up on the first entry, End, Page Down and Down at the end, Home, pages down,
// Up, and an entry's name typed: every one moves the current entry to where
// the field may have to scroll to show it.
const std::vector<ListKey> kTwentyEntryKeys = {
    {"Up on the first", 0x26, "", 19, 0},
    {"Home", 0x24, "", 0, 0},
    {"End", 0x23, "", 19, 19},
    {"Page Down at the end", 0x22, "", 19, 19},
    {"Down at the end", 0x28, "", 0, 19},
    {"End again", 0x23, "", 19, 19},
    {"Up", 0x26, "", 18, 18},
    {"Home again", 0x24, "", 0, 0},
    {"Page Down", 0x22, "", -1, -1},
    {"Page Down again", 0x22, "", -1, -1},
    {"Page Up", 0x21, "", -1, -1},
    {"Home before typing", 0x24, "", 0, 0},
    {"an entry's name typed", 0, "Row 19", 18, 18},
    {"Up past the top after typing", 0x24, "", 0, 0},
    {"and Up", 0x26, "", 19, 0},
};

// The list prompt that has the focus: its current entry.
int CurrentEntry(TerminalSession& s) {
  auto* list = dynamic_cast<CmPromptListBox*>(s.Env().PromptAt(0));
  return list ? list->GetCurrentRow() : -1;
}

void PressTheKeys(TerminalSession& s, bool wraps, int headingRow) {
  ExpectOneLitRow(s, Numbered(0), headingRow);
  for (const ListKey& k : kTwentyEntryKeys) {
    SCOPED_TRACE(k.name);
    if (k.key)
      s.Key(static_cast<BYTE>(k.key));
    else
      s.Type(k.typed);
    const int want = wraps ? k.current : k.currentWithoutWrap;
    const int current = CurrentEntry(s);
    if (want >= 0) EXPECT_EQ(current, want);
    ExpectOneLitRow(s, Numbered(current), headingRow);
  }
}

}  // namespace

// A headed list box and an image list of 20 entries on a 16-row screen, and a
// menu of 20 entries: after every key exactly one row is lit, the one the
// cursor stands on, and it shows the entry that is current.
TEST_F(Terminal, TwentyEntryListsOnSixteenRowsShowTheCurrentEntryAfterEveryKey) {
  std::vector<std::u16string> headed = kPlainList;
  headed[12] = u"1";  // the heading shown
  std::u16string source, adds;
  for (int i = 1; i <= 20; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    source += (i > 1 ? u"\x03" : u"") + (u"Row " + n + u" ");  // typed to, its one cell
    adds += u"  Fld.List.AddItem \"r" + n + u"\", \"Row " + n + u" \"\r\n";
  }
  const struct {
    const char* name;
    int type;
    std::vector<std::u16string> definition, design;
    std::u16string script;
    bool wraps;
  } lists[] = {
      {"list box", vxListBox, {source, u"0"}, headed, u"", true},
      {"image list", vxImageList, {}, {}, u"Private Sub Form_Load()\r\n" + adds + u"End Sub\r\n", false},
      // A list view of its own design (not the theme's): its heading shown.
      {"list view", vxListView, {u"0", u"0"}, {}, u"Private Sub Form_Load()\r\n" + adds + u"End Sub\r\n", true},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    // The label on row 1, the heading on row 2, thirteen rows under it to
    // the screen's last.
    OpenListForm({list.type, u"Fld", u"Field", list.definition, 0, 1, 20, 0, 2, 20, 14, list.design}, list.script,
                 [&list](TerminalSession& s) { PressTheKeys(s, list.wraps, 2); });
  }
  std::vector<appdb::MenuItem> items;
  for (int i = 1; i <= 20; ++i) {
    const std::u16string n = Utf8ToUtf16(std::to_string(i));
    items.push_back({u"Form" + n, u"Row " + n + u" "});
  }
  SCOPED_TRACE("menu");
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", items);
  TerminalSession s(db);
  s.Type("ann");
  s.Key(9);
  s.Type("secret");
  s.Key(13, false);
  ASSERT_EQ(s.Screen()[0], Pad("Main Menu"));
  PressTheKeys(s, true, 1);
}

// A list view's lines past its last item are blanked: an item removed, or
// items cleared and one added, leave nothing of the old items on screen.
TEST_F(Terminal, AListViewBlanksTheLinesPastItsLastItem) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"View", u"View"}});
  db.Form(u"View", TerminalForm(u"View", {{vxListView, u"Fld", u"Field", {u"0", u"0"}, 0, 1, 20, 0, 2, 20, 6, {}}}),
          u"Private Sub Form_Load()\r\n  Dim i\r\n"
          u"  For i = 1 To 4\r\n    Fld.List.AddItem \"k\" & i, \"Item \" & i\r\n  Next\r\nEnd Sub\r\n"
          u"Private Sub Form_OnFkey(Fkey)\r\n"
          u"  If Fkey = 2 Then Fld.List.RemoveItem 3\r\n"
          u"  If Fkey = 3 Then\r\n    Fld.List.Clear\r\n    Fld.List.AddItem \"n1\", \"New 1\"\r\n  End If\r\n"
          u"  Fkey = 0\r\nEnd Sub\r\n");
  TerminalSession s(db);
  OpenTheMenusFirstEntry(s);
  ASSERT_EQ(std::u16string(s.Env().m_pForms->FormName()), u"View");
  // The label on row 1, the heading on row 2, the items under it.
  const std::vector<std::string> opened = s.Screen();
  ASSERT_EQ(opened[3], Pad("Item 1"));
  ASSERT_EQ(opened[6], Pad("Item 4"));
  s.Key(0x71);  // F2: the fourth item removed
  EXPECT_EQ(s.Screen()[5], Pad("Item 3"));
  EXPECT_EQ(s.Screen()[6], kBlank);
  s.Key(0x72);  // F3: cleared, one new item
  const std::vector<std::string> after = s.Screen();
  EXPECT_EQ(after[3], Pad("New 1"));
  for (int r = 4; r < 8; ++r) EXPECT_EQ(after[r], kBlank) << "row " << r;
}
