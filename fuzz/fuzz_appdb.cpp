// Row copies of application objects arrive from the host and from other
// programs; the application database must take any bytes without harm and
// without blanking what it already holds. The default-object walk reads
// resource images that a damaged module file could carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "data/CDBConnRecord.h"
#include "data/CioVexlo.h"

namespace {

CioVexlo* Database() {
  static CioVexlo* vx = [] {
    if (!getenv("VEXLO_ROOT")) {
      std::string root = std::filesystem::temp_directory_path() / ("vexlo_fuzz_appdb_" + std::to_string(getpid()));
      std::filesystem::create_directories(root);
      setenv("VEXLO_ROOT", root.c_str(), 1);
    }
    CDBConnRecord rec;
    rec.SetInt(CDBConnRecord::kSubtype, kSubSQLite);
    rec.SetInt(CDBConnRecord::kEngineType, kEngineSQLite);
    rec.SetField(CDBConnRecord::kDatabaseFile, u"\\fuzz_appdb.xdb");
    auto* db = new CioVexlo(true);
    DWORD flags = 0;
    if (!db->MakeDatabase(true, rec.GetText(), u"") || !db->Connect(rec.GetText(), 0, 0, &flags)) std::abort();
    if (!db->WriteObject(kObjForms, u"Keep", u"Keep\x01rec", u"code", nullptr, nullptr, nullptr)) std::abort();
    return db;
  }();
  return vx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CstrBuf out;
  CioVexlo::FindDefault(data, size, u"VxLogin", out);

  CioVexlo* vx = Database();
  CbyteBuf row;
  row.SetData(data, static_cast<LONG>(size));
  // Written under a scratch id; the kept form must stay whole.
  vx->WriteObjectRow(u"Scratch", row);
  CbyteBuf back;
  vx->ReadObjectRow(kObjForms, u"Scratch", back);
  if (!vx->VerifyObject(kObjForms, u"Keep")) std::abort();
  return 0;
}
