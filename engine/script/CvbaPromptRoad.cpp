/*
 * Reads and writes prompt properties for script objects, turning each property into the type a
 * script member needs. The typed members go through Read or Write, then ReadAt or WriteAt, to the
 * prompt that Prompt looks up afresh for that one access. They share m_Value as working storage,
 * so a put clears it before setting the new value. GuardMember encloses each typed member, so an
 * exception ends it with S_OK while a refusal gives E_FAIL.
 */
#include "engine/script/CvbaPromptRoad.h"

#include "common/VarArgs.h"
#include "engine/runtime/CmForms.h"
#include "engine/screens/CmPrompt.h"

CmPrompt* CvbaPromptRoad::Prompt() {
  if (!m_pEnv || !m_pEnv->m_pForms || m_nPrompt < 0) return nullptr;
  return m_pEnv->m_pForms->GetPrompt(m_nPrompt);
}

// The value is cleared before its index is set, so a missing prompt leaves it empty and the prompt
// receives it already carrying the index pair.
bool CvbaPromptRoad::ReadAt(int id, LONG index, LONG subIndex, CmPropValue& v) {
  v.Clear();
  CmPrompt* p = Prompt();
  if (!p) return false;
  v.SetIndex(index, subIndex);
  return p->GetProperty(id, index, subIndex, v);
}

bool CvbaPromptRoad::WriteAt(int id, LONG index, LONG subIndex, const CmPropValue& v) {
  CmPrompt* p = Prompt();
  return p && p->SetProperty(id, index, subIndex, v);
}

// Read and Write are virtual and the typed members call them, so a derived class can redirect all
// of those members to another index by overriding these two.
bool CvbaPromptRoad::Read(int id, CmPropValue& v) { return ReadAt(id, 0, 0, v); }
bool CvbaPromptRoad::Write(int id, const CmPropValue& v) { return WriteAt(id, 0, 0, v); }

// The preset is stored before the read, so it stands after a refusal or an exception. Here out
// must not be null, while GetVarLongProp accepts null through ResultLong.
HRESULT CvbaPromptRoad::GetLongProp(int id, LONG preset, LONG* out) {
  return GuardMember([&]() -> HRESULT {
    *out = preset;
    if (!Read(id, m_Value)) return E_FAIL;
    *out = m_Value.GetLong();
    return S_OK;
  });
}

HRESULT CvbaPromptRoad::GetVarLongProp(int id, LONG preset, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, preset);
    if (!Read(id, m_Value)) return E_FAIL;
    ResultLong(out, m_Value.GetLong());
    return S_OK;
  });
}

HRESULT CvbaPromptRoad::PutLongProp(int id, LONG value) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    m_Value.SetULong(static_cast<ULONG>(value));
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

// Only the low 8 bits are kept: 300 is written as 44.
HRESULT CvbaPromptRoad::PutByteProp(int id, LONG value) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    m_Value.SetByte(static_cast<BYTE>(value));
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaPromptRoad::GetStyleBit(int id, DWORD bit, LONG* out) {
  return GuardMember([&]() -> HRESULT {
    *out = 0;
    if (!Read(id, m_Value)) return E_FAIL;
    *out = (static_cast<DWORD>(m_Value.GetLong()) & bit) ? 1 : 0;
    return S_OK;
  });
}

// With style 6 (bold and italic), switching bit 2 off writes 4. If the read is refused nothing is
// written, since the other bits would be unknown.
HRESULT CvbaPromptRoad::PutStyleBit(int id, DWORD bit, bool on) {
  return GuardMember([&]() -> HRESULT {
    if (!Read(id, m_Value)) return E_FAIL;
    DWORD style = static_cast<DWORD>(m_Value.GetLong());
    style = on ? (style | bit) : (style & ~bit);
    m_Value.Clear();
    m_Value.SetULong(style);
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaPromptRoad::GetFlag(int id, VARIANT_BOOL* out) {
  return GuardMember([&]() -> HRESULT {
    *out = VARIANT_FALSE;
    if (!Read(id, m_Value)) return E_FAIL;
    *out = VBool(m_Value.GetBool());
    return S_OK;
  });
}

HRESULT CvbaPromptRoad::PutFlag(int id, bool on) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    m_Value.SetBool(on);
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaPromptRoad::GetText(int id, BSTR* out) {
  return GuardMember([&]() -> HRESULT {
    ResultBstr(out, u"");
    if (!Read(id, m_Value)) return E_FAIL;
    ResultBstr(out, m_Value.GetText());
    return S_OK;
  });
}

HRESULT CvbaPromptRoad::PutText(int id, VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    // A value that cannot be taken as text returns here, before the prompt is touched.
    if (!m_Value.SetStringArg(v)) return DISP_E_TYPEMISMATCH;
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaPromptRoad::GetCoord(int id, bool vertical, VARIANT* out) {
  return GuardMember([&]() -> HRESULT {
    ResultLong(out, 0);
    if (!Read(id, m_Value) || !m_pEnv) return E_FAIL;
    const LONG v = m_Value.GetLong();
    ResultLong(out, vertical ? m_pEnv->GetScaledY(v) : m_pEnv->GetScaledX(v));
    return S_OK;
  });
}

// The script's number is scaled to client units before any range test. A result of 65535 is
// written as 16 bits, 65536 or -5 as 32 bits; cut to 16 bits, -5 would read as 65531.
HRESULT CvbaPromptRoad::PutCoord(int id, bool vertical, bool size, VARIANT* v) {
  return GuardMember([&]() -> HRESULT {
    LONG n = 0;
    if (!GetArgLong(v, n)) return DISP_E_TYPEMISMATCH;
    if (!m_pEnv) return E_FAIL;
    const LONG scaled = vertical ? m_pEnv->PutScaledY(n) : m_pEnv->PutScaledX(n);
    if (size && scaled < 0) return E_INVALIDARG;
    m_Value.Clear();
    // A position left of or above the form keeps its sign: as 16 bits it
    // would come back as a large positive coordinate.
    if (scaled >= 0 && scaled <= 0xFFFF)
      m_Value.SetUShort(static_cast<USHORT>(scaled));
    else
      m_Value.SetULong(static_cast<ULONG>(scaled));
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

HRESULT CvbaPromptRoad::Poke(int id) {
  return GuardMember([&]() -> HRESULT {
    m_Value.Clear();
    return Write(id, m_Value) ? S_OK : E_FAIL;
  });
}

// The caller gets E_FAIL whatever hr was; the original code survives only in the record's
// systemCode. The record goes to the log through g_IPC, not to an environment's error list.
HRESULT PartCreationFailed(CmErrorInfo& record, HRESULT hr, const WCHAR* text) {
  record.Clear();
  record.systemCode = hr;
  record.description.SetText(text);
  g_IPC.LogError(record);
  return E_FAIL;
}
