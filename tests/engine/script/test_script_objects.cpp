// The script objects run by the real script engine: SysErr, DataRecord and DB
// against a SQLite database, and what wrong arguments do to them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "ScriptObjTestUtil.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "data/CDBConnRecord.h"
#include "engine/script/classes/CvbaApp.h"
#include "engine/script/classes/CvbaBase.h"
#include "engine/script/classes/CvbaDB.h"
#include "engine/script/classes/CvbaDataRecord.h"
#include "engine/script/classes/CvbaErr.h"
#include "engine/script/classes/CvbaEventHolders.h"
#include "engine/script/classes/CvbaSearchList.h"
#include "engine/script/classes/CvbaTM.h"
#include "platform/kernel/File.h"

using namespace scriptobjtest;

namespace {

// ---- SysErr ---------------------------------------------------------------------------

TEST_F(ScriptObjects, ErrListsRecordsAndTheCallersModuleAndLine) {
  auto err = Make<CvbaErr>(0x0C);
  Offer(u"-SysErr.", err.Get());
  env->m_strUserId.SetText(u"JOE");
  EXPECT_EQ(Run("Function Run()\n"
                "  SysErr.Clear\n"
                "  Run = SysErr.Count & \"|\" & SysErr.Number(3) & \"|\" & SysErr.Description & \"|\"\n"
                "  SysErr.AddError 5, 7, \"first\"\n"
                "  SysErr.AddError 9, 0, \"second\"\n"
                "  Dim u, f, m, l, ip, g\n"
                "  SysErr.GetEnv u, f, m, l, ip, g\n"
                "  Run = Run & SysErr.Count & \"|\" & SysErr.Number(1) & \"|\" & SysErr.NativeError(0) & \"|\" & "
                "SysErr.Number(2) & \"|\" & SysErr.Description(2) & \"|\" & u & \"|\" & m & \"|\" & l\n"
                "End Function\n"),
            "=0|0||2|5|7|9|second|JOE|Main|7");
  // The record of AddError carries the calling line, the user and the module.
  ASSERT_EQ(env->Errors().size(), 2u);
  EXPECT_EQ(env->Errors()[0].detailNumber, 4);
  EXPECT_EQ(N(env->Errors()[0].context5.GetText()), "Main");
  EXPECT_EQ(N(env->Errors()[0].context3.GetText()), "JOE");
}

TEST(CvbaErrParse, CallersLineGivesModuleWithoutAsterisksAndLine) {
  CstrBuf module;
  LONG line = -1;
  CvbaErr::ParseCallersLine(u"[**Orders|Save#12]", module, line);
  EXPECT_EQ(N(module.GetText()), "Orders");
  EXPECT_EQ(line, 12);
  CvbaErr::ParseCallersLine(u"", module, line);
  EXPECT_EQ(N(module.GetText()), "");
  EXPECT_EQ(line, 0);
  CvbaErr::ParseCallersLine(u"[**A|B#99999999999999999999]", module, line);  // never overflows
  EXPECT_EQ(N(module.GetText()), "A");
}

// ---- App ------------------------------------------------------------------------------

TEST_F(ScriptObjects, AppUserPropertiesRefuseRecordMarks) {
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  env->m_strUserId.SetText(u"JOE");
  const std::u16string record = u"JOE\u0001414243\u0001Joe\u00017\u0001Dept\u0001Stores";
  env->m_strUserRecord.SetText(record.c_str());
  EXPECT_EQ(Run("Function Run()\n"
                "  App.UserProperty(\"Shift\") = \"Late\"\n"
                "  Run = App.UserProperty(\"Dept\") & \"|\" & App.UserProperty(\"Shift\") & \"|\" & "
                "App.UserProperty(\"dept\") & \"|\" & App.ClientType & App.User & App.PromptCount\n"
                "End Function\n"),
            "=Stores|Late||GUIJOE0");
  EXPECT_EQ(N(env->m_strUserRecord.GetText()),
            N(u"JOE\u0001414243\u0001Joe\u00017\u0001Dept\u0002Shift\u0001Stores\u0002Late"));
  // A value holding a mark is refused with a script error; the record stays as it was.
  for (const char* mark : {"1", "2", "4"}) {
    std::string r = Run(std::string("Function Run()\n  App.UserProperty(\"Dept\") = \"A\" & Chr(") + mark +
                        ") & \"B\"\nEnd Function\n");
    EXPECT_EQ(r.substr(0, 6), "error ") << r;
  }
  EXPECT_EQ(N(env->m_strUserRecord.GetText()),
            N(u"JOE\u0001414243\u0001Joe\u00017\u0001Dept\u0002Shift\u0001Stores\u0002Late"));
  ASSERT_FALSE(env->Errors().empty());
  EXPECT_EQ(N(env->Errors().back().source.GetText()), "App.CvbaApp::put_UserProperty");
  // The password: hexadecimal in attribute 2, compared without case.
  EXPECT_EQ(Run("Function Run()\n  Run = App.ChangeUserPassword(\"abc\", \"xy\") & App.ChangeUserPassword(\"abc\", \"z\")\n"
                "End Function\n"),
            "=TrueFalse");
  EXPECT_EQ(N(CmDynArray::Shared().Extract(env->m_strUserRecord.GetText(), 2, 0, 0)), "7879");
}

TEST_F(ScriptObjects, AppMakeListAndPromptMoves) {
  auto app = Make<CvbaApp>(0x02);
  Offer(u"-App.", app.Get());
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim l\n"
                "  App.MakeList l, \"S1\", \"left|right\", \"Code|Name\"\n"
                "  App.MakeList l, \"S\" & Chr(2) & \"2\", \"x\"\n"
                "  Run = Replace(Replace(Replace(Replace(l, Chr(1), \"<1>\"), Chr(2), \"<2>\"), Chr(3), \"<3>\"), "
                "Chr(4), \"<4>\")\n"
                "End Function\n"),
            "=S1<2>left<2>right<1>S<3>2<2>x<4>Code<1>Name");
  env->m_nPromptCount = 3;
  EXPECT_EQ(Run("Function Run()\n  App.PromptNo = 4\nEnd Function\n").substr(0, 6), "error ");
  EXPECT_EQ(Run("Function Run()\n  App.PromptNo = 3\n  Run = 1\nEnd Function\n"), "=1");
  EXPECT_EQ(env->m_nPendingAction, kActGoToPrompt);
  EXPECT_EQ(env->m_nTargetPrompt, 3);
  CstrBuf text;
  SAFEARRAY* params = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  static_cast<VARIANT*>(params->pvData)[0].vt = VT_BSTR;
  static_cast<VARIANT*>(params->pvData)[0].bstrVal = SysAllocString(u"12");
  CvbaApp::FormatMessage(u"qty %d left, %s", params, text);
  EXPECT_EQ(N(text.GetText()), "qty 12d left, s");
  SafeArrayDestroy(params);
}

