// Object lists, screen tables, small lookups, translations and the default
// objects built into the module.
#include <string>
#include <vector>

#include "common/CmCrc32.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "common/CmUtil.h"
#include "data/CioVexlo.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/Resource.h"
#include "platform/registry/Registry.h"

namespace {

const int kModuleAnchor = 0;  // its address names the module that carries the defaults


}  // namespace

// Names no object kind, so the statement runs as a plain read. The lists of ids and checksums come
// this way; reads of scrambled object content need OpenObject with the kind.
bool CioVexlo::OpenPlain(CDBRecordset* rs, const WCHAR* sql) { return rs->Open(m_pConn, sql, 3, 1, kOpenStatement); }

// `head` must end with the opening apostrophe, since only the closing one is added here: the id
// O'Neil ends the statement as Id = 'O''Neil'. True means the statement opened, not that a row was
// found, so callers test IsEOF as well.
bool CioVexlo::Lookup(CDBRecordset* rs, const WCHAR* head, const WCHAR* id, LONG kind) {
  CstrBuf sql(head);
  AppendSqlText(sql, id);
  sql.AppendChar(u'\'');
  if (kind < 0) return OpenPlain(rs, sql.GetText());
  return rs->OpenObject(m_pConn, kind, sql.GetText(), 3);
}

// Does not open the database itself: without a connection the answer is false, so callers run
// EnsureOpen first.
bool CioVexlo::ExecuteSql(const WCHAR* sql) { return m_pConn && m_pConn->Execute(sql); }

// Entries are separated by the attribute mark, and the columns inside an entry by the value mark.
// The result is empty for an unknown kind, a failed read and a table without matching rows alike,
// so a caller cannot tell these apart from `out`.
void CioVexlo::ListObjects(LONG kind, const WCHAR* filter, bool idsOnly, CstrBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen() || !*TableName(kind)) return;
    out.Reserve(10000);
    CstrBuf sql(idsOnly ? u"select Id from " : u"select * from ");
    sql.Append(TableName(kind));
    // The filter lands directly behind the table name, so it has to bring its own "where", and it
    // cannot carry an "order by" because one is appended after it.
    if (filter && *filter) {
      sql.AppendChar(u' ');
      sql.Append(filter);  // an SQL condition the caller composed
    }
    sql.Append(u" order by Id");
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !holder->OpenObject(m_pConn, kind, sql.GetText(), 3)) return;
    // The order of these columns is the order of the values after the Id, and readers of the list
    // depend on it: a screen (kind 13) gives Id, Name, Link, ObjType.
    std::vector<const WCHAR*> details;
    switch (kind) {
      case 5: details = {u"Name", u"ObjType"}; break;
      case 7: details = {u"Name", u"ProjectGroup"}; break;
      case 9: details = {u"Name", u"ObjType"}; break;
      case 13: details = {u"Name", u"Link", u"ObjType"}; break;
      default: details = {u"Name"}; break;
    }
    bool first = true;
    for (; !holder->IsEOF(); holder->MoveNext()) {
      if (!first) out.AppendChar(CmDynArray::kAttrMark);
      first = false;
      out.Append(holder->GetString(u"Id", true));
      if (idsOnly) continue;
      for (const WCHAR* column : details) {
        // The mark is written even when the table lacks the column, so an absent column leaves an
        // empty value and the later ones keep their places.
        out.AppendChar(CmDynArray::kValueMark);
        if (holder->FindField(column) >= 0) out.Append(holder->GetString(column, false));
      }
    }
    if (holder->HasFailed()) out.Empty();  // the entries before a row that could not be read are no list
  } catch (...) {
    out.Empty();
  }
}

// One entry for each row, Id and checksum joined by the value mark. Both columns are read by
// position, so the order in the select text matters.
void CioVexlo::ListObjectCrcs(LONG kind, CstrBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen() || !*TableName(kind)) return;
    CstrBuf sql(u"select Id, CRC32 from ");
    sql.Append(TableName(kind));
    sql.Append(u" order by Id");
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenPlain(holder.Get(), sql.GetText())) return;
    for (bool first = true; !holder->IsEOF(); holder->MoveNext(), first = false) {
      if (!first) out.AppendChar(CmDynArray::kAttrMark);
      out.Append(holder->GetString(0, true));
      out.AppendChar(CmDynArray::kValueMark);
      out.AppendInt(holder->GetLong(1));
    }
    // The checksums before a row that could not be read are no list of what the database holds.
    if (holder->HasFailed()) out.Empty();
  } catch (...) {
    out.Empty();
  }
}

