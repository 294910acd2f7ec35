// The application's dialogue: the login, the menu form with sub-menus,
// "_Back" and "_Logout", form calls and returns, the pick list, the message
// and input boxes answered through the client's reply records and drawn on a
// terminal, and the echo the link-mode byte allows.
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPromptListView.h"
#include "platform/window/Reentry.h"
#include "tests/engine/runtime/EngineTestUtil.h"
#include "tests/support/HangGuard.h"
#include "tests/support/TestSupport.h"

using namespace enginetest;

namespace {

void Short(Bytes& b, uint16_t v) {
  b.push_back(static_cast<BYTE>(v >> 8));
  b.push_back(static_cast<BYTE>(v));
}
// A menu command of the client: code 11, link mode, screen sequence, reply counter, text.
Bytes Command(BYTE screenSequence, const std::string& text) {
  Bytes b = {11, 1, screenSequence, 0, 1};
  String(b, text);
  return b;
}

void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// An engine over a database of users, menus and forms, with its application
// running and a client sink that receives what is sent.
struct Dialogue {
  explicit Dialogue(appdb::AppDbBuilder& db) {
    EXPECT_TRUE(db.Build());
    e = vx::ComPtr<ioMC>::Adopt(new ioMC());
    sink = vx::ComPtr<EventSink>::Adopt(new EventSink());
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(e->Init(0, 0, &ok), S_OK);
    Advise(e->GetUnknown(), sink->GetUnknown());
    CmEnvironment& env = Env();
    RunPendingStart(env);
    if (!env.m_pHost) env.m_pHost = static_cast<IioMC*>(e.Get());
    env.m_pForms = std::make_unique<CmForms>(&env);
    // Menus get "_Back" in sub-menus and "_Logout" at the top.
    env.m_pForms->Screen().GetTheme().SetNumber(THM_MENU_ADDITEM, 6);
    env.m_pClient = std::make_unique<CmClient>(&env);
    env.m_bAppInitialised = true;
    env.m_bAppActive = true;
    env.m_nScreenWidth = 240;
    env.m_nScreenHeight = 320;
  }
  ~Dialogue() {
    VX_INVARIANT(NothingShownUnanswerable(Env()));
    Env().m_pClient.reset();
    ShutDownAndDrain(e.Get());
  }
  CmEnvironment& Env() { return e->Environment(); }
  // Runs pending actions until none is left (at most a few).
  void Settle() {
    for (int i = 0; i < 8 && Env().m_nPendingAction != kActNone; ++i) Env().RunPendingAction();
    Env().m_bStop = false;
  }
  CmPromptListView& Menu() {
    LONG n = Env().FindMenuPrompt();
    auto* list = dynamic_cast<CmPromptListView*>(Env().m_pForms->GetPrompt(n));
    EXPECT_NE(list, nullptr);
    return *list;
  }
  std::vector<std::u16string> MenuKeys() {
    std::vector<std::u16string> keys;
    CmPromptListView& list = Menu();
    for (int i = 0; i < list.GetCount(); ++i) {
      list.SetIndex(i, -1, true);
      keys.emplace_back(list.GetValue());
    }
    list.SetIndex(0, -1, true);
    return keys;
  }
  // The menu entry of that row chosen and the form completed with Enter.
  void Choose(int row) {
    Menu().SetIndex(row, -1, true);
    Env().m_nCurrentPrompt = Env().FindMenuPrompt();
    EXPECT_TRUE(Env().CompleteForm(Env().m_pForms->Attribute8()));
    Settle();
  }
  // The first packet sent whose records begin with these bytes.
  Bytes SentStarting(const Bytes& head) {
    for (const Bytes& b : Sent())
      if (b.size() >= head.size() && std::equal(head.begin(), head.end(), b.begin())) return b;
    return {};
  }
  void Queue(const Bytes& record) { Env().m_ClientInput.WriteRaw(record.data(), static_cast<LONG>(record.size())); }
  // Plays the user who answers every message box with its first button, as
  // the client's reply record; the boxes' records are kept.
  void AnswerEveryBox() {
    sink->onEcho = [this](const Bytes& p) {
      if (p.size() < 5 || p[0] != 0x2F || p[3] != CmMsgBox::kRecordBox) return;
      boxes.emplace_back(p.begin() + 3, p.end());
      Queue({12, 1, p[4], 0, 0, 0, 1, 0, 3});
    };
  }
  std::vector<Bytes> boxes;
  // Plays the user who gives the client's command bar a command once a list
  // or box shows (one queued before was the form's, and does not answer it).
  void CommandOnceShown(const std::string& command) {
    sink->onEcho = [this, command](const Bytes& p) {
      if (p.size() < 4 || p[0] != 0x2F || (p[3] != CmMsgBox::kRecordBox && p[3] != CmMenu::kRecordList)) return;
      Queue(Command(Env().ScreenState().Sequence(), command));
      sink->onEcho = nullptr;
    };
  }
  // The bytes the client was sent after the packet header, packet by packet.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (auto& p : sink->packets)
      if (p.second.size() >= 3 && p.second[0] == 0x2F) out.emplace_back(p.second.begin() + 3, p.second.end());
    return out;
  }
  vx::ComPtr<ioMC> e;
  vx::ComPtr<EventSink> sink;
};

