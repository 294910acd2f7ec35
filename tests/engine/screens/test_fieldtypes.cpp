// Behaviour of the check box and the text box: toggling and events, editing
// and the caret, and validation against a lookup table of the application.
#include <gtest/gtest.h>

#include "engine/screens/CmPromptCheckBox.h"
#include "engine/screens/CmPromptTextBox.h"
#include "tests/data/AppDbTestUtil.h"
#include "tests/engine/screens/ScreenTestHost.h"

using namespace screentest;

namespace {

// Drives check box and text box prompts against a TestHost that records clicks, messages, queries,
// errors and field values, so an effect can be read from the host as well as from the prompt. A
// typical test makes a prompt, numbers it, gives it a size or a field record, and then sends it
// properties, keys or characters. The lookup tests add an application schema and an SQLite table,
// and judge Validate both by its result and by the statement the host last received.
CmPromptTextBox* AsText(std::unique_ptr<CmPrompt>& p) { return static_cast<CmPromptTextBox*>(p.get()); }

}  // namespace

// ---- Check box ----

TEST(CheckBox, ValuesEventsAndSquareness) {
  TestHost host;
  auto p = Make(vxCheckBox, host);
  p->SetPromptNumber(4);
  // The record's fields are separated by U+0002. The second one, 7, is the field number, which is
  // why the checks below read host.fields[7].
  CdynBuf record(u"Damaged\u00027\u00020\u00021", 2);
  p->LoadFieldRef(record);
  auto* box = static_cast<CmPromptCheckBox*>(p.get());
  p->ResetLayout();

  CmPropValue v;
  v.SetBool(false);
  ASSERT_TRUE(p->SetProperty(PROP_CHECKBOX_VALUE, 0, 0, v));  // already unchecked
  EXPECT_TRUE(host.clicks.empty());
  EXPECT_EQ(p->ChangeQueue().GetLength(), 0);

  // The cases pin how text becomes a state: empty text and text beginning with 0 clear the box,
  // while "10" and "x" check it. Whatever the text was, the bound field ends up holding exactly
  // "1" or "0".
  struct Case {
    const char16_t* text;
    bool checked;
  } cases[] = {{u"10", true}, {u"", false}, {u"x", true}, {u"0", false}, {u"1", true}, {u"0abc", false}};
  for (const Case& c : cases) {
    p->SetValue(c.text, true);
    EXPECT_EQ(box->IsChecked(), c.checked) << Utf16ToUtf8(c.text);
    EXPECT_EQ(host.fields[7].value, c.checked ? u"1" : u"0");
  }
  EXPECT_TRUE(host.clicks.empty());  // SetValue raises no Click

  p->InsertChar(u' ', false);
  EXPECT_EQ(host.clicks, std::vector<int>{4});
  LONG key = 0x10027;
  EXPECT_TRUE(p->PreTranslateKey(key, false, 0));
  EXPECT_EQ(host.clicks.size(), 2u);
  host.checkBoxNoClick = true;
  // The value is negated so that the state really changes. Assigning the present value raises no
  // Click anyway, as the first assertions show, and would prove nothing about checkBoxNoClick.
  v.SetBool(!box->IsChecked());
  p->SetProperty(PROP_CHECKBOX_VALUE, 0, 0, v);
  EXPECT_EQ(host.clicks.size(), 2u);

  // The 20 x 12 box is anchored to 20 x 20, the shorter side growing to the longer. For client
  // kind 130 the same call then turns it into 3 x 1.
  p->FieldBlock().width = 20;
  p->FieldBlock().height = 12;
  p->ApplyFieldAnchors();
  EXPECT_EQ(p->FieldBlock().width, 20);
  EXPECT_EQ(p->FieldBlock().height, 20);
  host.clientKind = 130;
  p->ApplyFieldAnchors();
  EXPECT_EQ(p->FieldBlock().width, 3);
  EXPECT_EQ(p->FieldBlock().height, 1);
  EXPECT_TRUE(p->CanFocus(false) || !p->IsVisible());
}

// ---- Text box editing ----