// Looks only at rows with ObjType 1; the id of a menu row (ObjType 0) gives an empty link, as does
// an id that does not exist.
void CioVexlo::GetScreenLink(const WCHAR* id, CstrBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen()) return;
    CDBRecordsetObj holder;
    if (holder.Open(m_pConn) && Lookup(holder.Get(), u"select Link from VxScreens where ObjType = 1 and Id = '", id, kObjScreens) &&
        !holder->IsEOF())
      out.SetText(holder->GetString(0, true));
  } catch (...) {
    out.Empty();
  }
}

// `out` has to come in empty: a separator is written whenever it already holds text, and a failed
// read clears it completely, including anything the caller had put there.
void CioVexlo::ListIds(const WCHAR* sql, bool firstOnly, CstrBuf& out) {
  CDBRecordsetObj holder;
  if (!holder.Open(m_pConn) || !OpenPlain(holder.Get(), sql)) return;
  for (; !holder->IsEOF(); holder->MoveNext()) {
    if (out.NotEmpty()) out.AppendChar(CmDynArray::kAttrMark);
    out.Append(holder->GetString(0, true));
    if (firstOnly) break;
  }
  if (holder->HasFailed()) out.Empty();  // the ids before a row that could not be read are no list
}

// Menu rows are those with ObjType 0. A null or empty link drops the link condition and lists all
// of them; with firstOnly the result is the lowest Id in the database's sort order.
void CioVexlo::ListMenuScreens(const WCHAR* link, bool firstOnly, CstrBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen()) return;
    CstrBuf sql;
    if (link && *link) {
      sql.SetText(u"select Id from VxScreens where ObjType = 0 and Link = '");
      AppendSqlText(sql, link);
      sql.Append(u"' order by Id");
    } else {
      sql.SetText(u"select Id from VxScreens where ObjType = 0 order by Id");
    }
    ListIds(sql.GetText(), firstOnly, out);
  } catch (...) {
    out.Empty();
  }
}

// Screen entries are the rows with ObjType 1, and their Link holds the id of the menu they belong
// to. With `append` the new ids follow what `out` already holds; when none are found, `out` stays
// as it was.
void CioVexlo::ListScreenEntries(const WCHAR* link, CstrBuf& out, bool append) {
  try {
    if (!append) out.Empty();
    if (!EnsureOpen()) return;
    CstrBuf sql;
    if (link && *link) {
      sql.SetText(u"select Id from VxScreens where ObjType = 1 and Link = '");
      AppendSqlText(sql, link);
      sql.Append(u"' order by Id");
    } else {
      sql.SetText(u"select Id from VxScreens where ObjType = 1 order by Id");
    }
    // The ids are gathered in a buffer of their own because ListIds empties its output on a failed
    // read, which would otherwise wipe the text being appended to.
    CstrBuf ids;
    ListIds(sql.GetText(), false, ids);
    if (ids.IsEmpty()) return;
    if (out.NotEmpty()) out.AppendChar(CmDynArray::kAttrMark);
    out.Append(ids.GetText());
  } catch (...) {
    vx::LogCaught(u"CioVexlo::ListScreenEntries");
  }
}

