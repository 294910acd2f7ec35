// The provider's rowsets through their interfaces: column descriptions,
// accessors, fetching, truncation, table rowsets with changes, ownership of
// streams handed in, and schema listings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/com/ComObject.h"
#include "tests/platform/oledb/OleDbTestUtil.h"

namespace {

using vx::ComPtr;

// A stream that hands out fixed bytes and counts its references.
class TestStream : public vx::ComObject<TestStream, ISequentialStream> {
 public:
  explicit TestStream(std::vector<BYTE> b) : m_bytes(std::move(b)) {}
  // Copies what is left, up to cb, and moves m_pos on. S_FALSE means fewer bytes than asked: with
  // {1, 2, 3} a read of 8 gives 3 and S_FALSE, while a read of exactly 3 gives S_OK and the end
  // shows on the next call, with 0 bytes.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* got) override {
    size_t n = std::min<size_t>(cb, m_bytes.size() - m_pos);
    std::memcpy(pv, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (got) *got = static_cast<ULONG>(n);
    return n == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> m_bytes;
  // Moves forward and is never set back, so the bytes can be read once per stream object.
  size_t m_pos = 0;
};

// A row buffer of fixed 64-byte slots: length, status, value.
struct Row {
  // Bind lays out its offsets with the same stride. The value starts 8 bytes in, so a binding's
  // cbMaxLen may be at most 64 - 8 = 56 bytes before it runs into the next slot.
  static constexpr size_t kSlot = 64;
  std::vector<BYTE> bytes;
  // The zero fill matters when a row is handed to InsertRow: status 0 is DBSTATUS_S_OK, so a slot
  // counts as holding a value without its status being set.
  explicit Row(size_t columns) : bytes(columns * kSlot, 0) {}
  BYTE* Value(size_t i) { return bytes.data() + i * kSlot + 8; }
  DWORD& Status(size_t i) { return *reinterpret_cast<DWORD*>(bytes.data() + i * kSlot + 4); }
  ULONG& Length(size_t i) { return *reinterpret_cast<ULONG*>(bytes.data() + i * kSlot); }
};

// Ordinals are the rowset's column numbers, slots count from 0 in the Row buffer. Slot 1 gets its
// length at 64, its status at 68 and its value at 72, which must stay in step with Row's
// accessors. max is in bytes and, for text, includes the terminator.
DBBINDING Bind(DBORDINAL ordinal, size_t slot, DBTYPE type, DBLENGTH max, DBOBJECT* object = nullptr) {
  // Zeroing covers the members not set below, among them dwMemOwner, where 0 stands for memory
  // owned by the client.
  DBBINDING b{};
  b.iOrdinal = ordinal;
  b.obLength = static_cast<DBBYTEOFFSET>(slot * Row::kSlot);
  b.obStatus = b.obLength + 4;
  b.obValue = b.obLength + 8;
  b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
  b.wType = type;
  b.cbMaxLen = max;
  // Just the pointer is stored, so the caller's DBOBJECT has to be alive when CreateAccessor reads
  // the binding.
  b.pObject = object;
  return b;
}

// Gives a test its own database, named after the test, and one session on it, so tables made in
// one test are not met by another.
class RowsetTest : public oledbtest::ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    db = Utf8ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ds = CreateDb(db);
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the session
    // without checking the data source.
    ASSERT_TRUE(ds);
    session = Session<IUnknown>(ds.Get(), IID_IUnknown);
  }

  // Runs one statement in a fresh command and hands back its rowset. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value; the local reference to the command
  // is gone on return, so the rowset has to live on without it.
  ComPtr<IRowset> Query(const char16_t* sql) {
    auto factory = As<IDBCreateCommand>(session.Get(), IID_IDBCreateCommand);
    ComPtr<ICommandText> cmd;
    EXPECT_EQ(factory->CreateCommand(nullptr, IID_ICommandText, reinterpret_cast<IUnknown**>(cmd.Put())), S_OK);
    cmd->SetCommandText(DBGUID_DEFAULT, sql);
    ComPtr<IRowset> rs;
    EXPECT_EQ(cmd->Execute(nullptr, IID_IRowset, nullptr, nullptr, reinterpret_cast<IUnknown**>(rs.Put())), S_OK);
    return rs;
  }

