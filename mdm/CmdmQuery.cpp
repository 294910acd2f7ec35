// The read-only commands: a query (1), a folder listing (2), the active
// profile (3), the data source's tables and columns (5), the application
// database's release (6), the error log (13) and one application object (14).
#include <vector>

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "common/VarArgs.h"
#include "data/CDBConnRecord.h"
#include "mdm/CmdmSession.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/DateFormat.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Locale.h"

namespace {

// Used when the request's limit is zero or negative; a request that leaves the limit out reads as
// 0 and so gets it too.
constexpr LONG kDefaultRowLimit = 1000;
constexpr VARTYPE kBinaryArray = VT_ARRAY | VT_UI1;

// One value of a query row as the reply carries it.
void ValueText(const VARIANT& value, bool binary, CstrBuf& out) {
  out.Empty();
  if (binary) {
    // The bytes themselves are not sent, only a marker. Empty, null, error and a zero-length array
    // count as none; any other value in a binary column counts as present.
    const bool none = value.vt == VT_EMPTY || value.vt == VT_NULL || value.vt == VT_ERROR ||
                      ((value.vt & VT_ARRAY) && (!value.parray || SafeArrayCount(value.parray) == 0));
    out.SetText(none ? u"<NULL Binary Data>" : u"<Binary Data>");
    return;
  }
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return;
  VARIANT text;
  VariantInit(&text);
  // VARIANT_ALPHABOOL turns a boolean into a word instead of -1 or 0. A value that cannot be
  // converted leaves out empty, just as a null does.
  if (SUCCEEDED(VariantChangeTypeEx(&text, &value, 0, VARIANT_ALPHABOOL, VT_BSTR)) && text.bstrVal)
    out.SetText(text.bstrVal);
  VariantClear(&text);
}

// "<short date> <time>" of a file time, without a time-zone change.
void StampText(const FILETIME& time, CstrBuf& out) {
  SYSTEMTIME st{};
  // One character longer than the size passed below and zeroed, so each part stays terminated and
  // is simply empty if its formatting fails.
  WCHAR date[101] = {}, clock[101] = {};
  out.Empty();
  if (!FileTimeToSystemTime(&time, &st)) return;
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, 100);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, clock, 100);
  out.SetText(date);
  out.AppendChar(u' ');
  out.Append(clock);
}

// Whether the statement's first word (after blanks and comments) is one that
// attaches a database file: ATTACH, or VACUUM (whose INTO form attaches its
// target). A query reads; it names no other file.
bool AttachesFile(const WCHAR* sql) {
  const WCHAR* p = sql;
  for (;;) {
    while (*p == u' ' || *p == u'\t' || *p == u'\r' || *p == u'\n') ++p;
    if (p[0] == u'-' && p[1] == u'-') {
      while (*p && *p != u'\n') ++p;
    } else if (p[0] == u'/' && p[1] == u'*') {
      // A block comment that is never closed runs to the end of the text; p then stands on the
      // terminator and the loop ends.
      const WCHAR* end = WStrStr(p + 2, u"*/");
      p = end ? end + 2 : p + WStrLen(p);
    } else {
      break;
    }
  }
  for (const WCHAR* word : {u"attach", u"vacuum"}) {
    const size_t n = WStrLen(word);
    // The character after the word decides: "ATTACH DATABASE" gives a blank and matches, while
    // "attachments" gives 'm' and "vacuum_log" gives '_', which only continue a longer name. The
    // 'a' stands in when the word itself differs, so the test below fails. OR with 0x20 folds
    // capitals to small letters.
    const WCHAR next = WStrNCmpI(p, word, n) == 0 ? p[n] : u'a';
    if (!(next == u'_' || (next >= u'0' && next <= u'9') || ((next | 0x20) >= u'a' && (next | 0x20) <= u'z')))
      return true;
  }
  return false;
}

}  // namespace

