// Table and procedure descriptions, value lists, the parameter map of
// procedure calls and the XML call log, without a database.
#include <expat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "common/CioFile.h"
#include "common/CmDynArray.h"
#include "localdb/CioDBConn.h"
#include "localdb/CioProcCall.h"
#include "localdb/CioSchemaForms.h"
#include "localdb/CioXmlLog.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"
#include "platform/window/Window.h"
#include "tests/support/ExpectBytes.h"

using vxtest::Bytes;
using vxtest::ExpectBytes;

namespace {

// Appends the bytes and returns the same buffer, so that a call can fill it and pass it on in one
// expression. A buffer used twice would hold both sets of bytes.
CbyteBuf& Fill(CbyteBuf& buf, const Bytes& bytes) {
  buf.WriteRaw(bytes.data(), static_cast<LONG>(bytes.size()));
  return buf;
}

// A record by hand: attributes 1..14, definitions of sub-values.
std::u16string Record(const std::u16string& kind, const std::vector<std::vector<std::u16string>>& defs) {
  // Character 1 separates attributes, 2 values and 3 sub-values. Attribute 5 is the kind,
  // attribute 11 lists the names, and attribute 14 holds the definitions in the same order.
  std::u16string names, joined;
  for (size_t i = 0; i < defs.size(); ++i) {
    if (i) {
      names += u'\x02';
      joined += u'\x02';
    }
    // An empty definition still adds an empty name, so the names and the definitions stay in step.
    names += defs[i].empty() ? u"" : defs[i][0];
    for (size_t s = 0; s < defs[i].size(); ++s) {
      if (s) joined += u'\x03';
      joined += defs[i][s];
    }
  }
  // The literals are split after \x01 on purpose: a hex escape takes all the hex digits that
  // follow, so "\x013" would be one character and not a separator followed by 3.
  return u"id\x01Src\x01\x01" u"3\x01" + kind + u"\x01" u"5.0.8.15\x01\x01\x01\x01\x01" + names + u"\x01\x01\x01" +
         joined;
}

// A schema list of columns (name, type, length), as an engine reports them.
class FakeColumns : public CDBSchema {
 public:
  struct Col {
    const char16_t* name;
    LONG type, length, nullable;
  };
  explicit FakeColumns(std::vector<Col> cols) : m_cols(std::move(cols)) {}
  bool GetColumns(CstrBuf& name, CstrBuf& description, LONG& dataType, LONG& dataType2, LONG& maxLength,
                  LONG& precision, LONG& scale, LONG& nullable, LONG& flags) override {
    // Each call hands out one column, and false ends the list. The position never goes back, so
    // one object serves one TableRecord call.
    if (m_next >= m_cols.size()) return false;
    const Col& c = m_cols[m_next++];
    name.SetText(c.name);
    description.Empty();
    dataType = dataType2 = c.type;
    maxLength = c.length;
    precision = scale = flags = 0;
    nullable = c.nullable;
    return true;
  }

 private:
  std::vector<Col> m_cols;
  size_t m_next = 0;
};

// Records what a procedure call asks of its command.
class FakeCommand : public CDBCommand {
 public:
  std::vector<std::pair<LONG, LONG>> added;  // position, type
  std::vector<std::pair<LONG, std::u16string>> set;
  std::map<LONG, std::u16string> results;
  bool AddCallParameter(LONG index, LONG, LONG dataType, LONG, LONG, LONG, VARIANT*) override {
    added.emplace_back(index, dataType);
    return true;
  }
  bool SetParameter(LONG index, VARIANT* value) override {
    // Text values are kept as they are; a null pointer, another type or an empty BSTR is recorded
    // as an empty string.
    set.emplace_back(index, value && value->vt == VT_BSTR && value->bstrVal ? value->bstrVal : u"");
    return true;
  }
  bool GetParameter(LONG index, VARIANT* value) override {
    // Results are keyed by the command's own parameter position, not by the definition's index. A
    // position without a result returns false and leaves the value untouched.
    auto it = results.find(index);
    if (it == results.end()) return false;
    value->vt = VT_BSTR;
    // The string is newly allocated, and freeing it falls to the caller, who owns the variant.
    value->bstrVal = SysAllocString(it->second.c_str());
    return true;
  }
};

}  // namespace