appdb::AppDbBuilder& ShopDb(appdb::AppDbBuilder& db) {
  db.User(u"ann", u"Secret", u"Main", 3)
      .Menu(u"Main", u"Main Menu", {{u"Orders", u"Enter orders"}, {u"Tools", u"Tools"}, {u"Audit", u"Audit", 5}})
      .Menu(u"Tools", u"Tool Menu", {{u"Count", u"Count stock"}})
      .Form(u"Orders", appdb::FormRecord(u"Orders", u"New order", {{1, u"Item"}, {1, u"Qty"}}))
      .Form(u"Count", appdb::FormRecord(u"Count", u"Count", {{1, u"Bin"}}))
      .Form(u"Audit", appdb::FormRecord(u"Audit", u"Audit", {{1, u"Note"}}))
      // A stored password that is not pairs of hexadecimal digits.
      .Object(kObjUsers, u"eve", u"eve\x01ZZ\x01Main");
  return db;
}

void TypeLogin(Dialogue& d, const char16_t* user, const char16_t* password) {
  d.Env().m_strLoginForm.SetText(u"VxLogin");
  ASSERT_TRUE(d.Env().ShowLoginForm());
  d.Env().m_pForms->GetPrompt(1)->SetValue(user, false);
  d.Env().m_pForms->GetPrompt(2)->SetValue(password, false);
}

}  // namespace

TEST(Login, ThePasswordDecidesIgnoringCaseAndARefusalLeavesNoUser) {
  struct Case {
    const char16_t* user;
    const char16_t* password;
    bool signedIn;
  } cases[] = {
      {u"ann", u"Secret", true}, {u"ann", u"sECRET", true}, {u"ann", u"Secret2", false},
      {u"ann", u"", false},      {u"bob", u"Secret", false}, {u"", u"", false},
      {u"eve", u"ZZ", false},
  };
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.user) + "/" + Utf16ToUtf8(c.password));
    TypeLogin(d, c.user, c.password);
    d.Env().m_nPendingAction = kActNone;
    d.Env().m_bStop = false;
    EXPECT_EQ(d.Env().CheckLogin(), c.signedIn);
    EXPECT_EQ(std::u16string(d.Env().m_strUserId.GetText()), c.signedIn ? u"ann" : u"");
    EXPECT_EQ(d.Env().m_nPendingAction, c.signedIn ? kActShowMenu : kActNone);
    EXPECT_EQ(d.Env().m_nUserLevel, c.signedIn ? 3 : 0);
    // A refused login keeps no user record (it holds the stored password).
    if (!c.signedIn) {
      EXPECT_TRUE(d.Env().m_strUserRecord.IsEmpty());
    }
  }
}

TEST(Login, WithoutALoginFormTheSessionEndsInsteadOfAskingForItAgain) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  env.m_strLoginForm.SetText(u"NoSuchLogin");
  d.AnswerEveryBox();
  EXPECT_FALSE(env.ShowLoginForm());
  EXPECT_EQ(d.boxes.size(), 2u);  // the form manager's refusal, then the login's
  EXPECT_EQ(std::u16string(env.m_MsgBox.Text()), u"Form 'NoSuchLogin' failed to load properly!");
  EXPECT_EQ(env.m_nPendingAction, kActNone);
  EXPECT_FALSE(env.m_bAppActive);
}

TEST(Login, ARefusedLoginClearsTheFormForANewTry) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  TypeLogin(d, u"ann", u"wrong");
  d.Env().m_bStop = false;
  EXPECT_TRUE(d.Env().CompleteForm(d.Env().m_pForms->Attribute8()));
  EXPECT_EQ(std::u16string(d.Env().m_pForms->FindFieldValue(u"User")), u"");
  EXPECT_EQ(std::u16string(d.Env().m_pForms->FindFieldValue(u"Password")), u"");
  EXPECT_EQ(d.Env().m_nPendingAction, kActGoToPrompt);
  EXPECT_EQ(d.Env().m_nTargetPrompt, 1);
  EXPECT_EQ(std::u16string(d.Env().m_strFormName.GetText()), u"VxLogin");
}

TEST(MenuForm, LoginMenusSubMenusBackFormsAndLogout) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  TypeLogin(d, u"ann", u"Secret");
  env.m_bStop = false;
  ASSERT_TRUE(env.CompleteForm(env.m_pForms->Attribute8()));
  d.Settle();
  // The top menu: the level-5 entry is left out for a user of level 3; "_Logout" added.
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"VxMenu");
  EXPECT_EQ(d.MenuKeys(), (std::vector<std::u16string>{u"Orders", u"Tools", u"_Logout"}));
  // Into the sub-menu: its entries and "_Back".
  d.Choose(1);
  EXPECT_EQ(std::u16string(env.m_strMenuName.GetText()), u"Tools");
  EXPECT_EQ(d.MenuKeys(), (std::vector<std::u16string>{u"Count", u"_Back"}));
  // Back: the top menu with the row chosen there selected again.
  d.Choose(1);
  EXPECT_EQ(std::u16string(env.m_strMenuName.GetText()), u"Main");
  EXPECT_EQ(d.Menu().GetCurrentRow(), 1);
  // An entry naming a form opens it; closing it comes back to the menu on its row.
  d.Choose(0);
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"Orders");
  env.CloseForm();
  EXPECT_EQ(env.m_nPendingAction, kActShowMenu);
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"VxMenu");
  EXPECT_EQ(d.Menu().GetCurrentRow(), 0);
  // "_Logout" closes the menu form, which leads to the login form without a user.
  d.Choose(2);
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"VxLogin");
  EXPECT_TRUE(env.m_strUserId.IsEmpty());
  EXPECT_TRUE(env.m_strMenuStack.IsEmpty());
}

