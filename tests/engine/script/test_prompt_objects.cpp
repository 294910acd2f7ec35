// The Prompt objects on a loaded form, driven by Basic programs through
// VxPrompt: values, captions, colours and geometry of a text box, the label
// block of a label prompt, field and label fonts, list rows and columns of a
// list box, a picture's bytes, and what every member does with arguments of
// the wrong type or number. Changes reach the prompts and their queued
// property updates, checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "ProcTestUtil.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPrompt.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaBase.h"
#include "engine/script/classes/CvbaCellColumn.h"
#include "engine/script/classes/CvbaPrompt.h"
#include "tests/support/appdb/AppDbFixture.h"

using namespace scriptobjtest;

namespace {

using Bytes = std::vector<BYTE>;

// The type library as scripts refer to it: its constants become names.
constexpr const char16_t* kLibraryReference = u"{5E2A7C31-0500-4D43-006D-000000000000}#1#0#0";

class PromptObjects : public DataObjects {
 protected:
  void SetUp() override {
    DataObjects::SetUp();
    // 1 Qty (text box), 2 Title (label), 3 Ok (check box), 4 Lines (list box), 5 Pic (image)
    host->records[{7, u"Cust"}] = appdb::DesignedFormRecord(
        u"Cust", u"Customers", {{1, u"Qty"}, {10, u"Title"}, {7, u"Ok"}, {3, u"Lines"}, {6, u"Pic"}});
    env->m_pForms = std::make_unique<CmForms>(env);
    ASSERT_TRUE(env->m_pForms->LoadForm(u"Cust"));
    ASSERT_EQ(env->m_pForms->LastPrompt(), 5);
    base = Make<CvbaBase>(0x03);
    Offer(u"", base.Get());
    Offer(kLibraryReference, nullptr);
  }
  void TearDown() override {
    base.Reset();
    env->m_pForms.reset();
    DataObjects::TearDown();
  }
  CmPrompt& P(LONG n) { return *env->m_pForms->GetPrompt(n); }
  // What the prompts queued for the next screen update, the queues emptied.
  Bytes Updates() {
    CbyteBuf out;
    env->m_pForms->WritePrompts(out, false);
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  }
  static bool Holds(const Bytes& all, const Bytes& part) {
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
  }
  // A Basic function body run with errors caught: the result, or "err <number>".
  std::string Try(const std::string& statements) {
    const std::string r = Run("Function Run()\n  Dim p, x\n  On Error Resume Next\n  " + statements +
                              "\n  If Err.Number <> 0 Then Run = \"err \" & Err.Number\nEnd Function\n");
    return r.rfind('=', 0) == 0 ? r.substr(1) : r;
  }

  vx::ComPtr<CvbaBase> base;
};

TEST_F(PromptObjects, ScriptsReadAndSetATextBoxAndTheChangesGoToTheClient) {
  Updates();
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = VxPrompt(\"qty\")\n"
                "  p.Text = \"12\"\n"
                "  p.ForeColor = 255\n"
                "  p.BackColor1 = &HFF00&\n"
                "  p.Caption = \"Quantity\"\n"
                "  p.Align = AlignRight\n"
                "  p.Left = 100\n"
                "  p.Width = 120\n"
                "  p.ErrMsg = \"Too many\"\n"
                "  p.Required = True\n"
                "  s = p.Text & \"|\" & VxPrompt(1).Text & \"|\" & VxPrompt(0).Text & \"|\" & p.Index & \"|\" & "
                "p.FieldId & \"|\" & p.Type\n"
                "  s = s & \"|\" & p.ForeColor & \"|\" & p.BackColor1 & \"|\" & p.Caption & \"|\" & p.Align & \"|\" & "
                "p.Left & \"|\" & p.Width & \"|\" & p.PageNo & \"|\" & p.Visible & \"|\" & p.ErrMsg & \"|\" & p.Required\n"
                "  Run = s\n"
                "End Function\n"),
            "=12|12|Cust|1|Qty|1|255|65280|Quantity|2|100|120|1|True|Too many|True");
  CmPrompt& qty = P(1);
  EXPECT_EQ(N(qty.GetValue()), "12");
  EXPECT_EQ(N(env->m_pForms->GetFieldValue(1)), "12");  // through the field, as typed values go
  EXPECT_EQ(qty.FieldBlock().foreColor, 255u);
  EXPECT_EQ(qty.FieldBlock().align, AlignRight);
  EXPECT_EQ(qty.FieldBlock().left, 100);
  EXPECT_EQ(N(qty.GetCaption()), "Quantity");
  EXPECT_TRUE(qty.IsRequired());
  // Property updates of prompt 1, byte for byte: '1', prompt, id, index,
  // sub-index, value type, value.
  const Bytes all = Updates();
  EXPECT_TRUE(Holds(all, {0x31, 0, 1, PROP_FIELD_FORECOLOR, 0, 0, 0, 19, 0, 0, 0, 0xFF}));
  EXPECT_TRUE(Holds(all, {0x31, 0, 1, PROP_FIELD_BACKCOLOR1, 0, 0, 0, 19, 0, 0, 0xFF, 0}));
  EXPECT_TRUE(Holds(all, {0x31, 0, 1, PROP_FIELD_ALIGN, 0, 0, 0, 17, 2}));
  EXPECT_TRUE(Holds(all, {0x31, 0, 1, PROP_LABEL_CAPTION, 0, 0, 0, 31, 0, 0, 0, 9, 'Q', 'u', 'a', 'n', 't', 'i', 't',
                          'y', 0}));
}