TEST(TextBox, TypingReplacesTheSelection) {
  TestHost host;
  host.current = 1;
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(1);
  p->FieldBlock().width = 100;
  p->FieldBlock().height = 18;
  p->ApplyFieldAnchors();
  p->SetEditText(u"XYZ", -1);
  // The arguments are start row, start column, end row and end column, so only the Y is selected.
  // The A takes its place and the caret ends behind it, at 2.
  p->SetSelection(0, 1, 0, 2, true);
  p->InsertChar(u'A', false);
  EXPECT_EQ(std::u16string(p->GetValue()), u"XAZ");
  int start = 0, length = 0;
  p->GetSelection(start, length);
  EXPECT_EQ(start, 2);
  EXPECT_EQ(length, 0);

  p->SetSelection(0, 0, 0, 0, true);
  p->ResetLayout();
  p->Backspace(false);
  EXPECT_EQ(std::u16string(p->GetValue()), u"XAZ");

  CmPropValue v;
  // One number carries both positions: row 2 in the high 16 bits and column 5 in the low 16 bits.
  v.SetULong((2u << 16) | 5u);
  p->SetProperty(PROP_TEXT_SELSTART, 0, 0, v);
  int sr, sc, er, ec;
  AsText(p)->GetSelectionPoints(sr, sc, er, ec);
  EXPECT_EQ(sc, 3);  // clamped to the value's length
  EXPECT_EQ(sr, 0);  // a single line has only row 0
}

TEST(TextBox, MultilineKeysMoveBetweenLinesAndUpLeavesFromTheFirst) {
  TestHost host;
  host.clientKind = 2;
  host.current = 1;
  auto p = Make(vxTextBox, host);
  p->SetPromptNumber(1);
  // Eight columns cannot hold "abcd efgh", which is nine characters, so the text breaks after each
  // space into three lines.
  p->FieldBlock().width = 8;
  p->FieldBlock().height = 3;
  p->FieldBlock().multiline = true;
  p->ApplyFieldAnchors();
  p->SetEditText(u"abcd efgh ijkl", -1);  // "abcd " / "efgh " / "ijkl"
  // Columns are offsets into the whole text, not into the line. Offset 6 is the f, one past the
  // line start at 5, so Up lands one past the start of the first line, at 1.
  p->SetSelection(1, 6, 1, 6, true);
  LONG key = 0x10026;  // Up on the second line moves the caret up
  EXPECT_TRUE(p->PreTranslateKey(key, false, 0));
  int sr, sc, er, ec;
  AsText(p)->GetSelectionPoints(sr, sc, er, ec);
  EXPECT_EQ(er, 0);
  EXPECT_EQ(ec, 1);
  key = 0x10026;  // Up on the first line goes back to the previous prompt
  EXPECT_TRUE(p->PreTranslateKey(key, false, 0));
  EXPECT_EQ(host.messages.back(), u"<backup>");
  key = 0x10028;
  EXPECT_TRUE(p->PreTranslateKey(key, true, 0));  // shift+Down extends
  AsText(p)->GetSelectionPoints(sr, sc, er, ec);
  EXPECT_EQ(sc, 1);
  EXPECT_EQ(er, 1);
  EXPECT_EQ(ec, 6);
  // 0x23 in the low word is the End key. It goes to the end of the whole text, offset 14 on row 2,
  // although the caret was on row 1.
  key = 0x10023;
  p->PreTranslateKey(key, false, 0);
  AsText(p)->GetSelectionPoints(sr, sc, er, ec);
  EXPECT_EQ(er, 2);
  EXPECT_EQ(ec, 14);
  EXPECT_EQ(p->GetCaret().y, 2);
}

TEST(TextBox, RequiredAndEmptyValues) {
  TestHost host;
  auto p = Make(vxTextBox, host);
  EXPECT_TRUE(p->Validate());
  p->SetPropertyBool(PROP_CTL_REQUIRED, true);
  EXPECT_FALSE(p->Validate());
  host.enterValue = u"5";
  EXPECT_TRUE(p->Validate());  // the validation event filled it in
  // The value is already filled in at this point, so the refusal comes from the event's error and
  // not from the required check.
  host.enterError = true;
  EXPECT_FALSE(p->Validate());
}

