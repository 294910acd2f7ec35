/*
 * Turns a parsed module, or one expression, into stack-machine instructions. Run declares the
 * module's enums, records, variables and procedures first, then emits one procedure after another
 * into the Proc that p_ points at, and creates the module's variable storage at the end.
 * Statements emit their parts in order and fill in forward jumps once the target is known;
 * expressions leave one value on the stack and return its known type, which picks the typed or
 * fused instruction forms. Names are resolved through r_, whose scope BeginProc and EndProc
 * bracket. An error throws CompileFailure and abandons the compilation.
 */
#include "platform/script/Compiler.h"

#include <algorithm>
#include <cmath>

#include "platform/script/Arrays.h"
#include "platform/script/Errors.h"
#include "platform/script/Lexer.h"
#include "platform/script/Records.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

// Widens byte by byte, which is right for ASCII messages: a multi-byte UTF-8 character would come
// out as one char16_t per byte.
std::u16string U(const char* s) {
  std::u16string r;
  for (; *s; ++s) r += static_cast<char16_t>(static_cast<unsigned char>(*s));
  return r;
}

// A name without a type character gets Variant, so the result also serves as the type of a
// variable that was not declared.
VARTYPE SuffixVt(char16_t suffix) {
  switch (suffix) {
    case u'%': return VT_I2;
    case u'&': return VT_I4;
    case u'!': return VT_R4;
    case u'#': return VT_R8;
    case u'@': return VT_CY;
    case u'$': return VT_BSTR;
    default: return VT_VARIANT;
  }
}

// Slots travel in the 16-bit operand c of an instruction. The limit stays below 65535, which also
// leaves room for the slot + 1 that Fuse stores in a comparison.
constexpr int kMaxSlots = 60000;

// An instance is made for one Run or one Eval. It writes straight into the Module and the Proc it
// is given, so their tables grow while it works, and the instructions hold indexes into those
// tables rather than the values themselves.
class Compiler {
 public:
  Compiler(Module* m, CompileEnv* env) : m_(m), env_(env), r_(m, env) {}

  void Run(const ModuleAst& ast) {
    m_->optionExplicit = ast.optionExplicit;
    m_->compareText = ast.compareText;
    m_->optionBase = ast.optionBase;
    DeclareModule(ast);
    // The procedures are declared by now, so a body may call one that stands further down. Index i
    // means the same procedure in both lists because DeclareModule adds them in source order.
    for (size_t i = 0; i < ast.procs.size(); ++i) CompileProc(ast.procs[i], m_->procs[i].get());
    // Checked after the bodies, since a Static local in a body adds a module variable.
    if (m_->varInfo.size() > kMaxSlots) Fail(0, "Too many module variables");
    // Module variables get their storage last: static locals add to them.
    m_->vars = std::make_unique<VARIANT[]>(m_->varInfo.size() ? m_->varInfo.size() : 1);
    for (size_t i = 0; i < m_->varInfo.size(); ++i) m_->vars[i].vt = VT_EMPTY;
    for (size_t i = 0; i < m_->varInfo.size(); ++i) InitModuleVar(m_->varInfo[i], &m_->vars[i]);
  }

  // Module variables and static locals start typed, fixed arrays with their
  // shape, records with their fields.
  void InitModuleVar(const ModuleVar& mv, VARIANT* v) {
    if (int e = StartValue(*m_, mv.vt, mv.fixedBounds, mv.rec, v, mv.fixedLen))
      Fail(0, e == kErrOutOfMemory ? "Out of memory" : "Subscript out of range");
  }

  // The expression is compiled as a small function that works on the locals of context, so its
  // slot numbers must equal those of that procedure. evalMode_ is set before emission: an unknown
  // name is then looked up by name at run time instead of getting a new slot, for which the
  // running procedure would have no room.
  void Eval(const Expr& e, const Proc* context, Proc* out) {
    out->module = m_;
    out->name = context ? context->name : u"(eval)";
    out->key = context ? context->key : u"";
    out->kind = ProcKind::Function;
    out->isEval = true;
    evalMode_ = true;
    if (context) out->locals = context->locals;
    r_.BeginProc(out);
    if (context) {
      // Re-enter the context's names; hidden slots have none.
      std::vector<LocalInfo> saved = out->locals;
      out->locals.clear();
      for (const auto& li : saved) {
        // A saved local takes the same slot again. A hidden one, or a name that DeclareLocal
        // refuses, still takes a slot through AddHidden, so that x, hidden, y stay at 0, 1 and 2.
        // The line below then restores what else was known about it, such as bounds, class and
        // record type.
        if (li.name.empty() || r_.DeclareLocal(li.name, li.vt) < 0) r_.AddHidden(li.vt);
        out->locals.back() = li;
      }
      out->retSlot = context->retSlot;
    }
    p_ = out;
    EmitExpr(e);
    Emit(OpCode::Ret);
    r_.EndProc();
    p_ = nullptr;
  }

 private:
  [[noreturn]] void Fail(int line, const char* msg) { throw CompileFailure{line, U(msg)}; }

  // ---- constants -------------------------------------------------------------
  void ConstEval(const Expr& e, VARIANT* out) {
    // The value is worked out by recursion at compile time. The operands of an operator go into
    // Vars of their own, so out is written once they have succeeded. Whatever kind of expression
    // is not handled here ends in the default case as an error, which makes this switch the list
    // of what a Const may contain.
    switch (e.kind) {
      case EK::Int:
        // 32767 stays an Integer, 32768 becomes a Long, and a trailing & makes a Long of a small
        // number too. EmitExpr uses the same test, so a literal has the same type in a Const and
        // in running code.
        if (e.suffix == u'&' || e.ival < INT16_MIN || e.ival > INT16_MAX)
          SetI4(*out, static_cast<LONG>(e.ival));
        else
          SetI2(*out, static_cast<SHORT>(e.ival));
        return;
      case EK::Float: FloatValue(e, out); return;
      case EK::Str: SetString(*out, e.text); return;
      case EK::Date: SetDate(*out, e.fval); return;
      case EK::Bool: SetBool(*out, e.ival != 0); return;
      case EK::Empty: SetEmpty(*out); return;
      case EK::Null:
        // What out held is released before its type is overwritten; afterwards a string or object
        // in it could no longer be recognised and freed.
        Release(*out);
        out->vt = VT_NULL;
        return;
      case EK::Nothing: SetDispatch(*out, nullptr); return;
      case EK::Paren: ConstEval(*e.a, out); return;
      case EK::Name: {
        std::u16string key = FoldName(e.text);
        Binding b = r_.Lookup(key);
        if (b.kind == Binding::Const) {
          CopyValue(*out, *b.value);
          return;
        }
        // A name the module leaves open may be a constant supplied from outside it: the shared
        // cell counts if its active provider is a constant. A variable or procedure there is
        // refused, as its value is not fixed at compile time.
        if (b.kind == Binding::Name) {
          Cell* g = env_->GlobalCell(key, e.text);
          if (g->active && g->active->kind == Provider::ConstDef) {
            CopyValue(*out, g->active->value);
            return;
          }
        }
        Fail(e.line, "Constant expression required");
      }
      case EK::Member: {
        if (const VARIANT* v = EnumMember(e)) {
          CopyValue(*out, *v);
          return;
        }
        Fail(e.line, "Constant expression required");
      }
      case EK::Unary: {
        Var a;
        ConstEval(*e.a, &a);
        int err = static_cast<UnOp>(e.op) == UnOp::Neg ? Negate(a, out, true) : Not(a, out);
        if (err) Fail(e.line, "Constant expression required");
        return;
      }
      case EK::Binary: {
        Var a, b;
        ConstEval(*e.a, &a);
        ConstEval(*e.b, &b);
        const BinOp op = static_cast<BinOp>(e.op);
        int err = 0;
        switch (op) {
          case BinOp::Add:
          case BinOp::Sub:
          case BinOp::Mul:
          case BinOp::Div:
          case BinOp::IntDiv:
          case BinOp::Mod:
          case BinOp::Pow: err = Arith(op, a, b, out, true); break;
          case BinOp::Concat: err = Concat(a, b, out); break;
          case BinOp::And:
          case BinOp::Or:
          case BinOp::Xor:
          case BinOp::Eqv:
          case BinOp::Imp: err = Logical(op, a, b, out); break;
          case BinOp::Like: err = Like(a, b, m_->compareText, out); break;
          case BinOp::Is: err = kErrObjectRequired; break;
          default: err = Compare(op, a, b, m_->compareText, out, kBothTyped); break;
        }
        // Overflow keeps its own message, because the expression is constant but too large. The
        // other failures, such as Is between constants, mean that it has no constant value.
        if (err == kErrOverflow) Fail(e.line, "Overflow");
        if (err) Fail(e.line, "Constant expression required");
        return;
      }
      case EK::Call: {
        // Pure built-ins of constant arguments: Chr(13), Len("abc") ...
        if (e.a->kind == EK::Name) {
          std::u16string key = FoldName(e.a->text);
          Binding b = r_.Lookup(key);
          if (b.kind == Binding::Builtin) {
            const BuiltinDef& def = BuiltinById(b.index);
            // A built-in is run right here when it is marked pure and the number of arguments
            // fits; a negative maxArgs means no upper limit. Its arguments must be constant
            // themselves. If it returns an error, control drops to the general failure below, so a
            // bad argument is a compile error and not a value.
            if ((def.flags & kPure) && static_cast<int>(e.args.size()) >= def.minArgs &&
                (def.maxArgs < 0 || static_cast<int>(e.args.size()) <= def.maxArgs)) {
              std::vector<Var> args(e.args.size());
              for (size_t i = 0; i < e.args.size(); ++i) {
                if (!e.args[i].name.empty()) Fail(e.line, "Constant expression required");
                if (e.args[i].value->kind == EK::Missing)
                  SetMissing(args[i]);
                else
                  ConstEval(*e.args[i].value, &args[i]);
              }
              BuiltinCall call;
              call.module = m_;
              call.args = args.data();
              call.argc = static_cast<int>(args.size());
              call.result = out;
              if (def.fn(call) == 0) return;
            }
          }
        }
        Fail(e.line, "Constant expression required");
      }
      default: Fail(e.line, "Constant expression required");
    }
  }

  // The type character decides the form: ! is checked against the range of a Single, @ is stored
  // as a count of ten-thousandths (12.5@ becomes 125000), and otherwise the value stays a Double.
  // Release comes before the direct changes of vt, so that an old string or object in out is not
  // lost.
  void FloatValue(const Expr& e, VARIANT* out) {
    if (e.suffix == u'!') {
      if (std::fabs(e.fval) > 3.402823466e38) Fail(e.line, "Overflow");
      Release(*out);
      out->vt = VT_R4;
      out->fltVal = static_cast<float>(e.fval);
    } else if (e.suffix == u'@') {
      // The whole range of Currency, 922337203685477.5807 included.
      const double units = std::nearbyint(e.fval * 10000.0);
      if (!(units > -9.2233720368547758e18 && units < 9.2233720368547758e18)) Fail(e.line, "Overflow");
      Release(*out);
      out->vt = VT_CY;
      out->cyVal.int64 = static_cast<int64_t>(units);
    } else {
      SetR8(*out, e.fval);
    }
  }

  // Null means that e does not name an Enum's member and is to be treated as ordinary member
  // access. A name declared in the procedure hides an Enum of that name, so with a local Color,
  // Color.Red is a member of whatever Color holds. Once the Enum is found there is no way back: an
  // unknown member fails. The pointer returned belongs to the module's constant table, so the
  // caller copies from it and does not release it.
  const VARIANT* EnumMember(const Expr& e) {
    if (e.kind != EK::Member || !e.a || e.a->kind != EK::Name) return nullptr;
    std::u16string key = FoldName(e.a->text);
    if (r_.proc() && r_.IsDeclaredInProc(key)) return nullptr;
    auto it = m_->enums.find(key);
    if (it == m_->enums.end()) return nullptr;
    auto mem = it->second.find(FoldName(e.text));
    if (mem == it->second.end()) Fail(e.line, "Method or data member not found");
    return mem->second;
  }

  int ConstInt(const Expr& e) {
    Var v;
    ConstEval(e, &v);
    int32_t x;
    if (ToLong(v, &x)) Fail(e.line, "Constant expression required");
    return x;
  }

  // Returns a position in m_->bounds; callers use -1 for an array without fixed bounds. An upper
  // bound one below the lower one is accepted and gives an empty dimension (lo 1, hi 0), while lo
  // 1 with hi -1 is refused. The element count is taken in 64 bits, since hi - lo may not fit in
  // 32, and is limited for each dimension separately.
  int BoundsFor(const std::vector<Bound>& dims, int line) {
    std::vector<std::pair<int32_t, int32_t>> b;
    for (const auto& d : dims) {
      int32_t lo = d.lo ? ConstInt(*d.lo) : m_->optionBase;
      int32_t hi = ConstInt(*d.hi);
      if (hi < lo - 1 || static_cast<int64_t>(hi) - lo + 1 > 100000000) Fail(line, "Range has no values");
      b.emplace_back(lo, hi);
    }
    m_->bounds.push_back(std::move(b));
    return static_cast<int>(m_->bounds.size() - 1);
  }

  // Constants, variables, procedures, Enums and Enum members share this one table, so two of them
  // with the same folded name collide. Records are kept apart in recordIndex_ and may share a name
  // with one of these.
  void AddSymbol(const std::u16string& name, Symbol s, int line) {
    std::u16string key = FoldName(name);
    if (!m_->symbols.emplace(key, s).second) Fail(line, "Duplicate declaration in current scope");
  }

  // ---- records -----------------------------------------------------------------
  void DeclareRecords(const ModuleAst& ast) {
    // Names are entered before fields are looked at, so a field may use a type declared further
    // down. BuildRecord relies on ast.types[i] and m_->records[i] being the same type.
    for (const auto& t : ast.types) {
      auto r = std::make_unique<RecordType>();
      r->name = t.name;
      r->key = FoldName(t.name);
      if (!recordIndex_.emplace(r->key, static_cast<int>(m_->records.size())).second)
        Fail(t.line, "Duplicate declaration in current scope");
      m_->records.push_back(std::move(r));
    }
    std::vector<int> state(ast.types.size(), 0);
    for (size_t i = 0; i < ast.types.size(); ++i) BuildRecord(ast, i, state);
  }

