#include "engine/runtime/CmEvents.h"

#include <cstring>
#include <utility>
#include <vector>

#include "common/Check.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/kernel/Clock.h"
#include "platform/script/ScriptEngine.h"

// The arguments of one event: by-value numbers and texts, and references to
// the operation's own variables, which the procedure may change. Most events
// find no procedure bound, so nothing here allocates until one is called: the
// arguments live in place and a referenced text is copied only by Make.
class CmEventArgs {
 public:
  CmEventArgs() = default;
  CmEventArgs(const CmEventArgs&) = delete;
  CmEventArgs& operator=(const CmEventArgs&) = delete;
  ~CmEventArgs() {
    for (size_t i = 0; i < m_nArgs; ++i)
      if (m_args[i].vt == VT_BSTR) SysFreeString(m_args[i].bstrVal);
    for (size_t i = 0; i < m_nTexts; ++i) SysFreeString(m_texts[i].copy);
  }
  void Long(LONG value) {
    VARIANT& v = Add();
    v.vt = VT_I4;
    v.lVal = value;
  }
  void Text(const WCHAR* text) {
    VARIANT& v = Add();
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text ? text : u"");
  }
  void RefLong(LONG* p) {
    VARIANT& v = Add();
    v.vt = VT_BYREF | VT_I4;
    v.plVal = p;
  }
  void RefBool(VARIANT_BOOL* p) {
    VARIANT& v = Add();
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = p;
  }
  // A text the procedure may change. `text` must stay as it is until the
  // first procedure is called (Make takes the copy the procedure changes);
  // TextAt reads it back, TakeText hands a changed copy to its variable.
  void RefText(const WCHAR* text) {
    VX_DCHECK(m_nTexts < kMaxArgs);
    if (m_nTexts == kMaxArgs) return;
    RefTextSlot& t = m_texts[m_nTexts++];
    t.source = text ? text : u"";
    VARIANT& v = Add();
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &t.copy;
  }
  const WCHAR* TextAt(size_t i) const {
    if (i >= m_nTexts) return u"";
    const RefTextSlot& t = m_texts[i];
    return !t.made ? t.source : t.copy ? t.copy : u"";
  }
  // The text back into the variable it came from, when a procedure had it.
  void TakeText(size_t i, CstrBuf& into) const {
    if (i < m_nTexts && m_texts[i].made) into.SetText(TextAt(i));
  }
  // A one-dimensional array of copies of the argument VARIANTs (references
  // point at the same variables); the caller destroys it with Release.
  SAFEARRAY* Make() {
    for (size_t i = 0; i < m_nTexts; ++i) {
      RefTextSlot& t = m_texts[i];
      if (t.made) continue;  // a second procedure sees what the first left
      t.copy = SysAllocString(t.source);
      if (!t.copy) return nullptr;
      t.made = true;
    }
    SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(m_nArgs));
    if (!sa) return nullptr;
    auto* data = static_cast<VARIANT*>(sa->pvData);
    for (size_t i = 0; i < m_nArgs; ++i) {
      if (m_args[i].vt == VT_BSTR) {
        data[i].vt = VT_BSTR;
        data[i].bstrVal = SysAllocString(m_args[i].bstrVal);
      } else {
        data[i] = m_args[i];
      }
    }
    return sa;
  }
  static void Release(SAFEARRAY* sa) {
    if (!sa) return;
    // References belong to the operation: cleared before the array frees its elements.
    auto* data = static_cast<VARIANT*>(sa->pvData);
    for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i)
      if (data[i].vt & VT_BYREF) data[i].vt = VT_EMPTY;
    SafeArrayDestroy(sa);
  }

 private:
  // The most arguments an event takes (a grid cell edit: row, column, text, cancel).
  static constexpr size_t kMaxArgs = 4;
  struct RefTextSlot {
    const WCHAR* source = nullptr;
    BSTR copy = nullptr;
    bool made = false;
  };
  VARIANT& Add() {
    VX_DCHECK(m_nArgs < kMaxArgs);
    // Past the fixed room (no event has that many) the last argument is overwritten
    // rather than memory beyond it.
    if (m_nArgs == kMaxArgs) VariantClear(&m_args[--m_nArgs]);
    VARIANT& v = m_args[m_nArgs++];
    VariantInit(&v);
    return v;
  }
  VARIANT m_args[kMaxArgs];
  size_t m_nArgs = 0;
  RefTextSlot m_texts[kMaxArgs];
  size_t m_nTexts = 0;
};

