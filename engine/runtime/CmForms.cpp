/*
 * Builds the loaded form from one delimited text record and then serves its prompts, layouts and
 * field values. LoadForm drops the old form, splits the record, fills the fields and layouts,
 * picks a layout and only then makes the prompt objects, which read that choice through the shared
 * screen object. Field values are reached by position or by name. The name index holds positions
 * in the field list, so the two are filled and emptied together. Clearing the data values marks
 * the prompts and the environment's screen state, so that the next screen output shows it.
 */
#include "engine/runtime/CmForms.h"

#include "common/CmDynArray.h"
#include "common/CmUtil.h"
#include "data/CioVexlo.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/screens/CmTermWriter.h"

namespace {

constexpr WCHAR kGroup = 0x0004;
constexpr WCHAR kAttr = 0x0001;
constexpr WCHAR kValue = 0x0002;

// Value i of a list, or the default when the list is shorter or the value empty.
const std::u16string& ValueAt(const std::vector<std::u16string>& v, size_t i) {
  // Static because a reference is returned: a local string would be gone before the caller read
  // it.
  static const std::u16string kEmpty;
  return i < v.size() ? v[i] : kEmpty;
}

// The default stands in only for a missing or empty value; a written 0 stays 0. A graphic layout
// with an empty width and a height of 480 becomes 240 by 480.
LONG NumberAt(const std::vector<std::u16string>& v, size_t i, LONG def) {
  const std::u16string& s = ValueAt(v, i);
  if (s.empty()) return def;
  return CstrBuf(s.c_str()).ToLong();
}

bool BoolAt(const std::vector<std::u16string>& v, size_t i) {
  const std::u16string& s = ValueAt(v, i);
  return !s.empty() && CstrBuf(s.c_str()).IsTrue();
}

// Both limits are inclusive: with a tolerance of 10, a width of 240 fits screens from 230 to 250.
bool Near(LONG a, LONG b) { return a - b <= CmForms::kFitTolerance && b - a <= CmForms::kFitTolerance; }

}  // namespace

// The screen object loads its theme in its own constructor, so the environment's theme text and
// client kind must be set before this runs.
CmForms::CmForms(CmEnvironment* env) : m_pEnv(env), m_pScreen(std::make_unique<CmFormScreen>(env)) {
  ResetModuleState();
}

CmForms::~CmForms() {
  ReleaseBindings();
  // Detached only while the events still point here, so that a form registered by another object
  // stays in place.
  if (m_pEnv->m_Events.GetForm() == this) m_pEnv->m_Events.SetForm(nullptr);
  m_Prompts.clear();
}

// ---- Loading --------------------------------------------------------------------------------

bool CmForms::LoadForm(const WCHAR* requested) {
  // Copied because UnloadForm empties the member; a bare name gets this argument back below.
  CstrBuf argument(m_strArgument);
  UnloadForm();
  std::u16string name(requested ? requested : u"");
  // The first space followed by a dash splits the text, and the dash stays with the argument:
  // "Orders -42" gives the name "Orders" and the argument "-42".
  size_t dash = name.find(u" -");
  if (dash != std::u16string::npos) {
    m_strArgument.SetText(name.substr(dash + 1).c_str());
    name.resize(dash);
  } else {
    m_strArgument.SetFromBuf(argument);
  }
  m_strName.SetText(name.c_str());
  CstrBuf record, code;
  m_pEnv->m_Host.ReadData(kObjForms, name.c_str(), &record, &code, nullptr);
  if (record.IsEmpty()) m_pEnv->m_Host.GetDefault(kObjForms, name.c_str(), record, code);
  if (record.IsEmpty()) {
    m_pEnv->ShowMessage(u"Requested form '%s' not found!", name.c_str());
    // Only a missing form also asks for the close action and a stop. The later failures just
    // return false, and by then the previous form is already gone in each case.
    m_pEnv->m_nPendingAction = kActCloseForm;
    m_pEnv->m_bStop = true;
    return false;
  }
  std::vector<std::u16string> groups = CmDynArray::SplitList(record.GetBuffer(), kGroup);
  m_strProps.SetText(ValueAt(groups, 0).c_str());
  m_strScript.SetFromBuf(code);
  std::vector<std::u16string> props = CmDynArray::SplitList(ValueAt(groups, 0), kAttr);
  // Attribute numbers count from 1 and the list from 0, so index 5 is attribute 6 and index 13 is
  // attribute 14.
  m_strAttr1.SetText(ValueAt(props, 0).c_str());
  m_strTable.SetText(ValueAt(props, 5).c_str());
  m_nAttr7 = NumberAt(props, 6, 0);
  m_nAttr8 = NumberAt(props, 7, 0);
  m_strAttr14.SetText(ValueAt(props, 13).c_str());
  LoadFields(ValueAt(groups, 1).c_str());
  LoadLayouts(ValueAt(groups, 2).c_str());
  // Must come before LoadPrompts, since the screen object hands this index to prompts while they
  // load their design.
  m_nLayout = ComputeLayout();
  // Group 0 (the form) is always taken; the prompts run until an empty group.
  for (size_t i = 3; i < groups.size() && (i == 3 || !groups[i].empty()); ++i) m_PromptGroups.push_back(groups[i]);
  // One group is the form alone. Since collecting stops at an empty group, any groups behind it
  // are not loaded.
  if (m_PromptGroups.size() <= 1) {
    m_pEnv->ShowMessage(u"Requested form '%s' does not have any prompts defined!", name.c_str());
    return false;
  }
  return LoadPrompts();
}

