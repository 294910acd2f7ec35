// Screen navigation of the screen-mapping object: the session moves from
// screen to screen through the navigation functions (Basic) of the
// application's screen objects, run in the script engine under a module of
// their own; the connector then says whether the wanted screen is shown.
#include "common/CmDynArray.h"
#include "common/VarArgs.h"
#include "engine/script/classes/CvbaSM.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr LONG kScreensTable = 13;
constexpr LONG kClientNoReset = 13;
// Upper limit in milliseconds, so 10 seconds, on the time ResetConnection pumps messages while it
// waits for the connector's answer.
constexpr DWORD kResetWait = 10000;

bool Same(const std::u16string& a, const WCHAR* b) { return SameTextNoCase(a, b ? b : u""); }

}  // namespace

// A null object and a GetMenu that leaves the string null both give an empty name. The returned
// string is copied and then freed here, since this code owns it.
std::u16string CvbaSM::BaseMenu(IioSM* sm) {
  BSTR menu = nullptr;
  if (sm) sm->GetMenu(&menu);
  std::u16string out = menu ? menu : u"";
  SysFreeString(menu);
  return out;
}

// Turns the aliases Base and This into real screen names, in place. An empty name returns at once
// and leaves m_strThisScreen as it was; without a host connection the name stays unresolved after
// the report.
void CvbaSM::CheckName(std::u16string& name, bool store) {
  if (name.empty()) return;
  if (!ConnectionAt(m_pEnv, m_nSession)) {
    Report(u"CvbaSM::CheckName", u"no host connection configured");
    return;
  }
  // Base is replaced ahead of the store below, so m_strThisScreen receives the menu's real name
  // and not the alias. When the host cannot be used, BaseMenu gets null and the name becomes
  // empty.
  if (Same(name, u"Base")) {
    CvbaConnUse use(m_pEnv);
    if (vx::ComPtr<IioSM> sm = use.Host(m_nSession, nullptr) ? use.Other<IioSM>(IID_IioSM) : vx::ComPtr<IioSM>())
      name = BaseMenu(sm.Get());
  }
  if (store) m_strThisScreen = name;
  if (Same(name, u"This")) name = m_strThisScreen;
}

// Loads the screen's code as temporary script modules and calls one function in it. The bit marks
// this kind of navigation as running: if the function's own script leads back to the same kind,
// the inner call returns false at once instead of recursing. Other kinds may still nest. Most
// callers ignore the answer and ask Shown instead; LogOff relies on it.
bool CvbaSM::RunNavigation(BYTE bit, const std::u16string& screen, const WCHAR* function) {
  if ((m_nNavigationFlags & bit) || !m_pEnv) return false;
  m_nNavigationFlags |= bit;
  std::u16string name = screen;
  CheckName(name, false);
  // The depth becomes part of the module name, so a navigation started from within another gets a
  // module of its own and does not collide with the outer one.
  ++m_nNavigationDepth;
  std::u16string module = std::u16string(u"") + Utf8ToUtf16(std::to_string(m_nNavigationDepth));
  bool shown = false;
  try {
    CstrBuf record, code;
    m_pEnv->m_Host.ReadData(kScreensTable, name.c_str(), &record, &code, nullptr);
    LONG savedNames = 0, savedModules = 0;
    CstrBuf modules(CmDynArray::Shared().Extract(record.GetText(), 5, 0, 0));
    if (!code.IsEmpty() && m_pEnv->PushModules(module.c_str(), code.GetText(), modules.GetText(), savedNames, savedModules)) {
      std::u16string path = u"**" + module + u"|" + function;
      vx::ComPtr<IScriptProcedure> proc;
      VARIANT_BOOL defined = VARIANT_FALSE;
      // The screen need not define the function: IsDefined is asked first, and a missing function
      // simply leaves shown false. The procedure pointer lives only in this block, so it is
      // released before RestoreModules takes the modules away.
      if (m_pEnv->m_Script.GetProcedure(path.c_str(), proc.Put()) && proc &&
          SUCCEEDED(proc->IsDefined(&defined)) && defined) {
        VARIANT result;
        VariantInit(&result);
        // A function that fails or answers anything but a Boolean counts as false.
        if (SUCCEEDED(proc->CallValue(nullptr, &result)) && result.vt == VT_BOOL) shown = result.boolVal != VARIANT_FALSE;
        VariantClear(&result);
      }
    }
    m_pEnv->RestoreModules(savedNames, savedModules);
  } catch (...) {
    // The exception ends here so that the two lines below still run; otherwise the depth would
    // stay raised and the bit would block this kind of navigation from then on.
    shown = false;
  }
  --m_nNavigationDepth;
  m_nNavigationFlags &= static_cast<BYTE>(~bit);
  return shown;
}