// ---- Base -----------------------------------------------------------------------------

TEST_F(ScriptObjects, BaseTextFunctionsAreGlobal) {
  auto base = Make<CvbaBase>(0x03);
  Offer(u"", base.Get());
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s, l\n"
                "  s = DCount(\"\", \",\") & DCount(\"a\", \",\") & DCount(\"a,b,c\", 44)\n"
                "  l = \"a\" & Chr(1) & \"b\" & Chr(2) & \"c\"\n"
                "  s = s & \"|\" & Ext(l, 2, 2) & Ext(l, 9) & Ext(l, 1)\n"
                "  s = s & \"|\" & Replace(Ins(l, 1, \"z\"), Chr(1), \"^\")\n"
                "  s = s & \"|\" & Replace(Replace(Rep(\"\", 2, 2, \"q\"), Chr(1), \"^\"), Chr(2), \"]\")\n"
                "  s = s & \"|\" & SQLNum(\"1.234,5\") & \" \" & SQLNum(\"12.5\")\n"
                "  s = s & \"|\" & LField(\"a;b;c\", \";\", 2) & RField(\"a;b;c\", \";\", 1, 2)\n"
                "  s = s & \"|\" & FixLeft(\"abc\", 5, \"*\") & FixRight(\"abc\", 5, \"*\") & FixLeft(\"abcdefg\", 5)\n"
                "  l = \"x,y\"\n"
                "  LocateAdd \"Y\", l, \",\"\n"
                "  LocateAdd \"z\", l, \",\"\n"
                "  s = s & \"|\" & l & LocateDel(\"y\", l, \",\") & l & LocateDel(\"q\", l, \",\")\n"
                "  Run = s\n"
                "End Function\n"),
            "=013|ca|z^a^b\u0002c|^]q|1234.5 125|bb;c|abc****abcabcde|x,y,z2x,z0");
  // A required argument left out: an error to the script, not a crash.
  EXPECT_EQ(Run("Function Run()\n  Run = Ext(\"a\")\nEnd Function\n").substr(0, 6), "error ");
}

// Value and sub-value numbers go as far as attribute numbers do: beyond, Rep
// and Ins raise an error the script sees and the text is not padded with as
// many marks as the number says (near 2^31, an empty text or a frozen engine).
TEST_F(ScriptObjects, RepAndInsRefuseValueNumbersBeyondTheAttributes) {
  auto base = Make<CvbaBase>(0x03);
  Offer(u"", base.Get());
  struct Case {
    const char* call;
    std::string want;  // the length of the text written, or the error raised
  };
  const char* kRefused = "A value or sub-value number above 65535 cannot be written";
  const Case cases[] = {
      // "a", 65534 marks, "x"
      {"Rep(\"a\", 1, 65535, \"x\")", "65536"},
      {"Rep(\"a\", 1, 1, 65535, \"x\")", "65536"},
      {"Ins(\"a\", 1, 65535, \"x\")", "65536"},
      {"Rep(\"a\", 1, 65536, \"x\")", kRefused},
      {"Rep(\"a\", 1, 1, 65536, \"x\")", kRefused},
      {"Ins(\"a\", 1, 65536, \"x\")", kRefused},
      {"Ins(\"a\", 1, 1, 65536, \"x\")", kRefused},
      {"Rep(\"a\", 1, 2147483647, \"x\")", kRefused},
      {"Ins(\"a\", 1, 1, 2147483647, \"x\")", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Run(std::string("Function Run()\n  On Error Resume Next\n  Dim s\n  s = \"kept\"\n  s = ") + c.call +
                  "\n  If Err.Number <> 0 Then Run = Err.Description & \"|\" & s Else Run = Len(s)\n"
                  "End Function\n"),
              "=" + c.want + (c.want == kRefused ? "|kept" : ""));
  }
}