TEST(MenuForm, AnEntryWhoseFormDoesNotLoadIsToldAndTheCloseWaitsForTheBox) {
  appdb::AppDbBuilder db;
  db.Menu(u"Main", u"Main Menu", {{u"Broken", u"Broken form"}});
  db.Form(u"Broken", u"Broken\x04\x04\x04" u"0\x02" u"Form\x02" u"0\x01" u"Broken");  // no prompts
  Dialogue d(db);
  CmEnvironment& env = d.Env();
  env.CallMenu(u"Main");
  d.Settle();
  d.Menu().SetIndex(0, -1, true);
  env.m_nCurrentPrompt = env.FindMenuPrompt();
  d.AnswerEveryBox();
  EXPECT_TRUE(env.CompleteForm(env.m_pForms->Attribute8()));
  EXPECT_EQ(d.boxes.size(), 2u);  // why the form was refused, then that it failed
  EXPECT_EQ(std::u16string(env.m_MsgBox.Text()), u"Form 'Broken' failed to load properly!");
  EXPECT_EQ(env.m_nPendingAction, kActCloseForm);
  EXPECT_TRUE(env.m_bStop);
}

// The chosen entry's tag is the called form's argument, as it stands; an
// untagged entry calls its form with none.
TEST(MenuForm, AChosenEntryCallsItsFormWithTheEntrysTagAsTheArgument) {
  appdb::AppDbBuilder db;
  db.Menu(u"Main", u"Main Menu", {{u"Orders", u"Enter orders", 0, u"", u"Rush"}, {u"Count", u"Count stock"}})
      .Form(u"Orders", appdb::FormRecord(u"Orders", u"New order", {{1, u"Item"}}))
      .Form(u"Count", appdb::FormRecord(u"Count", u"Count", {{1, u"Bin"}}));
  Dialogue d(db);
  CmEnvironment& env = d.Env();
  struct Case {
    int row;
    const char16_t* form;
    const char16_t* argument;
  } cases[] = {{0, u"Orders", u"Rush"}, {1, u"Count", u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    env.CallMenu(u"Main");
    d.Settle();
    d.Choose(c.row);
    EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), c.form);
    EXPECT_EQ(std::u16string(env.m_pForms->CallArgument()), c.argument);
    EXPECT_EQ(std::u16string(env.m_strFormArgs.GetText()), c.argument);
  }
}

TEST(MenuForm, SeveralMenuNamesMakeOneMenuOfTheirTitles) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  d.Env().CallMenu(u"Main,Tools");
  d.Settle();
  EXPECT_EQ(d.MenuKeys(), (std::vector<std::u16string>{u"Main", u"Tools", u"_Logout"}));
  EXPECT_EQ(std::u16string(d.Env().m_strMenuRecord.GetText()),
            u"Main,Tools\x01\x01\x01Main\x02Tools\x01Main Menu\x02Tool Menu");
}

TEST(MenuForm, TheCaptionShowsAboveTheListOrIsHiddenWhenTheThemeSaysSo) {
  struct Case {
    const char* name;
    bool header;
    LONG mode;
    const char16_t* menu;  // Main has no caption, Pick has one
    bool shown;
    const char16_t* caption;
  } cases[] = {
      {"mode 3, no caption: hidden", true, 3, u"Main", false, u""},
      {"mode 3 with a caption", true, 3, u"Pick", true, u"Choose one"},
      {"mode 2, no caption: the title", true, 2, u"Main", true, u"Main Menu"},
      {"mode 0, no caption: shown empty", true, 0, u"Main", true, u""},
      {"no caption logic: the design stays", false, 3, u"Main", true, u""},
  };
  for (const Case& c : cases) {
    appdb::AppDbBuilder db;
    ShopDb(db).Menu(u"Pick", u"Pick Menu", {{u"Orders", u"Enter orders"}}, u"Choose one");
    Dialogue d(db);
    CmTheme& theme = d.Env().m_pForms->Screen().GetTheme();
    theme.SetNumber(THM_MENU_HEADER, c.header ? BOOL_TRUE : 0);
    theme.SetNumber(THM_MENU_HEADERMODE, c.mode);
    d.Env().CallMenu(c.menu);
    d.Settle();
    CmPrompt& form = *d.Env().m_pForms->GetPrompt(0);
    EXPECT_EQ(form.IsVisible(), c.shown) << c.name;
    EXPECT_EQ(std::u16string(form.GetCaption()), c.caption) << c.name;
    ASSERT_GT(form.LabelBlock().height, 0) << c.name;
    // The list starts below the caption, or at the top without one.
    const LONG top = !c.header ? 50 : c.shown ? form.LabelBlock().height : 0;  // 50: VxMenu's design
    EXPECT_EQ(d.Menu().GetPropertyLong(PROP_FIELD_TOP, 0, 0), top) << c.name;
  }
}