  // Opens a table directly, without SQL. The result is returned and not checked here because some
  // tests want the call to fail. The name goes in as it is, without SQL quoting.
  HRESULT OpenTable(const char16_t* name, bool change, ComPtr<IRowset>& out) {
    auto opener = As<IOpenRowset>(session.Get(), IID_IOpenRowset);
    DBID id{};
    id.eKind = DBKIND_NAME;
    id.uName.pwszName = const_cast<LPOLESTR>(name);
    DBPROP p{};
    // Asks for IRowsetChange explicitly either way, so the read-only case is a stated
    // VARIANT_FALSE and not a default.
    p.dwPropertyID = DBPROP_IROWSETCHANGE;
    p.vValue.vt = VT_BOOL;
    p.vValue.boolVal = change ? VARIANT_TRUE : VARIANT_FALSE;
    DBPROPSET set{&p, 1, DBPROPSET_ROWSET};
    return opener->OpenRowset(nullptr, &id, nullptr, IID_IRowset, 1, &set, reinterpret_cast<IUnknown**>(out.Put()));
  }

  std::u16string db;
  ComPtr<IDBInitialize> ds;
  // Declared after ds, so it is destroyed first and the session is let go before its data source.
  ComPtr<IUnknown> session;
};

}  // namespace

TEST_F(RowsetTest, ColumnsDescribeTheDeclaredTypes) {
  ASSERT_EQ(Run(session.Get(), u"CREATE TABLE t (a int, b nvarchar(12), c ntext, d numeric(7,3), e image, "
                               u"f datetime, g bit, h float)"),
            S_OK);
  auto rs = Query(u"SELECT * FROM t");
  ASSERT_TRUE(rs);
  auto info = As<IColumnsInfo>(rs.Get(), IID_IColumnsInfo);
  DBORDINAL n = 0;
  DBCOLUMNINFO* cols = nullptr;
  OLECHAR* names = nullptr;
  ASSERT_EQ(info->GetColumnInfo(&n, &cols, &names), S_OK);
  struct Want {
    const char* name;
    DBTYPE type;
    // Characters for text, bytes otherwise: nvarchar(12) gives 12, not 24. A numeric takes 19
    // bytes (precision, scale and sign plus a 16-byte number), a timestamp 16 (six 2-byte fields
    // plus a 4-byte fraction).
    DBLENGTH size;
    bool isLong;
    // 0xFF is expected where no precision or scale is given; in this table just numeric(7,3) has
    // real numbers, 7 and 3.
    BYTE precision, scale;
  } want[] = {{"a", DBTYPE_I4, 4, false, 0xFF, 0xFF},       {"b", DBTYPE_WSTR, 12, false, 0xFF, 0xFF},
              {"c", DBTYPE_WSTR, 0x7FFFFFFF, true, 0xFF, 0xFF}, {"d", DBTYPE_NUMERIC, 19, false, 7, 3},
              {"e", DBTYPE_BYTES, 0x7FFFFFFF, true, 0xFF, 0xFF}, {"f", DBTYPE_DBTIMESTAMP, 16, false, 0xFF, 0xFF},
              {"g", DBTYPE_BOOL, 2, false, 0xFF, 0xFF},       {"h", DBTYPE_R8, 8, false, 0xFF, 0xFF}};
  // Fatal, because the loop below uses n to index want.
  ASSERT_EQ(n, std::size(want));
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(Utf16ToUtf8(cols[i].pwszName), want[i].name);
    EXPECT_EQ(cols[i].iOrdinal, i + 1);  // no bookmark in a statement's rows
    EXPECT_EQ(cols[i].wType, want[i].type);
    EXPECT_EQ(cols[i].ulColumnSize, want[i].size);
    EXPECT_EQ((cols[i].dwFlags & DBCOLUMNFLAGS_ISLONG) != 0, want[i].isLong);
    EXPECT_EQ(cols[i].bPrecision, want[i].precision);
    EXPECT_EQ(cols[i].bScale, want[i].scale);
  }
  // The two blocks are the caller's to free. The names block has to last until here, since
  // pwszName in the column entries points into it.
  CoTaskMemFree(cols);
  CoTaskMemFree(names);
}