// An attribute number above 0xFFFF names a group and an attribute in it, for
// Ins as for Rep; a place so far beyond the text that reaching it would add
// more marks than any number may ask for is refused with an error the script
// sees, at once, and the script's text stays as it was (not emptied, and no
// engine frozen while 2^31 marks are laid down).
TEST_F(ScriptObjects, InsAndRepReadGroupsAndRefusePlacesFarBeyondTheText) {
  auto base = Make<CvbaBase>(0x03);
  Offer(u"", base.Get());
  struct Case {
    const char* call;
    std::string want;  // the text written (marks shown as ^ ] [ and |), or the error raised
  };
  const std::string kRefused = "|a^b";  // Err.Description begins with "Position", then the text kept
  const Case cases[] = {
      {"Ins(rec, 2147483647, \"x\")", "Position 2147483647, 0, 0" + kRefused},
      {"Ins(\"\", 2147483647, 65535, 65535, \"x\")", "Position 2147483647, 65535, 65535" + kRefused},
      {"Rep(rec, 2147483647, \"x\")", "Position 2147483647, 0, 0" + kRefused},
      {"Ins(rec, 1, 65535, 65535, \"x\")", "Position 1, 65535, 65535" + kRefused},
      // Group 2, attribute 1, as Rep reads it.
      {"Ins(rec, 131073, \"x\")", "a^b|x"},
      {"Rep(rec, 131073, \"x\")", "a^b|x"},
      {"Ins(rec, 131074, 2, \"x\")", "a^b|^]x"},
      {"Ins(rec, 2, \"x\")", "a^x^b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const auto start = std::chrono::steady_clock::now();
    const std::string got =
        Run(std::string("Function Run()\n  On Error Resume Next\n  Dim rec, s\n  rec = \"a\" & Chr(1) & \"b\"\n"
                        "  rec = ") +
            c.call +
            "\n  If Err.Number <> 0 Then s = Left(Err.Description, InStr(Err.Description, \" l\") - 1) & \"|\"\n"
            "  s = s & Replace(Replace(Replace(Replace(rec, Chr(1), \"^\"), Chr(2), \"]\"), Chr(3), \"[\"), "
            "Chr(4), \"|\")\n  Run = s\nEnd Function\n");
    // A text padded with thousands of marks is told by its length only.
    EXPECT_EQ(got.size() < 100 ? got : std::to_string(got.size()) + " characters", "=" + c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// Wide fields: a long text cut to the width, a short one padded, and no field
// wider than 65,536 cells whatever the width asked for.
TEST_F(ScriptObjects, FixLeftAndFixRightOfWideFields) {
  auto base = Make<CvbaBase>(0x03);
  Offer(u"", base.Get());
  struct Case {
    const char* call;
    size_t length;
    std::string head, tail;
  };
  const Case cases[] = {
      {"FixLeft(t, 60000)", 60000, "0123456789", "0123456789"},
      {"FixRight(t, 60000)", 60000, "0123456789", "0123456789"},
      {"FixLeft(\"ab\", 70000, \"*\")", 65536, "ab**", "****"},
      {"FixRight(\"ab\", 70000, \"*\")", 65536, "****", "**ab"},
      {"FixLeft(t, 2147483647)", 65536, "0123456789", "6789012345"},
      {"FixRight(t, 2147483647)", 65536, "4567890123", "0123456789"},
      {"FixLeft(\"\", 2147483647, \"-\")", 65536, "----", "----"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // t: 100,000 characters, the digits 0 to 9 over and over.
    std::string r = Run(std::string("Function Run()\n  Dim t\n  t = String(10000, \"x\")\n"
                                    "  t = Replace(t, \"x\", \"0123456789\")\n  Run = ") +
                        c.call + "\nEnd Function\n");
    ASSERT_EQ(r.size(), c.length + 1);
    EXPECT_EQ(r.substr(1, c.head.size()), c.head);
    EXPECT_EQ(r.substr(r.size() - c.tail.size()), c.tail);
  }
}

// ---- SearchList -------------------------------------------------------------------------

// A column's width is given in the script's units and kept in the client's,
// as a prompt list's is: a script counting in cells on a graphic client reads
// back what it set.
TEST_F(ScriptObjects, SearchListColumnWidthsAreScaledAsPromptListsAre) {
  auto proto = Make<CvbaSearchList>(0x18);
  Offer(u"~", proto.Get());
  Offer(u"^SearchList.Init", nullptr);
  Creatable(0x18);
  env->m_nClientKind = kClientGraphic;
  env->m_bScriptCells = true;
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim l\n"
                "  Set l = New SearchList\n"
                "  l.SetColumn 1, \"Item\", 10\n"
                "  l.SetColumn 2, \"Qty\", 0\n"
                "  Run = l.Column(1).Width & \"|\" & l.Column(2).Width\n"
                "End Function\n"),
            "=10|0");
}

TEST_F(ScriptObjects, SearchListBuildsRowsAndShowsASingleRowWithoutAsking) {
  auto proto = Make<CvbaSearchList>(0x18);
  Offer(u"~", proto.Get());
  Offer(u"^SearchList.Init", nullptr);
  Creatable(0x18);
  env->m_bAppActive = env->m_bAppInitialised = true;
  // (The empty list's message is shown by the running engine's test.)
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim l, s\n"
                "  Set l = New SearchList\n"
                "  s = l.Columns & l.MaxRows & \"|\" & l.Index & \"|\"\n"
                "  l.AddItem \"K1\", \"one|uno\", \"ignored\"\n"
                "  s = s & l.ShowList & l.Index & \"|\"\n"
                "  l.SetColumn 3, \"Third\", 40\n"
                "  l.AddItem \"K2\", Array(\"a\", \"b\", \"c\")\n"
                "  s = s & l.Columns & l.Count & l.Value(2)\n"
                "  l.Clear True\n"
                "  Run = s & \"|\" & l.Columns & l.MaxRows\n"
                "End Function\n"),
            "=1500|0|K11|34K2|0500");
  // The list text: rows, U+0004, the column part.
  auto list = Make<CvbaSearchList>(0x18);
  VARIANT sel;
  VariantInit(&sel);
  sel.vt = VT_BSTR;
  sel.bstrVal = SysAllocString(u"S\u0002X");
  SAFEARRAY* cols = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  static_cast<VARIANT*>(cols->pvData)[0].vt = VT_BSTR;
  static_cast<VARIANT*>(cols->pvData)[0].bstrVal = SysAllocString(u"L|R");
  list->AddItem(&sel, cols);
  BSTR text = nullptr;
  list->get_List(&text);
  std::u16string t = text;
  EXPECT_EQ(N(t.substr(0, t.find(u'\x0004'))), N(u"S\u0003X\u0002L\u0002R"));
  EXPECT_NE(t.find(u'\x0004'), std::u16string::npos);
  SysFreeString(text);
  SafeArrayDestroy(cols);
  VariantClear(&sel);
}

// A function that runs one statement and returns "err " and the error it raised.
std::string Trapped(const char* statement) {
  return std::string("Function Run()\n  Dim x\n  On Error Resume Next\n  ") + statement +
         "\n  Run = \"err \" & Err.Number\nEnd Function\n";
}

// A search list's cells and columns are objects of their own that read and
// write the list's rows and column definitions; a cell outside the rows and
// columns a list may have, or a row property only a prompt's list has, is a
// run-time error.
TEST_F(ScriptObjects, SearchListCellsAndColumnsReadAndWriteTheList) {
  auto list = OfferedPick();
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  Pick.SetColumn 2, \"Qty\", 40\n"
                "  Pick.AddItem \"K1\", \"Bolt\", \"10\"\n"
                "  Pick.AddItem \"K2\", \"Nut\", \"20\"\n"
                "  s = Pick.Count & \"|\"\n"
                "  Pick.Cell(2, 1).Value = \"Washer\"\n"
                "  Pick.Cell(2, 1).BackColor1 = 255\n"
                "  Pick.Cell(2, 1).Bold = True\n"
                "  Pick.Cell(2, 1).Italic = True\n"
                "  Pick.Column(2).Caption = \"Count\"\n"
                "  Pick.Column(3).Caption = \"Bin\"\n"
                "  s = s & Pick.Cell(2, 1).Value & \",\" & Pick.Cell(2, 1).BackColor1 & \",\" & Pick.Cell(2, 1).Bold & "
                "Pick.Cell(2, 1).Underline & \",\" & Pick.Cell(1, 2).Value & \",\" & Pick.Cell(1, 2).ForeColor\n"
                "  Run = s & \"|\" & Pick.Column(2).Caption & \",\" & Pick.Column(3).Caption & \",\" & Pick.Columns & "
                "\",\" & Pick.Value(2)\n"
                "End Function\n"),
            "=3|Washer,255,10,10,0|Count,Bin,3,K2");
  // Row 2 (before the column part) holds the cell's text and formatting in its second value.
  const std::u16string text = list->ListText();
  const size_t second = text.find(u'\x0001'), columns = text.find(u'\x0004');
  ASSERT_LT(second, columns);
  ASSERT_NE(columns, std::u16string::npos);
  EXPECT_EQ(N(text.substr(second + 1, columns - second - 1)),
            N(u"K2\x0002Washer\x0003" u"255\x0003\x0003\x0003\x0003" u"6\x0002" u"20"));
  const std::pair<const char*, const char*> refused[] = {
      {"x = Pick.Cell(0, 1).Value", "err -2147467259"},
      {"Pick.Cell(1, 201).Value = \"q\"", "err -2147467259"},
      {"Pick.Column(201).Caption = \"q\"", "err -2147467259"},
      {"x = Pick.Cell(1, 1).Indent", "err -2147467259"},        // only a prompt's list has row indents
      {"Pick.Cell(1, 1).Expanded = -1", "err -2147467259"},
  };
  for (const auto& [statement, want] : refused) EXPECT_EQ(Run(Trapped(statement)), std::string("=") + want) << statement;
}

