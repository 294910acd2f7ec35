// The default and edit macros of text boxes, and the condition evaluator they share.
#include "platform/kernel/DateFormat.h"
#include "tests/engine/runtime/FormDialogueUtil.h"
#include "tests/support/TestSupport.h"

using namespace dialoguetest;

namespace {

// Prompts Flag, X, Y, Z, Item, Target, After bound to fields 1 to 7.
struct MacroForm : Dialogue {
  // The builder is static, so one object serves every fixture in the program, while the Form call
  // below runs again for each fixture with the same name and layout.
  static appdb::AppDbBuilder& Db() {
    static appdb::AppDbBuilder db;
    std::vector<Field> fields;
    std::vector<TextPrompt> prompts;
    // The order of the names fixes the numbers used throughout: the cases write to Flag as field
    // 1, Target() makes prompt 6 current, and a skip past it lands on 7. Inserting a name anywhere
    // but at the end shifts them all.
    for (const char16_t* n : {u"Flag", u"X", u"Y", u"Z", u"Item", u"Target", u"After"}) {
      fields.push_back({n});
      prompts.push_back({n});
    }
    db.Form(u"Macros", FormText(u"Macros", u"", 0, 0, fields, prompts));
    return db;
  }
  MacroForm() : Dialogue(Db()) {
    // A constructor cannot use the ASSERT macros, since they return from the enclosing function,
    // so a failed open is recorded and construction goes on.
    EXPECT_TRUE(Open(u"Macros"));
    // The second row has a key with an apostrophe, doubled for SQL, and an empty date; the first
    // row keeps its date as text, which the date format case relies on.
    UseDatabase({u"create table Items (ItemNo text, Descr text, Made text)",
                 u"insert into Items values ('A1', 'Bolt', '2024-03-05')",
                 u"insert into Items values ('O''Brien', 'Irish', '')"});
    Env().m_strUserId.SetText(u"ann");
  }
  // Fresh values, the target prompt current, nothing pending.
  CmPrompt& Target(const std::vector<std::pair<LONG, const char16_t*>>& values) {
    // Clearing first keeps the fields one table row filled from leaking into the next, as a row
    // names only the fields it needs.
    Forms().ClearValues(false);
    for (auto& [field, text] : values) Forms().SetFieldValue(field, text);
    Env().m_nCurrentPrompt = 6;
    // A skip or go-to case leaves its action pending, and the next row may expect none, so the run
    // state is reset for each row. The target prompt number is not reset here.
    Env().m_nPendingAction = kActNone;
    Env().m_bStop = false;
    Env().m_bNoSkip = false;
    // The field was written directly, so the prompt has to pick up its value again; rows that set
    // field 6 depend on this.
    Current()->ReloadValue();
    return *Current();
  }
};

std::u16string Today() {
  // The buffer starts zeroed, so a failed call yields an empty string. The null time argument
  // below asks Windows for the current local date.
  WCHAR text[64] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, text, 64);
  return text;
}

}  // namespace

