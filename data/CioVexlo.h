// The application database: one SQLite file ("Vexlo.xdb") that holds the
// application objects (forms, menus, macros, modules, screens, images, texts,
// themes ...) and the system records, in seventeen tables chosen by object kind.
//
// Opening checks, in this order, that the file is an application database
// (SysRoot "VerInfo" readable and a release text "RelNo" or "Version" present),
// that it is of this release, and that it can be written (the "Now" probe);
// nothing is written to a file before the first two checks passed, so a file
// that is not ours (empty, cut short, garbage, another program's SQLite file)
// is refused untouched. The engine build refuses another release silently;
// the client and management builds upgrade it.
//
// Object records, lists, lookups and translations are in CioVexloObjects.cpp and
// CioVexloLists.cpp; the default objects served when the database has none come
// from the module's BINOBJ resources 241 (system files), 242 (forms) and 243
// (Vocollect tasks): a program or library that links this class embeds them
// (CMake global property VEXLO_DEFAULT_OBJECTS, resources/defaults).
//
// Texts quoted into SQL between apostrophes (ids, lookup values, translation
// sources) have their apostrophes doubled; the filter of ListObjects is an SQL
// fragment by design and goes in unchanged. Used on one thread; no locks.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "data/CDBConn.h"
#include "data/CDBCrypt.h"
#include "platform/base/WinTypes.h"

// Object kinds: the table an object lives in.
enum CioObjectKind : LONG {
  kObjSysRoot = 0,
  kObjIndex = 1,
  kObjIcons = 2,
  kObjQueue = 3,
  kObjSysFile = 4,
  kObjSchema = 5,
  kObjUsers = 6,
  kObjForms = 7,
  kObjImages = 8,
  kObjMacros = 9,
  kObjMenus = 10,
  kObjModules = 11,
  kObjProfiles = 12,
  kObjScreens = 13,
  kObjText = 14,
  kObjThemes = 15,
  kObjVocollect = 16,
  kObjKindCount = 17,
};

class CioVexlo {
 public:
  // Flags reported by Connect.
  static constexpr DWORD kFlagOpen = 0x01;
  static constexpr DWORD kFlagScrambled = 0x02;
  static constexpr DWORD kFlagKeysDiffer = 0x04;
  static constexpr DWORD kFlagReadOnly = 0x10;
  static constexpr DWORD kFlagMissing = 0x20;
  static constexpr DWORD kFlagInvalid = 0x40;
  static constexpr DWORD kFlagUpgraded = 0x80;

  static constexpr const WCHAR* kRelease = u"5.0.8.0";
  static constexpr LONG kReleaseNumber = 5080;
  static constexpr LONG kHistoryMax = 20;

  // Default-object resources (type "BINOBJ").
  static constexpr int kDefaultsSysFile = 241;
  static constexpr int kDefaultsForms = 242;
  static constexpr int kDefaultsVocollect = 243;

  // toolBuild: the client and management programs, which accept a database
  // of another release (upgrading it) and may create one; the engine refuses
  // another release.
  explicit CioVexlo(bool toolBuild = false);
  virtual ~CioVexlo();
  CioVexlo(const CioVexlo&) = delete;
  CioVexlo& operator=(const CioVexlo&) = delete;

  // ---- Opening and the file ----
  bool Connect(const WCHAR* record, BYTE option1, BYTE option2, DWORD* flags, DWORD engineType = 3);
  bool OpenDatabase();
  void Close();
  bool EnsureOpen();
  bool ReconnectOnError(LONG code);
  bool GetRootValue(CDBConn* conn, const WCHAR* id, CstrBuf& out, bool unscramble);
  bool SetRootValue(CDBConn* conn, const WCHAR* id, const WCHAR* value, bool scramble);
  LONG GetDatabaseVersion(CDBConn* conn);
  static LONG VersionNumber(const WCHAR* text);
  void UpgradeSchema(LONG oldVersion);
  // The table of a kind; "" for a kind outside 0..16.
  static const WCHAR* TableName(LONG kind);
  // The CREATE TABLE text of a kind with the type macros unexpanded; false
  // (and empty) for a kind outside 0..16.
  static bool BuildTableDDL(LONG kind, CstrBuf& out);
  // createOption: delete an existing file first. Without it an existing file
  // that is not empty is left alone and the call fails.
  bool MakeDatabase(bool createOption, const WCHAR* record, const WCHAR* key);
  void LogError(const WCHAR* method, const WCHAR* format, ...);

