// The form manager's data: loading a form's record (properties, field
// records, layouts, prompt groups), choosing the layout that fits, field
// values; and the value store that keeps values across forms.
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptDataGrid.h"
#include "engine/runtime/CmValues.h"
#include "engine/script/classes/CvbaApp.h"
#include "tests/engine/runtime/EngineTestUtil.h"

using namespace enginetest;

namespace {

// A running engine over a database holding the forms of a test.
struct FormsEngine {
  // Builds the database before the engine starts, then runs the pending start by hand and puts a
  // fresh form manager on the environment, so each test begins with no form loaded. The checks are
  // EXPECT ones because a constructor cannot hold gtest's ASSERT macros, which return from the
  // function.
  explicit FormsEngine(appdb::AppDbBuilder& db) {
    EXPECT_TRUE(db.Build());
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(e->Init(0, 0, &ok), S_OK);
    RunPendingStart(Env());
    Env().m_pForms = std::make_unique<CmForms>(&Env());
  }
  // The shutdown runs while e still holds its reference, since members are destroyed only after
  // the destructor's body.
  ~FormsEngine() { ShutDownAndDrain(e.Get()); }
  CmEnvironment& Env() { return e->Environment(); }
  CmForms& Forms() { return *Env().m_pForms; }
  vx::ComPtr<ioMC> e;
};

// Field record values: bound, number, name, column, first, third, key, quote, updatable, may be empty, 4th-6th.
std::u16string BoundField(int n, const std::u16string& name, bool key) {
  // The literals are split after each \x02 on purpose: a hex escape takes in every hex digit that
  // follows, so "\x0210" would be one character and not a separator followed by 10. Only the
  // number, the name (used for the column too) and the key flag vary.
  return u"1\x02" + Utf8ToUtf16(std::to_string(n)) + u"\x02" + name + u"\x02" + name + u"\x02" u"0\x02" u"10\x02" +
         (key ? u"1" : u"0") + u"\x02" u"1\x02" u"1\x02" u"0\x02" u"0\x02" u"0\x02" u"0";
}

// For mode 1 the pair a, b is a width and height, for any other mode columns and rows. Layout(1,
// 240, 320) is thus a graphic layout and Layout(0, 20, 16) a terminal one.
CmFormLayout Layout(BYTE mode, LONG a, LONG b, LCID locale = 0, const char16_t* name = u"") {
  CmFormLayout l;
  l.mode = mode;
  l.locale = locale;
  l.name.SetText(name);
  (mode == 1 ? l.width : l.columns) = a;
  (mode == 1 ? l.height : l.rows) = b;
  return l;
}

// Writes layouts as a form record holds them: \x01 between layouts, \x02 between the values name,
// mode, first size, second size, locale and a closing 0. Layout(1, 240, 320) gives an empty name,
// then 1, 240, 320, 0, 0. An empty list gives an empty text.
std::u16string LayoutText(const std::vector<CmFormLayout>& layouts) {
  std::u16string s;
  for (size_t i = 0; i < layouts.size(); ++i) {
    const CmFormLayout& l = layouts[i];
    if (i) s += u"\x01";
    s += std::u16string(l.name.GetText()) + u"\x02" + Utf8ToUtf16(std::to_string(l.mode)) + u"\x02" +
         Utf8ToUtf16(std::to_string(l.First())) + u"\x02" + Utf8ToUtf16(std::to_string(l.Second())) + u"\x02" +
         Utf8ToUtf16(std::to_string(l.locale)) + u"\x02" u"0";
  }
  return s;
}

}  // namespace