TEST(MenuForm, ANewScreenSizeGivesTheMenuItsTitleBackInCaptionMode2) {
  for (LONG mode : {2, 3}) {
    appdb::AppDbBuilder db;
    Dialogue d(ShopDb(db));
    CmEnvironment& env = d.Env();
    CmTheme& theme = env.m_pForms->Screen().GetTheme();
    theme.SetNumber(THM_MENU_HEADER, BOOL_TRUE);
    theme.SetNumber(THM_MENU_HEADERMODE, mode);
    env.CallMenu(u"Main");
    d.Settle();
    // Laying the form out again brings back its design's caption, as a
    // layout of another size does.
    CmPrompt& form = *env.m_pForms->GetPrompt(0);
    CmPropValue designed;
    designed.SetString(u"Menu");
    form.SetProperty(PROP_LABEL_CAPTION, 0, 0, designed);
    env.ApplyScreenSize(320, 240);
    EXPECT_EQ(std::u16string(form.GetCaption()), mode == 2 ? u"Main Menu" : u"Menu") << mode;
  }
}

TEST(FormCalls, ACalledFormReturnsToItsCallerOnItsPromptAndAReplacedOneGoesToTheMenu) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  env.CallMenu(u"Main");
  d.Settle();
  d.Choose(0);  // Orders from the menu
  env.m_nCurrentPrompt = 2;
  env.RequestCallForm(u"Count", 1);
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"Count");
  EXPECT_EQ(env.m_Values.StackDepth(), 1);
  env.CloseForm();
  EXPECT_EQ(env.m_nPendingAction, kActReturn);
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"Orders");
  EXPECT_EQ(env.m_nCurrentPrompt, 2);
  EXPECT_EQ(env.m_nReturnCount, 1);
  EXPECT_EQ(env.m_Values.StackDepth(), 0);
  // Replacing: the form closes back to the menu it came from.
  env.RequestCallForm(u"Count", 0);
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"Count");
  env.CloseForm();
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"VxMenu");
}

// The form manager's three refusals reach the user in a message box (OK,
// no icon, on its only button), then the call's own; the form closes after.
TEST(FormCalls, AFormThatDoesNotLoadIsRefusedInAMessageBoxByteForByte) {
  struct Case {
    const char* name;
    const char16_t* form;
    const char* why;
  } cases[] = {
      {"missing", u"Nope -x", "Requested form 'Nope' not found!"},
      {"no prompts", u"Bare", "Requested form 'Bare' does not have any prompts defined!"},
      {"no prompt takes the focus", u"Notice", "Requested form 'Notice' does not have any prompts that can accept the focus!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    appdb::AppDbBuilder db;
    ShopDb(db)
        .Form(u"Bare", u"Bare\x04\x04\x04" u"0\x02" u"Form\x02" u"0\x01" u"Bare")
        .Form(u"Notice", appdb::FormRecord(u"Notice", u"Notice", {{10, u"Caption"}}));
    Dialogue d(db);
    CmEnvironment& env = d.Env();
    d.AnswerEveryBox();
    const BYTE first = NextCounter(env.m_MsgBox.Sequence());
    env.RequestCallForm(c.form, 0);
    env.RunPendingAction();
    ASSERT_EQ(d.boxes.size(), 2u);
    auto box = [](BYTE counter, const std::string& text) {
      Bytes b = {0x3A, counter};
      String(b, "Vexlo Message");
      String(b, text);
      b.insert(b.end(), {0, 0, 0x32, 4, 0});  // no icon, OK; display mode 4 on button 0
      return b;
    };
    EXPECT_EQ(d.boxes[0], box(first, c.why));
    EXPECT_EQ(d.boxes[1], box(NextCounter(first), "Form '" + Utf16ToUtf8(c.form) + "' failed to load properly!"));
    EXPECT_EQ(env.m_nPendingAction, kActCloseForm);
    EXPECT_TRUE(env.m_bStop);
  }
}

TEST(FormCalls, ClosingTheLoginFormLoadsItAgainAndACloseWaitsForARunningEvent) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  TypeLogin(d, u"ann", u"x");
  env.m_nPendingAction = kActCloseForm;
  env.m_nEventDepth = 1;
  EXPECT_FALSE(env.RunPendingAction());
  EXPECT_EQ(env.m_nPendingAction, kActCloseForm);
  EXPECT_TRUE(env.m_bStop);
  env.m_nEventDepth = 0;
  d.Settle();
  EXPECT_EQ(std::u16string(env.m_strFormName.GetText()), u"VxLogin");
  EXPECT_EQ(std::u16string(env.m_pForms->FindFieldValue(u"User")), u"");
}

