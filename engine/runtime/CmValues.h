// The value store: values kept across forms. Named groups of name and value
// pairs (one group per form name) and the stack of form managers of the forms
// that called other forms. Names of groups and pairs ignore case; a key that
// is an integer text (an optional '-' and digits) addresses a pair by its
// 0-based position instead.
#pragma once

#include <memory>
#include <vector>

#include "common/CstrBuf.h"
#include "engine/runtime/CmForms.h"

struct CmValuePair {
  CstrBuf name, value;
};

struct CmValueGroup {
  CstrBuf name;
  std::vector<std::unique_ptr<CmValuePair>> pairs;  // in order: position keys count them
  CmNameIndex names;                                // of pairs
  void Add(const WCHAR* name, const WCHAR* value);
};

class CmValues {
 public:
  explicit CmValues(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CmValues() = default;
  CmValues(const CmValues&) = delete;
  CmValues& operator=(const CmValues&) = delete;

  // The first group of that name; with create a new empty one when there is none.
  CmValueGroup* FindGroup(const WCHAR* name, bool create);
  // Empty when the group or the pair is missing.
  void GetValue(const WCHAR* group, const WCHAR* key, CstrBuf& out);
  // A position key past the pairs changes nothing; a name key appends when missing.
  void SetValue(const WCHAR* group, const WCHAR* key, const WCHAR* value);
  void Remove(const WCHAR* group);
  void Clear() { m_Groups.clear(); }
  void ClearStack() { m_Stack.clear(); }

  // The current form's field values into the group of its name (unless
  // EnvProps group 14 says form values are not kept), and back.
  void SaveFormValues();
  void RestoreFormValues();
  // The current form manager goes on the stack; a fresh one becomes current.
  void PushForm();
  // Back to the form that called: the current one's values saved, the saved
  // manager current again; with an empty stack the current form is unloaded.
  void PopForm();
  LONG StackDepth() const { return static_cast<LONG>(m_Stack.size()); }
  CmForms* GetStackEntry(LONG index);

 private:
  CmValuePair* FindPair(CmValueGroup& group, const WCHAR* key);

  std::vector<std::unique_ptr<CmValueGroup>> m_Groups;
  std::vector<std::unique_ptr<CmForms>> m_Stack;  // [0] the most recent
  CmEnvironment* m_pEnv;
};