TEST(SchemaForms, TableFormIsWrittenFromTheRecordByteForByte) {
  // name, SQL name, position, length, use, quote, nullable, key, type2 ... 28 type
  std::u16string record = Record(u"100", {{u"Id", u"Id", u"1", u"0", u"1", u"", u"0", u"1", u"3"},
                                          {u"Order Note", u"'Order Note'", u"2", u"40", u"0", u"'", u"1", u"0", u"202"},
                                          {}});
  CbyteBuf form;
  // The record has three definitions, but the form counts two: the empty one at the end is
  // dropped.
  ASSERT_TRUE(CioSchemaForms::TableForm(record.c_str(), form));
  // Flags past a definition's end read true (allow-empty here).
  Bytes expected = ExpectBytes{}.u8(100).i32(2)
      .text("Id").text("Id").i16(0).u8(1).text("").u8(0).i16(3).u8(1)
      .text("Order Note").text("'Order Note'").i16(40).u8(0).text("'").u8(1).i16(202).u8(1).b;
  // The position and the key flag of the record have no place in the form. For the second column
  // the bytes after the names are length 40, use 0, the quote, nullable 1, type 202 and the flag
  // that was missing in the record.
  EXPECT_EQ(vxtest::Written(form), expected);

  std::vector<CioSchemaForms::Column> cols;
  // Reads the form just written, so writer and reader are held to the same layout.
  ASSERT_TRUE(CioSchemaForms::ReadTableForm(form, cols));
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[1].sqlName, u"'Order Note'");
  EXPECT_EQ(cols[1].maxLength, 40);
  EXPECT_FALSE(cols[1].use);
  EXPECT_EQ(cols[1].quote, u"'");
  EXPECT_EQ(cols[1].dataType, 202);
}

TEST(SchemaForms, ProcedureAndOptionFormsByteForByte) {
  // Index i is sub-value i + 1 of the definition. The ones set here are length 4, type 3,
  // direction 3, precision 10 and scale 2, and the form writes them in another order: type,
  // length, precision, scale, direction.
  std::vector<std::u16string> item(29);
  item[0] = u"Qty";
  item[3] = u"4";
  item[8] = u"3";
  item[19] = u"3";
  item[21] = u"10";
  item[22] = u"2";
  CbyteBuf proc;
  ASSERT_TRUE(CioSchemaForms::ProcForm(Record(u"101", {item}).c_str(), proc));
  EXPECT_EQ(vxtest::Written(proc), (ExpectBytes{}.u8(101).i32(1).text("Qty").i16(3).i16(4).u8(10).u8(2).u8(3).b));

  CstrBuf options;
  CioSchemaForms::StartRecord(options, u"Picking", u"Src", u"P4205.ZJDE0001", 3, CioSchemaForms::kOptionsForm);
  // The option's name is built from its text: each word gets a capital and the blanks go, the
  // double one too. The numbers 1 and 2 appear as "[1.2]" in the record, and as two shorts in the
  // form.
  CioSchemaForms::AddOption(options, 1, u"print  picking list", 1, 2);
  CmDynArray da;
  EXPECT_EQ(std::u16string(da.Extract(options.GetText(), 14, 1, 24)), u"[1.2] PrintPickingList");
  EXPECT_EQ(std::u16string(da.Extract(options.GetText(), 3, 0, 0)), u"P4205.ZJDE0001");
  CbyteBuf form;
  ASSERT_TRUE(CioSchemaForms::OptionsForm(options.GetText(), form));
  EXPECT_EQ(vxtest::Written(form),
            (ExpectBytes{}.u8(110).u8(30).i32(1).text("PrintPickingList").i16(0).i16(1).i16(2).i16(0).i16(0).b));
}