// An empty menu means Base. The answer comes from testing the screen before and after the function
// runs, so a function that returns True without reaching the menu still counts as a failure.
bool CvbaSM::LogOnToMainMenu(std::u16string menu) {
  if (menu.empty()) menu = u"Base";
  CheckName(menu, false);
  if (Shown(menu)) return true;
  RunNavigation(kNavLogOnMenu, menu, u"LogOnToMainMenu");
  return Shown(menu);
}

// Runs the function of the screen now displayed, not of the wanted menu, because the way back
// depends on where the session stands. If the current screen has no name there is no function to
// look up, and the answer is false.
bool CvbaSM::ReturnToMainMenu(const std::u16string& menu) {
  std::u16string m = menu;
  CheckName(m, false);
  if (Shown(m)) return true;
  BSTR current = nullptr;
  CurScreen(&current);
  std::u16string screen = current ? current : u"";
  SysFreeString(current);
  if (screen.empty()) return false;
  RunNavigation(kNavReturn, screen, u"ReturnToMainMenu");
  return Shown(m);
}

// The fallback after ReturnToMainMenu: it runs the function of the menu itself, so it also works
// when the current screen is not recognized.
bool CvbaSM::AbortNavigation(const std::u16string& menu) {
  std::u16string m = menu;
  CheckName(m, false);
  if (Shown(m)) return true;
  RunNavigation(kNavAbort, m, u"AbortNavigation");
  return Shown(m);
}

// Goes first to the current base menu, by return or else by abort, and from there to the target.
// If MatchItem does not accept the menu for the target, the menu found by LookupItem becomes the
// new base and the connection is reset to start from it. Each stage is confirmed with Shown before
// the next one begins.
bool CvbaSM::NavigateTo(IioSM* sm, CioDataConn* conn, const std::u16string& target) {
  if (Shown(target)) return true;
  std::u16string menu = BaseMenu(sm);
  if (!ReturnToMainMenu(menu)) AbortNavigation(menu);
  if (conn->MatchItem(menu.c_str(), target.c_str())) {
    if (!Shown(menu)) ResetConnection();
  } else {
    CstrBuf owner;
    if (!conn->LookupItem(target.c_str(), owner)) return false;
    BSTR b = SysAllocString(owner.GetText());
    // The new menu must be set before the reset, since the session is expected to show it
    // afterwards.
    sm->SetMenu(b);
    SysFreeString(b);
    ResetConnection();
    menu = owner.GetText();
  }
  if (!Shown(menu)) return false;
  // The target may already be on screen here, for instance when it is the menu itself; then no
  // function has to run.
  if (Shown(target)) return true;
  RunNavigation(kNavGoTo, target, u"GoToScreen");
  return Shown(target);
}

HRESULT CvbaSM::GoToScreen(BSTR name, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    std::u16string target = name ? name : u"";
    // Storing the name makes a later This refer to the screen asked for here, whether or not it is
    // reached.
    CheckName(target, true);
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::GoToScreen", use, target.c_str());
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    *ok = VBool(NavigateTo(sm.Get(), use.Conn(), target));
    Trace(u"CvbaSM::GoToScreen", start);
    return S_OK;
  });
}

// Entry for C++ callers that hold a plain string. The HRESULT can be dropped because ok starts as
// False and so also covers a failed call.
bool CvbaSM::RunGoToScreen(const WCHAR* screen) {
  BSTR name = SysAllocString(screen ? screen : u"");
  VARIANT_BOOL ok = VARIANT_FALSE;
  GoToScreen(name, &ok);
  SysFreeString(name);
  return ok != VARIANT_FALSE;
}

