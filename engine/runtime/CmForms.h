// The form loaded now: its name, properties, data fields (one field record per
// data field), layouts with the choice of the one that fits the device, and
// the definition groups of its prompts (group i is prompt i, prompt 0 being
// the form itself), which the screen model turns into prompt objects.
//
// Form record (one text): group 1 (up to the first U+0004) the form
// properties (U+0001 attributes); group 2 the field records, one per
// attribute, U+0002-separated values: bound, field number, name, and only when
// bound: column name, first and third numbers, key, quote, updatable, may be
// empty, fourth, fifth and sixth numbers; group 3 the layouts, one per
// attribute: name, mode (1 graphic, 0 character), width and height (columns
// and rows), locale id, flag; groups 4 on: one per prompt.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/CstrBuf.h"
#include "engine/runtime/CmEvents.h"
#include "engine/runtime/CmFormScreen.h"
#include "engine/screens/CmPrompt.h"
#include "platform/base/Utf16.h"
#include "platform/base/WinTypes.h"

class CmEnvironment;

// Names that ignore case, each to the position of the first holder of that
// name: a form's fields and the value store's pairs are found by name without
// a scan of them all, which a script setting one value a scan would pay for
// with every value it set before.
class CmNameIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // Keeps the first position the name was added at.
  void Add(const WCHAR* name, size_t position) { m_first.try_emplace(WStrFolded(name ? name : u""), position); }
  size_t Find(const WCHAR* name) const {
    auto it = m_first.find(WStrFolded(name ? name : u""));
    return it == m_first.end() ? npos : it->second;
  }
  void Clear() { m_first.clear(); }

 private:
  std::unordered_map<std::u32string, size_t> m_first;
};

struct CmFormField {
  CstrBuf name, column, value, second, last;
  SHORT numbers[6] = {0, 0, 0, 0, 0, 0};  // [1] the field number, [2] its length in characters
  bool key = false, updatable = false, mayBeEmpty = false, quote = false, bound = false, changed = false;
};

struct CmFormLayout {
  BYTE mode = 0;  // 1 graphic, 0 character
  BYTE flag = 0;
  LCID locale = 0;
  CstrBuf name;
  LONG columns = 20, rows = 16;
  LONG width = 240, height = 320;
  // The size pair its mode uses.
  LONG First() const { return mode == 1 ? width : columns; }
  LONG Second() const { return mode == 1 ? height : rows; }
};

class CmTermWriter;

class CmForms : public CmEventForm {
 public:
  // A layout fits a screen when both its sizes lie within this of the screen's.
  static constexpr LONG kFitTolerance = 10;

  explicit CmForms(CmEnvironment* env);
  ~CmForms() override;
  CmForms(const CmForms&) = delete;
  CmForms& operator=(const CmForms&) = delete;

  // Loads a form by name, optionally followed by " -" and its call argument
  // (without one the previous argument stays). False when the form is missing
  // or has no prompts; the user is told why.
  bool LoadForm(const WCHAR* name);
  void UnloadForm();

  // ---- Layouts ----
  void LoadLayouts(const WCHAR* group);
  LONG ComputeLayout();
  LONG CurrentLayout() const { return m_nLayout; }
  // The layout chosen again for the screen as it is now; when it is another
  // one, every prompt applies its design for it. True when it changed.
  bool Relayout();
  void RequestLayout(const WCHAR* name) { m_strRequestedLayout.SetText(name ? name : u""); }
  const std::vector<std::unique_ptr<CmFormLayout>>& Layouts() const { return m_Layouts; }

  // ---- Field values (field numbers are 1-based) ----
  CmFormField* GetField(LONG n);
  const WCHAR* GetFieldValue(LONG n);
  // True when the text was stored (false: no such field, or it already held exactly that text).
  bool SetFieldValue(LONG n, const WCHAR* text);
  void ClearFieldValue(LONG n);
  // The first field of that name (ignoring case); null when none.
  CmFormField* FindField(const WCHAR* name);
  const WCHAR* FindFieldValue(const WCHAR* name);
  // The field number bound to a prompt named by its number (a number text)
  // or by its field's name; 0 when none.
  LONG FindPrompt(const WCHAR* id);
  // 0 when a field of that name already holds exactly the text, else 1 (the
  // value set, or a new field record appended).
  int AddValue(const WCHAR* name, const WCHAR* text);
  void ClearValues(bool keep);
  void ClearDataValues();
  const std::vector<std::unique_ptr<CmFormField>>& Fields() const { return m_Fields; }