TEST(SchemaForms, ATableRecordKeepsLengthZeroAsNoLimitAndMarksTheFirstColumnWithoutKeys) {
  // The columns are a text without a limit, a date, a binary column and a short text, each leading
  // to another rule for length, quote or use. No keys are passed in the first call.
  FakeColumns cols({{u"Note", 202, 0, 1}, {u"When", 135, 0, 1}, {u"Blob", 128, 70000, 1}, {u"Code", 129, 12, 0}});
  CioSchemaForms::Source src;
  src.id = u"T1";
  src.sourceName = u"Local";
  src.engineType = 3;
  src.access = true;
  CstrBuf record;
  CioSchemaForms::TableRecord(cols, {}, src, record);
  CmDynArray da;
  // Reads sub-value s of definition n from attribute 14; both count from 1.
  auto sub = [&](int n, int s) { return std::u16string(da.Extract(record.GetText(), 14, n, s)); };
  EXPECT_EQ(sub(1, 4), u"0");   // no limit, not cut to 10
  EXPECT_EQ(sub(1, 8), u"1");   // first column is the key
  EXPECT_EQ(sub(2, 8), u"0");
  EXPECT_EQ(sub(2, 6), u"#");   // dates on Access
  EXPECT_EQ(sub(2, 7), u"0");
  EXPECT_EQ(sub(3, 4), u"0");   // too long for the form's short: no limit
  EXPECT_EQ(sub(3, 5), u"0");   // binary columns take no part
  EXPECT_EQ(sub(4, 4), u"12");
  EXPECT_EQ(sub(4, 6), u"'");
  EXPECT_EQ(std::u16string(da.Extract(record.GetText(), 11, 4, 0)), u"Code");

  FakeColumns again({{u"A", 3, 0, 1}, {u"B", 3, 0, 1}});
  // With a key given, the first column is no longer marked in its place: A gets 0 and B gets 1,
  // although the key is spelled "b".
  CioSchemaForms::TableRecord(again, {u"b"}, src, record);
  EXPECT_EQ(std::u16string(da.Extract(record.GetText(), 14, 1, 8)), u"0");
  EXPECT_EQ(std::u16string(da.Extract(record.GetText(), 14, 2, 8)), u"1");  // keys compare without case
}

TEST(SchemaForms, DamagedFormsAndListsAreRefused) {
  Bytes good = ExpectBytes{}.u8(101).i32(1).text("Qty").i16(3).i16(4).u8(10).u8(2).u8(3).b;
  // Each case breaks the good form at another field. A cut after 3 bytes leaves the lead and two
  // of the count's four bytes. The count of 0x7FFFFFFF must be refused for want of data, not used
  // to reserve memory.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"wrong lead", ExpectBytes{}.u8(100).i32(0).b},
      {"cut in the count", Bytes(good.begin(), good.begin() + 3)},
      {"cut in a name", Bytes(good.begin(), good.begin() + 9)},
      {"cut in the last byte", Bytes(good.begin(), good.end() - 1)},
      {"more definitions than bytes", ExpectBytes{}.u8(101).i32(0x7FFFFFFF).b},
      {"negative count", ExpectBytes{}.u8(101).i32(-1).b},
      {"name longer than the data", ExpectBytes{}.u8(101).i32(1).i32(1000).b},
  };
  for (const auto& c : cases) {
    // Fill appends, so each case needs a buffer of its own.
    CbyteBuf buf;
    std::vector<CioSchemaForms::Param> params;
    EXPECT_FALSE(CioSchemaForms::ReadProcForm(Fill(buf, c.bytes), params)) << c.what;
  }
  CbyteBuf buf;
  std::vector<CioSchemaForms::Param> params;
  ASSERT_TRUE(CioSchemaForms::ReadProcForm(Fill(buf, good), params));
  EXPECT_EQ(params[0].direction, 3);

  std::vector<CioSchemaForms::ValueItem> items;
  CbyteBuf list;
  // A value starts with its kind. Kinds 1 and 6 are followed by an index, kind 5 by an index and a
  // text, and kind 9 by nothing, so these bytes make four items. Taking an index after kind 9
  // would shift what follows.
  Fill(list, ExpectBytes{}.u8(1).i16(9).u8(5).i16(2).text("x").u8(9).u8(6).i16(1).b);
  ASSERT_TRUE(CioSchemaForms::ReadValueList(list, items));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].text, u"x");
  EXPECT_EQ(items[3].kind, 6);
  CbyteBuf cut;
  items.clear();
  // The text claims 50 characters and none follow. The reader must refuse the list and add no
  // half-read item.
  EXPECT_FALSE(CioSchemaForms::ReadValueList(Fill(cut, ExpectBytes{}.u8(5).i16(0).i32(50).b), items));
  EXPECT_TRUE(items.empty());
}

