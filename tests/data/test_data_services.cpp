// Data-source resolution: connection names, numbers and prefixes in SQL texts.
#include <gtest/gtest.h>

#include "data/CmDataServices.h"
#include "platform/base/Utf16.h"
#include "tests/data/DataEnvFake.h"

using namespace datatest;

namespace {

// The smallest record the tests need: kind, subtype 6 and source name, split by U+0004.
std::u16string Conn(int kind, const std::u16string& source) {
  return Utf8ToUtf16(std::to_string(kind)) + u"\u00046\u0004" + source;
}

// The order of the AddConnection calls fixes the indexes the tests expect. Sales comes before
// Stock, so index 1 is the default user database wherever a text names no connection.
class DataServices : public ::testing::Test {
 protected:
  void SetUp() override {
    env.AddConnection(Conn(1, u"App"));     // 0
    env.AddConnection(Conn(3, u"Sales"));   // 1
    env.AddConnection(Conn(3, u"Stock"));   // 2
    env.AddConnection(Conn(5, u"Erp"));     // 3
    env.AddConnection(Conn(2, u"Trans"));   // 4
    // With no queue list stored yet, this loads the built-in VxQueue names.
    services.LoadQueues();
  }
  // An SQL text, the text the connector gets and the connection it runs on.
  struct SqlCase {
    const char16_t* in;
    const char16_t* out;
    int index;
  };
  void ExpectResolved(const SqlCase& c) {
    CstrBuf sql(c.in);
    // No case expects -9, so a ResolveSQL that leaves the index unset fails the comparison.
    int index = -9;
    services.ResolveSQL(sql, index);
    EXPECT_EQ(std::u16string(sql.GetText()), c.out);
    EXPECT_EQ(index, c.index) << Utf16ToUtf8(c.in);
  }
  // Members are destroyed in reverse order, so env has to stay above services, which is given its
  // address.
  FakeEnv env;
  CmDataServices services{&env};
};

}  // namespace

// An integer name used to come back as it was, whatever the list held.
TEST_F(DataServices, FindConnectionChecksNumbersAgainstTheList) {
  // Five connections make 0 to 4 the valid numbers, so "5" is the first one refused. Names match
  // without regard to case, and "2x" is not cut down to 2.
  struct Case {
    const char16_t* name;
    int expected;
  } cases[] = {{u"2", 2}, {u"0", 0}, {u"4", 4}, {u"5", -1}, {u"-1", -1}, {u"99999", -1}, {u"-7", -1},
               {u"sales", 1}, {u"STOCK", 2}, {u"", -1}, {u"Nowhere", -1}, {u"2x", -1}};
  for (const Case& c : cases) EXPECT_EQ(services.FindConnection(c.name), c.expected) << Utf16ToUtf8(c.name);
  // Starts at a valid index, so the -1 below shows that a failed lookup overwrites it.
  int index = 0;
  EXPECT_FALSE(services.ResolveAny(u"17", index));
  EXPECT_EQ(index, -1);
}

TEST_F(DataServices, SqlTextsLoseTheirConnectionPrefix) {
  // A prefix is removed only where it names a connection: "Stock.Items i" becomes "Items i" with
  // index 2, while "i.k" and the literal 'x.y' stay. With two prefixes both are removed, but the
  // first one met gives the index.
  const SqlCase cases[] = {
      {u"select * from Sales.Orders where x = 1", u"select * from Orders where x = 1", 1},
      {u"update Stock.Items set n = 0", u"update Items set n = 0", 2},
      {u"select a from (select b from Stock.Items) x", u"select a from (select b from Items) x", 2},
      {u"insert into Sales.Orders (a, b) values (1, 'x.y')", u"insert into Orders (a, b) values (1, 'x.y')", 1},
      {u"select * from Orders o, Stock.Items i where o.k = i.k", u"select * from Orders o, Items i where o.k = i.k", 2},
      {u"select 1)", u"select 1)", 1},  // a stray parenthesis keeps the rest of the text; default connection
      {u"select * from ((select a from Stock.Items)) x", u"select * from ((select a from Items)) x", 2},
      // Parentheses left open.
      {u"select (1), a from (select b from (select c from Stock.u",
       u"select (1), a from (select b from (select c from u", 2},
      {u"select (select 1 from Sales.o) from Stock.u", u"select (select 1 from o) from u", 1},  // the first one met
  };
  for (const SqlCase& c : cases) ExpectResolved(c);
  // A forced connection wins over the prefix: Sales alone would give 1.
  env.forced = 4;
  CstrBuf sql(u"select * from Sales.Orders");
  int index = -1;
  services.ResolveSQL(sql, index);
  EXPECT_EQ(index, 4);
  // The redirect is followed after the forced choice, so 4 leads on to 2.
  env.conns[4]->m_nRedirect = 2;
  services.ResolveSQL(sql, index);
  EXPECT_EQ(index, 2);
}