TEST(Forms, LoadsFieldsLayoutsAndPromptGroupsWithTheCallArgument) {
  appdb::AppDbBuilder db;
  // The number in each pair is the prompt's type, which comes back below as the first value of the
  // prompt's group.
  db.Form(u"Orders", appdb::FormRecord(u"Orders", u"New order", {{1, u"Item"}, {7, u"Rush"}}), u"Sub Form_Load()");
  FormsEngine f(db);
  f.Env().m_nScreenWidth = 240;
  f.Env().m_nScreenHeight = 320;
  // The text is cut at the first space: "Orders" is the form to look up, and the rest, inner space
  // included, becomes the call argument.
  ASSERT_TRUE(f.Forms().LoadForm(u"Orders -new -Qty=2"));
  EXPECT_EQ(std::u16string(f.Forms().FormName()), u"Orders");
  EXPECT_EQ(std::u16string(f.Forms().CallArgument()), u"-new -Qty=2");
  EXPECT_EQ(std::u16string(f.Forms().Attribute1()), u"Orders");
  EXPECT_EQ(std::u16string(f.Forms().Script()), u"Sub Form_Load()");
  ASSERT_EQ(f.Forms().Fields().size(), 2u);
  EXPECT_EQ(std::u16string(f.Forms().Fields()[1]->name.GetText()), u"Rush");
  // Fields() counts from 0 but field numbers count from 1, so the entry at index 1 carries number
  // 2.
  EXPECT_EQ(f.Forms().Fields()[1]->numbers[1], 2);
  ASSERT_EQ(f.Forms().Layouts().size(), 2u);
  EXPECT_EQ(f.Forms().CurrentLayout(), 0);
  // Prompt 0 is the form itself, so two prompts make 2 the last number.
  EXPECT_EQ(f.Forms().LastPrompt(), 2);
  EXPECT_EQ(f.Forms().PromptGroups()[2].substr(0, 1), u"7");
  ASSERT_TRUE(f.Forms().LoadForm(u"Orders"));  // the argument of the load before stays
  EXPECT_EQ(std::u16string(f.Forms().CallArgument()), u"-new -Qty=2");
}

TEST(Forms, MissingFormsAndFormsWithoutPromptsAreRefused) {
  appdb::AppDbBuilder db;
  // Groups are parted by \x04: name, fields, layouts, then one group for each prompt from prompt 0
  // on. Here the fields and layouts are empty and the only prompt group is that of the form
  // itself, which does not count as a prompt.
  db.Form(u"Empty", u"Empty\x04\x04\x04" u"0\x02" u"Form\x02" u"0\x01" u"Empty");
  FormsEngine f(db);
  EXPECT_FALSE(f.Forms().LoadForm(u"Nope"));
  EXPECT_EQ(LoggedErrors().back(), "Requested form 'Nope' not found!");
  EXPECT_EQ(f.Env().m_nPendingAction, kActCloseForm);
  // Reset by hand, so the last check can tell that the second refusal, unlike that of a missing
  // form, asks for no closing.
  f.Env().m_nPendingAction = kActNone;
  EXPECT_FALSE(f.Forms().LoadForm(u"Empty"));
  EXPECT_EQ(LoggedErrors().back(), "Requested form 'Empty' does not have any prompts defined!");
  EXPECT_EQ(f.Env().m_nPendingAction, kActNone);
}

// What the prompts anchor against: the form's own field less a scroll bar of
// 17 pixels for each the form shows (2 horizontal, 4 vertical, 6 both; none
// on a terminal), and the screen less the menu strip while it is shown.
TEST(Forms, TheFormsSizeLessItsScrollBarsAndTheScreenLessTheShownMenuStrip) {
  appdb::AppDbBuilder db;
  db.Form(u"Orders", appdb::FormRecord(u"Orders", u"New order", {{1, u"Item"}}));
  FormsEngine f(db);
  CmEnvironment& env = f.Env();
  env.m_nScreenWidth = 240;
  env.m_nScreenHeight = 320;
  ASSERT_TRUE(f.Forms().LoadForm(u"Orders"));
  CmFormScreen& screen = f.Forms().Screen();
  CmPrompt& form = *f.Forms().GetPrompt(0);
  // The size is written straight into the form's field block, so the expected numbers do not
  // depend on what the layout worked out at loading.
  form.FieldBlock().width = 200;
  form.FieldBlock().height = 300;
  // The bars value is read as bits: 1 has neither the 2 nor the 4 and costs nothing, while 6 has
  // both and takes 17 off each side, 200 x 300 becoming 183 x 283. A vertical bar takes from the
  // width, a horizontal one from the height.
  struct Case {
    LONG kind, bars;
    bool withBars;
    LONG width, height;
  } cases[] = {
      {kClientGraphic, 0, true, 200, 300},  {kClientGraphic, 1, true, 200, 300},
      {kClientGraphic, 2, true, 200, 283},  {kClientGraphic, 4, true, 183, 300},
      {kClientGraphic, 6, true, 183, 283},  {kClientGraphic, 6, false, 200, 300},
      {kClientTerminal, 6, true, 200, 300},
  };
  for (const Case& c : cases) {
    env.m_nClientKind = c.kind;
    CmPropValue bars;
    bars.SetByte(static_cast<BYTE>(c.bars));
    ASSERT_TRUE(form.SetProperty(PROP_CTL_SCROLLBARS, 0, 0, bars));
    LONG w = 0, h = 0;
    screen.GetFormSize(c.withBars, w, h);
    EXPECT_EQ(w, c.width) << c.kind << " bars " << c.bars;
    EXPECT_EQ(h, c.height) << c.kind << " bars " << c.bars;
  }
  // The last case left the client a terminal, so the kind is set back before the menu strip is
  // measured.
  env.m_nClientKind = kClientGraphic;
  env.m_pClient = std::make_unique<CmClient>(&env);
  // With a strip of 20 the shown case gives 320 - 20 = 300. The width is not touched.
  screen.GetTheme().SetNumber(THM_STRIP_HEIGHT, 20);
  for (bool shown : {false, true}) {
    env.m_pClient->ShowMenuStrip(shown);
    LONG w = 0, h = 0;
    screen.GetScreenSize(w, h);
    EXPECT_EQ(w, 240) << shown;
    EXPECT_EQ(h, shown ? 300 : 320) << shown;
  }
  env.m_pClient.reset();
}