TEST(PendingActions, TheTargetPromptIsKeptWithinTheFormAndUnknownActionsAreDropped) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  env.RequestCallForm(u"Orders", 0);
  d.Settle();
  env.m_nPendingAction = kActGoToPrompt;
  env.m_nTargetPrompt = 9;
  EXPECT_TRUE(env.RunPendingAction());
  EXPECT_EQ(env.m_nCurrentPrompt, 2);
  env.m_nPendingAction = 3;
  EXPECT_FALSE(env.RunPendingAction());
  EXPECT_EQ(env.m_nPendingAction, kActNone);
}

// ---- Pick list ----------------------------------------------------------------------------

namespace {

// A choice record of the client: code 20, link mode, the list's counter, row, key.
Bytes Choice(BYTE linkMode, BYTE counter, uint16_t row, uint32_t key) {
  Bytes b = {20, linkMode, counter};
  Short(b, row);
  Long(b, key);
  return b;
}

}  // namespace

TEST(PickList, OneItemIsChosenUnseenAndAnEmptyListIsNotShown) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmMenu& menu = d.Env().m_Menu;
  menu.ShowList(u"K1\x02Only", false);
  EXPECT_EQ(std::u16string(menu.Result()), u"K1");
  EXPECT_TRUE(d.sink->packets.empty());
  d.CommandOnceShown("Submit");  // answers the box
  menu.ShowList(u"", false);
  EXPECT_EQ(std::u16string(menu.Result()), u"");
  EXPECT_EQ(std::u16string(d.Env().m_MsgBox.Text()), u"No list data was specified!");
  EXPECT_EQ(std::u16string(d.Env().m_MsgBox.ResultText()), u"1");
}

TEST(PickList, TheChosenRowsKeyOrEmptyWhenCancelled) {
  struct Case {
    const char* name;
    uint16_t row;
    uint32_t key;
    const char16_t* want;
  } cases[] = {
      {"Enter on row 1", 1, 13, u"B"}, {"Tab on row 2", 2, 9, u"C"},
      {"Escape", 1, 27, u""},          {"cancel key", 0, 0x03, u""},
  };
  appdb::AppDbBuilder db;
  Dialogue d(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmMenu& menu = d.Env().m_Menu;
    d.Queue(Choice(1, NextCounter(menu.Sequence()), c.row, c.key));
    menu.ShowList(u"A\x02" u"Apple\x01" u"B|Banana\x01" u"C\x02" u"Cherry\x04" u"Fruit", false);
    EXPECT_EQ(std::u16string(menu.Result()), c.want);
    EXPECT_EQ(d.Env().m_nDisplayMode, 1);
  }
}

// The client's answer came twice (the user pressed Enter twice, the second
// time on another row): the first choice stands, and the answered list is not
// sent again.
TEST(PickList, ASecondAnswerToAListAlreadyAnsweredChangesNothing) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmMenu& menu = d.Env().m_Menu;
  const BYTE counter = NextCounter(menu.Sequence());
  d.Queue(Choice(1, counter, 0, 13));
  d.Queue(Choice(1, counter, 1, 13));
  menu.ShowList(u"A\x02" u"Apple\x01" u"B\x02" u"Banana\x04" u"Fruit", false);
  EXPECT_EQ(std::u16string(menu.Result()), u"A");
  size_t lists = 0;
  for (const Bytes& b : d.Sent()) lists += !b.empty() && b[0] == 0x39;
  EXPECT_EQ(lists, 1u);
}

TEST(PickList, TheListRecordByteForByte) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmMenu& menu = d.Env().m_Menu;
  d.Queue(Choice(1, 1, 0, 27));
  menu.ShowList(u"A\x02" u"Apple\x01" u"B\x02" u"Banana\x04" u"Fruit", false);
  // The list record follows the form's screen packet: '9', sequence, one
  // column (its 22 fields), two items, then display mode 2 on row 0.
  CmListColumn column;
  column.caption.SetText(u"Fruit");
  CdynBuf record(0x0002);
  column.Write(record);
  Bytes want = {0x39, 1, 1};
  String(want, Utf16ToUtf8(record.GetText()));
  Short(want, 2);
  String(want, "Apple");
  String(want, "Banana");
  want.insert(want.end(), {0x32, 2, 0, 0});
  EXPECT_EQ(d.SentStarting({0x39}), want);
  EXPECT_EQ(std::string(Utf16ToUtf8(record.GetText())).substr(0, 6), "Fruit\x02");
}