HRESULT CvbaSM::LogOn(VARIANT* user, VARIANT* password, VARIANT* menu, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    // A logon started by a navigation function while this one is running returns False without
    // touching the connection.
    if (m_nNavigationFlags & kNavLogOn) return S_OK;
    m_nNavigationFlags |= kNavLogOn;
    CstrBuf u, p, m;
    ArgText(user, u);
    ArgText(password, p);
    ArgText(menu, m);
    CvbaConnUse use(m_pEnv);
    if (vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::LogOn", use)) {
      DWORD start = GetTickCount();
      BSTR bu = SysAllocString(u.GetText()), bp = SysAllocString(p.GetText());
      sm->SetUserInfo(bu, bp);
      SysFreeString(bu);
      SysFreeString(bp);
      // Base is resolved later by CheckName to the menu the connector already has; a menu passed
      // by the script is set there first and then used by name.
      std::u16string startMenu = u"Base";
      if (!m.IsEmpty()) {
        BSTR bm = SysAllocString(m.GetText());
        sm->SetMenu(bm);
        SysFreeString(bm);
        startMenu = m.GetText();
      }
      *ok = VBool(LogOnToMainMenu(startMenu));
      Trace(u"CvbaSM::LogOn", start);
    }
    m_nNavigationFlags &= static_cast<BYTE>(~kNavLogOn);
    return S_OK;
  });
}

// Goes to the base menu first, because LogoffFromMainMenu belongs to that screen. The result is
// the function's own Boolean, with no Shown test after it. The inner GoToScreen also makes the
// menu the This screen.
HRESULT CvbaSM::LogOff(VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    if (m_nNavigationFlags & kNavLogOff) return S_OK;
    m_nNavigationFlags |= kNavLogOff;
    CvbaConnUse use(m_pEnv);
    if (vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::LogOff", use)) {
      DWORD start = GetTickCount();
      std::u16string menu = BaseMenu(sm.Get());
      BSTR b = SysAllocString(menu.c_str());
      VARIANT_BOOL reached = VARIANT_FALSE;
      GoToScreen(b, &reached);
      SysFreeString(b);
      if (reached) *ok = VBool(RunNavigation(kNavLogoffMenu, menu, u"LogoffFromMainMenu"));
      Trace(u"CvbaSM::LogOff", start);
    }
    m_nNavigationFlags &= static_cast<BYTE>(~kNavLogOff);
    return S_OK;
  });
}

HRESULT CvbaSM::SetBase(BSTR menu, VARIANT_BOOL* ok) {
  return GuardMember([&] {
    *ok = VARIANT_FALSE;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::SetBase", use);
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    std::u16string wanted = menu ? menu : u"";
    // The same menu, compared without regard to case, gives True without a reset, so the session
    // keeps its current screen.
    if (Same(wanted, BaseMenu(sm.Get()).c_str())) {
      *ok = VARIANT_TRUE;
    } else {
      sm->SetMenu(menu);
      ResetConnection();
      *ok = VBool(Shown(wanted));
    }
    Trace(u"CvbaSM::SetBase", start);
    return S_OK;
  });
}

// Returns S_OK on a timeout or a stop too, so NavigateTo and SetBase test Shown afterwards to
// learn whether it worked.
HRESULT CvbaSM::ResetConnection() {
  return GuardMember([&] {
    if (!m_pEnv || m_pEnv->m_nClientKind == kClientNoReset) return S_OK;
    CvbaConnUse use(m_pEnv);
    vx::ComPtr<IioSM> sm = Acquire(u"CvbaSM::ResetConnection", use);
    if (!sm) return S_OK;
    DWORD start = GetTickCount();
    const LONG connection = use.Conn()->GetIndex();
    // Must come before ForceReset, so that the answer is already expected when it arrives. The
    // loop below takes -1 as still waiting.
    m_pEnv->ExpectConnectorResult(connection);
    // The wait ends on an answer, after kResetWait, on a stop request or when PumpMessages returns
    // false. The unsigned tick difference survives the counter's wrap: from 0xFFFFFF00 to 0x100 is
    // 512 ms.
    sm->ForceReset(NotifyWindow(m_pEnv), nullptr);
    // The connector answers with system message 18, which sets the result.
    while (m_pEnv->ConnectorResult(connection) == -1 && GetTickCount() - start < kResetWait && !m_pEnv->m_bStop)
      if (!PumpMessages(50)) break;
    Trace(u"CvbaSM::ResetConnection", start);
    return S_OK;
  });
}