TEST(FormLayouts, TheLayoutThatFitsTheScreenIsChosen) {
  // The wanted value is an index into the case's layouts. In "within 10" the first is 251 wide, 11
  // off the screen's 240, and is passed over; the second is off by exactly 10 both ways and still
  // fits. For locale 1031 the first layout has the right size but the wrong language, so the third
  // is taken. With no layout of the language at all, the choice falls back on the others.
  struct Case {
    const char* name;
    LONG kind, width, height;
    LCID locale;
    std::vector<CmFormLayout> layouts;
    const char16_t* requested;
    LONG want;
  } cases[] = {
      {"portrait screen", 1, 240, 320, 0, {Layout(1, 240, 320), Layout(1, 320, 240)}, u"", 0},
      {"landscape screen", 1, 320, 240, 0, {Layout(1, 240, 320), Layout(1, 320, 240)}, u"", 1},
      {"no fit: the first of the mode", 1, 480, 640, 0, {Layout(0, 20, 16), Layout(1, 240, 320)}, u"", 1},
      {"within 10", 1, 240, 320, 0, {Layout(1, 251, 320), Layout(1, 250, 330)}, u"", 1},
      {"terminal", 2, 20, 16, 0, {Layout(1, 240, 320), Layout(0, 20, 16)}, u"", 1},
      {"requested by name", 1, 240, 320, 0, {Layout(1, 240, 320), Layout(1, 320, 240, 0, u"Wide")}, u"Wide", 1},
      {"unknown name", 1, 240, 320, 0, {Layout(1, 320, 240), Layout(1, 240, 320)}, u"Tall", 1},
      {"the current language only",
       1, 240, 320, 1031,
       {Layout(1, 240, 320, 1033), Layout(1, 320, 240, 1031), Layout(1, 240, 320, 1031)}, u"", 2},
      {"no layout of the language", 1, 240, 320, 1036,
       {Layout(1, 240, 320, 1033), Layout(1, 320, 240, 1031)}, u"", 0},
  };
  for (const Case& c : cases) {
    // A bare environment is enough here: the layouts are given as text, so neither a database nor
    // a started engine is needed.
    CmEnvironment env;
    env.m_nClientKind = c.kind;
    env.m_nScreenWidth = c.width;
    env.m_nScreenHeight = c.height;
    env.m_lcidClient = c.locale;
    CmForms forms(&env);
    forms.LoadLayouts(LayoutText(c.layouts).c_str());
    // A requested name is tried ahead of the size; when no layout has it, as with "Tall", the
    // choice goes by size as if nothing had been asked for.
    forms.RequestLayout(c.requested);
    EXPECT_EQ(forms.ComputeLayout(), c.want) << c.name;
  }
}

// An empty layout text still leaves one layout, made from the environment's client kind and screen
// size, so these have to be set before LoadLayouts. A terminal gives mode 0 with its size in
// columns and rows.
TEST(FormLayouts, NoLayoutGivesOneOfTheScreensSize) {
  CmEnvironment env;
  env.m_nClientKind = kClientTerminal;
  env.m_nScreenWidth = 80;
  env.m_nScreenHeight = 24;
  CmForms forms(&env);
  forms.LoadLayouts(u"");
  ASSERT_EQ(forms.Layouts().size(), 1u);
  EXPECT_EQ(forms.Layouts()[0]->mode, 0);
  EXPECT_EQ(forms.Layouts()[0]->columns, 80);
  EXPECT_EQ(forms.Layouts()[0]->rows, 24);
}

