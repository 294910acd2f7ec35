// Calls of script object members from Basic, built from the type library:
// the members of an interface that take arguments by reference, a Basic
// program that calls one with literals, expressions or variables, and the
// runner of such a program. The script-object tests and the script-call fuzz
// target share them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/runtime/CmEnvironment.h"
#include "platform/base/Utf16.h"
#include "platform/com/Com.h"
#include "platform/script/ScriptEngine.h"

namespace scriptcalls {

struct Param {
  VARTYPE vt;  // the declared type (for ByRef, the type referred to)
  bool byRef;
};

struct MemberCall {
  std::u16string name;
  INVOKEKIND kind;
  std::vector<Param> params;  // a ParamArray left out
};

inline std::u16string DocName(ITypeInfo* t, MEMBERID id) {
  BSTR name = nullptr;
  t->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
  std::u16string s = name ? name : u"";
  SysFreeString(name);
  return s;
}

// The members of an interface that take at least one argument by reference.
inline std::vector<MemberCall> ByRefMembers(ITypeInfo* itf) {
  std::vector<MemberCall> out;
  TYPEATTR* a = nullptr;
  if (FAILED(itf->GetTypeAttr(&a)) || !a) return out;
  for (UINT i = 0; i < a->cFuncs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(itf->GetFuncDesc(i, &fd)) || !fd) continue;
    MemberCall m{DocName(itf, fd->memid), fd->invkind, {}};
    bool anyByRef = false;
    const int fixed = fd->cParamsOpt == -1 ? fd->cParams - 1 : fd->cParams;
    for (int p = 0; p < fixed; ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      const bool byRef = (e.paramdesc.wParamFlags & PARAMFLAG_FOUT) != 0;
      const VARTYPE vt = e.tdesc.vt == VT_PTR && e.tdesc.lptdesc ? e.tdesc.lptdesc->vt : e.tdesc.vt;
      m.params.push_back({vt, byRef});
      anyByRef = anyByRef || byRef;
    }
    if (anyByRef && fd->invkind != INVOKE_PROPERTYPUTREF) out.push_back(std::move(m));
    itf->ReleaseFuncDesc(fd);
  }
  itf->ReleaseTypeAttr(a);
  return out;
}

enum class Shape { Literal, Expression, Variable };

// A value of the declared type as Basic source.
inline std::string LiteralFor(VARTYPE vt) {
  switch (vt & VT_TYPEMASK) {
    case VT_BSTR: case VT_VARIANT: return "\"x\"";
    case VT_BOOL: return "False";
    case VT_DISPATCH: case VT_UNKNOWN: return "Nothing";
    default: return "0";
  }
}

// One program that calls the member with every argument of one shape (value
// i: the literal for parameter i) and ends with "ok" whatever it answers.
inline std::string CallProgram(const std::string& object, const MemberCall& m, Shape shape,
                               const std::function<std::string(size_t i, VARTYPE vt)>& literal = {}) {
  std::string decl, init, args, value;
  const size_t n = m.params.size();
  const size_t positional = m.kind == INVOKE_PROPERTYPUT && n > 0 ? n - 1 : n;
  for (size_t i = 0; i < n; ++i) {
    const VARTYPE vt = m.params[i].vt;
    const bool isObject = (vt & VT_TYPEMASK) == VT_DISPATCH || (vt & VT_TYPEMASK) == VT_UNKNOWN;
    std::string a;
    const std::string text = literal && !isObject ? literal(i, vt) : LiteralFor(vt);
    if (shape == Shape::Variable) {
      const std::string v = "v" + std::to_string(i);
      decl += (decl.empty() ? "  Dim " : ", ") + v;
      init += std::string("  ") + (isObject ? "Set " : "") + v + " = " + text + "\n";
      a = v;
    } else {
      a = shape == Shape::Literal || isObject ? text : "(" + text + ")";
    }
    if (i < positional)
      args += (args.empty() ? "" : ", ") + a;
    else
      value = a;
  }
  const std::string member = object + "." + Utf16ToUtf8(m.name);
  std::string call;
  if (m.kind == INVOKE_PROPERTYPUT)
    call = "  " + member + "(" + args + ") = " + value + "\n";
  else
    call = "  r = " + member + "(" + args + ")\n  Call " + member + "(" + args + ")\n";
  return "Function Run()\n  On Error Resume Next\n  Dim r\n" + (decl.empty() ? "" : decl + "\n") + init + call +
         "  Run = \"ok\"\nEnd Function\n";
}

enum class RunOutcome { NotCompiled, NoRun, Failed, Done };

// Loads the program as module Main of the environment's script engine and
// calls its function Run; its value goes into `result` (cleared first).
inline RunOutcome RunMain(CmEnvironment& env, IScriptEngine2* engine, const std::string& program, VARIANT* result) {
  VariantClear(result);
  env.m_ScriptHost.SetValue(u"Main", Utf8ToUtf16(program).c_str());
  VARIANT_BOOL loaded = VARIANT_FALSE;
  BSTR name = SysAllocString(u"**Main");
  engine->UnloadModuleByName(name, &loaded);
  engine->LoadModule(name, &loaded);
  SysFreeString(name);
  if (!loaded) return RunOutcome::NotCompiled;
  vx::ComPtr<IScriptProcedure> proc;
  BSTR path = SysAllocString(u"**Main|Run");
  engine->GetProcedure(path, proc.Put());
  SysFreeString(path);
  if (!proc) return RunOutcome::NoRun;
  return FAILED(proc->CallValue(nullptr, result)) ? RunOutcome::Failed : RunOutcome::Done;
}

}  // namespace scriptcalls
