// The compiled form of a module: procedures of 8-byte instructions for a
// stack machine over VARIANTs, with every name resolved at load time to a
// local slot, a module variable, a procedure, a built-in, or a cell (the
// engine's indirection for names that live in other modules or in host
// objects, which may come and go while this module stays loaded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/script/Ast.h"
#include "platform/script/Value.h"

namespace vx::script {

enum class OpCode : uint8_t {
  Nop,
  // Values. b: index into the module's constant pool, or an immediate.
  PushConst, PushInt, PushEmpty, PushNull, PushNothing, PushMissing, Pop,
  // Local slots (c: slot). Store converts to the slot's declared type (Let;
  // with a = 1 an object is stored by reference instead, as For Each needs);
  // Set stores an object reference; Ref pushes a reference to the slot.
  // LoadAutoNew (As New): b = class name constant, a = 0 local / 1 module variable.
  LoadLocal, StoreLocal, SetLocal, RefLocal, LoadAutoNew,
  // Module variables of the running procedure's module (c: index).
  LoadMod, StoreMod, SetMod, RefMod,
  // Names through cells (b: cell reference of the module; a: argument count
  // for CallName, the Store mode for StoreName; c: named-argument list, 0 for none).
  LoadName, StoreName, SetName, RefName, CallName,
  // Operators (pop two or one, push one).
  Add, Sub, Mul, Div, IntDiv, Mod, Pow, Concat, Neg, Not, And, Or, Xor, Eqv, Imp,
  // Comparisons Eq .. Ge: c = 0, or 1 + the local that is the right operand
  // (not on the stack).
  Eq, Ne, Lt, Gt, Le, Ge, Like, Is, TypeOfIs /* b: class name constant */,
  // Control (b: target pc). JmpFalse/JmpTrue pop a condition.
  Jmp, JmpFalse, JmpTrue,
  Line,  // b: source line; a statement starts here (debugger hook)
  // Calls. CallProc: b = procedure index of the same module, a = argc, c = named list.
  // CallBuiltin: b = built-in id, a = argc. Member ops: b = member site, a = argc.
  CallProc, CallBuiltin, CallMember, LetMember, SetMember,
  // Index a value (array element or default member): a = argc, value below the arguments.
  Index,
  // Same on a reference (no copy of the array): IndexRef reads, LetIndexRef/SetIndexRef
  // write (value on top), RefIndexRef pushes a reference to the element.
  IndexRef, LetIndexRef, SetIndexRef, RefIndexRef,
  // The default member of an object value with arguments, assigned (value on top).
  LetDefault,
  // Objects.
  New,      // b: class name constant
  ErrObj,   // pushes the Err object
  // Loops. ForInit: c = counter slot, b = exit target; the next instruction
  // (Nop) carries the limit slot in b (the step slot follows it).
  ForInit, ForNext /* c = counter, b = loop body start; next Nop: limit slot */,
  ForCheck /* pops counter, limit, step; pushes whether the loop goes on */,
  ForEachInit /* c = iterator slot, b = exit */, ForEachNext /* c = iterator slot, b = exit */,
  // Error handling.
  OnErrorResumeNext, OnErrorGoTo /* b: handler pc */, OnErrorGoTo0, OnErrorClear,
  ResumeSame, ResumeNext, ResumeLabel /* b: pc */, RaiseError /* Error n */,
  // Arrays: reference and bounds on the stack. ReDim: a = dimensions, b = element
  // VARTYPE, c = 1 for Preserve. Erase: reference on the stack; a = 1 keeps the
  // array's shape (a record's sized field, whose copies carry no fixed flag).
  ReDim, Erase,
  Print,    // a: items on the stack, b: separator mask constant
  Ret, EndProgram,
  // Fused forms of common pairs (one dispatch instead of two).
  ArithK,      // PushInt b (c >> 8: 0 Integer, 1 Long) then the operator c & 0xFF; a as the operator's
  LoadLocal2,  // LoadLocal c then LoadLocal b
  // Operators on two Longs (both operands declared Long): in the order of Add
  // Sub Mul Div IntDiv Mod (the Div place unused), in four forms: both operands
  // on the stack; the right one a constant (b); the other one a Long local c
  // (Add and Mul only: the stack operand was computed first); a Long local c and
  // a constant b (the result pushed). a = 2: the result goes into the Long local
  // c (b for the local form) instead of the stack. Any other operand goes the
  // general way.
  AddI4, SubI4, MulI4, DivI4Unused, IntDivI4, ModI4,
  AddI4K, SubI4K, MulI4K, DivI4KUnused, IntDivI4K, ModI4K,
  AddI4L, SubI4LUnused, MulI4L, DivI4LUnused, IntDivI4LUnused, ModI4LUnused,
  AddI4LK, SubI4LK, MulI4LK, DivI4LKUnused, IntDivI4LK, ModI4LK,
  // s = s & value for a declared String local c (value on top): appended in place.
  AppendLocal,
  // a(i) for an array (or Variant) local c and an index local b: IndexRef of the two.
  IndexLocal,
  // GoSub (b: target pc) keeps where to come back in its frame; Return goes there.
  GoSub, Return,
  // On n GoTo / On n GoSub (c = 1): pops n; the next a instructions (Nop) carry the targets in b.
  OnJump,
  // A field of a record (Type): pops the record (or a reference to it); c = field
  // index, b = the field's declared VARTYPE; a = 1 pushes a reference to the
  // field (the record stays locked to the statement's end), a = 0 its value.
  Field,
  // Stores the value on top through the reference below it (a = 1: Set); pops both.
  StoreRef,
  // After ReDim of an array of records: pops a reference to the array and makes
  // every empty element a fresh record of type b.
  FillRecords,
  // Pops a value and pushes it as a text of exactly b characters: cut, or
  // padded with blanks (the store into a String * b that follows).
  FitText,
  // LSet of a record of type b (value on top) onto the record of type c that
  // the reference below it names; pops both.
  LSetRecord,
};

struct Instr {
  OpCode op = OpCode::Nop;
  uint8_t a = 0;
  uint16_t c = 0;
  int32_t b = 0;
};
static_assert(sizeof(Instr) == 8);

struct Module;
struct Proc;
struct Cell;

// What a name in a cell currently stands for.
struct Provider {
  enum Kind : uint8_t { ProcDef, VarDef, ConstDef, ObjectDef, MethodDef };
  Kind kind = ProcDef;
  uint8_t rank = 0;     // module definitions outrank host extensions
  Cell* cell = nullptr; // the cell holding it
  uint64_t seq = 0;     // later definitions of the same rank win
  Module* module = nullptr;   // owning module (module definitions)
  Proc* proc = nullptr;
  VARIANT* var = nullptr;
  VARTYPE vt = VT_VARIANT;    // VarDef: the declared type
  Var value;                  // ConstDef
  ComPtr<IDispatch> disp;     // ObjectDef, MethodDef
  DISPID dispid = 0;          // MethodDef
};

struct Cell {
  std::u16string name;
  std::vector<std::unique_ptr<Provider>> providers;
  Provider* active = nullptr;
  bool lateLookupDone = false;  // global functions of host objects looked up by name once
  void Pick() {
    active = nullptr;
    for (auto& p : providers)
      if (!active || p->rank > active->rank || (p->rank == active->rank && p->seq > active->seq)) active = p.get();
  }
};

struct CellRef {
  Cell* scoped = nullptr;  // names a host registered for this module only
  Cell* global = nullptr;
  bool explicitVar = false;  // Option Explicit: an empty cell reads as "Variable not defined"
  int32_t line = 0;          // the first source line using it; 0 for an expression the debugger evaluates
  Provider* Active() const {
    if (scoped && scoped->active) return scoped->active;
    return global ? global->active : nullptr;
  }
};

// A late-bound member access site: the name, the named arguments, and a
// one-entry cache of the DISPID for the last object seen.
struct MemberSite {
  std::u16string name;
  std::vector<std::u16string> argNames;  // named arguments, in the order written (last ones)
  WORD flags = 0;                        // DISPATCH_METHOD | DISPATCH_PROPERTYGET for gets
  IDispatch* cachedObj = nullptr;        // identity only, no reference held
  void* cachedVtable = nullptr;          // with the address: a new object at an old address of another class misses
  ITypeInfo* cachedType = nullptr;       // objects of one described type share their DISPIDs (identity only)
  DISPID cachedId = DISPID_UNKNOWN;
  std::vector<DISPID> cachedNamed;
};

struct ParamInfo {
  std::u16string name, key;
  bool byVal = false, optional = false, paramArray = false, hasDefault = false;
  bool isArray = false;  // declared with parentheses: holds the caller's array
  VARTYPE vt = VT_VARIANT;
  Var def;
};

// A variable's record type (Type ... End Type): the variable holds one
// record, or (array) an array whose elements are records.
struct RecordOfVar {
  int record = -1;  // index into Module::records
  bool array = false;
};

struct LocalInfo {
  std::u16string name;       // empty for hidden slots
  VARTYPE vt = VT_VARIANT;   // VT_VARIANT: anything; VT_ARRAY|x: an array of x
  int fixedBounds = -1;      // a fixed array: index into Module::bounds
  int fixedLen = -1;         // String * n: n
  int autoNewClass = -1;     // As New: class name constant
  RecordOfVar rec;
};

struct StmtEntry {
  int32_t pc;
  int32_t line;
  int32_t end = -1;  // where the statement's own code ends: Resume Next goes on there
};

struct Proc {
  Module* module = nullptr;
  std::u16string name, key;
  ProcKind kind = ProcKind::Sub;
  bool isPublic = true;
  int line = 0, endLine = 0;
  std::vector<ParamInfo> params;
  bool hasParamArray = false;
  bool plainParams = true;  // none Optional, no ParamArray: a full set of arguments may need no work on entry
  VARTYPE retType = VT_VARIANT;
  int retSlot = -1;  // Function: the slot of its return value
  std::vector<LocalInfo> locals;  // params first, then the rest
  std::vector<Instr> code;
  std::vector<StmtEntry> stmts;
  bool isEval = false;  // an expression evaluated in another procedure's frame
};

struct ModuleVar {
  std::u16string name, key;
  bool isPublic = false;
  VARTYPE vt = VT_VARIANT;
  int fixedBounds = -1;
  int fixedLen = -1;  // String * n: n
  int autoNewClass = -1;
  RecordOfVar rec;
};

// A record type. A record is held as a one-dimensional array of VARIANT, one
// element per field, each holding its field's typed value; copying the array
// copies the record with everything in it.
struct RecordField {
  std::u16string name, key;
  VARTYPE vt = VT_VARIANT;  // declared type (VT_ARRAY|VT_VARIANT for a record or an array of them)
  int fixedLen = -1;        // String * n: n
  int fixedBounds = -1;     // a fixed array: index into Module::bounds
  RecordOfVar rec;
};
struct RecordType {
  std::u16string name, key;
  std::vector<RecordField> fields;
  Var prototype;  // a record with every field at its starting value
};

struct Symbol {
  enum Kind : uint8_t { VarSym, ConstSym, ProcSym, EnumSym };
  Kind kind = VarSym;
  int index = 0;  // var, const pool or proc index
  bool isPublic = false;
};

struct Module {
  std::u16string name;  // as the host names it ("**Main")
  std::u16string key;   // folded
  bool optionExplicit = false;
  bool compareText = false;
  int optionBase = 0;
  std::vector<ModuleVar> varInfo;
  std::unique_ptr<VARIANT[]> vars;  // stable storage: references point into it
  std::vector<std::unique_ptr<Proc>> procs;
  std::unordered_map<std::u16string, Symbol> symbols;
  std::unordered_map<std::u16string, std::unordered_map<std::u16string, Var*>> enums;  // enum -> member -> constant
  std::vector<std::unique_ptr<Var>> consts;  // stable storage
  std::vector<CellRef> cellRefs;
  std::vector<std::unique_ptr<MemberSite>> sites;
  std::vector<std::vector<std::u16string>> namedLists;  // index 0 unused
  std::vector<std::vector<std::pair<int32_t, int32_t>>> bounds;  // fixed array bounds (lower, upper) per dimension
  std::vector<std::unique_ptr<RecordType>> records;
  std::vector<Provider*> published;  // providers this module added to cells

  Module() { namedLists.emplace_back(); }
  ~Module() {
    if (vars)
      for (size_t i = 0; i < varInfo.size(); ++i) Release(vars[i]);
  }
  int AddConst(const VARIANT& v) {
    auto c = std::make_unique<Var>();
    CopyValue(*c, v);
    consts.push_back(std::move(c));
    return static_cast<int>(consts.size() - 1);
  }
};

}  // namespace vx::script