TEST(PickList, SteppingWrapsPagesAndTypeAheadOnATerminal) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  d.Env().m_nClientKind = kClientTerminal;
  d.Env().m_nScreenHeight = 4;  // three item rows under the heading
  CmMenu& menu = d.Env().m_Menu;
  menu.Load(u"1\x02" u"apple\x01" u"2\x02" u"banana\x01" u"3\x02" u"bean\x01" u"4\x02" u"cherry\x01" u"5\x02" u"date");
  EXPECT_EQ(menu.VisibleRows(), 3);
  menu.ProcessKey(0x10000 + 0x23, false);  // End
  EXPECT_EQ(menu.Selection(), 4);
  EXPECT_EQ(menu.TopRow(), 2);
  menu.ProcessKey(0x10000 + 0x28, false);  // Down on the last item wraps to the first
  EXPECT_EQ(menu.Selection(), 0);
  EXPECT_EQ(menu.TopRow(), 0);
  menu.ProcessKey(0x10000 + 0x26, false);  // Up on the first wraps to the last
  EXPECT_EQ(menu.Selection(), 4);
  EXPECT_EQ(menu.TopRow(), 2);
  menu.ProcessKey(0x10000 + 0x21, false);  // Page Up
  EXPECT_EQ(menu.Selection(), 2);
  menu.ProcessKey(0x10000 + 0x22, false);  // Page Down
  EXPECT_EQ(menu.Selection(), 4);
  // b moves (the text empties), then e alone finds nothing and a finds nothing.
  menu.ProcessChar(u'b');
  EXPECT_EQ(menu.Selection(), 1);
  EXPECT_EQ(std::u16string(menu.TypeAhead()), u"");
  menu.ProcessChar(u'e');
  EXPECT_EQ(menu.Selection(), 1);
  // b again does not move: the text grows to "be" and finds bean.
  menu.ProcessChar(u'b');
  EXPECT_EQ(std::u16string(menu.TypeAhead()), u"b");
  menu.ProcessChar(u'e');
  EXPECT_EQ(menu.Selection(), 2);
}

TEST(PickList, TheSequenceWrapsAt254) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  std::vector<int> seen;
  for (int i = 0; i < 256; ++i) {
    d.Env().m_Menu.ShowList(u"K\x02One", false);
    if (i >= 252) seen.push_back(d.Env().m_Menu.Sequence());
  }
  EXPECT_EQ(seen, (std::vector<int>{253, 254, 0, 1}));
}

TEST(PickList, AChoiceOfAnOlderListIsDiscardedAndARowItDoesNotHaveIsNotTaken) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmEnvironment& env = d.Env();
  CmMenu& menu = env.m_Menu;
  menu.Load(u"A\x02" u"a\x01" u"B\x02" u"b");
  env.m_nDisplayMode = CmMenu::kDisplayMode;
  d.Queue(Choice(1, static_cast<BYTE>(menu.Sequence() + 7), 1, 13));
  env.m_pClient->Run(true);
  EXPECT_EQ(env.m_pClient->DiscardCount(), 1);
  EXPECT_FALSE(menu.Done());
  d.Queue(Choice(1, menu.Sequence(), 9, 13));
  env.m_pClient->Run(true);
  EXPECT_TRUE(menu.Done());
  EXPECT_EQ(menu.Selection(), 0);
  env.m_nDisplayMode = 1;
}

// ---- The link mode -----------------------------------------------------------------------

TEST(LinkMode, ARowReportIsEchoedOnlyToAClientThatDoesNotApplyItsOwnInput) {
  for (BYTE mode : {BYTE{1}, BYTE{0}}) {
    SCOPED_TRACE(static_cast<int>(mode));
    appdb::AppDbBuilder db;
    Dialogue d(db);
    CmMenu& menu = d.Env().m_Menu;
    d.Queue(Choice(mode, 1, 1, 0));
    d.Queue(Choice(mode, 1, 1, 13));
    menu.ShowList(u"A\x02" u"a\x01" u"B\x02" u"b", false);
    EXPECT_EQ(std::u16string(menu.Result()), u"B");
    bool echoed = false;
    for (const Bytes& b : d.Sent()) echoed |= b == Bytes{0x36, 0, 0, 0, 1};
    EXPECT_EQ(echoed, mode == 0);
  }
}

// ---- Message box -------------------------------------------------------------------------

namespace {

// The answer record of the message box: code 12, link mode, counter, button, key.
Bytes BoxAnswer(BYTE counter, uint16_t button, uint32_t key) {
  Bytes b = {12, 1, counter};
  Short(b, button);
  Long(b, key);
  return b;
}

}  // namespace

TEST(MessageBox, AnsweredThroughReplyRecords) {
  struct Case {
    const char* name;
    LONG type, defaultButton;
    const char16_t* custom;
    int button;  // -1: only the key, on the default button
    const char16_t* wantText;
    LONG want;
    int wantSet, wantSelected;
  } cases[] = {
      {"YesNo, default No", 4, 2, nullptr, -1, u"7", 7, 4, 1},
      {"default 0 clamps to the first", 3, 0, nullptr, -1, u"6", 6, 3, 0},
      {"default 9 clamps to the last", 2, 9, nullptr, -1, u"5", 5, 2, 2},
      {"custom list, second", 0, 1, u"[Retry later][Quit]", 1, u"Quit", 0, 9, 1},
      {"vbCustom without a list is OK", 6, 1, nullptr, -1, u"1", 1, 0, 0},
  };
  appdb::AppDbBuilder db;
  Dialogue d(db);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CmMsgBox& box = d.Env().m_MsgBox;
    const BYTE counter = NextCounter(box.Sequence());
    if (c.button >= 0)
      d.Queue(BoxAnswer(counter, static_cast<uint16_t>(c.button), 0x10003));
    else
      d.CommandOnceShown("Submit");  // Enter on the button the box starts on
    box.Show(u"Sure?", c.type, c.defaultButton, c.custom, nullptr);
    EXPECT_EQ(std::u16string(box.ResultText()), c.wantText);
    EXPECT_EQ(box.Result(), c.want);
    EXPECT_EQ(box.ButtonSet(), c.wantSet);
    EXPECT_EQ(box.Selected(), c.wantSelected);
    EXPECT_FALSE(box.Busy());
    EXPECT_EQ(d.Env().m_nDisplayMode, 1);
  }
}

