/*
 * Keeps named groups of values alive while forms come and go, and swaps the environment's current
 * form manager when one form calls another. A lookup first scans for the group, then finds the
 * pair by position if the key reads as an integer, otherwise through the group's name index.
 * PopForm copies the fields into the group named after the form before that form is dropped or
 * unloaded, and RestoreFormValues feeds such a group back into the current form. The current
 * manager belongs to the environment; ownership moves to m_Stack while a called form runs.
 */
#include "engine/runtime/CmValues.h"

#include "engine/runtime/CmEnvironment.h"

namespace {

// An integer text: an optional '-' and at least one digit, nothing else.
bool IsIndexText(const WCHAR* key, LONG& index) {
  const WCHAR* p = key ? key : u"";
  bool negative = *p == u'-';
  if (negative) ++p;
  // At least one digit must follow the sign, so an empty key and a lone "-" are names, not
  // positions.
  if (!*p) return false;
  long long v = 0;
  for (; *p; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    if (v < 0x7FFFFFFF) v = v * 10 + (*p - u'0');
  }
  index = static_cast<LONG>(negative ? -v : v);
  return true;
}

}  // namespace

void CmValueGroup::Add(const WCHAR* name, const WCHAR* value) {
  auto p = std::make_unique<CmValuePair>();
  p->name.SetText(name);
  p->value.SetText(value ? value : u"");
  // The index stores the position the pair is about to take, so this must come before push_back.
  names.Add(p->name.GetText(), pairs.size());
  pairs.push_back(std::move(p));
}

CmValueGroup* CmValues::FindGroup(const WCHAR* name, bool create) {
  for (auto& g : m_Groups)
    if (g->name.Equals(name ? name : u"", false)) return g.get();
  if (!create) return nullptr;
  auto g = std::make_unique<CmValueGroup>();
  g->name.SetText(name);
  m_Groups.push_back(std::move(g));
  return m_Groups.back().get();
}

// An integer key never falls back to the names: with three pairs, "2" gives the third, while "3"
// and "-1" give null.
CmValuePair* CmValues::FindPair(CmValueGroup& group, const WCHAR* key) {
  LONG index = 0;
  if (IsIndexText(key, index))
    return index >= 0 && index < static_cast<LONG>(group.pairs.size()) ? group.pairs[static_cast<size_t>(index)].get()
                                                                        : nullptr;
  const size_t at = group.names.Find(key);
  return at < group.pairs.size() ? group.pairs[at].get() : nullptr;
}

void CmValues::GetValue(const WCHAR* group, const WCHAR* key, CstrBuf& out) {
  out.Empty();
  CmValueGroup* g = FindGroup(group, false);
  if (CmValuePair* p = g ? FindPair(*g, key) : nullptr) out.SetFromBuf(p->value);
}

void CmValues::SetValue(const WCHAR* group, const WCHAR* key, const WCHAR* value) {
  CmValueGroup* g = FindGroup(group, true);
  if (!g) return;
  if (CmValuePair* p = FindPair(*g, key)) {
    p->value.SetText(value ? value : u"");
    return;
  }
  LONG index = 0;
  if (IsIndexText(key, index)) return;  // no pair at that position: nothing happens
  g->Add(key, value);
}

void CmValues::Remove(const WCHAR* group) {
  for (auto it = m_Groups.begin(); it != m_Groups.end(); ++it) {
    if ((*it)->name.Equals(group ? group : u"", false)) {
      m_Groups.erase(it);
      // The erase made the iterator invalid, so the loop must end here; only the first match goes.
      return;
    }
  }
}

void CmValues::SaveFormValues() {
  CmForms* form = m_pEnv->m_pForms.get();
  // A manager without a form (one that did not load) has nothing to keep.
  if (!form || !*form->FormName() || EnvPropFlag(14)) return;
  CmValueGroup* g = FindGroup(form->FormName(), true);
  if (!g) return;
  // Pairs and index are cleared together, because the index entries are positions in pairs.
  g->pairs.clear();
  g->names.Clear();
  for (const auto& f : form->Fields()) g->Add(f->name.GetText(), f->value.GetText());
}

void CmValues::RestoreFormValues() {
  CmForms* form = m_pEnv->m_pForms.get();
  CmValueGroup* g = form ? FindGroup(form->FormName(), false) : nullptr;
  if (!g) return;
  for (const auto& p : g->pairs) form->AddValue(p->name.GetText(), p->value.GetText());
}

void CmValues::PushForm() {
  if (m_pEnv->m_pForms) m_Stack.insert(m_Stack.begin(), std::move(m_pEnv->m_pForms));
  m_pEnv->m_pForms = std::make_unique<CmForms>(m_pEnv);
}

void CmValues::PopForm() {
  // Saving comes first, since both ways out below drop or unload the form the values are read
  // from.
  SaveFormValues();
  if (m_Stack.empty()) {
    if (m_pEnv->m_pForms) m_pEnv->m_pForms->UnloadForm();
    return;
  }
  // The called manager goes (its destructor lets go of the dispatcher);
  // the caller's events are the dispatcher's again.
  m_pEnv->m_pForms = std::move(m_Stack.front());
  m_Stack.erase(m_Stack.begin());
  if (!m_pEnv->m_pForms) m_pEnv->m_pForms = std::make_unique<CmForms>(m_pEnv);
  m_pEnv->m_Events.SetForm(m_pEnv->m_pForms.get());
}

CmForms* CmValues::GetStackEntry(LONG index) {
  return index >= 0 && index < StackDepth() ? m_Stack[static_cast<size_t>(index)].get() : nullptr;
}