TEST(FormFields, ValuesKeysAndAddedFields) {
  appdb::AppDbBuilder db;
  // Two bound fields, Id being the key, with an empty layouts group. Only Id has a prompt; Name
  // exists as a field alone.
  db.Form(u"Cust", u"Cust\x04" + BoundField(1, u"Id", true) + u"\x01" + BoundField(2, u"Name", false) +
                       u"\x04\x04" u"0\x02" u"Form\x02" u"0\x01" u"Cust\x04" u"1\x02" u"Id\x02" u"1\x01" u"Id");
  FormsEngine f(db);
  CmForms& forms = f.Forms();
  ASSERT_TRUE(forms.LoadForm(u"Cust"));
  ASSERT_TRUE(forms.GetField(1)->key);
  // The result tells whether the value changed, so false stands both for the same text and for a
  // field that does not exist.
  EXPECT_TRUE(forms.SetFieldValue(1, u"7"));
  EXPECT_FALSE(forms.SetFieldValue(1, u"7"));  // the same text
  EXPECT_FALSE(forms.SetFieldValue(3, u"x"));  // no such field
  // AddValue looks the field up by name without regard to case and returns 1 when it changed
  // something, 0 when the text was already there.
  EXPECT_EQ(forms.AddValue(u"name", u"Ann"), 1);
  EXPECT_EQ(forms.AddValue(u"NAME", u"Ann"), 0);
  // No field has this name, so one is added at the end. It takes the next number, 3, and is not
  // bound to a column, which is why clearing the key below leaves it alone.
  EXPECT_EQ(forms.AddValue(u"Extra", u"e"), 1);
  EXPECT_EQ(forms.GetField(3)->numbers[1], 3);
  EXPECT_EQ(std::u16string(forms.FindFieldValue(u"extra")), u"e");
  forms.ClearFieldValue(1);  // a key clears the bound fields that are not keys
  EXPECT_EQ(std::u16string(forms.GetFieldValue(2)), u"");
  EXPECT_EQ(std::u16string(forms.GetFieldValue(3)), u"e");  // not bound: kept
}

TEST(ValueStore, GroupsAndPairsByNameOrPosition) {
  CmEnvironment env;
  CmValues& v = env.m_Values;
  v.SetValue(u"Orders", u"Item", u"A1");
  // Group and pair names are matched without regard to case, so these three calls fill one group
  // with three pairs.
  v.SetValue(u"ORDERS", u"qty", u"2");
  v.SetValue(u"orders", u"Note", u"n");
  CstrBuf out;
  // A name made of digits is taken as a position counted from 0: "0" is Item, the first pair set.
  v.GetValue(u"Orders", u"0", out);
  EXPECT_EQ(std::u16string(out.GetBuffer()), u"A1");
  v.GetValue(u"Orders", u"QTY", out);
  EXPECT_EQ(std::u16string(out.GetBuffer()), u"2");
  // The buffer still holds "2" from the read before, so this also shows that a position past the
  // end empties it and does not leave the old text.
  v.GetValue(u"Orders", u"5", out);
  EXPECT_EQ(std::u16string(out.GetBuffer()), u"");
  v.SetValue(u"Orders", u"7", u"x");  // no pair there: nothing
  ASSERT_NE(v.FindGroup(u"Orders", false), nullptr);
  EXPECT_EQ(v.FindGroup(u"Orders", false)->pairs.size(), 3u);
  // Position 1 is the qty pair, so setting by number changes the value that is then read back by
  // name.
  v.SetValue(u"Orders", u"1", u"3");
  v.GetValue(u"Orders", u"Qty", out);
  EXPECT_EQ(std::u16string(out.GetBuffer()), u"3");
  v.SetValue(u"New", u"a", u"b");
  EXPECT_NE(v.FindGroup(u"new", false), nullptr);
  v.Remove(u"NEW");
  EXPECT_EQ(v.FindGroup(u"New", false), nullptr);
}