TEST_F(PromptObjects, CheckBoxesPasswordsAndSelections) {
  P(1).SetValue(u"abcdef", false);
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  VxPrompt(\"Ok\").Checked = True\n"
                "  VxPrompt(1).Password = True\n"
                "  VxPrompt(1).SelStart = -5\n"
                "  VxPrompt(1).SelLength = 3\n"
                "  s = VxPrompt(\"Ok\").Checked & VxPrompt(1).Password & VxPrompt(1).SelStart & VxPrompt(1).SelLength\n"
                "  VxPrompt(1).SelStart = 2\n"
                "  Run = s & \"|\" & VxPrompt(1).SelStart & VxPrompt(1).SelLength\n"
                "End Function\n"),
            "=TrueTrue03|23");
  CmPropValue v;
  ASSERT_TRUE(P(1).GetProperty(PROP_TEXT_INPUTMASK, 0, 0, v));
  EXPECT_TRUE(v.GetBool());
  ASSERT_TRUE(P(3).GetProperty(PROP_CHECKBOX_VALUE, 0, 0, v));
  EXPECT_TRUE(v.GetBool());
}

TEST_F(PromptObjects, ALabelPromptsAppearanceIsItsLabelBlock) {
  P(2).LabelBlock().align = AlignRight;
  P(2).FieldBlock().align = AlignCenter;
  auto made = Make<CvbaPrompt>(0x10);
  made->SetIndex(2);
  EXPECT_TRUE(made->HoldsLabel());
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim p, s\n"
                "  Set p = VxPrompt(\"Title\")\n"
                "  s = p.Align\n"
                "  p.ForeColor = 12\n"
                "  p.Font.Bold = True\n"
                "  Run = s & \"|\" & p.Label.ForeColor & \"|\" & p.Label.Font.Bold\n"
                "End Function\n"),
            "=2|12|True");
  EXPECT_EQ(P(2).LabelBlock().foreColor, 12u);
  EXPECT_EQ(P(2).LabelBlock().fontStyle & 2, 2);
  // A text box has no label part: its appearance is the field's.
  auto qty = Make<CvbaPrompt>(0x10);
  qty->SetIndex(1);
  EXPECT_FALSE(qty->HoldsLabel());
}

TEST_F(PromptObjects, FontBitsAreSetOneAtATime) {
  P(1).LabelBlock().fontStyle = 4 | 8;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim f, lf\n"
                "  Set f = VxPrompt(\"Qty\").Font\n"
                "  f.Italic = True\n"
                "  f.Underline = True\n"
                "  f.Bold = True\n"
                "  f.Bold = False\n"
                "  f.Size = 12\n"
                "  Set lf = VxPrompt(\"Qty\").Label.Font\n"
                "  lf.Bold = True\n"
                "  Run = f.Bold & f.Italic & f.Underline & f.Size & \"|\" & lf.Bold & lf.Italic & lf.Underline\n"
                "End Function\n"),
            "=FalseTrueTrue12|TrueTrueTrue");
  EXPECT_EQ(P(1).FieldBlock().fontStyle, 4 | 8);
  EXPECT_EQ(P(1).FieldBlock().fontSize, 12);
  EXPECT_EQ(P(1).LabelBlock().fontStyle, 2 | 4 | 8);  // only bit 2 added
}