// Writes the entry count, then for each entry its id, the 1-based number of its menu as a byte,
// the number of positions, and for each position x, y and a text. Menus A and B, with screen S1
// under A, give the entries A (1), S1 (1), B (2).
void CioVexlo::ReadScreenMap(const WCHAR* link, CbyteBuf& out) {
  out.Empty();
  try {
    CstrBuf menus;
    ListMenuScreens(link, false, menus);
    // Entries go to a side buffer because the count stands in front of them and is known only at
    // the end: a record that cannot be read is skipped and not counted.
    CbyteBuf entries;
    LONG count = 0;
    CmDynArray dyn;
    std::vector<std::u16string> menuIds = CmDynArray::SplitList(menus.GetText(), CmDynArray::kAttrMark);
    for (size_t m = 0; m < menuIds.size(); ++m) {
      // The list starts with the menu's own id, so the menu becomes an entry ahead of its screens.
      CstrBuf list(menuIds[m].c_str());
      ListScreenEntries(menuIds[m].c_str(), list, true);
      for (const std::u16string& id : CmDynArray::SplitList(list.GetText(), CmDynArray::kAttrMark)) {
        CstrBuf record;
        if (!ReadObject(false, kObjScreens, id.c_str(), &record, nullptr, nullptr, nullptr)) continue;
        // Attributes 7 and 8 of the record run in parallel: value n of attribute 7 is a position
        // and value n of attribute 8 its text. Extract counts values from 1, hence p + 1 below.
        std::vector<std::u16string> positions = CmDynArray::SplitList(dyn.Extract(record.GetText(), 7, 0, 0), CmDynArray::kValueMark);
        entries.WriteString(id.c_str());
        entries.WriteByte(static_cast<int>(m + 1));
        entries.WriteLong(static_cast<LONG>(positions.size()));
        for (size_t p = 0; p < positions.size(); ++p) {
          int x = 0, y = 0;
          CmUtil util;
          util.ParseSize(positions[p].c_str(), x, y);
          entries.WriteByte(x);
          entries.WriteByte(y);
          entries.WriteString(dyn.Extract(record.GetText(), 8, static_cast<int>(p + 1), 0));
        }
        ++count;
      }
    }
    out.WriteLong(count);  // the number of entries, not a byte length
    out.AppendBuf(entries);
  } catch (...) {
    out.Empty();
  }
}

// Builds three attributes: 1 holds the menu ids, 2 the ids of menus and screens in tree order, and
// 3, at the same position as 2, the number of the owning menu in 1. Menus A and B with screen S1
// under A give A, B; then A, S1, B; then 1, 1, 2.
void CioVexlo::ListScreenTree(const WCHAR* link, CstrBuf& out) {
  out.Empty();
  try {
    CstrBuf menus;
    ListMenuScreens(link, false, menus);
    CmDynArray dyn;
    std::vector<std::u16string> menuIds = CmDynArray::SplitList(menus.GetText(), CmDynArray::kAttrMark);
    // Runs on across all menus and is not reset for each one, which keeps attributes 2 and 3
    // aligned.
    int position = 0;
    for (size_t j = 0; j < menuIds.size(); ++j) {
      dyn.ReplaceValue(out, 1, static_cast<int>(j + 1), menuIds[j].c_str());
      CstrBuf list(menuIds[j].c_str());
      ListScreenEntries(menuIds[j].c_str(), list, true);
      for (const std::u16string& id : CmDynArray::SplitList(list.GetText(), CmDynArray::kAttrMark)) {
        ++position;
        dyn.ReplaceValue(out, 2, position, id.c_str());
        dyn.ReplaceValueInt(out, 3, position, static_cast<int>(j + 1));
      }
    }
  } catch (...) {
    out.Empty();
  }
}

void CioVexlo::GetIndexEntry(const WCHAR* id, CstrBuf& catId, CstrBuf& source) {
  catId.Empty();
  source.Empty();
  try {
    if (!EnsureOpen()) return;
    CDBRecordsetObj holder;
    if (holder.Open(m_pConn) && Lookup(holder.Get(), u"select * from VxIndex where Id = '", id, kObjIndex) && !holder->IsEOF()) {
      catId.SetText(holder->GetString(u"CatId", true));
      source.SetText(holder->GetString(u"Source", true));
    }
  } catch (...) {
    vx::LogCaught(u"CioVexlo::GetIndexEntry");
  }
}

void CioVexlo::GetSchemaLink(const WCHAR* id, CstrBuf& link) {
  link.Empty();
  try {
    if (!EnsureOpen()) return;
    CDBRecordsetObj holder;
    if (holder.Open(m_pConn) && Lookup(holder.Get(), u"select Link from VxSchema where Id = '", id, kObjSchema) &&
        !holder->IsEOF())
      link.SetText(holder->GetString(0, true));
  } catch (...) {
    vx::LogCaught(u"CioVexlo::GetSchemaLink");
  }
}

