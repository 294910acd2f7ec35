/*
 * Runs a CioVexlo object against a database file. Rows go in through WriteObject, the setters, the
 * builder or plain SQL, and the lists, lookups, byte maps and queue items read back are compared
 * with literal expectations. Results come back as marked text: \x01 parts the entries of a list or
 * the attributes of a record, and \x02 parts the values inside one. The AppDbLists fixture
 * supplies the write helpers; one fixture derived from it seeds a set of screens and another opens
 * the database with a key. The later tests cover the built-in default objects, the walk through
 * their packed image, and the builder that makes test databases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AppDbTestUtil.h"
#include "common/CmCrc32.h"
#include "common/CmDynArray.h"

using namespace appdbtest;

namespace {

// Copies by length rather than up to a NUL, because the maps and images compared here hold zero
// bytes in the middle.
std::string Bytes(CbyteBuf& b) { return std::string(reinterpret_cast<const char*>(b.GetBuffer()), b.GetLength()); }

// Record-encoding pieces for hand-built expectations.
std::string Long(uint32_t n) {
  // Highest byte first, so Long(5) is 00 00 00 05.
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}
// The length counts the closing NUL, so Str("M1") is 00 00 00 03, then M, 1 and 00. An empty
// string is a zero length alone, with no NUL after it.
std::string Str(const std::string& s) { return s.empty() ? Long(0) : Long(static_cast<uint32_t>(s.size() + 1)) + s + '\0'; }
std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// Adds short ways to store a row, so that a test states just the record text it cares about. A
// failed write returns false, and the callers assert on that before they read anything back.
class AppDbLists : public AppDbTest {
 protected:
  // Stores the record text alone. Tests that need bytes with the row call WriteObject themselves.
  bool Write(LONG kind, const char16_t* id, const char16_t* record) {
    return vx->WriteObject(kind, id, record, nullptr, nullptr, nullptr, nullptr);
  }
  // Screens: record attribute 1 name, 3 link, 4 type (0 menu, 1 entry), 7 positions, 8 texts.
  bool Screen(const char16_t* id, int type, const char16_t* link, const char16_t* positions = u"",
              const char16_t* texts = u"") {
    // The id is used as the name too, which is why the lists below show it twice. Attributes 2, 5
    // and 6 stay empty, and the runs of \x01 hold their places: dropping one would shift the link,
    // the type or the positions to another attribute.
    std::u16string rec = std::u16string(id) + u"\x01\x01" + link + u"\x01" + (type ? u"1" : u"0") + u"\x01\x01\x01" +
                         positions + u"\x01" + texts;
    return Write(kObjScreens, id, rec.c_str());
  }
};

// The screens are written B first and expected A first, so the test also pins the order of the
// list.
TEST_F(AppDbLists, ListObjectsOfScreensGiveIdNameLinkAndType) {
  ASSERT_TRUE(Screen(u"B", 1, u"MenuA"));
  ASSERT_TRUE(Screen(u"A", 0, u"Conn"));
  CstrBuf out;
  vx->ListObjects(kObjScreens, u"", false, out);
  // The literal is cut after some marks because a \x escape swallows each hex digit that follows
  // it: "\x02A" would be the single character 2A. Before M or C-free text no cut is needed, but
  // keep the cuts before 0-9 and A-F in either case.
  EXPECT_EQ(U8(out.GetText()), "A\x02" "A\x02" "Conn\x02" "0\x01" "B\x02" "B\x02MenuA\x02" "1");
  // With true the list holds the ids alone, joined by \x01, in place of the four values per
  // screen.
  vx->ListObjects(kObjScreens, u"", true, out);
  EXPECT_EQ(U8(out.GetText()), "A\x01" "B");
  vx->ListObjects(kObjScreens, u"where ObjType = 1", false, out);
  EXPECT_EQ(U8(out.GetText()), "B\x02" "B\x02MenuA\x02" "1");
  // The buffer still holds the list from the call before, so an empty result shows that an unknown
  // kind clears it.
  vx->ListObjects(17, u"", false, out);
  EXPECT_TRUE(out.IsEmpty());
}

// The columns after the id depend on the kind. A form gives attributes 1 and 2 of its record, a
// macro gives 1 and 4 (Mac and 2, passing over G and src), and a menu gives its first attribute.
TEST_F(AppDbLists, ListObjectsDetailsByKind) {
  ASSERT_TRUE(Write(kObjForms, u"F", u"Form F\x01Grp"));
  ASSERT_TRUE(Write(kObjMacros, u"M", u"Mac\x01G\x01" "src\x01" "2"));
  ASSERT_TRUE(Write(kObjMenus, u"Mn", u"Menu one"));
  ASSERT_TRUE(Sql(file, "insert into VxIndex (Id, CatId, Source) values ('X', 'c', 's')"));
  struct Case {
    LONG kind;
    const char* list;
  } cases[] = {
      {kObjForms, "F\x02" "Form F\x02Grp"},
      {kObjMacros, "M\x02Mac\x02" "2"},
      {kObjMenus, "Mn\x02Menu one"},
      {kObjIndex, "X\x02"},  // no Name column: an empty detail
  };
  for (const Case& c : cases) {
    CstrBuf out;
    // Passes a null filter where the screen test passes an empty one; both list the kind
    // unfiltered.
    vx->ListObjects(c.kind, nullptr, false, out);
    EXPECT_EQ(U8(out.GetText()), c.list) << c.kind;
  }
}

TEST_F(AppDbLists, ListObjectCrcsInSignedDecimal) {
  // Find texts whose checksums fall on both sides of the sign bit.
  std::u16string neg, pos;
  // Each text tried replaces the last one kept for its sign, and the loop ends once both sides
  // have one. Searching spares the test from fixed sample texts that would depend on the checksum.
  for (int i = 0; neg.empty() || pos.empty(); ++i) {
    std::u16string t = u"t" + U16(std::to_string(i));
    (static_cast<int32_t>(CmCrc32Text(t.c_str())) < 0 ? neg : pos) = t;
  }
  ASSERT_TRUE(Write(kObjSysFile, u"a", neg.c_str()));
  ASSERT_TRUE(Write(kObjSysFile, u"b", pos.c_str()));
  CstrBuf out;
  vx->ListObjectCrcs(kObjSysFile, out);
  // The cast to a signed 32-bit number is the point of the expectation: a checksum with its top
  // bit set must be listed with a minus sign, not as a large positive number.
  std::string expected = "a\x02" + std::to_string(static_cast<int32_t>(CmCrc32Text(neg.c_str()))) + "\x01" "b\x02" +
                         std::to_string(static_cast<int32_t>(CmCrc32Text(pos.c_str())));
  EXPECT_EQ(U8(out.GetText()), expected);
  // Checks that a minus sign really follows a value mark, so the comparison above can't pass with
  // two positive numbers.
  EXPECT_NE(U8(out.GetText()).find("\x02-"), std::string::npos);
}

// Seeds two menus under link C1 and one under C2. Entries link to a menu instead of a connection:
// E1 and E2 belong to M1, E3 to M2, and M3 has none. The expected lists and maps below depend on
// exactly this layout.
class AppDbScreens : public AppDbLists {
 protected:
  void SetUp() override {
    AppDbLists::SetUp();
    // The two positions are written with different separators, a comma and an x; the map test
    // expects the same pair of bytes from either form.
    ASSERT_TRUE(Screen(u"M1", 0, u"C1", u"1,2\x02" "3x4", u"Main\x02Menu"));
    ASSERT_TRUE(Screen(u"M2", 0, u"C1", u"5,6", u"Second"));
    ASSERT_TRUE(Screen(u"M3", 0, u"C2"));
    ASSERT_TRUE(Screen(u"E1", 1, u"M1", u"7,8", u"Order"));
    ASSERT_TRUE(Screen(u"E2", 1, u"M1"));
    ASSERT_TRUE(Screen(u"E3", 1, u"M2", u"9,10\x02" "11,12", u"Qty\x02Price"));
  }
};

TEST_F(AppDbScreens, MenusAndEntries) {
  CstrBuf out;
  vx->ListMenuScreens(u"C1", false, out);
  EXPECT_EQ(U8(out.GetText()), "M1\x01M2");
  // True cuts the answer to the first menu.
  vx->ListMenuScreens(u"C1", true, out);
  EXPECT_EQ(U8(out.GetText()), "M1");
  // An empty link means no restriction, so M3 from C2 joins the list.
  vx->ListMenuScreens(u"", false, out);
  EXPECT_EQ(U8(out.GetText()), "M1\x01M2\x01M3");
  // The quotes in the link must be matched as plain text. Taken as SQL, the added condition would
  // hold for each menu and the list would not be empty.
  vx->ListMenuScreens(u"C1' or '1'='1", false, out);
  EXPECT_TRUE(out.IsEmpty());
  vx->ListScreenEntries(u"M1", out, false);
  EXPECT_EQ(U8(out.GetText()), "E1\x01" "E2");
  // True appends to what the buffer already holds, adding the mark between old and new, while
  // false in the call before replaced the content.
  vx->ListScreenEntries(u"M2", out, true);
  EXPECT_EQ(U8(out.GetText()), "E1\x01" "E2\x01" "E3");
  vx->ListScreenEntries(u"M3", out, true);  // nothing to add
  EXPECT_EQ(U8(out.GetText()), "E1\x01" "E2\x01" "E3");
  vx->GetScreenLink(u"E3", out);
  EXPECT_EQ(U8(out.GetText()), "M2");
  vx->GetScreenLink(u"M1", out);  // a menu is no entry
  EXPECT_TRUE(out.IsEmpty());
}

TEST_F(AppDbScreens, ScreenMapHeadCountsEntries) {
  CbyteBuf map;
  vx->ReadScreenMap(u"C1", map);
  // The head counts the menus and entries together: two menus and three entries make 5. Each
  // screen then gives its id, the number of its menu counted from 1, and its number of texts, with
  // two position bytes before each text. E3 thus carries 2 for M2, and E2 ends at a zero count. M3
  // is left out because it links to C2.
  std::string expected = Long(5) +                                                         // M1 E1 E2 M2 E3
                         Str("M1") + Byte(1) + Long(2) + Byte(1) + Byte(2) + Str("Main") + Byte(3) + Byte(4) + Str("Menu") +
                         Str("E1") + Byte(1) + Long(1) + Byte(7) + Byte(8) + Str("Order") +
                         Str("E2") + Byte(1) + Long(0) +
                         Str("M2") + Byte(2) + Long(1) + Byte(5) + Byte(6) + Str("Second") +
                         Str("E3") + Byte(2) + Long(2) + Byte(9) + Byte(10) + Str("Qty") + Byte(11) + Byte(12) + Str("Price");
  EXPECT_EQ(Bytes(map), expected);
  // A link without screens still yields a count of zero, four bytes long, rather than an empty
  // buffer.
  vx->ReadScreenMap(u"nothing", map);
  EXPECT_EQ(Bytes(map), Long(0));
}

TEST_F(AppDbScreens, ScreenTreeListsEveryScreenPerMenu) {
  CstrBuf out;
  vx->ListScreenTree(u"C1", out);
  // Three parallel parts: the menus, then the screens with each menu ahead of its own entries,
  // then one menu number per screen. The numbers 1, 1, 1, 2, 2 line up with M1, E1, E2, M2, E3.
  EXPECT_EQ(U8(out.GetText()), "M1\x02M2\x01M1\x02" "E1\x02" "E2\x02M2\x02" "E3\x01" "1\x02" "1\x02" "1\x02" "2\x02" "2");
}

TEST_F(AppDbLists, LookupsQuoteTheirIds) {
  ASSERT_TRUE(Sql(file, "insert into VxIndex (Id, CatId, Source) values ('O''Brien', 'cat', 'src')"));
  // Both buffers start with text, so finding them empty after the failed lookup further down
  // proves they were cleared.
  CstrBuf a(u"x"), b(u"x");
  vx->GetIndexEntry(u"O'Brien", a, b);
  EXPECT_EQ(U8(a.GetText()), "cat");
  EXPECT_EQ(U8(b.GetText()), "src");
  vx->GetIndexEntry(u"nobody' or '1'='1", a, b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(b.IsEmpty());

  // The link is attribute 2, the table number attribute 3 and the type attribute 5. GetSchemaInfo
  // hands back the type first, so 3 is expected in type and 12 in table.
  ASSERT_TRUE(Write(kObjSchema, u"Sch", u"Sch\x01LinkText\x01" "12\x01\x01" "3"));
  CstrBuf link;
  vx->GetSchemaLink(u"Sch", link);
  EXPECT_EQ(U8(link.GetText()), "LinkText");
  // Starting at -1 separates a value that was written from one left alone; an unknown schema must
  // set both to 0.
  LONG type = -1, table = -1;
  vx->GetSchemaInfo(u"Sch", type, table);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(table, 12);
  vx->GetSchemaInfo(u"none", type, table);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(table, 0);

  CbyteBuf image, bytes;
  bytes.SetData("\x89PNG", 4);
  ASSERT_TRUE(vx->WriteObject(kObjImages, u"logo", u"logo", nullptr, &bytes, nullptr, nullptr));
  ASSERT_TRUE(vx->GetImage(u"logo", image));
  EXPECT_EQ(Bytes(image), "\x89PNG");
  // A missing image returns false and also empties the buffer, which still held the four bytes
  // read just before.
  EXPECT_FALSE(vx->GetImage(u"nope", image));
  EXPECT_EQ(image.GetLength(), 0);
  // An image row without bytes is there all the same.
  CbyteBuf none;
  ASSERT_TRUE(vx->WriteObject(kObjImages, u"blank", u"blank", nullptr, &none, nullptr, nullptr));
  // The buffer gets one byte first, so a length of 0 shows that the read cleared it. The return
  // value alone tells an empty image from a missing one.
  image.SetData("x", 1);
  EXPECT_TRUE(vx->GetImage(u"blank", image));
  EXPECT_EQ(image.GetLength(), 0);
}

TEST_F(AppDbLists, IconsAreInsertedThenUpdated) {
  LONG type = 0;
  CstrBuf icon;
  EXPECT_FALSE(vx->GetIcon(u"Ann's", type, icon));
  // Of the three attributes passed in, GetIcon gives back the third, the file name, along with the
  // type number.
  ASSERT_TRUE(vx->SetIcon(u"Ann's", u"a\x01" "b\x01" "first.png", 7));
  ASSERT_TRUE(vx->GetIcon(u"Ann's", type, icon));
  EXPECT_EQ(U8(icon.GetText()), "first.png");
  EXPECT_EQ(type, 7);
  // The second call with the same id must change the existing row, which the row count of 1
  // confirms. The apostrophes in the id and the new name also check the quoting on both the insert
  // and the update.
  ASSERT_TRUE(vx->SetIcon(u"Ann's", u"a\x01" "b\x01" "it's.png", 10));
  ASSERT_TRUE(vx->GetIcon(u"Ann's", type, icon));
  EXPECT_EQ(U8(icon.GetText()), "it's.png");
  EXPECT_EQ(type, 10);
  EXPECT_EQ(Query(file, "select count(*) from VxIcons"), "1");
  // An empty id or an empty record is refused.
  EXPECT_FALSE(vx->SetIcon(u"", u"x", 7));
  EXPECT_FALSE(vx->SetIcon(u"id", u"", 7));
}

TEST_F(AppDbLists, QueuedTransactions) {
  CbyteBuf data, out;
  data.WriteString(u"payload");
  ASSERT_TRUE(vx->SetQueue(u"T1", u"VxQueue", data));
  CstrBuf name;
  ASSERT_TRUE(vx->GetQueue(u"T1", name, out));
  EXPECT_EQ(U8(name.GetText()), "VxQueue");
  EXPECT_EQ(Bytes(out), Bytes(data));
  EXPECT_FALSE(vx->GetQueue(u"T2", name, out));
  EXPECT_TRUE(name.IsEmpty());
  // An item under an id still queued is never overwritten: the new one takes
  // the next free id and the waiting one stays as it was.
  CbyteBuf other;
  other.WriteLong(7);
  CstrBuf stored;
  // The last argument receives the id the item was really stored under, which a caller needs
  // because it may differ from the one asked for.
  ASSERT_TRUE(vx->SetQueue(u"T1", u"Other", other, nullptr, &stored));
  EXPECT_EQ(U8(stored.GetText()), "T2");
  // T1 and T2 are both taken now, so the search has to step twice and ends at T3.
  ASSERT_TRUE(vx->SetQueue(u"T1", u"Other", other, nullptr, &stored));
  EXPECT_EQ(U8(stored.GetText()), "T3");
  ASSERT_TRUE(vx->GetQueue(u"T1", name, out));
  EXPECT_EQ(U8(name.GetText()), "VxQueue");
  EXPECT_EQ(Bytes(out), Bytes(data));
  ASSERT_TRUE(vx->GetQueue(u"T2", name, out));
  EXPECT_EQ(U8(name.GetText()), "Other");
  // WriteLong stores the highest byte first, the same layout Long builds.
  EXPECT_EQ(Bytes(out), Long(7));
  EXPECT_EQ(Query(file, "select count(*) from VxQueue"), "3");
}

// The carry runs through the trailing digits, as 999 to 1000 inside the long id shows, and the id
// grows by a digit when they are all nines. An id with no trailing digits gets a 1 appended. The
// 17-digit ids do not fit in 32 bits.
TEST(QueueIds, NextIdCountsTheTrailingDigitsUp) {
  const struct {
    const char16_t* id;
    const char16_t* next;
  } cases[] = {
      {u"20261025023000123", u"20261025023000124"},
      {u"20261025023000999", u"20261025023001000"},
      {u"T9", u"T10"},
      {u"999", u"1000"},
      {u"Q", u"Q1"},
      {u"", u"1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CioVexlo::NextId(c.id), std::u16string(c.next)) << U8(c.id);
}

// Queue numbers follow on from the last one a queue gave, its name in any letter case.
TEST_F(AppDbLists, QueuedTransactionsAreNumberedOnceEach) {
  CbyteBuf data;
  data.WriteString(u"payload");
  LONG first = 0, second = 0;
  ASSERT_TRUE(vx->SetQueue(u"N1", u"Numbered", data, &first));
  ASSERT_TRUE(vx->SetQueue(u"N2", u"NUMBERED", data, &second));
  // The first number is only required to be positive; what the test fixes is that the second call
  // continues from it, although the queue name is in capitals.
  EXPECT_GT(first, 0);
  EXPECT_EQ(second, first + 1);
}

TEST_F(AppDbLists, TranslationsByIdAndByAltId) {
  // Record: 1 source text, 2 language numbers, 3 translations.
  ASSERT_TRUE(Write(kObjText, u"Hello", u"Hello\x01" "1031\x02" "1036\x01Hallo\x02" "Bonjour"));
  ASSERT_TRUE(Write(kObjText, u"T2", u"Good day\x01" "1031\x01Guten Tag"));
  ASSERT_TRUE(Write(kObjText, u"T3", u"Don't\x01" "1031\x01Nicht"));
  struct Case {
    LONG language;
    const char16_t* source;
    const char* out;
  } cases[] = {
      {1036, u"Hello", "Bonjour"},       {1031, u"Hello", "Hallo"},
      {1041, u"Hello", "Hello"},          // language not listed: the source as stored
      {1031, u"Good day", "Guten Tag"},  // no row with that Id: found through AltId
      {1031, u"Don't", "Nicht"},         // apostrophe in the source
      {1031, u"Unknown", "unchanged"},   // no row at all: output untouched
      {1031, u"", "unchanged"},
  };
  for (const Case& c : cases) {
    // The preset text separates an output left untouched from one that was given the source text.
    CstrBuf out(u"unchanged");
    vx->Translate(c.language, c.source, out);
    EXPECT_EQ(U8(out.GetText()), c.out) << U8(c.source) << " " << c.language;
  }
}

// Replaces the inherited SetUp without calling it, so the database is opened once, with a key.
class AppDbListsScrambled : public AppDbLists {
 protected:
  void SetUp() override { Open(Builder().Key(u"k")); }
};

TEST_F(AppDbListsScrambled, TranslationsReadScrambledTexts) {
  ASSERT_TRUE(Write(kObjText, u"T", u"Yes\x01" "1031\x01Ja"));
  // Reads the column directly to show that the stored text differs from the plain record. The
  // row's id is T, not Yes, so the translation below must also be found by its source text while
  // the record is scrambled.
  EXPECT_NE(Query(file, "select Record from VxText"), "Yes\x01" "1031\x01Ja");
  CstrBuf out;
  vx->Translate(1031, u"Yes", out);
  EXPECT_EQ(U8(out.GetText()), "Ja");
}

// ---- Default objects ----

TEST_F(AppDbLists, DefaultFormsAreServedWhenTheDatabaseHasNone) {
  CstrBuf record;
  // Shows first that the database has no such form, so the record served next can only be the
  // default. The default is asked for in lower case and is still found.
  EXPECT_FALSE(vx->ReadObject(false, kObjForms, u"VxLogin", &record, nullptr, nullptr, nullptr));
  ASSERT_TRUE(vx->GetDefaultObject(kObjForms, u"vxlogin", record));
  CmDynArray dyn;
  const WCHAR* r = record.GetText();
  EXPECT_EQ(U8(dyn.GetGroup(r, 1, u"")), "Vexlo Login\x01Login Request\x01\x01\x01\x01\x01" "6");  // kind 6: login
  // Two numbers travel in one argument: 5 * 65536 + 1 is 327681, with 5 in the upper 16 bits and 1
  // in the lower. The form's first field is in group 5 and the next in group 6; value 1 is the
  // field's type and value 2 its name.
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 5 * 65536 + 1, 2, 0)), "User");
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 6 * 65536 + 1, 2, 0)), "Password");
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 5 * 65536 + 1, 1, 0)), "1");  // a text box

  ASSERT_TRUE(vx->GetDefaultObject(kObjForms, u"VxMenu", record));
  // The pointer refers to the record's own text, so it is taken again after each call that refills
  // the record.
  r = record.GetText();
  EXPECT_EQ(U8(dyn.GetGroup(r, 1, u"")), "Vexlo Menus\x01Menu Request\x01\x01\x01\x01\x01" "7");  // kind 7: menu
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 5 * 65536 + 1, 1, 0)), "4");  // a list view
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 5 * 65536 + 1, 2, 0)), "Menu");
  EXPECT_EQ(U8(dyn.ExtractGroup(r, 5 * 65536 + 1, 4, 0)), "__Heading|Menu");

  ASSERT_TRUE(vx->GetDefaultObject(kObjForms, u"VOCOLLECT", record));
  r = record.GetText();
  EXPECT_EQ(U8(dyn.GetGroup(r, 1, u"")), "Vocollect Core Task Support\x01Vocollect Tasks");
  std::u16string tasks = dyn.ExtractGroup(r, 5 * 65536 + 1, 4, 0);
  EXPECT_EQ(std::count(tasks.begin(), tasks.end(), u'\x03'), 8);  // nine rows

  // A form the application does have wins over the default.
  ASSERT_TRUE(Write(kObjForms, u"VxLogin", u"Own login"));
  ASSERT_TRUE(vx->ReadObject(false, kObjForms, u"VxLogin", &record, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(record.GetText()), "Own login");

  // The kind counts as well as the name: a form's name under the schema kind finds nothing, and
  // the record is emptied.
  EXPECT_FALSE(vx->GetDefaultObject(kObjSchema, u"VxLogin", record));
  EXPECT_TRUE(record.IsEmpty());
  EXPECT_FALSE(vx->GetDefaultObject(kObjForms, u"NoSuchForm", record));
  EXPECT_FALSE(vx->GetDefaultObject(kObjForms, nullptr, record));
}

TEST_F(AppDbLists, DefaultSystemFiles) {
  CstrBuf text;
  ASSERT_TRUE(vx->GetDefaultObject(kObjSysFile, u"VT220", text));
  std::string vt = U8(text.GetText());
  // The 49 characters are the first three lines with their line ends: 23, 15 and 11.
  EXPECT_EQ(vt.substr(0, 49), "TERMINAL_ID = 'VT220'\r\nBACKSPACE = 8\r\nBREAK = 3\r\n");
  // The line breaks around the searched text make it match a whole line, not a part of a longer
  // one.
  EXPECT_NE(vt.find("\r\nCURSOR_UP = 27 + '[A'\r\n"), std::string::npos);
  EXPECT_NE(vt.find("\r\nF4 = 27 + 'OS'\r\nF5 = 27 + '[15~'\r\n"), std::string::npos);
  EXPECT_NE(vt.find("\r\nF20 = 27 + '[34~'\r\nFIND = 27 + '[1~'\r\n"), std::string::npos);
  const std::string tail = "PAGE_DOWN = 27 + '[6~'\r\nPAGE_UP = 27 + '[5~'\r\nTAB = 9\r\n";
  EXPECT_EQ(vt.substr(vt.size() - tail.size()), tail);
  // The text ends with a line break, as the tail check shows, so 39 breaks mean 39 lines.
  EXPECT_EQ(std::count(vt.begin(), vt.end(), '\n'), 39);

  ASSERT_TRUE(vx->GetDefaultObject(kObjSysFile, u"locales", text));
  std::u16string locales = text.GetText();
  EXPECT_EQ(std::count(locales.begin(), locales.end(), u'\x01'), 132);  // 133 rows
  // Takes the row before the first mark, and the next check the row after the last one, so neither
  // end of the list may carry a stray mark.
  EXPECT_EQ(U8(locales.substr(0, locales.find(u'\x01')).c_str()), "Afrikaans\x02" "1078\x02" "AF");
  EXPECT_EQ(U8(locales.substr(locales.rfind(u'\x01') + 1).c_str()), "Zulu\x02" "1077\x02ZU");
  EXPECT_NE(locales.find(u"\x01" u"English (United States)\x02" u"1033\x02" u"EN\x01"), std::u16string::npos);
}

TEST_F(AppDbLists, DefaultVocollectTasks) {
  const char16_t* names[] = {
      u"prTaskLUTCheckOperatorStatus", u"prTaskLUTContainer", u"prTaskLUTContainerReview", u"prTaskLUTCoreBreakTypes",
      u"prTaskLUTCoreConfiguration", u"prTaskLUTCoreGetReasonCodes", u"prTaskLUTCoreSafteyCheck",
      u"prTaskLUTCoreSendVehicleIDs", u"prTaskLUTCoreSignOff", u"prTaskLUTCoreSignOn", u"prTaskLUTCoreValidFunctions",
      u"prTaskLUTCoreValidVehicleTypes", u"prTaskLUTCoreVerifyLocation", u"prTaskLUTCycleCountingAssignment",
      u"prTaskLUTCycleCountingLocation", u"prTaskLUTCycleCountingMode", u"prTaskLUTCycleCountingRegion",
      u"prTaskLUTCycleCountingRegions", u"prTaskLUTForkGetAlternatePutLocation", u"prTaskLUTForkGetPutAway",
      u"prTaskLUTForkGetReplenishment", u"prTaskLUTForkPutAwayLicense", u"prTaskLUTForkPutawayRegionConfiguration",
      u"prTaskLUTForkReplenishmentLicense", u"prTaskLUTForkReplenishmentRegionConfiguration",
      u"prTaskLUTForkRequestPutawayRegion", u"prTaskLUTForkRequestReplenishmentRegion",
      u"prTaskLUTForkValidPutAwayRegions", u"prTaskLUTForkValidReplenishmentRegions", u"prTaskLUTForkVerifyLicense",
      u"prTaskLUTGetAssignment", u"prTaskLUTGetDeliveryLocation", u"prTaskLUTGetPicks", u"prTaskLUTLineLoadingCarton",
      u"prTaskLUTLineLoadingConfirmSpur", u"prTaskLUTLineLoadingPallet", u"prTaskLUTLineLoadingRegionConfiguration",
      u"prTaskLUTLineLoadingRequestRegion", u"prTaskLUTLineLoadingValidRegions", u"prTaskLUTPassAssignment",
      u"prTaskLUTPicked", u"prTaskLUTPickingRegion", u"prTaskLUTPrint", u"prTaskLUTPutToStoreCancelAssignment",
      u"prTaskLUTPutToStoreContainer", u"prTaskLUTPutToStoreGetAssignment", u"prTaskLUTPutToStoreGetFTLocation",
      u"prTaskLUTPutToStoreOverpack", u"prTaskLUTPutToStorePickingRegion", u"prTaskLUTPutToStorePrintContainer",
      u"prTaskLUTPutToStorePrintException", u"prTaskLUTPutToStorePTS", u"prTaskLUTPutToStoreRegionPermissions",
      u"prTaskLUTPutToStoreStopAssignment", u"prTaskLUTPutToStoreVerifyPallet",
      u"prTaskLUTReceivingGetRegionConfiguration", u"prTaskLUTReceivingItemReceived",
      u"prTaskLUTReceivingListOfPrinters", u"prTaskLUTReceivingPrint", u"prTaskLUTReceivingValidPO",
      u"prTaskLUTReceivingValidRegions", u"prTaskLUTRegionPermissionsForWorkType", u"prTaskLUTRequestWork",
      u"prTaskLUTSendLot", u"prTaskLUTStopAssignment", u"prTaskLUTUpdateStatus", u"prTaskLUTValidLots",
      u"prTaskLUTVerifyReplenishment", u"prTaskODRCoreSendBreakInfo", u"prTaskODRItemCountUpdate", u"prTaskODRPicked",
      u"prTaskODRPutToStorePTS", u"prTaskODRPutToStoreUpdateStatus", u"prTaskODRUpdateStatus",
      u"prTaskODRVariableWeight"};
  // Guards the table itself: a name lost or doubled in an edit would otherwise go unnoticed, since
  // the loop checks whatever is listed.
  ASSERT_EQ(sizeof names / sizeof names[0], 75u);
  CmDynArray dyn;
  for (const char16_t* name : names) {
    CstrBuf task;
    ASSERT_TRUE(vx->GetDefaultObject(kObjVocollect, name, task)) << U8(name);
    const WCHAR* t = task.GetText();
    EXPECT_NE(U8(dyn.Extract(t, 1, 0, 0)), "") << U8(name);
    EXPECT_EQ(U8(dyn.Extract(t, 3, 0, 0)), "0");
    // Every list of a side has one value per field.
    int inputs = dyn.DCountIn(t, 5, CmDynArray::kValueMark);
    EXPECT_EQ(dyn.DCountIn(t, 6, CmDynArray::kValueMark), inputs) << U8(name);
    EXPECT_EQ(dyn.DCountIn(t, 7, CmDynArray::kValueMark), inputs) << U8(name);
    int outputs = dyn.DCountIn(t, 8, CmDynArray::kValueMark);
    for (int a = 9; a <= 12; ++a) EXPECT_EQ(dyn.DCountIn(t, a, CmDynArray::kValueMark), outputs) << U8(name) << a;
    for (int i = 1; i <= inputs; ++i) {
      std::string type = U8(dyn.Extract(t, 6, i, 0));
      EXPECT_TRUE(type == "200" || type == "131") << U8(name) << " " << type;
    }
  }
  CstrBuf task;
  EXPECT_FALSE(vx->GetDefaultObject(kObjVocollect, u"prTaskNothing", task));
}

TEST(AppDbDefaults, ResourceImagesAreWalkedSafely) {
  // Packs strings as a length, the characters and an optional NUL that the length includes. Names
  // and values alternate. Str is no use here because it closes each non-empty string with a NUL.
  auto image = [](std::initializer_list<std::pair<std::string, bool>> strings) {
    std::string out;
    for (const auto& [s, nul] : strings) out += Long(static_cast<uint32_t>(s.size() + (nul ? 1 : 0))) + s + (nul ? std::string(1, '\0') : "");
    return out;
  };
  CstrBuf out;
  auto find = [&](const std::string& img, const char16_t* name) {
    return CioVexlo::FindDefault(reinterpret_cast<const BYTE*>(img.data()), img.size(), name, out);
  };
  // With and without the terminating NUL; names without regard to case.
  std::string img = image({{"One", true}, {"first", true}, {"Two", false}, {"second", false}});
  ASSERT_TRUE(find(img, u"one"));
  EXPECT_EQ(U8(out.GetText()), "first");
  ASSERT_TRUE(find(img, u"TWO"));
  EXPECT_EQ(U8(out.GetText()), "second");
  EXPECT_FALSE(find(img, u"three"));
  // Damaged images end the walk without reading past them.
  std::string cases[] = {
      img.substr(0, 3),                               // cut inside a length
      img.substr(0, img.size() - 2),                  // cut inside the last value
      image({{"One", true}}),                         // a name without a value
      Long(0xFFFFFFF0u) + "x",                        // a length far past the end
      Long(4) + "Two" + Long(0x7FFFFFFF) + "second",  // a value length past the end
      "",
  };
  // One buffer serves all the searches, so each failure must also leave it empty instead of
  // keeping what an earlier search found.
  for (const std::string& bad : cases) {
    EXPECT_FALSE(find(bad, u"Two")) << bad.size();
    EXPECT_TRUE(out.IsEmpty());
  }
  // A null image is refused even though the size claims ten bytes.
  EXPECT_FALSE(CioVexlo::FindDefault(nullptr, 10, u"x", out));
}

// ---- The fixture builder ----

TEST(AppDbFixture, BuildsTheNamedRecords) {
  auto db = Builder();
  db.User(u"ann", u"Secret", u"Main", 2)
      .Menu(u"Main", u"Main Menu", {{u"Orders", u"Enter orders"}, {u"Sub", u"More", 3}}, u"Pick one")
      .Form(u"Orders", appdb::FormRecord(u"Orders", u"New order", {{1, u"Item", u""}, {7, u"Urgent", u"Rush?"}}),
            u"Sub Form_Load()\r\nEnd Sub")
      .Module(u"Common", u"Option Explicit", u"grp")
      .EnvProp(59, u"Standard")
      .EnvProp(8, u"1")
      .Object(kObjImages, u"logo", u"logo", u"", {1, 2, 3});
  std::string error;
  ASSERT_TRUE(db.Build(&error)) << error;
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(db.ConnectionRecord().c_str(), 0, 0, &flags));
  // Compared for equality, so the scrambled flag must be absent when no key was given.
  EXPECT_EQ(flags, CioVexlo::kFlagOpen);
  CmDynArray dyn;
  CstrBuf rec, vba;
  ASSERT_TRUE(vx.ReadObject(true, kObjUsers, u"ann", &rec, nullptr, nullptr, nullptr));
  EXPECT_EQ(U8(dyn.Extract(rec.GetText(), 1, 0, 0)), "ann");
  CstrBuf password(dyn.Extract(rec.GetText(), 2, 0, 0));
  // The password is kept as the hex codes of its characters: S is 53, e is 65, c is 63, and so on.
  // FromHex turns it back in place.
  EXPECT_EQ(U8(password.GetText()), "536563726574");
  password.FromHex();
  EXPECT_EQ(U8(password.GetText()), "Secret");
  EXPECT_EQ(U8(dyn.Extract(rec.GetText(), 3, 0, 0)), "Main");
  EXPECT_EQ(U8(dyn.Extract(rec.GetText(), 4, 0, 0)), "2");
  ASSERT_TRUE(vx.ReadObject(true, kObjMenus, u"Main", &rec, nullptr, nullptr, nullptr));
  // After the title, the prompt and an empty attribute come lists with one value per menu item:
  // names, texts and numbers. Orders was given no number and gets 0, and Sub keeps its 3. The last
  // two lists are empty but still hold a mark for the second item.
  EXPECT_EQ(U8(rec.GetText()), "Main Menu\x01Pick one\x01\x01Orders\x02Sub\x01" "Enter orders\x02More\x01" "0\x02" "3\x01\x02\x01\x02");
  ASSERT_TRUE(vx.ReadObject(true, kObjForms, u"Orders", &rec, &vba, nullptr, nullptr));
  EXPECT_EQ(U8(vba.GetText()), "Sub Form_Load()\r\nEnd Sub");
  EXPECT_EQ(U8(dyn.GetGroup(rec.GetText(), 1, u"")), "Orders\x01New order");
  EXPECT_EQ(U8(dyn.GetGroup(rec.GetText(), 2, u"")), "0\x02" "1\x02Item\x01" "0\x02" "2\x02Urgent");
  // Group 6 is the second field, with its type 7 and name in the first attribute and the text
  // Rush? in the second.
  EXPECT_EQ(U8(dyn.GetGroup(rec.GetText(), 6, u"")), "7\x02Urgent\x02" "2\x01Rush?");
  ASSERT_TRUE(vx.ReadObject(true, kObjModules, u"Common", &rec, &vba, nullptr, nullptr));
  EXPECT_EQ(U8(vba.GetText()), "Option Explicit");
  EXPECT_EQ(Query(db.HostFile(), "select ProjectGroup from VxModules"), "grp");
  ASSERT_TRUE(vx.ReadObject(true, kObjSysFile, u"EnvProps", &rec, nullptr, nullptr, nullptr));
  CstrBuf group;
  // The properties share one record and are found by number. They were set as 59 and then 8, so
  // this also shows that the order of setting doesn't matter.
  group.GetField(rec.GetText(), 59);
  EXPECT_EQ(U8(group.GetText()), "Standard");
  group.GetField(rec.GetText(), 8);
  EXPECT_EQ(U8(group.GetText()), "1");
  CbyteBuf image;
  ASSERT_TRUE(vx.GetImage(u"logo", image));
  EXPECT_EQ(image.GetLength(), 3);
  for (LONG kind : {kObjUsers, kObjMenus, kObjForms, kObjModules, kObjSysFile, kObjImages}) {
    CstrBuf ids;
    vx.ListObjects(kind, u"", true, ids);
    std::u16string list = ids.GetText();
    // Needed before the loop, which would run once with an empty id if the list were empty.
    ASSERT_FALSE(list.empty()) << kind;
    for (size_t at = 0, end; at <= list.size(); at = end + 1) {
      // For the last id find gives npos, which min lowers to the list size. With "a\x01" "b", size
      // 3, the ids end at 1 and 3, and the next start of 4 stops the loop.
      end = std::min(list.find(u'\x01', at), list.size());
      EXPECT_TRUE(vx.VerifyObject(kind, list.substr(at, end - at).c_str())) << kind;
    }
  }
}

TEST(AppDbFixture, DefaultFileIsTheDevicesDatabaseAndKeysAreCarried) {
  appdb::AppDbBuilder db;
  db.Key(u"fixture-key").User(u"bob", u"pw", u"M");
  ASSERT_TRUE(db.Build());
  EXPECT_NE(db.HostFile().find("Vexlo5/Vexlo.xdb"), std::string::npos) << db.HostFile();
  CioVexlo vx;
  DWORD flags = 0;
  ASSERT_TRUE(vx.Connect(db.ConnectionRecord().c_str(), 0, 0, &flags));
  // Connect gets nothing but the connection record, so the scrambled flag and the readable user
  // below show that the record carries the key.
  EXPECT_EQ(flags, CioVexlo::kFlagOpen | CioVexlo::kFlagScrambled);
  CstrBuf rec;
  EXPECT_TRUE(vx.ReadObject(true, kObjUsers, u"bob", &rec, nullptr, nullptr, nullptr));
  EXPECT_EQ(Query(db.HostFile(), "select Name from VxUsers"), "bob");
}

}  // namespace

// The application database's lists against a row that cannot be read part
// way through (its checksum column fails to compute for form B of three):
// no list, never the entries before the row as if they were all of them.
TEST_F(AppDbLists, ListsThatStopOnARowThatCannotBeReadAreNoList) {
  for (const char16_t* id : {u"A", u"B", u"C"}) ASSERT_TRUE(Write(kObjForms, id, u"Form\x01Grp"));
  // The stored checksum moves aside and a computed column takes its name. It passes the old value
  // on for A and C, but for B the malformed JSON raises an error when the row is read. The rows
  // have to be written beforehand, while CRC32 is still an ordinary column.
  ASSERT_TRUE(Sql(file, "alter table VxForms rename column CRC32 to StoredCrc;"
                        "alter table VxForms add column CRC32 as (case Id when 'B' then json('{bad') else StoredCrc end)"));
  struct Lister {
    const char* name;
    std::function<void(CstrBuf&)> list;
  } listers[] = {
      {"ListObjects", [&](CstrBuf& out) { vx->ListObjects(kObjForms, nullptr, false, out); }},
      {"ListObjectCrcs", [&](CstrBuf& out) { vx->ListObjectCrcs(kObjForms, out); }},
  };
  for (const Lister& lister : listers) {
    SCOPED_TRACE(lister.name);
    // Starts with text so that an empty result proves the list was cleared, neither left as it was
    // nor filled with form A, which can be read.
    CstrBuf out(u"before");
    lister.list(out);
    EXPECT_EQ(U8(out.GetText()), "");
  }
}
