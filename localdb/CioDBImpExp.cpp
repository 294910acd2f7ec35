// Tables of a connection copied into a data file and back, one table record
// per call (the record layout and the work are CmImpExp's).
#include "common/CmCommon.h"
#include "common/CmIPC.h"
#include "common/Check.h"
#include "data/CmImpExp.h"
#include "localdb/CioDB.h"

namespace {

// The record says where it was made: the module's source text in context 3,
// the line of the report in the detail number.
void LogExportFailure(const WCHAR* description, int line) {
  CmErrorInfo record;
  record.number = 0;
  record.SetSource(u"Server", u"CioDB::ExportData");
  record.context3.SetText(u"..\\..\\..\\ioDB");
  record.detailNumber = line;
  record.AddDescription(description);
  g_IPC.LogError(record);
}

}  // namespace

STDMETHODIMP CioDB::ExportData(BSTR sExpInfo, BSTR sFileName, VARIANT_BOOL bAppend, LONG, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) {
      LogExportFailure(u"Export failed. The database connection is closed.", __LINE__);
      return S_OK;
    }
    m_conn.MarkStart();
    CfileBuf file;
    bool opened = file.Open(sFileName ? sFileName : u"", bAppend ? CfileBuf::kOpenAlways : CfileBuf::kCreateAlways);
    if (opened && bAppend) file.Seek(0, 2);
    if (!opened) {
      LogExportFailure(u"Export failed. The database export file could not be opened.", __LINE__);
      return E_FAIL;
    }
    CmImpExp work;
    bool ok = work.Export(m_pConn.get(), sExpInfo, file);
    if (pbSuccess) *pbSuccess = ok ? VARIANT_TRUE : VARIANT_FALSE;
    file.Close();
    if (!ok) {
      // The caller hears why, as for a file or a connection that failed it:
      // a table that stopped on a row it could not read is told apart from an empty one.
      CstrBuf text(u"Export failed. ");
      text.Append(work.GetErrorText());
      m_strLastError.SetText(text.GetText());
      LogExportFailure(text.GetText(), __LINE__);
    }
  } catch (...) {
    vx::KeepCaught(m_strLastError, u"CioDB::ExportData");
  }
  return S_OK;
}

STDMETHODIMP CioDB::ImportData(BSTR sFileName, LONG, BSTR sDB, BSTR sOwner, VARIANT_BOOL* pbSuccess) {
  try {
    CioDBConn::CallScope running(m_conn);
    if (pbSuccess) *pbSuccess = VARIANT_FALSE;
    if (IsNotOpen()) return S_OK;
    m_conn.MarkStart();
    CfileBuf file;
    if (!file.Open(sFileName ? sFileName : u"", CfileBuf::kOpenExisting)) {
      CmErrorInfo record;
      CstrBuf text;
      text.Format(u"Error opening %s", sFileName ? sFileName : u"");
      // The database's own error state has nothing to say about a file: the
      // answer is this text alone.
      MakeRecord(record, u"ImportData", sFileName, text.GetText());
      m_strLastError.SetText(text.GetText());
      g_IPC.LogError(record);
      // The user who started the import is told at once, above every window.
      g_Common.MessageBox(text.GetText(), MB_OK, 0, u"Vexlo");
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