namespace {

constexpr LONG kNoEvent = -1;
constexpr DISPID kDispBindingProcedure = 3;
constexpr LCID kLocaleUser = 0x400;

// One guard bit held for an operation's duration.
class GuardBit {
 public:
  GuardBit(DWORD& word, DWORD bit) : m_word(word), m_bit(bit), m_taken(!(word & bit)) {
    if (m_taken) m_word |= m_bit;
  }
  ~GuardBit() {
    if (m_taken) m_word &= ~m_bit;
  }
  GuardBit(const GuardBit&) = delete;
  GuardBit& operator=(const GuardBit&) = delete;
  explicit operator bool() const { return m_taken; }

 private:
  DWORD& m_word;
  DWORD m_bit;
  bool m_taken;
};

// Counts a running procedure for as long as it runs, however it ends.
class EventDepth {
 public:
  explicit EventDepth(LONG& depth) : m_depth(depth) { ++m_depth; }
  ~EventDepth() {
    if (m_depth > 0) --m_depth;
  }
  EventDepth(const EventDepth&) = delete;
  EventDepth& operator=(const EventDepth&) = delete;

 private:
  LONG& m_depth;
};

VARIANT_BOOL VB(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// The procedure the binding holds for an event, or null.
vx::ComPtr<IScriptProcedure> ProcedureAt(IDispatch* binding, LONG index) {
  vx::ComPtr<IScriptProcedure> proc;
  if (!binding) return proc;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = index;
  DISPPARAMS dp{&arg, nullptr, 1, 0};
  VARIANT result;
  VariantInit(&result);
  binding->Invoke(kDispBindingProcedure, IID_NULL, kLocaleUser, DISPATCH_PROPERTYGET, &dp, &result, nullptr, nullptr);
  if (result.vt == VT_DISPATCH && result.pdispVal)
    result.pdispVal->QueryInterface(IID_IScriptProcedure, proc.PutVoid());
  VariantClear(&result);
  return proc;
}

}  // namespace

// One form or prompt operation: its guard bit, its events and trace names.
struct CmEvents::Op {
  DWORD bit;
  LONG fieldEvent;  // kNoEvent: the operation has no prompt event
  LONG formEvent;   // kNoEvent: none for the form
  const WCHAR* name;
  const WCHAR* fieldName = nullptr;  // the trace name of the prompt's event when it differs
};

CmEvents::~CmEvents() { m_pSystem.Reset(); }

bool CmEvents::Invoke(IDispatch* binding, LONG index, CmEventArgs* args, const WCHAR* event, const WCHAR* object) {
  // Held from the first ask on: finding the procedure may load its module,
  // and the host answering the load, like the procedure itself, may drop the
  // form that holds the binding.
  vx::ComPtr<IDispatch> hold(binding);
  bool fired = false;
  // Most events have no procedure: those take no time, and the clock (a lock
  // away) is read only around a call.
  bool called = false;
  DWORD start = 0;
  try {
    if (vx::ComPtr<IScriptProcedure> proc = ProcedureAt(hold.Get(), index)) {
      called = true;
      start = GetTickCount();
      SAFEARRAY* sa = args ? args->Make() : nullptr;
      // While it runs, the main loop a box of the procedure drives takes input
      // only: the actions the procedure asks for wait until it is over.
      {
        CmEnvironment::OwnErrors errors(*m_pEnv);  // taken before the depth counts this event
        EventDepth running(m_pEnv->m_nEventDepth);
        fired = proc->Call(sa) == S_OK;
      }
      CmEventArgs::Release(sa);
    }
  } catch (...) {
    fired = false;
    vx::LogCaught(u"CmEvents::Invoke");
  }
  hold.Reset();
  m_nLastDuration = called ? static_cast<LONG>(GetTickCount() - start) : 0;
  Trace(object, event);
  return fired;
}

void CmEvents::Trace(const WCHAR* object, const WCHAR* event) {
  if (m_nThreshold == 0 || m_nLastDuration <= m_nThreshold) return;
  m_Trace.Clear();
  m_Trace.SetMethod(object, event);
  m_Trace.detailNumber = m_nLastDuration;
  g_IPC.LogTrace(m_Trace);
}

bool CmEvents::Fire(const Op& op, CmEventArgs* args, LONG prompt, bool* promptRan) {
  if (promptRan) *promptRan = false;
  if (op.fieldEvent != kNoEvent) {
    CmEventPrompt p;
    LONG n = prompt >= 0 ? prompt : m_pEnv->m_nCurrentPrompt;
    if (!m_pForm || !m_pForm->Prompt(n, p)) return false;
    bool ran = Invoke(p.binding, op.fieldEvent, args, op.fieldName ? op.fieldName : op.name, p.name);
    if (promptRan) *promptRan = ran;
  }
  // Read only now: the prompt's procedure may have closed the form.
  if (op.formEvent != kNoEvent)
    Invoke(m_pForm ? m_pForm->FormBinding() : nullptr, op.formEvent, args, op.name, u"Form");
  return true;
}

// ---- Form and prompt events --------------------------------------------------------------

// An operation runs under its guard bit, so a procedure that starts the same
// operation again finds it taken and nothing happens. A failure inside ends the
// operation with what it has, and the error log hears where and why.
template <class Body>
void CmEvents::RunOp(const Op& op, Body&& body) {
  GuardBit g(m_nGuard, op.bit);
  if (!g) return;
  try {
    body();
  } catch (...) {
    vx::LogCaught(u"CmEvents::", op.name);
  }
}

void CmEvents::FormClick(LONG prompt) {
  static const Op op{0x1, kFldClick, kNoEvent, u"Click"};
  RunOp(op, [&] {
    if (!Fire(op, nullptr, prompt)) return;
    CmEventArgs args;
    args.Long(prompt);
    Invoke(m_pForm ? m_pForm->FormBinding() : nullptr, kFrmClick, &args, op.name, u"Form");
  });
}

void CmEvents::GridClick(LONG prompt, LONG row, LONG column) {
  static const Op op{0x1, kFldRowColumnClick, kNoEvent, u"Click"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.Long(row + 1);
    args.Long(column + 1);
    Fire(op, &args, prompt);
  });
}