// Both numbers are 0 when no row exists, the same as for a row that stores zeros; the caller gets
// no other sign.
void CioVexlo::GetSchemaInfo(const WCHAR* id, LONG& objType, LONG& objTable) {
  objType = 0;
  objTable = 0;
  try {
    if (!EnsureOpen()) return;
    CDBRecordsetObj holder;
    if (holder.Open(m_pConn) && Lookup(holder.Get(), u"select Id, ObjType, ObjTable from VxSchema where Id = '", id, kObjSchema) &&
        !holder->IsEOF()) {
      objType = holder->GetLong(u"ObjType");
      objTable = holder->GetLong(u"ObjTable");
    }
  } catch (...) {
    vx::LogCaught(u"CioVexlo::GetSchemaInfo");
  }
}

bool CioVexlo::GetImage(const WCHAR* id, CbyteBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !Lookup(holder.Get(), u"select BinObj from VxImages where Id = '", id, kObjImages) ||
        holder->IsEOF())
      return false;
    // The answer is whether the row exists: an image stored empty is found, with no bytes.
    holder->GetBinary(0, out);
    return true;
  } catch (...) {
    return false;
  }
}

// Read with kind -1, as a plain statement, matching SetIcon, whose insert stores the values as
// plain SQL.
bool CioVexlo::GetIcon(const WCHAR* id, LONG& objType, CstrBuf& iconId) {
  objType = 0;
  iconId.Empty();
  try {
    if (!EnsureOpen()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !Lookup(holder.Get(), u"select IconId, ObjType from VxIcons where Id = '", id, -1) ||
        holder->IsEOF())
      return false;
    iconId.SetText(holder->GetString(0, true));
    objType = holder->GetLong(1);
    return true;
  } catch (...) {
    return false;
  }
}

// Updates the row of the id if there is one and inserts it otherwise. `text` is a whole object
// record, of which only attribute 3, the icon id, is kept; ownerKind goes into ObjType.
bool CioVexlo::SetIcon(const WCHAR* id, const WCHAR* text, LONG ownerKind) {
  try {
    if (!id || !*id || !text || !*text || m_bReadOnly) return false;
    if (!EnsureOpen()) return false;
    CmDynArray dyn;
    CstrBuf icon(dyn.Extract(text, 3, 0, 0));
    {
      // The block ends the recordset's lifetime before the insert runs on the same connection.
      CDBRecordsetObj holder;
      CstrBuf sql(u"select * from VxIcons where Id = '");
      AppendSqlText(sql, id);
      sql.AppendChar(u'\'');
      if (holder.Open(m_pConn) && holder->Open(m_pConn, sql.GetText(), 2, 3, kOpenStatement) && !holder->IsEOF()) {
        if (holder->SetString(u"IconId", icon.GetText()) && holder->SetLong(u"ObjType", ownerKind) && holder->Update())
          return true;
      }
    }
    CstrBuf sql(u"insert into VxIcons (Id, IconId, ObjType) Values ('");
    AppendSqlText(sql, id);
    sql.Append(u"', '");
    AppendSqlText(sql, icon.GetText());
    sql.Append(u"', ");
    sql.AppendInt(ownerKind);
    sql.AppendChar(u')');
    return ExecuteSql(sql.GetText());
  } catch (...) {
    return false;
  }
}

// Only reads: the item stays in the queue afterwards. Both outputs are emptied first, so nothing
// from an earlier call survives a false answer.
bool CioVexlo::GetQueue(const WCHAR* id, CstrBuf& queueName, CbyteBuf& binObj) {
  queueName.Empty();
  binObj.Empty();
  try {
    if (!EnsureOpen()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !Lookup(holder.Get(), u"select * from VxQueue where Id = '", id, kObjQueue) || holder->IsEOF())
      return false;
    queueName.SetText(holder->GetString(u"QueueName", true));
    holder->GetBinary(u"BinObj", binObj);
    return true;
  } catch (...) {
    return false;
  }
}

// An empty result stands for an empty queue as well as for a database that could not be opened or
// read.
void CioVexlo::ListQueue(CstrBuf& ids) {
  ids.Empty();
  try {
    // Ids are time stamps: their order is the order of queueing.
    if (EnsureOpen()) ListIds(u"select Id from VxQueue order by Id", false, ids);
  } catch (...) {
    ids.Empty();
  }
}

