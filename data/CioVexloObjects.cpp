// Application objects: reading, writing and deleting whole objects, the
// checksum and the columns derived from the record, the macro schema, row
// copies for transfer and the in-memory change history.
#include <string>
#include <vector>

#include "common/CmCrc32.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "data/CioVexlo.h"
#include "platform/com/Bstr.h"
#include "platform/kernel/Clock.h"

namespace {

// Stores, loads, verifies and deletes whole application objects as database rows, one table per
// kind, with a small numeric kind deciding which columns and side effects apply. The public
// operations reach their row through OpenObjectRow, and a missing row shows up there as an empty
// recordset, not as a failure. Writing recomputes the checksum and the columns copied out of the
// record, then refreshes the macro schema or icon that depends on it. Updates and deletes capture
// the old row first and add it to a bounded in-memory history after the database has accepted the
// change. ReadObjectRow and WriteObjectRow form a separate pair that moves a row as a byte stream
// and must agree on its layout.
bool HasVba(LONG kind) { return kind == 7 || kind == 9 || kind == 11 || kind == 13; }
// HasVba and HasBin decide both which columns are read or written and which parts enter the
// checksum. Moving a kind in or out of either list therefore changes what VerifyObject computes
// for rows already stored. Kind 13 is in both lists.
bool HasBin(LONG kind) { return kind == 5 || kind == 6 || kind == 8 || kind == 13; }

// Pairs a table column with the attribute number in the record that fills it.
struct DerivedColumn {
  const WCHAR* column;
  int attribute;
};

// Columns copied from attributes of Record, by kind (kinds 4 to 16).
std::vector<DerivedColumn> DerivedColumns(LONG kind) {
  // The same column comes from different attributes depending on the kind: ProjectGroup is
  // attribute 7 for kind 6, 2 for kind 7 and 9 for kind 10. Kinds that reach the default copy
  // nothing here; kind 15 still gets its Name, set separately in WriteObject.
  switch (kind) {
    case 5: return {{u"Name", 1}, {u"ObjType", 5}, {u"ObjTable", 3}, {u"Link", 2}};
    case 6: return {{u"Name", 1}, {u"ProjectGroup", 7}};
    case 7: return {{u"Name", 1}, {u"Link", 6}, {u"ProjectGroup", 2}};
    case 8: return {{u"Name", 1}, {u"ProjectGroup", 2}};
    case 9: return {{u"Name", 1}, {u"ObjType", 4}, {u"ProjectGroup", 2}};
    case 10: return {{u"Name", 1}, {u"ProjectGroup", 9}};
    case 11: return {{u"Name", 1}, {u"ProjectGroup", 7}};
    case 12: return {{u"Name", 1}};
    case 13: return {{u"Name", 1}, {u"ObjType", 4}, {u"Link", 3}, {u"ProjectGroup", 2}};
    case 14: return {{u"Name", 1}};
    case 16: return {{u"Name", 1}, {u"ProjectGroup", 2}};
    default: return {};
  }
}

}  // namespace

// Only the id passes through AppendSqlText. The column list and table name go in exactly as given,
// so what must be fixed text and not data.
void CioVexlo::RowSql(CstrBuf& sql, const WCHAR* what, LONG kind, const WCHAR* id) {
  sql.SetText(u"select ");
  sql.Append(what);
  sql.Append(u" from ");
  sql.Append(TableName(kind));
  sql.Append(u" where Id = '");
  AppendSqlText(sql, id);
  sql.AppendChar(u'\'');
}

// True means the query ran, not that a row was found, so callers must test IsEOF themselves. The
// second lookup happens only when the first found nothing, fallback is set and the id contains an
// apostrophe.
bool CioVexlo::OpenObjectRow(CDBRecordset* rs, LONG kind, const WCHAR* id, LONG cursorType, bool fallback) {
  CstrBuf sql;
  RowSql(sql, u"*", kind, id);
  if (!rs->OpenObject(m_pConn, kind, sql.GetText(), cursorType)) return false;
  if (!rs->IsEOF() || !fallback || !id || std::u16string_view(id).find(u'\'') == std::u16string_view::npos) return true;
  // Earlier releases stored ids with their apostrophes blanked.
  CstrBuf blanked;
  SanitizeId(id, blanked);
  // A row found this way keeps its blanked Id when it is updated, because the writers set Id only
  // on a newly added row.
  RowSql(sql, u"*", kind, blanked.GetText());
  return rs->OpenObject(m_pConn, kind, sql.GetText(), cursorType);
}

