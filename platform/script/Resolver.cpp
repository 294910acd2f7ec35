/*
 * Turns a folded name into a Binding while a module is compiled, and adds to the module the
 * locals, constants and cell references those bindings index. The Declare methods fill three maps
 * that BeginProc and EndProc empty, and Lookup reads them ahead of anything wider than the
 * procedure. BeginProc has to come before DeclareLocal or AddHidden, as both write through proc_.
 * The maps for cell references and built-in constants survive from one procedure to the next,
 * since they hold indexes into tables of the whole module.
 */
#include "platform/script/Resolver.h"

#include "platform/script/Lexer.h"

namespace vx::script {

void Resolver::BeginProc(Proc* p) {
  proc_ = p;
  locals_.clear();
  localConsts_.clear();
  statics_.clear();
}

void Resolver::EndProc() {
  proc_ = nullptr;
  locals_.clear();
  localConsts_.clear();
  statics_.clear();
}

bool Resolver::IsDeclaredInProc(const std::u16string& key) const {
  return locals_.count(key) || localConsts_.count(key) || statics_.count(key);
}

int Resolver::DeclareLocal(const std::u16string& name, VARTYPE vt) {
  std::u16string key = FoldName(name);
  if (IsDeclaredInProc(key)) return -1;
  // A function's own name is refused as well, because inside the function it stands for the return
  // value.
  if (proc_->kind == ProcKind::Function && key == proc_->key) return -1;
  LocalInfo li;
  li.name = name;
  li.vt = vt;
  proc_->locals.push_back(li);
  int slot = static_cast<int>(proc_->locals.size() - 1);
  locals_.emplace(std::move(key), slot);
  return slot;
}

// The slot has no name and enters no map, so Lookup cannot find it. It shares the numbering of
// declared locals: after two locals (slots 0 and 1) it gets slot 2.
int Resolver::AddHidden(VARTYPE vt) {
  LocalInfo li;
  li.vt = vt;
  proc_->locals.push_back(li);
  return static_cast<int>(proc_->locals.size() - 1);
}

bool Resolver::DeclareLocalConst(const std::u16string& name, const VARIANT& value) {
  std::u16string key = FoldName(name);
  if (IsDeclaredInProc(key)) return false;
  // Only reached for a new name, so a refused duplicate adds no constant to the module.
  localConsts_.emplace(std::move(key), m_->AddConst(value));
  return true;
}

bool Resolver::DeclareStatic(const std::u16string& name, int moduleVar) {
  std::u16string key = FoldName(name);
  if (IsDeclaredInProc(key)) return false;
  // A static lives in a module variable; only its name is private to the procedure, so Lookup
  // answers ModVar for it.
  statics_.emplace(std::move(key), moduleVar);
  return true;
}

bool Resolver::IsOwnFunction(const std::u16string& key) const {
  return proc_ && proc_->kind == ProcKind::Function && proc_->key == key;
}

Binding Resolver::Lookup(const std::u16string& key) const {
  Binding b;
  if (proc_) {
    if (auto it = locals_.find(key); it != locals_.end()) {
      b.kind = Binding::Local;
      b.index = it->second;
      b.vt = proc_->locals[it->second].vt;
      return b;
    }
    if (auto it = localConsts_.find(key); it != localConsts_.end()) {
      b.kind = Binding::Const;
      b.index = it->second;
      b.value = m_->consts[it->second].get();
      return b;
    }
    if (auto it = statics_.find(key); it != statics_.end()) {
      b.kind = Binding::ModVar;
      b.index = it->second;
      b.vt = m_->varInfo[it->second].vt;
      return b;
    }
  }
  if (auto it = m_->symbols.find(key); it != m_->symbols.end()) {
    const Symbol& s = it->second;
    switch (s.kind) {
      case Symbol::VarSym:
        b.kind = Binding::ModVar;
        b.index = s.index;
        b.vt = m_->varInfo[s.index].vt;
        return b;
      case Symbol::ConstSym:
        b.kind = Binding::Const;
        b.index = s.index;
        b.value = m_->consts[s.index].get();
        return b;
      case Symbol::ProcSym:
        b.kind = Binding::ModProc;
        b.index = s.index;
        return b;
      case Symbol::EnumSym:
        b.kind = Binding::EnumType;
        return b;
    }
  }
  // Keys are folded, hence the lower-case text. Coming after the symbols, it lets a module's own
  // declaration of that name win.
  if (key == u"err") {
    b.kind = Binding::ErrObject;
    return b;
  }
  // Names others published: a cell that currently has a definition.
  if (env_->NameDefined(m_->key, key)) {
    b.kind = Binding::Name;
    return b;  // the caller asks CellRefFor for the index
  }
  return LookupBuiltin(key);
}

Binding Resolver::LookupBuiltin(const std::u16string& key) const {
  Binding b;
  // The first request for a built-in constant copies it into the module's constants; later ones
  // reuse that index instead of adding it again.
  if (auto it = builtinConsts_.find(key); it != builtinConsts_.end()) {
    b.kind = Binding::Const;
    b.index = it->second;
    b.value = m_->consts[b.index].get();
    return b;
  }
  Var c;
  if (FindBuiltinConst(key, &c)) {
    b.kind = Binding::Const;
    b.index = m_->AddConst(c);
    b.value = m_->consts[b.index].get();
    builtinConsts_.emplace(key, b.index);
    return b;
  }
  if (const BuiltinDef* d = FindBuiltin(key)) {
    b.kind = Binding::Builtin;
    b.index = BuiltinId(d);
    return b;
  }
  return b;
}

int Resolver::CellRefFor(const std::u16string& key, const std::u16string& name, bool explicitVar, int line) {
  // The suffix keeps explicit and implicit references to one name as two entries, since
  // explicitVar is stored in the CellRef.
  std::u16string k = key + (explicitVar ? u"\x01" : u"");
  if (auto it = cellRefs_.find(k); it != cellRefs_.end()) return it->second;
  CellRef r;
  r.scoped = env_->ScopedCell(m_->key, key, name);
  r.global = env_->GlobalCell(key, name);
  r.explicitVar = explicitVar;
  // This is the line of the first use; later uses return the existing entry and their line is
  // dropped.
  r.line = line;
  m_->cellRefs.push_back(r);
  int idx = static_cast<int>(m_->cellRefs.size() - 1);
  cellRefs_.emplace(std::move(k), idx);
  return idx;
}

}  // namespace vx::script