namespace {

// The last number each queue gave, with the device's settings: numbers never
// repeat, not even across a new application database. A number is taken
// before the item is stored, so a failed store leaves a gap, never a double.
LONG NextQueueNumber(const WCHAR* queueName) {
  constexpr const WCHAR* kKey = u"Software\\Vexlo\\QueueNumbers";
  // Queue names are one name whatever their letter case.
  std::u16string name(queueName && *queueName ? queueName : u"VxQueue");
  // Only the letters a to z are folded, so "orders" and "Orders" share the counter ORDERS, while
  // names differing in the case of another letter, such as an umlaut, count separately.
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  DWORD last = 0;
  vx::RegGetDword(HKEY_LOCAL_MACHINE, kKey, name.c_str(), last);
  // Keeps the number within 1 to 0x7FFFFFFF, so it fits a positive LONG and 0 stays free as the
  // sign of failure.
  DWORD next = last >= 0x7FFFFFFF ? 1 : last + 1;
  // The number is handed out only once the registry holds it; otherwise the answer is 0 and
  // SetQueue does not store the item.
  return vx::RegSetDword(HKEY_LOCAL_MACHINE, kKey, name.c_str(), next) ? static_cast<LONG>(next) : 0;
}

}  // namespace

// Trailing nines become zeros, then the character before them decides. A199 turns into A100 and
// the 1 is counted up, giving A200; A99 turns into A00, A is no digit, and a 1 is inserted before
// the zeros, giving A100; AB simply becomes AB1.
std::u16string CioVexlo::NextId(std::u16string id) {
  size_t i = id.size();
  while (i > 0 && id[i - 1] == u'9') id[--i] = u'0';
  if (i > 0 && id[i - 1] >= u'0' && id[i - 1] < u'9') {
    ++id[i - 1];
  } else if (i < id.size()) {
    id.insert(i, 1, u'1');  // all nines: one digit more
  } else {
    id.push_back(u'1');
  }
  return id;
}

// Finds a free id, starts the row, takes the queue number, then fills and stores the row. seqNo
// and storedId are reset at the start and set only after Update succeeds, so a failed call leaves
// them at 0 and empty.
bool CioVexlo::SetQueue(const WCHAR* id, const WCHAR* queueName, CbyteBuf& data, LONG* seqNo, CstrBuf* storedId) {
  try {
    if (seqNo) *seqNo = 0;
    if (storedId) storedId->Empty();
    if (!id || !*id || m_bReadOnly || !EnsureOpen()) return false;
    m_strError.Empty();
    CDBRecordsetObj holder;
    // Why the item was not stored (a full disk, a locked file): the database's
    // own words, kept as the last error for the caller to report.
    auto refused = [&] {
      const WCHAR* why = holder.Get() ? holder->GetErrorText() : nullptr;
      m_strError.SetText(why && *why ? why : u"the queue table could not be written");
      return false;
    };
    // An item under the same id (a clock set back, another process) is still
    // waiting to be sent: it stays, and this one takes the next free id.
    constexpr int kMaxTries = 10000;
    std::u16string use(id);
    // Ends at the first id without a row, or refuses after 10000 occupied ones. The last argument
    // turns off the search for the blanked id form, since a row under a different id does not
    // occupy this one. The recordset left at its end then takes the new row.
    for (int tries = 0;; ++tries) {
      if (tries == kMaxTries || !holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kObjQueue, use.c_str(), 2, false))
        return refused();
      if (holder->IsEOF()) break;
      use = NextId(use);
    }
    if (!holder->AddNew() || !holder->SetString(u"Id", use.c_str())) return refused();
    // The caller's buffer is rewound before its bytes are stored; the read position it came with
    // is not restored.
    data.SetReadPos(0);
    // A number is used up only when the caller asks for one, and as late as possible, so that
    // failures in the id search or in starting the row leave no gap.
    LONG number = seqNo ? NextQueueNumber(queueName) : 0;
    if (seqNo && number == 0) return refused();
    if (!holder->SetString(u"QueueName", queueName ? queueName : u"") || !holder->SetBinary(u"BinObj", data) ||
        !holder->Update())
      return refused();
    if (seqNo) *seqNo = number;
    if (storedId) storedId->SetText(use.c_str());
    return true;
  } catch (...) {
    return false;
  }
}