  // ---- Objects ----
  bool ReadObject(bool keyCheck, LONG kind, const WCHAR* id, CstrBuf* record, CstrBuf* vba, CbyteBuf* binObj,
                  LONG* version);
  bool WriteObject(LONG kind, const WCHAR* id, const WCHAR* record, const WCHAR* vba, CbyteBuf* binObj,
                   const LONG* version, bool* isNew);
  bool DeleteObject(LONG kind, const WCHAR* id);
  bool ReadObjectRow(LONG kind, const WCHAR* id, CbyteBuf& out);
  bool WriteObjectRow(const WCHAR* id, CbyteBuf& in);
  void AddHistory(const WCHAR* action, LONG kind, const WCHAR* id, CDBRecordset* row);
  // The entry AddHistory would keep for the row (false for kinds never kept);
  // writes take it before the row changes and keep it only once the change is
  // stored, so a failed write leaves no entry behind.
  bool HistoryEntry(const WCHAR* action, LONG kind, const WCHAR* id, CDBRecordset* row, CbyteBuf& entry);
  void KeepHistory(const CbyteBuf& entry);
  // Whether the stored checksum of an object (kinds 4 to 16) still matches its
  // content; false for a damaged or missing object.
  bool VerifyObject(LONG kind, const WCHAR* id);
  // The object checksum: over the Record text, the VBA text (UTF-16LE bytes)
  // and the binary bytes, in that order; images over their bytes alone.
  static DWORD ObjectChecksum(LONG kind, const WCHAR* record, const WCHAR* vba, const BYTE* bin, LONG binLength);
  // Continues a running checksum over the UTF-16LE bytes of a text.
  static DWORD Crc32Update(DWORD crc, const WCHAR* text);
  bool WriteMacroSchema(const WCHAR* id, const WCHAR* record);
  static void MakeParamDescriptor(const WCHAR* record, int i, CstrBuf& out);

  // ---- Lists, screens, lookups, translations, defaults ----
  void ListObjects(LONG kind, const WCHAR* filter, bool idsOnly, CstrBuf& out);
  void ListObjectCrcs(LONG kind, CstrBuf& out);
  void GetScreenLink(const WCHAR* id, CstrBuf& out);
  void ListMenuScreens(const WCHAR* link, bool firstOnly, CstrBuf& out);
  void ListScreenEntries(const WCHAR* link, CstrBuf& out, bool append);
  void ReadScreenMap(const WCHAR* link, CbyteBuf& out);
  void ListScreenTree(const WCHAR* link, CstrBuf& out);
  void GetIndexEntry(const WCHAR* id, CstrBuf& catId, CstrBuf& source);
  void GetSchemaLink(const WCHAR* id, CstrBuf& link);
  void GetSchemaInfo(const WCHAR* id, LONG& objType, LONG& objTable);
  bool GetImage(const WCHAR* id, CbyteBuf& out);
  bool GetIcon(const WCHAR* id, LONG& objType, CstrBuf& iconId);
  bool SetIcon(const WCHAR* id, const WCHAR* text, LONG ownerKind);
  bool GetQueue(const WCHAR* id, CstrBuf& queueName, CbyteBuf& binObj);
  // The ids of the queued transactions, oldest first, as attributes (U+0001).
  void ListQueue(CstrBuf& ids);
  // Stores a queued transaction; seqNo (when asked) gets the number its queue
  // gave it: the queue's next, never given before on this device. An item still
  // queued under `id` is never overwritten: the new one takes the next free id
  // (NextId), which storedId (when asked) receives.
  bool SetQueue(const WCHAR* id, const WCHAR* queueName, CbyteBuf& data, LONG* seqNo = nullptr,
                CstrBuf* storedId = nullptr);
  // The id after `id`: its trailing digits counted up by one (a carry past the
  // first adds a digit; an id without trailing digits gets a "1" appended).
  // A fixed-width stamp thus stays in order as text.
  static std::u16string NextId(std::u16string id);
  void Translate(LONG language, const WCHAR* source, CstrBuf& out);
  bool GetDefaultObject(LONG kind, const WCHAR* name, CstrBuf& out);
  // The lookup of GetDefaultObject over a resource image (strings of a 4-byte
  // big-endian length and UTF-8 bytes, in name/value pairs). Lengths are
  // checked against the image: a damaged image ends the walk with false.
  static bool FindDefault(const BYTE* image, size_t size, const WCHAR* name, CstrBuf& out);

