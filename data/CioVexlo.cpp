// The application database file: opening and its checks, creation, the
// system-root values, the table schema, reconnection and error reporting.
#include "data/CioVexlo.h"

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>

#include "common/Check.h"
#include "common/CioFile.h"
#include "common/CmIPC.h"
#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "platform/com/Bstr.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Path.h"

namespace {

// Opens, creates and reopens one application database and reads and writes the values in its
// SysRoot table. Connect keeps the connection record and hands over to OpenDatabase, which checks
// the file, sets the keys and collects the flags. EnsureOpen later probes that connection and,
// through ReconnectOnError, runs OpenDatabase again from the kept record. MakeDatabase takes its
// own route and builds the tables from the descriptions below. These paths share m_pConn,
// m_strRecord and m_dwFlags, and Close wipes the flags, so a failure flag has to be set after
// Close.
constexpr const WCHAR* kVexlo = u"Vexlo";

// Column pieces of the DDL. The last piece of a table ends in ")" in place of ", ".
enum Col { kName, kLink, kGroup, kObjType, kObjTable, kRecord, kXml, kBin, kVba, kCrc, kVersion, kAltId, kEnd };

// The %...% words stand for column types that differ by engine. ExpandTypeMacros must replace them
// before a statement is executed, as MakeDatabase and UpgradeSchema do.
const WCHAR* ColumnPiece(Col c) {
  switch (c) {
    case kName: return u"Name %nvarchar%(255)";
    case kLink: return u"Link %nvarchar%(255)";
    case kGroup: return u"ProjectGroup %nvarchar%(255)";
    case kObjType: return u"ObjType int";
    case kObjTable: return u"ObjTable int";
    case kRecord: return u"Record %ntext%";
    case kXml: return u"XMLData %ntext%";
    case kBin: return u"BinObj %image%";
    case kVba: return u"VBA %ntext%";
    case kCrc: return u"CRC32 int";
    case kVersion: return u"Version int";
    case kAltId: return u"AltId int";
    default: return u"";
  }
}

// A table is described either by own, whose last text carries its own closing bracket, or by cols,
// where BuildTableDDL adds the separators and the bracket. The unused one is left as null or as a
// lone kEnd.
struct TableDef {
  const WCHAR* name;
  const WCHAR* head;
  const WCHAR* id;
  // Pieces of the first tables that are not the shared column pieces.
  const WCHAR* own[3];
  // Must contain kEnd, as BuildTableDDL stops at nothing else. Slots left out of a row are zero,
  // which is kName and not an end mark. VxScreens fills all 11 places with ten columns and kEnd,
  // so a longer table needs a larger array.
  Col cols[11];
};

constexpr const WCHAR* kIdPiece = u"Id %nvarchar%(255) not null primary key, ";

// A row's position is its table kind, used directly as the index: SysFile is 4, VxMacros 9 and
// VxScreens 13, as in CioDataEnv. A row inserted in the middle would shift every kind after it.
const TableDef kTables[kObjKindCount] = {
    {u"SysRoot", u"CREATE TABLE SysRoot (", kIdPiece, {u"RootValue %ntext%)"}, {kEnd}},
    {u"VxIndex", u"CREATE TABLE VxIndex (", kIdPiece, {u"CatId %nvarchar%(255), ", u"Source %nvarchar%(255))"}, {kEnd}},
    {u"VxIcons", u"CREATE TABLE VxIcons(", kIdPiece, {u"IconId %nvarchar%(255), ", u"ObjType int)"}, {kEnd}},
    {u"VxQueue", u"CREATE TABLE VxQueue (", u"Id %nvarchar%(20) not null primary key, ",
     {u"QueueName %nvarchar%(255), ", u"BinObj %image%)"}, {kEnd}},
    {u"SysFile", u"CREATE TABLE Sysfile (", kIdPiece, {nullptr}, {kRecord, kXml, kCrc, kEnd}},
    {u"VxSchema", u"CREATE TABLE VxSchema (", kIdPiece, {nullptr},
     {kName, kObjType, kObjTable, kLink, kRecord, kXml, kBin, kCrc, kEnd}},
    {u"VxUsers", u"CREATE TABLE VxUsers (", kIdPiece, {nullptr}, {kName, kGroup, kRecord, kXml, kBin, kCrc, kEnd}},
    {u"VxForms", u"CREATE TABLE VxForms (", kIdPiece, {nullptr},
     {kName, kLink, kGroup, kRecord, kXml, kVba, kCrc, kVersion, kEnd}},
    {u"VxImages", u"CREATE TABLE VxImages (", kIdPiece, {nullptr},
     {kName, kGroup, kRecord, kXml, kBin, kCrc, kVersion, kEnd}},
    {u"VxMacros", u"CREATE TABLE VxMacros (", kIdPiece, {nullptr},
     {kName, kGroup, kObjType, kRecord, kXml, kVba, kCrc, kVersion, kEnd}},
    {u"VxMenus", u"CREATE TABLE VxMenus (", kIdPiece, {nullptr}, {kName, kGroup, kRecord, kXml, kCrc, kVersion, kEnd}},
    {u"VxModules", u"CREATE TABLE VxModules (", kIdPiece, {nullptr},
     {kName, kGroup, kRecord, kXml, kVba, kCrc, kVersion, kEnd}},
    {u"VxProfiles", u"CREATE TABLE VxProfiles (", kIdPiece, {nullptr}, {kName, kRecord, kXml, kCrc, kVersion, kEnd}},
    {u"VxScreens", u"CREATE TABLE VxScreens (", kIdPiece, {nullptr},
     {kName, kGroup, kObjType, kLink, kRecord, kXml, kVba, kBin, kCrc, kVersion, kEnd}},
    {u"VxText", u"CREATE TABLE VxText (", kIdPiece, {nullptr}, {kName, kRecord, kXml, kAltId, kCrc, kVersion, kEnd}},
    {u"VxThemes", u"CREATE TABLE VxThemes (", kIdPiece, {nullptr}, {kName, kRecord, kXml, kCrc, kVersion, kEnd}},
    {u"VxVocollect", u"CREATE TABLE VxVocollect(", kIdPiece, {nullptr},
     {kName, kGroup, kRecord, kXml, kCrc, kVersion, kEnd}},
};

}  // namespace

