// The text services: the filter that makes an entered value harmless inside
// SQL text, and the substitution of %-tokens in statements.
#include "tests/engine/runtime/FormDialogueUtil.h"

using namespace dialoguetest;

// Checks two text services of CmEnvironment against tables of input and expected output.
// SanitizeSqlValue turns semicolons into blanks, shortens runs of dashes to one, doubles
// apostrophes and removes the words listed in m_InputFilter. SubstituteValues replaces %-tokens
// with session values, field values and the current prompt's text. Both change the buffer they are
// given, so every case starts from a fresh one.
TEST(SqlFilter, SeparatorsCommentsApostrophesAndFilterWords) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a;b;", u"a b "},
      {u"O'Brien", u"O''Brien"},
      // Every apostrophe doubled: an even run stays even and never closes the quote.
      {u"''", u"''''"},
      {u"a'''b", u"a''''''b"},
      {u"x' or '1'='1", u"x'' or ''1''=''1"},
      {u"x--y", u"x-y"},
      {u"a---b--", u"a-b-"},
      {u"Drop table", u" table"},
      {u"Dropped", u"Dropped"},
      {u"x DROP y drop", u"x  y "},
      {u"mydrop", u"mydrop"},
      {u"x;drop", u"x "},
      {u"", u""},
  };
  CmEnvironment env;
  env.m_InputFilter.WriteString(u"drop");
  for (const Case& c : cases) {
    CstrBuf text(c.in);
    env.SanitizeSqlValue(text);
    EXPECT_EQ(std::u16string(text.GetText()), c.out) << Utf16ToUtf8(c.in);
  }
}

TEST(SqlFilter, AWordWithAnApostropheCannotTakeOneOfAPairAway) {
  CmEnvironment env;
  env.m_InputFilter.WriteString(u"'");
  env.m_InputFilter.WriteString(u"o'");
  // The words o' and ' are removed whole, each with its apostrophe, while it's is no listed word
  // and has its apostrophe doubled. Two blanks remain, and no single apostrophe.
  CstrBuf text(u"it's o' '");
  env.SanitizeSqlValue(text);
  EXPECT_EQ(std::u16string(text.GetText()), u"it''s  ");
}

TEST(SqlFilter, AnEmptyListFiltersNoWords) {
  CmEnvironment env;
  CstrBuf text(u"drop table");
  env.SanitizeSqlValue(text);
  EXPECT_EQ(std::u16string(text.GetText()), u"drop table");
}

TEST(Substitution, TokensAreReplacedByTheirValues) {
  appdb::AppDbBuilder db;
  db.Form(u"Sub", FormText(u"Sub", u"", 0, 0, {{u"Qty", false, false}, {u"Name"}, {u"Rsp"}},
                           {{u"Qty"}, {u"Name"}, {u"Rsp"}}));
  Dialogue d(db);
  ASSERT_TRUE(d.Open(u"Sub"));
  d.Env().m_strUserId.SetText(u"ann");
  d.Env().m_strDeviceAddress.SetText(u"10.1.2.3");
  d.Env().SetFieldValue(1, u"1.234,5");
  d.Env().SetFieldValue(2, u"O'Brien");
  // Prompt 3 is current, so %RSP takes its edit text, 42, and not a stored field value.
  d.Env().m_nCurrentPrompt = 3;
  d.Current()->SetEditText(u"42", -1);
  struct Case {
    const char16_t* in;
    const char16_t* out;
    bool decimalComma;
  } cases[] = {
      {u"select * from t where k = %RSP", u"select * from t where k = 42", false},
      {u"%user at %IPADDR", u"ann at 10.1.2.3", false},
      {u"100%", u"100", false},
      {u"a % b", u"a  b", false},
      {u"50%%", u"50%", false},
      {u"%Nope x", u"%Nope x", false},
      {u"%Name", u"O'Brien", false},
      {u"%Qty", u"1.234,5", false},
      {u"%Qty", u"1234.5", true},
      {u"'%Qty'", u"'1.234,5'", true},
      {u"%Name", u"O'Brien", true},
  };
  for (const Case& c : cases) {
    // With a decimal comma, an unquoted number is rewritten for SQL: 1.234,5 loses its grouping
    // point and becomes 1234.5. Inside quotes it stays as entered, and so does text such as
    // O'Brien.
    d.Env().m_bDecimalComma = c.decimalComma;
    CstrBuf text(c.in);
    d.Env().SubstituteValues(text);
    EXPECT_EQ(std::u16string(text.GetText()), c.out) << Utf16ToUtf8(c.in);
  }
}

TEST(Substitution, WithoutACurrentPromptTheTextStays) {
  // A new environment has no current prompt, so the call returns with even the known token %RSP in
  // place.
  CmEnvironment env;
  CstrBuf text(u"k = %RSP");
  env.SubstituteValues(text);
  EXPECT_EQ(std::u16string(text.GetText()), u"k = %RSP");
}