TEST(DefaultMacros, EachMacroGivesItsValueAndDecidesWhetherThePromptStops) {
  MacroForm f;
  const std::u16string E(1, u'\x03');
  struct Case {
    std::u16string macros;
    std::vector<std::pair<LONG, const char16_t*>> values;
    std::u16string rsp;  // the target's own value when it is entered
    // Some results worth tracing: with X=2, Y=3, Z=4, X*Y+Z gives 10, and the trailing 2 places
    // the decimal point within those digits, giving 0.10. Division by zero gives an empty value.
    // @SE counts from 1, so 2,3 of abcdef is bcd, and a start of 0 reads from the beginning. A
    // table key containing apostrophes is matched as one whole value: O'Brien finds its row, the
    // longer one finds none.
    std::u16string want;
    // In these rows a produced value turns allow off unless the entry ends in the O option, and an
    // entry that yields nothing leaves it on. A skip that fires turns it off with no value. In the
    // row with two entries, the O of the empty first entry does not carry over to @USER.
    bool allowIn, allowOut;
    LONG goTo;  // the pending go-to target (0: none)
  } cases[] = {
      {u"@DATE;O", {}, u"", Today(), true, true, 0},
      {u"@DATE", {}, u"", Today(), true, false, 0},
      {u"ABC,DEF", {}, u"", u"ABC,DEF", true, false, 0},
      {u"@USER;o", {}, u"", u"ann", true, true, 0},
      {u"@SKIP,Flag,=,Y", {{1, u"y"}}, u"", u"", true, false, 7},
      {u"@SKIP,Flag,=,Y", {{1, u"n"}}, u"", u"", true, true, 0},
      {u"@=X*Y+Z", {{2, u"2"}, {3, u"3"}, {4, u"4"}}, u"", u"10", true, false, 0},
      {u"@=X*Y+Z;;2", {{2, u"2"}, {3, u"3"}, {4, u"4"}}, u"", u"0.10", true, false, 0},
      {u"@=X/Y;;0", {{2, u"7"}, {3, u"0"}}, u"", u"", true, true, 0},
      {u"@SE,'abcdef',2,3", {}, u"", u"bcd", true, false, 0},
      {u"@SE,X,0,2", {{2, u"xyz"}}, u"", u"xy", true, false, 0},
      {u"@C,X,'-',Y", {{2, u"2"}, {3, u"3"}}, u"", u"2-3", true, false, 0},
      {u"@SET,'yes',Flag,=,y", {{1, u"Y"}}, u"", u"yes", true, false, 0},
      {u"@SET,'yes',Flag,=,y", {{1, u"n"}}, u"", u"", true, true, 0},
      {u"@SET,'any',Flag,=,", {{1, u"n"}}, u"", u"any", true, false, 0},  // an empty right operand holds
      {u"@LAST", {}, u"", u"kept", true, false, 0},
      {u"@T,Items,ItemNo,Item,Descr,'", {{5, u"A1"}}, u"", u"Bolt", true, false, 0},
      {u"@T,Items,ItemNo,Item,Descr,'", {{5, u"O'Brien"}}, u"", u"Irish", true, false, 0},
      {u"@T,Items,ItemNo,Item,Descr,'", {{5, u"x' or '1'='1"}}, u"", u"", true, true, 0},
      {u"@T,Items,ItemNo,Item,Descr,", {{5, u"x' or '1'='1"}}, u"", u"", true, true, 0},
      {u"@T,Items,ItemNo,'A1',Descr,'", {}, u"", u"Bolt", true, false, 0},
      {u";O" + E + u"@USER", {}, u"", u"ann", true, false, 0},
      {u"", {}, u"", u"", false, false, 0},  // no macros: AllowChange stays as it came
  };
  for (const Case& c : cases) {
    CmPrompt& p = f.Target(c.values);
    // The word marks the @LAST row: the value is stored and then cleared with true, and the macro
    // must still bring it back.
    if (c.want == u"kept") {
      p.SetValue(u"kept", true);
      f.Forms().ClearValues(true);
    }
    bool allow = c.allowIn;
    f.Env().RunDefaults(p, c.macros.c_str(), allow);
    const std::u16string want = c.want == u"kept" ? u"kept" : c.want;
    EXPECT_EQ(std::u16string(p.GetValue()), want) << Utf16ToUtf8(c.macros);
    EXPECT_EQ(allow, c.allowOut) << Utf16ToUtf8(c.macros);
    EXPECT_EQ(f.Env().m_nPendingAction, c.goTo ? kActGoToPrompt : kActNone) << Utf16ToUtf8(c.macros);
    // The target number is compared only when a jump is expected, because it may still hold the
    // number from an earlier row.
    if (c.goTo) {
      EXPECT_EQ(f.Env().m_nTargetPrompt, c.goTo);
    }
  }
}