  // ---- What was loaded ----
  const WCHAR* FormName() const { return m_strName.GetText(); }
  const WCHAR* CallArgument() const { return m_strArgument.GetText(); }
  // The argument the next form loaded by a bare name is called with.
  void SetCallArgument(const WCHAR* text) { m_strArgument.SetText(text ? text : u""); }
  const WCHAR* Script() const { return m_strScript.GetText(); }
  const WCHAR* TableName() const { return m_strTable.GetText(); }
  const WCHAR* Attribute1() const { return m_strAttr1.GetText(); }
  LONG Attribute7() const { return m_nAttr7; }  // the form's kind
  LONG Attribute8() const { return m_nAttr8; }  // its completion mode
  // The form's own modules (attribute 14 of its properties), their names as values.
  const WCHAR* ModuleList() const { return m_strAttr14.GetText(); }
  // The definition group of each prompt, prompt 0 first.
  const std::vector<std::u16string>& PromptGroups() const { return m_PromptGroups; }
  LONG LastPrompt() const { return static_cast<LONG>(m_PromptGroups.size()) - 1; }

  // ---- Prompts (prompt 0 is the form itself) ----
  // Null for a number outside the form.
  CmPrompt* GetPrompt(LONG n) const;
  LONG PromptCount() const { return static_cast<LONG>(m_Prompts.size()); }
  // The last prompt of the options type, 0 when the form has none. A prompt's
  // type is fixed when it is made, so this is found once per loaded form: the
  // engine asks on every move of the focus.
  LONG OptionsPrompt() const { return m_nOptionsPrompt; }
  CmFormScreen& Screen() { return *m_pScreen; }
  // Writes every prompt into a screen packet: its definition (full) or its
  // queued changes, which are cleared either way.
  void WritePrompts(CbyteBuf& out, bool full);
  // Draws the form for a character terminal instead: every shown prompt
  // through the terminal writer (all of it when full, else what changed),
  // its changes cleared, then the cursor at the current prompt's caret.
  void DrawPrompts(CmTermWriter& writer, bool full);
  // The current prompt's edited value stored in its field (before the form
  // is left or replaced; moving the focus is the environment's).
  void LeavePrompt();
  // The form's script let go: Unload fired, its modules and objects removed,
  // the bindings released, the module state back to the base. A called form
  // ends so on its return, while its prompts still answer its Unload.
  void EndFormScript();

  // ---- The form's script (CmFormBinding.cpp) ----
  // Binds "Form_" procedures of the form's module to the form and
  // "<prompt>_" ones to each prompt, making the prompts' script objects.
  void BindFormEvents();
  void ReleaseBindings();
  // The module state to restore when the form goes: the loaded-module list's
  // length and the engine's module count before the form's modules came.
  LONG m_nSavedNames = 0;
  LONG m_nSavedModules = 1;
  // A prompt took the focus: it is the one LostFocus hears of when the focus
  // leaves it, once, whatever move comes next.
  void NoteFocus(LONG prompt);
  IDispatch* FormBinding() override { return m_pFormBinding.Get(); }
  bool Prompt(LONG n, CmEventPrompt& out) override;
  bool TakePreviousPrompt(CmEventPrompt& out) override;
  void ClearScreenOutput() override;

 private:
  void LoadFields(const WCHAR* group);
  // The prompt objects of the definition groups; false (with the user told)
  // when none can take the focus.
  bool LoadPrompts();
  // Every prompt from 1 on shows its value again.
  void MarkValuesChanged();
  void ResetModuleState();
  vx::ComPtr<IDispatch> m_pFormBinding;
  LONG m_nPrevious = -1;

  CmEnvironment* m_pEnv;
  LONG m_nLayout = 0;
  LONG m_nAttr7 = 0, m_nAttr8 = 0;
  LONG m_nOptionsPrompt = 0;
  // The prompt that was current at the last terminal draw (-1 none yet): it
  // and the new current prompt show the focus differently, so both are drawn.
  LONG m_nDrawnCurrent = -1;
  CstrBuf m_strName, m_strProps, m_strScript, m_strAttr1, m_strAttr14, m_strTable, m_strArgument;
  CstrBuf m_strRequestedLayout;
  std::vector<std::unique_ptr<CmFormField>> m_Fields;
  CmNameIndex m_FieldNames;  // of m_Fields
  std::vector<std::unique_ptr<CmFormLayout>> m_Layouts;
  std::vector<std::u16string> m_PromptGroups;
  // The prompts' host before the prompts: they call it until they are gone.
  std::unique_ptr<CmFormScreen> m_pScreen;
  std::vector<std::unique_ptr<CmPrompt>> m_Prompts;
};
