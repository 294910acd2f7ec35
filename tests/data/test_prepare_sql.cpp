#include <gtest/gtest.h>

#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"

namespace {

struct Rewrite {
  const char16_t* in;
  const char16_t* out;  // null: unchanged and not updatable
};

TEST(PrepareSQL, Rewrites) {
  const Rewrite cases[] = {
      {u"select a from t", u"select t.rowid, a from t"},
      {u"select all a from t", u"select all t.rowid, a from t"},
      {u"SELECT * FROM Orders o WHERE o.id = 5", u"SELECT o.rowid, * FROM Orders o WHERE o.id = 5"},
      {u"select * from t where name = 'select x from u'", u"select t.rowid, * from t where name = 'select x from u'"},
      {u"select a from main.t", u"select main.t.rowid, a from main.t"},
      // A table named with its schema, its parts quoted or not.
      {u"select * from \"main\".\"A2\" where k = 1", u"select main.A2.rowid, * from \"main\".\"A2\" where k = 1"},
      {u"select * from [main].[Order Details]", u"select main.\"Order Details\".rowid, * from [main].[Order Details]"},
      {u"select * from main . \"A2\"", u"select main.A2.rowid, * from main . \"A2\""},
      {u"select * from \"main\".\"A2\" x", u"select x.rowid, * from \"main\".\"A2\" x"},
      {u"select * from [Order Details]", u"select \"Order Details\".rowid, * from [Order Details]"},
      {u"select * from [order]", u"select \"order\".rowid, * from [order]"},  // a keyword as a name
      {u"select a,\n b\nfrom\tt\nwhere b > 1", u"select t.rowid, a,\n b\nfrom\tt\nwhere b > 1"},
      {u"select\na from t", u"select t.rowid, \na from t"},
      // A sub-query outside FROM keeps its own column list; the outer table owns the row.
      {u"select a, (select max(b) from u) from t", u"select t.rowid, a, (select max(b) from u) from t"},
      {u"select a from t where x in (select b from u)", u"select t.rowid, a from t where x in (select b from u)"},
      {u"select a from t order by a", u"select t.rowid, a from t order by a"},
      // Column numbers of ORDER BY keep naming the columns they named.
      {u"select a, b from t order by 2 desc, 1", u"select t.rowid, a, b from t order by 3 desc, 2"},
      {u"select a from t order by 9 limit 1", u"select t.rowid, a from t order by 10 limit 1"},
      {u"select a from t order by 99 collate nocase", u"select t.rowid, a from t order by 100 collate nocase"},
      {u"select a from t order by a, 1 nulls last", u"select t.rowid, a from t order by a, 2 nulls last"},
      {u"select a from t order by 1 + a, b", u"select t.rowid, a from t order by 1 + a, b"},
      {u"select a from t order by 1.5", u"select t.rowid, a from t order by 1.5"},
      {u"select a from t where b in (select c from u order by 1) order by 1",
       u"select t.rowid, a from t where b in (select c from u order by 1) order by 2"},
      {u"select a, row_number() over (order by 1) from t", u"select t.rowid, a, row_number() over (order by 1) from t"},
      {u"select a from t limit 1", u"select t.rowid, a from t limit 1"},
      // Only the first statement of a text is rewritten.
      {u"select a from t order by 1; select b from u order by 1",
       u"select t.rowid, a from t order by 2; select b from u order by 1"},
      {u"select a, (select count(*) from u) from t", u"select t.rowid, a, (select count(*) from u) from t"},
  };
  CSQLiteConn conn;
  for (const Rewrite& c : cases) {
    CstrBuf out;
    bool updatable = false;
    EXPECT_TRUE(conn.PrepareSQL(c.in, out, updatable));
    EXPECT_TRUE(updatable) << Utf16ToUtf8(c.in);
    EXPECT_EQ(Utf16ToUtf8(out.GetBuffer()), Utf16ToUtf8(c.out));
  }
}

TEST(PrepareSQL, LeavesAloneWhatNoOneTableOwns) {
  const char16_t* cases[] = {
      u"select * from a, b",
      u"select * from a x, b y where x.id = y.id",
      u"select * from a as x, b",
      // A joined row belongs to no one table: writing it back into the first
      // would put the other table's values into it.
      u"select t.a, u.b from t join u on t.x = u.x",
      u"select x.a from t x left join u y on x.k = y.k",
      u"select * from t as x inner join u using (k)",
      u"select * from t natural join u",
      u"select * from t cross join u where t.a = 1",
      u"select * from (select a from t)",
      u"select * from Main.dbo.Orders",  // more parts than a schema and its table
      u"select * from \"Main\".\"dbo\".\"Orders\"",
      u"select a from t union select a from u",
      u"select a from t UNION ALL select a from u",
      u"select a from t intersect select a from u",
      u"select 1",
      u"select",
      u"select a from",
      u"select a from t)",
      u"insert into t (a) values (1)",
      u"update t set a = 1",
      u"delete from t",
      u"pragma table_info(t)",
      u"PRAGMA journal_mode = OFF;",
      u"with c as (select a from t) select * from c",
      // Their rows are made of many rows of the table, or tell repeats apart.
      u"SELECT DISTINCT a FROM t AS x",
      u"select distinct Location from Stock order by 1",
      u"select count(*) from t group by a",
      u"select Location, count(*) from Stock group by 1",
      u"select count(*) from t",
      u"select Max(a), b from t",
      u"select sum(q) from t having sum(q) > 1",
      u"",
  };
  CSQLiteConn conn;
  for (const char16_t* sql : cases) {
    CstrBuf out;
    bool updatable = true;
    EXPECT_TRUE(conn.PrepareSQL(sql, out, updatable));
    EXPECT_FALSE(updatable) << Utf16ToUtf8(sql);
    EXPECT_EQ(Utf16ToUtf8(out.GetBuffer()), Utf16ToUtf8(sql));
  }
  CstrBuf out;
  bool updatable = true;
  EXPECT_TRUE(conn.PrepareSQL(nullptr, out, updatable));
  EXPECT_FALSE(updatable);
  EXPECT_TRUE(out.IsEmpty());
}

}  // namespace