  // Fields, then the prototype; a record held in a field is built first.
  void BuildRecord(const ModuleAst& ast, size_t i, std::vector<int>& state) {
    const TypeDecl& t = ast.types[i];
    // state is 0 for untouched, 1 for in progress and 2 for finished. If A holds a B and B holds
    // an A, the recursion comes back to A while its state is 1 and fails. A field that is an array
    // of records counts as well, so a type cannot hold an array of itself.
    if (state[i] == 2) return;
    if (state[i] == 1) Fail(t.line, "Circular reference between types");
    state[i] = 1;
    RecordType& r = *m_->records[i];
    for (const auto& f : t.fields) {
      RecordField rf;
      rf.name = f.name;
      rf.key = FoldName(f.name);
      for (const auto& other : r.fields)
        if (other.key == rf.key) Fail(f.line, "Duplicate declaration in current scope");
      rf.rec = RecordOf(f.type, f.isArray);
      if (rf.rec.record >= 0) BuildRecord(ast, static_cast<size_t>(rf.rec.record), state);
      rf.vt = VarVt(f.type, f.suffix, f.isArray, rf.rec);
      rf.fixedLen = FixedLen(f);
      rf.fixedBounds = f.isArray && !f.dims.empty() ? BoundsFor(f.dims, f.line) : -1;
      r.fields.push_back(std::move(rf));
    }
    SAFEARRAY* sa = nullptr;
    const int32_t last = static_cast<int32_t>(r.fields.size()) - 1;
    if (ArrayCreate(VT_VARIANT, BoundList{{0, last}}, true, &sa)) Fail(t.line, "Out of memory");
    // The array is handed to the prototype before its elements are filled, so it is not left
    // without an owner if StartValue fails halfway. Element k belongs to field k, the same number
    // that FieldIndex later puts into the Field instructions.
    r.prototype.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
    r.prototype.parray = sa;
    for (size_t k = 0; k < r.fields.size(); ++k) {
      auto* e = static_cast<VARIANT*>(ArrayNth(sa, k));
      if (int err = StartValue(*m_, r.fields[k].vt, r.fields[k].fixedBounds, r.fields[k].rec, e, r.fields[k].fixedLen))
        Fail(t.line, err == kErrOutOfMemory ? "Out of memory" : "Subscript out of range");
    }
    state[i] = 2;
  }

  // The record type a declaration names, if any.
  RecordOfVar RecordOf(const TypeSpec& t, bool isArray) const {
    // A negative record means that the type is not a record of this module. The index is filled by
    // DeclareRecords, which is why records are declared before the variables and parameters that
    // may use them.
    RecordOfVar r;
    if (t.type != VarType::Object || t.className.empty()) return r;
    auto it = recordIndex_.find(FoldName(t.className));
    if (it == recordIndex_.end()) return r;
    r.record = it->second;
    r.array = isArray;
    return r;
  }

  // String * n of a single variable or field (arrays of them hold plain texts).
  static int FixedLen(const VarDecl& d) { return d.type.fixedLen > 0 && !d.isArray ? d.type.fixedLen : -1; }

  // The declared VARTYPE of a name: its As type (an Enum's name is a Long), else its type character.
  VARTYPE DeclVt(const TypeSpec& t, char16_t suffix) const {
    if (!t.explicitType) return SuffixVt(suffix);
    // An Enum's name is parsed like a class name, so it has to be recognised before the general
    // mapping of object types gets hold of it.
    if (t.type == VarType::Object && IsEnumType(FoldName(t.className))) return VT_I4;
    return VarTypeOf(t.type);
  }

  // The module's own Enums, another module's Public ones and the language's.
  bool IsEnumType(const std::u16string& key) const {
    return m_->enums.count(key) || IsBuiltinEnumType(key) || env_->PublicEnumDefined(key);
  }

  // The declared VARTYPE of a variable: records and arrays of them are arrays of VARIANT.
  VARTYPE VarVt(const TypeSpec& t, char16_t suffix, bool isArray, RecordOfVar rec) const {
    // The VARTYPE alone cannot tell a record from an array of records, nor either of them from an
    // array of Variants. The RecordOfVar kept beside it does, so code that needs the difference
    // must ask for both.
    if (rec.record >= 0) return static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
    VARTYPE vt = DeclVt(t, suffix);
    return isArray ? static_cast<VARTYPE>(VT_ARRAY | vt) : vt;
  }

  // ---- module declarations ---------------------------------------------------
  // Enums first: their names are types the records and variables may take.
  void DeclareEnums(const ModuleAst& ast) {
    for (const auto& e : ast.enums) {
      std::u16string ekey = FoldName(e.name);
      AddSymbol(e.name, Symbol{Symbol::EnumSym, 0, e.isPublic}, e.line);
      auto& members = m_->enums[ekey];
      // next is 64 bits wide so that counting past the largest Long is noticed and does not wrap.
      // Members A, B = 5, C get 0, 5 and 6. After A = 2147483647 a plain B fails with Overflow,
      // while an Enum that ends with A is accepted.
      int64_t next = 0;
      for (const auto& mem : e.members) {
        Var v;
        if (mem.init) {
          int32_t x;
          Var raw;
          ConstEval(*mem.init, &raw);
          if (ToLong(raw, &x)) Fail(mem.line, "Constant expression required");
          next = x;
        }
        if (next < INT32_MIN || next > INT32_MAX) Fail(mem.line, "Overflow");
        SetI4(v, static_cast<LONG>(next));
        ++next;
        int idx = m_->AddConst(v);
        // The map points at the value inside the constant table, and the member is a symbol of its
        // own as well, so Color.Red and plain Red give the same constant. Both are entered before
        // the next initializer is evaluated, which may therefore use them.
        members[FoldName(mem.name)] = m_->consts[idx].get();
        AddSymbol(mem.name, Symbol{Symbol::ConstSym, idx, e.isPublic}, mem.line);
      }
    }
  }

  // Declarations are handled in source order, so a Const may build on the module's constants above
  // it. Procedures follow with their names, types and parameters alone; bodies wait until the
  // symbol table is complete.
  void DeclareModule(const ModuleAst& ast) {
    DeclareEnums(ast);
    DeclareRecords(ast);
    for (const auto& s : ast.decls) {
      const bool pub = s.vis == Visibility::Public;
      for (const auto& d : s.decls) {
        if (s.kind == SK::Const) {
          Var v;
          ConstEval(*d.init, &v);
          VARTYPE vt = DeclVt(d.type, d.suffix);
          // A declared simple type converts the value once, at compile time, so later uses find a
          // value of that type. Variant and object declarations keep the type the expression gave.
          if (vt != VT_VARIANT && vt != VT_DISPATCH) {
            Var c;
            if (ConvertTo(v, vt, &c)) Fail(d.line, "Type mismatch");
            MoveValue(v, c);
          }
          AddSymbol(d.name, Symbol{Symbol::ConstSym, m_->AddConst(v), pub}, d.line);
        } else {
          ModuleVar mv;
          mv.name = d.name;
          mv.key = FoldName(d.name);
          mv.isPublic = pub;
          mv.rec = RecordOf(d.type, d.isArray);
          mv.vt = VarVt(d.type, d.suffix, d.isArray, mv.rec);
          mv.fixedLen = FixedLen(d);
          if (d.isArray && !d.dims.empty()) mv.fixedBounds = BoundsFor(d.dims, d.line);
          if (d.asNew) mv.autoNewClass = m_->AddConst(NameConst(d.type.className));
          // The place in varInfo is the variable's number: the symbol below records it, and Run
          // later creates the VARIANT at the same index of m_->vars. Entries must therefore not be
          // reordered or removed.
          m_->varInfo.push_back(mv);
          AddSymbol(d.name, Symbol{Symbol::VarSym, static_cast<int>(m_->varInfo.size() - 1), pub}, d.line);
        }
      }
    }
    for (const auto& pd : ast.procs) {
      auto p = std::make_unique<Proc>();
      p->module = m_;
      p->name = pd.name;
      p->key = FoldName(pd.name);
      p->kind = pd.kind;
      p->isPublic = pd.isPublic;
      p->line = pd.line;
      p->endLine = pd.endLine;
      if (pd.kind == ProcKind::Function) p->retType = VarVt(pd.ret, pd.suffix, pd.retArray, RecordOf(pd.ret, pd.retArray));
      for (const auto& prm : pd.params) {
        ParamInfo pi;
        pi.name = prm.name;
        pi.key = FoldName(prm.name);
        pi.byVal = prm.byVal;
        pi.optional = prm.optional;
        pi.paramArray = prm.paramArray;
        pi.isArray = prm.isArray || prm.paramArray;
        // Arrays, ParamArrays and records are given a Variant slot whatever As type is written.
        // What they really are is kept elsewhere: in isArray, and in the record type that
        // CompileProc sets on the local.
        const bool untyped = prm.isArray || prm.paramArray || RecordOf(prm.type, false).record >= 0;
        // A record goes by reference only: a copy would be a hidden cost VBA refuses.
        if (prm.byVal && RecordOf(prm.type, prm.isArray).record >= 0)
          Fail(prm.line, "User-defined type may not be passed ByVal");
        pi.vt = untyped ? static_cast<VARTYPE>(VT_VARIANT) : DeclVt(prm.type, prm.suffix);
        if (prm.def) {
          // The default is evaluated and converted while the header is declared, so a value that
          // does not suit the parameter's type is a compile error here and not a failure at some
          // later call.
          ConstEval(*prm.def, &pi.def);
          pi.hasDefault = true;
          if (pi.vt != VT_VARIANT && pi.vt != VT_DISPATCH) {
            Var c;
            if (ConvertTo(pi.def, pi.vt, &c)) Fail(prm.line, "Type mismatch");
            MoveValue(pi.def, c);
          }
        }
        if (prm.paramArray) p->hasParamArray = true;
        if (prm.optional || prm.paramArray) p->plainParams = false;
        p->params.push_back(std::move(pi));
      }
      AddSymbol(pd.name, Symbol{Symbol::ProcSym, static_cast<int>(m_->procs.size()), pd.isPublic}, pd.line);
      m_->procs.push_back(std::move(p));
    }
  }

  // The reference is to a scratch value that the next call replaces. It is good for handing
  // straight to AddConst; kept across another NameConst or StrConst, it would dangle.
  Var& NameConst(const std::u16string& s) {
    scratch_ = std::make_unique<Var>();
    SetString(*scratch_, s);
    return *scratch_;
  }
  int StrConst(const std::u16string& s) { return m_->AddConst(NameConst(s)); }

  // ---- procedures --------------------------------------------------------------
  void CompileProc(const ProcDecl& d, Proc* p) {
    // Slots are given out in a fixed order: parameters from 0, then a Function's result, then
    // declared locals, then those added while emitting. WholeArray depends on the parameters
    // coming first. The labels, loops and pending jumps of the previous procedure are cleared,
    // because they hold positions in that procedure's code.
    p_ = p;
    r_.BeginProc(p);
    labels_.clear();
    gotos_.clear();
    loops_.clear();
    withSlots_.clear();
    for (size_t i = 0; i < p->params.size(); ++i) {
      const int slot = r_.DeclareLocal(p->params[i].name, p->params[i].vt);
      if (slot < 0) Fail(d.line, "Duplicate declaration in current scope");
      // A record parameter holds the caller's record (by reference): its fields compile as fields.
      p->locals[slot].rec = RecordOf(d.params[i].type, d.params[i].isArray);
    }
    if (p->kind == ProcKind::Function) {
      // The result lives in a local of its own. Assigning to the function's name, or reading it
      // without parentheses, reaches this slot through IsOwnFunction and retSlot.
      p->retSlot = r_.AddHidden(p->retType);
      p->locals[p->retSlot].name = p->name;
      p->locals[p->retSlot].rec = RecordOf(d.ret, d.retArray);
    }
    Predeclare(d.body, d.isStatic);
    if (p->locals.size() > kMaxSlots) Fail(d.line, "Too many local variables");
    EmitBlock(d.body);
    // Control that runs off the end of the body returns here, on the procedure's last line.
    AddStmt(d.endLine);
    Emit(OpCode::Ret);
    // A jump may stand above its label, so targets wait until the whole body is emitted. A pending
    // entry names the instruction whose b receives the address. Labels are looked up in this
    // procedure alone, so a jump cannot leave it.
    for (const auto& g : gotos_) {
      auto it = labels_.find(g.label);
      if (it == labels_.end()) Fail(g.line, "Label not defined");
      p->code[g.at].b = it->second;
    }
    // Checked a second time because undeclared names and hidden slots were added while emitting.
    if (p->locals.size() > kMaxSlots) Fail(d.line, "Too many local variables");
    r_.EndProc();
    p_ = nullptr;
  }

  void DeclareLocalVar(const VarDecl& d, bool isStatic) {
    const RecordOfVar rec = RecordOf(d.type, d.isArray);
    VARTYPE vt = VarVt(d.type, d.suffix, d.isArray, rec);
    int bounds = d.isArray && !d.dims.empty() ? BoundsFor(d.dims, d.line) : -1;
    int cls = d.asNew ? StrConst(d.type.className) : -1;
    // A Static is stored as a module variable, so it keeps its value between calls. It is called
    // Proc.name in varInfo but is not entered in the module's symbols; DeclareStatic ties the
    // plain name to it for this procedure.
    if (isStatic) {
      ModuleVar mv;
      mv.name = p_->name + u"." + d.name;
      mv.key = FoldName(mv.name);
      mv.vt = vt;
      mv.fixedBounds = bounds;
      mv.fixedLen = FixedLen(d);
      mv.autoNewClass = cls;
      mv.rec = rec;
      m_->varInfo.push_back(mv);
      if (!r_.DeclareStatic(d.name, static_cast<int>(m_->varInfo.size() - 1)))
        Fail(d.line, "Duplicate declaration in current scope");
      return;
    }
    int slot = r_.DeclareLocal(d.name, vt);
    if (slot < 0) Fail(d.line, "Duplicate declaration in current scope");
    p_->locals[slot].fixedBounds = bounds;
    p_->locals[slot].fixedLen = FixedLen(d);
    p_->locals[slot].autoNewClass = cls;
    p_->locals[slot].rec = rec;
  }

