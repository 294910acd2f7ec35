// Moving through a form: Enter, prompts passed over by their defaults,
// Backup, go-tos, invalid entries, the options prompt and the completion's
// check of required prompts.
#include "tests/engine/runtime/FormDialogueUtil.h"

using namespace dialoguetest;

namespace {

// Plain: A, B (required), C; Dated: A, B filled by @DATE (passed over), C;
// Options: A, then the options prompt.
struct NavDialogue : Dialogue {
  static appdb::AppDbBuilder& Db() {
    static appdb::AppDbBuilder db;
    db.Form(u"Plain", FormText(u"Plain", u"", 0, 0, {{u"A"}, {u"B"}, {u"C"}},
                               {{u"A"}, {u"B", u"", u"", false, true}, {u"C"}}))
        .Form(u"Dated", FormText(u"Dated", u"", 0, 0, {{u"A"}, {u"B"}, {u"C"}}, {{u"A"}, {u"B", u"@DATE"}, {u"C"}}))
        .Form(u"Numbers", FormText(u"Numbers", u"", 0, 0, {{u"N"}, {u"M"}}, {{u"N", u"", u"NUM"}, {u"M"}}))
        .Form(u"Options", FormText(u"Options", u"", 0, 0, {{u"A"}, {u"Opt"}},
                                   {{u"A"}, {u"Opt", u"", u"", false, false, 2}}));
    return db;
  }
  NavDialogue() : Dialogue(Db()) {}
};

// A login form (kind 6) with its User and Password prompts.
std::u16string LoginForm() {
  return FormText(u"Login", u"", 6, 0, {{u"User", false, true, true, true, 0, false}, {u"Password", false, true, true, true, 0, false}},
                  {{u"User"}, {u"Password"}});
}

}  // namespace

// The harness has the project started before any form opens: the engine
// window's ticks that a pump delivers while a form loads (a list box pumps)
// find no start left to run, which would pull the forms away mid-load.
TEST(Navigation, TheEnginesTicksLeaveTheOpenFormsInPlace) {
  NavDialogue d;
  EXPECT_FALSE(d.Env().m_ScriptHost.IsStartPending());
  ASSERT_TRUE(d.Open(u"Plain"));
  const CmForms* forms = &d.Forms();
  for (int i = 0; i < 2; ++i)
    SendMessageW(d.Env().m_ScriptHost.GetHwnd(), WM_TIMER, CmScriptHost::kTimerTick, 0);
  EXPECT_EQ(&d.Forms(), forms);
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
}

TEST(Navigation, EnterMovesOnAndTheLastPromptCompletesTheForm) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Plain"));
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  d.Enter(u"a");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 2);
  d.Enter(u"b");
  d.Enter(u"c");
  // Completed: cleared for the next entry, the values kept as the last ones.
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  EXPECT_EQ(d.Value(2), u"");
  EXPECT_EQ(std::u16string(d.Forms().GetField(2)->last.GetText()), u"b");
}

TEST(Navigation, AMissingRequiredValueHoldsTheFormOnThatPrompt) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Plain"));
  d.Enter(u"a");
  ASSERT_TRUE(d.Env().GotoPrompt(3, false, false));
  d.Settle();
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 3);
  d.Enter(u"c");
  EXPECT_TRUE(Logged("Data required for this field"));
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 2);
  EXPECT_TRUE(d.Env().m_bHold);
  EXPECT_EQ(d.Value(1), u"a");
  EXPECT_EQ(d.Value(3), u"c");
}

TEST(Navigation, GoTosOutsideTheFormAreRefused) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Plain"));
  EXPECT_FALSE(d.Env().GotoPrompt(0, true, false));
  EXPECT_FALSE(d.Env().GotoPrompt(4, true, false));
  EXPECT_EQ(d.Env().m_nPendingAction, kActNone);
}

TEST(Navigation, APromptWhoseDefaultStandsIsPassedOverButBackupStopsOnIt) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Dated"));
  d.Enter(u"a");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 3);
  EXPECT_NE(d.Value(2), u"");  // the date was filled in
  d.Env().Backup();
  d.Settle();
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 2);
}

