// Tables of a connection copied into a data file and back, one table record
// per call (the record layout and the work are CmImpExp's).
#include "common/CmIPC.h"
#include "common/Check.h"
#include "data/CmImpExp.h"
#include "localdb/CioDB.h"

namespace {

void LogExportFailure(const WCHAR* description) {
  CmErrorInfo record;
  record.number = 0;
  record.SetSource(u"Server", u"CioDB::ExportData");
  record.AddDescription(description);
  g_IPC.LogError(record);
}

}  // namespace

STDMETHODIMP CioDB::ExportData(BSTR sExpInfo, BSTR sFileName, VARIANT_BOOL bAppend, LONG, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) {
      LogExportFailure(u"Export failed. The database connection is closed.");
      return S_OK;
    }
    m_conn.MarkStart();
    CfileBuf file;
    bool opened = file.Open(sFileName ? sFileName : u"", bAppend ? CfileBuf::kOpenAlways : CfileBuf::kCreateAlways);
    if (opened && bAppend) file.Seek(0, 2);
    if (!opened) {
      LogExportFailure(u"Export failed. The database export file could not be opened.");
      return E_FAIL;
    }
    CmImpExp work;
    bool ok = work.Export(m_pConn.get(), sExpInfo, file);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
    file.Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ExportData");
  }
  return S_OK;
}

STDMETHODIMP CioDB::ImportData(BSTR sFileName, LONG, BSTR sDB, BSTR sOwner, VARIANT_BOOL* pbSuccess) {
  try {
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    CfileBuf file;
    if (!file.Open(sFileName ? sFileName : u"", CfileBuf::kOpenExisting)) {
      CmErrorInfo record;
      CstrBuf text;
      text.Format(u"Error opening %s", sFileName ? sFileName : u"");
      MakeRecord(record, u"ImportData", sFileName, text.GetText());
      ReportError(record, nullptr, true);
      return E_FAIL;
    }
    CmImpExp work;
    bool ok = work.ImportTable(m_pConn.get(), file, sDB, sOwner);
    if (!ok) m_strLastError.SetText(work.GetErrorText());
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
    file.Close();
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ImportData");
  }
  return S_OK;
}
