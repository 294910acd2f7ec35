// What the tools that read a device's application database share: the
// connection record the engine opens it with (never creating a missing file).
#pragma once

#include "data/CDBConnRecord.h"

namespace tools {

inline CstrBuf ApplicationDbRecord(const WCHAR* path) {
  CDBConnRecord rec;
  rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
  rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
  rec.SetField(CDBConnRecord::kDatabaseFile, path);
  rec.SetField(CDBConnRecord::kReserved, u"0");
  rec.SetField(CDBConnRecord::kConnectionText, path);
  return CstrBuf(rec.GetText());
}

}  // namespace tools