// All or nothing: each failure clears the prompts already made and the options prompt, while the
// fields, layouts and definition groups stay until the next unload.
bool CmForms::LoadPrompts() {
  m_Prompts.clear();
  m_nOptionsPrompt = 0;
  bool focusable = false;
  for (size_t i = 0; i < m_PromptGroups.size(); ++i) {
    const std::u16string& group = m_PromptGroups[i];
    size_t attr2 = group.find(kAttr);
    std::u16string definition = group.substr(0, attr2);
    // Attributes 2 to 100 are the prompt's design, one attribute per layout.
    std::u16string design;
    if (attr2 != std::u16string::npos) {
      size_t end = attr2;
      // Each pass moves to the separator that closes attribute a, so the loop ends at the one
      // behind attribute 100, or at npos when there are fewer. The cut then leaves out both
      // bounding separators: a definition followed by D1 and D2 gives a design of D1, separator,
      // D2.
      for (int a = 2; a <= 100 && end != std::u16string::npos; ++a) end = group.find(kAttr, end + 1);
      design = group.substr(attr2 + 1, end == std::u16string::npos ? group.npos : end - attr2 - 1);
    }
    CdynBuf values(definition.c_str(), kValue);
    // The type is taken first because LoadFieldRef goes on with the same reader.
    const int type = static_cast<int>(values.NextLong(0));
    std::unique_ptr<CmPrompt> prompt(CreatePrompt(type, m_pScreen.get()));
    if (!prompt) {
      m_Prompts.clear();
      m_nOptionsPrompt = 0;
      return false;
    }
    prompt->SetPromptNumber(static_cast<int>(i));
    prompt->LoadFieldRef(values);
    prompt->Design().SetText(design.c_str());
    prompt->ReloadDesign();
    // Prompt 0 does not count as a place for the focus. Once one prompt qualifies, the others are
    // not asked.
    if (i > 0 && !focusable) focusable = prompt->CanFocus(false);
    if (i > 0 && prompt->GetFieldType() == vxOptions) m_nOptionsPrompt = static_cast<LONG>(i);
    // Added after its own loading, so later prompts can already find prompt 0 and its size through
    // GetPrompt, while the form prompt itself gets the screen's size.
    m_Prompts.push_back(std::move(prompt));
  }
  if (!focusable) {
    m_Prompts.clear();
    m_nOptionsPrompt = 0;
    m_pEnv->ShowMessage(u"Requested form '%s' does not have any prompts that can accept the focus!",
                        m_strName.GetText());
    return false;
  }
  return true;
}

// ---- Prompts and focus ----------------------------------------------------------------------

CmPrompt* CmForms::GetPrompt(LONG n) const {
  return n >= 0 && n < PromptCount() ? m_Prompts[static_cast<size_t>(n)].get() : nullptr;
}