TEST(ProcCall, ParametersLeftOutKeepLaterValuesAndResultsOnTheirOwnParameters) {
  // Definition 1 is an input of type 13 (no parameter), 3 the result holder.
  std::vector<CioSchemaForms::Param> defs = {
      {u"A", 3, 4, 0, 0, 1}, {u"Obj", 13, 0, 0, 0, 1}, {u"B", 200, 10, 0, 0, 3},
      {u"SP_COLUMNS", CioSchemaForms::kResultHolder, 0, 0, 0, 2}, {u"Out", 3, 4, 0, 0, 2}};
  FakeCommand cmd;
  CioProcCall call;
  ASSERT_TRUE(call.AddDefined(cmd, defs));
  // Five definitions make three parameters. Obj and SP_COLUMNS get none, so B moves up to position
  // 1 and Out to position 2; the map below records this, with -1 for no parameter.
  EXPECT_EQ(cmd.added, (std::vector<std::pair<LONG, LONG>>{{0, 3}, {1, 200}, {2, 3}}));
  EXPECT_EQ(call.Positions(), (std::vector<LONG>{0, -1, 1, -1, 2}));

  std::vector<CioSchemaForms::ValueItem> in = {{5, 0, u"7"}, {5, 1, u"obj"}, {5, 2, u"b"}, {5, 9, u"far"}};
  // The inputs name definitions, and the map turns them into positions: 0 stays 0, 2 becomes 1.
  // The value for definition 1 is dropped as it has no parameter, and index 9 lies past the end of
  // the list.
  call.ApplyInputs(cmd, in);
  EXPECT_EQ(cmd.set, (std::vector<std::pair<LONG, std::u16string>>{{0, u"7"}, {1, u"b"}}));

  cmd.results = {{1, u"b2"}, {2, u"42"}};
  CbyteBuf out;
  // Outputs carry the definition's index again: position 1 comes back as 2, position 2 as 4. The
  // column names fill SP_COLUMNS at 3. A is input alone and is left out, and the row text "r" has
  // no holder in these definitions.
  call.WriteOutputs(cmd, defs, u"C1\x02" u"C2", u"r", out);
  EXPECT_EQ(vxtest::Written(out),
            (ExpectBytes{}.u8(5).i16(2).text("b2").u8(5).i16(3).text("C1\x02" "C2").u8(5).i16(4).text("42").b));
}