CioVexlo::CioVexlo(bool toolBuild)
    : m_pConn(nullptr),
      m_dwEngineType(3),
      m_dwSubtype(0),
      m_dwFlags(0),
      m_nHistoryCount(0),
      m_bReadOnly(0),
      m_bToolBuild(toolBuild) {}

CioVexlo::~CioVexlo() {
  Close();
  m_History.Empty();
}

// An unknown kind gives an empty text, never null, so the result can go straight into a text
// operation.
const WCHAR* CioVexlo::TableName(LONG kind) {
  if (kind < 0 || kind >= kObjKindCount) return u"";
  return kTables[kind].name;
}

// Joins the pieces of one CREATE TABLE statement. For SysFile (kind 4) the result is the head, the
// Id piece, then "Record %ntext%, XMLData %ntext%, CRC32 int)". The type words are still
// unexpanded.
bool CioVexlo::BuildTableDDL(LONG kind, CstrBuf& out) {
  out.Empty();
  if (kind < 0 || kind >= kObjKindCount) return false;
  const TableDef& t = kTables[kind];
  out.SetText(t.head);
  out.Append(t.id);
  for (const WCHAR* piece : t.own)
    if (piece) out.Append(piece);
  for (int i = 0; t.cols[i] != kEnd; ++i) {
    out.Append(ColumnPiece(t.cols[i]));
    // Looks one entry ahead, so the last column gets the closing bracket in place of a comma.
    out.Append(t.cols[i + 1] == kEnd ? u")" : u", ");
  }
  return true;
}