TEST(ValueStore, FormsCalledAndReturnedKeepTheirValues) {
  appdb::AppDbBuilder db;
  db.Form(u"A", appdb::FormRecord(u"A", u"", {{1, u"X"}})).Form(u"B", appdb::FormRecord(u"B", u"", {{1, u"Y"}}));
  FormsEngine f(db);
  CmValues& v = f.Env().m_Values;
  ASSERT_TRUE(f.Forms().LoadForm(u"A"));
  f.Forms().SetFieldValue(1, u"ax");
  // Puts A with its value on the stack, so another form can be loaded in its place.
  v.PushForm();
  EXPECT_EQ(v.StackDepth(), 1);
  ASSERT_TRUE(f.Env().m_pForms->LoadForm(u"B"));
  f.Env().m_pForms->SetFieldValue(1, u"by");
  // Does two things: the values of B, the form being left, go into the store under its name, and A
  // comes back from the stack with its own value.
  v.PopForm();
  EXPECT_EQ(v.StackDepth(), 0);
  EXPECT_EQ(std::u16string(f.Env().m_pForms->FormName()), u"A");
  EXPECT_EQ(std::u16string(f.Env().m_pForms->GetFieldValue(1)), u"ax");
  CstrBuf out;
  v.GetValue(u"B", u"Y", out);  // B's values were kept when it was left
  EXPECT_EQ(std::u16string(out.GetBuffer()), u"by");
  // Reopened, B gets them back.
  ASSERT_TRUE(f.Env().m_pForms->LoadForm(u"B"));
  // Fills the fields from the store's group named after the loaded form, here the one written when
  // B was popped. It has to follow LoadForm, which decides the form and its fields.
  v.RestoreFormValues();
  EXPECT_EQ(std::u16string(f.Env().m_pForms->GetFieldValue(1)), u"by");
  // An empty stack: the form is unloaded, the manager stays.
  CmForms* manager = f.Env().m_pForms.get();
  // A is no longer on the stack, so there is nothing to return to. The manager must survive as the
  // same object, with an empty form name.
  v.PopForm();
  EXPECT_EQ(f.Env().m_pForms.get(), manager);
  EXPECT_EQ(std::u16string(manager->FormName()), u"");
}

TEST(ValueStore, WithGroup14FormValuesAreNotKept) {
  appdb::AppDbBuilder db;
  db.Form(u"A", appdb::FormRecord(u"A", u"", {{1, u"X"}}));
  FormsEngine f(db);
  ASSERT_TRUE(f.Forms().LoadForm(u"A"));
  f.Forms().SetFieldValue(1, u"ax");
  // The environment properties are reached without an engine object, so a change would carry over
  // to later tests. The copy is put back at the end, and as only an EXPECT stands between, a
  // failed check cannot skip that.
  const CstrBuf saved(GetEnvProps());
  CstrBuf noValues(saved);
  noValues.SetField(14, u"1");
  SetEnvProps(noValues.GetText());
  f.Env().m_Values.SaveFormValues();
  // A group is made only when something is stored, so its absence shows that the save was passed
  // over altogether.
  EXPECT_EQ(f.Env().m_Values.FindGroup(u"A", false), nullptr);
  SetEnvProps(saved.GetText());
}

TEST(Forms, TheDefaultLoginAndMenuFormsLayOutWithinTheirScreens) {
  // Sizes are pixels for the graphic client and columns and rows for the terminal; the checks
  // below compare both in the same way.
  struct Case {
    const char16_t* form;
    LONG kind, width, height;
    std::vector<std::pair<int, std::u16string>> prompts;  // type and caption, from prompt 1
  } cases[] = {
      {u"VxLogin", kClientGraphic, 240, 320, {{vxTextBox, u"User"}, {vxTextBox, u"Password"}}},
      {u"VxLogin", kClientTerminal, 20, 16, {{vxTextBox, u"User"}, {vxTextBox, u"Password"}}},
      {u"VxMenu", kClientGraphic, 240, 320, {{vxListView, u"Menu"}}},
      {u"VxMenu", kClientTerminal, 20, 16, {{vxListView, u"Menu"}}},
  };
  for (const Case& c : cases) {
    appdb::AppDbBuilder db;  // the forms come from the default objects
    FormsEngine f(db);
    f.Env().m_nClientKind = c.kind;
    f.Env().m_nScreenWidth = c.width;
    f.Env().m_nScreenHeight = c.height;
    // The fixture made its manager before the case's client kind and screen size were set, so a
    // new one is made over the final values.
    f.Env().m_pForms = std::make_unique<CmForms>(&f.Env());
    const std::string name = Utf16ToUtf8(c.form) + (c.kind == kClientGraphic ? " graphic" : " terminal");
    ASSERT_TRUE(f.Forms().LoadForm(c.form)) << name;
    // One more than the listed prompts, for prompt 0, the form.
    ASSERT_EQ(f.Forms().PromptCount(), static_cast<LONG>(c.prompts.size() + 1)) << name;
    EXPECT_EQ(f.Forms().GetPrompt(0)->GetFieldType(), vxForm) << name;
    EXPECT_TRUE(f.Forms().GetPrompt(1)->CanFocus(false)) << name;
    RECT previous = {0, 0, 0, 0};
    for (size_t i = 0; i < c.prompts.size(); ++i) {
      CmPrompt& p = *f.Forms().GetPrompt(static_cast<LONG>(i + 1));
      EXPECT_EQ(p.GetFieldType(), c.prompts[i].first) << name;
      EXPECT_EQ(std::u16string(p.GetCaption()), c.prompts[i].second) << name;
      EXPECT_TRUE(p.IsVisible()) << name;
      // The label and the field are placed separately, so each must have a size and lie wholly on
      // the screen by itself.
      for (CmAppearance* b : {&p.LabelBlock(), &p.FieldBlock()}) {
        EXPECT_GT(b->width, 0) << name;
        EXPECT_GT(b->height, 0) << name;
        EXPECT_GE(b->left, 0) << name;
        EXPECT_GE(b->top, 0) << name;
        EXPECT_LE(b->left + b->width, c.width) << name;
        EXPECT_LE(b->top + b->height, c.height) << name;
      }
      // Prompts follow each other down the screen without overlapping.
      EXPECT_GE(p.LabelBlock().top, previous.bottom) << name;
      // Only the bottom matters: the next prompt's label may start on this edge but not above it.
      previous = {0, 0, 0, p.FieldBlock().top + p.FieldBlock().height};
    }
  }
}

