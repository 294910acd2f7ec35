// What the prompt script objects ask of the environment: prompts found by the
// number or name a script gives, coordinates converted between the script's
// units and the client's, and focus moves a script asks for; and the object
// list, which keeps objects of the session until nothing uses them.
#include <algorithm>
#include <limits>

#include "common/Check.h"
#include "common/CmUtil.h"
#include "common/CstrBuf.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmScreenHost.h"

namespace {

// Cells times `cell` pixels, held at the ends of the 32-bit range: a script's
// value far off the form stays far off rather than coming back on it.
LONG TimesCell(LONG value, LONG cell) {
  const long long n = static_cast<long long>(value) * cell;
  return static_cast<LONG>(
      std::clamp<long long>(n, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// Cells of `cell` pixels: a terminal whose script counts in pixels sees
// cells * cell; a graphic client whose script counts in cells sees pixels / cell.
LONG ToScript(LONG value, LONG kind, bool scriptCells, LONG cell) {
  if (IsTerminalClient(kind) && !scriptCells) return TimesCell(value, cell);
  if (kind == kClientGraphic && scriptCells) return static_cast<LONG>(value / static_cast<double>(cell));
  return value;
}

LONG FromScript(LONG value, LONG kind, bool scriptCells, LONG cell) {
  if (IsTerminalClient(kind) && !scriptCells) return static_cast<LONG>(value / static_cast<double>(cell));
  if (kind == kClientGraphic && scriptCells) return TimesCell(value, cell);
  return value;
}

constexpr LONG kCellWidth = 8;
constexpr LONG kCellHeight = 22;

}  // namespace

LONG CmEnvironment::FindPromptNumber(const WCHAR* id) {
  if (!m_pForms || !id) return -1;
  const LONG last = m_pForms->LastPrompt();
  if (CmUtil::IsIntegerText(id)) {
    // A text of many digits is no prompt of any form.
    if (CstrBuf(id).GetLength() > 9) return -1;
    const LONG n = CstrBuf(id).ToLong();
    return n >= 0 && n <= last ? n : -1;
  }
  CmPrompt* p = NamedPrompt(*m_pForms, id);
  return p ? p->GetPromptNumber() : -1;
}

CmPrompt* CmEnvironment::NamedPrompt(CmForms& form, const WCHAR* name) {
  if (!name || !*name) return nullptr;
  for (LONG i = 1; i <= form.LastPrompt(); ++i)
    if (CmPrompt* p = form.GetPrompt(i); p && CstrBuf(p->GetFieldId()).Equals(name, false)) return p;
  return nullptr;
}

bool CmEnvironment::FindPromptByName(const WCHAR* name, CmPrompt*& prompt, CmForms** owner, bool currentOnly) {
  prompt = nullptr;
  auto found = [&](CmForms* form) {
    prompt = form ? NamedPrompt(*form, name) : nullptr;
    if (prompt && owner) *owner = form;
    return prompt != nullptr;
  };
  if (found(m_pForms.get())) return true;
  // A voice dialogue answers across the forms it called on its way: the
  // callers' prompts count too, the most recent caller first.
  if (currentOnly || (m_nClientKind != kClientVoice && m_nClientKind != kClientVoiceSocket)) return false;
  for (LONG i = 0; i < m_Values.StackDepth(); ++i)
    if (found(m_Values.GetStackEntry(i))) return true;
  return false;
}

LONG CmEnvironment::FindPromptByField(LONG field) {
  if (!m_pForms) return -1;
  for (LONG i = 1; i <= m_pForms->LastPrompt(); ++i)
    if (m_pForms->GetPrompt(i)->GetFieldNumber() == field) return i;
  return -1;
}

LONG CmEnvironment::GetScaledX(LONG value) const { return ToScript(value, m_nClientKind, m_bScriptCells, kCellWidth); }
LONG CmEnvironment::GetScaledY(LONG value) const { return ToScript(value, m_nClientKind, m_bScriptCells, kCellHeight); }
LONG CmEnvironment::PutScaledX(LONG value) const {
  return FromScript(value, m_nClientKind, m_bScriptCells, kCellWidth);
}
LONG CmEnvironment::PutScaledY(LONG value) const {
  return FromScript(value, m_nClientKind, m_bScriptCells, kCellHeight);
}

bool CmEnvironment::ScriptSetFocus(LONG n, bool save, bool validate) {
  if (!save && m_nCurrentPrompt > 0)
    if (CmPrompt* focused = PromptAt(m_nCurrentPrompt)) focused->ReloadValue();
  m_Events.SetRedirect();
  return GotoPrompt(n, save, validate);
}

// ---- The object list ------------------------------------------------------------------------

void CmEnvironment::KeepUntilFinished(IUnknown* object) {
  // One entry each: a second reference of the list would never let the count fall to 1.
  if (!object || std::any_of(m_Objects.begin(), m_Objects.end(), [&](auto& o) { return o.Get() == object; })) return;
  m_Objects.emplace_back(object);
  m_ScriptHost.ScheduleTick();  // the runtime steps look for its end
}

void CmEnvironment::ReleaseFinished() {
  for (size_t i = m_Objects.size(); i-- > 0;) {
    if (i >= m_Objects.size()) continue;  // a release let go of later entries
    IUnknown* object = m_Objects[i].Get();
    // AddRef and Release answer the count: 1 is the list's own reference.
    object->AddRef();
    if (object->Release() > 1) continue;
    vx::ComPtr<IUnknown> last = std::move(m_Objects[i]);
    m_Objects.erase(m_Objects.begin() + static_cast<std::ptrdiff_t>(i));
    bool released = false;
    vx::GuardLog(u"CmEnvironment::ReleaseFinished", [&] {
      last.Reset();
      released = true;
    });
    if (!released) return;
  }
}