// The success reply holds the column count, the column names, then the values as texts, row after
// row. No row count is sent: the reader goes on until the reply ends. Everything is gathered in a
// local buffer first, so an error halfway drops the partial rows and sends only its message.
bool CmdmSession::RunQuery(MdmRequest& in, SAFEARRAY** reply) {
  CstrBuf sql;
  if (!in.ReadText(sql)) return BadRequest(reply);
  LONG limit = in.ReadInt();
  if (sql.IsEmpty()) return ErrorReply(false, u"SQL statement not specified", reply);
  if (limit <= 0) limit = kDefaultRowLimit;  // a negative limit is no wish for more
  // Needed for both targets, since the data source's connection record is itself stored in the
  // application database.
  if (!OpenAppDatabase(false, reply)) return false;
  // A leading 0 picks the application database: "0select 1" runs "select 1" there. The borrowed
  // mark keeps ReleaseObjects from deleting a connection that m_AppDb owns.
  if (sql.GetText()[0] == u'0') {
    sql.Delete(0, 1);
    m_pConn = m_AppDb.GetConnection();
    m_bBorrowed = 1;
  } else if (!OpenDataSource(false, reply)) {
    return false;
  }
  // Command 1 reads: the connection refuses any statement that would change
  // a database before it changes anything, and no other file is attached. A
  // source that cannot be held to reading runs nothing.
  if (AttachesFile(sql.GetText()))
    return ErrorReply(false, u"SQL statement failed - not authorized: a query attaches no database", reply);
  if (m_pConn && !m_pConn->Execute(u"pragma query_only = 1"))
    return ErrorReply(false, u"SQL statement refused - the data source cannot be limited to reading", reply);
  // A null connection passes the checks above and is reported here as a missing recordset.
  m_pRecordset.reset(m_pConn ? m_pConn->CreateRecordset() : nullptr);
  if (!m_pRecordset) return ErrorReply(false, u"Unable to initialize recordset object", reply);
  if (!m_pRecordset->Open(m_pConn, sql.GetText(), 3, 1, -1)) {
    CstrBuf message(u"SQL statement failed - ");
    // The reason is taken into a local buffer now, because ErrorReply releases the connection
    // before it writes the message.
    CstrBuf why = ConnectionError();
    message.Append(why.IsEmpty() ? u"please check your syntax" : why.GetText());
    return ErrorReply(false, message.GetText(), reply);
  }
  CbyteBuf out;
  BeginReply(out);
  const LONG n = m_pRecordset->GetFieldCount();
  out.WriteShort(n);
  std::vector<bool> binary(static_cast<size_t>(n > 0 ? n : 0));
  for (LONG i = 0; i < n; ++i) {
    const WCHAR* name = m_pRecordset->GetFieldName(i);
    if (!name || !*name) {
      CstrBuf message;
      // One column without a name fails the whole query; positions in the message count from 0.
      message.Format(u"Error processing recordset columns at position %d", static_cast<int>(i));
      return ErrorReply(false, message.GetText(), reply);
    }
    out.WriteString(name);
    VARTYPE vt = VT_EMPTY;
    LONG code = 0;
    m_pRecordset->GetFieldType(i, vt, code);
    // Settled by column and not by value: a null in a binary column has no array type of its own,
    // yet must still read as binary null.
    binary[static_cast<size_t>(i)] = vt == 65 || vt == kBinaryArray;
  }
  CstrBuf text;
  // With a limit of 2 and five rows, rows 0 and 1 are sent. The reply does not tell that the limit
  // ended it.
  for (LONG row = 0; row < limit && !m_pRecordset->IsEOF(); ++row, m_pRecordset->MoveNext()) {
    for (LONG i = 0; i < n; ++i) {
      VARIANT value;
      VariantInit(&value);
      if (!m_pRecordset->GetValue(i, &value, true)) {
        VariantClear(&value);
        CstrBuf message;
        // Row and column both count from 0 here.
        message.Format(u"Error processing recordset value at row %d, column %d", static_cast<int>(row),
                       static_cast<int>(i));
        return ErrorReply(false, message.GetText(), reply);
      }
      ValueText(value, binary[static_cast<size_t>(i)], text);
      VariantClear(&value);
      out.WriteString(text.GetText());
    }
  }
  // A step that failed ends the walk as the last row would: the rows before it are no answer.
  if (m_pRecordset->HasFailed()) {
    CstrBuf message(u"SQL statement failed - ");
    message.Append(m_pRecordset->GetErrorText());
    return ErrorReply(false, message.GetText(), reply);
  }
  return SendReply(out, reply);
}

