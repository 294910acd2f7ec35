// Helpers of the application-database tests: databases built by the fixture
// under the device root, direct SQLite access to them, and file snapshots.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "data/CioVexlo.h"
#include "platform/base/Utf16.h"
#include "tests/support/appdb/AppDbFixture.h"

namespace appdbtest {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs one statement on a file with SQLite itself; false on any error.
inline bool Sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// The first column of the first row of a query, "<none>" when there is none.
inline std::string Query(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "<none>";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "<null>";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

inline std::u16string U16(const std::string& s) { return Utf8ToUtf16(s); }
inline std::string U8(const WCHAR* s) { return Utf16ToUtf8(s ? s : u""); }

// A builder whose file is named after the running test, so tests never share one.
inline appdb::AppDbBuilder Builder(const char* suffix = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name() + suffix;
  return appdb::AppDbBuilder(U16("\\appdb\\" + name + ".xdb"));
}

// A test with one application database of its own, built and opened.
class AppDbTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(Builder()); }
  void Open(appdb::AppDbBuilder builder) {
    db = std::make_unique<appdb::AppDbBuilder>(builder);
    ASSERT_TRUE(db->Build());
    file = db->HostFile();
    vx = std::make_unique<CioVexlo>();
    DWORD flags = 0;
    ASSERT_TRUE(vx->Connect(db->ConnectionRecord().c_str(), 0, 0, &flags));
  }
  std::unique_ptr<appdb::AppDbBuilder> db;
  std::unique_ptr<CioVexlo> vx;
  std::string file;
};

}  // namespace appdbtest