// Turns a release text into a number of at least four digits that can be compared. A dot moves to
// the next decimal place, a digit is added there, and a letter takes a place of its own with a =
// 1. "5.0.3" runs 5, 50, 500, 503 and is padded to 5030, while "5.0.3b" gives 5032. Empty or null
// text stays 0, which OpenDatabase takes as no release found.
LONG CioVexlo::VersionNumber(const WCHAR* text) {
  LONG n = 0;
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    WCHAR c = *p;
    if (c >= u'0' && c <= u'9')
      n += c - u'0';
    else if (c >= u'a' && c <= u'z')
      n = n * 10 + (c - u'a' + 1);
    else if (c >= u'A' && c <= u'Z')
      n = n * 10 + (c - u'A' + 1);
    else if (c == u'.')
      n *= 10;
    // One step from the limit gives at most 100000000 * 10 + 26, which still fits a LONG.
    if (n > 100000000) return n;  // no release text is this long; stop before overflow
  }
  // Pads short texts to the same scale: "5" becomes 50 and then 500, "5.3" becomes 530 and then
  // 5300.
  if (n < 100) n *= 10;
  if (n < 1000) n *= 10;
  return n;
}

// Replaces each quote with a space, so "O'Neil" becomes "O Neil". The id itself changes, unlike
// with AppendSqlText, which keeps the value and only escapes it.
void CioVexlo::SanitizeId(const WCHAR* id, CstrBuf& out) {
  out.SetText(id ? id : u"");
  out.ReplaceCharWith(u'\'', u' ');
}

// Doubles each quote so the text can stand inside an SQL literal: "O'Neil" is appended as
// "O''Neil". The caller writes the quotes around the literal.
void CioVexlo::AppendSqlText(CstrBuf& sql, const WCHAR* text) {
  for (const WCHAR* p = text ? text : u""; *p; ++p) {
    if (*p == u'\'') sql.AppendChar(u'\'');
    sql.AppendChar(*p);
  }
}

// Keeps the formatted text in m_strError as well as sending it to the log. Exceptions end here, so
// reporting a failure cannot replace the caller's own result.
void CioVexlo::LogError(const WCHAR* method, const WCHAR* format, ...) {
  try {
    CstrBuf text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    m_strError.SetFromBuf(text);
    CmErrorInfo record;
    record.SetSource(u"CioVexlo", method);
    record.description.SetFromBuf(text);
    g_IPC.LogError(record);
  } catch (...) {
    vx::LogCaught(u"CioVexlo::LogError");
  }
}

// The record and the reconnect codes stay, which lets EnsureOpen open the same database again. All
// flags go, kFlagOpen included.
void CioVexlo::Close() {
  if (m_pConn) {
    m_pConn->Close();
    delete m_pConn;
  }
  m_pConn = nullptr;
  m_dwFlags = 0;
}

bool CioVexlo::Connect(const WCHAR* record, BYTE, BYTE, DWORD* flags, DWORD engineType) {
  bool ok = false;
  try {
    m_strRecord.SetText(record ? record : u"");
    m_bReadOnly = 0;
    m_dwFlags = 0;
    CDBConnRecord rec(m_strRecord.GetText());
    m_dwSubtype = static_cast<DWORD>(rec.GetSubtype());
    rec.GetField(CDBConnRecord::kReconnectCodes, m_strReconnect);
    CstrBuf engine;
    rec.GetField(CDBConnRecord::kEngineType, engine);
    // An engine type named in the record wins over the caller's argument.
    m_dwEngineType = engine.NotEmpty() ? static_cast<DWORD>(engine.ToLong()) : engineType;
    ok = OpenDatabase();
  } catch (...) {
    ok = false;
  }
  // Written on failure too: kFlagMissing and kFlagInvalid tell the caller why the open was
  // refused.
  if (flags) *flags = m_dwFlags;
  return ok;
}