  // ---- State ----
  DWORD GetFlags() const { return m_dwFlags; }
  bool IsReadOnly() const { return m_bReadOnly != 0; }
  // The last open refused a sound database of another release (engine
  // build): no flag says so, the file is not damaged, only not ours to use.
  bool IsOtherRelease() const { return m_bOtherRelease; }
  CDBConn* GetConnection() const { return m_pConn; }
  CDBCrypt& GetCrypt() { return m_Crypt; }
  LONG GetHistoryCount() const { return m_nHistoryCount; }
  CbyteBuf& GetHistory() { return m_History; }
  // The text of the last refusal or failure logged by this object.
  const WCHAR* GetErrorText() const { return m_strError.GetText(); }

  // Blanks every apostrophe (the id form older releases stored).
  static void SanitizeId(const WCHAR* id, CstrBuf& out);
  // Appends a text for use between apostrophes in SQL (apostrophes doubled).
  static void AppendSqlText(CstrBuf& sql, const WCHAR* text);

 private:
  // Whether a write to the file is kept (false on read-only media).
  bool KeepsWrites();
  // "select count(*) from sysroot" runs on the open connection.
  bool HasSysRoot();
  bool KeysDiffer() const { return (m_dwFlags & kFlagKeysDiffer) != 0; }
  // "select <what> from <table> where Id = '<id>'" with the id quoted.
  static void RowSql(CstrBuf& sql, const WCHAR* what, LONG kind, const WCHAR* id);
  // Opens an object's row (object read of the kind); at the end when absent.
  // An id with apostrophes that has no row is looked up again in the blanked
  // form older releases wrote.
  bool OpenObjectRow(CDBRecordset* rs, LONG kind, const WCHAR* id, LONG cursorType, bool fallback);
  bool OpenPlain(CDBRecordset* rs, const WCHAR* sql);
  // Runs a one-row lookup "<head><id>'" as an object read of the kind (a
  // plain read for kind -1); rs at the row or EOF.
  bool Lookup(CDBRecordset* rs, const WCHAR* head, const WCHAR* id, LONG kind);
  bool ExecuteSql(const WCHAR* sql);
  void ListIds(const WCHAR* sql, bool firstOnly, CstrBuf& out);

  CDBConn* m_pConn;
  CDBCrypt m_Crypt;
  DWORD m_dwEngineType;
  DWORD m_dwSubtype;
  DWORD m_dwFlags;
  LONG m_nHistoryCount;
  BYTE m_bReadOnly;
  CbyteBuf m_History;
  CstrBuf m_strRecord;
  CstrBuf m_strReconnect;
  CstrBuf m_strError;
  bool m_bToolBuild;
  bool m_bOtherRelease = false;
};