// `out` is not cleared: without a source, an open database or a matching row it keeps what the
// caller put in, so a caller can preset the untranslated text.
void CioVexlo::Translate(LONG language, const WCHAR* source, CstrBuf& out) {
  try {
    if (!source || !*source || !EnsureOpen()) return;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn)) return;
    // Object reads of the text table: its Record is scrambled like any object's.
    if (!Lookup(holder.Get(), u"select Record from VxText where Id = '", source, kObjText) || holder->IsEOF()) {
      CstrBuf sql(u"select Record from VxText where AltId = ");
      // The checksum is compared as a signed LONG, so one with the top bit set appears as a
      // negative number (0xFFFFFFFF as -1), and AltId has to be stored in the same form.
      sql.AppendInt(static_cast<LONG>(CmCrc32Text(source)));
      if (!holder->OpenObject(m_pConn, kObjText, sql.GetText(), 3) || holder->IsEOF()) return;
    }
    CstrBuf record(holder->GetString(0, true));
    CmDynArray dyn;
    // Attribute 2 lists language numbers and attribute 3 the texts in the same order: with
    // languages 7 and 9 stored, a request for 9 finds position 2 and takes the second text. A
    // language not listed gets attribute 1.
    int p = dyn.LocateInt(static_cast<int>(language), record.GetText(), 2, 0, true, false);
    if (p > 0)
      out.SetText(dyn.Extract(record.GetText(), 3, p, 0));
    else
      out.SetText(dyn.Extract(record.GetText(), 1, 0, 0));
  } catch (...) {
    vx::LogCaught(u"CioVexlo::Translate");
  }
}

bool CioVexlo::FindDefault(const BYTE* image, size_t size, const WCHAR* name, CstrBuf& out) {
  out.Empty();
  if (!image || !name) return false;
  // Reads one string and moves `at` behind it. `at` never passes `size`, so size - at cannot wrap,
  // and comparing n with the remainder avoids an overflowing sum. The bytes 00 00 00 03 41 42 00
  // give n = 3, the text "AB" once the NUL is dropped, and `at` moved by 7. The view points into
  // the image; nothing is copied.
  auto next = [&](size_t& at, std::string_view& s) {
    if (size - at < 4) return false;
    size_t n = static_cast<size_t>(image[at]) << 24 | static_cast<size_t>(image[at + 1]) << 16 |
               static_cast<size_t>(image[at + 2]) << 8 | image[at + 3];
    at += 4;
    if (n > size - at) return false;
    s = std::string_view(reinterpret_cast<const char*>(image + at), n);
    at += n;
    // A trailing NUL counted in the length is not part of the text.
    if (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return true;
  };
  CstrBuf wanted(name);
  size_t at = 0;
  std::string_view key, value;
  while (at < size) {
    // A name must be followed by its value; an image that ends between the two counts as damaged.
    // The first matching name ends the walk.
    if (!next(at, key) || !next(at, value)) return false;
    std::u16string wide = Utf8ToUtf16(key);
    if (wanted.Equals(wide.c_str(), false)) {
      out.SetText(Utf8ToUtf16(value).c_str());
      return true;
    }
  }
  return false;
}

bool CioVexlo::GetDefaultObject(LONG kind, const WCHAR* name, CstrBuf& out) {
  out.Empty();
  try {
    // Only kinds 4, 7 and 16 have built-in defaults; any other kind gets 0 here and the answer
    // false.
    int id = kind == 4 ? kDefaultsSysFile : kind == 7 ? kDefaultsForms : kind == 16 ? kDefaultsVocollect : 0;
    if (!id) return false;
    // The module is found by an address inside it, so a library that links this class searches its
    // own resources and not those of the program that loaded it.
    HMODULE self = vx::ModuleFromAddress(&kModuleAnchor);
    HRSRC res = FindResourceW(self, MAKEINTRESOURCE(id), u"BINOBJ");
    if (!res) return false;
    // A failed load comes through LockResource as null and is caught below. Resource memory
    // belongs to the module and is not freed here.
    const auto* p = static_cast<const BYTE*>(LockResource(LoadResource(self, res)));
    return p && FindDefault(p, SizeofResource(self, res), name, out);
  } catch (...) {
    out.Empty();
    return false;
  }
}