// Tests whether sysroot can be queried. A count succeeds on an empty table and fails when the
// table is absent or the connection no longer works, so it serves both the check of a new file and
// the probe in EnsureOpen.
bool CioVexlo::HasSysRoot() {
  std::unique_ptr<CDBRecordset> rs(m_pConn ? m_pConn->CreateRecordset() : nullptr);
  if (!rs) return false;
  const bool ok = rs->Open(m_pConn, u"select count(*) from sysroot", 3, 1, kOpenStatement);
  rs->Close();
  return ok;
}

// Replaces any current connection and may run again at any time from m_strRecord. The order
// matters: identify the file, check its release, only then write to it, and set the keys last
// because the stored key comes out of the file.
bool CioVexlo::OpenDatabase() {
  try {
    Close();
    m_bReadOnly = 0;
    m_bOtherRelease = false;
    m_pConn = CDBConn::Create(static_cast<int>(m_dwEngineType), &m_Crypt);
    if (!m_pConn) return false;
    CDBConnRecord rec(m_strRecord.GetText());
    CstrBuf name;
    rec.GetField(CDBConnRecord::kConnectionText, name);
    if (!m_pConn->Open(CstrBuf(m_strRecord))) {
      CstrBuf file;
      rec.GetDatabaseFile(file);
      Close();
      LogError(u"OpenDatabase", u"Failed to open Vexlo database: %s", name.GetText());
      // Reported only when the record asks for creation and no file is named or found. A file that
      // exists but does not open is not called missing.
      if (rec.GetCreateMissing() && (file.IsEmpty() || !CioFile::Exists(file.GetText()))) m_dwFlags |= kFlagMissing;
      return false;
    }
    // Nothing is written to the file until it has shown itself to be an
    // application database of an accepted release: another program's file,
    // an empty or damaged one stays exactly as it was.
    m_Crypt.SetKeys(nullptr, nullptr);
    CstrBuf storedKey;
    // A file with no VerInfo row passes with an empty key, since GetRootValue returns true for a
    // missing row. It fails when neither sysroot nor SysFile can be read, or when the value is
    // null or cannot be decoded.
    if (!GetRootValue(m_pConn, u"VerInfo", storedKey, true)) {
      Close();
      LogError(u"OpenDatabase", u"Not a valid Vexlo database: %s", name.GetText());
      m_dwFlags |= kFlagInvalid;
      return false;
    }
    // A SysRoot without any release text counts as another release (0); a
    // file without one was not made by this system.
    LONG version = GetDatabaseVersion(m_pConn);
    if (version == 0 && !HasSysRoot()) {
      Close();
      LogError(u"OpenDatabase", u"Not a valid Vexlo database: %s", name.GetText());
      m_dwFlags |= kFlagInvalid;
      return false;
    }
    DWORD upgraded = 0;
    if (version != VersionNumber(kRelease)) {
      if (!m_bToolBuild) {
        // Refused without a log record or flag: the engine object reports the
        // failed open itself. The text is kept for callers that show one.
        Close();
        m_strError.SetText(u"Invalid Vexlo database version, please rebuild and redeploy the application files.");
        m_bOtherRelease = true;
        return false;
      }
      upgraded = kFlagUpgraded;
    }
    // Applications and their users must survive a device that loses power mid-write.
    CSQLiteConn::UseDurableWrites(m_pConn);
    // The old number lives on in version, which UpgradeSchema needs below, because RelNo in the
    // file is overwritten here.
    if (upgraded) SetRootValue(m_pConn, u"RelNo", kRelease, false);
    if (!KeepsWrites()) {
      m_bReadOnly = 1;
      m_dwFlags |= kFlagReadOnly;
    }
    CstrBuf currentKey;
    rec.GetHexText(CDBConnRecord::kScramblerKey, currentKey);
    m_Crypt.SetKeys(storedKey.GetText(), currentKey.GetText());
    if (m_Crypt.IsEnabled()) m_dwFlags |= kFlagScrambled;
    if (m_Crypt.KeysDiffer()) m_dwFlags |= kFlagKeysDiffer;
    m_dwFlags |= upgraded;
    UpgradeSchema(version);
    // Set last. If an exception ends the open earlier, m_pConn may exist without this flag, and
    // EnsureOpen then opens again.
    m_dwFlags |= kFlagOpen;
    return true;
  } catch (...) {
    return false;
  }
}

