// What the prompt script objects ask of the environment: prompts found by the
// number or name a script gives, coordinates converted between the script's
// units and the client's, and focus moves a script asks for.
#include <algorithm>
#include <limits>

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
  for (LONG i = 1; i <= last; ++i)
    if (CstrBuf(m_pForms->GetPrompt(i)->GetFieldId()).Equals(id, false)) return i;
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