  // Dim, Static and Const anywhere in a procedure name one thing for all of it.
  void Predeclare(const std::vector<Stmt>& body, bool allStatic) {
    // This pass runs before the body is emitted and descends into nested blocks, so a Dim inside
    // an If is known to the whole procedure, and two Dims of one name in different branches are
    // duplicates. Constants are evaluated on the way, in source order, so the bounds in a Dim can
    // use a Const above it. A new kind of statement with a block of its own must be added to the
    // recursion below.
    for (const auto& s : body) {
      switch (s.kind) {
        case SK::Dim:
          for (const auto& d : s.decls) DeclareLocalVar(d, allStatic || s.isStatic);
          break;
        case SK::Const:
          for (const auto& d : s.decls) {
            Var v;
            ConstEval(*d.init, &v);
            VARTYPE vt = DeclVt(d.type, d.suffix);
            if (vt != VT_VARIANT && vt != VT_DISPATCH) {
              Var c;
              if (ConvertTo(v, vt, &c)) Fail(d.line, "Type mismatch");
              MoveValue(v, c);
            }
            if (!r_.DeclareLocalConst(d.name, v)) Fail(d.line, "Duplicate declaration in current scope");
          }
          break;
        default: break;
      }
      Predeclare(s.body, allStatic);
      Predeclare(s.elseBody, allStatic);
      for (const auto& e : s.elseIfs) Predeclare(e.body, allStatic);
      for (const auto& c : s.cases) Predeclare(c.body, allStatic);
    }
  }

  // ---- emission ------------------------------------------------------------------
  int Emit(OpCode op, int32_t b = 0, uint8_t a = 0, uint16_t c = 0) {
    // The position returned lets the caller patch b later. As a rule b carries a jump target, a
    // table index or a literal, c a slot, and a a count or a variant of the operation.
    p_->code.push_back(Instr{op, a, c, b});
    if (p_->code.size() > 4000000) Fail(line_, "Procedure too large");
    return static_cast<int>(p_->code.size() - 1);
  }
  int Here() const { return static_cast<int>(p_->code.size()); }
  // A name's cell reference, remembering where the module's own source first
  // uses it: the engine checks those names once every module is loaded.
  int CellRef(const std::u16string& key, const std::u16string& name, bool explicitVar) {
    return r_.CellRefFor(key, name, explicitVar, evalMode_ ? 0 : line_);
  }
  void PatchTo(int at, int target) { p_->code[at].b = target; }
  // Opens a source statement: its entry starts at the Line instruction emitted here, and EndStmt
  // closes it at the next free position. Compound statements close theirs after their own head and
  // before the body, so the ranges of the inner statements do not lie inside the outer one.
  int AddStmt(int line) {
    line_ = line;
    p_->stmts.push_back(StmtEntry{Here(), line});
    Emit(OpCode::Line, line);
    return static_cast<int>(p_->stmts.size() - 1);
  }
  void EndStmt(int index) { p_->stmts[index].end = Here(); }

  // A new entry is made for each place in the source, even when the same member is used twice. The
  // index returned goes into b of the member instruction.
  int Site(const std::u16string& name, std::vector<std::u16string> named, WORD flags) {
    auto s = std::make_unique<MemberSite>();
    s->name = name;
    s->argNames = std::move(named);
    s->flags = flags;
    m_->sites.push_back(std::move(s));
    return static_cast<int>(m_->sites.size() - 1);
  }

  // ---- statements --------------------------------------------------------------------
  void EmitBlock(const std::vector<Stmt>& b) {
    for (const auto& s : b) Statement(s);
  }

  // isFor is true for For and For Each and false for Do. exits collects the jumps of Exit
  // statements, which are patched once the end of the loop is known.
  struct Loop {
    bool isFor;
    std::vector<int> exits;
  };

  void Statement(const Stmt& s) {
    line_ = s.line;
    switch (s.kind) {
      case SK::Label: {
        // A label emits nothing: it stands for the position of the next instruction, which begins
        // the next statement that emits code.
        if (!labels_.emplace(s.label, Here()).second) Fail(s.line, "Duplicate label");
        return;
      }
      case SK::Const: return;  // declared in the pre-pass
      case SK::Dim: {
        // Fixed arrays and typed values are set up when the procedure starts;
        // a Dim statement that is reached again does not reset them.
        return;
      }
      default: break;
    }
    const int si = AddStmt(s.line);
    // These statements contain blocks and close their own entry, so they return before the EndStmt
    // at the bottom, which would stretch the entry over the whole body.
    switch (s.kind) {
      case SK::If: If(s, si); return;
      case SK::Select: Select(s, si); return;
      case SK::For: For(s, si); return;
      case SK::ForEach: ForEach(s, si); return;
      case SK::Do: Do(s, si); return;
      case SK::With: With(s, si); return;
      default: break;
    }
    switch (s.kind) {
      case SK::Assign: Assign(*s.target, *s.value, false, s.line); break;
      case SK::Set: Assign(*s.target, *s.value, true, s.line); break;
      // The result is dropped by an unconditional Pop, so a call of a Sub has to leave a value as
      // well. A written argument list is taken apart here because Call wants the callee and its
      // arguments separately.
      case SK::Call: {
        const Expr& t = *s.target;
        if (t.kind == EK::Call)
          Call(*t.a, &t.args, false, s.line);
        else
          Call(t, nullptr, false, s.line);
        Emit(OpCode::Pop);
        break;
      }
      case SK::Exit: Exit(s); break;
      case SK::GoTo: gotos_.push_back(Goto{Emit(OpCode::Jmp), s.label, s.line}); break;
      case SK::GoSub: gotos_.push_back(Goto{Emit(OpCode::GoSub), s.label, s.line}); break;
      case SK::Return: Emit(OpCode::Return); break;
      case SK::OnJump:
        EmitExpr(*s.value);
        // The instruction is followed by one Nop per label, used as a jump table: On n GoTo L1,
        // L2, L3 emits OnJump with the count 3 and three Nops whose b is filled in with the other
        // label jumps at the end of the procedure. Nothing may be emitted in between.
        Emit(OpCode::OnJump, 0, static_cast<uint8_t>(s.labels.size()), s.sub);
        for (const auto& l : s.labels) gotos_.push_back(Goto{Emit(OpCode::Nop), l, s.line});
        break;
      case SK::OnError:
        switch (static_cast<OnErrorKind>(s.sub)) {
          case OnErrorKind::ResumeNext: Emit(OpCode::OnErrorResumeNext); break;
          case OnErrorKind::GoTo0: Emit(OpCode::OnErrorGoTo0); break;
          case OnErrorKind::GoToMinus1: Emit(OpCode::OnErrorClear); break;
          case OnErrorKind::GoToLabel: gotos_.push_back(Goto{Emit(OpCode::OnErrorGoTo), s.label, s.line}); break;
        }
        break;
      case SK::Resume:
        switch (static_cast<ResumeKind>(s.sub)) {
          case ResumeKind::Same: Emit(OpCode::ResumeSame); break;
          case ResumeKind::Next: Emit(OpCode::ResumeNext); break;
          case ResumeKind::Label: gotos_.push_back(Goto{Emit(OpCode::ResumeLabel), s.label, s.line}); break;
        }
        break;
      case SK::ReDim: ReDim(s); break;
      case SK::Erase:
        for (const auto& e : s.list) {
          if (e->kind == EK::Member && Owner(*e) && RecordAt(*Owner(*e)) >= 0) {
            // A record's array field (Erase x.v): sized fields are emptied, dynamic ones unsized.
            const RecordField& f = FieldOf(RecordAt(*Owner(*e)), *e);
            if (!(f.vt & VT_ARRAY)) Fail(s.line, "Expected: array");
            EmitFieldRef(*e);
            Emit(OpCode::Erase, 0, f.fixedBounds >= 0 ? 1 : 0);
            continue;
          }
          if (e->kind != EK::Name) Fail(s.line, "Expected: array");
          VarRef(*e, s.line, true);
          Emit(OpCode::Erase);
        }
        break;
      case SK::End: Emit(OpCode::EndProgram); break;
      case SK::Print: Print(s); break;
      case SK::RaiseError:
        EmitExpr(*s.value);
        Emit(OpCode::RaiseError);
        break;
      default: Fail(s.line, "Syntax error");
    }
    EndStmt(si);
  }

  void If(const Stmt& s, int si) {
    std::vector<int> ends;
    EmitExpr(*s.value);
    // If x Then A Else B becomes: x, JmpFalse to B, A, Jmp to the end, B. The Jmp after a branch
    // is left out when nothing follows that branch, since falling through already reaches the end.
    int jf = Emit(OpCode::JmpFalse);
    EndStmt(si);
    EmitBlock(s.body);
    if (!s.elseIfs.empty() || !s.elseBody.empty()) ends.push_back(Emit(OpCode::Jmp));
    PatchTo(jf, Here());
    for (size_t i = 0; i < s.elseIfs.size(); ++i) {
      const auto& part = s.elseIfs[i];
      const int psi = AddStmt(part.line);
      EmitExpr(*part.cond);
      int j = Emit(OpCode::JmpFalse);
      EndStmt(psi);
      EmitBlock(part.body);
      if (i + 1 < s.elseIfs.size() || !s.elseBody.empty()) ends.push_back(Emit(OpCode::Jmp));
      PatchTo(j, Here());
    }
    EmitBlock(s.elseBody);
    for (int e : ends) PatchTo(e, Here());
  }