bool CioVexlo::KeepsWrites() {
  // A probe written and read back. Another program opening the file at the
  // same moment (the queue tool, the configuration program) writes a probe of
  // its own, which may land between this one's write and its read-back: that
  // file keeps writes all the same, and one of a few tries shows it. Taking
  // it for read-only media would refuse every transaction queued after.
  for (unsigned attempt = 0; attempt < 3; ++attempt) {
    CstrBuf probe, readBack;
    // Adding the attempt number keeps the probes different even when all tries fall within one
    // tick, so a value left by an earlier try cannot pass for the current one.
    probe.Format(u"%u", static_cast<unsigned>(GetTickCount()) + attempt);
    if (!SetRootValue(m_pConn, u"Now", probe.GetText(), false)) return false;
    if (GetRootValue(m_pConn, u"Now", readBack, false) && probe.Equals(readBack.GetText(), false)) return true;
  }
  return false;
}

// Meant to be called before using the database. It opens it if needed, probes it with a small
// query, and when that fails looks through the connection's errors for one that calls for a
// reopen.
bool CioVexlo::EnsureOpen() {
  try {
    if (!m_pConn || !m_pConn->IsOpen() || !(m_dwFlags & kFlagOpen)) {
      if (m_strRecord.IsEmpty() || !OpenDatabase()) return false;
    }
    if (HasSysRoot()) return true;
    // A reopen attempt replaces (or drops) the connection whose errors are
    // being walked, so the walk ends with the first attempt, good or bad.
    CDBConn* conn = m_pConn;
    LONG native = 0, code = 0;
    CstrBuf text;
    for (bool first = true; conn->GetError(first, native, code, text); first = false) {
      // A false result can mean either that the code asks for no reopen or that the reopen failed.
      // The pointer comparison catches the second case, where conn has already been deleted.
      if (ReconnectOnError(native) || m_pConn != conn) break;
      if (ReconnectOnError(code) || m_pConn != conn) break;
    }
    // After a reopen the flag gives its outcome, because Close clears it and OpenDatabase sets it
    // again only on success. Without a reopen attempt it still holds its earlier value.
    return (m_dwFlags & kFlagOpen) != 0;
  } catch (...) {
    return false;
  }
}

// Decides by error code whether to open again, first from the fixed codes and then from the
// record's own list. True means that the database was reopened, not just that the code matched.
bool CioVexlo::ReconnectOnError(LONG code) {
  try {
    bool reopen = false;
    // Cast to unsigned because codes such as 0x80004005 are negative as a LONG and would not match
    // the labels.
    switch (static_cast<DWORD>(code)) {
      case 11:
      case 10054:
      case 12541:
      case 40002:
      case 0x8000FFFF:
      case 0x80040E4D:
      case 0xFFFFFC02:
        reopen = true;
        break;
      case 0x80004005:
        reopen = m_dwSubtype != 5;
        break;
      default:
        break;
    }
    if (!reopen && m_strReconnect.NotEmpty()) {
      CstrBuf hex;
      hex.Format(u"0x%X", static_cast<unsigned>(code));
      std::u16string list(m_strReconnect.GetText());
      size_t start = 0;
      while (!reopen && start <= list.size()) {
        // Entries are separated by character 1 and may be hexadecimal or decimal: code 1205
        // matches both "0x4B5" and "1205". After the last entry start is size + 1, which ends the
        // loop.
        size_t end = list.find(u'\x0001', start);
        if (end == std::u16string::npos) end = list.size();
        CstrBuf entry(std::u16string(list, start, end - start).c_str());
        entry.Trim();
        if (entry.Equals(hex.GetText(), false) || (entry.IsNumeric() && entry.ToLong() == code)) reopen = true;
        start = end + 1;
      }
    }
    if (!reopen) return false;
    // The record and its settings are kept; only the connection is made again.
    return OpenDatabase();
  } catch (...) {
    return false;
  }
}