TEST_F(RowsetTest, FetchesForwardAndConvertsIntoBindings) {
  ASSERT_EQ(Run(session.Get(), u"CREATE TABLE t (k int, s nvarchar(20))"), S_OK);
  ASSERT_EQ(Run(session.Get(), u"INSERT INTO t VALUES (1, 'abcdef'), (2, NULL), (3, 'x')"), S_OK);
  auto rs = Query(u"SELECT k, s FROM t ORDER BY k");
  auto acc = As<IAccessor>(rs.Get(), IID_IAccessor);
  // A text slot of 4 bytes holds one character and the terminator.
  DBBINDING b[] = {Bind(1, 0, DBTYPE_I4, 4), Bind(2, 1, DBTYPE_WSTR, 4)};
  HACCESSOR h = 0;
  DBBINDSTATUS st[2];
  ASSERT_EQ(acc->CreateAccessor(DBACCESSOR_ROWDATA, 2, b, 0, &h, st), S_OK);

  HROW* rows = nullptr;  // the provider allocates the array
  DBCOUNTITEM got = 0;
  // Asks for two of the three rows, so the end is not reached and the result is plain S_OK.
  ASSERT_EQ(rs->GetNextRows(0, 0, 2, &got, &rows), S_OK);
  ASSERT_EQ(got, 2u);
  Row row(2);
  ASSERT_EQ(rs->GetData(rows[0], h, row.bytes.data()), S_OK);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(row.Value(0)), 1);
  EXPECT_EQ(row.Status(1), DBSTATUS_S_TRUNCATED);
  // Six UTF-16 units of 2 bytes make 12, without the terminator. The caller learns from it how
  // large a buffer the full text needs, although just 4 bytes were written.
  EXPECT_EQ(row.Length(1), 12u);  // the whole value's length
  // Building the string from a bare pointer relies on the terminator being there even in a
  // truncated value.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(row.Value(1))), u"a");
  ASSERT_EQ(rs->GetData(rows[1], h, row.bytes.data()), S_OK);
  // The row buffer is used again from the first row, so the status and not the value bytes tells
  // that this column is NULL.
  EXPECT_EQ(row.Status(1), DBSTATUS_S_ISNULL);
  // Handles and array are given back separately: ReleaseRows ends the use of the rows,
  // CoTaskMemFree frees the array the provider allocated.
  EXPECT_EQ(rs->ReleaseRows(2, rows, nullptr, nullptr, nullptr), S_OK);
  CoTaskMemFree(rows);

  // A non-null array pointer makes the provider fill the caller's storage, so there is nothing to
  // free for these fetches.
  HROW one = 0, *pone = &one;
  EXPECT_EQ(rs->GetNextRows(0, 0, 2, &got, &pone), DB_S_ENDOFROWSET);
  EXPECT_EQ(got, 1u);
  // Reading on at the end is no error: the same success code comes back with a count of 0.
  EXPECT_EQ(rs->GetNextRows(0, 0, 1, &got, &pone), DB_S_ENDOFROWSET);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(rs->GetNextRows(0, -1, 1, &got, &pone), E_INVALIDARG);  // forward only
  ASSERT_EQ(rs->RestartPosition(0), S_OK);
  // After the restart the skip passes k = 1 and k = 2, so the row fetched is k = 3.
  ASSERT_EQ(rs->GetNextRows(0, 2, 1, &got, &pone), S_OK);  // skip two
  ASSERT_EQ(rs->GetData(one, h, row.bytes.data()), S_OK);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(row.Value(0)), 3);

  // Handles that were never given out.
  EXPECT_EQ(rs->GetData(one, h + 9, row.bytes.data()), DB_E_BADACCESSORHANDLE);
  EXPECT_EQ(rs->GetData(99, h, row.bytes.data()), DB_E_BADROWHANDLE);
  EXPECT_EQ(acc->ReleaseAccessor(h, nullptr), S_OK);
  EXPECT_EQ(acc->ReleaseAccessor(h, nullptr), DB_E_BADACCESSORHANDLE);
}