void CmForms::WritePrompts(CbyteBuf& out, bool full) {
  for (auto& p : m_Prompts) {
    p->Serialize(out, full);
    // Writing the changes has cleared them already: only a full definition leaves them.
    if (full) p->ResetLayout();
  }
}

void CmForms::DrawPrompts(CmTermWriter& writer, bool full) {
  const LONG current = m_pEnv->m_nCurrentPrompt;
  for (LONG n = 0; n < PromptCount(); ++n) {
    CmPrompt& p = *m_Prompts[static_cast<size_t>(n)];
    // When the focus goes from prompt 2 to prompt 5, these two are drawn whole and the rest only
    // as far as they changed.
    const bool focusMoved = current != m_nDrawnCurrent && (n == current || n == m_nDrawnCurrent);
    // Prompts of page 0 belong to every page.
    const bool onPage = n == 0 || p.GetPage() == 0 || p.GetPage() == m_pEnv->m_nCurrentPage;
    if (onPage && p.IsVisible()) p.DrawText(writer, full || focusMoved);
    // Done for prompts that were not drawn as well, so nothing queued for a hidden prompt or
    // another page waits for a later draw.
    p.ResetLayout();
  }
  // Set after the loop, which needs the old number to redraw the prompt that lost the focus.
  m_nDrawnCurrent = current;
  if (CmPrompt* p = current > 0 ? GetPrompt(current) : nullptr) {
    const POINT caret = p->GetCaret();
    writer.WriteAt(caret.x, caret.y, u"", writer.IsInverse(), false);
  }
}

void CmForms::LeavePrompt() {
  CmPrompt* p = GetPrompt(m_pEnv->m_nCurrentPrompt);
  if (p && m_pEnv->m_nCurrentPrompt > 0) {
    // Works on a copy, so that SetValue is not given a buffer of the prompt it is changing.
    CstrBuf value(p->GetValue());
    p->SetValue(value.GetText(), false);
  }
}

// Appends without clearing, so it relies on UnloadForm having emptied the list and the index.
void CmForms::LoadFields(const WCHAR* group) {
  for (const std::u16string& attr : CmDynArray::SplitList(group, kAttr)) {
    std::vector<std::u16string> v = CmDynArray::SplitList(attr, kValue);
    auto f = std::make_unique<CmFormField>();
    f->bound = BoolAt(v, 0);
    f->numbers[1] = static_cast<SHORT>(NumberAt(v, 1, 0));
    f->name.SetText(ValueAt(v, 2).c_str());
    // An unbound field has just the first three values; its other numbers stay 0 and its flags
    // false.
    if (f->bound) {
      f->column.SetText(ValueAt(v, 3).c_str());
      f->numbers[0] = static_cast<SHORT>(NumberAt(v, 4, 0));
      f->numbers[2] = static_cast<SHORT>(NumberAt(v, 5, 0));
      f->key = BoolAt(v, 6);
      f->quote = BoolAt(v, 7);
      f->updatable = BoolAt(v, 8);
      f->mayBeEmpty = BoolAt(v, 9);
      for (size_t k = 0; k < 3; ++k) f->numbers[3 + k] = static_cast<SHORT>(NumberAt(v, 10 + k, 0));
    }
    // Added before the push, while the list's size is still the new field's position.
    m_FieldNames.Add(f->name.GetText(), m_Fields.size());
    m_Fields.push_back(std::move(f));
  }
}

void CmForms::UnloadForm() {
  // A non-empty name stands for a loaded form. Its script must end while the prompts still exist
  // to answer it.
  if (m_strName.NotEmpty()) EndFormScript();
  m_Prompts.clear();
  m_nOptionsPrompt = 0;
  m_nDrawnCurrent = -1;
  m_Fields.clear();
  m_FieldNames.Clear();
  m_Layouts.clear();
  m_PromptGroups.clear();
  m_pScreen->SetHostScreenPrompt(0);
  // The requested layout name is not reset here, so a request made before LoadForm still counts
  // for the new form.
  m_nLayout = 0;
  m_nAttr7 = m_nAttr8 = 0;
  m_strName.Empty();
  m_strProps.Empty();
  m_strScript.Empty();
  m_strAttr1.Empty();
  m_strAttr14.Empty();
  m_strTable.Empty();
  m_strArgument.Empty();
}

// ---- Layouts ----------------------------------------------------------------------------------