  void Select(const Stmt& s, int si) {
    // The tested value is computed once into a hidden local, and the clauses load it from there,
    // so a call in the Select line runs a single time. The a = 1 on the store lets an object be
    // kept by reference.
    int test = r_.AddHidden();
    const VARTYPE testType = EmitExpr(*s.value);
    Emit(OpCode::StoreLocal, 0, 1, static_cast<uint16_t>(test));
    EndStmt(si);
    std::vector<int> ends;
    for (const auto& cb : s.cases) {
      const int csi = AddStmt(cb.line);
      if (cb.isElse) {
        EndStmt(csi);
        EmitBlock(cb.body);
        continue;
      }
      std::vector<int> toBody;
      for (const auto& cl : cb.clauses) {
        switch (cl.kind) {
          case CaseKind::Value:
            Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(test));
            // EmitExpr runs while the arguments of Emit are being worked out, so the clause's code
            // lands between the LoadLocal and the comparison. The two clause kinds below rely on
            // the same nesting.
            Emit(OpCode::Eq, 0, OperandKinds(testType, EmitExpr(*cl.a)));
            toBody.push_back(Emit(OpCode::JmpTrue));
            break;
          case CaseKind::Is:
            Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(test));
            Emit(CompareOp(cl.cmp), 0, OperandKinds(testType, EmitExpr(*cl.a)));
            toBody.push_back(Emit(OpCode::JmpTrue));
            break;
          // Case 3 To 7 tests value >= 3 and leaves the clause at once if that fails, then tests
          // value <= 7, which jumps to the body. The first jump lands just behind the clause, so
          // the next one is tried.
          case CaseKind::Range: {
            Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(test));
            Emit(OpCode::Ge, 0, OperandKinds(testType, EmitExpr(*cl.a)));
            int skip = Emit(OpCode::JmpFalse);
            Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(test));
            Emit(OpCode::Le, 0, OperandKinds(testType, EmitExpr(*cl.b)));
            toBody.push_back(Emit(OpCode::JmpTrue));
            PatchTo(skip, Here());
            break;
          }
        }
      }
      // Reached when no clause matched; it goes to the next Case. The jumps of the clauses pass
      // over it into the body.
      int next = Emit(OpCode::Jmp);
      for (int t : toBody) PatchTo(t, Here());
      EndStmt(csi);
      EmitBlock(cb.body);
      ends.push_back(Emit(OpCode::Jmp));
      PatchTo(next, Here());
    }
    for (int e : ends) PatchTo(e, Here());
    // Let go of an object the test may hold.
    Emit(OpCode::PushEmpty);
    Emit(OpCode::StoreLocal, 0, 1, static_cast<uint16_t>(test));
  }

  static OpCode CompareOp(BinOp op) {
    switch (op) {
      case BinOp::Eq: return OpCode::Eq;
      case BinOp::Ne: return OpCode::Ne;
      case BinOp::Lt: return OpCode::Lt;
      case BinOp::Gt: return OpCode::Gt;
      case BinOp::Le: return OpCode::Le;
      default: return OpCode::Ge;
    }
  }

  // The loop variable of For / For Each: a local slot when it is one.
  int LocalSlotOf(const Expr& v) {
    // -1 stands for a variable that exists but is not a local of this procedure; For then works
    // with general loads and stores. Inside a Function its own name means the result slot. An
    // undeclared name becomes a local here if Option Explicit is off.
    std::u16string key = FoldName(v.text);
    if (r_.IsOwnFunction(key)) return p_->retSlot;
    Binding b = r_.Lookup(key);
    if (b.kind == Binding::Unknown) {
      if (m_->optionExplicit) Fail(v.line, "Variable not defined");
      int slot = r_.DeclareLocal(v.text, SuffixVt(v.suffix));
      return slot;
    }
    if (b.kind == Binding::Local) return b.index;
    if (b.kind == Binding::Const) Fail(v.line, "Assignment to constant not permitted");
    if (b.kind != Binding::ModVar && b.kind != Binding::Name) Fail(v.line, "Expected: variable");
    return -1;
  }

  // The start, the limit and the step, evaluated in that order before the
  // counter takes the start (`For step = 1 To 9 Step step` steps by the old
  // value): the limit and the step go to their hidden locals, the start stays
  // pushed for the counter's store.
  void ForBounds(const Stmt& s, int limit) {
    EmitExpr(*s.value);
    EmitExpr(*s.to);
    Emit(OpCode::StoreLocal, 0, 0, static_cast<uint16_t>(limit));
    if (s.step)
      EmitExpr(*s.step);
    else
      Emit(OpCode::PushInt, 1);
    Emit(OpCode::StoreLocal, 0, 0, static_cast<uint16_t>(limit + 1));
  }

  void For(const Stmt& s, int si) {
    int counter = LocalSlotOf(*s.target);
    // These two slots must be taken one directly after the other: the loop instructions carry just
    // the number of the limit's slot, and the step is found in the one after it.
    int limit = r_.AddHidden();
    int step = r_.AddHidden();
    (void)step;  // always limit + 1
    Loop loop{true, {}};
    if (counter >= 0) {
      ForBounds(s, limit);
      Emit(OpCode::StoreLocal, 0, 0, static_cast<uint16_t>(counter));
      // ForInit and ForNext need more operands than one instruction holds, so the Nop after each
      // of them carries the limit's slot and must stay next to it. The b of ForInit is the way out
      // when the loop has no round to run; the b of ForNext is the start of the body.
      int init = Emit(OpCode::ForInit, 0, 0, static_cast<uint16_t>(counter));
      Emit(OpCode::Nop, limit);
      EndStmt(si);
      int body = Here();
      loops_.push_back(std::move(loop));
      EmitBlock(s.body);
      const int nsi = AddStmt(s.endLine);
      Emit(OpCode::ForNext, body, 0, static_cast<uint16_t>(counter));
      Emit(OpCode::Nop, limit);
      EndStmt(nsi);
      PatchTo(init, Here());
    } else {
      // A counter that is not a local: the same steps with general loads and stores.
      ForBounds(s, limit);
      StoreVar(*s.target, false, false);
      // A round starts here: the counter, the limit and the step are pushed, and ForCheck decides
      // from the three. It needs the step because its sign sets which way the counter is compared
      // with the limit. The increment at the bottom stores the new counter and jumps back to this
      // point.
      int top = Here();
      EmitExpr(*s.target);
      Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(limit));
      Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(limit + 1));
      Emit(OpCode::ForCheck);
      int exit = Emit(OpCode::JmpFalse);
      EndStmt(si);
      loops_.push_back(std::move(loop));
      EmitBlock(s.body);
      const int nsi = AddStmt(s.endLine);
      EmitExpr(*s.target);
      Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(limit + 1));
      Emit(OpCode::Add);
      StoreVar(*s.target, false, false);
      Emit(OpCode::Jmp, top);
      EndStmt(nsi);
      PatchTo(exit, Here());
    }
    for (int e : loops_.back().exits) PatchTo(e, Here());
    loops_.pop_back();
  }

  void ForEach(const Stmt& s, int si) {
    // The iterator and its position take two hidden slots side by side, and the instructions name
    // the first. The jumps of ForEachInit and ForEachNext, and those of Exit For, land before the
    // cleanup at the end, so the iterator is released on each of these ways out.
    int iter = r_.AddHidden();
    r_.AddHidden();  // position
    EmitExpr(*s.value);
    int init = Emit(OpCode::ForEachInit, 0, 0, static_cast<uint16_t>(iter));
    EndStmt(si);
    int top = Here();
    int next = Emit(OpCode::ForEachNext, 0, 0, static_cast<uint16_t>(iter));
    // The last argument lets an object member be stored by reference and another member by value,
    // since the kind may change from round to round.
    StoreVar(*s.target, false, true);
    loops_.push_back(Loop{true, {}});
    EmitBlock(s.body);
    const int nsi = AddStmt(s.endLine);
    Emit(OpCode::Jmp, top);
    EndStmt(nsi);
    PatchTo(init, Here());
    PatchTo(next, Here());
    for (int e : loops_.back().exits) PatchTo(e, Here());
    loops_.pop_back();
    // Release the iterator (a copy of the array or the enumerator).
    Emit(OpCode::PushEmpty);
    Emit(OpCode::StoreLocal, 0, 1, static_cast<uint16_t>(iter));
  }

  void Do(const Stmt& s, int si) {
    const DoKind k = static_cast<DoKind>(s.sub);
    loops_.push_back(Loop{false, {}});
    // Each round comes back to the Do line, which checks a leading condition.
    const int top = p_->stmts[si].pc;
    int exitJump = -1;
    // A leading condition is emitted ahead of the body, with a jump out. A trailing one comes
    // after it and jumps back to top while the loop goes on, so the body runs at least once. A Do
    // without a condition ends in a plain jump back and has to be left from within its body.
    if (k == DoKind::PreWhile || k == DoKind::PreUntil) {
      EmitExpr(*s.value);
      exitJump = Emit(k == DoKind::PreWhile ? OpCode::JmpFalse : OpCode::JmpTrue);
    }
    EndStmt(si);
    EmitBlock(s.body);
    if (k == DoKind::PostWhile || k == DoKind::PostUntil) {
      const int lsi = AddStmt(s.endLine);
      EmitExpr(*s.value);
      Emit(k == DoKind::PostWhile ? OpCode::JmpTrue : OpCode::JmpFalse, top);
      EndStmt(lsi);
    } else {
      Emit(OpCode::Jmp, top);
    }
    if (exitJump >= 0) PatchTo(exitJump, Here());
    for (int e : loops_.back().exits) PatchTo(e, Here());
    loops_.pop_back();
  }

  void Exit(const Stmt& s) {
    const ExitKind k = static_cast<ExitKind>(s.sub);
    if (k == ExitKind::For || k == ExitKind::Do) {
      const bool wantFor = k == ExitKind::For;
      // The search goes from the innermost loop outwards and stops at the first of the wanted
      // kind, so an Exit Do inside a For inside a Do leaves both.
      for (auto it = loops_.rbegin(); it != loops_.rend(); ++it) {
        if (it->isFor == wantFor) {
          it->exits.push_back(Emit(OpCode::Jmp));
          return;
        }
      }
      Fail(s.line, wantFor ? "Exit For not within For...Next" : "Exit Do not within Do...Loop");
    }
    // Exit Function is accepted in a Function alone, Exit Sub in a procedure that is not a
    // Function, and Exit Property is refused everywhere.
    if ((k == ExitKind::Function) != (p_->kind == ProcKind::Function) || k == ExitKind::Property)
      Fail(s.line, "Exit statement does not match the procedure");
    Emit(OpCode::Ret);
  }

  void With(const Stmt& s, int si) {
    // A record gets no hidden variable: its expression is remembered and -1 is pushed on
    // withSlots_, and Owner supplies it for a .x in the body. Other targets are evaluated once
    // into a hidden local. withSlots_ has an entry for each open With, withRecords_ just for those
    // on records, so the last entry of withSlots_ tells which of the two applies.
    if (RecordAt(*s.target) >= 0) {
      EndStmt(si);
      withRecords_.push_back(Anchored(*s.target));
      withSlots_.push_back(-1);
      EmitBlock(s.body);
      withSlots_.pop_back();
      withRecords_.pop_back();
      return;
    }
    int slot = r_.AddHidden();
    EmitExpr(*s.target);
    Emit(OpCode::StoreLocal, 0, 1, static_cast<uint16_t>(slot));
    EndStmt(si);
    withSlots_.push_back(slot);
    EmitBlock(s.body);
    withSlots_.pop_back();
    Emit(OpCode::PushEmpty);
    Emit(OpCode::StoreLocal, 0, 1, static_cast<uint16_t>(slot));
  }

  // A With's record named from the enclosing one (With .lo) gets that one
  // written in, so each use names it from where the With stood.
  const Expr* Anchored(const Expr& target) {
    // The walk goes to the leftmost part of the target. If that is not a bare .name, the target
    // can be used as it is. Otherwise a clone gets the enclosing record as its root: inside With
    // p, a With .lo is kept as p.lo, and a .x in it then means p.lo.x. withOwned_ keeps the clones
    // alive for the raw pointers in withRecords_.
    const Expr* e = &target;
    while (e->kind == EK::Call || (e->kind == EK::Member && e->a)) e = e->a.get();
    if (e->kind != EK::Member) return &target;
    withOwned_.push_back(CloneExpr(target));
    Expr* root = withOwned_.back().get();
    while (root->a) root = root->a.get();
    root->a = CloneExpr(*withRecords_.back());
    return withOwned_.back().get();
  }

  void ReDim(const Stmt& s) {
    for (const auto& d : s.decls) {
      if (d.target) {
        ReDimField(d, s.preserve);
        continue;
      }
      std::u16string key = FoldName(d.name);
      Binding b = r_.IsOwnFunction(key) ? Binding{Binding::Local, p_->retSlot, p_->retType, nullptr} : r_.Lookup(key);
      // VT_EMPTY marks an element type not yet known. It comes from the As clause, else from the
      // declared array, else it is Variant: after Dim a() As Long, ReDim a(5) makes Longs.
      VARTYPE elem = d.type.explicitType ? VarTypeOf(d.type.type) : static_cast<VARTYPE>(VT_EMPTY);
      if (b.kind == Binding::Unknown) {
        // ReDim declares a dynamic array when the name is new.
        VARTYPE vt = static_cast<VARTYPE>(VT_ARRAY | (elem == VT_EMPTY ? DeclVt(d.type, d.suffix) : elem));
        int slot = r_.DeclareLocal(d.name, vt);
        b = Binding{Binding::Local, slot, vt, nullptr};
      }
      switch (b.kind) {
        case Binding::Local:
          // Bounds written in the declaration are final, so such an array is refused at compile
          // time.
          if (p_->locals[b.index].fixedBounds >= 0) Fail(d.line, "Array already dimensioned");
          if (elem == VT_EMPTY && (b.vt & VT_ARRAY)) elem = b.vt & VT_TYPEMASK;
          Emit(OpCode::RefLocal, 0, 0, static_cast<uint16_t>(b.index));
          break;
        case Binding::ModVar:
          if (m_->varInfo[b.index].fixedBounds >= 0) Fail(d.line, "Array already dimensioned");
          if (elem == VT_EMPTY && (b.vt & VT_ARRAY)) elem = b.vt & VT_TYPEMASK;
          Emit(OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index));
          break;
        case Binding::Name: Emit(OpCode::RefName, CellRef(key, d.name, false)); break;
        default: Fail(d.line, "Expected: variable");
      }
      if (elem == VT_EMPTY) elem = VT_VARIANT;
      EmitReDim(d, elem, s.preserve);
      // FillRecords works on a reference of its own, so the variable is named once more through a
      // small expression made for the purpose. It must follow the ReDim, which creates the
      // elements to be filled.
      const RecordOfVar rec = VarRecord(d.name);
      if (rec.record >= 0 && rec.array) {  // the new elements are records
        Expr name;
        name.kind = EK::Name;
        name.line = d.line;
        name.text = d.name;
        VarRef(name, d.line, true);
        Emit(OpCode::FillRecords, rec.record);
      }
    }
  }

  // The new bounds of d, then the ReDim of the array referenced below them.
  void EmitReDim(const VarDecl& d, VARTYPE elem, bool preserve) {
    // A lower and an upper bound are pushed for each dimension, in order: ReDim a(5, 1 To 3) under
    // Option Base 0 pushes 0, 5, 1, 3.
    for (const auto& bd : d.dims) {
      if (bd.lo)
        EmitExpr(*bd.lo);
      else
        Emit(OpCode::PushInt, m_->optionBase);
      EmitExpr(*bd.hi);
    }
    Emit(OpCode::ReDim, elem, static_cast<uint8_t>(d.dims.size()), preserve ? 1 : 0);
  }

  // ReDim of a record's field declared as a dynamic array (v() As Double).
  void ReDimField(const VarDecl& d, bool preserve) {
    const Expr& place = *d.target;
    const Expr* owner = Owner(place);
    const int record = owner ? RecordAt(*owner) : -1;
    if (record < 0) Fail(d.line, "Expected: variable");
    const RecordField& f = FieldOf(record, place);
    // A record is itself held as an array of Variants, so VT_ARRAY alone would let a plain record
    // field through; the second test keeps it out.
    if (!(f.vt & VT_ARRAY) || (f.rec.record >= 0 && !f.rec.array)) Fail(d.line, "Expected: array");
    if (f.fixedBounds >= 0) Fail(d.line, "Array already dimensioned");
    EmitFieldRef(place);
    EmitReDim(d, static_cast<VARTYPE>(f.vt & VT_TYPEMASK), preserve);
    if (f.rec.array) {  // the new elements are records
      EmitFieldRef(place);
      Emit(OpCode::FillRecords, f.rec.record);
    }
  }

  // ---- record fields -----------------------------------------------------------------
  // n of a variable declared String * n, else -1.
  int VarFixedLen(const std::u16string& name) const {
    const std::u16string key = FoldName(name);
    if (r_.IsOwnFunction(key)) return -1;
    const Binding b = r_.Lookup(key);
    if (b.kind == Binding::Local) return p_->locals[b.index].fixedLen;
    if (b.kind == Binding::ModVar) return m_->varInfo[b.index].fixedLen;
    return -1;
  }

  RecordOfVar VarRecord(const std::u16string& name) const {
    const std::u16string key = FoldName(name);
    if (r_.IsOwnFunction(key)) return p_->locals[p_->retSlot].rec;
    const Binding b = r_.Lookup(key);
    if (b.kind == Binding::Local) return p_->locals[b.index].rec;
    if (b.kind == Binding::ModVar) return m_->varInfo[b.index].rec;
    return {};
  }

  const RecordField& FieldOf(int record, const Expr& member) {
    const std::u16string key = FoldName(member.text);
    for (const auto& f : m_->records[record]->fields)
      if (f.key == key) return f;
    Fail(member.line, "Method or data member not found");
  }
  // f must be a reference into this record's own fields, as FieldOf returns it. The number comes
  // from subtracting addresses, so a copy of the field would give a meaningless result.
  int FieldIndex(int record, const RecordField& f) const {
    return static_cast<int>(&f - m_->records[record]->fields.data());
  }

  // What a member's `.x` belongs to: the expression before the dot, or inside
  // With on a record, the record itself (named again at each use: a record is
  // a place, not an object a hidden variable could hold).
  const Expr* Owner(const Expr& member) const {
    // The innermost With decides. If it holds an object the answer is null and the member goes
    // through ObjectOf, even when a With on a record stands further out.
    if (member.a) return member.a.get();
    return withRecords_.empty() || (!withSlots_.empty() && withSlots_.back() >= 0) ? nullptr : withRecords_.back();
  }

  // The record type of the place an expression names: a record variable, an
  // element of an array of records, or a field holding a record; -1 for none.
  int RecordAt(const Expr& e) {
    // Nothing is emitted here, so the question can be asked before choosing how to compile a
    // place. For p.lo it asks about p and then looks up the field lo in that record. A whole array
    // of records gives -1, while pts(2) gives the record of the element. A known record without
    // such a field is an error, not -1.
    if (e.kind == EK::Name) {
      const RecordOfVar r = VarRecord(e.text);
      return r.array ? -1 : r.record;
    }
    if (e.kind == EK::Member && Owner(e)) {
      const int outer = RecordAt(*Owner(e));
      if (outer < 0) return -1;
      const RecordField& f = FieldOf(outer, e);
      return f.rec.array ? -1 : f.rec.record;
    }
    if (e.kind == EK::Call && !e.args.empty()) {
      const RecordOfVar r = ArrayOfRecordsAt(*e.a);
      return r.array ? r.record : -1;
    }
    return -1;
  }
  // The record array a callee names (a variable or a field), if any.
  RecordOfVar ArrayOfRecordsAt(const Expr& callee) {
    if (callee.kind == EK::Name) return VarRecord(callee.text);
    if (callee.kind == EK::Member && Owner(callee)) {
      const int outer = RecordAt(*Owner(callee));
      if (outer >= 0) return FieldOf(outer, callee).rec;
    }
    return {};
  }
  // TypeName of a record or an array of records: the type's name ("Point",
  // "Point()"), known here since only declared variables and fields hold them.
  // The place is still evaluated, for the errors its indexes may raise.
  bool RecordTypeName(const Expr& e) {
    RecordOfVar r;
    r.record = RecordAt(e);
    // Each return of false comes before the first Emit, so the caller can go on with the ordinary
    // TypeName call as if nothing had happened.
    if (r.record < 0) {
      if (e.kind != EK::Name && e.kind != EK::Member) return false;
      if (e.kind == EK::Member && !(Owner(e) && RecordAt(*Owner(e)) >= 0)) return false;
      r = ArrayOfRecordsAt(e);
      if (r.record < 0 || !r.array) return false;
    }
    EmitExpr(e);
    Emit(OpCode::Pop);
    Emit(OpCode::PushConst, StrConst(m_->records[r.record]->name + (r.array ? u"()" : u"")));
    return true;
  }
  // Whether e is a field of a record (p.x), or an element of a field that is an array (p.a(i)).
  bool IsFieldPlace(const Expr& e) {
    if (e.kind == EK::Member) return Owner(e) && RecordAt(*Owner(e)) >= 0;
    return e.kind == EK::Call && e.a->kind == EK::Member && Owner(*e.a) && RecordAt(*Owner(*e.a)) >= 0;
  }

  // Pushes a reference to the record at e (RecordAt(e) >= 0).
  void EmitRecordRef(const Expr& e) {
    // Works with EmitFieldRef from the outside in: for p.a(2).x, EmitFieldRef wants a reference to
    // p.a(2), which wants p.a, which wants p. The code comes out the other way round: p, field a,
    // index 2, RefIndexRef, field x. References are kept at each step, so a store at the end
    // reaches the variable itself and not a copy.
    if (e.kind == EK::Name) {
      VarRef(e, e.line, true);
    } else if (e.kind == EK::Member) {
      EmitFieldRef(e);
    } else {
      if (e.a->kind == EK::Name)
        VarRef(*e.a, e.line, true);
      else
        EmitFieldRef(*e.a);
      int argc = IndexArgs(e.args, e.line);
      Emit(OpCode::RefIndexRef, 0, static_cast<uint8_t>(argc));
    }
  }
  // Pushes a reference to the field `member` (p.x) of a record.
  VARTYPE EmitFieldRef(const Expr& member) {
    const int record = RecordAt(*Owner(member));
    const RecordField& f = FieldOf(record, member);
    EmitRecordRef(*Owner(member));
    // a = 1 asks for a reference to the field; FieldPlace uses a = 0 to read its value.
    Emit(OpCode::Field, f.vt, 1, static_cast<uint16_t>(FieldIndex(record, f)));
    return f.vt;
  }

  // A field place (IsFieldPlace) as a value, as a reference, or assigned the value `value`.
  enum class FieldUse { Value, Ref, Let, Set };
  // A store pushes the reference, then the value, then StoreRef; for a String * n field, Let fits
  // the text to n in between. For an element of a field array the index arguments come between the
  // reference and the value. value must be given for Let and Set. The type returned is of use for
  // Value alone.
  VARTYPE FieldPlace(const Expr& e, FieldUse use, const Expr* value = nullptr) {
    if (e.kind == EK::Member) {
      if (use == FieldUse::Value) {
        const int record = RecordAt(*Owner(e));
        const RecordField& f = FieldOf(record, e);
        EmitRecordRef(*Owner(e));
        Emit(OpCode::Field, f.vt, 0, static_cast<uint16_t>(FieldIndex(record, f)));
        return ValueType(f.vt);
      }
      EmitFieldRef(e);
      if (value) {
        EmitExpr(*value);
        const int n = FieldOf(RecordAt(*Owner(e)), e).fixedLen;
        if (use == FieldUse::Let && n > 0) Emit(OpCode::FitText, n);
        Emit(OpCode::StoreRef, 0, use == FieldUse::Set ? 1 : 0);
      }
      return VT_VARIANT;
    }
    const VARTYPE vt = EmitFieldRef(*e.a);  // p.a(i): an element of a field array
    if (!(vt & VT_ARRAY)) Fail(e.line, "Expected: array");
    int argc = IndexArgs(e.args, e.line);
    switch (use) {
      case FieldUse::Value: Emit(OpCode::IndexRef, 0, static_cast<uint8_t>(argc)); break;
      case FieldUse::Ref: Emit(OpCode::RefIndexRef, 0, static_cast<uint8_t>(argc)); break;
      default:
        EmitExpr(*value);
        Emit(use == FieldUse::Set ? OpCode::SetIndexRef : OpCode::LetIndexRef, 0, static_cast<uint8_t>(argc));
    }
    return VT_VARIANT;
  }

  void Print(const Stmt& s) {
    std::u16string seps;
    int n = 0;
    for (const auto& item : s.print) {
      if (item.value) {
        EmitExpr(*item.value);
      } else {
        Emit(OpCode::PushMissing);
      }
      ++n;
      // seps grows by two characters per item, its separator and its place, with a blank where one
      // is absent, so item i is described at 2 * i. The limit of 200 items keeps the count within
      // the 8-bit operand of Print.
      seps += item.sep ? item.sep : u' ';
      seps += item.place ? item.place : u' ';
      if (n > 200) Fail(s.line, "Too many items");
    }
    Emit(OpCode::Print, StrConst(seps), static_cast<uint8_t>(n));
  }

  // ---- variables -------------------------------------------------------------------
  // Resolves a plain name used as a variable, declaring it when Option Explicit is off.
  Binding VariableBinding(const Expr& v, bool forWrite) {
    // What an unknown name means depends on the setting. Under Option Explicit a write fails at
    // once, while a read becomes a Name that is looked up later, since something outside the
    // module may supply it. During an Eval it becomes a Name too, because no slot may be added.
    // Otherwise it turns into a new local with the type of its type character, so n% = 1 makes an
    // Integer.
    std::u16string key = FoldName(v.text);
    if (r_.IsOwnFunction(key)) return Binding{Binding::Local, p_->retSlot, p_->retType, nullptr};
    Binding b = r_.Lookup(key);
    if (b.kind != Binding::Unknown) return b;
    if (m_->optionExplicit) {
      if (forWrite) Fail(v.line, "Variable not defined");
      b.kind = Binding::Name;
      return b;
    }
    if (!p_ || evalMode_) {
      b.kind = Binding::Name;
      return b;
    }
    int slot = r_.DeclareLocal(v.text, SuffixVt(v.suffix));
    if (p_->locals.size() > kMaxSlots) Fail(v.line, "Too many local variables");
    return Binding{Binding::Local, slot, p_->locals[slot].vt, nullptr};
  }

  // Pushes a reference to a named variable (ReDim, Erase).
  void VarRef(const Expr& v, int line, bool mustBeVar) {
    Binding b = VariableBinding(v, true);
    switch (b.kind) {
      case Binding::Local: Emit(OpCode::RefLocal, 0, 0, static_cast<uint16_t>(b.index)); return;
      case Binding::ModVar: Emit(OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index)); return;
      case Binding::Name: Emit(OpCode::RefName, CellRef(FoldName(v.text), v.text, false)); return;
      default:
        if (mustBeVar) Fail(line, "Expected: variable");
    }
  }

  // LSet of a record: a record of the same type is copied as by assignment;
  // one of another type by its bytes.
  void LSetRecord(const Expr& target, const Expr& source, int line) {
    const int to = RecordAt(target), from = RecordAt(source);
    if (from < 0) Fail(line, "Type mismatch");
    // Assign is given the bare source and not the $LSet call it came from, so it does not lead
    // back to this method.
    if (from == to) {
      Assign(target, source, false, line);
      return;
    }
    EmitRecordRef(target);
    EmitExpr(source);
    Emit(OpCode::LSetRecord, from, 0, static_cast<uint16_t>(to));
  }

  // Stores the value on top into a named variable; `any` assigns objects by
  // reference and other values by value (For Each).
  void StoreVar(const Expr& v, bool isSet, bool any) {
    Binding b = VariableBinding(v, true);
    const uint8_t a = any ? 1 : 0;
    switch (b.kind) {
      case Binding::Local:
        Emit(isSet ? OpCode::SetLocal : OpCode::StoreLocal, 0, a, static_cast<uint16_t>(b.index));
        return;
      case Binding::ModVar:
        Emit(isSet ? OpCode::SetMod : OpCode::StoreMod, 0, a, static_cast<uint16_t>(b.index));
        return;
      case Binding::Name:
        Emit(isSet ? OpCode::SetName : OpCode::StoreName, CellRef(FoldName(v.text), v.text, false), a);
        return;
      case Binding::Const: Fail(v.line, "Assignment to constant not permitted");
      default: Fail(v.line, "Expected: variable");
    }
  }

  void Assign(const Expr& target, const Expr& value, bool isSet, int line) {
    // LSet reaches this point as an assignment whose value is a call of $LSet, with the source as
    // second argument. It is taken apart for a record target; for another target it goes on as an
    // ordinary value.
    if (!isSet && value.kind == EK::Call && value.a->kind == EK::Name && value.a->text == u"$LSet" &&
        RecordAt(target) >= 0) {
      LSetRecord(target, *value.args[1].value, line);
      return;
    }
    // Has to come before the switch: to the Member and Call cases below, p.x and p.a(i) would look
    // like a property of an object and an indexed member.
    if (IsFieldPlace(target)) {
      FieldPlace(target, isSet ? FieldUse::Set : FieldUse::Let, &value);
      return;
    }
    switch (target.kind) {
      case EK::Name: {
        // A String * n is stored through FitText. It must not reach the append shortcut below,
        // which would let the text grow past n.
        if (const int n = isSet ? -1 : VarFixedLen(target.text); n > 0) {
          EmitExpr(value);
          Emit(OpCode::FitText, n);
          StoreVar(target, false, false);
          return;
        }
        if (!isSet && AppendInPlace(target, value)) return;
        // start marks where the code of this assignment begins, so FuseStore does not reach back
        // to an instruction emitted before it.
        const int start = Here();
        EmitExpr(value);
        StoreVar(target, isSet, false);
        FuseStore(start);
        return;
      }
      case EK::Member: {
        ObjectOf(target.a.get(), line);
        EmitExpr(value);
        // The site asks for DISPATCH_PROPERTYPUT in both cases; the opcode is what tells Let from
        // Set.
        int site = Site(target.text, {}, DISPATCH_PROPERTYPUT);
        Emit(isSet ? OpCode::SetMember : OpCode::LetMember, site, 0);
        return;
      }
      case EK::Bang:
        // x!name = v sets the default property of x, with the text "name" as its single argument.
        ObjectOf(target.a.get(), line);
        Emit(OpCode::PushConst, StrConst(target.text));
        EmitExpr(value);
        Emit(OpCode::LetDefault, 0, 1, isSet ? 1 : 0);
        return;
      case EK::Call: {
        const Expr& callee = *target.a;
        if (callee.kind == EK::Name) {
          std::u16string key = FoldName(callee.text);
          // On the left side, f(1) = v inside Function f writes to an element of the result, while
          // f(1) in an expression calls f. A program's own Mid is not bound as a Builtin, so it is
          // not mistaken for the Mid statement.
          Binding b = r_.IsOwnFunction(key) ? Binding{Binding::Local, p_->retSlot, p_->retType, nullptr}
                                            : r_.Lookup(key);
          if (b.kind == Binding::Builtin && key == u"mid" && !isSet) {
            MidStatement(target, value, line);
            return;
          }
          switch (b.kind) {
            case Binding::Local: Emit(OpCode::RefLocal, 0, 0, static_cast<uint16_t>(b.index)); break;
            case Binding::ModVar: Emit(OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index)); break;
            case Binding::Name:
            case Binding::Unknown: Emit(OpCode::RefName, CellRef(key, callee.text, false)); break;
            case Binding::Const: Fail(line, "Assignment to constant not permitted");
            default: Fail(line, "Function call on left-hand side of assignment must return Variant or Object");
          }
          int argc = IndexArgs(target.args, line);
          EmitExpr(value);
          Emit(isSet ? OpCode::SetIndexRef : OpCode::LetIndexRef, 0, static_cast<uint8_t>(argc));
          return;
        }
        if (callee.kind == EK::Member) {
          ObjectOf(callee.a.get(), line);
          int argc = IndexArgs(target.args, line);
          EmitExpr(value);
          int site = Site(callee.text, {}, DISPATCH_PROPERTYPUT);
          Emit(isSet ? OpCode::SetMember : OpCode::LetMember, site, static_cast<uint8_t>(argc));
          return;
        }
        // v(0)(1) = x must reach the array held inside v, hence the chain of references. If the
        // callee is not such a variable, its value is computed instead and the default property of
        // the object it yields is set.
        if (callee.kind == EK::Call && ElementRef(callee, line)) {
          int argc = IndexArgs(target.args, line);
          EmitExpr(value);
          Emit(isSet ? OpCode::SetIndexRef : OpCode::LetIndexRef, 0, static_cast<uint8_t>(argc));
          return;
        }
        EmitExpr(callee);
        int argc = IndexArgs(target.args, line);
        EmitExpr(value);
        Emit(OpCode::LetDefault, 0, static_cast<uint8_t>(argc), isSet ? 1 : 0);
        return;
      }
      default: Fail(line, "Expected: variable");
    }
  }

  // Pushes a reference to a variable, or to an element of one however deep
  // (v(0)(1) is element 1 of the array held in v(0)), so that a write through
  // it reaches the variable and not a copy. False, with nothing emitted, for
  // anything else (a function's result, a property).
  bool ElementRef(const Expr& e, int line) {
    if (e.kind == EK::Name) {
      const std::u16string key = FoldName(e.text);
      if (r_.IsOwnFunction(key)) return false;
      const Binding b = r_.Lookup(key);
      if (b.kind != Binding::Local && b.kind != Binding::ModVar) return false;
      const bool local = b.kind == Binding::Local;
      // An As New variable is left out, because a plain reference would skip the creation of its
      // object.
      if ((local ? p_->locals[b.index].autoNewClass : m_->varInfo[b.index].autoNewClass) >= 0) return false;
      Emit(b.kind == Binding::Local ? OpCode::RefLocal : OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index));
      return true;
    }
    // The base is tried before an index is emitted, which keeps the promise that False leaves the
    // code unchanged.
    if (e.kind != EK::Call || e.args.empty() || !ElementRef(*e.a, line)) return false;
    int argc = IndexArgs(e.args, line);
    Emit(OpCode::RefIndexRef, 0, static_cast<uint8_t>(argc));
    return true;
  }

  void MidStatement(const Expr& target, const Expr& value, int line) {
    if (target.args.size() < 2 || target.args.size() > 3) Fail(line, "Wrong number of arguments or invalid property assignment");
    const Expr& var = *target.args[0].value;
    if (var.kind != EK::Name) Fail(line, "Expected: variable");
    // The new text is made from the old one and stored back as an assignment
    // is, so a declared String keeps its type.
    EmitExpr(var);
    EmitExpr(*target.args[1].value);
    // An omitted length is pushed as missing, so the built-in gets four arguments in either case:
    // Mid(s, 2) = "x" passes s, 2, missing and "x".
    if (target.args.size() == 3 && target.args[2].value->kind != EK::Missing)
      EmitExpr(*target.args[2].value);
    else
      Emit(OpCode::PushMissing);
    EmitExpr(value);
    const BuiltinDef* def = FindBuiltin(u"$midstatement");
    Emit(OpCode::CallBuiltin, BuiltinId(def), 4);
    StoreVar(var, false, false);
  }

  // ---- expressions ------------------------------------------------------------------
  void ObjectOf(const Expr* base, int line) {
    if (base) {
      EmitExpr(*base);
      return;
    }
    // A null base is a leading dot, which belongs to the innermost With, so there has to be one
    // open.
    if (withSlots_.empty()) Fail(line, "Invalid or unqualified reference");
    if (withSlots_.back() < 0) Fail(line, "Method or data member not found");  // a record has fields only
    Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(withSlots_.back()));
  }

  // The declared type an expression's value is known to have (VT_VARIANT when
  // it may be anything): decides how its operators treat overflow and how it
  // compares.
  static bool IsTypedNumber(VARTYPE t) {
    return t == VT_UI1 || t == VT_I2 || t == VT_I4 || t == VT_R4 || t == VT_R8 || t == VT_CY || t == VT_BOOL;
  }
  // The ranks give the order of widening. Boolean shares the rank of Integer, so by way of
  // RankType the sum of two Booleans is typed Integer. The table there is indexed by these numbers
  // and must change with them.
  static int NumRank(VARTYPE t) {
    switch (t) {
      case VT_UI1: return 1;
      case VT_I2:
      case VT_BOOL: return 2;
      case VT_I4: return 3;
      case VT_R4: return 4;
      case VT_R8: return 5;
      default: return 6;  // VT_CY
    }
  }
  static VARTYPE RankType(int rank) {
    static const VARTYPE kTypes[] = {VT_VARIANT, VT_UI1, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY};
    return kTypes[rank];
  }
  // The answer must agree with what the operators produce at run time, because Fuse picks
  // Long-only instructions from it; VT_VARIANT is the cautious answer. Integer + Long has ranks 2
  // and 3 and gives Long. Currency with a Single or Double gives Double, although Currency has the
  // highest rank.
  static VARTYPE BinaryType(BinOp op, VARTYPE x, VARTYPE y) {
    const bool typed = x != VT_VARIANT && y != VT_VARIANT;
    switch (op) {
      case BinOp::Add:
      case BinOp::Sub:
      case BinOp::Mul: {
        if (!IsTypedNumber(x) || !IsTypedNumber(y)) return VT_VARIANT;
        const int rx = NumRank(x), ry = NumRank(y);
        if ((rx == 6 || ry == 6) && (rx == 4 || rx == 5 || ry == 4 || ry == 5)) return VT_R8;
        return RankType(std::max(rx, ry));
      }
      case BinOp::IntDiv:
      case BinOp::Mod:
      case BinOp::And:
      case BinOp::Or:
      case BinOp::Xor:
      case BinOp::Eqv:
      case BinOp::Imp: {
        if (!IsTypedNumber(x) || !IsTypedNumber(y)) return VT_VARIANT;
        // And and the operators after it in BinOp keep two Booleans Boolean, while integer
        // division and Mod stand before it and make an Integer of them. Apart from that the result
        // is a Long at most: a Double Mod an Integer has ranks 5 and 2 and gives Long.
        if (op >= BinOp::And && x == VT_BOOL && y == VT_BOOL) return VT_BOOL;
        const int r = std::max(NumRank(x), NumRank(y));
        return r <= 1 ? VT_UI1 : r == 2 ? VT_I2 : VT_I4;
      }
      case BinOp::Div:
      case BinOp::Pow: return IsTypedNumber(x) && IsTypedNumber(y) ? VT_R8 : VT_VARIANT;
      case BinOp::Concat: return x == VT_VARIANT && y == VT_VARIANT ? VT_VARIANT : VT_BSTR;
      case BinOp::Is: return VT_BOOL;
      default: return typed ? VT_BOOL : VT_VARIANT;  // comparisons, Like: Null only from a Variant
    }
  }
  // How a comparison treats its operands (see CompareOperands).
  static uint8_t OperandKinds(VARTYPE x, VARTYPE y) {
    return static_cast<uint8_t>((x == VT_VARIANT || x == VT_DISPATCH ? kLeftVariant : 0) |
                                (y == VT_VARIANT || y == VT_DISPATCH ? kRightVariant : 0));
  }
  // A built-in that is absent here counts as Variant, which costs no more than the general
  // instruction forms. A wrong entry would be worse: operators would then treat the value as a
  // type it does not have.
  static VARTYPE ConversionType(const std::u16string& key) {
    static const std::pair<const char16_t*, VARTYPE> kConversions[] = {
        {u"cint", VT_I2},  {u"clng", VT_I4},  {u"cbyte", VT_UI1}, {u"ccur", VT_CY},   {u"csng", VT_R4},
        {u"cdbl", VT_R8},  {u"cbool", VT_BOOL}, {u"cstr", VT_BSTR}, {u"cdate", VT_DATE},
        // built-ins of a declared result type
        {u"len", VT_I4},   {u"asc", VT_I2},   {u"ascw", VT_I2},  {u"val", VT_R8},   {u"ubound", VT_I4},
        {u"lbound", VT_I4},
    };
    for (const auto& c : kConversions)
      if (key == c.first) return c.second;
    return VT_VARIANT;
  }
  // An array or an object counts as Variant, since the declaration does not tell what value an
  // operator will find in it.
  static VARTYPE ValueType(VARTYPE declared) {
    if (declared & VT_ARRAY) return VT_VARIANT;
    return declared == VT_DISPATCH || declared == VT_UNKNOWN ? static_cast<VARTYPE>(VT_VARIANT) : declared;
  }

  // The code emitted leaves one value on the stack, and the type returned is what that value is
  // certain to have, VT_VARIANT when nothing is certain. Callers depend on both: the first keeps
  // the stack balanced, the second selects operator forms that do not check types again.
  VARTYPE EmitExpr(const Expr& e) {
    Nesting guard(this, e.line);
    if ((e.kind == EK::Member || e.kind == EK::Call) && IsFieldPlace(e)) return FieldPlace(e, FieldUse::Value);
    switch (e.kind) {
      case EK::Int:
        if (e.suffix == u'&' || e.ival < INT16_MIN || e.ival > INT16_MAX) {
          // Operand a of PushInt tells what the number is: 0 an Integer, 1 a Long, 2 a Boolean.
          // Fuse reads it again when it takes the literal into an operator.
          Emit(OpCode::PushInt, static_cast<int32_t>(e.ival), 1);
          return VT_I4;
        }
        Emit(OpCode::PushInt, static_cast<int32_t>(e.ival), 0);
        return VT_I2;
      case EK::Bool: Emit(OpCode::PushInt, e.ival ? 1 : 0, 2); return VT_BOOL;
      case EK::Float: {
        Var v;
        FloatValue(e, &v);
        Emit(OpCode::PushConst, m_->AddConst(v));
        return v.vt;
      }
      case EK::Str: Emit(OpCode::PushConst, StrConst(e.text)); return VT_BSTR;
      case EK::Date: {
        Var v;
        SetDate(v, e.fval);
        Emit(OpCode::PushConst, m_->AddConst(v));
        return VT_DATE;
      }
      case EK::Empty: Emit(OpCode::PushEmpty); return VT_VARIANT;
      case EK::Null: Emit(OpCode::PushNull); return VT_VARIANT;
      case EK::Nothing: Emit(OpCode::PushNothing); return VT_VARIANT;
      case EK::Missing: Emit(OpCode::PushMissing); return VT_VARIANT;
      case EK::Paren: return EmitExpr(*e.a);
      case EK::Me: Fail(e.line, "Invalid use of Me keyword");
      case EK::Name: return Call(e, nullptr, true, e.line);
      case EK::Call: return Call(*e.a, &e.args, true, e.line);
      case EK::Member:
        if (const VARIANT* v = EnumMember(e)) {
          Emit(OpCode::PushConst, m_->AddConst(*v));
          return v->vt;
        }
        return Call(e, nullptr, true, e.line);
      case EK::Bang:
        ObjectOf(e.a.get(), e.line);
        Emit(OpCode::PushConst, StrConst(e.text));
        Emit(OpCode::Index, 0, 1);
        return VT_VARIANT;
      case EK::New: Emit(OpCode::New, StrConst(e.text)); return VT_VARIANT;
      case EK::TypeOfIs:
        EmitExpr(*e.a);
        Emit(OpCode::TypeOfIs, StrConst(e.text));
        return VT_BOOL;
      case EK::Unary: {
        const VARTYPE t = EmitExpr(*e.a);
        const bool neg = static_cast<UnOp>(e.op) == UnOp::Neg;
        const bool typed = IsTypedNumber(t);
        Emit(neg ? OpCode::Neg : OpCode::Not, 0, typed ? 1 : 0);
        if (!typed) return VT_VARIANT;
        // A Byte has no negative values and a Boolean is no number to negate, so the result of
        // either is typed Integer; the other numeric types keep their own.
        return neg && (t == VT_UI1 || t == VT_BOOL) ? static_cast<VARTYPE>(VT_I2) : t;
      }
      case EK::Binary: {
        // Tried before an operand is emitted, because it puts the right one first.
        if (const VARTYPE t = LocalOperandLast(e); t != VT_EMPTY) return t;
        // The two start positions let Fuse see whether an operand came out as a single
        // instruction.
        const int aStart = Here();
        const VARTYPE x = EmitExpr(*e.a);
        const int bStart = Here();
        const VARTYPE y = EmitExpr(*e.b);
        // Indexed by BinOp, so the order must match that enum. The range tests below, Eq to Ge and
        // up to Pow, rest on the same order.
        static const OpCode kOps[] = {OpCode::Add,  OpCode::Sub, OpCode::Mul, OpCode::Div, OpCode::IntDiv,
                                      OpCode::Mod,  OpCode::Pow, OpCode::Concat, OpCode::Eq, OpCode::Ne,
                                      OpCode::Lt,   OpCode::Gt,  OpCode::Le,  OpCode::Ge,  OpCode::Like,
                                      OpCode::Is,   OpCode::And, OpCode::Or,  OpCode::Xor, OpCode::Eqv,
                                      OpCode::Imp};
        const BinOp op = static_cast<BinOp>(e.op);
        const VARTYPE r = BinaryType(op, x, y);
        uint8_t a = 0;
        if (op >= BinOp::Eq && op <= BinOp::Ge)
          a = OperandKinds(x, y);
        else if (op <= BinOp::Pow)
          a = r != VT_VARIANT ? 1 : 0;  // typed: Overflow instead of a wider result
        Emit(kOps[e.op], 0, a);
        Fuse(aStart, bStart, x == VT_I4 && (y == VT_I4 || y == VT_I2));
        return r;
      }
    }
    return VT_VARIANT;
  }

  // Fuses the operands of the binary operator just emitted when each is one
  // instruction of a common kind: a local and a local, or an integer constant
  // as the right operand. Nothing jumps between them.
  // `longs`: the left operand is a declared Long and the right one a declared
  // Long or Integer, so the operator is one of the Long forms.
  void Fuse(int aStart, int bStart, bool longs) {
    std::vector<Instr>& code = p_->code;
    const int opAt = Here() - 1;
    const OpCode op = code[opAt].op;
    const bool intOp = op >= OpCode::Add && op <= OpCode::Mod && op != OpCode::Div;
    // rel is the operator's distance from Add. The Long families repeat the order from Add to Mod,
    // so the first opcode of a family plus rel is the wanted one. For a Long local i, i + 1 starts
    // as LoadLocal i, PushInt 1, Add and ends as one AddI4LK with c = i and b = 1.
    const int rel = static_cast<int>(op) - static_cast<int>(OpCode::Add);
    // The right operand has to be a single PushInt of an Integer or a Long; a Boolean (a = 2) is
    // left alone. If the left operand is not a plain Long local, its value stays on the stack and
    // just the constant moves into the operator.
    if (bStart + 1 == opAt && code[bStart].op == OpCode::PushInt && code[bStart].a <= 1 && intOp) {
      Instr k = code[bStart];
      if (longs && aStart + 1 == bStart && code[aStart].op == OpCode::LoadLocal) {
        code[aStart] = Instr{static_cast<OpCode>(static_cast<int>(OpCode::AddI4LK) + rel), 1, code[aStart].c, k.b};
        code.resize(bStart);
        return;
      }
      // Without two known Longs the general ArithK is used. It remembers the original operator in
      // the low byte of c and the kind of the literal in the high byte, and it keeps the
      // operator's typed flag in a, so overflow is treated as before.
      if (longs)
        code[bStart] = Instr{static_cast<OpCode>(static_cast<int>(OpCode::AddI4K) + rel), 1, 0, k.b};
      else
        code[bStart] = Instr{OpCode::ArithK, code[opAt].a,
                             static_cast<uint16_t>(static_cast<int>(op) | (k.a << 8)), k.b};
      code.pop_back();
      return;
    }
    if (op >= OpCode::Eq && op <= OpCode::Ge && bStart + 1 == opAt && code[bStart].op == OpCode::LoadLocal &&
        code[bStart].c < 0xFFFF) {
      // A comparison with a local on the right reads the local itself.
      const uint16_t slot = code[bStart].c;
      code[bStart] = code[opAt];
      code[bStart].c = static_cast<uint16_t>(slot + 1);
      code.pop_back();
      return;
    }
    if (longs && intOp && code[opAt].a == 1 && code[bStart].op != OpCode::PushInt)
      code[opAt].op = static_cast<OpCode>(static_cast<int>(OpCode::AddI4) + rel);
    if (aStart + 1 == bStart && bStart + 1 == opAt && code[aStart].op == OpCode::LoadLocal &&
        code[bStart].op == OpCode::LoadLocal) {
      // Both locals are loaded by one instruction, the left one named in c and the right one in b.
      // The operator remains separate and still finds its operands on the stack.
      code[aStart] = Instr{OpCode::LoadLocal2, 0, code[aStart].c, code[bStart].c};
      code[bStart] = code[opAt];
      code.pop_back();
    }
  }

  // Whether computing an expression can neither fail in a way that depends on
  // order nor change anything: constants, locals and operators on them.
  bool Pure(const Expr& e) {
    switch (e.kind) {
      case EK::Int:
      case EK::Float: return true;
      case EK::Paren:
      case EK::Unary: return Pure(*e.a);
      // Add to Mod are accepted when both operands are pure. Pow, Concat, comparisons and logic
      // come later in BinOp and are refused.
      case EK::Binary: return static_cast<BinOp>(e.op) <= BinOp::Mod && Pure(*e.a) && Pure(*e.b);
      case EK::Name: {
        const std::u16string key = FoldName(e.text);
        if (r_.IsOwnFunction(key)) return false;
        const Binding b = r_.Lookup(key);
        // Reading an As New variable may create its object, so it does not count as pure.
        return (b.kind == Binding::Local && p_->locals[b.index].autoNewClass < 0) || b.kind == Binding::Const;
      }
      default: return false;
    }
  }
  // local + x and local * x with a declared Long local and a Long or Integer x
  // that is pure: x first, then the operator with the local in it. VT_EMPTY
  // when it does not apply (nothing emitted).
  VARTYPE LocalOperandLast(const Expr& e) {
    const BinOp op = static_cast<BinOp>(e.op);
    if ((op != BinOp::Add && op != BinOp::Mul) || e.a->kind != EK::Name || e.b->kind == EK::Int || evalMode_ || !p_)
      return VT_EMPTY;  // (a constant: the local-and-constant form)
    const std::u16string key = FoldName(e.a->text);
    if (r_.IsOwnFunction(key)) return VT_EMPTY;
    const Binding b = r_.Lookup(key);
    if (b.kind != Binding::Local || p_->locals[b.index].vt != VT_I4 || !Pure(*e.b)) return VT_EMPTY;
    // With Long locals n and m, n + m becomes LoadLocal m and then AddI4L with c = n. Computing m
    // first goes unnoticed, because a pure expression cannot change n. If the type turns out not
    // to fit, the code is cut back to start; a pure expression has left no pending jump or label
    // that points into the removed part.
    const size_t start = p_->code.size();
    const VARTYPE y = EmitExpr(*e.b);
    if (y != VT_I4 && y != VT_I2) {
      p_->code.resize(start);  // emitted again in the ordinary order
      return VT_EMPTY;
    }
    Emit(op == BinOp::Add ? OpCode::AddI4L : OpCode::MulI4L, 0, 1, static_cast<uint16_t>(b.index));
    return VT_I4;
  }

  // Whether an expression mentions a name anywhere (then it might change it).
  static bool Mentions(const Expr& e, const std::u16string& key) {
    // Errs on the side of yes: a member that happens to have the same name counts too, although it
    // is not the variable.
    if ((e.kind == EK::Name || e.kind == EK::Member) && FoldName(e.text) == key) return true;
    if (e.a && Mentions(*e.a, key)) return true;
    if (e.b && Mentions(*e.b, key)) return true;
    for (const auto& a : e.args)
      if (a.value && Mentions(*a.value, key)) return true;
    return false;
  }
  // s = s & x for a declared String local: x is appended to s where it lies.
  bool AppendInPlace(const Expr& target, const Expr& value) {
    if (value.kind != EK::Binary || static_cast<BinOp>(value.op) != BinOp::Concat || value.a->kind != EK::Name)
      return false;
    const std::u16string key = FoldName(target.text);
    // In s = s & f(s), f could change s before the append, so a mention of s on the right rules
    // the shortcut out. s must also stand alone as the left operand: s = t & s takes the ordinary
    // way.
    if (FoldName(value.a->text) != key || r_.IsOwnFunction(key) || Mentions(*value.b, key)) return false;
    Binding b = r_.Lookup(key);
    if (b.kind != Binding::Local || p_->locals[b.index].vt != VT_BSTR) return false;
    EmitExpr(*value.b);
    Emit(OpCode::AppendLocal, 0, 0, static_cast<uint16_t>(b.index));
    return true;
  }

  // A Long operator whose result goes straight into a declared Long local
  // stores it itself (a = 2, c = the slot).
  void FuseStore(int start) {
    std::vector<Instr>& code = p_->code;
    const int storeAt = Here() - 1, opAt = storeAt - 1;
    // The store must directly follow an instruction of this same assignment, be a plain one (a =
    // 0) and go to a declared Long. For a target of another type the store still has to convert,
    // so it cannot be dropped.
    if (opAt < start || code[storeAt].op != OpCode::StoreLocal || code[storeAt].a != 0 ||
        p_->locals[code[storeAt].c].vt != VT_I4)
      return;
    const OpCode op = code[opAt].op;
    if (op < OpCode::AddI4 || op > OpCode::ModI4LK) return;
    // A family spans six opcodes from Add to Mod, so the division tells which one this is. In form
    // 2, c already names the local operand and the target goes into b. In form 3 the constant
    // occupies b as well: i = i + 1 fuses, while n = i + 1 keeps its StoreLocal. The remaining
    // forms have c free for the target.
    const int form = (static_cast<int>(op) - static_cast<int>(OpCode::AddI4)) / 6;
    const uint16_t slot = code[storeAt].c;
    if (form == 2) {
      code[opAt].b = slot;
    } else if (form == 3) {
      if (code[opAt].c != slot) return;  // the local form stores back into its own local only
    } else {
      code[opAt].c = slot;
    }
    code[opAt].a = 2;
    code.pop_back();
  }

  // Counts how many EmitExpr calls are active, so that a deeply nested expression ends in an error
  // message before it can exhaust the native stack. The destructor takes the count back on normal
  // returns and when a failure unwinds.
  struct Nesting {
    Nesting(Compiler* c, int line) : c_(c) {
      if (++c_->depth_ > kMaxNesting * 2) c_->Fail(line, "Expression too complex");
    }
    ~Nesting() { --c_->depth_; }
    Compiler* c_;
  };

  // Arguments of a call: variables go by reference (the callee or the host
  // decides whether to copy), other expressions by value. `target`: the
  // procedure of this module being called, whose ByVal parameters can take a
  // local's value at once instead of a reference the callee would copy from.
  // `fixedLen` (if given) receives the variables declared String * n that went
  // by reference, for FitBack once the call is made.
  int Args(const std::vector<Arg>* args, int line, std::vector<std::u16string>* names,
           const Proc* target = nullptr, std::vector<const Expr*>* fixedLen = nullptr) {
    if (!args) return 0;
    // Only where no argument runs code that could write a local while the
    // arguments are taken: then the value read now is the value the callee
    // would have copied on entry.
    bool plainArgs = target != nullptr;
    // Kinds that stand before Name are taken to run no code; of those after it, just a missing
    // argument passes. One call or operator among the arguments turns the shortcut off for the
    // whole list, since in f(x, g(x)) the call of g may write x after its value was read.
    for (const auto& a : *args)
      if (a.value->kind == EK::Name ? !NameRunsNoCode(*a.value)
                                    : a.value->kind > EK::Name && a.value->kind != EK::Missing)
        plainArgs = false;
    bool sawNamed = false;
    size_t i = 0;
    for (const auto& a : *args) {
      if (a.name.empty()) {
        if (sawNamed) Fail(line, "Expected: named parameter");
      } else {
        sawNamed = true;
        names->push_back(a.name);
      }
      // A positional argument can be matched with params[i]; after the first named one the
      // position says nothing, so the shortcut stops there. When ByValLocal returns true it has
      // already pushed the value.
      if (plainArgs && !sawNamed && i < target->params.size() && ByValLocal(*a.value, target->params[i])) {
        ++i;
        continue;
      }
      ArgValue(*a.value);
      if (fixedLen && FixedLenOf(*a.value) > 0) fixedLen->push_back(a.value.get());
      ++i;
    }
    // Named arguments are included in the count. They are the last ones pushed, and names lists
    // them in the same order, so the two together tell which values are named.
    return static_cast<int>(args->size());
  }

  // A String * n variable lent to a call may have had a text of any length
  // stored through its reference: it holds n characters again afterwards, as
  // if the callee had worked on a copy handed back when it returned.
  void FitBack(const std::vector<const Expr*>& places) {
    // Runs directly after the call instruction, with the call's result still on the stack. A round
    // pushes a value and stores it again, so that result is undisturbed. For a field, assigning it
    // to itself is enough, since FieldPlace fits the text it stores.
    for (const Expr* v : places) {
      if (v->kind == EK::Member) {  // a record's field fits what it is assigned
        FieldPlace(*v, FieldUse::Let, v);
        continue;
      }
      EmitExpr(*v);
      Emit(OpCode::FitText, VarFixedLen(v->text));
      StoreVar(*v, false, false);
    }
  }
  // n of a variable or a record's field declared String * n, else -1.
  int FixedLenOf(const Expr& e) {
    if (e.kind == EK::Name) return VarFixedLen(e.text);
    if (e.kind == EK::Member && IsFieldPlace(e)) return FieldOf(RecordAt(*Owner(e)), e).fixedLen;
    return -1;
  }

  // A bare name is only read when it is a variable or a constant; a procedure,
  // property or host name without parentheses is a call and may run code.
  bool NameRunsNoCode(const Expr& e) {
    std::u16string key = FoldName(e.text);
    if (r_.IsOwnFunction(key)) return false;  // may be a call of itself
    switch (r_.Lookup(key).kind) {
      case Binding::Local:
      case Binding::ModVar:
      case Binding::Const:
      case Binding::EnumType:
        return true;
      default:
        return false;
    }
  }

  // A plain local passed to a ByVal parameter: its value is pushed. False
  // (nothing emitted) for anything else.
  bool ByValLocal(const Expr& e, const ParamInfo& param) {
    if (!param.byVal || param.paramArray || e.kind != EK::Name) return false;
    std::u16string key = FoldName(e.text);
    if (r_.IsOwnFunction(key)) return false;
    Binding b = r_.Lookup(key);
    if (b.kind != Binding::Local) return false;
    const LocalInfo& li = p_->locals[b.index];
    // An As New variable needs its object made first, which ArgValue does, and arrays are left to
    // it as well.
    if ((li.vt & VT_ARRAY) || li.autoNewClass >= 0) return false;
    Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(b.index));
    return true;
  }

  int NamedList(std::vector<std::u16string> names) {
    if (names.empty()) return 0;
    // The index has to fit the 16-bit operand c of the call instruction.
    if (m_->namedLists.size() >= 65535) Fail(line_, "Too many named argument lists");
    m_->namedLists.push_back(std::move(names));
    return static_cast<int>(m_->namedLists.size() - 1);
  }

  void ArgValue(const Expr& e) {
    // A place the callee could write to is pushed as a reference: a field, a variable, an element
    // a(i), or a name resolved at run time. What is left goes through EmitExpr as a value, so f(x)
    // lends x while f((x)) hands over its value.
    if (IsFieldPlace(e)) {  // a field goes by reference, as a variable does
      FieldPlace(e, FieldUse::Ref);
      return;
    }
    if (e.kind == EK::Name) {
      std::u16string key = FoldName(e.text);
      Binding b = r_.IsOwnFunction(key) ? Binding{Binding::Local, p_->retSlot, p_->retType, nullptr} : r_.Lookup(key);
      // An undeclared name gets its local now, so that a callee can hand a result back through it.
      if (b.kind == Binding::Unknown && !m_->optionExplicit && p_ && !evalMode_) b = VariableBinding(e, false);
      // An As New variable passed along is a use of it: its object is made
      // first, so the callee receives the object and not an empty variable.
      const int autoNew = b.kind == Binding::Local    ? p_->locals[b.index].autoNewClass
                          : b.kind == Binding::ModVar ? m_->varInfo[b.index].autoNewClass
                                                      : -1;
      if (autoNew >= 0) {
        Emit(OpCode::LoadAutoNew, autoNew, b.kind == Binding::Local ? 0 : 1, static_cast<uint16_t>(b.index));
        Emit(OpCode::Pop);
      }
      switch (b.kind) {
        case Binding::Local: Emit(OpCode::RefLocal, 0, 0, static_cast<uint16_t>(b.index)); return;
        case Binding::ModVar: Emit(OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index)); return;
        case Binding::Name:
        case Binding::Unknown:
          Emit(OpCode::RefName, CellRef(key, e.text, m_->optionExplicit));
          return;
        default: break;
      }
    } else if (e.kind == EK::Call && e.a->kind == EK::Name) {
      std::u16string key = FoldName(e.a->text);
      Binding b = r_.Lookup(key);
      if (b.kind == Binding::Local || b.kind == Binding::ModVar) {
        Emit(b.kind == Binding::Local ? OpCode::RefLocal : OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index));
        // For a() the reference just pushed is the whole argument. Otherwise the indexes follow
        // and turn it into a reference to the element, so the callee can change a(i) in place.
        if (WholeArray(b, e.args)) return;
        int argc = IndexArgs(e.args, e.line);
        Emit(OpCode::RefIndexRef, 0, static_cast<uint8_t>(argc));
        return;
      }
    }
    EmitExpr(e);
  }

  // `a()` of an array variable names the whole array, as `a` does; so does
  // `a()` of an array or ParamArray parameter.
  bool WholeArray(const Binding& b, const std::vector<Arg>& args) const {
    if (!args.empty()) return false;
    // Parameters fill the first slots, so a slot number below params.size() is a parameter. An
    // array parameter's slot has the type Variant, which is why isArray is asked and not the type.
    if (b.kind == Binding::Local && static_cast<size_t>(b.index) < p_->params.size() && p_->params[b.index].isArray)
      return true;
    const VARTYPE vt = b.kind == Binding::Local ? p_->locals[b.index].vt : m_->varInfo[b.index].vt;
    return (vt & VT_ARRAY) != 0;
  }

  // Indexes must be positional and present, and they go onto the stack as values, not as
  // references. The count returned belongs in the instruction that follows.
  int IndexArgs(const std::vector<Arg>& args, int line) {
    for (const auto& a : args) {
      if (!a.name.empty()) Fail(line, "Named argument not allowed here");
      if (a.value->kind == EK::Missing) Fail(line, "Expected: expression");
      EmitExpr(*a.value);
    }
    return static_cast<int>(args.size());
  }

  // VBA.Len, Math.Sqr, VBA.Strings.Left ...: a built-in named through its
  // library or one of the library's modules, when the program gives the
  // qualifier no meaning of its own.
  bool LibraryQualified(const Expr& member) const {
    static const std::u16string kModules[] = {u"conversion", u"datetime",    u"filesystem", u"financial", u"information",
                                              u"interaction", u"math", u"strings", u"constants"};
    auto isModule = [](const std::u16string& k) { return std::find(std::begin(kModules), std::end(kModules), k) != std::end(kModules); };
    // A program's own variable called math or strings hides the library module of that name, so
    // the qualifier must be unbound. The last test of the method leaves names that are not
    // built-ins to ordinary member access.
    auto unbound = [this](const Expr& q) { return r_.Lookup(FoldName(q.text)).kind == Binding::Unknown; };
    const Expr* q = member.a.get();
    if (!q) return false;
    bool library = false;
    if (q->kind == EK::Name) {
      const std::u16string k = FoldName(q->text);
      library = (k == u"vba" || isModule(k)) && unbound(*q);
    } else if (q->kind == EK::Member && q->a && q->a->kind == EK::Name) {
      library = FoldName(q->a->text) == u"vba" && isModule(FoldName(q->text)) && unbound(*q->a);
    }
    return library && r_.LookupBuiltin(FoldName(member.text)).kind != Binding::Unknown;
  }

  // `library`: the name is a built-in whatever else it names here (VBA.Left).
  VARTYPE Call(const Expr& callee, const std::vector<Arg>* args, bool wantValue, int line, bool library = false) {
    // args is null when no parentheses were written and an empty list for (), and the difference
    // matters: inside Function f, f reads the result so far, while f() calls f again. wantValue is
    // false for a call statement, where a bare variable or constant is refused. In either case one
    // value is left on the stack.
    const int argcWritten = args ? static_cast<int>(args->size()) : 0;
    switch (callee.kind) {
      case EK::Name: {
        std::u16string key = FoldName(callee.text);
        Binding b;
        if (library) {
          b = r_.LookupBuiltin(key);
        } else if (r_.IsOwnFunction(key) && !args) {
          b = Binding{Binding::Local, p_->retSlot, p_->retType, nullptr};
        } else {
          b = r_.Lookup(key);
        }
        switch (b.kind) {
          case Binding::Local:
          case Binding::ModVar: {
            const bool local = b.kind == Binding::Local;
            int autoNew = local ? p_->locals[b.index].autoNewClass : m_->varInfo[b.index].autoNewClass;
            if (args && !WholeArray(b, *args)) {
              if (autoNew >= 0) {  // c(i) of an As New variable is a use of it: the object is made first
                Emit(OpCode::LoadAutoNew, autoNew, local ? 0 : 1, static_cast<uint16_t>(b.index));
                Emit(OpCode::Pop);
              }
              Emit(local ? OpCode::RefLocal : OpCode::RefMod, 0, 0, static_cast<uint16_t>(b.index));
              const int argsAt = Here();
              int argc = IndexArgs(*args, line);
              // a(i) with a local array and a local index has been emitted as RefLocal a,
              // LoadLocal i. Both are cut off and replaced by a single IndexLocal with the index
              // slot in b and the array slot in c; argsAt - 1 is where the RefLocal stood.
              if (local && argc == 1 && Here() == argsAt + 1 && p_->code.back().op == OpCode::LoadLocal) {
                const int index = p_->code.back().c;
                p_->code.resize(argsAt - 1);
                Emit(OpCode::IndexLocal, index, 0, static_cast<uint16_t>(b.index));
              } else {
                Emit(OpCode::IndexRef, 0, static_cast<uint8_t>(argc));
              }
              // An element of a declared array has the element type of that array, so with Dim a()
              // As Long, a(i) can take part in the Long operators. For a Variant nothing is known
              // about what its elements are.
              const VARTYPE declared = local ? p_->locals[b.index].vt : m_->varInfo[b.index].vt;
              return declared & VT_ARRAY ? ValueType(static_cast<VARTYPE>(declared & ~VT_ARRAY)) : static_cast<VARTYPE>(VT_VARIANT);
            }
            if (!wantValue) Fail(line, "Expected procedure, not variable");
            if (autoNew >= 0) {
              Emit(OpCode::LoadAutoNew, autoNew, local ? 0 : 1, static_cast<uint16_t>(b.index));
              return VT_VARIANT;
            }
            Emit(local ? OpCode::LoadLocal : OpCode::LoadMod, 0, 0, static_cast<uint16_t>(b.index));
            return ValueType(local ? p_->locals[b.index].vt : m_->varInfo[b.index].vt);
          }
          case Binding::Const:
            if (args && argcWritten) Fail(line, "Expected: array or function");
            if (!wantValue) Fail(line, "Expected procedure, not variable");
            Emit(OpCode::PushConst, b.index);
            return b.value ? ValueType(b.value->vt) : static_cast<VARTYPE>(VT_VARIANT);
          case Binding::ModProc: {
            // The procedure is known at compile time, so it is passed on to Args, which may then
            // push locals for its ByVal parameters as values.
            const Proc* target = m_->procs[b.index].get();
            if (wantValue && target->kind == ProcKind::Sub) Fail(line, "Expected Function or variable");
            std::vector<std::u16string> names;
            std::vector<const Expr*> fixedLen;
            int argc = Args(args, line, &names, target, &fixedLen);
            Emit(OpCode::CallProc, b.index, static_cast<uint8_t>(argc), static_cast<uint16_t>(NamedList(std::move(names))));
            FitBack(fixedLen);
            return ValueType(target->retType);
          }
          case Binding::Builtin: {
            if (key == u"typename" && args && args->size() == 1 && RecordTypeName(*(*args)[0].value)) return VT_BSTR;
            const BuiltinDef& def = BuiltinById(b.index);
            std::vector<std::u16string> names;
            int argc = Args(args, line, &names);
            // Built-ins take positional arguments, and their number is checked here against the
            // definition, so a wrong count is a compile error.
            if (!names.empty()) Fail(line, "Named argument not found");
            if (argc < def.minArgs) Fail(line, "Argument not optional");
            if (def.maxArgs >= 0 && argc > def.maxArgs) Fail(line, "Wrong number of arguments or invalid property assignment");
            Emit(OpCode::CallBuiltin, b.index, static_cast<uint8_t>(argc));
            return callee.suffix == u'$' ? static_cast<VARTYPE>(VT_BSTR) : ConversionType(key);  // Mid$ ...: a String
          }
          case Binding::ErrObject:
            Emit(OpCode::ErrObj);
            if (args && argcWritten) {
              int argc = IndexArgs(*args, line);
              Emit(OpCode::Index, 0, static_cast<uint8_t>(argc));
            }
            return VT_VARIANT;
          case Binding::EnumType: Fail(line, "Expected: expression");
          case Binding::Name:
          case Binding::Unknown: {
            // A bare undeclared name that is read becomes a local when Option Explicit is off.
            // With parentheses, or as a statement, it stays a name resolved at run time, since it
            // may be a procedure from outside the module.
            if (b.kind == Binding::Unknown && !args && wantValue) {
              Binding v = VariableBinding(callee, false);
              if (v.kind == Binding::Local) {
                Emit(OpCode::LoadLocal, 0, 0, static_cast<uint16_t>(v.index));
                return ValueType(v.vt);
              }
            }
            int ref = CellRef(key, callee.text, b.kind == Binding::Unknown && m_->optionExplicit && !args && wantValue);
            if (!args && wantValue) {
              Emit(OpCode::LoadName, ref);
              return VT_VARIANT;
            }
            std::vector<std::u16string> names;
            std::vector<const Expr*> fixedLen;
            int argc = Args(args, line, &names, nullptr, &fixedLen);
            Emit(OpCode::CallName, ref, static_cast<uint8_t>(argc), static_cast<uint16_t>(NamedList(std::move(names))));
            FitBack(fixedLen);
            return VT_VARIANT;
          }
        }
        return VT_VARIANT;
      }
      case EK::Member: {
        // VBA.Left(s, 1) is compiled as a plain Left with library set, so the built-in is taken
        // even when the module has a Left of its own.
        if (LibraryQualified(callee)) {
          Expr name;
          name.kind = EK::Name;
          name.text = callee.text;
          name.suffix = callee.suffix;
          name.line = callee.line;
          return Call(name, args, wantValue, line, true);
        }
        if (!args) {
          if (const VARIANT* v = EnumMember(callee)) {
            if (!wantValue) Fail(line, "Expected procedure, not variable");
            Emit(OpCode::PushConst, m_->AddConst(*v));
            return v->vt;
          }
        }
        ObjectOf(callee.a.get(), line);
        std::vector<std::u16string> names;
        std::vector<const Expr*> fixedLen;
        int argc = Args(args, line, &names, nullptr, &fixedLen);
        // The syntax does not tell a method from a property read, so the site carries both flags.
        // The object was pushed before the arguments and lies below them.
        int site = Site(callee.text, std::move(names), DISPATCH_METHOD | DISPATCH_PROPERTYGET);
        Emit(OpCode::CallMember, site, static_cast<uint8_t>(argc));
        FitBack(fixedLen);
        return VT_VARIANT;
      }
      // The callee is itself a result, as in f(1)(2): it is computed first, and the arguments then
      // index it. Empty parentheses add nothing.
      default: {
        EmitExpr(callee);
        if (args && argcWritten) {
          int argc = IndexArgs(*args, line);
          Emit(OpCode::Index, 0, static_cast<uint8_t>(argc));
        }
        return VT_VARIANT;
      }
    }
    return VT_VARIANT;
  }

  // A jump that waits for its label. at is the instruction whose b is filled in at the end of the
  // procedure, and line is where an undefined label is reported.
  struct Goto {
    int at;
    std::u16string label;
    int line;
  };

  vx::script::Module* m_;
  CompileEnv* env_;
  Resolver r_;
  // Null while no procedure is being compiled, for example when module constants are evaluated, so
  // code that can run at that time has to test it.
  Proc* p_ = nullptr;
  // The line of the statement being emitted, for errors and name references raised where no
  // expression with a line of its own is at hand.
  int line_ = 0;
  int depth_ = 0;
  std::unordered_map<std::u16string, int> labels_;
  std::unordered_map<std::u16string, int> recordIndex_;  // record types of the module by key
  std::vector<Goto> gotos_;
  std::vector<Loop> loops_;
  std::vector<int> withSlots_;          // -1: a With on a record (withRecords_)
  std::vector<const Expr*> withRecords_;
  std::vector<ExprP> withOwned_;  // targets written out (Anchored)
  std::unique_ptr<Var> scratch_;
  bool evalMode_ = false;
};

}  // namespace

// m is filled in place, so after a failure it still holds whatever was declared and emitted up to
// that point.
bool CompileModule(const ModuleAst& ast, Module* m, CompileEnv* env, CompileError* err) {
  return RunCompileStage(err, [&] {
    Compiler c(m, env);
    c.Run(ast);
  });
}

// The instructions go into out, but the constants, member sites and named lists they refer to are
// added to m, so out depends on m when it runs. If context is given, the slots in out are numbered
// as in that procedure.
bool CompileEval(const Expr& e, Module* m, const Proc* context, CompileEnv* env, Proc* out, CompileError* err) {
  return RunCompileStage(err, [&] {
    Compiler c(m, env);
    c.Eval(e, context, out);
  });
}

}  // namespace vx::script
