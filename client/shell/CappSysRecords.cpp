/*
 * Opens the client's SQLite system database, creating the file when it is missing, and serves
 * records, images, object rows and checksums from it. OpenSystemDatabase has to succeed first: it
 * sets m_bOpen, which the methods that touch the database test before they use m_db. It also loads
 * the EnvProps record into m_envProps, and the environment groups, the theme among them, are
 * answered from that copy.
 */
#include "client/shell/CappSysRecords.h"

#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "data/CDBConnRecord.h"

void CappSysRecords::MakeConnectionRecord(const WCHAR* path, CstrBuf& out) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  rec.SetBool(CDBConnRecord::kCreateMissing, true);
  rec.SetField(CDBConnRecord::kDatabaseFile, path);
  rec.SetField(CDBConnRecord::kReserved, u"0");
  rec.SetField(CDBConnRecord::kConnectionText, path);
  out.SetText(rec.GetText());
}

bool CappSysRecords::OpenSystemDatabase() {
  Close();
  CstrBuf& path = m_path;
  g_Common.GetDatabasePath(path);
  CstrBuf record;
  MakeConnectionRecord(path.GetBuffer(), record);
  m_bCreated = false;
  m_failure = kOpenOk;
  if (!CioFile::Exists(path.GetBuffer())) {
    // Only a missing file is made; a file that exists and does not open is
    // left for the user or the next deployment to repair.
    if (!m_db.MakeDatabase(true, record.GetBuffer(), nullptr)) {
      m_failure = kCreateFailed;
      return false;
    }
    m_bCreated = true;
  }
  DWORD flags = 0;
  m_bOpen = m_db.Connect(record.GetBuffer(), 0, 0, &flags);
  // Another release in a file made just now is no file this build can use.
  const bool upgraded = (flags & CioVexlo::kFlagUpgraded) != 0;
  // Close clears m_bOpen, so a new file of another release also enters the failure branch below:
  // it is closed first, then deleted, and the call returns false with kOtherRelease kept.
  if (m_bOpen && m_bCreated && upgraded) {
    Close();
    m_failure = kOtherRelease;
  } else if (!m_bOpen) {
    m_failure = kOpenFailed;
  }
  if (!m_bOpen) {
    if (m_bCreated) CioFile::DeleteFile(path.GetBuffer());
    m_bCreated = false;
    return false;
  }
  // Another release: the file stays, brought to this release; the first
  // connection synchronises it.
  m_bReleaseChanged = upgraded;
  m_envProps.Empty();
  // The result is ignored: a database without an EnvProps record still counts as open.
  GetRecord(kObjSysFile, u"EnvProps", m_envProps);
  return true;
}

void CappSysRecords::Close() {
  if (m_bOpen) m_db.Close();
  m_bOpen = false;
}

bool CappSysRecords::GetRecord(LONG kind, const WCHAR* id, CstrBuf& out) {
  out.Empty();
  return m_bOpen && m_db.ReadObject(false, kind, id, &out, nullptr, nullptr, nullptr);
}

bool CappSysRecords::WriteRecord(LONG kind, const WCHAR* id, const WCHAR* record) {
  if (!m_bOpen) return false;
  LONG version = 0;
  bool ok = m_db.WriteObject(kind, id, record, nullptr, nullptr, &version, nullptr);
  // The cached copy follows only a successful write, so GetEnvGroup sees the new settings without
  // a reopen.
  if (ok && kind == kObjSysFile && CstrBuf(id).Equals(u"EnvProps", true)) m_envProps.SetText(record);
  return ok;
}

bool CappSysRecords::ListIds(LONG kind, CstrBuf& out) {
  out.Empty();
  if (!m_bOpen) return false;
  m_db.ListObjects(kind, u"", true, out);
  // False means either a closed database or no objects of this kind.
  return !out.IsEmpty();
}

bool CappSysRecords::ReadSysRecord(const WCHAR* id, CbyteBuf& out) {
  out.Empty();
  return m_bOpen && m_db.GetImage(id, out);
}

// A group that is present but empty counts as not set and gives false.
bool CappSysRecords::GetEnvGroup(int group, CstrBuf& out) {
  out.Empty();
  return out.GetField(m_envProps.GetBuffer(), group) && !out.IsEmpty();
}

bool CappSysRecords::WriteObjectRow(const WCHAR* id, CbyteBuf& row) { return m_bOpen && m_db.WriteObjectRow(id, row); }

bool CappSysRecords::EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf* error) {
  hex.Empty();
  if (error) error->Empty();
  // A null password passes as an empty one. On a refused character hex stays empty, and error,
  // when given, holds the text to show.
  for (const WCHAR* p = plain; p && *p; ++p) {
    if (*p > 0xFF) {
      if (error)
        error->SetText(g_Common.TranslateText(u"A password may hold only characters up to U+00FF; please choose another."));
      return false;
    }
  }
  hex.SetText(plain ? plain : u"");
  return hex.ToHex();
}

bool CappSysRecords::DecodePassword(const WCHAR* hex, CstrBuf& plain) {
  plain.SetText(hex ? hex : u"");
  return plain.FromHex();
}

// Unlike ListIds, an open database with no objects gives true and an empty vector.
bool CappSysRecords::SelectCRC(BYTE kind, std::vector<Entry>& out) {
  out.clear();
  if (!m_bOpen) return false;
  CstrBuf list;
  m_db.ListObjectCrcs(kind, list);
  // Entries "id U+0002 crc" joined by U+0001.
  std::u16string_view text(list.GetText());
  // With "a U+0002 5 U+0001 b U+0002 7" (no spaces), end is 3 and mark is 1, giving id "a" and crc
  // 5; removing 4 characters leaves the entry for "b", whose end is npos, so the loop stops after
  // it. An entry without U+0002 is skipped.
  while (!text.empty()) {
    const size_t end = text.find(CmDynArray::kAttrMark);
    std::u16string_view entry = text.substr(0, end);
    const size_t mark = entry.find(CmDynArray::kValueMark);
    if (mark != std::u16string_view::npos) {
      CstrBuf crc(std::u16string(entry.substr(mark + 1)).c_str());
      out.push_back(Entry{std::u16string(entry.substr(0, mark)), static_cast<DWORD>(crc.ToLong())});
    }
    if (end == std::u16string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return true;
}

bool CappSysRecords::ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) { return GetRecord(kind, name, record); }

bool CappSysRecords::ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) {
  CbyteBuf row;
  // On failure the caller's bytes are left untouched.
  if (!m_bOpen || !m_db.ReadObjectRow(kind, name, row)) return false;
  row.SetReadPos(0);
  return bytes.WriteRaw(row.GetBuffer(), row.GetLength());
}

bool CappSysRecords::WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) {
  CbyteBuf row;
  row.SetData(bytes, n);
  return WriteObjectRow(name, row);
}

bool CappSysRecords::CurrentTheme(CstrBuf& name) { return GetEnvGroup(kEnvTheme, name); }