void CmForms::LoadLayouts(const WCHAR* group) {
  m_Layouts.clear();
  const bool terminal = IsTerminalClient(m_pEnv->m_nClientKind);
  std::vector<std::u16string> attrs = CmDynArray::SplitList(group ? group : u"", kAttr);
  if (attrs.empty()) {
    // No design for any screen: one of the screen's own size.
    auto l = std::make_unique<CmFormLayout>();
    // This layout has the client's mode, locale and exact screen size, so ComputeLayout finds that
    // it fits.
    l->mode = terminal ? 0 : 1;
    l->locale = m_pEnv->m_lcidClient;
    (l->mode == 1 ? l->width : l->columns) = m_pEnv->m_nScreenWidth;
    (l->mode == 1 ? l->height : l->rows) = m_pEnv->m_nScreenHeight;
    m_Layouts.push_back(std::move(l));
    return;
  }
  for (const std::u16string& attr : attrs) {
    std::vector<std::u16string> v = CmDynArray::SplitList(attr, kValue);
    auto l = std::make_unique<CmFormLayout>();
    l->name.SetText(ValueAt(v, 0).c_str());
    // A missing mode reads as 0, a character layout.
    l->mode = static_cast<BYTE>(NumberAt(v, 1, 0));
    if (l->mode == 1) {
      l->width = NumberAt(v, 2, 240);
      l->height = NumberAt(v, 3, 320);
    } else {
      l->columns = NumberAt(v, 2, 20);
      l->rows = NumberAt(v, 3, 16);
    }
    l->locale = static_cast<LCID>(NumberAt(v, 4, 0));
    l->flag = BoolAt(v, 5) ? 1 : 0;
    m_Layouts.push_back(std::move(l));
  }
}

// A requested name wins whatever its mode or size. Next come the layouts of the client's language,
// if the form has several, and then all layouts by size and mode.
LONG CmForms::ComputeLayout() {
  const LONG n = static_cast<LONG>(m_Layouts.size());
  if (n == 0) return 0;
  if (m_strRequestedLayout.NotEmpty())
    for (LONG i = 0; i < n; ++i)
      if (m_Layouts[i]->name.Equals(m_strRequestedLayout.GetBuffer(), true)) return i;
  const bool terminal = IsTerminalClient(m_pEnv->m_nClientKind);
  const BYTE mode = terminal ? 0 : 1;
  auto fits = [&](const CmFormLayout& l) {
    return l.mode == mode && Near(l.First(), m_pEnv->m_nScreenWidth) && Near(l.Second(), m_pEnv->m_nScreenHeight);
  };
  // Layouts made for several languages: only the current language's count.
  bool languages = false;
  // Neighbours are compared, and a pair starting with locale 0 does not count: 0, 1033, 1033 is
  // one language, 1033, 1031 is two.
  for (LONG i = 1; i < n; ++i)
    if (m_Layouts[i - 1]->locale != 0 && m_Layouts[i]->locale != m_Layouts[i - 1]->locale) languages = true;
  if (languages) {
    // Within the language the order is first fit, last of the client's mode, first of any mode. If
    // neither of two graphic layouts fits, the second is taken here, while the general search
    // below would take the first.
    LONG fit = -1, lastOfMode = -1, first = -1;
    for (LONG i = 0; i < n; ++i) {
      const CmFormLayout& l = *m_Layouts[i];
      if (l.locale != m_pEnv->m_lcidClient) continue;
      if (first < 0) first = i;
      if (l.mode == mode) lastOfMode = i;
      if (fit < 0 && fits(l)) fit = i;
    }
    LONG found = fit >= 0 ? fit : lastOfMode >= 0 ? lastOfMode : first;
    // A client language without layouts falls through to the search of them all.
    if (found >= 0) return found;
  }
  LONG firstOfMode = -1;
  for (LONG i = 0; i < n; ++i) {
    if (fits(*m_Layouts[i])) return i;
    if (firstOfMode < 0 && m_Layouts[i]->mode == mode) firstOfMode = i;
  }
  return firstOfMode >= 0 ? firstOfMode : 0;
}