// Nesting is scanned without recursion: no depth exhausts the stack.
TEST_F(DataServices, AnyDepthOfParenthesesIsScanned) {
  // SqlCase keeps bare pointers, so both strings are named locals that live through the call.
  const std::u16string open(100000, u'(');
  const std::u16string in = open + u"select a from Stock.Items", out = open + u"select a from Items";
  ExpectResolved({in.c_str(), out.c_str(), 2});
}

// Only a table's place takes a connection prefix: numbers, aliases,
// conditions and comments stay as written, and no number picks the database.
TEST_F(DataServices, OnlyTablePlacesAreResolved) {
  // 1 and 2 are valid connection numbers, which makes "1.25" and "limit 2.0" real traps: the
  // latter must keep the default 1 and not pick 2. "2.Items" in a table's place does select 2, but
  // "2.5" there does not, since digits follow the dot. A comma leads to another table only inside
  // a from list, so "order by a, Stock.b" is left alone.
  const SqlCase cases[] = {
      {u"select * from t a join Stock.u on t.k = u.k and u.p > 1.25",
       u"select * from t a join u on t.k = u.k and u.p > 1.25", 2},
      {u"select x from Items limit 2", u"select x from Items limit 2", 1},
      {u"select x from Items limit 2.0", u"select x from Items limit 2.0", 1},
      {u"delete from Stock.Items where q in (select q from Items group by q having q > 2.5)",
       u"delete from Items where q in (select q from Items group by q having q > 2.5)", 2},
      {u"select a, b from Items order by a, Stock.b", u"select a, b from Items order by a, Stock.b", 1},
      {u"select * from Items i, Stock.Moves m", u"select * from Items i, Moves m", 2},
      {u"select * from 2.Items", u"select * from Items", 2},
      {u"select * from t, 2.5", u"select * from t, 2.5", 1},
      {u"select * from (select a from Items) s, Stock.u", u"select * from (select a from Items) s, u", 2},
      {u"select a from Items /* from Stock.Items */ where b = 1 -- or from Stock.u\n",
       u"select a from Items /* from Stock.Items */ where b = 1 -- or from Stock.u\n", 1},
  };
  for (const SqlCase& c : cases) ExpectResolved(c);
}

TEST_F(DataServices, KindBoundResolution) {
  // The last argument decides what an unknown name does: true fails with -1, false falls back to
  // the default connection of the wanted kind.
  int index = 0;
  EXPECT_FALSE(services.ResolveEnterprise(u"Nothing", index, true));
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(services.ResolveEnterprise(u"Nothing", index, false));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(services.ResolveUserDatabase(u"", index, false));
  EXPECT_EQ(index, 1);  // the database object's default: the lowest user database above 0
  EXPECT_FALSE(services.ResolveUserDatabase(u"Trans", index, true));  // a transaction database is not a user one
  // A number in a VARIANT is taken as a list index. VT_I4 owns no memory, so no VariantClear is
  // needed.
  VARIANT two;
  VariantInit(&two);
  two.vt = VT_I4;
  two.lVal = 2;
  EXPECT_TRUE(services.ResolveUserDatabase(two, index, true));
  EXPECT_EQ(index, 2);
  // The text is edited in place: the prefix gives the index and only the table name remains.
  CstrBuf ref(u"Stock.Items");
  EXPECT_TRUE(services.ResolveDatabase(ref, index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(std::u16string(ref.GetText()), u"Items");
}

TEST_F(DataServices, QueueTablesAndDefaults) {
  // Each queue stands for three tables, the plain name, _Completed and _Failed, joined by U+0001.
  EXPECT_EQ(std::u16string(services.GetQueueTables()), u"VxQueue\u0001VxQueue_Completed\u0001VxQueue_Failed");
  // A queue table belongs to the application database at index 0, and its name matches in any
  // case.
  EXPECT_EQ(services.FindConnectionByText(u"vxqueue_failed"), 0);
  // The stored list is split by U+0004 and ends at its first empty entry, so "Ignored" never
  // becomes a queue.
  env.Store(CioDataEnv::kTableSysFile, u"TMQueues", u"Orders\u0004Returns\u0004\u0004Ignored");
  services.LoadQueues();
  EXPECT_EQ(std::u16string(services.GetQueueTables()),
            u"Orders\u0001Orders_Completed\u0001Orders_Failed\u0001Returns\u0001Returns_Completed\u0001Returns_Failed");
  EXPECT_EQ(env.DefaultIndex(3), 1);
  EXPECT_EQ(env.DefaultIndex(5), 3);
  // No connection of kind 4 was added, so there is no default to give.
  EXPECT_EQ(env.DefaultIndex(4), -1);
}