// CreateAccessor judges the bindings one by one and reports through the status array, but makes no
// accessor unless they all fit.
TEST_F(RowsetTest, AccessorsRefuseBindingsThatDoNotFit) {
  ASSERT_EQ(Run(session.Get(), u"CREATE TABLE t (k int, e image)"), S_OK);
  auto rs = Query(u"SELECT k, e FROM t");
  auto acc = As<IAccessor>(rs.Get(), IID_IAccessor);
  DBOBJECT stream{STGM_READ, IID_ISequentialStream};
  DBBINDING b[] = {Bind(3, 0, DBTYPE_I4, 4),                     // no such column
                   Bind(1, 1, DBTYPE_WSTR, 8),                   // not the column's type
                   Bind(2, 2, DBTYPE_BYTES, 100),                // a long value needs a stream
                   Bind(2, 3, DBTYPE_IUNKNOWN, 8, &stream)};     // fine
  DBBINDSTATUS st[4];
  // Starts non-zero so that the check for 0 shows the failed call cleared it.
  HACCESSOR h = 7;
  EXPECT_EQ(acc->CreateAccessor(DBACCESSOR_ROWDATA, 4, b, 0, &h, st), DB_E_ERRORSOCCURRED);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(st[0], DBBINDSTATUS_BADORDINAL);
  EXPECT_EQ(st[1], DBBINDSTATUS_UNSUPPORTEDCONVERSION);
  EXPECT_EQ(st[2], DBBINDSTATUS_UNSUPPORTEDCONVERSION);
  // A good binding is still reported as OK although the call as a whole failed.
  EXPECT_EQ(st[3], DBBINDSTATUS_OK);
}

TEST_F(RowsetTest, TableRowsetsChangeOnlyWhenAskedTo) {
  // The name holds one quote, doubled here as SQL demands. OpenRowset is given the plain form
  // we"ird, so it must cope with the quote itself.
  ASSERT_EQ(Run(session.Get(), u"CREATE TABLE \"we\"\"ird\" (k int, e image)"), S_OK);
  ASSERT_EQ(Run(session.Get(), u"INSERT INTO \"we\"\"ird\" VALUES (1, NULL)"), S_OK);
  ComPtr<IRowset> ro;
  ASSERT_EQ(OpenTable(u"we\"ird", false, ro), S_OK);
  auto info = As<IColumnsInfo>(ro.Get(), IID_IColumnsInfo);
  DBORDINAL n = 0;
  DBCOLUMNINFO* cols = nullptr;
  OLECHAR* names = nullptr;
  ASSERT_EQ(info->GetColumnInfo(&n, &cols, &names), S_OK);
  // The bookmark plus k and e. It takes ordinal 0, so the table's own columns keep 1 and 2 and the
  // bindings below match them.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(cols[0].iOrdinal, 0u);
  EXPECT_TRUE(cols[0].dwFlags & DBCOLUMNFLAGS_ISBOOKMARK);
  EXPECT_EQ(cols[1].iOrdinal, 1u);
  CoTaskMemFree(cols);
  CoTaskMemFree(names);

  // A read-only rowset refuses changes and still takes over a stream handed in.
  auto change = As<IRowsetChange>(ro.Get(), IID_IRowsetChange);
  auto acc = As<IAccessor>(ro.Get(), IID_IAccessor);
  // STGM_WRITE here, where the binding for fetching an image in the other test asked for
  // STGM_READ.
  DBOBJECT write{STGM_WRITE, IID_ISequentialStream};
  DBBINDING b[] = {Bind(1, 0, DBTYPE_I4, 4), Bind(2, 1, DBTYPE_IUNKNOWN, 8, &write)};
  HACCESSOR h = 0;
  ASSERT_EQ(acc->CreateAccessor(DBACCESSOR_ROWDATA, 2, b, 0, &h, nullptr), S_OK);
  auto* s = new TestStream({1, 2, 3});  // made with the test's own reference
  s->AddRef();                          // the one handed in
  Row row(2);
  *reinterpret_cast<int32_t*>(row.Value(0)) = 5;
  *reinterpret_cast<IUnknown**>(row.Value(1)) = s->GetUnknown();
  EXPECT_EQ(change->InsertRow(0, h, row.bytes.data(), nullptr), DB_E_NOTSUPPORTED);
  // Two references before the call, one after: the one handed in was released even though the
  // insert was refused.
  EXPECT_EQ(s->RefCount(), 1u);
  EXPECT_EQ(oledbtest::CountRows(Host(db), "\"we\"\"ird\""), 1);

  // A changeable one inserts, reads the stream, and releases it.
  ComPtr<IRowset> rw;
  ASSERT_EQ(OpenTable(u"we\"ird", true, rw), S_OK);
  auto change2 = As<IRowsetChange>(rw.Get(), IID_IRowsetChange);
  auto acc2 = As<IAccessor>(rw.Get(), IID_IAccessor);
  // Accessors belong to the rowset that made them, so the same bindings are registered again and h
  // now holds the handle for rw.
  ASSERT_EQ(acc2->CreateAccessor(DBACCESSOR_ROWDATA, 2, b, 0, &h, nullptr), S_OK);
  // The refused insert used up the earlier handed-in reference; a new one is needed for this call.
  s->AddRef();
  *reinterpret_cast<IUnknown**>(row.Value(1)) = s->GetUnknown();
  HROW added = 0;
  ASSERT_EQ(change2->InsertRow(0, h, row.bytes.data(), &added), S_OK);
  EXPECT_NE(added, 0u);
  EXPECT_EQ(s->RefCount(), 1u);
  s->Release();
  EXPECT_EQ(oledbtest::CountRows(Host(db), "\"we\"\"ird\""), 2);
  ASSERT_EQ(change2->DeleteRows(0, 1, &added, nullptr), S_OK);
  // The row is already gone, so the second delete fails through the error code for failed rows and
  // must not touch another row, as the count below confirms.
  EXPECT_EQ(change2->DeleteRows(0, 1, &added, nullptr), DB_E_ERRORSOCCURRED);
  EXPECT_EQ(oledbtest::CountRows(Host(db), "\"we\"\"ird\""), 1);
}