// Rows past 0xFFFF are written where they are read, and a row the list has
// not got is refused with nothing written.
TEST_F(ScriptObjects, SearchListWritesLandOnTheirOwnRow) {
  auto list = OfferedPick();
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim i, n\n"
                "  For i = 1 To 70000\n"
                "    Pick.AddItem \"K\" & i, \"T\" & i\n"
                "  Next\n"
                "  n = Pick.Count\n"
                "  Pick.Value(70000) = \"NEW\"\n"
                "  Pick.Cell(70000, 1).Value = \"Cell\"\n"
                "  Run = n & \"|\" & Pick.Value(70000) & \",\" & Pick.Cell(70000, 1).Value & \"|\" & Pick.Value(4464) & "
                "\",\" & Pick.Cell(4464, 1).Value\n"
                "End Function\n"),
            "=70000|NEW,Cell|K4464,T4464");
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim n\n"
                "  Pick.Clear\n"
                "  Pick.AddItem \"A\", \"a\"\n"
                "  Pick.AddItem \"B\", \"b\"\n"
                "  n = Pick.Count\n"
                "  On Error Resume Next\n"
                "  Pick.Value(65537) = \"ZZ\"\n"
                "  Run = Err.Number & \"|\" & Pick.Value(1) & Pick.Value(2) & \"|\" & Pick.Count\n"
                "End Function\n"),
            "=5|AB|2");
}