bool CmForms::Relayout() {
  const LONG layout = ComputeLayout();
  if (layout == m_nLayout) return false;
  // Stored before the prompts reload, because they ask for the current index while doing so.
  m_nLayout = layout;
  for (auto& p : m_Prompts) p->ReloadDesign();
  return true;
}

// ---- Field values ---------------------------------------------------------------------------

CmFormField* CmForms::GetField(LONG n) {
  // Goes by position, not by the number kept in the record, so field n has to be the nth record.
  return n >= 1 && n <= static_cast<LONG>(m_Fields.size()) ? m_Fields[static_cast<size_t>(n - 1)].get() : nullptr;
}

const WCHAR* CmForms::GetFieldValue(LONG n) {
  CmFormField* f = GetField(n);
  return f ? f->value.GetText() : u"";
}

bool CmForms::SetFieldValue(LONG n, const WCHAR* text) {
  CmFormField* f = GetField(n);
  if (!f) return false;
  // Marked even when the text is the same: a false result for an existing field still leaves it
  // counted as entered. AddValue differs and leaves the mark alone then.
  f->changed = true;
  if (f->value.Equals(text ? text : u"", true)) return false;
  f->value.SetText(text ? text : u"");
  return true;
}

void CmForms::ClearFieldValue(LONG n) {
  CmFormField* f = GetField(n);
  if (!f) return;
  f->value.Empty();
  f->changed = false;
  // Emptying a key field also empties the bound fields that are not keys.
  if (f->key) {
    f->second.Empty();
    ClearDataValues();
  }
}

CmFormField* CmForms::FindField(const WCHAR* name) {
  const size_t at = m_FieldNames.Find(name);
  // The index's "not found" is the largest size_t, so this one comparison covers it too.
  return at < m_Fields.size() ? m_Fields[at].get() : nullptr;
}

const WCHAR* CmForms::FindFieldValue(const WCHAR* name) {
  const CmFormField* f = FindField(name);
  return f ? f->value.GetText() : u"";
}

LONG CmForms::FindPrompt(const WCHAR* id) {
  const WCHAR* t = id ? id : u"";
  if (CmUtil::IsIntegerText(t)) {
    // A text of many digits is no prompt of any form.
    if (CstrBuf(t).GetLength() > 9) return 0;
    // At most nine characters get here, so the number is no more than 999,999,999 and fits a LONG.
    const CmPrompt* p = GetPrompt(CstrBuf(t).ToLong());
    return p ? p->GetFieldNumber() : 0;
  }
  const CmFormField* f = FindField(t);
  return f ? f->numbers[1] : 0;
}

int CmForms::AddValue(const WCHAR* name, const WCHAR* text) {
  const WCHAR* t = text ? text : u"";
  if (CmFormField* f = FindField(name)) {
    if (f->value.Equals(t, true)) return 0;
    f->value.SetText(t);
    f->changed = true;
    return 1;
  }
  auto f = std::make_unique<CmFormField>();
  f->name.SetText(name);
  f->column.SetText(name);
  // Keeps number and position in step: after four fields the new one is number 5 at index 4, where
  // GetField(5) looks.
  f->numbers[1] = static_cast<SHORT>(m_Fields.size() + 1);
  f->value.SetText(t);
  f->changed = true;
  m_FieldNames.Add(f->name.GetText(), m_Fields.size());
  m_Fields.push_back(std::move(f));
  return 1;
}

void CmForms::ClearDataValues() {
  for (auto& f : m_Fields) {
    // Keys and unbound fields keep their values, including those that AddValue appended.
    if (!f->bound || f->key) continue;
    f->value.Empty();
    f->second.Empty();
    f->changed = false;
  }
  MarkValuesChanged();
}

void CmForms::ClearValues(bool keep) {
  for (auto& f : m_Fields) {
    // Saved before the value is emptied; without keep, the earlier saved text stays.
    if (keep) f->last.SetFromBuf(f->value);
    f->value.Empty();
    f->second.Empty();
    f->changed = false;
  }
  MarkValuesChanged();
}

void CmForms::MarkValuesChanged() {
  // Starts at 1 because prompt 0 is the form itself.
  for (size_t i = 1; i < m_Prompts.size(); ++i) m_Prompts[i]->Invalidate(CmPrompt::kValueChanged);
  m_pEnv->ScreenState().MarkChanged();
}