void CmEvents::KeyPress(LONG& code) {
  static const Op op{0x2, kFldKeyPress, kFrmKeyPress, u"KeyPress"};
  RunOp(op, [&] {
    const bool special = code > 0x10000;
    LONG key = special ? code - 0x10000 : code;
    CmEventArgs args;
    args.RefLong(&key);
    // A procedure that set KeyAscii to 0 swallows the key, another value replaces it.
    if (Fire(op, &args, -1)) code = key == 0 ? 0 : special ? key + 0x10000 : key;
  });
}

void CmEvents::OnCursor(CstrBuf& cursor) {
  static const Op op{0x4, kFldOnCursor, kFrmOnCursor, u"OnCursor"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.RefText(cursor.GetBuffer());
    if (Fire(op, &args, -1)) args.TakeText(0, cursor);
  });
}

void CmEvents::OnSearch(CstrBuf& response, bool& cancel) {
  static const Op op{0x8, kFldOnSearch, kNoEvent, u"OnSearch"};
  RunOp(op, [&] {
    m_bRedirect = false;
    VARIANT_BOOL vbCancel = VARIANT_FALSE;
    CmEventArgs args;
    args.RefText(response.GetBuffer());
    args.RefBool(&vbCancel);
    bool ran = false;
    Fire(op, &args, -1, &ran);
    if (!ran) vbCancel = VARIANT_TRUE;
    if (!m_bRedirect) args.TakeText(0, response);
    cancel = vbCancel != VARIANT_FALSE;
  });
}

void CmEvents::OnEscape() {
  static const Op op{0x10, kFldOnEscape, kFrmOnEscape, u"OnEscape"};
  GuardBit g(m_nGuard, op.bit);
  if (g) Fire(op, nullptr, -1);
}

void CmEvents::OnRowColChange(LONG prompt, LONG row, LONG column) {
  static const Op op{0x20, kFldOnRowColChange, kNoEvent, u"OnRowColChange"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.Long(row + 1);
    args.Long(column + 1);
    Fire(op, &args, prompt);
  });
}

void CmEvents::GotFocus(CstrBuf& value, bool& allowChange) {
  static const Op op{0x200, kFldGotFocus, kFrmGotFocus, u"GotFocus"};
  RunOp(op, [&] {
    VARIANT_BOOL allow = VB(allowChange);
    CmEventArgs args;
    args.RefText(value.GetBuffer());
    args.RefBool(&allow);
    if (!Fire(op, &args, -1)) return;
    args.TakeText(0, value);
    allowChange = allow != VARIANT_FALSE;
  });
}

void CmEvents::Load() {
  static const Op op{0x400, kNoEvent, kFrmLoad, u"Load"};
  RunOp(op, [&] {
    if (m_nThreshold == -1) {
      CstrBuf text;
      EnvProp(96, text);
      m_nThreshold = text.ToLong();
    }
    Fire(op, nullptr, -1);
  });
}

void CmEvents::LostFocus() {
  static const Op op{0x800, kNoEvent, kFrmLostFocus, u"LostFocus"};
  RunOp(op, [&] {
    if (!m_pForm) return;
    CmEventPrompt previous;
    if (!m_pForm->TakePreviousPrompt(previous)) return;
    Invoke(previous.binding, kFldLostFocus, nullptr, op.name, previous.name);
    Fire(op, nullptr, -1);
  });
}