// A row past the list's end is made with empty rows before it, ahead of the
// column part, which stays as it was; a row the list has not got reads as
// empty. Only a row below 1 is refused, and a row past the longest list a
// pick list shows.
TEST_F(ScriptObjects, SearchListPadsARowPastItsEndAndReadsAMissingRowAsEmpty) {
  auto list = OfferedPick();
  EXPECT_EQ(Run("Function Run()\n"
                "  Pick.SetColumn 1, \"Name\", 40\n"
                "  Pick.AddItem \"A\", \"a\"\n"
                "  Pick.AddItem \"B\", \"b\"\n"
                "  Run = Pick.Count\n"
                "End Function\n"),
            "=2");
  const std::u16string built = list->ListText();
  const std::u16string columns = built.substr(built.find(u'\x0004'));
  ASSERT_EQ(N(built.substr(0, built.size() - columns.size())), N(u"A\x0002" u"a\x0001" u"B\x0002" u"b"));
  EXPECT_EQ(Run("Function Run()\n"
                "  Pick.Value(4) = \"D\"\n"
                "  Pick.Cell(5, 1).Value = \"e\"\n"
                "  Run = Pick.Value(3) & \",\" & Pick.Value(4) & \",\" & Pick.Cell(3, 1).Value & \",\" & "
                "Pick.Cell(5, 1).Value & \",\" & Pick.Value(9) & \",\" & Pick.Cell(9, 2).Value\n"
                "End Function\n"),
            "=,D,,e,,");
  // Rows 3 and 4 padded after the two rows, row 5 holding its cell; the
  // column part unchanged behind them.
  EXPECT_EQ(N(list->ListText()),
            N(u"A\x0002" u"a\x0001" u"B\x0002" u"b\x0001\x0001" u"D\x0001\x0002" u"e" + columns));
  const std::pair<const char*, const char*> refused[] = {
      {"x = Pick.Value(0)", "err 5"},
      {"Pick.Value(0) = \"q\"", "err 5"},
      {"Pick.Value(10001) = \"q\"", "err 5"},
      {"x = Pick.Cell(1, 0).Value", "err -2147467259"},
      {"Pick.Cell(10001, 1).Value = \"q\"", "err -2147467259"},
  };
  for (const auto& [statement, want] : refused) EXPECT_EQ(Run(Trapped(statement)), std::string("=") + want) << statement;
  EXPECT_EQ(N(list->ListText()),
            N(u"A\x0002" u"a\x0001" u"B\x0002" u"b\x0001\x0001" u"D\x0001\x0002" u"e" + columns));
}

// ---- DataRecord -----------------------------------------------------------------------

TEST_F(ScriptObjects, DataRecordReadsAndWritesRowsByNameAndNumber) {
  auto proto = Make<CvbaDataRecord>(0x05);
  Offer(u"~", proto.Get());
  Offer(u"^DataRecord.Init", nullptr);
  Creatable(0x05);
  // A record the engine defined, handed to the script.
  auto rec = Make<CvbaDataRecord>(0x05);
  ASSERT_TRUE(rec->Define(u"Scan", u"Item\u0002Qty\u0002Bin", false));
  Offer(u"-Scan.", rec.Get());
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = Scan.IsEOF & Scan.RowCount & Scan.MoveLast & Scan.MoveFirst & Scan.RowCount\n"
                "  Scan.Param(\"item\") = \"A1\"\n"
                "  Scan.Param(2) = 5\n"
                "  Scan.Param(\"Bin\", 3) = \"B3\"\n"
                "  s = s & \"|\" & Scan.RowCount & Scan.Param(\"ITEM\", 1) & Scan.Param(\"Qty\", 1) + 1\n"
                "  s = s & \"|\" & Scan.MoveNext & Scan.MoveNext & Scan.MoveNext & Scan.IsEOF\n"
                "  s = s & \"|\" & Scan.ParamCount & Scan.ParamName(2) & Len(Scan.ParamName) & Scan.SchemaId\n"
                "  Scan.AddNew\n"
                "  Scan.AddNew\n"
                "  s = s & \"|\" & Scan.RowCount\n"
                "  Run = s\n"
                "End Function\n"),
            "=False0FalseTrue1|3A16|TrueTrueTrueTrue|3Qty12Scan|4");

  // Scripts make their own records: New runs Init with the engine object.
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim r\n"
                "  Set r = New DataRecord\n"
                "  Run = TypeName(r) & r.RowCount & r.MoveFirst\n"
                "End Function\n"),
            "=DataRecord0True");  // the first row is made on the way
}

TEST_F(ScriptObjects, DataRecordRefusesUnknownColumnsAndMissingRows) {
  auto rec = Make<CvbaDataRecord>(0x05);
  ASSERT_TRUE(rec->Define(u"X", u"A", false));
  Offer(u"-Rec.", rec.Get());
  // A row past the end has no values to read.
  EXPECT_EQ(Run("Function Run()\n  Run = Rec.MoveTo(4)\n  Run = Run & Rec.Param(\"A\")\nEnd Function\n")
                .substr(0, 6),
            "error ");
  EXPECT_EQ(Run("Function Run()\n  Rec.Param(\"Nope\") = 1\nEnd Function\n").substr(0, 6), "error ");
  EXPECT_EQ(rec->CurrentRow(), 0);
}

// A script makes rows up to the length of any list; a row beyond is refused
// at once with a run-time error, and the record keeps what it held.
TEST_F(ScriptObjects, DataRecordRowsAScriptMakesStopAtTheListLengthWithAnError) {
  struct Case {
    const char* statement;
    const char* result;  // Err.Number | RowCount | the value of the last row
  } cases[] = {
      {"Rec.Param(\"A\", 10000) = \"x\"", "0|10000|x"},
      {"Rec.Param(\"A\", 10001) = \"x\"", "-2147467259|1|"},
      {"Rec.Param(\"A\", 2147483647) = \"x\"", "-2147467259|1|"},
      {"Rec.Param(\"A\", 40000000) = \"x\"", "-2147467259|1|"},
  };
  for (const Case& c : cases) {
    auto rec = Make<CvbaDataRecord>(0x05);
    ASSERT_TRUE(rec->Define(u"X", u"A", true));
    Offer(u"-Rec.", rec.Get());
    EXPECT_EQ(Run(std::string("Function Run()\n  On Error Resume Next\n  ") + c.statement +
                  "\n  Run = Err.Number & \"|\" & Rec.RowCount & \"|\" & Rec.Param(\"A\", Rec.RowCount)\nEnd Function\n"),
              std::string("=") + c.result)
        << c.statement;
  }
}