DWORD CioVexlo::Crc32Update(DWORD crc, const WCHAR* text) { return CmCrc32Text(text, -1, crc); }

// Each part continues from the CRC of the part before, so the order record, VBA, binary is part of
// the stored value and cannot change without invalidating existing rows. For kObjImages the texts
// are left out, so editing only an image's record leaves its checksum the same.
DWORD CioVexlo::ObjectChecksum(LONG kind, const WCHAR* record, const WCHAR* vba, const BYTE* bin, LONG binLength) {
  DWORD crc = 0;
  if (kind != kObjImages) {  // an image is its bytes; its record only describes them
    crc = Crc32Update(crc, record);
    crc = Crc32Update(crc, vba);
  }
  if (bin && binLength > 0) crc = CmCrc32(bin, static_cast<size_t>(binLength), crc);
  return crc;
}

// False covers a missing row, a kind out of range and a database error as well as a real mismatch.
bool CioVexlo::VerifyObject(LONG kind, const WCHAR* id) {
  try {
    if (kind < kObjSysFile || kind >= kObjKindCount || !EnsureOpen()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 3, true) || holder->IsEOF()) return false;
    // The true argument skips the key check, the opposite sense of ReadObject's keyCheck
    // parameter.
    CstrBuf record(holder->GetString(u"Record", true));
    CstrBuf vba;
    if (HasVba(kind)) vba.SetText(holder->GetString(u"VBA", true));
    CbyteBuf bin;
    if (HasBin(kind)) holder->GetBinary(u"BinObj", bin);
    DWORD crc = ObjectChecksum(kind, record.GetText(), vba.GetText(), bin.GetBuffer(), bin.GetLength());
    // The column holds the CRC as a signed LONG, so values with the top bit set come back
    // negative: 0xFFFFFFFF is stored as -1. The cast restores the same bits before comparing.
    return static_cast<DWORD>(holder->GetLong(u"CRC32")) == crc;
  } catch (...) {
    return false;
  }
}

bool CioVexlo::ReadObject(bool keyCheck, LONG kind, const WCHAR* id, CstrBuf* record, CstrBuf* vba,
                          CbyteBuf* binObj, LONG* version) {
  // Outputs are cleared before any test, so an early failure never leaves a caller with data from
  // a previous read. A kind without VBA or binary data also leaves those outputs empty, yet still
  // returns true.
  if (record) record->Empty();
  if (vba) vba->Empty();
  if (binObj) binObj->Empty();
  if (version) *version = 0;
  try {
    if (!EnsureOpen()) return false;
    // Kind 0 can be read even when the keys differ.
    if (keyCheck && kind > 0 && KeysDiffer()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 3, true) || holder->IsEOF()) return false;
    bool skip = !keyCheck;
    if (record) record->SetText(holder->GetString(u"Record", skip));
    if (vba && HasVba(kind)) vba->SetText(holder->GetString(u"VBA", skip));
    if (binObj && HasBin(kind)) holder->GetBinary(u"BinObj", *binObj);
    // Matches WriteObject, which sets Version from kind 7 upwards.
    if (version && kind > 6) *version = holder->GetLong(u"Version");
    return true;
  } catch (...) {
    return false;
  }
}