namespace {

// Element names and attribute values, each followed by "|", in the order the parser meets them.
// One string comparison then checks both content and order.
struct Parsed {
  std::string names;
  std::string values;
};

Parsed ParseXml(const std::u16string& text, bool& ok) {
  Parsed parsed;
  // The encoding is named because the text starts without a byte order mark. The names and values
  // come back from the parser as UTF-8.
  XML_Parser p = XML_ParserCreate("UTF-16LE");
  XML_SetUserData(p, &parsed);
  XML_SetStartElementHandler(p, [](void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* out = static_cast<Parsed*>(data);
    out->names += std::string(name) + "|";
    // Expat passes attributes as names and values in turn, ended by a null pointer, so the step is
    // two and the value is the second of each pair.
    for (int i = 0; attrs[i]; i += 2) out->values += std::string(attrs[i + 1]) + "|";
  });
  // The length is in bytes, two for each UTF-16 unit. The final 1 says that no more text follows,
  // so an unclosed element is an error too.
  ok = XML_Parse(p, reinterpret_cast<const char*>(text.data()), static_cast<int>(text.size() * 2), 1) ==
       XML_STATUS_OK;
  XML_ParserFree(p);
  return parsed;
}

}  // namespace

TEST(XmlLog, TheTextFormWithEscapedValues) {
  CioXmlLog root(u"Function");
  root.AddAttribute(u"Name", u"GetStock");
  // An attribute with an empty value is left out of the text, as the expected form below shows.
  root.AddAttribute(u"Empty", u"");
  CioXmlLog* input = nullptr;
  ASSERT_TRUE(root.AddChild(u"Input", &input));
  CioXmlLog* qty = nullptr;
  // The last argument makes FindChild create the element if there is none. The second lookup,
  // "QTY", finds the same one because names compare without case.
  ASSERT_TRUE(input->FindChild(u"Qty", &qty, true));
  qty->SetAttribute(u"Value", u"a\x02<b>&\"c'");
  CioXmlLog* same = nullptr;
  ASSERT_TRUE(input->FindChild(u"QTY", &same, true));
  EXPECT_EQ(same, qty);
  same->SetAttribute(u"value", u"later");  // one element, one attribute, the later value
  CioXmlLog* empty = nullptr;
  input->AddChild(u"Note", &empty);
  CioXmlLog* none = nullptr;
  EXPECT_FALSE(input->AddChild(u"", &none));
  EXPECT_EQ(none, nullptr);
  CioXmlLog* marks = nullptr;
  input->AddChild(u"M", &marks);
  // The characters 1 to 4 become named entities. The apostrophe stays as it is, because values are
  // written between double quotes.
  marks->AddAttribute(u"Value", u"\x01\x02\x03\x04\"&<>'");
  CstrBuf text;
  root.Write(text);
  EXPECT_EQ(std::u16string(text.GetText()),
            u"<Function Name=\"GetStock\">\r\n<Input>\r\n<Qty Value=\"later\" />\r\n<Note />\r\n"
            u"<M Value=\"&am;&vm;&svm;&dlm;&quot;&amp;&lt;&gt;'\" />\r\n</Input>\r\n</Function>\r\n");
}

TEST(XmlLog, HostileNamesAndValuesStillParse) {
  CioXmlLog root(u"Function");
  root.AddAttribute(u"Name", u"x\" onload=\"y");
  // A character not allowed in a name becomes _xHHHH_. A digit or a dash is replaced only at the
  // start here. "_xB_" already looks like such a code, so its first underscore is written as
  // _x005F_ to keep the two apart.
  const char16_t* names[] = {u"1st", u"a b", u"<script>", u"x\"y", u"-dash", u"Größe", u"_xB_", u"a:b", u"\xD800"};
  CioXmlLog* input = nullptr;
  root.AddChild(u"Input", &input);
  for (const char16_t* n : names) {
    CioXmlLog* e = nullptr;
    ASSERT_TRUE(input->AddChild(n, &e));
    // The control character and the lone surrogate cannot appear in XML. Each is replaced by
    // U+FFFD, which the last check expects as the UTF-8 bytes EF BF BD.
    e->AddAttribute(u"Value", u"</Input>\x07\xDC00 &\"<>");
  }
  CstrBuf text;
  root.Write(text);
  bool ok = false;
  Parsed parsed = ParseXml(text.GetText(), ok);
  ASSERT_TRUE(ok) << parsed.names;
  EXPECT_EQ(parsed.names,
            "Function|Input|_x0031_st|a_x0020_b|_x003C_script_x003E_|x_x0022_y|_x002D_dash|Gr_x00F6__x00DF_e|"
            "_x005F_xB_|a_x003A_b|_xD800_|");
  // The name given to the root comes back whole as one value, so the quote inside it did not end
  // the attribute. The "<" after it begins the first Value.
  EXPECT_EQ(parsed.values.substr(0, 14), "x\" onload=\"y|<");
  EXPECT_NE(parsed.values.find("</Input>\xEF\xBF\xBD\xEF\xBF\xBD &\"<>|"), std::string::npos);
}

