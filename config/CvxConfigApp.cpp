#include "config/CvxConfigApp.h"

#include "client/shell/CappSysRecords.h"
#include "common/CioFile.h"
#include "common/CmCommon.h"
#include "common/CmDynArray.h"
#include "common/gdi/CapiDPI.h"
#include "platform/kernel/File.h"

namespace {

const WCHAR* T(const WCHAR* text) { return g_Common.TranslateText(text); }

}  // namespace

CvxConfigApp::~CvxConfigApp() { Close(); }

bool CvxConfigApp::BringRunningToFront() {
  HWND running = FindWindowW(CvxConfigWnd::kClassName, nullptr);
  if (!running) return false;
  SetForegroundWindow(running);
  // Across programs the window is asked to come to the front itself.
  PostMessageW(running, CvxConfigWnd::kBringToFront, 0, 0);
  return true;
}

void CvxConfigApp::InitSettings() {
  g_Common.InitFolders(u"SOFTWARE\\Quellhavn\\Vexlo5\\Mobile", u"Client.ini");
  g_Common.InitLocale(0);
  for (const WCHAR* root : {u"%USERDATA%", u"%APPDATA%"}) {
    CstrBuf folder;
    folder.BuildPath(false, root, u"Vexlo5", u"temp");
    CioFile::CreateFolders(folder);
  }
}

void CvxConfigApp::Fail(const WCHAR* format, const WCHAR* path) {
  CstrBuf text;
  text.Format(T(format), path);
  TellSystemError(text.GetBuffer());
}

void CvxConfigApp::TellSystemError(const WCHAR* text) {
  // The client's own box, centred on the screen: a tap answers it, a key does not.
  constexpr UINT kType = MB_OK | MB_ICONINFORMATION | MB_DEFBUTTON2;
  CuiMsgBox box;
  box.Show(nullptr, T(u"System Error"), text, CuiMsgBox::IconFor(kType), kType);
}

bool CvxConfigApp::OpenDatabase() {
  CstrBuf path, record;
  g_Common.GetDatabasePath(path);
  CappSysRecords::MakeConnectionRecord(path.GetBuffer(), record);
  DWORD flags = 0;
  m_bOpen = m_db.Connect(record.GetBuffer(), 0, 0, &flags, 3);
  if (!m_bOpen && m_db.IsOtherRelease()) {
    // Another release: the applications and queued transactions in it stay
    // on the device, under a name the next deployment does not take.
    m_db.Close();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CstrBuf aside;
    AsideName(path.GetBuffer(), now, aside);
    CstrBuf text(T(u"The system database requires upgrading, please redeploy applications"));
    if (MoveFileW(path.GetBuffer(), aside.GetBuffer())) {
      CstrBuf kept;
      kept.Format(T(u"The old database was kept as %s"), aside.GetBuffer());
      text.Append(u"\n");
      text.Append(kept.GetBuffer());
    }
    TellSystemError(text.GetBuffer());
    return false;
  }
  if (m_bOpen) return true;
  // Only a missing file is made: one that exists and does not open is left
  // as it is for whoever can repair it.
  if (!CioFile::Exists(path.GetBuffer())) {
    if (!m_db.MakeDatabase(true, record.GetBuffer(), nullptr)) {
      Fail(u"Unable to create system database at %s", path.GetBuffer());
      return false;
    }
    m_bOpen = m_db.Connect(record.GetBuffer(), 0, 0, &flags, 3);
  }
  if (!m_bOpen) Fail(u"Unable to open system database at %s", path.GetBuffer());
  return m_bOpen;
}

double CvxConfigApp::ScaleFactor(const WCHAR* text) {
  const std::u16string_view t(text ? text : u"");
  size_t i = !t.empty() && t[0] == u'-' ? 1 : 0;
  int points = 0, digits = 0;
  for (; i < t.size(); ++i) {
    if (t[i] == u'.' && ++points == 1) continue;
    if (t[i] < u'0' || t[i] > u'9') return 1.0;
    ++digits;
  }
  if (digits == 0) return 1.0;
  return CstrBuf(text).ToDouble();
}

void CvxConfigApp::AsideName(const WCHAR* path, const SYSTEMTIME& when, CstrBuf& out) {
  const std::u16string p(path ? path : u"");
  const size_t slash = p.find_last_of(u"\\/");
  const size_t dot = p.find_last_of(u'.');
  const size_t cut = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? dot : p.size();
  CstrBuf stamp;
  stamp.Format(u"-%04u%02u%02u-%02u%02u%02u", when.wYear, when.wMonth, when.wDay, when.wHour, when.wMinute,
               when.wSecond);
  out.SetText((p.substr(0, cut) + stamp.GetText() + p.substr(cut)).c_str());
}

void CvxConfigApp::ReadEnvironment() {
  m_env.Empty();
  m_db.ReadObject(false, kObjSysFile, u"EnvProps", &m_env, nullptr, nullptr, nullptr);
  g_apiDPI.Init(ScaleFactor(CmDynArray::Shared().GetGroup(m_env.GetText(), 29, u"1")));
}

bool CvxConfigApp::CreateWindow() {
  m_pWnd = std::make_unique<CvxConfigWnd>(m_db, m_env.GetText());
  // The user may close the window in front at any moment, the password
  // prompt's as well as the configuration's own.
  m_reentry = vx::reentry::Registration("config: close of the window", [this] {
    HWND front = GetActiveWindow();
    if (!front && m_pWnd) front = m_pWnd->Handle();
    return front && IsWindow(front) && PostMessageW(front, WM_CLOSE, 0, 0) != FALSE;
  });
  m_pWnd->onLeave = [this] {
    // Nothing the dialog wrote is left to a process end.
    Close();
    if (onEnd) onEnd();
  };
  return m_pWnd->Create();
}

void CvxConfigApp::Close() {
  m_reentry = vx::reentry::Registration();
  if (m_pWnd) m_pWnd->Destroy();
  if (m_bOpen) m_db.Close();
  m_bOpen = false;
}
