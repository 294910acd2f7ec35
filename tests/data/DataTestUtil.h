// Helpers of the data-access tests: connection records for files under the
// device root, and a recorder of the SQL texts a connection runs.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "data/CDBConnRecord.h"
#include "data/CSQLiteConn.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"

namespace datatest {

// A record naming the device file \data\<name>.db (subtype 6, engine 3).
inline CstrBuf Record(const std::u16string& name) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, 6);
  rec.SetInt(CDBConnRecord::kEngineType, 3);
  std::u16string path = u"\\data\\" + name + u".db";
  rec.SetField(CDBConnRecord::kDatabaseFile, path.c_str());
  return CstrBuf(rec.GetText());
}

inline std::string HostFile(const std::u16string& name) {
  return vx::DeviceToLinuxPath((u"\\data\\" + name + u".db").c_str());
}

// Creates the folder and a fresh database, opened on `conn`.
inline bool CreateDb(CSQLiteConn& conn, const std::u16string& name) {
  CreateDirectoryW(u"\\data", nullptr);
  return conn.Create(true, Record(name));
}

// Runs statements on a connection, asserting nothing (test set-up).
inline bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Records the SQL text of every statement the connection starts.
struct SqlRecorder {
  std::vector<std::string> texts;
  explicit SqlRecorder(sqlite3* db) : m_db(db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &Callback, this); }
  ~SqlRecorder() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
  static int Callback(unsigned, void* ctx, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<SqlRecorder*>(ctx)->texts.push_back(sql ? sql : "");
    return 0;
  }
  bool Saw(const std::string& sql) const {
    for (const auto& t : texts)
      if (t == sql) return true;
    return false;
  }

 private:
  sqlite3* m_db;
};

inline std::string U8(const WCHAR* text) { return Utf16ToUtf8(text); }

}  // namespace datatest