TEST_F(RowsetTest, OpenRowsetFailures) {
  auto opener = As<IOpenRowset>(session.Get(), IID_IOpenRowset);
  IUnknown* out = reinterpret_cast<IUnknown*>(1);
  // A missing table ID is an argument error, distinct from the DB_E_NOTABLE for a name that
  // matches nothing.
  EXPECT_EQ(opener->OpenRowset(nullptr, nullptr, nullptr, IID_IRowset, 0, nullptr, &out), E_INVALIDARG);
  ComPtr<IRowset> none;
  EXPECT_EQ(OpenTable(u"missing", false, none), DB_E_NOTABLE);
  auto errors = oledbtest::TakeErrors();
  // One error record is expected after both failing calls, and its text has to name the table that
  // was looked for.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(oledbtest::Contains(errors[0], u"missing"));
  EXPECT_EQ(OpenTable(u"", false, none), DB_E_NOTABLE);
}

TEST_F(RowsetTest, SchemaRowsetsListWhatTheFileHolds) {
  ASSERT_EQ(Run(session.Get(), u"CREATE TABLE t (k int)"), S_OK);
  auto schemas = As<IDBSchemaRowset>(session.Get(), IID_IDBSchemaRowset);
  IUnknown* out = nullptr;
  EXPECT_EQ(schemas->GetRowset(nullptr, IID_NULL, 0, nullptr, IID_IRowset, 0, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  // Restrictions go by position, the third being the table name. The first two stay VT_EMPTY,
  // which restricts nothing.
  VARIANT r[3];
  for (auto& v : r) VariantInit(&v);
  r[2].vt = VT_BSTR;
  r[2].bstrVal = SysAllocString(u"T");  // table names match without regard to case
  ComPtr<IRowset> rs;
  ASSERT_EQ(schemas->GetRowset(nullptr, DBSCHEMA_TABLES, 3, r, IID_IRowset, 0, nullptr,
                               reinterpret_cast<IUnknown**>(rs.Put())),
            S_OK);
  // Frees the string before a row is fetched, so the rowset may not depend on the caller's copy.
  VariantClear(&r[2]);
  HROW row = 0, *prow = &row;
  DBCOUNTITEM got = 0;
  // Asking for two and getting one with the end code shows that t is the sole match.
  EXPECT_EQ(rs->GetNextRows(0, 0, 2, &got, &prow), DB_S_ENDOFROWSET);
  EXPECT_EQ(got, 1u);
}
