#include "config/CvxConfigWnd.h"

#include <filesystem>

#include "client/shell/CappSysRecords.h"
#include "client/ui/CapiSip.h"
#include "common/CmCommon.h"
#include "common/Check.h"
#include "common/CmDynArray.h"
#include "platform/kernel/File.h"
#include "platform/kernel/Path.h"

namespace {

const WCHAR* T(const WCHAR* text) { return g_Common.TranslateText(text); }

// A bar at the top of the screen pushes the window down; anywhere else its
// height comes off the bottom.
void TakeBar(RECT& r, const RECT& bar) {
  if (bar.top == 0) r.top = bar.bottom;
  else r.bottom -= bar.bottom - bar.top;
}

bool BarRect(const WCHAR* className, RECT& out) {
  HWND bar = FindWindowW(className, nullptr);
  return bar && GetWindowRect(bar, &out);
}

}  // namespace

CvxConfigWnd::CvxConfigWnd(CioVexlo& db, const WCHAR* envProps) : m_db(db), m_env(envProps ? envProps : u"") {
  m_theme.Load(u"");
}

RECT CvxConfigWnd::FullScreenRect(int width, int height, const RECT* taskBar, const RECT* menuBar) {
  RECT r{0, 0, width, height};
  if (taskBar) TakeBar(r, *taskBar);
  if (menuBar) TakeBar(r, *menuBar);
  return r;
}

bool CvxConfigWnd::Create() {
  RECT task{}, menu{};
  const bool hasTask = BarRect(u"HHTaskBar", task), hasMenu = BarRect(u"menu_worker", menu);
  const RECT r = FullScreenRect(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), hasTask ? &task : nullptr,
                                hasMenu ? &menu : nullptr);
  // (The window layer repaints a resized window whole: no redraw styles are needed.)
  m_hWnd = CreateObjectWindow(kClassName, CS_DBLCLKS, 0, WS_POPUP, r, nullptr, this,
                              &ObjectWindowProc<CvxConfigWnd>);
  if (!m_hWnd) return false;
  // The title lets a second start find this window from its own process.
  OnTextsChanged();
  // The input panel lies along this window's bottom, over the dialog.
  g_apiSip.Attach(&m_hWnd, &m_theme);
  if (!m_dialog.Create(m_hWnd)) return false;
  ShowWindow(m_hWnd, SW_SHOW);
  if (!AskPassword()) return false;
  m_dialog.BuildPages();
  m_dialog.Show(true);
  // The dialog covers the screen: the panel's button would only hide a part of it.
  g_apiSip.ShowSipButton(0);
  return m_hWnd && IsWindow(m_hWnd);
}

bool CvxConfigWnd::AskPassword() {
  CstrBuf expected(CmDynArray::Shared().GetGroup(m_env.GetText(), CappSysRecords::kEnvConfigPassword, u""));
  // Malformed hexadecimal decodes to nothing: then no password is set.
  if (!expected.FromHex()) expected.Empty();
  if (expected.IsEmpty()) return true;
  CuiPasswordDialog prompt(&m_hWnd, &m_theme);
  prompt.showMessage = [this](const WCHAR* text, const WCHAR* caption) {
    m_dialog.Ask(text, caption, MB_OK | MB_ICONERROR);
  };
  m_bAskingPassword = true;
  const bool ok = prompt.Prompt(expected.GetBuffer(), T(u"Configuration Password"));
  m_bAskingPassword = false;
  // The password stays in memory no longer than the prompt needs it.
  expected.SetText(std::u16string(static_cast<size_t>(expected.GetLength()), u'\0').c_str());
  return ok;
}

void CvxConfigWnd::Destroy() {
  m_dialog.Close();
  if (m_hWnd) g_apiSip.Detach(m_hWnd);
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

LRESULT CvxConfigWnd::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  try {
    switch (msg) {
      case WM_DESTROY: m_dialog.Close(); return 0;
      case WM_SIZE: {
        RECT rc{};
        GetClientRect(m_hWnd, &rc);
        if (HWND dialog = m_dialog.Handle()) MoveWindow(dialog, 0, 0, rc.right, rc.bottom, FALSE);
        m_dialog.Paint();
        return 0;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(m_hWnd, &ps);
        if (HWND dialog = m_dialog.Handle()) InvalidateRect(dialog, nullptr, TRUE), UpdateWindow(dialog);
        EndPaint(m_hWnd, &ps);
        return 1;
      }
      case WM_ERASEBKGND:
        if (HWND dialog = m_dialog.Handle(); dialog && wp) InvalidateRect(dialog, nullptr, TRUE), UpdateWindow(dialog);
        return 1;
      case WM_CLOSE:
        if (!m_bAskingPassword) m_dialog.AskExit();
        return 0;
      case kBringToFront:
        ShowWindow(m_hWnd, SW_SHOW);
        SetForegroundWindow(m_hWnd);
        if (onFront) onFront();
        return 0;
      default: break;
    }
  } catch (...) {
    vx::LogCaught(u"CvxConfigWnd::Handle");
    return 0;
  }
  return DefWindowProcW(m_hWnd, msg, wp, lp);
}

void CvxConfigWnd::Leave() {
  m_dialog.Close();
  if (onLeave) onLeave();
}

bool CvxConfigWnd::ReadRecord(LONG kind, const WCHAR* id, CstrBuf& out) {
  out.Empty();
  return m_db.ReadObject(false, kind, id, &out, nullptr, nullptr, nullptr);
}

void CvxConfigWnd::ListObjects(LONG kind, CstrBuf& out) { m_db.ListObjects(kind, nullptr, true, out); }

void CvxConfigWnd::OnTextsChanged() {
  if (m_hWnd) SetWindowTextW(m_hWnd, T(u"Vexlo Configuration"));
}

bool CvxConfigWnd::WriteRecord(LONG kind, const WCHAR* id, const WCHAR* text) {
  if (!m_db.WriteObject(kind, id, text, nullptr, nullptr, nullptr, nullptr)) return false;
  // The program's own copy of the environment follows what was written.
  if (kind == kObjSysFile && std::u16string_view(id) == u"EnvProps") m_env.SetText(text);
  return true;
}

bool CvxConfigWnd::EncodePassword(const WCHAR* plain, CstrBuf& hex, CstrBuf& error) {
  return CappSysRecords::EncodePassword(plain, hex, &error);
}

bool CvxConfigWnd::DecodePassword(const WCHAR* hex, CstrBuf& plain) { return CappSysRecords::DecodePassword(hex, plain); }

bool CvxConfigWnd::IsEngineInstalled() const {
  // The engine's file beside the program, as the device names it or as the host does.
  const std::filesystem::path dir = vx::DeviceToLinuxPath(g_strInstallDir.GetText());
  std::error_code ec;
  return std::filesystem::exists(dir / "VexloEnv.dll", ec) || std::filesystem::exists(dir / "libVexloEnv.so", ec);
}