TEST(CvbaDataRecordBytes, LoadsAQueueItemAndRefusesImpossibleCounts) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // 2 columns "Name", "Record"; 1 row "Pick", "a\x06b".
    const BYTE item[] = {0, 2,                                            // columns
                         0, 0, 0, 5, 'N', 'a', 'm', 'e', 0,               // "Name"
                         0, 0, 0, 7, 'R', 'e', 'c', 'o', 'r', 'd', 0,     // "Record"
                         0, 0, 0, 1,                                      // rows
                         0, 0, 0, 5, 'P', 'i', 'c', 'k', 0,               // "Pick"
                         0, 0, 0, 4, 'a', 6, 'b', 0};                     // "a\x06b"
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, sizeof(item));
    memcpy(sa->pvData, item, sizeof(item));
    auto rec = vx::ComPtr<CvbaDataRecord>::Adopt(new CvbaDataRecord());
    EXPECT_TRUE(rec->LoadBytes(sa));
    VARIANT count;
    VariantInit(&count);
    rec->RowCount(&count);
    EXPECT_EQ(count.lVal, 1);
    EXPECT_EQ(rec->FindColumn(u"record"), 2);
    EXPECT_EQ(rec->CurrentRow(), 1);  // on the last loaded row
    // A row count far beyond what the bytes hold loads no rows.
    sa->pvData = sa->pvData;
    static_cast<BYTE*>(sa->pvData)[22] = 0x7F;
    EXPECT_FALSE(rec->LoadBytes(sa));
    rec->RowCount(&count);
    EXPECT_EQ(count.lVal, 0);
    SafeArrayDestroy(sa);
  }
  CoUninitialize();
}

// ---- DB against a SQLite database -------------------------------------------------------

class DbObjects : public ScriptObjects {
 protected:
  void SetUp() override {
    ScriptObjects::SetUp();
    CreateDirectoryW(u"\\data", nullptr);
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kSubtype, 6);
    rec.SetInt(CDBConnRecord::kEngineType, 3);
    rec.SetField(CDBConnRecord::kDatabaseFile, u"\\data\\scriptdb.db");
    db.reset(CDBConn::Create(3, nullptr));
    ASSERT_TRUE(db && db->Create(true, CstrBuf(rec.GetText())));
    ASSERT_TRUE(db->Execute(u"CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
    ASSERT_TRUE(db->Execute(u"CREATE TABLE parent (id INTEGER PRIMARY KEY)"));
    ASSERT_TRUE(db->Execute(
        u"CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
    ASSERT_TRUE(db->Execute(u"PRAGMA foreign_keys = ON"));
    dbObj = Make<CvbaDB>(0x06);
    dbObj->AddConnection(1, u"Local", CvbaDB::kKindUserDb, std::make_unique<CvbaDbEngineConnector>(db.get()));
    err = Make<CvbaErr>(0x0C);
    Offer(u"-DB.", dbObj.Get());
    Offer(u"-SysErr.", err.Get());
  }
  void TearDown() override {
    dbObj.Reset();
    err.Reset();
    ScriptObjects::TearDown();
    db.reset();
  }
  std::unique_ptr<CDBConn> db;
  vx::ComPtr<CvbaDB> dbObj;
  vx::ComPtr<CvbaErr> err;
};

TEST_F(DbObjects, QueriesAndCommittedTransactions) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim sql, cols, rows, s\n"
                "  s = DB.BeginTrans(\"Local\")\n"
                "  sql = \"insert into items (id, name) values (1, 'bolt')\"\n"
                "  s = s & DB.Execute(sql)\n"
                "  s = s & DB.Execute(\"insert into items (id, name) values (2, 'nut')\")\n"
                "  s = s & DB.CommitTrans(\"Local\")\n"
                "  s = s & \"|\" & DB.Execute(\"select id, name from items order by id\", cols, rows)\n"
                "  s = s & \"|\" & DB.Count(rows) & DB.Extract(cols, rows, 2, \"NAME\") & DB.Extract(cols, rows, 1, 1)\n"
                "  s = s & \"|\" & DB.Count(\"\") & SysErr.Count\n"
                "  Run = s\n"
                "End Function\n"),
            "=True00True|0|2nut1|00");
  EXPECT_EQ(dbObj->Depth(1), 0);
}

// On the engine's own connection too, a row that raises an error fails the
// read with SQLite's message, and a text refused before it ran says why.
TEST_F(DbObjects, AReadThatFailsPartWayAndARefusedTextAreReported) {
  ASSERT_TRUE(db->Execute(u"insert into items (id, name) values (1, '{}'), (2, '[1]'), (3, '{bad')"));
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim cols, rows, s\n"
                "  s = (DB.Execute(\"select id, json(name) from items order by id\", cols, rows) = 0)\n"
                "  s = s & \"[\" & rows & \"]\" & SysErr.Count & SysErr.Description\n"
                "  SysErr.Clear\n"
                "  s = s & \"|\" & (DB.Execute(\"select id from items; delete from items\", cols, rows) = 0)\n"
                "  s = s & SysErr.Count & SysErr.Description\n"
                "  SysErr.Clear\n"
                "  s = s & \"|\" & (DB.Execute(\"/* nothing */\") = 0) & SysErr.Count & SysErr.Description\n"
                "  Run = s\n"
                "End Function\n"),
            "=False[]1malformed JSON|False1the text holds more than one statement|False1the text holds no statement");
}