TEST(MessageBox, TheBoxRecordByteForByte) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmMsgBox& box = d.Env().m_MsgBox;
  d.Queue(BoxAnswer(1, 0, 0x10003));
  box.Show(u"Go on?", 0x24, 2, nullptr, nullptr);  // vbYesNo with vbQuestion, starting on No
  Bytes want = {0x3A, 1};
  String(want, "Vexlo Message");
  String(want, "Go on?");
  want.insert(want.end(), {0x20, 4, 0x32, 4, 1});
  EXPECT_EQ(d.SentStarting({0x3A}), want);
  EXPECT_EQ(std::u16string(box.ResultText()), u"6");  // the answer chose button 0
}

TEST(MessageBox, ACustomListWithNoCaptionsGivesNoResultAndAButtonItDoesNotHaveIsIgnored) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmMsgBox& box = d.Env().m_MsgBox;
  d.Queue(BoxAnswer(1, 5, 0x10003));  // no button 5: ignored
  d.CommandOnceShown("exit");
  box.Show(u"x", 0, 1, u"no brackets", u"Own title");
  EXPECT_EQ(std::u16string(box.TitleText()), u"Own title");
  EXPECT_EQ(std::u16string(box.ResultText()), u"");
  EXPECT_EQ(box.Result(), 0);
}

TEST(MessageBox, DrawnOnATerminal) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  d.Env().m_nClientKind = kClientTerminal;
  CmMsgBox& box = d.Env().m_MsgBox;
  d.Queue(BoxAnswer(1, 0, 0x10003));
  box.Show(u"Line one\nLine two", 0, 1, nullptr, nullptr);
  // Cleared screen, a bell, the two lines on rows 0 and 1, the button on row 3
  // with its caption in reverse video, the cursor on the caption.
  Bytes want;
  Text(want, "\x1b[0m\x1b[2J\x1b[H\x07");
  Text(want, "\x1b[1;1HLine one\x1b[2;1HLine two");
  Text(want, "\x1b[4;1H[\x1b[7mOK\x1b[0m]");
  Text(want, "\x1b[7m\x1b[4;2H");
  EXPECT_EQ(d.SentStarting({0x1B, '[', '0', 'm', 0x1B, '[', '2', 'J'}), want);
  EXPECT_EQ(std::u16string(box.ResultText()), u"1");
}

// ---- Input box ---------------------------------------------------------------------------

TEST(InputBox, KeysAndCharactersGiveTheirAnswers) {
  struct Case {
    const char* name;
    std::vector<LONG> input;  // characters, or keys at 0x10000 and above
    LONG maxLength;
    const char16_t* want;
  } cases[] = {
      {"ends by itself at the maximum length", {'a', 'b', 'c', 'd', 'e'}, 4, u"abcd"},
      {"Enter", {'4', '2', 13}, 0, u"42"},
      {"Escape", {'x', 27}, 0, u"ESC"},
      {"Page Up", {0x10021}, 0, u"PU"},
      {"F12", {0x1007B}, 0, u"F12"},
      {"Shift Tab", {-0x10009}, 0, u"BACKTAB"},
      {"backspace and cancel", {'a', 'b', 8, 0x10003}, 0, u"a"},
  };
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmInputBox& box = d.Env().m_InputBox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d.Env().m_bClientActive = false;  // nothing shown, nothing waited for
    box.Show(0, 0, c.maxLength);
    d.Env().m_bClientActive = true;
    for (LONG in : c.input) {
      if (box.Done()) break;
      if (in < 0)
        box.ProcessKey(-in, true);
      else if (in >= 0x10000)
        box.ProcessKey(in, false);
      else
        box.ProcessChar(static_cast<WCHAR>(in));
    }
    EXPECT_TRUE(box.Done());
    EXPECT_EQ(std::u16string(box.Answer()), c.want);
  }
}

TEST(InputBox, AnsweredByTheClientAndDrawnOnATerminal) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmInputBox& box = d.Env().m_InputBox;
  Bytes answer = {13, 1, 1};
  String(answer, "typed");
  d.Queue(answer);
  box.Show(3, 5, 8);
  EXPECT_EQ(std::u16string(box.Answer()), u"typed");
  Bytes want = {0x32, 3, 1};
  Short(want, 3);
  Short(want, 5);
  Short(want, 8);
  String(want, "");
  EXPECT_EQ(d.SentStarting({0x32, 3}), want);
  // On a terminal a shorter text blanks what was drawn before.
  d.Env().m_nClientKind = kClientTerminal;
  d.sink->packets.clear();
  box.ProcessChar(u'a');
  box.ProcessChar(u'b');
  box.ProcessChar(8);
  Bytes terminal;
  Text(terminal, "\x1b[0m\x1b[6;4Htypeda");
  Text(terminal, "\x1b[0m\x1b[6;4Htypedab");
  Text(terminal, "\x1b[0m\x1b[6;4Htypeda \x1b[6;4Htypeda");
  Bytes all;
  for (const Bytes& b : d.Sent()) all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(all, terminal);
}