namespace {

// Shared by the call tests: Qty is an input, Name goes both ways, SP_ROWS holds results, and Total
// at index 3 is an output. TotalIsNine depends on that index.
const std::vector<CioSchemaForms::Param> kDefs = {
    {u"Qty", 3, 4, 0, 0, 1}, {u"Name", 200, 20, 0, 0, 3},
    {u"SP_ROWS", CioSchemaForms::kResultHolder, 0, 0, 0, 2}, {u"Total", 3, 4, 0, 0, 2}};

// Stands in for reading the outputs, asked by definition index. False means no value, which is why
// Name, though it goes both ways, is missing from the Output element.
bool TotalIsNine(size_t j, CstrBuf& text) {
  if (j != 3) return false;
  text.SetText(u"9");
  return true;
}

// Joins the rows r1, r2 and so on with character 1. Only the last digit is used, so row 10 reads
// "r0"; the test that uses it counts rows and does not compare them.
std::u16string Rows(int n) {
  std::u16string rows;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) rows += u'\x01';
    rows += u"r" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
  }
  return rows;
}

// Reads in binary so that the encoding and the line ends can be compared byte for byte. A file
// that does not exist gives an empty string.
std::string HostBytes(const std::u16string& devicePath) {
  std::ifstream f(vx::DeviceToLinuxPath(devicePath.c_str()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(XmlLog, TheDocumentOfAnEmbeddedCall) {
  // The item of kind 1 points at the result holder and leaves no element. Index 1 comes twice, and
  // the later value replaces the first in the one Name element.
  std::vector<CioSchemaForms::ValueItem> inputs = {{5, 0, u"3"}, {1, 2, u""}, {5, 1, u"<a>"}, {5, 1, u"later"}};
  auto root = CioXmlLog::CallDocument(u"GetStock", kDefs, inputs, TotalIsNine, u"Code\x02Qty", u"A\x02" u"1\x01" u"B");
  ASSERT_TRUE(root);
  CioXmlAttr* time = nullptr;
  // The time differs on each run, so the test checks its length and puts the value found into the
  // expected text.
  ASSERT_TRUE(root->FindAttribute(u"Time", &time, false));
  EXPECT_FALSE(time->Value().empty());
  EXPECT_LE(time->Value().size(), 24u);
  CstrBuf text;
  root->Write(text);
  // Rows are split at character 1 and their fields at character 2. The second row has just "B", so
  // its Qty element is written without a value and the columns stay complete.
  EXPECT_EQ(std::u16string(text.GetText()),
            u"<Function Name=\"GetStock\" Time=\"" + time->Value() + u"\">\r\n"
            u"<Input>\r\n<Qty Value=\"3\" />\r\n<Name Value=\"later\" />\r\n</Input>\r\n"
            u"<Output>\r\n<Total Value=\"9\" />\r\n</Output>\r\n"
            u"<Recordset>\r\n<Row1>\r\n<Code Value=\"A\" />\r\n<Qty Value=\"1\" />\r\n</Row1>\r\n"
            u"<Row2>\r\n<Code Value=\"B\" />\r\n<Qty />\r\n</Row2>\r\n</Recordset>\r\n</Function>\r\n");

  // An input that names no parameter drops the whole entry; no columns, no Recordset; columns alone, an empty one.
  EXPECT_FALSE(CioXmlLog::CallDocument(u"F", kDefs, {{5, 4, u"x"}}, TotalIsNine, u"", u""));
  auto bare = CioXmlLog::CallDocument(u"F", kDefs, {}, TotalIsNine, u"", u"");
  CioXmlLog* found = nullptr;
  EXPECT_FALSE(bare->FindChild(u"Recordset", &found, false));
  auto empty = CioXmlLog::CallDocument(u"F", kDefs, {}, TotalIsNine, u"Code", u"");
  ASSERT_TRUE(empty->FindChild(u"recordset", &found, false));
  text.Empty();
  found->Write(text);
  EXPECT_EQ(std::u16string(text.GetText()), u"<Recordset />\r\n");
}

TEST(XmlLog, AQuitWhileTheRowsAreBuiltEndsThemAndStaysQueued) {
  // The quit is posted before the call, so it is already waiting when the rows are built.
  PostQuitMessage(0);
  auto root = CioXmlLog::CallDocument(u"F", kDefs, {}, TotalIsNine, u"C", Rows(250).c_str());
  CioXmlLog* recordset = nullptr;
  ASSERT_TRUE(root->FindChild(u"Recordset", &recordset, false));
  // Of 250 rows 100 are there: the building stops at the hundredth, where it finds the quit.
  EXPECT_EQ(recordset->ChildCount(), 100u);
  MSG msg;
  // The message must still be in the queue for the program's own loop to end on. PM_REMOVE also
  // takes it out here, so the second call can build all 250 rows and no later test sees it.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  auto all = CioXmlLog::CallDocument(u"F", kDefs, {}, TotalIsNine, u"C", Rows(250).c_str());
  ASSERT_TRUE(all->FindChild(u"Recordset", &recordset, false));
  EXPECT_EQ(recordset->ChildCount(), 250u);
}

TEST(XmlLog, EntriesGoToTheFileInItsOwnEncodingWithoutAMark) {
  CreateDirectoryW(u"\\data", nullptr);
  CioXmlLog root(u"F");
  root.AddAttribute(u"Name", u"é");
  // A new file: UTF-16LE from its first "<"; a second entry is appended.
  const std::u16string path = u"\\data\\calls.xml";
  // A file from an earlier run would be appended to, and the test needs a new one.
  std::remove(vx::DeviceToLinuxPath(path.c_str()).c_str());
  CioDBConn::WriteCallLog(path.c_str(), u"ignored", root);
  CioDBConn::WriteCallLogText(path.c_str(), u"ignored", u"x");
  // Each entry is a document of its own, its document type declaring the mark entities.
  const std::string doctype =
      "<!DOCTYPE F [\r\n<!ENTITY am \"&#xFE;\">\r\n<!ENTITY vm \"&#xFD;\">\r\n<!ENTITY svm \"&#xFC;\">\r\n"
      "<!ENTITY dlm \"&#xFB;\">\r\n]>\r\n";
  std::string doctype16;
  // Puts a zero byte after each character, which for ASCII text is its UTF-16LE form.
  for (char c : doctype) doctype16 += std::string{c, '\0'};
  // The length is given because the literal is full of zero bytes, at the first of which a plain
  // construction would stop. The entry has 16 characters, so 32 bytes.
  const std::string entry("<\0F\0 \0N\0a\0m\0e\0=\0\"\0\xE9\0\"\0 \0/\0>\0\r\0\n\0", 32);
  // The text entry "x" follows as it is: WriteCallLogText adds no document type and no line end.
  EXPECT_EQ(HostBytes(path), doctype16 + entry + std::string("x\0", 2));
  // An existing UTF-8 file with its mark is appended to in UTF-8.
  const std::u16string utf8 = u"\\data\\calls8.xml";
  {
    std::ofstream f(vx::DeviceToLinuxPath(utf8.c_str()), std::ios::binary);
    f << "\xEF\xBB\xBFold";
  }
  CioDBConn::WriteCallLog(utf8.c_str(), u"ignored", root);
  // The mark of the existing file decides the encoding: the é that took the bytes E9 00 in the new
  // file is C3 A9 here, and the old content stays in front.
  EXPECT_EQ(HostBytes(utf8), "\xEF\xBB\xBFold" + doctype + "<F Name=\"\xC3\xA9\" />\r\n");
  // "%APPDATA%" in the path is the application-data folder (the writer makes no folders).
  CstrBuf folder(u"%APPDATA%");
  CioFile::CreateFolders(folder);
  CstrBuf expanded(u"%APPDATA%\\calls.log");
  // The test expands the path in the same way to find the file. It also removes an older one, so
  // the bytes read are this entry's alone.
  CioFile::ExpandPath(expanded);
  std::remove(vx::DeviceToLinuxPath(expanded.GetText()).c_str());
  CioDBConn::WriteCallLogText(u"%APPDATA%\\calls.log", u"T", u"y");
  EXPECT_EQ(HostBytes(expanded.GetText()), std::string("y\0", 2));
}

// The log's mark entities are declared in its document type: an entry whose
// values hold the marks was unreadable XML, so no parser could read the log.
TEST(XmlLog, MarksInAWrittenLogReadBackThroughAnXmlParser) {
  CioXmlLog root(u"Function");
  root.AddAttribute(u"Name", u"GetStock");
  CioXmlLog* input = nullptr;
  ASSERT_TRUE(root.AddChild(u"Input", &input));
  CioXmlLog* qty = nullptr;
  ASSERT_TRUE(input->AddChild(u"Qty", &qty));
  qty->AddAttribute(u"Value", u"a\x01" u"b\x02" u"c\x03" u"d\x04" u"e&");
  // With an empty path the entry goes to the programs folder, in a file named after the second
  // argument, here GetStock.xml. With a path given that argument is not used.
  CioDBConn::WriteCallLog(u"", u"GetStock", root);
  WCHAR folder[MAX_PATH] = {};
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAMS, TRUE));
  const std::string host = vx::DeviceToLinuxPath((std::u16string(folder) + u"\\GetStock.xml").c_str());
  std::ifstream f(host, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size() % 2, 0u);
  std::u16string text;
  // Joins two bytes into one unit, the low one first. The casts to unsigned char keep a byte above
  // 0x7F from spreading its sign over the high half.
  for (size_t i = 0; i < bytes.size(); i += 2)
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  EXPECT_EQ(text,
            u"<!DOCTYPE Function [\r\n<!ENTITY am \"&#xFE;\">\r\n<!ENTITY vm \"&#xFD;\">\r\n"
            u"<!ENTITY svm \"&#xFC;\">\r\n<!ENTITY dlm \"&#xFB;\">\r\n]>\r\n"
            u"<Function Name=\"GetStock\">\r\n<Input>\r\n<Qty Value=\"a&am;b&vm;c&svm;d&dlm;e&amp;\" />\r\n"
            u"</Input>\r\n</Function>\r\n");
  bool ok = false;
  Parsed parsed = ParseXml(text, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(parsed.names, "Function|Input|Qty|");
  // The parser replaces the entities by the characters declared for them, so the mark written as
  // &am; reads back as U+00FE, which is C3 BE in UTF-8. The marks 1 to 4 thus come back as four
  // distinct characters.
  EXPECT_EQ(parsed.values, "GetStock|a\xC3\xBE" "b\xC3\xBD" "c\xC3\xBC" "d\xC3\xBB" "e&|");
  // The same entry without its document type is what the parser refused.
  CstrBuf bare;
  // Write gives the elements alone; the document type is added by WriteCallLog. Without it &am;
  // refers to an entity that was never declared, which is an error in XML.
  root.Write(bare);
  ParseXml(bare.GetText(), ok);
  EXPECT_FALSE(ok);
}