namespace {

// A form designed twice: "Portrait" 240 x 320 with the quantity's field at
// x 90, "Landscape" 320 x 240 with it at x 170.
std::u16string TurningFormRecord() {
  // Takes a designed record with one layout and adds a second: the record is split into its
  // groups, the layouts group is replaced, the prompt's design is copied with another x position,
  // and the groups are joined again.
  std::u16string record = appdb::DesignedFormRecord(u"Turn", u"Turn", {{1, u"Qty"}});
  std::vector<std::u16string> groups;
  // The loop has no condition because the last group has no \x04 after it: it is stored first and
  // the break follows. Empty groups are kept, so the indexes used below stay right.
  for (size_t start = 0;;) {
    size_t end = record.find(u'\x04', start);
    groups.push_back(record.substr(start, end == std::u16string::npos ? record.npos : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  groups[2] = LayoutText({Layout(1, 240, 320, 0, u"Portrait"), Layout(1, 320, 240, 0, u"Landscape")});
  // Group 3 is the form, so group 4 is prompt 1. What precedes its first \x01 is the prompt's own
  // part; the rest is its design for the first layout.
  const std::u16string portrait = groups[4].substr(groups[4].find(u'\x01') + 1);
  std::u16string landscape = portrait;
  // The separators on both sides make the search match whole values, so 90 cannot be found inside
  // a longer number such as 190.
  const std::u16string field = u"\x02" u"90\x02" u"40\x02" u"140\x02";
  const size_t at = landscape.find(field);
  if (at != std::u16string::npos) landscape.replace(at, field.size(), u"\x02" u"170\x02" u"40\x02" u"140\x02");
  // The prompt's designs stand in the order of the layouts in group 2, so the landscape one has to
  // be appended second.
  groups[4] += u"\x01" + landscape;
  std::u16string out;
  for (size_t i = 0; i < groups.size(); ++i) out += (i ? u"\x04" : u"") + groups[i];
  return out;
}

}  // namespace

// A started engine on the virtual clock with one form of the database open
// and its input taken by the main loop.
struct OpenForm {
  // The order matters: the clock is made virtual before the engine exists, the ticks let the start
  // finish, and the screen size is sent before the form is loaded, so the first layout is already
  // chosen for it. The last Run lets the main loop take up the opened form.
  OpenForm(appdb::AppDbBuilder& db, const char16_t* form, uint16_t width = 240, uint16_t height = 320) {
    vx::SetVirtualClock(true);
    EXPECT_TRUE(db.Build());
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(e->Init(0, 0, &ok), S_OK);
    Tick(3);
    EXPECT_TRUE(Env().m_bAppInitialised);
    Size(width, height);
    EXPECT_TRUE(Env().m_pForms->LoadForm(form));
    Env().OpenForm();
    Env().m_pClient->Run();
  }
  // The engine is drained while the clock is still virtual; only then is real time switched on
  // again for other tests.
  ~OpenForm() {
    EXPECT_TRUE(ShutDownAndDrain(e.Get()));
    vx::SetVirtualClock(false);
  }
  CmEnvironment& Env() { return e->Environment(); }
  CmPrompt& Prompt(LONG n) { return *Env().m_pForms->GetPrompt(n); }
  // A record for the current screen (its sequence byte set when it has one).
  void Input(Bytes rec, bool sequenced = true) {
    // Byte 2 is overwritten with the current screen's sequence. The record is taken by value, so a
    // caller's copy is unchanged and can be sent to another engine.
    if (sequenced) rec[2] = Env().ScreenState().Sequence();
    Env().m_ClientInput.WriteRaw(rec.data(), static_cast<LONG>(rec.size()));
    Env().m_pClient->Run();
  }
  // Width and height go high byte first, in bytes 4 and 5 and in 8 and 9: a width of 320 is sent
  // as 1, 64. Byte 2 stays 0, as this record is sent without a sequence.
  void Size(uint16_t w, uint16_t h) { Input({18, 1, 0, 0, BYTE(w >> 8), BYTE(w), 0, 0, BYTE(h >> 8), BYTE(h)}, false); }
  vx::ComPtr<ioMC> e;
};

TEST(Forms, ANewScreenSizeLaysTheFormOutAgainWhenAnotherLayoutFits) {
  appdb::AppDbBuilder db;
  db.Form(u"Turn", TurningFormRecord());
  OpenForm f(db, u"Turn");
  CmEnvironment& env = f.Env();
  // The reference is held over all the steps, so laying out again has to move this same prompt
  // object and not replace it.
  CmPrompt& qty = f.Prompt(1);
  ASSERT_EQ(env.m_pForms->CurrentLayout(), 0);
  EXPECT_EQ(qty.FieldBlock().left, 90);
  // Each step starts from the layout the one before left. 330 x 250 is exactly 10 off the
  // landscape size both ways and still counts as a fit.
  struct Step {
    uint16_t width, height;
    LONG layout, left;
  } steps[] = {
      {320, 240, 1, 170},  // turned: the landscape design
      {330, 250, 1, 170},  // within 10 of it: nothing changes
      {250, 330, 0, 90},   // back within 10 of the portrait one
      {800, 600, 0, 90},   // nothing fits: the first graphic layout
  };
  for (const Step& s : steps) {
    f.Size(s.width, s.height);
    EXPECT_EQ(env.m_nScreenWidth, s.width);
    EXPECT_EQ(env.m_pForms->CurrentLayout(), s.layout) << s.width;
    EXPECT_EQ(qty.FieldBlock().left, s.left) << s.width;
    EXPECT_EQ(env.ScreenState().Refresh(), 0) << s.width;  // the rebuild went out at once
  }
}

TEST(Forms, AppSetDisplayLaysTheFormOutInTheLayoutAskedForOrThatFits) {
  appdb::AppDbBuilder db;
  db.Form(u"Turn", TurningFormRecord());
  OpenForm f(db, u"Turn");
  CmEnvironment& env = f.Env();
  CmPrompt& qty = f.Prompt(1);
  auto app = vx::ComPtr<CvbaApp>::Adopt(new CvbaApp());
  app->Attach(&env);
  ASSERT_EQ(env.m_pForms->CurrentLayout(), 0);
  // A width or height of 0 keeps the current one, so the steps build on each other: after 320 x
  // 240, setting only the width to 240 gives 240 x 240, and then only the height to 320 gives 240
  // x 320.
  struct Step {
    const char16_t* name;
    SHORT width, height;
    LONG layout, left, screenWidth, screenHeight;
  } steps[] = {
      {u"Landscape", 0, 0, 1, 170, 240, 320},  // by name, the size kept
      {u"", 320, 240, 1, 170, 320, 240},       // by size: the landscape one fits
      {u"", 240, 0, 0, 90, 240, 240},          // 240 x 240 fits neither: the first graphic one
      {u"", 0, 320, 0, 90, 240, 320},          // the portrait one fits again
      {u"Landscape", 240, 320, 1, 170, 240, 320},  // the name outranks the size
  };
  for (const Step& s : steps) {
    // Marks what the step before left pending as sent, so the refresh flags checked at the end can
    // only come from this SetDisplay.
    env.ScreenState().PacketSent();
    env.ScreenState().ScreenSent();
    // The caller owns the string and frees it after the call, whatever the result was.
    BSTR name = SysAllocString(s.name);
    EXPECT_EQ(app->SetDisplay(name, s.width, s.height), S_OK);
    SysFreeString(name);
    EXPECT_EQ(env.m_nScreenWidth, s.screenWidth) << s.width;
    EXPECT_EQ(env.m_nScreenHeight, s.screenHeight) << s.width;
    EXPECT_EQ(env.m_pForms->CurrentLayout(), s.layout) << s.width;
    EXPECT_EQ(qty.FieldBlock().left, s.left) << s.width;
    EXPECT_TRUE(env.ScreenState().FullRefresh());
    // Unlike a size record from the client, the call leaves the rebuild pending, as no Run of the
    // client follows here.
    EXPECT_TRUE(env.ScreenState().Pending(kRefreshRebuild));
  }
}

TEST(Forms, AGridEditRecordCommitsTheCellAndChangesTheEditModeOfCellsTheGridHas) {
  appdb::AppDbBuilder db;
  db.Form(u"Lines", appdb::FormRecord(u"Lines", u"Lines", {{1, u"Item"}, {14, u"Grid"}}));
  OpenForm f(db, u"Lines");
  // The cast to a reference throws when prompt 2 is not a grid, so the test cannot go on with the
  // wrong type.
  auto& grid = dynamic_cast<CmPromptDataGrid&>(f.Prompt(2));
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 2; ++column) {
      CmPropValue v;
      v.SetString(u"c");
      // Setting a cell that is not there yet makes the grid grow to it, with the column as index
      // and the row as sub-index, both counted from 1 here.
      grid.SetProperty(PROP_CELL_VALUE, column, row, v);
    }
  ASSERT_EQ(grid.Content().GetRowCount(), 2);
  // Byte 6 names prompt 2, the grid; row and column follow, high byte first, then the edit flag.
  // Row 30000 is sent as 117, 48, and column 0xFFFF reads as -1 in a signed 16-bit number.
  auto edit = [&](uint16_t row, uint16_t column, bool on) {
    f.Input({25, 0, 0, 0, 0, 0, 2, BYTE(row >> 8), BYTE(row), BYTE(column >> 8), BYTE(column), on});
  };
  // The edit mode carries over from step to step. The three steps with a bad cell all ask to leave
  // it, so editing staying true shows that they were turned down. Columns count from 0 here, which
  // makes 2 the first one past the end.
  struct Step {
    const char* name;
    uint16_t row, column;
    bool on, editing;
  } steps[] = {
      {"edit the cell at row 1, column 2", 1, 1, true, true},
      {"the same mode again: nothing", 0, 0, true, true},
      {"a row the grid does not have", 30000, 0, false, true},
      {"a negative column", 0, 0xFFFF, false, true},
      {"a column past the last", 0, 2, false, true},
      {"committed and back to browsing", 1, 1, false, false},
  };
  for (const Step& s : steps) {
    edit(s.row, s.column, s.on);
    EXPECT_EQ(grid.IsEditing(), s.editing) << s.name;
    EXPECT_EQ(grid.Content().GetRowCount(), 2) << s.name;  // the client's numbers never grow it
    EXPECT_EQ(grid.Content().GetColumnCount(), 2) << s.name;
  }
}

TEST(Forms, TheOptionsCommandGoesToTheOptionsPromptWhenTheFormHasOne) {
  appdb::AppDbBuilder db;
  db.Form(u"Plain", appdb::FormRecord(u"Plain", u"Plain", {{1, u"Item"}, {1, u"Qty"}}))
      .Form(u"WithOptions", appdb::FormRecord(u"WithOptions", u"Options", {{1, u"Item"}, {2, u"Options"}}));
  // The 3 in the last byte before the text is the number that the reply counter must show once the
  // record is taken.
  Bytes options = {11, 0, 0, 0, 3};
  String(options, "options");
  {
    // The block ends this engine and gives the clock back before the next one starts.
    OpenForm f(db, u"Plain");
    f.Input(options);
    // Neither prompt is of type 2, the options prompt, so the current prompt stays where the
    // opening put it.
    EXPECT_EQ(f.Env().m_nCurrentPrompt, 1);
    EXPECT_EQ(f.Env().ScreenState().ReplyCounter(), 3);  // taken, with nothing to do
  }
  {
    OpenForm f(db, u"WithOptions");
    f.Input(options);
    // Prompt 2 is reached straight from prompt 1, although Item has not been filled.
    EXPECT_EQ(f.Env().m_nCurrentPrompt, 2);
  }
}