// A null record, vba or binObj means "leave that column alone", so a caller can update one part of
// an object. A null version is different: it stores 0.
bool CioVexlo::WriteObject(LONG kind, const WCHAR* id, const WCHAR* record, const WCHAR* vba, CbyteBuf* binObj,
                           const LONG* version, bool* isNew) {
  if (isNew) *isNew = false;
  try {
    if (!EnsureOpen()) return false;
    // Kinds 6 and 10, like kind 0, may be written although the keys differ.
    if (kind > 0 && KeysDiffer() && kind != 6 && kind != 10) return false;
    if (!id || !*id || m_bReadOnly) return false;
    if (kind < 0 || kind >= kObjKindCount) return false;
    if (binObj) binObj->SetReadPos(0);
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 2, true)) return false;
    CDBRecordset* rs = holder.Get();
    bool exists = !rs->IsEOF();

    // Checksum over the object as it will be after this write: what is given,
    // else what the row already holds (stored texts read with key check).
    CstrBuf storedRecord, storedVba;
    CbyteBuf storedBin;
    const WCHAR* crcRecord = record;
    const WCHAR* crcVba = vba;
    CbyteBuf* crcBin = binObj;
    // The parts not supplied are fetched from the row so that the CRC covers the complete object.
    // If only the VBA of a kind 7 object is given, the stored Record is still hashed ahead of it.
    if (!record && exists && kind >= 4) {
      storedRecord.SetText(rs->GetString(u"Record", false));
      crcRecord = storedRecord.GetText();
    }
    if (!vba && exists && HasVba(kind)) {
      storedVba.SetText(rs->GetString(u"VBA", false));
      crcVba = storedVba.GetText();
    }
    if (!binObj && exists && HasBin(kind)) {
      rs->GetBinary(u"BinObj", storedBin);
      crcBin = &storedBin;
    }
    DWORD crc = ObjectChecksum(kind, crcRecord, crcVba, crcBin ? crcBin->GetBuffer() : nullptr,
                               crcBin ? crcBin->GetLength() : 0);

    CbyteBuf entry;
    bool keepEntry = false;
    if (!exists) {
      if (!rs->AddNew() || !rs->SetString(u"Id", id)) return false;
      if (isNew) *isNew = true;
    } else if (kind >= 4 && static_cast<DWORD>(rs->GetLong(u"CRC32")) != crc) {
      // Taken from the row before it changes, kept only once the change is stored.
      keepEntry = HistoryEntry(u"UPDATE", kind, id, rs, entry);
    }

    // Kinds below 4 get no checksum, and likewise no history entry above.
    if (kind >= 4) rs->SetLong(u"CRC32", static_cast<LONG>(crc));
    if (kind >= 7) rs->SetLong(u"Version", version ? *version : 0);
    if (record && kind >= 4) {
      // XMLData is blanked whenever a new Record is stored, so it cannot outlive the record it was
      // stored with.
      if (!rs->SetString(u"Record", record) || !rs->SetString(u"XMLData", u"")) return false;
      CmDynArray dyn;
      for (const DerivedColumn& c : DerivedColumns(kind)) {
        const WCHAR* value = dyn.Extract(record, c.attribute, 0, 0);
        if (std::u16string_view(c.column) == u"ObjType" || std::u16string_view(c.column) == u"ObjTable")
          rs->SetLong(c.column, CstrBuf(value).ToLong());
        else
          rs->SetString(c.column, value);
      }
      // AltId is the CRC of attribute 1, the same attribute that fills Name for this kind, so it
      // changes with the name.
      if (kind == 14) rs->SetLong(u"AltId", static_cast<LONG>(CmCrc32Text(dyn.Extract(record, 1, 0, 0))));
      // Themes name themselves in group 1; a plain attribute number would read past it.
      if (kind == 15) rs->SetString(u"Name", dyn.ExtractGroup(record, 65537, 0, 0));
    }
    if (vba && HasVba(kind)) rs->SetString(u"VBA", vba);
    // Kind 3 takes binary data here although HasBin excludes it.
    if (binObj && (HasBin(kind) || kind == 3)) rs->SetBinary(u"BinObj", *binObj);
    if (!rs->Update()) return false;
    if (keepEntry) KeepHistory(entry);
    // The recordset is let go before the follow-up writes, since WriteMacroSchema comes back into
    // WriteObject and opens one of its own.
    holder.Release();

    if (record) {
      // The results are ignored on purpose of the flow: WriteMacroSchema returns false for a macro
      // without parameters, and the object itself is already stored.
      if (kind == 9) WriteMacroSchema(id, record);
      if (kind == 7 || kind == 10) SetIcon(id, record, kind);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Deleting an object that has no row still succeeds, and the dependent schema or icon row is
// removed all the same.
bool CioVexlo::DeleteObject(LONG kind, const WCHAR* id) {
  try {
    if (!EnsureOpen()) return false;
    if (m_bReadOnly) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 2, true)) return false;
    if (!holder->IsEOF()) {
      CbyteBuf entry;
      // The entry must be built while the row can still be read, and it is kept only after Delete
      // succeeds.
      bool keepEntry = HistoryEntry(u"DELETE", kind, id, holder.Get(), entry);
      if (!holder->Delete()) return false;
      if (keepEntry) KeepHistory(entry);
    }
    holder.Release();
    // These are the same kinds for which WriteObject creates a schema (9) or an icon (7 and 10); a
    // new follow-up there needs its counterpart here.
    const WCHAR* extra = kind == 9 ? u"delete from VxSchema where id = '"
                         : (kind == 7 || kind == 10) ? u"delete from VxIcons where id = '"
                                                     : nullptr;
    if (extra) {
      CstrBuf sql(extra);
      AppendSqlText(sql, id);
      sql.AppendChar(u'\'');
      if (!m_pConn->Execute(sql.GetText())) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Builds and keeps an entry in one step. WriteObject and DeleteObject call the two halves
// separately, because they must wait for the database in between.
void CioVexlo::AddHistory(const WCHAR* action, LONG kind, const WCHAR* id, CDBRecordset* row) {
  CbyteBuf entry;
  if (HistoryEntry(action, kind, id, row, entry)) KeepHistory(entry);
}

// Serialises the row as it stands now: date text, action, kind, id, Record, VBA, binary block.
// Columns the table lacks are written as empty, so the layout is the same for all kinds. Kind 5 is
// never recorded.
bool CioVexlo::HistoryEntry(const WCHAR* action, LONG kind, const WCHAR* id, CDBRecordset* row, CbyteBuf& entry) {
  entry.Empty();
  try {
    if (kind == 5 || !row) return false;
    SYSTEMTIME now;
    GetLocalTime(&now);
    VARIANT date, text;
    VariantInit(&date);
    VariantInit(&text);
    date.vt = VT_DATE;
    SystemTimeToVariantTime(&now, &date.date);
    VariantChangeType(&text, &date, 0, VT_BSTR);
    // If the conversion failed, text is still VT_EMPTY and an empty date is written, keeping the
    // field order intact.
    entry.WriteString(text.vt == VT_BSTR ? text.bstrVal : u"");
    VariantClear(&text);
    entry.WriteString(action);
    entry.WriteShort(static_cast<int>(kind));
    entry.WriteString(id);
    entry.WriteString(row->FindField(u"Record") >= 0 ? row->GetString(u"Record", false) : u"");
    entry.WriteString(row->FindField(u"VBA") >= 0 ? row->GetString(u"VBA", false) : u"");
    CbyteBuf bin;
    if (row->FindField(u"BinObj") >= 0) row->GetBinary(u"BinObj", bin);
    entry.WriteBlock(bin.GetBuffer(), bin.GetLength());
    return true;
  } catch (...) {
    entry.Empty();
    return false;
  }
}

// Exceptions end here and are only logged, because by this point the object change is already
// stored and must not be reported as failed.
void CioVexlo::KeepHistory(const CbyteBuf& entry) {
  try {
    if (m_nHistoryCount >= kHistoryMax) {
      // Drop the oldest entry: its 4-byte length and content lead the buffer.
      CbyteBuf rest;
      m_History.SetReadPos(0);
      LONG first = m_History.ReadLong(0);
      // With a first entry of 120 bytes, skip is 124 and the second entry's length moves to the
      // front. A length that is negative or runs past the buffer discards the whole content
      // instead of reading beyond it.
      LONG skip = 4 + first;
      if (first < 0 || skip > m_History.GetLength()) skip = m_History.GetLength();
      rest.SetData(m_History.GetBuffer() + skip, m_History.GetLength() - skip);
      m_History.Empty();
      m_History.SetData(rest.GetBuffer(), rest.GetLength());
      --m_nHistoryCount;
    }
    m_History.SetReadPos(m_History.GetLength());
    // WriteBlock puts the length before the content, which is what the dropping step above relies
    // on.
    m_History.WriteBlock(entry.GetBuffer(), entry.GetLength());
    ++m_nHistoryCount;
  } catch (...) {
    vx::LogCaught(u"CioVexlo::KeepHistory");
  }
}

// Describes parameter i of a macro as 28 subvalues. The parameter's details sit in parallel
// attributes of the record: value i of attributes 6, 8, 9 and 10 belong together.
void CioVexlo::MakeParamDescriptor(const WCHAR* record, int i, CstrBuf& out) {
  CmDynArray dyn;
  std::u16string name(dyn.Extract(record, 6, i, 0));
  // One slot more than needed, so that the index equals the subvalue position; slot 0 stays
  // unused.
  CstrBuf pos[29];
  pos[1].SetText(name.c_str());
  pos[2].SetText(name.c_str());
  pos[3].Format(u"%d", i);
  pos[4].Format(u"%d", static_cast<int>(CstrBuf(dyn.Extract(record, 9, i, 0)).ToLong()));
  for (int p : {5, 7, 8, 10, 14}) pos[p].SetText(u"1");
  for (int p : {9, 28}) pos[p].SetText(u"12");
  pos[15].SetText(dyn.Extract(record, 8, i, 0));
  pos[17].SetText(dyn.Extract(record, 10, i, 0));
  pos[18].SetText(u"0");
  pos[20].SetText(u"3");
  out.Empty();
  for (int p = 1; p <= 28; ++p) {
    // The mark is written even between empty slots. Skipping empty ones would shift the later
    // values, so that position 15 would no longer be the fifteenth.
    if (p > 1) out.AppendChar(CmDynArray::kSubValueMark);
    out.Append(pos[p].GetText());
  }
}

// Derives a schema object from a macro's record and stores it under the macro's own id. Returns
// false without writing when there are no parameters or attribute 4 holds a number other than 0 or
// 1.
bool CioVexlo::WriteMacroSchema(const WCHAR* id, const WCHAR* record) {
  try {
    if (m_bReadOnly) return false;
    CmDynArray dyn;
    CstrBuf type4(dyn.Extract(record, 4, 0, 0));
    int schemaType;
    // Empty, non-numeric and 0 all give type 2; 1 gives type 3.
    if (type4.IsEmpty() || !type4.IsNumeric() || type4.ToLong() == 0)
      schemaType = 2;
    else if (type4.ToLong() == 1)
      schemaType = 3;
    else
      return false;
    CstrBuf params(dyn.Extract(record, 6, 0, 0));
    // Three names separated by two value marks give n = 3. The empty case is settled here, without
    // relying on DCount.
    int n = params.IsEmpty() ? 0 : dyn.DCount(params.GetText(), CmDynArray::kValueMark);
    if (n == 0) return false;
    CstrBuf schema;
    dyn.ReplaceAttrInt(schema, 5, schemaType);
    dyn.ReplaceAttr(schema, 2, dyn.Extract(record, 3, 0, 0));
    dyn.ReplaceAttrInt(schema, 3, 9);
    dyn.ReplaceValue(schema, 7, 2, id);
    dyn.ReplaceAttr(schema, 1, dyn.Extract(record, 1, 0, 0));
    for (int i = 1; i <= n; ++i) {
      CstrBuf descriptor;
      MakeParamDescriptor(record, i, descriptor);
      // Attributes 14 and 11 are filled in step, so value i of both describes the same parameter.
      dyn.ReplaceValue(schema, 14, i, descriptor.GetText());
      dyn.ReplaceValue(schema, 11, i, dyn.Extract(record, 6, i, 0));
    }
    return WriteObject(kObjSchema, id, schema.GetText(), nullptr, nullptr, nullptr, nullptr);
  } catch (...) {
    return false;
  }
}

// Writes the kind as one byte, then the column values in recordset order, with no names or types.
// The receiving table must therefore have the same columns in the same order.
bool CioVexlo::ReadObjectRow(LONG kind, const WCHAR* id, CbyteBuf& out) {
  out.Empty();
  try {
    if (!EnsureOpen()) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 3, true) || holder->IsEOF()) return false;
    out.WriteByte(static_cast<int>(kind));
    LONG n = holder->GetFieldCount();
    for (LONG f = 0; f < n; ++f) {
      // The id is not part of the copy; WriteObjectRow gets it as an argument, so a copy can be
      // stored under a different id.
      if (std::u16string_view(holder->GetFieldName(f)) == u"Id") continue;
      VARTYPE vt = 0;
      LONG code = 0;
      holder->GetFieldType(f, vt, code);
      // Code 3 travels as a bare long, code 205 as a length-prefixed block and the rest as
      // strings. WriteObjectRow branches on the same codes and must change together with this.
      if (code == 3) {
        out.WriteLong(holder->GetLong(f));
      } else if (code == 205) {
        CbyteBuf bin;
        holder->GetBinary(f, bin);
        out.WriteBlock(bin.GetBuffer(), bin.GetLength());
      } else {
        out.WriteString(holder->GetString(f, true));
      }
    }
    return true;
  } catch (...) {
    out.Empty();
    return false;
  }
}