TEST_F(PromptObjects, ListRowsValuesColumnsAndCells) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim l, s, n\n"
                "  Set l = VxPrompt(\"Lines\").List\n"
                "  n = l.AddItem(\"A1\", \"Bolt\", \"10\")\n"
                "  n = l.AddItem(\"B2\", Array(\"Nut\", \"20\"))\n"
                "  l.InsertItem 1, \"C\" & Chr(1) & \"3\", \"Washer|x\"\n"
                "  s = n & \",\" & l.Count & \",\" & l.Columns & \",\" & l.Value(1) & \",\" & l.Value(2) & \",\" & "
                "l.Value(3)\n"
                "  l.Index = 2\n"
                "  s = s & \"|\" & l.Index\n"
                "  l.Value(3) = \"Z\" & Chr(2) & \"9\"\n"
                "  l.SetColumn 2, \"Qty\", 40, CenterRight\n"
                "  l.Cell(1, 1).Value = \"Hex\"\n"
                "  s = s & \"|\" & l.Column(2).Caption & \",\" & l.Column(2).Align & \",\" & l.Cell(1, 1).Value & "
                "\",\" & l.Cell(2, 2).Value\n"
                "  l.RemoveItem 1\n"
                "  Run = s & \"|\" & l.Count & \",\" & l.Value(1) & \",\" & l.Value(2)\n"
                "End Function\n"),
            "=2,3,2,A1,C3,B2|2|Qty,6,Hex,x|2,A1,Z\x03" "9");
  // InsertItem went before row 1 counted from 0 (no row base), its text split
  // at the bar into two columns; RemoveItem 1 took it out again.
  CmPropValue v;
  ASSERT_TRUE(P(4).GetProperty(PROP_CELL_VALUE, 2, 2, v));
  EXPECT_EQ(N(v.GetText()), "20");
}

// A row or column the list does not have is an error for the script, and
// leaves the list as it was; the rows and columns it has still answer.
TEST_F(PromptObjects, RowsAndColumnsTheListDoesNotHaveAreRunTimeErrors) {
  ASSERT_EQ(Run("Function Run()\n  Run = VxPrompt(4).List.AddItem(\"A\", \"a\")\nEnd Function\n"), "=1");
  const std::pair<const char*, const char*> cases[] = {
      {"VxPrompt(4).List.Value(5) = \"q\"", "err -2147467259"},
      {"x = VxPrompt(4).List.Value(2)\n  Run = x", "err -2147467259"},
      {"VxPrompt(4).List.SetColumn 300, \"Far\", 10", "err -2147467259"},
      {"VxPrompt(4).List.SetColumn 201, \"Far\", 10", "err -2147467259"},
      {"VxPrompt(4).List.Column(300).Caption = \"Far\"", "err -2147467259"},
      {"VxPrompt(4).List.Cell(1, 201).Value = \"q\"", "err -2147467259"},
      {"VxPrompt(4).List.Value(1) = \"B\"\n  Run = VxPrompt(4).List.Value(1)", "B"},
      {"VxPrompt(4).List.SetColumn 200, \"Last\", 10\n  Run = VxPrompt(4).List.Columns", "200"},
  };
  for (const auto& [statements, want] : cases) EXPECT_EQ(Try(statements), want) << statements;
  CmPropValue v;
  EXPECT_EQ(P(4).GetProperty(PROP_LIST_COUNT, 0, 0, v) ? v.GetLong() : -1, 1);
}

TEST_F(PromptObjects, TheRowBaseOptionCountsInsertsAndRemovalsFromOne) {
  env->m_bOneBasedLists = true;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim l\n"
                "  Set l = VxPrompt(4).List\n"
                "  l.AddItem \"A\", \"a\"\n"
                "  l.AddItem \"B\", \"b\"\n"
                "  l.InsertItem 1, \"C\", \"c\"\n"
                "  l.RemoveItem 2\n"
                "  Run = l.Value(1) & l.Value(2) & l.Count\n"
                "End Function\n"),
            "=CB2");
  // An array element has no text: InsertItem writes an empty column for it.
  EXPECT_EQ(Run("Function Run()\n"
                "  VxPrompt(4).List.InsertItem 1, \"D\", Array(\"x\", \"y\"), \"z\"\n"
                "  Run = VxPrompt(4).List.Value(1) & \"[\" & VxPrompt(4).List.Cell(1, 1).Value & \"]\" & "
                "VxPrompt(4).List.Cell(1, 2).Value\n"
                "End Function\n"),
            "=D[]z");
}