// The reply holds the search pattern, a 4-byte entry count and the entries. Each entry is a folder
// flag and a name; only files add a size and a last-access stamp, so a reader must look at the
// flag to know where the next entry starts.
bool CmdmSession::ListDirectory(MdmRequest& in, SAFEARRAY** reply) {
  CstrBuf folder, pattern;
  if (!in.ReadText(folder)) return BadRequest(reply);
  pattern.BuildPath(false, folder.GetText(), u"*");
  WIN32_FIND_DATAW entry{};
  HANDLE find = FindFirstFileW(pattern.GetText(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // Read at once, before another call can replace the thread's error code.
    const DWORD error = GetLastError();
    // A folder that exists and holds nothing lists no entries.
    if (error != ERROR_FILE_NOT_FOUND) {
      CstrBuf message(u"Error reading file system at ");
      message.Append(pattern.GetText());
      message.Append(u"; error reported is ");
      message.AppendInt(static_cast<LONG>(error));
      return ErrorReply(false, message.GetText(), reply);
    }
  }
  CbyteBuf out;
  BeginReply(out);
  out.WriteString(pattern.GetText());
  // The number of entries is known only after the walk, so its place is kept and a zero written
  // there for now.
  const LONG countAt = out.GetLength();
  out.WriteLong(0);
  LONG count = 0;
  CstrBuf stamp;
  // For an empty folder the handle is invalid: the loop and FindClose are both skipped and the
  // count stays 0.
  for (bool more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &entry)) {
    const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Leaves out "." and "..", and with them each folder whose name starts with a dot, such as
    // ".cache". A file named like that is still listed.
    if (isFolder && entry.cFileName[0] == u'.') continue;
    out.WriteBool(isFolder ? 1 : 0);
    out.WriteString(entry.cFileName);
    if (!isFolder) {
      out.WriteLong(static_cast<LONG>(entry.nFileSizeLow));
      StampText(entry.ftLastAccessTime, stamp);
      out.WriteString(stamp.GetText());
    }
    ++count;
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  // Fills in the placeholder with the same 4-byte width that WriteLong gave it.
  out.PutIntAt(countAt, count, 4);
  return SendReply(out, reply);
}

// The profile is an ordinary stored object with a fixed name; its record text goes out unparsed.
bool CmdmSession::GetActiveProfile(MdmRequest&, SAFEARRAY** reply) {
  if (!OpenAppDatabase(false, reply)) return false;
  CstrBuf record;
  if (!m_AppDb.ReadObject(false, kObjSysFile, u"ActiveProfile", &record, nullptr, nullptr, nullptr))
    return ErrorReply(false, u"Active profile not found", reply);
  CbyteBuf out;
  BeginReply(out);
  out.WriteString(record.GetText());
  return SendReply(out, reply);
}

// The reply holds the number of tables, then for each table its name, a 4-byte column count and,
// per column, name, type and maximum length.
bool CmdmSession::GetSchema(MdmRequest&, SAFEARRAY** reply) {
  // The order matters, as OpenDataSource reads its record from the database opened first.
  // Whichever of the two fails has already written the error reply.
  if (!OpenAppDatabase(false, reply) || !OpenDataSource(true, reply)) return false;
  m_pSchema.reset(m_pConn->CreateSchema());
  if (!m_pSchema) return ErrorReply(false, u"Unable to initialize schema object", reply);
  if (!m_pSchema->Open(m_pConn, kSchemaTables, 0, nullptr)) {
    CstrBuf message(u"Open schema failed - ");
    CstrBuf why = ConnectionError();
    message.Append(why.IsEmpty() ? u"unknown error" : why.GetText());
    return ErrorReply(false, message.GetText(), reply);
  }
  // All table names are collected before any columns are read, because the one schema object is
  // closed and opened again for each table's columns.
  std::vector<std::u16string> tables;
  CstrBuf schema, name, type, description;
  while (m_pSchema->GetTables(schema, name, type, description)) tables.emplace_back(name.GetText());
  m_pSchema->Close();
  CbyteBuf out;
  BeginReply(out);
  out.WriteShort(static_cast<int>(tables.size()));
  for (const auto& table : tables) {
    out.WriteString(table.c_str());
    const LONG countAt = out.GetLength();
    out.WriteLong(0);
    LONG count = 0;
    // The first two restrictions are left open; the third limits the columns to this table.
    const WCHAR* restrictions[] = {nullptr, nullptr, table.c_str()};
    // A table whose columns cannot be opened keeps its place in the reply with a count of 0, so
    // the table count written above still holds.
    if (m_pSchema->Open(m_pConn, kSchemaColumns, 3, restrictions)) {
      LONG dataType = 0, dataType2 = 0, maxLength = 0, precision = 0, scale = 0, nullable = 0, flags = 0;
      while (m_pSchema->GetColumns(name, description, dataType, dataType2, maxLength, precision, scale, nullable,
                                   flags)) {
        out.WriteString(name.GetText());
        out.WriteShort(dataType);
        out.WriteShort(maxLength);
        ++count;
      }
      m_pSchema->Close();
    }
    out.PutIntAt(countAt, count, 4);
  }
  return SendReply(out, reply);
}

bool CmdmSession::GetReleaseNumber(MdmRequest&, SAFEARRAY** reply) {
  if (!OpenAppDatabase(false, reply)) return false;
  CbyteBuf out;
  BeginReply(out);
  // Uses the application database's connection directly and leaves m_pConn null, so there is
  // nothing to mark as borrowed.
  out.WriteLong(m_AppDb.GetDatabaseVersion(m_AppDb.GetConnection()));
  return SendReply(out, reply);
}

bool CmdmSession::GetErrorLog(MdmRequest&, SAFEARRAY** reply) {
  CstrBuf path;
  CmIPC::ErrorLogPath(path);
  CioFile file;
  CbyteBuf log;
  // Leaves without a reply. Dispatch adds none either, since no exception has filled m_strError.
  if (!file.Open(path.GetText(), 3) || !file.ReadToBuffer(log, 0, false)) return false;
  file.Close();
  // A log past the cap goes out as its newest whole entries, led by a record
  // that says how much was left out, so a reply stays of a size one request
  // can carry and the server still reads nothing but log entries.
  LONG from = 0;
  if (log.GetLength() > kMaxErrorLogBytes) {
    CbyteBuf record;
    log.SetReadPos(0);
    // Drops whole entries from the front until the rest fits. With 100-byte entries and a log of
    // 1048800 bytes the cap of 1048576 is met after three: 200 dropped leaves 1048600, 300 leaves
    // 1048500, so from becomes 300. The entries read into record are discarded.
    while (log.GetLength() - log.GetReadPos() > kMaxErrorLogBytes) {
      if (!CmIPC::NextEntry(log, record)) {
        log.SetReadPos(log.GetLength() - kMaxErrorLogBytes);  // a damaged entry: cut by bytes
        break;
      }
    }
    from = log.GetReadPos();
  }
  CbyteBuf out;
  BeginReply(out);
  // Nothing was dropped, so the log goes out unchanged and without a notice.
  if (from == 0) {
    out.WriteBlock(log.GetBuffer(), log.GetLength());
    return SendReply(out, reply);
  }
  CmErrorInfo notice;
  CstrBuf text;
  text.Format(u"The error log holds %d bytes; the oldest %d are left out of this reply.",
              static_cast<int>(log.GetLength()), static_cast<int>(from));
  notice.AddDescription(text.GetText());
  CbyteBuf entry;
  LONG date = 0, time = 0;
  CmIPC::LocalStamp(date, time);
  CmIPC::BuildErrorRecord(notice, date, time, entry);
  // The notice and the kept bytes share one block, as the whole log does above, so the reader
  // finds the same shape whether the log was cut or not. The notice comes on top of the cap.
  out.BeginBlock();
  out.WriteBufBlock(entry);
  out.WriteRaw(log.GetBuffer() + from, log.GetLength() - from);
  out.EndBlock();
  return SendReply(out, reply);
}

bool CmdmSession::ReadAppObject(MdmRequest& in, SAFEARRAY** reply) {
  // Must be read before the id, following the order in the request. Missing fields do not fail
  // here: they read as kind 0 and an empty id, and the lookup then decides.
  const BYTE kind = in.ReadByte();
  CstrBuf id;
  if (!in.ReadText(id)) return BadRequest(reply);
  if (!OpenAppDatabase(false, reply)) return false;
  CstrBuf record;
  if (!m_AppDb.ReadObject(false, kind, id.GetText(), &record, nullptr, nullptr, nullptr))
    return ErrorReply(false, u"Failed to read requested item", reply);
  CbyteBuf out;
  BeginReply(out);
  out.WriteString(record.GetText());
  return SendReply(out, reply);
}