// ---- Validation against a lookup table ----

class TextBoxLookup : public appdbtest::AppDbTest {
 protected:
  void SetUp() override {
    // Column 1 of the schema is the customer name, a text column (detail 6 set).
    Open(appdbtest::Builder().Object(5, u"Customers", u"Customers\u0001\u0001\u0001\u0001\u0001\u0001\u0001\u0001"
                                                    u"\u0001\u0001Name\u0002Id\u0001\u0001\u0001"
                                                    u"\u0003\u0003\u0003\u0003\u0003text\u0002"));
    ASSERT_TRUE(appdbtest::Sql(file, "create table Customers (Name text, Id integer);"
                                     "insert into Customers values ('O''Brien', 1), ('Smith', 2);"));
    host.appDb = vx.get();
    host.sqliteFile = file;
    host.current = 1;
  }
  std::unique_ptr<CmPrompt> Box(const char16_t* field) {
    auto p = Make(vxTextBox, host);
    p->SetPromptNumber(1);
    // Three empty fields stand between the field number and the table name. Leaving out a
    // separator would shift the table and the column to the wrong places.
    std::u16string record = std::u16string(u"Cust\u00021\u0002\u0002\u0002\u0002Customers\u0002") + field;
    CdynBuf cursor(record.c_str(), 2);
    p->LoadFieldRef(cursor);
    return p;
  }
  bool Check(CmPrompt& p, const char16_t* value) {
    p.SetEditText(value, -1);
    return p.Validate();
  }
  TestHost host;
};

TEST_F(TextBoxLookup, QuotesInValuesAreDataNotStatement) {
  auto p = Box(u"Name");
  ASSERT_TRUE(AsText(p)->GetQuoteValue());
  EXPECT_TRUE(Check(*p, u"O'Brien"));
  // Joined in as it stands, this text would make the condition true for each row. The refusal
  // shows that it was compared as a name.
  EXPECT_FALSE(Check(*p, u"x' or '1'='1"));
  EXPECT_FALSE(Check(*p, u"Jones"));
  EXPECT_EQ(host.queries.back(), u"select count(*) from Customers where Name = 'Jones'");
  EXPECT_TRUE(host.errors.empty());
  // With the SQL-safe option the value arrives with its quotes doubled once.
  host.envProps[22] = true;
  EXPECT_TRUE(Check(*p, u"O'Brien"));
  // Doubling the quote twice would search for a name with two quotes in it, which the table does
  // not hold, and Validate would refuse O'Brien.
  EXPECT_EQ(host.queries.back(), u"select count(*) from Customers where Name = 'O''Brien'");
  EXPECT_FALSE(Check(*p, u"x' or '1'='1"));
}

TEST_F(TextBoxLookup, NumbersStandAsTheyAreAndAnythingElseIsQuoted) {
  auto p = Box(u"Id");
  ASSERT_FALSE(AsText(p)->GetQuoteValue());
  EXPECT_TRUE(Check(*p, u"2"));
  EXPECT_EQ(host.queries.back(), u"select count(*) from Customers where Id = 2");
  EXPECT_FALSE(Check(*p, u"0 or 1=1"));
  EXPECT_EQ(host.queries.back(), u"select count(*) from Customers where Id = '0 or 1=1'");
}

// A lookup that cannot run must not keep the user in the field for ever.
TEST_F(TextBoxLookup, ABrokenQueryAcceptsTheValueAndSaysWhy) {
  // The table has no column of this name, so the statement fails to run. The one error must name
  // the column and include the statement.
  auto p = Box(u"Missing");
  EXPECT_TRUE(Check(*p, u"Smith"));
  ASSERT_EQ(host.errors.size(), 1u);
  EXPECT_NE(host.errors[0].find(u"Missing"), std::u16string::npos);
  EXPECT_NE(host.errors[0].find(u"select count(*)"), std::u16string::npos);
}