// Sorting a picture list, a desktop or a menu list moves whole rows: every
// item keeps its picture, and the definition the client draws from lists the
// pictures in the new order, byte for byte.
TEST_F(PromptObjects, SortingKeepsEveryItemsPicture) {
  host->records[{7, u"Pics"}] =
      appdb::DesignedFormRecord(u"Pics", u"Pictures", {{19, u"Imgs"}, {20, u"Desk"}, {4, u"Menu"}});
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Pics"));
  const std::string add =
      "  Dim n, s\n"
      "  For n = 1 To 3\n"
      "    VxPrompt(n).List.Data = \"k3\" & Chr(2) & \"c.png\" & Chr(2) & \"Cherry\" & Chr(1) & \"k1\" & Chr(2) & "
      "\"a.png\" & Chr(2) & \"apple\" & Chr(1) & \"k2\" & Chr(2) & \"b.png\" & Chr(2) & \"Banana\"\n"
      "    VxPrompt(n).List.Sorted = True\n"
      "  Next\n";
  EXPECT_EQ(Run("Function Run()\n" + add +
                "  s = Replace(Replace(VxPrompt(1).List.Data, Chr(1), \";\"), Chr(2), \",\")\n"
                "  s = s & \"|\" & Replace(Replace(VxPrompt(2).List.Data, Chr(1), \";\"), Chr(2), \",\")\n"
                "  Run = s & \"|\" & VxPrompt(3).List.Value(1) & VxPrompt(3).List.Value(2) & VxPrompt(3).List.Value(3)\n"
                "End Function\n"),
            "=k1,a.png,apple;k2,b.png,Banana;k3,c.png,Cherry\x04,0,-1,1,0,0,,0,1,1,1,0,0,1,16,16,2,2,2,2,0,0"
            "|k1,a.png,apple;k2,b.png,Banana;k3,c.png,Cherry|k1k2k3");
  // The item block of the definitions: a count, then each picture and text.
  CbyteBuf out;
  env->m_pForms->WritePrompts(out, true);
  const Bytes all(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  auto str = [](const std::string& s) {
    Bytes b{0, 0, 0, static_cast<BYTE>(s.size() + 1)};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  Bytes items{0, 3};
  for (const char* part : {"a.png", "apple", "b.png", "Banana", "c.png", "Cherry"}) {
    const Bytes b = str(part);
    items.insert(items.end(), b.begin(), b.end());
  }
  // Once in the picture list's definition and once in the desktop's.
  int found = 0;
  for (auto at = all.begin(); (at = std::search(at, all.end(), items.begin(), items.end())) != all.end(); ++at) ++found;
  EXPECT_EQ(found, 2);
  // The menu list's rows: kind, picture, text.
  Bytes menu;
  for (auto [image, text] : {std::pair{"a.png", "apple"}, {"b.png", "Banana"}, {"c.png", "Cherry"}}) {
    menu.push_back(0);
    for (const Bytes& b : {str(image), str(text)}) menu.insert(menu.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(Holds(all, menu));
}

// Sorted set True sorts a picture list, a desktop and a button list again
// each time: an
// item inserted at a place of its own is sorted in. A list box sorts only
// when the flag was off, so the inserted row keeps its place there.
TEST_F(PromptObjects, SortedSetTrueAgainSortsItemListsButNotAListBox) {
  host->records[{7, u"Sorts"}] =
      appdb::DesignedFormRecord(u"Sorts", u"Sorts", {{19, u"Imgs"}, {20, u"Desk"}, {21, u"Btns"}, {3, u"Pick"}});
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Sorts"));
  const struct {
    LONG prompt;
    const char* order;
  } cases[] = {{1, "abc"}, {2, "abc"}, {3, "abc"}, {4, "cab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    const std::string list = "  VxPrompt(" + std::to_string(c.prompt) + ").List";
    EXPECT_EQ(Run("Function Run()\n" + list + ".AddItem \"b\", \"b\"\n" + list + ".AddItem \"a\", \"a\"\n" + list +
                  ".Sorted = True\n" + list + ".InsertItem 0, \"c\", \"c\"\n" + list + ".Sorted = True\n"
                  "  Run = " + list.substr(2) + ".Value(1) & " + list.substr(2) + ".Value(2) & " + list.substr(2) +
                  ".Value(3)\nEnd Function\n"),
              std::string("=") + c.order);
  }
}

// A window of the test thread whose message writes into the outline form's
// text box, so a script sees whether the message ran before it went on.
CmForms* g_outlineForms = nullptr;
LRESULT CALLBACK OutlineNoteProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != WM_USER + 9) return DefWindowProcW(h, m, w, l);
  if (g_outlineForms) g_outlineForms->SetFieldValue(2, u"ran");
  return 0;
}

// Walking a long outline for its hidden rows lets waiting window messages
// run (every hundred rows), as every long walk of a list does.
TEST_F(PromptObjects, WalkingALongOutlineLetsWindowMessagesRun) {
  host->records[{7, u"Tree"}] = appdb::DesignedFormRecord(u"Tree", u"Tree", {{22, u"Multi"}, {1, u"Note"}});
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Tree"));
  ASSERT_EQ(Run("Function Run()\n  Dim s, i\n  s = \"r0\"\n  For i = 1 To 249\n    s = s & Chr(1) & \"r\" & i\n"
                "  Next\n  VxPrompt(1).List.Data = s\n  Run = VxPrompt(1).List.Count\nEnd Function\n"),
            "=250");
  WNDCLASSW wc{};
  wc.lpfnWndProc = OutlineNoteProc;
  wc.lpszClassName = u"VxTestOutlineNote";
  RegisterClassW(&wc);
  HWND note = CreateWindowW(u"VxTestOutlineNote", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(note, nullptr);
  g_outlineForms = env->m_pForms.get();
  PostMessageW(note, WM_USER + 9, 0, 0);
  // The row's Expanded walks the outline; the script reads the text box right after.
  EXPECT_EQ(Run("Function Run()\n  VxPrompt(1).List.Cell(1, 1).Expanded = True\n  Run = VxPrompt(2).Text\nEnd Function\n"),
            "=ran");
  g_outlineForms = nullptr;
  DestroyWindow(note);
}

// A grid whose only column is display-only keeps its cell there; a cell or
// column property that grows the grid by a column the user may edit moves
// the current cell onto it, and its text becomes the value.
TEST_F(PromptObjects, AGridLeavesADisplayOnlyColumnWhenAPropertyGrowsIt) {
  host->records[{7, u"Sheet"}] =
      appdb::DesignedFormRecord(u"Sheet", u"Sheet", {{14, u"Grid", u"", 100}, {14, u"Other", u"", 100}});
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Sheet"));
  // One row; one column record (U+0002 fields) whose 13th field makes it display-only.
  const struct {
    const char* name;
    LONG prompt;
    const char* grow;
    const char* value;
  } cases[] = {{"a cell", 1, ".Cell(1, 2).Value = \"free\"", "free"}, {"a column", 2, ".Column(2).Caption = \"More\"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = "  VxPrompt(" + std::to_string(c.prompt) + ").List";
    ASSERT_EQ(Run("Function Run()\n" + list +
                  ".Data = \"k|a\" & Chr(4) & Join(Array(\"Code\", 0, -1, 1, 0, 0, \"\", 0, 1, 1, 1, 0, 1), Chr(2))\n"
                  "End Function\n"),
              "=");
    EXPECT_EQ(P(c.prompt).GetPropertyLong(PROP_LIST_COLINDEX, 0, 0), 0);
    ASSERT_EQ(Run("Function Run()\n" + list + c.grow + "\nEnd Function\n"), "=");
    EXPECT_EQ(P(c.prompt).GetPropertyLong(PROP_LIST_COLINDEX, 0, 0), 1);
    EXPECT_EQ(N(env->m_pForms->GetFieldValue(c.prompt)), c.value);
  }
}

// A picture list's cells read as the texts they hold, a check-style column's too.
TEST_F(PromptObjects, APictureListsCellsReadAsTheirTexts) {
  host->records[{7, u"Pics"}] = appdb::DesignedFormRecord(u"Pics", u"Pictures", {{19, u"Imgs"}});
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Pics"));
  EXPECT_EQ(Run("Function Run()\n"
                "  VxPrompt(1).List.Data = \"k\" & Chr(2) & \"a.png\" & Chr(2) & \"yes\" & Chr(4) & "
                "Join(Array(\"Done\", 0, -1, 1, 0, 0, \"\", 0, 1, 1, 1, 1), Chr(2))\n"
                "  Run = VxPrompt(1).List.Cell(1, 1).Value\n"
                "End Function\n"),
            "=yes");
}

TEST_F(PromptObjects, APicturesBytesPathAndPlacement) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim i, b, s\n"
                "  Set i = VxPrompt(\"Pic\").Image\n"
                "  i.Bitmap = \"0a0B\"\n"
                "  b = i.Bitmap\n"
                "  s = (UBound(b) - LBound(b) + 1) & \",\" & b(0) & \",\" & b(1)\n"
                "  i.Bitmap = 5\n"
                "  b = i.Bitmap\n"
                "  s = s & \",\" & (UBound(b) + 1)\n"
                "  i.Bitmap = \"\"\n"
                "  s = s & \",\" & (UBound(i.Bitmap) + 1)\n"
                "  i.DisplayMode = ImageAlignStretch\n"
                "  s = s & \",\" & i.DisplayMode & \",\" & i.LoadResource(\"Logo\")\n"
                "  Run = s\n"
                "End Function\n"),
            "=2,10,11,2,0,2,True");
  CmPropValue v;
  ASSERT_TRUE(P(5).GetProperty(PROP_IMAGE_RESID, 0, 0, v));
  EXPECT_EQ(N(v.GetText()), "Logo");
  // A prompt without a picture refuses the resource.
  EXPECT_EQ(Try("x = VxPrompt(1).Image.LoadResource(\"Logo\")\n  Run = x"), "err -2147467259");
}

TEST_F(PromptObjects, APictureFromADatabase) {
  AddDatabase(u"Stock");
  EXPECT_EQ(Run("Function Run()\n  Run = VxPrompt(\"Pic\").Image.GetBitmap(\"select img from Parts\")\n"
                "End Function\n"),
            "=False");  // the connector has no bytes for it
  Db().binaryField = {0x42, 0x4D, 7};
  EXPECT_EQ(Run("Function Run()\n  Dim i\n  Set i = VxPrompt(\"Pic\").Image\n"
                "  Run = i.GetBitmap(\"select img from Parts\") & (UBound(i.Bitmap) + 1)\nEnd Function\n"),
            "=True3");
  EXPECT_EQ(Db().calls.back(), "GetBinaryField select img from Parts");
}

TEST_F(PromptObjects, SetFocusDropsOrKeepsTheEditAndMovesOn) {
  struct Case {
    const char* call;
    const char* wantField;
  } cases[] = {{"VxPrompt(\"Lines\").SetFocus", "kept"}, {"VxPrompt(\"Lines\").SetFocus(True)", "typed"}};
  for (const Case& c : cases) {
    env->m_nCurrentPrompt = 1;
    env->m_bStop = false;
    env->m_nPendingAction = kActNone;
    env->m_pForms->SetFieldValue(1, u"kept");
    P(1).ReloadValue();
    P(1).SetEditText(u"typed", -1);
    EXPECT_EQ(Run(std::string("Function Run()\n  Run = ") + c.call + "\nEnd Function\n"), "=True") << c.call;
    EXPECT_TRUE(env->m_Events.IsRedirect());
    EXPECT_EQ(env->m_nPendingAction, kActGoToPrompt) << c.call;
    EXPECT_EQ(env->m_nTargetPrompt, 4);
    EXPECT_EQ(N(env->m_pForms->GetFieldValue(1)), c.wantField) << c.call;
  }
  // The form itself takes no focus.
  env->m_bStop = false;
  EXPECT_EQ(Run("Function Run()\n  Run = VxPrompt(0).SetFocus\nEnd Function\n"), "=False");
}

// App.SetFocus finds the prompt as the Prompt object does, by number or by
// name without case, and moves with the same keeping or dropping of the edit.
TEST_F(PromptObjects, AppSetFocusNamesPromptsAsThePromptObjectDoes) {
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  struct Case {
    const char* id;
    LONG target;  // 0: refused
  } cases[] = {
      {"\"lines\"", 4}, {"\"3\"", 3}, {"4", 4},    {"\"0\"", 0},  {"6", 0},
      {"-1", 0},          {"\"Nope\"", 0}, {"\"\"", 0}, {"\"00000000004\"", 0},
  };
  auto reset = [&] {
    env->m_nCurrentPrompt = 1;
    env->m_bStop = false;
    env->m_nPendingAction = kActNone;
    env->m_nTargetPrompt = 0;
  };
  for (const Case& c : cases) {
    for (const char* call : {"App.SetFocus(", "VxPrompt("}) {
      reset();
      const std::string statement = std::string(call) == "App.SetFocus("
                                        ? std::string("Run = App.SetFocus(") + c.id + ")"
                                        : std::string("Run = VxPrompt(") + c.id + ").SetFocus";
      const std::string r = Try(statement);
      if (c.target) {
        EXPECT_EQ(r, "True") << statement;
        EXPECT_EQ(env->m_nPendingAction, kActGoToPrompt) << statement;
        EXPECT_EQ(env->m_nTargetPrompt, c.target) << statement;
      } else {
        // App refuses with an error; VxPrompt("0") is the form, which answers False.
        if (call[0] == 'A') {
          EXPECT_EQ(r.substr(0, 4), "err ") << statement << " " << r;
        } else {
          EXPECT_NE(r, "True") << statement;
        }
        EXPECT_EQ(env->m_nPendingAction, kActNone) << statement;
      }
    }
  }
  // Without SaveRSP the edit is dropped, with it kept.
  for (const auto& [call, want] : {std::pair{"App.SetFocus(\"Lines\")", "kept"},
                                   std::pair{"App.SetFocus(\"Lines\", True)", "typed"}}) {
    reset();
    env->m_pForms->SetFieldValue(1, u"kept");
    P(1).ReloadValue();
    P(1).SetEditText(u"typed", -1);
    EXPECT_EQ(Try(std::string("Run = ") + call), "True") << call;
    EXPECT_TRUE(env->m_Events.IsRedirect());
    EXPECT_EQ(N(env->m_pForms->GetFieldValue(1)), want) << call;
  }
}

// App.SetValue sets the prompt it names by its field's name or its own
// number, also where a label ahead of it puts the prompts' numbers one ahead
// of their fields' numbers.
TEST_F(PromptObjects, AppSetValueSetsThePromptItNames) {
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  std::u16string record = appdb::FormRecord(u"Shift", u"Shift", {{1, u"Qty"}, {1, u"Code"}});
  size_t at = 0;
  for (int group = 0; group < 4; ++group) at = record.find(u'\x04', at) + 1;
  record.insert(at, u"10\x02Title\x02" u"0\x01Title\x04");
  host->records[{7, u"Shift"}] = record;
  ASSERT_TRUE(env->m_pForms->LoadForm(u"Shift"));
  ASSERT_EQ(P(2).GetFieldNumber(), 1);
  ASSERT_EQ(P(3).GetFieldNumber(), 2);
  EXPECT_EQ(Try("App.SetValue \"Qty\", \"5\"\n  Run = 1"), "1");
  EXPECT_EQ(N(P(2).GetValue()), "5");
  EXPECT_EQ(N(env->m_pForms->GetFieldValue(1)), "5");
  EXPECT_EQ(N(P(3).GetValue()), "");  // Code keeps its own value
  EXPECT_EQ(N(env->m_pForms->GetFieldValue(2)), "");
  // A prompt's number names it too: prompt 3 shows field 2.
  EXPECT_EQ(Try("App.SetValue 3, \"C9\"\n  Run = 1"), "1");
  EXPECT_EQ(N(P(3).GetValue()), "C9");
  EXPECT_EQ(N(env->m_pForms->GetFieldValue(2)), "C9");
  EXPECT_EQ(N(P(2).GetValue()), "5");
  // A name no field has becomes a value of the form and no prompt's.
  EXPECT_EQ(Try("App.SetValue \"Note\", \"n1\"\n  Run = App.GetValue(\"Note\")"), "n1");
  EXPECT_EQ(N(P(2).GetValue()), "5");
  EXPECT_EQ(N(P(3).GetValue()), "C9");
}

// The edge cases of the coordinates, parts and bindings.
TEST_F(PromptObjects, RefusalsAnswerTheirErrors) {
  struct Case {
    const char* statements;
    const char* want;
  } cases[] = {
      {"VxPrompt(1).Width = -3", "err 5"},                  // a negative size
      {"VxPrompt(1).Left = -5\n  Run = VxPrompt(1).Left", "-5"},  // a position keeps its sign
      {"Set VxPrompt(1).Font = Nothing", "err 445"},
      {"VxPrompt(1).Font = 3", "err 13"},
      {"Set p = VxPrompt(\"NoSuch\")", "err 5"},
      {"Set p = VxPrompt(9)", "err 5"},
      {"x = VxPrompt(4).List.Value(0)", "err 5"},
      {"x = VxPrompt(1).Checked", "err -2147467259"},  // a text box has no checked state
      {"x = VxPrompt(1).List.Count", "err -2147467259"},
      {"VxPrompt(1).Text = Array(1, 2)", "err 13"},  // an array is no text
  };
  for (const Case& c : cases) EXPECT_EQ(Try(c.statements), c.want) << c.statements;
  EXPECT_EQ(P(1).FieldBlock().left, -5);
  // An unbound object answers every property with its failure value.
  vx::ComPtr<IUnknown> made;
  ASSERT_EQ(CvbaPrompt::Make(*env, 99, made.Put()), S_OK);
  auto* unbound = dynamic_cast<CvbaPrompt*>(made.Get());
  ASSERT_NE(unbound, nullptr);
  VARIANT colour;
  VariantInit(&colour);
  EXPECT_EQ(unbound->get_BackColor1(&colour), E_FAIL);
  EXPECT_EQ(colour.lVal, 1);
  LONG type = 0;
  EXPECT_EQ(unbound->get_Type(&type), E_FAIL);
  EXPECT_EQ(type, 1);
}

TEST_F(PromptObjects, CoordinatesFollowTheClientAndTheScriptsUnits) {
  struct Case {
    LONG kind;
    bool cells;
    LONG value, getX, getY, putX, putY;
  } cases[] = {
      {kClientGraphic, false, 100, 100, 100, 100, 100},
      {kClientGraphic, true, 100, 12, 4, 800, 2200},
      {kClientTerminal, false, 3, 24, 66, 0, 0},
      {kClientTerminalSocket, false, 45, 360, 990, 5, 2},
      {kClientTerminal, true, 7, 7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    env->m_nClientKind = c.kind;
    env->m_bScriptCells = c.cells;
    EXPECT_EQ(env->GetScaledX(c.value), c.getX) << c.kind << c.cells;
    EXPECT_EQ(env->GetScaledY(c.value), c.getY) << c.kind << c.cells;
    EXPECT_EQ(env->PutScaledX(c.value), c.putX) << c.kind << c.cells;
    EXPECT_EQ(env->PutScaledY(c.value), c.putY) << c.kind << c.cells;
  }
  env->m_nClientKind = kClientGraphic;
  env->m_bScriptCells = true;
  EXPECT_EQ(Run("Function Run()\n  VxPrompt(1).Top = 2\n  Run = VxPrompt(1).Top\nEnd Function\n"), "=2");
  EXPECT_EQ(P(1).FieldBlock().top, 44);
}

// Coordinates and rows at the ends of the 32-bit range: converted without
// overflow, so a position far off the form stays far off and a size that
// cannot be kept is refused.
TEST_F(PromptObjects, ExtremeCoordinatesAndRowsDoNotOverflow) {
  env->m_nClientKind = kClientGraphic;
  env->m_bScriptCells = true;  // the script counts in cells, the client in pixels
  EXPECT_EQ(env->PutScaledX(300000000), 2147483647);
  EXPECT_EQ(env->PutScaledY(-300000000), -2147483647 - 1);
  EXPECT_EQ(Try("VxPrompt(1).Left = 300000000\n  Run = \"ok\""), "ok");
  EXPECT_EQ(Try("VxPrompt(1).Top = -2147483647\n  Run = \"ok\""), "ok");
  env->m_nClientKind = kClientTerminal;
  env->m_bScriptCells = false;  // the script counts in pixels, the client in cells
  EXPECT_EQ(env->GetScaledX(2147483647), 2147483647);
  EXPECT_EQ(env->GetScaledY(-2147483647 - 1), -2147483647 - 1);
  env->m_nClientKind = kClientGraphic;
  env->m_bScriptCells = false;
  // The empty list keeps its first row whatever row number it is given.
  EXPECT_EQ(Try("VxPrompt(4).List.Index = -2147483647 - 1\n  Run = VxPrompt(4).List.Index"), "1");
}

TEST_F(PromptObjects, PromptsAreFoundByNumberOrName) {
  const std::pair<const char16_t*, LONG> cases[] = {
      {u"2", 2}, {u"0", 0}, {u"5", 5}, {u"-1", -1}, {u"9", -1}, {u"QTY", 1}, {u"lines", 4}, {u"Nope", -1},
      {u"", -1}, {u"99999999999", -1}};
  for (const auto& [text, want] : cases) EXPECT_EQ(env->FindPromptNumber(text), want) << N(text);
}

// Every member of the prompt classes' tables, called with too many arguments,
// with none, and with objects: an error code, never a crash.
TEST_F(PromptObjects, WrongArgumentCountsAndTypesNeverCrash) {
  auto prompt = Make<CvbaPrompt>(0x10);
  prompt->SetIndex(4);
  auto label = Make<CvbaPromptLabel>(0x16);
  label->Bind(env, 2);
  auto font = Make<CvbaPromptFont>(0x11);
  font->Bind(env, 1, false);
  auto image = Make<CvbaPromptImage>(0x15);
  image->Bind(env, 5);
  auto list = Make<CvbaPromptList>(0x17);
  list->Bind(env, 4);
  IDispatch* objects[] = {prompt.Get(), label.Get(), font.Get(), image.Get(), list.Get()};
  const vx::DispInterface* tables[] = {&CvbaPrompt::kDispInterface, &CvbaPromptLabel::kDispInterface,
                                       &CvbaPromptFont::kDispInterface, &CvbaPromptImage::kDispInterface,
                                       &CvbaPromptList::kDispInterface};
  for (size_t o = 0; o < std::size(objects); ++o) CallEveryMemberWithWrongArguments(objects[o], *tables[o], true);
  // Through the script engine: the run-time errors of wrong counts and types.
  const std::pair<const char*, const char*> script[] = {
      {"x = VxPrompt(1).Text(1, 2)", "err 450"},
      {"VxPrompt(1).SetFocus 1, 2, 3", "err 450"},
      {"VxPrompt(4).List.RemoveItem", "err 450"},
      {"VxPrompt(4).List.RemoveItem \"first\"", "err 13"},
      {"VxPrompt(1).Font.Size = \"big\"", "err 13"},
      {"VxPrompt(4).List.SetColumn 1, \"A\", VxPrompt(1)", "err 13"},
      {"VxPrompt(1).Left = \"far\"", "err 13"},
      {"x = VxPrompt()", "err 450"},
  };
  for (const auto& [statements, want] : script) EXPECT_EQ(Try(statements), want) << statements;
}

}  // namespace