void CmEvents::OnEnter(CstrBuf& value, bool& cancel, CstrBuf& message) {
  static const Op op{0x4000, kFldOnEnter, kFrmOnEnter, u"OnEnter"};
  RunOp(op, [&] {
    m_bRedirect = false;
    VARIANT_BOOL vbCancel = VARIANT_FALSE;
    CmEventArgs args;
    args.RefText(value.GetBuffer());
    args.RefBool(&vbCancel);
    args.RefText(message.GetBuffer());
    if (!Fire(op, &args, -1)) return;
    if (!m_bRedirect) args.TakeText(0, value);
    args.TakeText(1, message);
    cancel = vbCancel != VARIANT_FALSE;
  });
}

void CmEvents::OnFkey(LONG& key) {
  static const Op op{0x8000, kFldOnFkey, kFrmOnFkey, u"OnFkey"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.RefLong(&key);
    Fire(op, &args, -1);
  });
}

void CmEvents::OnReadData(const WCHAR* table) {
  static const Op op{0x20000, kNoEvent, kFrmOnReadData, u"OnReadData"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.Text(table);
    Fire(op, &args, -1);
  });
}

void CmEvents::OnRefresh() {
  static const Op op{0x40000, kNoEvent, kFrmOnRefresh, u"OnRefresh"};
  RunOp(op, [&] {
    if (m_pForm) m_pForm->ClearScreenOutput();
    Fire(op, nullptr, -1);
  });
}

void CmEvents::OnReturn(const WCHAR* form) {
  static const Op op{0x80000, kNoEvent, kFrmOnReturn, u"OnReturn"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.Text(form);
    Fire(op, &args, -1);
  });
}

void CmEvents::OnScan(CstrBuf& data) {
  static const Op op{0x100000, kFldOnScan, kFrmOnScan, u"OnScan"};
  RunOp(op, [&] {
    CmEventArgs args;
    args.RefText(data.GetBuffer());
    if (Fire(op, &args, -1)) args.TakeText(0, data);
  });
}

void CmEvents::OnTimer() {
  static const Op op{0x200000, kNoEvent, kFrmOnTimer, u"OnTimer"};
  GuardBit g(m_nGuard, op.bit);
  if (!g || m_pEnv->m_nDisplayMode != ScreenWire::kModeForm) return;  // a menu or a box is shown
  Fire(op, nullptr, -1);
  m_pEnv->ScreenState().MarkChanged();
}

void CmEvents::OnUpdate(bool& cancel) {
  static const Op op{0x400000, kNoEvent, kFrmOnUpdate, u"OnUpdate"};
  RunOp(op, [&] {
    VARIANT_BOOL vbCancel = VARIANT_FALSE;
    CmEventArgs args;
    args.RefBool(&vbCancel);
    Fire(op, &args, -1);
    cancel = vbCancel != VARIANT_FALSE;
  });
}

void CmEvents::Unload() {
  static const Op op{0x800000, kNoEvent, kFrmUnload, u"Unload"};
  GuardBit g(m_nGuard, op.bit);
  if (g) Fire(op, nullptr, -1);
}

void CmEvents::OnBackup(bool& cancel) {
  static const Op op{0x2000000, kFldOnBackup, kFrmOnBackup, u"OnBackup"};
  RunOp(op, [&] {
    VARIANT_BOOL vbCancel = VARIANT_FALSE;
    CmEventArgs args;
    args.RefBool(&vbCancel);
    if (Fire(op, &args, -1)) cancel = vbCancel != VARIANT_FALSE;
  });
}

void CmEvents::OnMenu(CstrBuf& action) {
  static const Op field{0x8000000, kFldOnMenu, kNoEvent, u"OnMenu"};
  RunOp(field, [&] {
    if (action.IsEmpty()) return;
    // Each handler may take the action by emptying the text; it then goes no further.
    CmEventArgs args;
    args.RefText(action.GetBuffer());
    if (!Fire(field, &args, -1)) return;
    if (*args.TextAt(0)) Invoke(m_pForm ? m_pForm->FormBinding() : nullptr, kFrmOnMenu, &args, field.name, u"Form");
    if (*args.TextAt(0)) Invoke(m_pSystem.Get(), kSysOnMenu, &args, field.name, u"System");
    args.TakeText(0, action);
  });
}

