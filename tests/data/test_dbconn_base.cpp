/*
 * Checks the engine-neutral database layer without opening a real database: the choice of engine
 * by type number and build, the base classes' own answers, the type words expanded for each
 * dialect, and the reading of a recordset into text. Small subclasses override a few virtual
 * methods, and the inherited code under test works through them. The message tests share
 * g_dispatched and the thread's queue, so each resets the count before posting and drains the
 * queue at its end; otherwise a leftover quit could stop a later walk.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/CADOConn.h"
#include "data/CDBConn.h"
#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"
#include "platform/window/Window.h"

namespace {

std::string U8(const WCHAR* t) { return Utf16ToUtf8(t); }

TEST(CDBConn, FactoryRefusesUnknownTypesAndMakesTheSQLiteEngine) {
  // Only the address matters: the connection must hand the same pointer back.
  int owner = 0;
  for (int type : {1, 4, -1}) EXPECT_EQ(CDBConn::Create(type, &owner), nullptr) << type;
  // Engine type 0 is the ADO engine, which the device programs do not have.
  for (CDBBuild build : {CDBBuild::kDevice, CDBBuild::kLocalDb, CDBBuild::kDesktop}) {
    // The build is a setting of the class, not of one connection, so it stays until the next
    // SetBuild.
    CDBConn::SetBuild(build);
    std::unique_ptr<CDBConn> ado(CDBConn::Create(0, &owner));
    if (build == CDBBuild::kDevice) {
      EXPECT_EQ(ado, nullptr);
      continue;
    }
    ASSERT_TRUE(ado) << static_cast<int>(build);
    EXPECT_NE(dynamic_cast<CADOConn*>(ado.get()), nullptr);
    EXPECT_EQ(ado->GetOwnerData(), &owner);
  }
  // The loop ended on the desktop build. Going back to the device build shows that type 3 is made
  // even where type 0 is refused.
  CDBConn::SetBuild(CDBBuild::kDevice);
  std::unique_ptr<CDBConn> conn(CDBConn::Create(3, &owner));
  ASSERT_TRUE(conn);
  EXPECT_NE(dynamic_cast<CSQLiteConn*>(conn.get()), nullptr);
  EXPECT_EQ(conn->GetOwnerData(), &owner);
  CstrBuf name;
  EXPECT_TRUE(conn->GetDBMSName(name));
  EXPECT_EQ(U8(name.GetBuffer()), "SQLite");
}

TEST(CDBConn, BaseAnswers) {
  // The base class can be used as it is. Work it cannot do answers false, while closing, releasing
  // and the catalog calls answer true though they have nothing to act on.
  CDBConn conn;
  CstrBuf text;
  LONG a = 1, b = 1;
  // A non-null start value shows that the refused call also sets the pointer to null; it is never
  // called through.
  IUnknown* unk = reinterpret_cast<IUnknown*>(&conn);
  EXPECT_FALSE(conn.BeginTrans());
  EXPECT_FALSE(conn.CommitTrans());
  EXPECT_FALSE(conn.RollbackTrans());
  EXPECT_TRUE(conn.Close());
  EXPECT_FALSE(conn.Execute(u"select 1"));
  EXPECT_FALSE(conn.GetProviderObject(&unk));
  EXPECT_EQ(unk, nullptr);
  EXPECT_FALSE(conn.GetDBMSName(text));
  EXPECT_FALSE(conn.GetError(true, a, b, text));
  EXPECT_TRUE(conn.IsAvailable());
  EXPECT_FALSE(conn.Create(false, CstrBuf(u"x")));
  EXPECT_FALSE(conn.Open(CstrBuf(u"x")));
  EXPECT_TRUE(conn.ReleaseObjects(true));
  EXPECT_EQ(conn.GetDialect(), 0);

  // The caller owns what the Create methods return, hence the unique_ptr here and below.
  std::unique_ptr<CDBRecordset> rs(conn.CreateRecordset());
  ASSERT_TRUE(rs);
  VARIANT v;
  VariantInit(&v);
  CbyteBuf bytes;
  // The base recordset answers -1 here, not 0 as the base schema does below, so callers cannot use
  // the count as a loop limit unchecked.
  EXPECT_EQ(rs->GetRecordCount(), -1);
  EXPECT_TRUE(rs->IsEOF());
  EXPECT_EQ(rs->GetFieldCount(), 0);
  EXPECT_FALSE(rs->MoveFirst());
  EXPECT_FALSE(rs->GetValue(u"a", &v, false));
  EXPECT_FALSE(rs->SetBinary(u"a", bytes));
  EXPECT_TRUE(rs->SetFilter(v));
  EXPECT_TRUE(rs->Detach(nullptr));
  EXPECT_FALSE(rs->CopyToClientRecordset(nullptr));
  // A bare 0 is also a null pointer constant; the cast makes plain that a field number is meant.
  EXPECT_EQ(rs->GetInt64(static_cast<LONG>(0)), 0);
  EXPECT_FALSE(rs->Find(u"t", 0, nullptr));

  std::unique_ptr<CDBSchema> schema(conn.CreateSchema());
  ASSERT_TRUE(schema);
  EXPECT_FALSE(schema->Open(&conn, kSchemaTables, 0, nullptr));
  EXPECT_EQ(schema->GetRecordCount(), 0);
  EXPECT_TRUE(schema->Clear());

  std::unique_ptr<CDBCommand> cmd(conn.CreateCommand());
  ASSERT_TRUE(cmd);
  EXPECT_FALSE(cmd->Open(&conn, u"x"));
  EXPECT_TRUE(cmd->Close());
  EXPECT_FALSE(cmd->Execute());
  EXPECT_EQ(cmd->GetParameterCount(), 0);
  std::unique_ptr<CDBCatalog> cat(conn.CreateCatalog());
  ASSERT_TRUE(cat);
  EXPECT_TRUE(cat->Open(&conn));
  EXPECT_TRUE(cat->CreateTable(u"t"));
  EXPECT_TRUE(cat->DropTable(u"t"));
  EXPECT_TRUE(cat->Close());
}

// A connection whose DBMS name and dialect a test chooses.
class NamedConn : public CDBConn {
 public:
  // m_nDialect belongs to the base class, so it is set in the body and not in the initialiser
  // list.
  NamedConn(int dialect, const WCHAR* name) : m_name(name) { m_nDialect = dialect; }
  // A null name makes this fail, which leaves the dialect number to decide the types.
  bool GetDBMSName(CstrBuf& out) override { return m_name && out.SetText(m_name); }

 private:
  // Borrowed, not copied: the text must outlive the connection.
  const WCHAR* m_name;
};

TEST(CDBConn, TypeMacrosFollowTheDialect) {
  // A recognised DBMS name wins over the dialect number: 7 with "SQLite" gives the types of
  // dialect 6. An unknown name such as "Other" falls back to the number. Case is ignored, and
  // "ACCESS via SQL SERVER" shows that Access is matched ahead of SQL Server.
  struct {
    int dialect;
    const char16_t* dbms;
    const char* expected;
  } cases[] = {
      {1, nullptr, "varchar longtext image datetime"},
      {2, nullptr, "varchar clob blob timestamp"},
      {5, nullptr, "nvarchar2 nclob blob timestamp"},
      {6, nullptr, "varchar clob blob datetime"},
      {7, nullptr, "nvarchar nvarchar(max) varbinary(max) datetime"},
      {0, nullptr, "nvarchar clob blob timestamp"},
      {3, nullptr, "nvarchar clob blob timestamp"},
      {6, u"Microsoft sql server", "nvarchar nvarchar(max) varbinary(max) datetime"},
      {7, u"ACCESS via SQL SERVER", "varchar longtext image datetime"},
      {0, u"MS Jet", "varchar longtext image datetime"},
      {0, u"IBM db2", "varchar clob blob timestamp"},
      {0, u"Oracle", "nvarchar2 nclob blob timestamp"},
      {7, u"SQLite", "varchar clob blob datetime"},
      {5, u"Other", "nvarchar2 nclob blob timestamp"},
  };
  for (auto& c : cases) {
    NamedConn conn(c.dialect, c.dbms);
    CstrBuf sql(u"%NVarChar% %ntext% %IMAGE% %datetime%");
    conn.ExpandTypeMacros(sql);
    EXPECT_EQ(U8(sql.GetBuffer()), c.expected) << c.dialect << " " << (c.dbms ? U8(c.dbms) : "");
  }
  NamedConn conn(6, nullptr);
  // Every occurrence is replaced, and the length in parentheses after it is kept.
  CstrBuf sql(u"create table t (a %nvarchar%(20), b %nvarchar%(5))");
  conn.ExpandTypeMacros(sql);
  EXPECT_EQ(U8(sql.GetBuffer()), "create table t (a varchar(20), b varchar(5))");
}

// A recordset of n rows of three fields, the middle one empty.
class FakeRows : public CDBRecordset {
 public:
  // A cell holds row * 10 + field, so row 1 reads 10, empty, 12 and a wrong row or column shows in
  // the value.
  explicit FakeRows(int n) : m_n(n) {}
  LONG GetFieldCount() override { return 3; }
  const WCHAR* GetFieldName(LONG f) override {
    // The name sits in a buffer shared between calls, so a returned pointer holds only until the
    // next call refills it.
    m_strResult.SetText(f == 0 ? u"a" : f == 1 ? u"b" : u"c");
    return m_strResult.GetBuffer();
  }
  bool MoveFirst() override {
    m_row = 0;
    return m_n > 0;
  }
  bool MoveNext() override { return ++m_row < m_n; }
  bool IsEOF() override { return m_row >= m_n; }
  bool GetValue(LONG f, VARIANT* out, bool) override {
    // Clearing leaves VT_EMPTY, which is already the answer for the middle field. That field still
    // returns true, since an empty value is not a failed read.
    VariantClear(out);
    if (f < 0 || f > 2) return false;
    if (f == 1) return true;  // empty
    out->vt = VT_I4;
    out->lVal = m_row * 10 + f;
    return true;
  }
  int m_n;
  int m_row = 0;
};

// Rows whose walk posts a quit when it reaches row `quitAt`, as a window
// closed during a long read does.
class QuittingRows : public FakeRows {
 public:
  QuittingRows(int n, int quitAt) : FakeRows(n), m_quitAt(quitAt) {}
  bool MoveNext() override {
    // m_row + 1 is the row about to be reached, so with quitAt 150 the quit is posted on the step
    // from 149 to 150.
    if (m_row + 1 == m_quitAt) PostQuitMessage(4);
    return FakeRows::MoveNext();
  }
  int m_quitAt;
};

// Counts the messages dispatched to its windows.
int g_dispatched = 0;
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only the tests' own message counts, so those sent while a window is made or destroyed do not
  // disturb the totals.
  if (msg == WM_USER + 1) ++g_dispatched;
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

HWND CountingWindow() {
  // The static runs its initialiser once, because registering the same class name a second time
  // would fail.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = u"VxDbCounting";
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowW(u"VxDbCounting", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Takes every message left in the calling thread's queue.
void DrainQueue() {
  MSG m;
  // PeekMessageW returns true for WM_QUIT as well, so the loop removes a pending quit too; nothing
  // is dispatched.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(CDBRecordset, GetRowsAndNames) {
  CstrBuf out(u"junk");
  FakeRows none(0);
  none.GetRows(out);
  // An empty recordset must still replace the old "junk".
  EXPECT_TRUE(out.IsEmpty());
  FakeRows two(2);
  two.GetRows(out);
  // U+0002 splits fields and U+0001 splits rows; the empty middle field shows as two U+0002 in a
  // row.
  EXPECT_EQ(U8(out.GetBuffer()), "0\x02\x02" "2\x01" "10\x02\x02" "12");
  two.GetFieldNames(out);
  EXPECT_EQ(U8(out.GetBuffer()), "a\x02" "b\x02" "c");
  EXPECT_EQ(two.FindField(u"B"), 1);
  EXPECT_EQ(two.FindField(u"z"), -1);
  // Row 0 must be current for the next check: c reads 0 * 10 + 2 = 2 there, but 12 on row 1.
  two.MoveFirst();
  EXPECT_EQ(two.GetLong(u"c"), 2);
  EXPECT_EQ(U8(two.GetString(u"b", false)), "");
  EXPECT_EQ(U8(two.GetString(u"z", false)), "");
  VARTYPE vt = 0;
  LONG code = 0;
  EXPECT_FALSE(two.GetFieldType(u"z", vt, code));
}

TEST(CDBRecordset, PumpMessagesDispatchesAtMostFiftyAndLeavesTheQuit) {
  HWND w = CountingWindow();
  ASSERT_NE(w, nullptr);
  g_dispatched = 0;
  // Ten more than one call may dispatch, so the limit shows as a count of 50.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PumpMessages());
  EXPECT_EQ(g_dispatched, 50);
  PostQuitMessage(3);
  EXPECT_FALSE(PumpMessages());  // the ten left go first, then the quit ends the call
  EXPECT_EQ(g_dispatched, 60);
  EXPECT_FALSE(PumpMessages());
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // still queued for the thread's own loop
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  // The exit code given to PostQuitMessage must come through the pump unchanged.
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_TRUE(PumpMessages());  // an empty queue
  DestroyWindow(w);
  DrainQueue();
}

TEST(CDBRecordset, GetRowsServesTheWindowsAndStopsOnQuit) {
  HWND w = CountingWindow();
  ASSERT_NE(w, nullptr);
  g_dispatched = 0;
  ASSERT_TRUE(PostMessageW(w, WM_USER + 1, 0, 0));
  FakeRows all(250);
  CstrBuf out;
  all.GetRows(out);
  EXPECT_EQ(g_dispatched, 1);  // dispatched during the walk
  auto rowsOf = [](const CstrBuf& text) {
    // Separators stand between rows, so the count starts at 1; 249 of them mean 250 rows.
    int rows = 1;
    for (const WCHAR* p = text.GetText(); *p; ++p) rows += *p == 0x0001;
    return rows;
  };
  EXPECT_EQ(rowsOf(out), 250);
  // A quit that comes between the first and the second hundred rows stops the
  // walk at the second; the rows read so far stay.
  QuittingRows quitting(450, 150);
  quitting.GetRows(out);
  EXPECT_EQ(rowsOf(out), 200);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  DestroyWindow(w);
  DrainQueue();
}

TEST(CDBRecordset, FindStatementText) {
  CstrBuf sql;
  // Each condition takes four entries: field, value, opening mark and closing mark. An apostrophe
  // in the value is doubled only where the mark is an apostrophe, so a'b becomes 'a''b' but x'y
  // stays as it is between # marks. Empty marks leave 5 bare.
  const WCHAR* conds[] = {u"name", u"a'b", u"'", u"'", u"n", u"5", u"", u"", u"d", u"x'y", u"#", u"#"};
  ASSERT_TRUE(CDBRecordset::BuildFindSQL(sql, u"t", 3, conds));
  EXPECT_EQ(U8(sql.GetBuffer()), "SELECT * FROM t WHERE name='a''b' and n=5 and d=#x'y#");
  // A count of 1 with no array is refused.
  EXPECT_FALSE(CDBRecordset::BuildFindSQL(sql, u"t", 1, nullptr));
}

}  // namespace