// Reads one value by id, on m_pConn when conn is null. A missing row is a success with empty text,
// so callers that need a value must also test for empty. False means the read, the decoding or the
// conversion failed.
bool CioVexlo::GetRootValue(CDBConn* conn, const WCHAR* id, CstrBuf& out, bool unscramble) {
  out.Empty();
  try {
    if (!conn) conn = m_pConn;
    if (!conn) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(conn)) return false;
    CstrBuf sql(u"select * from sysroot where id = '");
    AppendSqlText(sql, id);
    sql.AppendChar(u'\'');
    const WCHAR* column = u"rootvalue";
    // When sysroot cannot be queried, the same id is looked up in SysFile, whose value column is
    // Record. A sysroot that merely lacks the row does not lead there.
    if (!holder->Open(conn, sql.GetText(), 3, 1, kOpenStatement)) {
      sql.SetText(u"select Record from SysFile where id = '");
      AppendSqlText(sql, id);
      sql.AppendChar(u'\'');
      column = u"Record";
      if (!holder->Open(conn, sql.GetText(), 3, 1, kOpenStatement)) return false;
    }
    if (holder->IsEOF()) return true;
    VARIANT v;
    VariantInit(&v);
    if (!holder->GetValue(column, &v, true) || v.vt == VT_EMPTY || v.vt == VT_NULL) {
      VariantClear(&v);
      return false;
    }
    // Decoding works on the value as stored, so it has to come before the conversion to text.
    bool ok = !unscramble || m_Crypt.Decode(&v, true, true);
    VARIANT text;
    VariantInit(&text);
    if (ok) ok = SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR));
    if (ok) out.SetText(text.bstrVal ? text.bstrVal : u"");
    VariantClear(&text);
    VariantClear(&v);
    return ok;
  } catch (...) {
    out.Empty();
    return false;
  }
}

// Updates the row of this id or adds it when there is none. Values needed before the keys are set,
// such as RelNo and the probe "Now", are written with scramble false.
bool CioVexlo::SetRootValue(CDBConn* conn, const WCHAR* id, const WCHAR* value, bool scramble) {
  try {
    if (!conn) conn = m_pConn;
    if (!conn) return false;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(value ? value : u"");
    if (scramble && !m_Crypt.Encode(&v, nullptr)) {
      VariantClear(&v);
      return false;
    }
    CDBRecordsetObj holder;
    // Failures are carried along in ok instead of returning, so that VariantClear below frees the
    // string on each of these paths.
    bool ok = holder.Open(conn);
    CstrBuf sql(u"select * from sysroot where id = '");
    AppendSqlText(sql, id);
    sql.AppendChar(u'\'');
    if (ok) ok = holder->Open(conn, sql.GetText(), 2, 3, kOpenStatement);
    if (ok && holder->IsEOF()) ok = holder->AddNew() && holder->SetString(u"id", id);
    if (ok) ok = holder->SetValue(u"rootvalue", &v) && holder->Update();
    VariantClear(&v);
    return ok;
  } catch (...) {
    return false;
  }
}

// RelNo is preferred and Version is the fallback. Zero covers both no text and a failed read,
// which is why OpenDatabase then asks HasSysRoot.
LONG CioVexlo::GetDatabaseVersion(CDBConn* conn) {
  CstrBuf text;
  if (GetRootValue(conn, u"RelNo", text, false) && text.NotEmpty()) return VersionNumber(text.GetText());
  if (GetRootValue(conn, u"Version", text, false) && text.NotEmpty()) return VersionNumber(text.GetText());
  return 0;
}