void CmEvents::OnAfterCellEdit(LONG row, LONG column, CstrBuf& cell, bool& cancel) {
  static const Op op{0x10000000, kFldAfterCellEdit, kNoEvent, u"OnAfterCellEdit"};
  RunOp(op, [&] {
    VARIANT_BOOL vbCancel = VARIANT_FALSE;
    CmEventArgs args;
    args.Long(row);
    args.Long(column);
    args.RefText(cell.GetBuffer());
    args.RefBool(&vbCancel);
    if (!Fire(op, &args, -1)) return;
    args.TakeText(0, cell);
    cancel = vbCancel != VARIANT_FALSE;
  });
}

// ---- System events -----------------------------------------------------------------------

void CmEvents::FireSystem(DWORD bit, LONG index, const WCHAR* trace, CmEventArgs* args) {
  GuardBit g(m_nSystemGuard, bit);
  if (g) Invoke(m_pSystem.Get(), index, args, trace, u"System");
}

void CmEvents::Initialize() { FireSystem(0x1, kSysInitialize, u"Initalize", nullptr); }
void CmEvents::Terminate() { FireSystem(0x2, kSysTerminate, u"Terminate", nullptr); }
void CmEvents::SystemConnect() { FireSystem(0x4, kSysOnConnect, u"Connect", nullptr); }
void CmEvents::SystemDisconnect() { FireSystem(0x8, kSysOnDisconnect, u"Disconnect", nullptr); }
void CmEvents::OnLocale(LONG locale) {
  vx::GuardLog(u"CmEvents::OnLocale", [&] {
    CmEventArgs args;
    args.Long(locale);
    FireSystem(0x10, kSysOnLocale, u"OnLocale", &args);
  });
}
namespace {
constexpr DWORD kInRangeBit = 0x20;
constexpr DWORD kOutOfRangeBit = 0x40;
}  // namespace

void CmEvents::InRange() { FireNetworkNotice(kInRangeBit); }
void CmEvents::OutOfRange() { FireNetworkNotice(kOutOfRangeBit); }

void CmEvents::FireNetworkNotice(DWORD bit) {
  // Only the newest notice tells how the network is: one kept from before is
  // out of date, and replaying it would ask the user about a state long gone.
  m_nNoticeWaiting = bit;
  RunWaitingNotices();
}

void CmEvents::RunWaitingNotices() {
  // Only while its own event is not running: a nested return (an InRange
  // inside OutOfRange's box) runs only what may run there.
  while (m_nNoticeWaiting && !(m_nSystemGuard & m_nNoticeWaiting)) {
    const DWORD bit = std::exchange(m_nNoticeWaiting, 0);
    if (bit == kInRangeBit)
      FireSystem(kInRangeBit, kSysInRange, u"InRange", nullptr);
    else
      FireSystem(kOutOfRangeBit, kSysOutOfRange, u"OutOfRange", nullptr);
  }
}

bool CmEvents::BindSystemEvents(IDispatch* holder) {
  m_nNoticeWaiting = 0;
  m_pSystem.Reset();
  return m_pEnv->m_Script.BindEvents(u"**Vexlo.bas|Vexlo_", holder, m_pSystem.Put());
}

// ---- Masks -------------------------------------------------------------------------------

bool CmEvents::IsDefined(IDispatch* binding, LONG index) {
  try {
    vx::ComPtr<IScriptProcedure> proc = ProcedureAt(binding, index);
    VARIANT_BOOL defined = VARIANT_FALSE;
    return proc && SUCCEEDED(proc->IsDefined(&defined)) && defined != VARIANT_FALSE;
  } catch (...) {
    return false;
  }
}

LONG CmEvents::GetEventMask(LONG prompt, LONG initial) {
  struct Bit {
    LONG index;
    LONG bit;
  };
  static const Bit kForm[] = {{kFrmClick, 0x1}, {kFrmKeyPress, 0x2}, {kFrmOnCursor, 0x4}, {kFrmOnEscape, 0x10}};
  static const Bit kField[] = {{kFldClick, 0x1},    {kFldKeyPress, 0x2},  {kFldOnCursor, 0x4},
                               {kFldOnSearch, 0x8}, {kFldOnEscape, 0x10}, {kFldOnRowColChange, 0x20}};
  LONG mask = initial;
  if (!m_pForm) return mask;
  if (prompt == 0) {
    for (const Bit& b : kForm)
      if (IsDefined(m_pForm->FormBinding(), b.index)) mask |= b.bit;
    return mask;
  }
  CmEventPrompt p;
  if (!m_pForm->Prompt(prompt, p)) return mask;
  for (const Bit& b : kField)
    if (IsDefined(p.binding, b.index)) mask |= b.bit;
  if (p.fieldType == kFieldTypeHostScreen) mask |= 0x7;
  return mask;
}