TEST(Navigation, BackupEmptiesThePromptsItPassesAndKeepsItsTarget) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Plain"));
  d.Enter(u"a");
  d.Enter(u"b");
  d.Current()->SetEditText(u"c", -1);
  d.Env().SetFieldValue(3, u"c");
  ASSERT_TRUE(d.Env().PromptAt(2)->SetPropertyBool(PROP_CTL_DISPLAYONLY, true));
  d.Env().Backup();
  d.Settle();
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  EXPECT_EQ(d.Value(1), u"a");
  EXPECT_EQ(d.Value(2), u"");
  EXPECT_EQ(d.Value(3), u"");
  d.Env().Backup();  // on prompt 1: emptied and entered again
  d.Settle();
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  EXPECT_EQ(d.Value(1), u"");
}

TEST(Navigation, AnInvalidEntryStaysOnThePromptWithItsEntryValue) {
  NavDialogue d;
  ASSERT_TRUE(d.Open(u"Numbers"));
  d.Enter(u"12a");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);
  EXPECT_EQ(std::u16string(d.Current()->GetValue()), u"");
  d.Enter(u"12");
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 2);
  EXPECT_EQ(d.Value(1), u"12");
}

TEST(Navigation, TheOptionsPromptAnswers) {
  struct Case {
    const char16_t* answer;
    LONG pending;      // after the answer
    LONG prompt;       // the current prompt then
    const char16_t* a;  // the value of A then
  } cases[] = {
      {u"F", kActNone, 1, u""},           // completed and cleared
      {u"n", kActNone, 1, u""},           // next, at the top level: cleared without writing
      {u"Q", kActCloseForm, 2, u"kept"},  // quit: the form closes
      {u"x", kActNone, 2, u"kept"},       // anything else: asked again
  };
  for (const Case& c : cases) {
    NavDialogue d;
    ASSERT_TRUE(d.Open(u"Options"));
    EXPECT_FALSE(d.Env().PromptAt(2)->IsVisible());
    d.Enter(u"kept");
    EXPECT_TRUE(d.Env().PromptAt(2)->IsVisible());
    d.Enter(c.answer);
    EXPECT_EQ(d.Env().m_nPendingAction, c.pending) << Utf16ToUtf8(c.answer);
    EXPECT_EQ(d.Env().m_nCurrentPrompt, c.prompt) << Utf16ToUtf8(c.answer);
    EXPECT_EQ(d.Value(1), c.a) << Utf16ToUtf8(c.answer);
  }
}

TEST(Navigation, CompletingTheLoginFormSignsTheUserIn) {
  appdb::AppDbBuilder db;
  db.User(u"ann", u"secret", u"Main").Menu(u"Main", u"Main Menu", {{u"Plain", u"Plain form"}});
  db.Form(u"VxLogin", LoginForm());
  Dialogue d(db);
  ASSERT_TRUE(d.Open(u"VxLogin"));
  d.Enter(u"ann");
  d.Enter(u"wrong");
  EXPECT_EQ(d.Env().m_strUserId.GetLength(), 0);
  EXPECT_EQ(d.Env().m_nCurrentPrompt, 1);  // cleared for a new try
  EXPECT_EQ(d.Value(1), u"");
  d.Enter(u"ann");
  d.Enter(u"secret");
  EXPECT_EQ(std::u16string(d.Env().m_strUserId.GetText()), u"ann");
  EXPECT_EQ(d.Env().m_nPendingAction, kActShowMenu);
}

TEST(Navigation, TypedCharactersTabAndEnterSignIn) {
  appdb::AppDbBuilder db;
  db.User(u"demo", u"demo", u"Main").Menu(u"Main", u"Main Menu", {{u"Plain", u"Plain form"}});
  db.Form(u"VxLogin", LoginForm());
  Dialogue d(db);
  ASSERT_TRUE(d.Open(u"VxLogin"));
  auto type = [&](const std::u16string& text) {
    for (char16_t c : text) {
      WCHAR ch = c;
      d.Env().ProcessChar(ch, 0);
      d.Settle();
    }
  };
  type(u"demo\tdemo\r");
  EXPECT_EQ(std::u16string(d.Env().m_strUserId.GetText()), u"demo");
  EXPECT_EQ(d.Env().m_nPendingAction, kActShowMenu);
}