// Adds ProjectGroup to three tables of release 5030 ("5.0.3"). The caller must pass the number
// read before RelNo was updated.
void CioVexlo::UpgradeSchema(LONG oldVersion) {
  try {
    if (!m_pConn || !m_pConn->IsOpen() || oldVersion != 5030) return;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn)) return;
    // The query names the column, so it opens only if ProjectGroup already exists, and then
    // nothing is left to do. Whether rows match is irrelevant.
    if (holder->OpenObject(m_pConn, kObjText, u"select Record from VxUsers where ProjectGroup = 'test'", 3)) return;
    // Lets go of the probe's recordset before the table it queried is altered.
    holder.Release();
    for (const WCHAR* alter : {u"alter table VxUsers add ProjectGroup %nvarchar%(255)",
                               u"alter table VxMenus add ProjectGroup %nvarchar%(255)",
                               u"alter table VxModules add ProjectGroup %nvarchar%(255)"}) {
      CstrBuf sql(alter);
      m_pConn->ExpandTypeMacros(sql);
      // The result is not checked, so one table that refuses the column does not keep the others
      // from getting it.
      m_pConn->Execute(sql.GetText());
    }
  } catch (...) {
    vx::LogCaught(u"CioVexlo::UpgradeSchema");
  }
}

// Creates the file, its tables and its first root values. kFlagOpen stays clear even on success,
// so the next EnsureOpen goes through OpenDatabase with all its checks.
bool CioVexlo::MakeDatabase(bool createOption, const WCHAR* record, const WCHAR* key) {
  try {
    Close();
    m_strRecord.SetText(record ? record : u"");
    CDBConnRecord rec(m_strRecord.GetText());
    CstrBuf file, name, engine;
    rec.GetDatabaseFile(file);
    rec.GetField(CDBConnRecord::kConnectionText, name);
    rec.GetField(CDBConnRecord::kEngineType, engine);
    if (engine.NotEmpty()) m_dwEngineType = static_cast<DWORD>(engine.ToLong());
    m_dwSubtype = static_cast<DWORD>(rec.GetSubtype());
    rec.GetField(CDBConnRecord::kReconnectCodes, m_strReconnect);
    m_Crypt.SetKeys(key, key);
    if (!createOption && file.NotEmpty()) {
      // Without the create option an existing file is somebody's data: adding
      // our tables to it would change a file we were not asked to replace.
      CstrBuf expanded(file);
      CioFile::ExpandPath(expanded);
      std::error_code ec;
      std::string host = vx::DeviceToLinuxPath(expanded.GetText());
      // An empty file may be used. If its size cannot be read, ec is set and the file is treated
      // as holding data.
      if (CioFile::Exists(expanded.GetText()) && (std::filesystem::file_size(host, ec) > 0 || ec)) {
        LogError(u"MakeDatabase", u"%s database could not be created: %s\r\nReason: %s", kVexlo, name.GetText(),
                 u"the file already exists");
        return false;
      }
    }
    m_pConn = CDBConn::Create(static_cast<int>(m_dwEngineType), &m_Crypt);
    if (!m_pConn || !m_pConn->Create(createOption, CstrBuf(m_strRecord))) {
      // The reason is copied first because Close deletes the connection that holds it.
      CstrBuf reason(m_pConn ? m_pConn->GetErrorText() : u"no database engine");
      Close();
      LogError(u"MakeDatabase", u"%s database could not be created: %s\r\nReason: %s", kVexlo, name.GetText(),
               reason.GetText());
      return false;
    }
    // Applications and their users must survive a device that loses power mid-write.
    CSQLiteConn::UseDurableWrites(m_pConn);
    // SysRoot is kind 0 and so is made first; the values written after the loop need it.
    for (LONG kind = 0; kind < kObjKindCount; ++kind) {
      CstrBuf ddl;
      BuildTableDDL(kind, ddl);
      m_pConn->ExpandTypeMacros(ddl);
      if (!m_pConn->Execute(ddl.GetText())) return false;
    }
    if (key && *key && !SetRootValue(m_pConn, u"VerInfo", key, true)) return false;
    // Written last, so a creation that stops earlier leaves no release number, and OpenDatabase
    // then sees version 0 and not a finished database.
    return SetRootValue(m_pConn, u"RelNo", kRelease, false);
  } catch (...) {
    return false;
  }
}