TEST_F(DbObjects, AFailedCommitIsReportedAndReturnsFalse) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = DB.BeginTrans()\n"
                "  s = s & DB.Execute(\"insert into child (id, pid) values (1, 99)\")\n"
                "  s = s & DB.CommitTrans()\n"
                "  s = s & \"|\" & SysErr.Count & (SysErr.Number <> 0) & (InStr(SysErr.Description, \"FOREIGN KEY\") > 0)\n"
                "  Run = s\n"
                "End Function\n"),
            "=True0False|1TrueTrue");
  // The level is closed on the object's side; the database keeps nothing of it.
  EXPECT_EQ(dbObj->Depth(1), 0);
  db->RollbackTrans();
  std::unique_ptr<CDBRecordset> rs(db->CreateRecordset());
  ASSERT_TRUE(rs->Open(db.get(), u"select count(*) from child", -1, -1, kOpenStatement));
  EXPECT_EQ(rs->GetLong(static_cast<LONG>(0)), 0);
}

TEST_F(DbObjects, RollbackCommitWithoutBeginAndUnknownSources) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim s\n"
                "  s = DB.BeginTrans(1) & DB.Execute(\"insert into items (id, name) values (5, 'x')\") & "
                "DB.RollbackTrans(1)\n"
                "  Dim cols, rows\n"
                "  s = s & DB.Execute(\"select * from items\", cols, rows) & \"[\" & rows & \"]\"\n"
                "  s = s & \"|\" & DB.CommitTrans() & SysErr.Count & SysErr.Description\n"
                "  Run = s\n"
                "End Function\n"),
            "=True0True0[]|False1not in a BeginTrans block");
  // An unknown source: one record, E_INVALIDARG to the script.
  EXPECT_EQ(Run("Function Run()\n  DB.UseDataSource \"Nowhere\"\n  Run = DB.UseDataSource(\"\") & DB.BeginTrans(\"Nowhere\")\nEnd Function\n"),
            "=TrueTrue");  // an unknown name falls back to the default user database
  dbObj->AddConnection(4, u"Screens", 4, nullptr);
  std::string r = Run("Function Run()\n  Run = DB.UseDataSource(\"Screens\")\nEnd Function\n");
  EXPECT_EQ(r.substr(0, 6), "error ") << r;
  ASSERT_EQ(env->Errors().size(), 1u);
  EXPECT_EQ(N(env->Errors()[0].source.GetText()), "DB.CvbaDB::UseDataSource");
  EXPECT_EQ(N(env->Errors()[0].context1.GetText()), "Screens");
  EXPECT_EQ(N(env->Errors()[0].description.GetText()), "invalid source specified");
}

// A connector that fails with an error numbered 0.
class ZeroErrorConnector : public CvbaDbConnector {
 public:
  bool BeginTrans(CmEnvironment*) override { return true; }
  bool CommitTrans(CmEnvironment* env) override { return Fail(env); }
  bool RollbackTrans(CmEnvironment* env) override { return Fail(env); }
  bool Execute(CmEnvironment* env, const WCHAR*) override { return Fail(env); }
  bool SelectArray(CmEnvironment* env, const WCHAR*, CstrBuf&, CstrBuf&) override { return Fail(env); }
  bool SelectBytes(CmEnvironment* env, const WCHAR*, CbyteBuf&) override { return Fail(env); }

 private:
  static bool Fail(CmEnvironment* env) {
    CmErrorInfo e;
    e.systemCode = 0;
    e.description.SetText(u"the link dropped");
    env->QueueError(e);
    return true;  // and says it succeeded: only its error list tells
  }
};

TEST_F(DbObjects, TheConnectorsErrorsDecideCommitRollbackAndExecute) {
  dbObj->AddConnection(2, u"Remote", CvbaDB::kKindUserDb, std::make_unique<ZeroErrorConnector>());
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = DB.BeginTrans(\"Remote\") & DB.CommitTrans(\"Remote\") & DB.BeginTrans(\"Remote\") & "
                "DB.RollbackTrans(\"Remote\") & DB.UseDataSource(\"Remote\") & DB.Execute(\"delete from items\")\n"
                "End Function\n"),
            "=TrueFalseTrueFalseTrue-1");
  EXPECT_FALSE(dbObj->ExecuteText(u"delete from items"));
}

TEST_F(DbObjects, ReleasingAConnectionCommitsTheLevelsLeftOpen) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Run = DB.BeginTrans() & DB.Execute(\"insert into items (id, name) values (7, 'kept')\")\n"
                "End Function\n"),
            "=True0");
  EXPECT_EQ(dbObj->Depth(1), 1);
  dbObj->ReleaseConn(1);
  EXPECT_EQ(dbObj->Depth(1), 0);
  std::unique_ptr<CDBRecordset> rs(db->CreateRecordset());
  ASSERT_TRUE(rs->Open(db.get(), u"select name from items where id = 7", -1, -1, kOpenStatement));
  EXPECT_EQ(N(rs->GetString(static_cast<LONG>(0), true)), "kept");
}

// ---- TM -----------------------------------------------------------------------------