TEST(DefaultMacros, AnEmptyEntryStopsARequiredEmptyPrompt) {
  MacroForm f;
  CmPrompt& p = f.Target({});
  bool allow = false;
  f.Env().RunDefaults(p, u";", allow);
  EXPECT_FALSE(allow);  // not required: the empty value may stand
  ASSERT_TRUE(p.SetPropertyBool(PROP_CTL_REQUIRED, true));
  // Since allow is still false from the first call, a true result can only come from this one.
  f.Env().RunDefaults(p, u";", allow);
  EXPECT_TRUE(allow);
}

TEST(DefaultMacros, TheTableLookupFormatsADate) {
  MacroForm f;
  CmPrompt& p = f.Target({{6, u"A1"}});  // RSP: the stored value the macro starts from
  bool allow = true;
  // RSP supplies the key A1, and the lookup then replaces that same value with the Made column,
  // turned from 2024-03-05 into 03/05/24 by the mask in the last argument.
  f.Env().RunDefaults(p, u"@T,Items,ItemNo,RSP,Made,',MM/DD/YY", allow);
  EXPECT_EQ(std::u16string(p.GetValue()), u"03/05/24");
}

TEST(DefaultMacros, PickListsGiveTheChosenKey) {
  MacroForm f;
  // A running application, so that the pick list shows; a list of one entry is chosen unseen.
  f.Env().m_bAppActive = f.Env().m_bAppInitialised = true;
  struct Case {
    const char16_t* macros;
    const char16_t* want;
    // False even where nothing is chosen, unlike a table lookup without a match, which leaves the
    // prompt open.
    bool allow;
    bool client;  // without a client nothing is chosen (an empty list would ask for a box)
  } cases[] = {
      {u"@LIST,Pick one,Only", u"Only", true, true},
      {u"@SQL,select ItemNo, Descr from Items where ItemNo = 'A1'", u"A1", true, true},
      {u"@SQL,select ItemNo from Items where ItemNo = 'none'", u"", false, false},
      {u"@LIST,Pick one,Only", u"", false, false},
  };
  for (const Case& c : cases) {
    f.Env().m_bClientActive = c.client;
    CmPrompt& p = f.Target({});
    // Starting from the opposite of the expected result proves that the macro itself set the flag.
    bool allow = !c.allow;
    f.Env().RunDefaults(p, c.macros, allow);
    EXPECT_EQ(std::u16string(p.GetValue()), c.want) << Utf16ToUtf8(c.macros);
    EXPECT_EQ(allow, c.allow) << Utf16ToUtf8(c.macros);
  }
  // The last row switched the client off, so it is switched on again along with clearing the
  // application flags.
  f.Env().m_bAppActive = f.Env().m_bAppInitialised = false;
  f.Env().m_bClientActive = true;
}

TEST(DefaultMacros, AnEmptyPickListSaysSoInABoxAndGivesNothing) {
  MacroForm f;
  CmEnvironment& env = f.Env();
  env.m_bAppActive = env.m_bAppInitialised = env.m_bClientActive = true;
  CmPrompt& p = f.Target({});
  // The user answers the box that says the list is empty (button 1, Enter);
  // under the re-entry injector the box waits for the answer the injector
  // brings, and whatever else arrives meanwhile.
  const Bytes ok = {12, 1, NextCounter(env.m_MsgBox.Sequence()), 0, 0, 0, 1, 0, 3};
  // The answer is queued ahead because the box waits for it inside RunDefaults, and no code here
  // could run to supply it later.
  if (!vxtest::Injected()) env.m_ClientInput.WriteRaw(ok.data(), static_cast<LONG>(ok.size()));
  bool allow = true;
  // A title with no entries after it is what makes the list empty.
  env.RunDefaults(p, u"@LIST,Pick one", allow);
  EXPECT_EQ(std::u16string(env.m_MsgBox.Text()), u"No list data was specified!");
  EXPECT_TRUE(NothingShownUnanswerable(env));
  EXPECT_EQ(std::u16string(p.GetValue()), u"");
  EXPECT_FALSE(allow);
  env.m_bAppActive = env.m_bAppInitialised = false;
}