// ---- The client's answer at any moment ----------------------------------------------------

TEST(AnswerAtAnyMoment, WhatIsShownEndsThroughTheInjectedClientAnswerTakingWhatItOffers) {
  if (vxtest::Injected()) GTEST_SKIP() << "the test turns the injector on for one event itself";
  struct Case {
    const char* name;
    std::u16string (*show)(CmEnvironment&);
    const char16_t* want;
  } cases[] = {
      {"a box, on its default button No",
       [](CmEnvironment& env) {
         env.m_MsgBox.Show(u"Sure?", 4, 2, nullptr, nullptr);
         return std::u16string(env.m_MsgBox.ResultText());
       },
       u"7"},
      {"a list, on the entry selected",
       [](CmEnvironment& env) {
         env.m_Menu.ShowList(u"A\x02" u"Apples\x01" u"B\x02" u"Pears", true);
         return std::u16string(env.m_Menu.Result());
       },
       u"A"},
      {"an input box, with what was typed",
       [](CmEnvironment& env) {
         CstrBuf answer(u"not answered");
         env.m_InputBox.Show(0, 0, 0, &answer);
         return std::u16string(answer.GetText());
       },
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On before the engine is made: its window registers what can reach it.
    vx::reentry::Start(1, "client's answer");
    {
      vxtest::HangGuard guard(std::string("a shown thing waiting for its answer: ") + c.name);
      appdb::AppDbBuilder db;
      Dialogue d(db);
      const size_t before = vx::reentry::ThreadLog().size();
      EXPECT_EQ(c.show(d.Env()), c.want);
      // Ended by the answer, not by the session's end.
      EXPECT_TRUE(d.Env().m_bAppActive);
      EXPECT_EQ(d.Env().m_nDisplayMode, ScreenWire::kModeForm);
      const std::vector<std::string> log = vx::reentry::ThreadLog();
      ASSERT_GT(log.size(), before);
      EXPECT_EQ(log[before], "engine: the client's answer to what is shown");
    }
    vx::reentry::Stop();
  }
}

// A wide character takes two cells of the terminal: a backspace over it blanks both.
TEST(InputBox, ABackspaceOnATerminalBlanksEveryCellOfAWideCharacter) {
  appdb::AppDbBuilder db;
  Dialogue d(db);
  CmInputBox& box = d.Env().m_InputBox;
  d.Env().m_bClientActive = false;  // nothing shown, nothing waited for
  box.Show(0, 0, 8);
  d.Env().m_bClientActive = true;
  d.Env().m_nClientKind = kClientTerminal;
  box.ProcessChar(u'\u4E2D');
  d.sink->packets.clear();
  box.ProcessChar(8);
  Bytes terminal;
  Text(terminal, "\x1b[0m\x1b[1;1H  \x1b[1;1H");
  Bytes all;
  for (const Bytes& b : d.Sent()) all.insert(all.end(), b.begin(), b.end());
  EXPECT_EQ(all, terminal);
}

// ---- Error reports -------------------------------------------------------------------------

TEST(ErrorReports, AReportNamesTheUserAndTheFormOfTheFormManagerAlsoWithoutAClientLink) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  env.RequestCallForm(u"Orders", 0);
  d.Settle();
  ASSERT_EQ(Utf16ToUtf8(env.m_pForms->FormName()), "Orders");
  env.m_strUserId.SetText(u"ann");
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked);
    // An engine serving no client (a queue or an event client) has no client link.
    if (!linked) env.m_pClient.reset();
    env.SetMenu(u"Nowhere");
    const std::vector<LoggedError> log = LoggedRecords();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().description, "An invalid menu (Nowhere) was specified in App.SetMenu command.");
    EXPECT_EQ(log.back().user, "ann");
    EXPECT_EQ(log.back().form, "Orders");
  }
}

TEST(PromptLookUp, AFieldLeadsToTheFirstPromptBoundToIt) {
  appdb::AppDbBuilder db;
  Dialogue d(ShopDb(db));
  CmEnvironment& env = d.Env();
  EXPECT_EQ(env.FindPromptByField(1), -1);  // no form yet
  env.RequestCallForm(u"Orders", 0);
  d.Settle();
  EXPECT_EQ(env.FindPromptByField(1), 1);
  EXPECT_EQ(env.FindPromptByField(2), 2);
  EXPECT_EQ(env.FindPromptByField(3), -1);
  EXPECT_EQ(env.FindPromptByField(0), -1);
  // Setting a bound field shows in its prompt.
  env.SetFieldValue(2, u"12");
  EXPECT_EQ(std::u16string(env.m_pForms->GetPrompt(2)->GetValue()), u"12");
}