class TmObjects : public DbObjects {
 protected:
  void SetUp() override {
    DbObjects::SetUp();
    for (const char16_t* table : {u"VxQueue", u"VxQueue_Completed", u"VxQueue_Failed"}) {
      std::u16string sql = std::u16string(u"CREATE TABLE ") + table +
                           u" (SeqNo INTEGER PRIMARY KEY, TranDate INTEGER, UserId TEXT, Name TEXT)";
      ASSERT_TRUE(db->Execute(sql.c_str()));
    }
    ASSERT_TRUE(db->Execute(u"INSERT INTO VxQueue VALUES (1, 20261212, 'O''Brien', 'Pick')"));
    ASSERT_TRUE(db->Execute(u"INSERT INTO VxQueue_Completed VALUES (2, 20261212, 'O''Brien', 'Put')"));
    ASSERT_TRUE(db->Execute(u"INSERT INTO VxQueue_Failed VALUES (3, 20261212, 'Smith', 'Count')"));
    ASSERT_TRUE(db->Execute(u"INSERT INTO VxQueue VALUES (4, 20261211, 'O''Brien', 'Old')"));
    tm = Make<CvbaTM>(0x22);
    tranDb = std::make_unique<CvbaDbEngineConnector>(db.get());
    tm->SetTransactionDb(tranDb.get());
    Offer(u"-TM.", tm.Get());
  }
  void TearDown() override {
    tm.Reset();
    DbObjects::TearDown();
  }
  vx::ComPtr<CvbaTM> tm;
  std::unique_ptr<CvbaDbEngineConnector> tranDb;
};

TEST_F(TmObjects, GetItemsOfAUserWithAnApostrophe) {
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim rs, ok, s\n"
                "  ok = TM.GetItems(0, DateSerial(2026, 12, 12), \"O'Brien\", rs)\n"
                "  s = ok & rs.RowCount & \"|\" & rs.Param(\"Name\", 1) & rs.Param(\"QueueName\", 1) & \"|\" & "
                "rs.Param(\"Name\", 2) & rs.Param(\"QueueName\", 2)\n"
                "  ok = TM.GetItems(3, DateSerial(2026, 12, 12), \"\", rs)\n"
                "  s = s & \"|\" & ok & rs.RowCount & rs.Param(\"UserId\", 1)\n"
                "  Run = s & \"|\" & TM.CheckStatus(\"VxQueue\", 1) & TM.CheckStatus(\"VxQueue\", 2) & "
                "TM.CheckStatus(\"VxQueue\", 3) & TM.CheckStatus(\"VxQueue\", 9)\n"
                "End Function\n"),
            "=True2|PickVxQueue|PutVxQueue_Completed|True1Smith|4820");
  // The user id stays one literal whatever it holds.
  CstrBuf sql;
  tm->BuildItemsSql(2, 20261212, u"x' or '1'='1", sql);
  EXPECT_EQ(N(sql.GetText()),
            "select *, 'VxQueue' as QueueName from VxQueue where TranDate = 20261212 and UserId = 'x'' or ''1''=''1'");
}

// A connector whose answer to a query is a record of no columns and 2^31 - 1
// rows: damaged, so nothing of it is loaded.
struct DamagedItems : CvbaDbEngineConnector {
  using CvbaDbEngineConnector::CvbaDbEngineConnector;
  bool SelectBytes(CmEnvironment*, const WCHAR*, CbyteBuf& bytes) override {
    const BYTE damaged[] = {0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
    return bytes.WriteRaw(damaged, sizeof damaged);
  }
};

TEST_F(TmObjects, ARecordOfRowsWithoutColumnsIsRefused) {
  DamagedItems damaged(db.get());
  tm->SetTransactionDb(&damaged);
  EXPECT_EQ(Run("Function Run()\n"
                "  Dim rs\n"
                "  Run = TM.GetItems(0, DateSerial(2026, 12, 12), \"\", rs) & \"|\" & rs.RowCount\n"
                "End Function\n"),
            "=False|0");
  tm->SetTransactionDb(tranDb.get());
}

// ---- Wrong arguments --------------------------------------------------------------------

// Every member of every built table, called with too many arguments, with none,
// and with an object where a value is expected: an error code, never a crash.
TEST_F(DbObjects, WrongArgumentCountsAndTypesNeverCrash) {
  auto rec = Make<CvbaDataRecord>(0x05);
  auto events = Make<CvbaFormEvents>(0x0E);
  auto tm = Make<CvbaTM>(0x22);
  auto app = Make<CvbaApp>(0x02);
  auto base = Make<CvbaBase>(0x03);
  auto list = Make<CvbaSearchList>(0x18);
  IDispatch* objects[] = {dbObj.Get(), err.Get(), rec.Get(), events.Get(), tm.Get(), app.Get(), base.Get(), list.Get()};
  const vx::DispInterface* tables[] = {&CvbaDB::kDispInterface,          &CvbaErr::kDispInterface,
                                       &CvbaDataRecord::kDispInterface,  &CvbaFormEvents::kDispInterface,
                                       &CvbaTM::kDispInterface,          &CvbaApp::kDispInterface,
                                       &CvbaBase::kDispInterface,        &CvbaSearchList::kDispInterface};
  for (size_t o = 0; o < std::size(objects); ++o) CallEveryMemberWithWrongArguments(objects[o], *tables[o], false);
  // Through the script engine: the run-time errors of wrong counts and types.
  EXPECT_EQ(Run("Function Run()\n  Run = DB.Count()\nEnd Function\n").substr(0, 10), "error Run-");
  std::string count = Run("Function Run()\n  Run = DB.Count(\"a\", \"b\")\nEnd Function\n");
  EXPECT_NE(count.find("450"), std::string::npos) << count;
  std::string type = Run("Function Run()\n  SysErr.AddError \"five\", 1, \"d\"\nEnd Function\n");
  EXPECT_NE(type.find("13"), std::string::npos) << type;
}

}  // namespace