TEST(EditMacros, EachEditChecksOrRewritesTheValue) {
  MacroForm f;
  // Kept as a separate string because in a single literal the A of ALPHA would be read as another
  // digit of the hex escape.
  const std::u16string E(1, u'\x03');
  struct Case {
    std::u16string edits, value;
    // Field 6 is the target's own stored value, which NC compares with the entry: with Flag at Y,
    // replacing old by new is refused; with Flag at N it passes.
    std::vector<std::pair<LONG, const char16_t*>> values;
    bool required, invalid;
    // Edits can rewrite the value for the next one: stripping the leading 00 turns 0012 into 12,
    // which INT then accepts. In a list of checks one match is enough, so abc passes NUM and ALPHA
    // together. A refused value is left as typed.
    std::u16string after;
  } cases[] = {
      {u"NUM", u"12a", {}, false, true, u"12a"},
      {u"NUM", u"12.5", {}, false, false, u"12.5"},
      {u"NUM", u"", {}, false, false, u""},
      {u"NUM", u"", {}, true, true, u""},
      {u"#'X'", u"x", {}, false, true, u"x"},
      {u"#'X'", u"y", {}, false, false, u"y"},
      {u"#2N", u"12", {}, false, true, u"12"},
      {u"RG/1,10,Y,=,Flag", u"5", {{1, u"Y"}}, false, false, u"5"},
      {u"RG/1,10,Y,=,Flag", u"11", {{1, u"Y"}}, false, true, u"11"},
      {u"RG/1,10,Y,=,Flag", u"abc", {{1, u"Y"}}, false, true, u"abc"},
      {u"RG/1,10,Y,=,Flag", u"11", {{1, u"N"}}, false, false, u"11"},  // no test made
      {u"@STRIP,P,00" + E + u"INT", u"0012", {}, false, false, u"12"},
      {u"@STRIP,C,-", u"1-2-3", {}, false, false, u"123"},
      {u"@STRIP,S,kg", u"12KG", {}, false, false, u"12"},
      {u"'ABC'", u"abc", {}, false, false, u"abc"},
      {u"'ABC'", u"abd", {}, false, true, u"abd"},
      {u">=5", u"7", {}, false, false, u"7"},
      {u">=5", u"3", {}, false, true, u"3"},
      {u"<5", u"x", {}, false, true, u"x"},
      {u"INT", u"-12", {}, false, false, u"-12"},
      {u"INT", u"1.5", {}, false, true, u"1.5"},
      {u"ALPHA", u"abc", {}, false, false, u"abc"},
      {u"ALPHA", u"ab1", {}, false, true, u"ab1"},
      {u"I:red,green", u"GREEN", {}, false, false, u"GREEN"},
      {u"C:'ab'", u"xaby", {}, false, false, u"xaby"},
      {u"2A3N", u"AB123", {}, false, false, u"AB123"},
      {u"2A3N", u"A1234", {}, false, true, u"A1234"},
      {u"NUM" + E + u"ALPHA", u"abc", {}, false, false, u"abc"},
      {u"NC,Flag,=,Y", u"new", {{1, u"Y"}, {6, u"old"}}, false, true, u"new"},
      {u"NC,Flag,=,Y", u"old", {{1, u"Y"}, {6, u"old"}}, true, true, u"old"},
      {u"NC,Flag,=,Y", u"new", {{1, u"N"}, {6, u"old"}}, false, false, u"new"},
      {u"", u"anything", {}, true, false, u"anything"},
  };
  for (const Case& c : cases) {
    CmPrompt& p = f.Target(c.values);
    // The property stays on the prompt between rows and Target() does not reset it, so it is set
    // each time, false included.
    ASSERT_TRUE(p.SetPropertyBool(PROP_CTL_REQUIRED, c.required));
    CstrBuf value(c.value.c_str());
    // Inverted so that RunEdits must write the flag in every row, even the one with no edits.
    bool invalid = !c.invalid;
    f.Env().RunEdits(p, c.edits.c_str(), value, invalid);
    EXPECT_EQ(invalid, c.invalid) << Utf16ToUtf8(c.edits) << " / " << Utf16ToUtf8(c.value);
    EXPECT_EQ(std::u16string(value.GetText()), c.after) << Utf16ToUtf8(c.edits);
  }
}