// Stores the columns as they arrive: unlike WriteObject, it recalculates no checksum or derived
// columns, adds no history entry and refreshes no schema or icon.
bool CioVexlo::WriteObjectRow(const WCHAR* id, CbyteBuf& in) {
  try {
    if (!EnsureOpen()) return false;
    in.SetReadPos(0);
    if (in.GetLength() < 1) return false;
    // The fallback value 0xFF is outside the accepted kinds, so a failed read is refused by the
    // next test.
    LONG kind = in.ReadByte(0xFF);
    if (kind != 2 && (kind < 4 || kind > 16)) return false;
    if (KeysDiffer() || !id || !*id || m_bReadOnly) return false;
    CDBRecordsetObj holder;
    if (!holder.Open(m_pConn) || !OpenObjectRow(holder.Get(), kind, id, 2, true)) return false;
    CDBRecordset* rs = holder.Get();

    // The copy comes from another program: every column must be there, whole,
    // before anything is changed, so that a cut or damaged copy never blanks
    // the columns of an object already stored.
    struct Value {
      LONG field, code, number;
      std::vector<BYTE> bytes;
      std::u16string text;
    };
    std::vector<Value> values;
    LONG n = rs->GetFieldCount();
    for (LONG f = 0; f < n; ++f) {
      if (std::u16string_view(rs->GetFieldName(f)) == u"Id") continue;
      Value v{f, 0, 0, {}, {}};
      VARTYPE vt = 0;
      rs->GetFieldType(f, vt, v.code);
      if (v.code == 3) {
        if (in.Remaining() < 4) return false;
        v.number = in.ReadLong(0);
      } else {
        if (in.Remaining() < 4) return false;
        const BYTE* head = in.ReadPtr(0);
        // The length is read big-endian without consuming it, since ReadBlock or ReadString reads
        // it again. Bytes 00 00 01 02 mean 258, so at least 258 bytes must follow the prefix.
        // Being unsigned, FF FF FF FF counts as huge, not as -1, and fails the test.
        DWORD length = static_cast<DWORD>(head[0]) << 24 | static_cast<DWORD>(head[1]) << 16 |
                       static_cast<DWORD>(head[2]) << 8 | head[3];
        if (length > static_cast<DWORD>(in.Remaining() - 4)) return false;
        if (v.code == 205) {
          CbyteBuf block;
          if (!in.ReadBlock(block)) return false;
          v.bytes.assign(block.GetBuffer(), block.GetBuffer() + block.GetLength());
        } else {
          const WCHAR* text = in.ReadString(u"");
          v.text = text ? text : u"";
        }
      }
      values.push_back(std::move(v));
    }
    // Reached only once the whole copy has been parsed, so a short copy adds no row.
    if (rs->IsEOF() && (!rs->AddNew() || !rs->SetString(u"Id", id))) return false;
    for (Value& v : values) {
      bool ok;
      if (v.code == 3) {
        ok = rs->SetLong(v.field, v.number);
      } else if (v.code == 205) {
        CbyteBuf bytes;
        bytes.SetData(v.bytes.data(), static_cast<LONG>(v.bytes.size()));
        ok = rs->SetBinary(v.field, bytes);
      } else {
        ok = rs->SetString(v.field, v.text.c_str());
      }
      if (!ok) return false;
    }
    return rs->Update();
  } catch (...) {
    return false;
  }
}
