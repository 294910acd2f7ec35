/*
 * Exercises the application database's object store from both sides: objects are written, read,
 * verified, copied and deleted through vx, while Query, Sql and Col look at or alter the same
 * SQLite file directly. Comparing the two views shows what a call really stored, and an edit made
 * behind the class shows what its checksum notices. The first fixture runs without a scrambler
 * key; a second one inherits its helpers and opens the database with a key. Inside a test the
 * order of writes matters, because history entries, icons and macro schemas depend on the row that
 * was there before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppDbTestUtil.h"
#include "common/CmCrc32.h"
#include "common/CmDynArray.h"
#include "data/CDBConnRecord.h"

using namespace appdbtest;

namespace {

// Shorthands over the database that the base fixture opens. They take the id in two forms: UTF-16
// for the class, plain SQL text for the direct look into the file.
class AppDbObjects : public AppDbTest {
 protected:
  // The version is a local copy whose address is handed on, so whatever the call writes back into
  // it is lost to the test. A test that needs the stored version reads the object again.
  bool Write(LONG kind, const char16_t* id, const char16_t* record, const char16_t* vba = nullptr,
             const std::vector<BYTE>* bin = nullptr, LONG version = 0, bool* isNew = nullptr) {
    // A null bin passes a null pointer, not an empty buffer. The difference matters for an
    // existing row: a part passed as null keeps its stored value and still counts in the checksum.
    CbyteBuf data;
    if (bin) data.SetData(bin->data(), static_cast<LONG>(bin->size()));
    return vx->WriteObject(kind, id, record, vba, bin ? &data : nullptr, &version, isNew);
  }
  // Both the column and the id go into the statement as they stand. So the column may be an
  // expression such as Name || '|' || Link, and an apostrophe in the id must already be doubled by
  // the caller, as in O''Brien.
  std::string Col(const char* table, const char* column, const char* id) {
    return Query(file, std::string("select ") + column + " from " + table + " where Id = '" + id + "'");
  }
};

// The CRC32 column holds a signed 32-bit number, so a checksum with its top bit set reads back
// negative: 0xFFFFFFFF is compared as -1.
std::string Signed(DWORD crc) { return std::to_string(static_cast<int32_t>(crc)); }

TEST_F(AppDbObjects, ChecksumOfUtf16Text) {
  // The checksum runs over the UTF-16 bytes, low byte first and without the terminator: abc counts
  // as 61 00 62 00 63 00.
  EXPECT_EQ(CmCrc32Text(u"abc"), 0x1C57DB13u);
  EXPECT_EQ(CioVexlo::Crc32Update(0, u"abc"), 0x1C57DB13u);
  // The result for ab serves as the starting value for c and gives the same checksum as abc in one
  // go. That is what allows an object's parts to be summed one after another.
  EXPECT_EQ(CioVexlo::Crc32Update(CioVexlo::Crc32Update(0, u"ab"), u"c"), 0x1C57DB13u);
  // A system file whose record is abc stores exactly that checksum.
  ASSERT_TRUE(Write(kObjSysFile, u"abcfile", u"abc"));
  EXPECT_EQ(Col("SysFile", "CRC32", "abcfile"), Signed(0x1C57DB13));
  EXPECT_TRUE(vx->VerifyObject(kObjSysFile, u"abcfile"));
}

TEST_F(AppDbObjects, ChecksumRunsOverRecordScriptAndBytes) {
  std::vector<BYTE> bin = {0x01, 0xFF, 0x00, 0x7F};
  ASSERT_TRUE(Write(kObjScreens, u"S1", u"rec", u"vba", &bin, 3));
  // The expected input written out: three characters of record and three of script at two bytes
  // each, then the four raw bytes, 16 in total. Nothing separates the parts, so their order
  // record, script, bytes is part of the format.
  BYTE all[] = {'r', 0, 'e', 0, 'c', 0, 'v', 0, 'b', 0, 'a', 0, 0x01, 0xFF, 0x00, 0x7F};
  EXPECT_EQ(Col("VxScreens", "CRC32", "S1"), Signed(CmCrc32(all, sizeof all)));
  // An image is checked by its bytes alone, whatever its record says.
  ASSERT_TRUE(Write(kObjImages, u"I1", u"any record", nullptr, &bin));
  EXPECT_EQ(Col("VxImages", "CRC32", "I1"), Signed(CmCrc32(bin.data(), bin.size())));
  // Unchanged parts of an existing row count with their stored values.
  ASSERT_TRUE(Write(kObjScreens, u"S1", nullptr, u"vba", nullptr, 4));
  // This write passed neither record nor bytes, yet the checksum must cover the same 16 bytes as
  // before. The version went from 3 to 4 without effect, so it is not part of the sum.
  EXPECT_EQ(Col("VxScreens", "CRC32", "S1"), Signed(CmCrc32(all, sizeof all)));
  EXPECT_EQ(Col("VxScreens", "Record", "S1"), "rec");
}

TEST_F(AppDbObjects, DamagedObjectIsDetected) {
  std::vector<BYTE> bin = {1, 2, 3};
  ASSERT_TRUE(Write(kObjForms, u"F", u"Title\x01" "x", u"Sub Main()\r\nEnd Sub", nullptr, 1));
  ASSERT_TRUE(Write(kObjImages, u"I", u"img", nullptr, &bin, 1));
  EXPECT_TRUE(vx->VerifyObject(kObjForms, u"F"));
  EXPECT_TRUE(vx->VerifyObject(kObjImages, u"I"));
  // The script changes directly in the file while the CRC32 column keeps its old value. That
  // disagreement is what VerifyObject has to find; here only the text after the line break
  // differs.
  ASSERT_TRUE(Sql(file, "update VxForms set VBA = 'Sub Main()' || char(13) || char(10) || 'Stop' where Id = 'F'"));
  // For the image one byte of three changes, from 3 to 4, and the length stays the same, so a
  // comparison of lengths would miss it.
  ASSERT_TRUE(Sql(file, "update VxImages set BinObj = x'010204' where Id = 'I'"));
  EXPECT_FALSE(vx->VerifyObject(kObjForms, u"F"));
  EXPECT_FALSE(vx->VerifyObject(kObjImages, u"I"));
  // A missing object gives the same answer as a damaged one; a caller cannot tell the two apart
  // from this result.
  EXPECT_FALSE(vx->VerifyObject(kObjForms, u"missing"));
  EXPECT_FALSE(vx->VerifyObject(kObjIcons, u"F"));  // no checksum kept there
  // Rewriting repairs it.
  ASSERT_TRUE(Write(kObjForms, u"F", u"Title\x01" "x", u"Sub Main()\r\nEnd Sub", nullptr, 2));
  EXPECT_TRUE(vx->VerifyObject(kObjForms, u"F"));
}

TEST_F(AppDbObjects, WrittenObjectsReadBackByKind) {
  std::vector<BYTE> bin = {9, 8, 7};
  // The flags say which of the columns VBA, BinObj and Version the kind's table has. A kind that
  // gains or loses such a column needs its row here changed as well.
  struct Case {
    LONG kind;
    bool vba, bin, version;
  } cases[] = {
      {4, false, false, false},  {5, false, true, false},  {6, false, true, false}, {7, true, false, true},
      {8, false, true, true},    {9, true, false, true},   {10, false, false, true}, {11, true, false, true},
      {12, false, false, true},  {13, true, true, true},   {14, false, false, true}, {15, false, false, true},
      {16, false, false, true},
  };
  for (const Case& c : cases) {
    bool isNew = false;
    // The first write offers script, bytes and version to each kind, and must succeed even where
    // the table has no column for them. The record literal is split because a hex escape takes in
    // following hex digits: "\x012" would be the single character 0x12, not 0x01 and a 2.
    ASSERT_TRUE(Write(c.kind, u"Obj", u"Rec\x01" "2", u"Code", &bin, 42, &isNew)) << c.kind;
    EXPECT_TRUE(isNew);
    // Only the parts the kind keeps: the checksum then describes the stored row.
    ASSERT_TRUE(Write(c.kind, u"Obj", u"Rec\x01" "2", c.vba ? u"Code" : nullptr, c.bin ? &bin : nullptr, 43, &isNew));
    EXPECT_FALSE(isNew);
    // The outputs start with values that are not expected back, so an output the read leaves
    // untouched shows up. For kind 4, for instance, the script must turn from x to empty and the
    // version from -1 to 0.
    CstrBuf record(u"x"), vba(u"x");
    CbyteBuf data;
    LONG version = -1;
    // The first argument asks for the checksum test as part of the read. It can pass here because
    // the second write offered just the parts that the kind stores.
    ASSERT_TRUE(vx->ReadObject(true, c.kind, u"Obj", &record, &vba, &data, &version)) << c.kind;
    EXPECT_EQ(U8(record.GetText()), "Rec\x01" "2") << c.kind;
    EXPECT_EQ(U8(vba.GetText()), c.vba ? "Code" : "") << c.kind;
    EXPECT_EQ(data.GetLength(), c.bin ? 3 : 0) << c.kind;
    EXPECT_EQ(version, c.version ? 43 : 0) << c.kind;
    EXPECT_TRUE(vx->VerifyObject(c.kind, u"Obj")) << c.kind;
  }
  CstrBuf record(u"x");
  // A failed read also empties the output it was given: record held x before the call and must not
  // keep it.
  EXPECT_FALSE(vx->ReadObject(false, kObjForms, u"absent", &record, nullptr, nullptr, nullptr));
  EXPECT_TRUE(record.IsEmpty());
}

TEST_F(AppDbObjects, ColumnsComeFromTheRecordByKind) {
  // Attribute n holds a text that names it.
  const char16_t* rec = u"N1\x01L2\x01" "3\x01" "4\x01" "5\x01L6\x01G7\x01x8\x01G9";
  for (LONG kind = 5; kind <= 16; ++kind) ASSERT_TRUE(Write(kind, u"C", rec, nullptr, nullptr, 1)) << kind;
  // The values show which attribute of the record feeds a column. For VxForms, N1|L6|L2|1 means
  // that Name comes from attribute 1, Link from 6 and ProjectGroup from 2, while the version is
  // the one passed to the write. The same column may have another source elsewhere: ProjectGroup
  // is attribute 7 for users and 9 for menus.
  struct Case {
    const char* table;
    const char* columns;
    std::string values;
  } cases[] = {
      {"VxSchema", "Name || '|' || ObjType || '|' || ObjTable || '|' || Link", "N1|5|3|L2"},
      {"VxUsers", "Name || '|' || ProjectGroup", "N1|G7"},
      {"VxForms", "Name || '|' || Link || '|' || ProjectGroup || '|' || Version", "N1|L6|L2|1"},
      {"VxImages", "Name || '|' || ProjectGroup", "N1|L2"},
      {"VxMacros", "Name || '|' || ObjType || '|' || ProjectGroup", "N1|4|L2"},
      {"VxMenus", "Name || '|' || ProjectGroup", "N1|G9"},
      {"VxModules", "Name || '|' || ProjectGroup", "N1|G7"},
      {"VxProfiles", "Name", "N1"},
      {"VxScreens", "Name || '|' || ObjType || '|' || Link || '|' || ProjectGroup", "N1|4|3|L2"},
      {"VxText", "Name || '|' || AltId", "N1|" + Signed(CmCrc32Text(u"N1"))},
      {"VxThemes", "Name", "N1"},
      {"VxVocollect", "Name || '|' || ProjectGroup", "N1|L2"},
  };
  for (const Case& c : cases) {
    // The schema row must still hold N1|5|3|L2 although a macro with the same id C was written
    // after it. That macro's type is 4, and it leaves the schema alone.
    EXPECT_EQ(Col(c.table, c.columns, "C"), c.values) << c.table;
    EXPECT_EQ(Col(c.table, "XMLData", "C"), "") << c.table;
  }
  // A theme names itself in its first group.
  ASSERT_TRUE(Write(kObjThemes, u"T", u"Standard\x01" "x\x04" "Other", nullptr, nullptr, 1));
  EXPECT_EQ(Col("VxThemes", "Name", "T"), "Standard");
}

TEST_F(AppDbObjects, RefusedWrites) {
  EXPECT_FALSE(Write(kObjForms, u"", u"rec"));
  EXPECT_FALSE(vx->WriteObject(kObjForms, nullptr, u"rec", nullptr, nullptr, nullptr, nullptr));
  // Kinds run from 0 to 16, so 17 and -1 are the nearest values outside at either end.
  EXPECT_FALSE(Write(17, u"x", u"rec"));
  EXPECT_FALSE(Write(-1, u"x", u"rec"));
  EXPECT_EQ(Query(file, "select count(*) from VxForms"), "0");
  // Kind 17 names no table: nothing built from it runs.
  CstrBuf record;
  CbyteBuf row;
  EXPECT_FALSE(vx->ReadObject(false, 17, u"x", &record, nullptr, nullptr, nullptr));
  EXPECT_FALSE(vx->DeleteObject(17, u"x"));
  EXPECT_FALSE(vx->ReadObjectRow(17, u"x", row));
  CstrBuf list;
  // The call's outcome shows only in the list, which starts empty: the test is that an unknown
  // kind adds nothing to it.
  vx->ListObjectCrcs(17, list);
  EXPECT_TRUE(list.IsEmpty());
}

TEST_F(AppDbObjects, ApostrophesInIdsCannotChangeTheStatement) {
  ASSERT_TRUE(Write(kObjForms, u"O'Brien", u"rec one"));
  EXPECT_EQ(Query(file, "select Id from VxForms"), "O'Brien");
  CstrBuf record;
  ASSERT_TRUE(vx->ReadObject(false, kObjForms, u"O'Brien", &record, nullptr, nullptr, nullptr));
  // The next id, pasted between quotes without doubling, would turn the condition into Id = 'x' or
  // '1'='1', which is true for the O'Brien row. Finding nothing shows that it was compared as one
  // text.
  EXPECT_EQ(U8(record.GetText()), "rec one");
  // An id built to widen the statement matches nothing and stays one id.
  EXPECT_FALSE(vx->ReadObject(false, kObjForms, u"x' or '1'='1", &record, nullptr, nullptr, nullptr));
  ASSERT_TRUE(Write(kObjForms, u"x' or '1'='1", u"rec two"));
  EXPECT_EQ(Query(file, "select count(*) from VxForms"), "2");
  EXPECT_EQ(Col("VxForms", "Record", "O''Brien"), "rec one");
  ASSERT_TRUE(vx->DeleteObject(kObjForms, u"x' or '1'='1"));
  // One row left means that the delete hit its own id alone; a widened condition would have
  // emptied the table.
  EXPECT_EQ(Query(file, "select count(*) from VxForms"), "1");
  // A row that an earlier release stored with the apostrophe blanked is still found.
  ASSERT_TRUE(Sql(file, "insert into VxForms (Id, Record) values ('D Arcy', 'old')"));
  // The exact id D'Arcy is not in the table, so the read has to find the row by the form with a
  // blank in place of the apostrophe.
  ASSERT_TRUE(vx->ReadObject(false, kObjForms, u"D'Arcy", &record, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(record.GetText()), "old");
}

// The entries of the history buffer, each split into its items.
struct HistoryEntry {
  std::string date, action, id, record, vba;
  int kind;
  LONG binLength;
};
// Unpacks the history into one entry per outer block. The items are read strictly in the order
// date, action, kind, id, record, script, bytes; nothing in the buffer names them, so a changed
// writing order would put values into the wrong members without an error.
std::vector<HistoryEntry> Entries(CbyteBuf& history, LONG* leftover) {
  std::vector<HistoryEntry> out;
  history.SetReadPos(0);
  // Fewer than four bytes end the walk, as does a block that cannot be read. What then remains
  // goes back through leftover, so a test that expects 0 there notices a torn or overlong buffer.
  while (history.Remaining() >= 4) {
    CbyteBuf block;
    if (!history.ReadBlock(block)) break;
    block.SetReadPos(0);
    HistoryEntry e;
    e.date = U8(block.ReadString(u""));
    e.action = U8(block.ReadString(u""));
    e.kind = block.ReadShort(-1);
    e.id = U8(block.ReadString(u""));
    e.record = U8(block.ReadString(u""));
    e.vba = U8(block.ReadString(u""));
    CbyteBuf bin;
    block.ReadBlock(bin);
    e.binLength = bin.GetLength();
    // Bytes left after the last known item are marked in the action, so that a comparison with
    // UPDATE or DELETE fails visibly instead of passing over them.
    if (block.Remaining() != 0) e.action += "<extra bytes>";
    out.push_back(e);
  }
  *leftover = history.Remaining();
  return out;
}

TEST_F(AppDbObjects, HistoryKeepsOldRowsOfChanges) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"rec", u"v0"));
  ASSERT_TRUE(Write(kObjForms, u"F", u"rec", u"v0"));  // same content: no entry
  // Two cases give this zero: the first write made a new row and had no old one to keep, and the
  // second changed nothing.
  EXPECT_EQ(vx->GetHistoryCount(), 0);
  ASSERT_TRUE(Write(kObjForms, u"F", u"rec", u"v1"));
  ASSERT_EQ(vx->GetHistoryCount(), 1);
  LONG leftover = -1;
  auto entries = Entries(vx->GetHistory(), &leftover);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(leftover, 0);
  EXPECT_EQ(entries[0].action, "UPDATE");
  EXPECT_EQ(entries[0].kind, 7);
  EXPECT_EQ(entries[0].id, "F");
  EXPECT_EQ(entries[0].record, "rec");
  EXPECT_EQ(entries[0].vba, "v0");  // the row before the change
  EXPECT_EQ(entries[0].binLength, 0);
  EXPECT_FALSE(entries[0].date.empty());
  ASSERT_TRUE(vx->DeleteObject(kObjForms, u"F"));
  // The whole buffer is unpacked again, so the earlier update comes first and the deletion second.
  // The deletion's entry holds v1, the script as it stood when the row went.
  entries = Entries(vx->GetHistory(), &leftover);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].action, "DELETE");
  EXPECT_EQ(entries[1].vba, "v1");
  // Schemas are never kept.
  ASSERT_TRUE(Write(kObjSchema, u"S", u"a"));
  ASSERT_TRUE(Write(kObjSchema, u"S", u"b"));
  ASSERT_TRUE(vx->DeleteObject(kObjSchema, u"S"));
  // Still the two entries of the form, although the schema row was both changed and deleted in
  // between.
  EXPECT_EQ(vx->GetHistoryCount(), 2);
}

// The history tells what changed: a change that was not stored leaves no entry.
TEST_F(AppDbObjects, FailedWritesLeaveNoHistory) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"rec", u"v0"));
  // The triggers let the row be read but abort its update and delete. An entry prepared from the
  // old row must therefore not remain once the statement itself has failed.
  ASSERT_TRUE(Sql(file, "create trigger nu before update on VxForms begin select raise(abort, 'refused'); end"));
  ASSERT_TRUE(Sql(file, "create trigger nd before delete on VxForms begin select raise(abort, 'refused'); end"));
  EXPECT_FALSE(Write(kObjForms, u"F", u"rec", u"v1"));
  EXPECT_FALSE(vx->DeleteObject(kObjForms, u"F"));
  EXPECT_EQ(vx->GetHistoryCount(), 0);
  LONG leftover = -1;
  EXPECT_TRUE(Entries(vx->GetHistory(), &leftover).empty());
  EXPECT_EQ(leftover, 0);
  CstrBuf vba;
  ASSERT_TRUE(vx->ReadObject(false, kObjForms, u"F", nullptr, &vba, nullptr, nullptr));
  EXPECT_EQ(U8(vba.GetText()), "v0");
}

TEST_F(AppDbObjects, HistoryIsCappedAtTwenty) {
  // Twenty-six writes: the first makes the row, and the other 25 each put the previous script into
  // the history, v0 to v24. With room for 20, the five oldest go and v5 to v24 stay; v25 is the
  // live row and not yet history.
  for (int i = 0; i <= 25; ++i) {
    std::u16string vba = u"v" + U16(std::to_string(i));
    ASSERT_TRUE(Write(kObjModules, u"M", u"mod", vba.c_str()));
  }
  EXPECT_EQ(vx->GetHistoryCount(), 20);
  LONG leftover = -1;
  auto entries = Entries(vx->GetHistory(), &leftover);
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(leftover, 0);
  EXPECT_EQ(entries.front().vba, "v5");  // v0 .. v4 dropped, oldest first
  EXPECT_EQ(entries.back().vba, "v24");
}

TEST_F(AppDbObjects, MacroSchemaFollowsTheMacroType) {
  CmDynArray dyn;
  // ObjType 2: no schema.
  ASSERT_TRUE(Write(kObjMacros, u"Plain", u"Plain\x01G\x01Src\x01" "2\x01\x01P1\x02P2"));
  EXPECT_EQ(Query(file, "select count(*) from VxSchema"), "0");
  // ObjType 1 with two parameters: a type 3 schema with two descriptors.
  const char16_t* rec = u"Lookup\x01G\x01SrcTable\x01" "1\x01\x01" "Cust\x02Item\x01\x01" "F1\x02" "F2\x01" "7\x02" "9\x01" "X1\x02X2";
  // In this record \x01 separates attributes and \x02 the values within one. Attribute 4 is the
  // type, here 1; attribute 6 holds the parameter names Cust and Item, and attributes 8 to 10 hold
  // one value per parameter in the same order.
  ASSERT_TRUE(Write(kObjMacros, u"Lookup", rec));
  CstrBuf schema;
  ASSERT_TRUE(vx->ReadObject(false, kObjSchema, u"Lookup", &schema, nullptr, nullptr, nullptr));
  const WCHAR* s = schema.GetText();
  EXPECT_EQ(U8(dyn.Extract(s, 1, 0, 0)), "Lookup");
  EXPECT_EQ(U8(dyn.Extract(s, 2, 0, 0)), "SrcTable");
  EXPECT_EQ(U8(dyn.Extract(s, 3, 0, 0)), "9");
  EXPECT_EQ(U8(dyn.Extract(s, 5, 0, 0)), "3");
  // An empty first value followed by the macro's name; the leading mark belongs to the expected
  // text.
  EXPECT_EQ(U8(dyn.Extract(s, 7, 0, 0)), "\x02Lookup");
  EXPECT_EQ(U8(dyn.Extract(s, 11, 0, 0)), "Cust\x02Item");
  EXPECT_EQ(dyn.DCount(dyn.Extract(s, 14, 0, 0), CmDynArray::kValueMark), 2);
  // Descriptor of parameter 2, position by position.
  std::string d = U8(dyn.Extract(s, 14, 2, 0));
  // Positions are separated by \x03, and the empty ones count, so a mark lost anywhere shifts what
  // follows. Item fills the first two positions; F2 at position 15 and X2 at 17 are the second
  // values of the macro's attributes 8 and 10.
  std::string expected = "Item\x03Item\x03" "2\x03" "9\x03" "1\x03\x03" "1\x03" "1\x03" "12\x03" "1\x03\x03\x03\x03" "1\x03" "F2\x03\x03X2\x03" "0\x03\x03" "3\x03\x03\x03\x03\x03\x03\x03\x03" "12";
  EXPECT_EQ(d, expected);
  // The columns of the generated row are filled like those of a schema written directly: ObjType
  // from attribute 5, ObjTable from 3, Link from 2.
  EXPECT_EQ(Col("VxSchema", "ObjType || '|' || ObjTable || '|' || Link", "Lookup"), "3|9|SrcTable");
  // Deleting the macro deletes its schema.
  ASSERT_TRUE(vx->DeleteObject(kObjMacros, u"Lookup"));
  EXPECT_EQ(Query(file, "select count(*) from VxSchema"), "0");
}

TEST_F(AppDbObjects, FormsAndMenusKeepTheirIcons) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"F\x01G\x01" "form.png"));
  ASSERT_TRUE(Write(kObjMenus, u"M", u"M\x01" "cap\x01" "menu.png"));
  LONG type = 0;
  CstrBuf icon;
  // The icon name comes from attribute 3 of the record, for forms and menus alike. The type
  // returned is the owner's kind, 7 or 10.
  ASSERT_TRUE(vx->GetIcon(u"F", type, icon));
  EXPECT_EQ(U8(icon.GetText()), "form.png");
  EXPECT_EQ(type, 7);
  ASSERT_TRUE(vx->GetIcon(u"M", type, icon));
  EXPECT_EQ(U8(icon.GetText()), "menu.png");
  EXPECT_EQ(type, 10);
  ASSERT_TRUE(Write(kObjForms, u"F", u"F\x01G\x01" "new.png"));
  ASSERT_TRUE(vx->GetIcon(u"F", type, icon));
  EXPECT_EQ(U8(icon.GetText()), "new.png");
  ASSERT_TRUE(vx->DeleteObject(kObjForms, u"F"));
  EXPECT_FALSE(vx->GetIcon(u"F", type, icon));
  // The row left is the menu's: deleting the form took its icon along and touched no other.
  EXPECT_EQ(Query(file, "select count(*) from VxIcons"), "1");
}

TEST_F(AppDbObjects, RowCopyBytesAreExact) {
  std::vector<BYTE> bin = {0xAB, 0xCD};
  ASSERT_TRUE(Write(kObjUsers, u"U", u"U", nullptr, &bin));
  CbyteBuf row;
  ASSERT_TRUE(vx->ReadObjectRow(kObjUsers, u"U", row));
  // The user's checksum covers the record U as two bytes, low byte first, and then the two raw
  // bytes.
  BYTE crcBytes[] = {'U', 0, 0xAB, 0xCD};
  DWORD crc = CmCrc32(crcBytes, sizeof crcBytes);
  // A copy is the kind in one byte, then the columns in table order without the id. Texts and
  // bytes carry a four-byte length, high byte first, and the checksum comes last in four bytes: 1
  // + 6 + 4 + 6 + 4 + 6 + 4 = 31. The explicit sizes are needed because a std::string made from a
  // bare literal would end at the first zero byte.
  std::string expected = std::string("\x06", 1) +            // kind
                         std::string("\0\0\0\x02U\0", 6) +  // Name
                         std::string("\0\0\0\0", 4) +       // ProjectGroup (empty)
                         std::string("\0\0\0\x02U\0", 6) +  // Record
                         std::string("\0\0\0\0", 4) +       // XMLData (empty)
                         std::string("\0\0\0\x02\xAB\xCD", 6) +  // BinObj
                         std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                     static_cast<char>(crc >> 8), static_cast<char>(crc)};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.GetBuffer()), row.GetLength()), expected);
  // The copy written under another id reads back the same.
  ASSERT_TRUE(vx->WriteObjectRow(u"U2", row));
  CbyteBuf again;
  ASSERT_TRUE(vx->ReadObjectRow(kObjUsers, u"U2", again));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.GetBuffer()), again.GetLength()), expected);
  EXPECT_FALSE(vx->ReadObjectRow(kObjUsers, u"absent", again));
  // The buffer still held U2's copy; a failed read must empty it, so that a caller cannot write on
  // the previous object's data.
  EXPECT_EQ(again.GetLength(), 0);
}

TEST_F(AppDbObjects, RowCopiesFromOutsideAreChecked) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"F\x01G", u"code", nullptr, 5));
  CbyteBuf good;
  ASSERT_TRUE(vx->ReadObjectRow(kObjForms, u"F", good));
  std::string whole(reinterpret_cast<const char*>(good.GetBuffer()), good.GetLength());
  // Wrong kinds are refused.
  for (int kind : {0, 1, 3, 17, 255}) {
    CbyteBuf bad;
    // Only the first byte, the kind, is exchanged and the rest stays a valid form, so a refusal
    // can come from the kind alone.
    std::string bytes = whole;
    bytes[0] = static_cast<char>(kind);
    bad.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    EXPECT_FALSE(vx->WriteObjectRow(u"F", bad)) << kind;
  }
  CbyteBuf empty;
  EXPECT_FALSE(vx->WriteObjectRow(u"F", empty));
  EXPECT_FALSE(vx->WriteObjectRow(u"", good));
  // A cut copy, or one whose length claims more than it holds, changes nothing.
  std::vector<std::string> damaged;
  // The cuts fall at different places: 1 leaves just the kind, 3 ends inside the length of Name,
  // and 9 inside the next length, since Name with its single F takes bytes 1 to 6. The last cut
  // lacks a single byte.
  for (size_t n : {size_t{1}, size_t{3}, size_t{9}, whole.size() / 2, whole.size() - 1}) damaged.push_back(whole.substr(0, n));
  std::string huge = whole;
  // This is the high byte of a length stored high byte first: 00 00 00 02 becomes 7F 00 00 02, or
  // 2130706434. It is still positive as a signed number, so a test for negative lengths would not
  // stop it.
  huge[1] = '\x7F';  // Name's length
  damaged.push_back(huge);
  for (const std::string& bytes : damaged) {
    CbyteBuf bad;
    bad.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
    EXPECT_FALSE(vx->WriteObjectRow(u"F", bad)) << bytes.size();
  }
  CstrBuf record, vba;
  // The refused copies were aimed at the existing id F, so the row must still have its first
  // record and script, and a checksum that fits them.
  ASSERT_TRUE(vx->ReadObject(false, kObjForms, u"F", &record, &vba, nullptr, nullptr));
  EXPECT_EQ(U8(record.GetText()), "F\x01G");
  EXPECT_EQ(U8(vba.GetText()), "code");
  EXPECT_TRUE(vx->VerifyObject(kObjForms, u"F"));
}

// Replaces the inherited SetUp without calling it, because the key has to be given when the
// database is built.
class AppDbScrambled : public AppDbObjects {
 protected:
  void SetUp() override { Open(Builder().Key(u"Quay")); }
};

TEST_F(AppDbScrambled, LongTextsAreStoredScrambled) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"Secret\x01G", u"code"));
  // Col bypasses the class and so shows the text as it lies in the file: upper-case hex digits in
  // place of the record.
  std::string stored = Col("VxForms", "Record", "F");
  EXPECT_NE(stored, "Secret\x01G");
  EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(Col("VxForms", "Name", "F"), "Secret");  // short texts stay plain
  CstrBuf record, vba;
  ASSERT_TRUE(vx->ReadObject(true, kObjForms, u"F", &record, &vba, nullptr, nullptr));
  EXPECT_EQ(U8(record.GetText()), "Secret\x01G");
  EXPECT_EQ(U8(vba.GetText()), "code");
  EXPECT_TRUE(vx->VerifyObject(kObjForms, u"F"));
}

TEST_F(AppDbScrambled, AnotherKeyReadsOnlyWithoutTheCheck) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"Secret", u"code"));
  // The same database file is opened a second time with just the key in the connection record
  // exchanged.
  CDBConnRecord rec(db->ConnectionRecord().c_str());
  rec.SetHexText(CDBConnRecord::kScramblerKey, u"Other");
  CioVexlo other;
  DWORD flags = 0;
  ASSERT_TRUE(other.Connect(rec.GetText(), 0, 0, &flags));
  // A matching key gives 0x03. The additional 0x04 marks a connection whose key is not the
  // database's; Connect still succeeds, and the limits take effect in the later calls.
  EXPECT_EQ(flags, 0x07u);
  CstrBuf record;
  // Asking for the check makes the read fail under the wrong key. The same read without it returns
  // the right text, so a caller that passes false gets no hint of the mismatch.
  EXPECT_FALSE(other.ReadObject(true, kObjForms, u"F", &record, nullptr, nullptr, nullptr));
  ASSERT_TRUE(other.ReadObject(false, kObjForms, u"F", &record, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(record.GetText()), "Secret");
  // Writes are refused except for users and menus.
  EXPECT_FALSE(other.WriteObject(kObjForms, u"F2", u"x", nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(other.WriteObject(kObjUsers, u"U", u"U", nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(other.WriteObject(kObjMenus, u"M", u"M", nullptr, nullptr, nullptr, nullptr));
  CbyteBuf row;
  // Copying a row out works under the wrong key, while writing that copy back is refused just like
  // WriteObject for a form.
  ASSERT_TRUE(other.ReadObjectRow(kObjForms, u"F", row));
  EXPECT_FALSE(other.WriteObjectRow(u"F3", row));
}

}  // namespace