TEST(EditMacros, GotoSetsTheJumpAndReportsInvalid) {
  MacroForm f;
  CmPrompt& p = f.Target({{1, u"Y"}});
  p.SetEditText(u"typed", -1);
  CstrBuf value(u"typed");
  bool invalid = false;
  // The condition holds, so the jump goes to X, prompt 2. The invalid flag is raised although the
  // text itself breaks no check.
  f.Env().RunEdits(p, u"@GOTO,X,Flag,=,Y", value, invalid);
  EXPECT_TRUE(invalid);
  EXPECT_EQ(f.Env().m_nPendingAction, kActGoToPrompt);
  EXPECT_EQ(f.Env().m_nTargetPrompt, 2);
  EXPECT_EQ(f.Value(6), u"typed");  // stored before the jump
}

TEST(EditMacros, DateIsRewrittenInTheDeviceFormat) {
  MacroForm f;
  CmPrompt& p = f.Target({});
  CstrBuf value(u"2024-03-05");
  bool invalid = true;
  f.Env().RunEdits(p, u"DATE", value, invalid);
  EXPECT_FALSE(invalid);
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 5;
  WCHAR want[64] = {};
  // The expected text comes from the same Windows short date format, so the test holds under
  // whatever regional settings the user has.
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, want, 64);
  EXPECT_EQ(std::u16string(value.GetText()), want);
  // The flag is false after the first call, so the second has to raise it for text that is no
  // date.
  value.SetText(u"not a date");
  f.Env().RunEdits(p, u"DATE", value, invalid);
  EXPECT_TRUE(invalid);
}

TEST(Conditions, OperatorsAndOperands) {
  // A bare environment is enough, as the operands are given directly and no form or database is
  // open.
  CmEnvironment env;
  struct Case {
    const char16_t *value, *op, *operand;
    // An empty operator or an empty operand makes the condition hold, while an unknown operator
    // such as ? makes it fail even for equal texts.
    bool result;
  } cases[] = {
      {u"x", u"", u"y", true},       {u"x", u"=", u"", true},          {u"Yes", u"=", u"yes", true},
      {u"x", u"=", u"'X'", true},    {u"x", u"#", u"y", true},         {u"5", u"<", u"10", true},
      {u"10", u"<=", u"10", true},   {u"10", u"<", u"10", false},      {u"a", u"<", u"10", false},
      {u"11", u">", u"10", true},    {u"10", u">=", u"10", true},      {u"Hello", u"c", u"ELL", true},
      {u"ell", u"I", u"Hello", true}, {u"AB12", u"M", u"2A2N", true},  {u"AB12", u"NM", u"2A2N", false},
      {u"x", u"NC", u"y", true},     {u"12", u"=", u"NUM", true},      {u"12", u"N", u"num", false},
      {u"ab", u"#", u"ALPHA", false}, {u"ab", u"m", u"alpha", true},   {u"ab", u"<", u"ALPHA", false},
      {u"x", u"?", u"x", false},     {u"x", u"NX", u"x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env.EvalCondition(c.value, c.op, c.operand), c.result)
        << Utf16ToUtf8(c.value) << " " << Utf16ToUtf8(c.op) << " " << Utf16ToUtf8(c.operand);
}
