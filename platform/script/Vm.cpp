/*
 * Runs compiled procedures on one contiguous stack of VARIANTs that nested runs share. A host call
 * comes in through Call or RunEval, which push a frame and hand it to Execute; calls between
 * script procedures push further frames and stay in the same Execute loop. The operation helpers
 * find their operands just below sp_ and return 0 or an error number, which Execute passes to
 * HandleError to continue at a handler or to unwind to the run's entry frame. Array locks and
 * GoSub return points lie in lists shared by the frames, and each frame counts its own entries at
 * the end of them. Execute caches the top frame's fields, so pc must be written back before a
 * helper runs and the cache reloaded after a frame is pushed or popped.
 */
#include "platform/script/Vm.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/kernel/Clock.h"
#include "platform/script/Arrays.h"
#include "platform/script/Builtins.h"
#include "platform/script/Engine.h"
#include "platform/script/Errors.h"
#include "platform/script/Lexer.h"
#include "platform/script/Limits.h"
#include "platform/script/Records.h"
#include "platform/script/VarOps.h"

namespace vx::script {
namespace {

constexpr int kTicks = 2048;       // loop iterations and calls between checks
constexpr uint32_t kYieldMs = 10;  // let the host's window run at least this often

// The digits and the sign are ASCII, so widening byte by byte gives valid UTF-16. The buffer has
// room for the longest 64-bit number: -9223372036854775808 is 20 characters and the terminator.
std::u16string Utf16OfInt(long v) {
  char buf[24];
  snprintf(buf, sizeof buf, "%ld", v);
  return std::u16string(buf, buf + strlen(buf));
}

void InitValue(VARIANT& v, VARTYPE vt) { InitDeclared(v, vt); }

}  // namespace

// The reservation keeps Frame addresses stable. Execute holds a Frame pointer across calls that
// push frames and compares it with frames_.back() to see whether a procedure was entered; since
// EnterProc and RunEval refuse at kMaxFrames, the vector does not reallocate under it.
Vm::Vm(Engine* engine) : engine_(engine) { frames_.reserve(kMaxFrames + 8); }

// The stack is raw malloc memory without constructors or destructors. Values live below sp_, so
// that part is released by hand before the block is freed.
Vm::~Vm() {
  if (stackMem_) {
    ReleaseRange(stackMem_, sp_);
    std::free(stackMem_);
  }
}

// Takes a half-open range; an empty one does nothing. sp_ is not moved here, so a caller that
// releases the top of the stack must lower sp_ itself, or the same slots would be released again
// while unwinding.
void Vm::ReleaseRange(VARIANT* from, VARIANT* to) {
  for (VARIANT* p = from; p < to; ++p) Release(*p);
}


// Switching a breakpoint on twice keeps one entry, and switching off one that is not set does
// nothing. DebugLine compares the key with Module::key exactly, so it has to come in that same
// form.
void Vm::SetBreakpoint(const std::u16string& moduleKey, int line, bool on) {
  auto it = std::find(breakpoints_.begin(), breakpoints_.end(), std::make_pair(moduleKey, line));
  if (on && it == breakpoints_.end()) breakpoints_.emplace_back(moduleKey, line);
  if (!on && it != breakpoints_.end()) breakpoints_.erase(it);
}

// Gives start values to the locals from index `from` on; the slots are raw stack memory before
// that.
int Vm::InitLocals(Proc* p, VARIANT* base, size_t from) {
  Module* m = p->module;
  for (size_t i = from; i < p->locals.size(); ++i) {
    const LocalInfo& li = p->locals[i];
    if (int e = StartValue(*m, li.vt, li.fixedBounds, li.rec, &base[i], li.fixedLen)) {
      // The caller sets sp_ past the last local and everything below it gets released, so the
      // slots that were not reached need a valid value too. Otherwise the release would act on
      // leftover bits.
      for (size_t j = i + 1; j < p->locals.size(); ++j) InitValue(base[j], VT_VARIANT);
      return e;
    }
  }
  return 0;
}

// ---- slots -------------------------------------------------------------------------


// mode: 0 Let, 1 Set for objects and Let otherwise, 2 Set.
int Vm::StoreSlot(VARIANT& slot, VARTYPE declared, VARIANT& value, int mode) {
  // A reference is resolved to a copy first, so that the slot does not end up pointing into a
  // variable with a shorter life. The value is consumed by the store; callers still release its
  // slot afterwards, on success and on error alike.
  if (value.vt & VT_BYREF) {
    Var copy;
    if (int e = CopyValue(copy, value)) return e;
    Release(value);
    MoveValue(value, copy);
  }
  // From here on the mode is 0 or 2. An object with mode 1 becomes a Set, any other value a Let.
  const bool isObject = value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN;
  if (mode == 1) mode = isObject ? 2 : 0;
  // Set needs an object on the right and a variable that can hold one: Set into a Long variable is
  // a Type mismatch, Set of the number 5 is Object required.
  if (mode == 2) {
    if (!isObject) return kErrObjectRequired;
    if (declared != VT_VARIANT && declared != VT_DISPATCH && declared != VT_UNKNOWN) return kErrTypeMismatch;
  } else if (isObject && declared != VT_DISPATCH && declared != VT_UNKNOWN) {
    // Let with an object assigns the value of its default member, unless the variable itself is
    // declared as an object type. A bare IUnknown has no IDispatch to ask, so DefaultValue gets
    // null for it.
    Var dv;
    if (int e = DefaultValue(value.vt == VT_DISPATCH ? value.pdispVal : nullptr, &dv)) return e;
    MoveValue(value, dv);
  }
  // A slot holding a reference is a ByRef parameter, so the store goes to the caller's variable.
  // The value is converted to the parameter's declared type on the way: 2.5 stored through a Long
  // parameter arrives as 2.
  if (slot.vt & VT_BYREF) {
    if (declared != VT_VARIANT && !(declared & VT_ARRAY) && mode != 2 && value.vt != declared) {
      Var conv;
      if (int e = ConvertTo(value, declared, &conv)) return e;
      MoveValue(value, conv);
    }
    return StoreThroughRef(slot, value);
  }
  // A lock means that a reference into the array's memory is still in use, for example an element
  // passed ByRef. Replacing the array now would free that memory under the reference.
  if ((slot.vt & VT_ARRAY) && slot.parray && slot.parray->cLocks) return kErrArrayLocked;
  // A Variant takes a value of whatever type, an equal type needs no conversion, and a Set has
  // passed its checks above, so the value moves without a copy.
  if (declared == VT_VARIANT || value.vt == declared || mode == 2) {
    MoveValue(slot, value);
    return 0;
  }
  // A declared array takes over another array whole. The one other accepted source is a String for
  // a Byte array.
  if (declared & VT_ARRAY) {
    if (declared == (VT_ARRAY | VT_UI1) && value.vt == VT_BSTR) {  // a String's bytes
      Var bytes;
      if (int e = ConvertTo(value, declared, &bytes)) return e;
      MoveValue(slot, bytes);
      return 0;
    }
    if (!(value.vt & VT_ARRAY)) return kErrTypeMismatch;
    MoveValue(slot, value);
    return 0;
  }
  // Converted into a temporary first, so a failing conversion leaves the variable with its old
  // value.
  Var conv;
  if (int e = ConvertTo(value, declared, &conv)) return e;
  MoveValue(slot, conv);
  return 0;
}

// ---- indexing ----------------------------------------------------------------------

int Vm::IndexValue(VARIANT* target, int argc, VARIANT* out, bool wantRef) {
  // `target` is the indexed value on the stack and its argc arguments lie right above it. They are
  // left in place on success and on error; the caller, or HandleError, releases them.
  const VARIANT& t = Deref(*target);
  VARIANT* args = target + 1;
  SAFEARRAY* sa = nullptr;
  // The array pointer stands in the VARIANT itself, or one step further away when a host passed a
  // typed array reference.
  if ((t.vt & VT_ARRAY) && !(t.vt & VT_BYREF)) {
    sa = t.parray;
  } else if ((t.vt & VT_ARRAY) && (t.vt & VT_BYREF)) {
    sa = *t.pparray;
  }
  if (t.vt & VT_ARRAY) {
    // An array without dimensions yet has no descriptor, so whatever the index, it is out of
    // range.
    if (!sa) return kErrSubscript;
    void* elem;
    if (int e = ArrayElement(sa, args, argc, &elem)) return e;
    // The result points into the array's memory, so the array is locked to keep a ReDim or a new
    // assignment from freeing it. The lock is noted in locks_ and counted in the running frame; it
    // ends at the next Line instruction, in HandleError or in LeaveFrame, whichever comes first.
    if (wantRef) {
      if (FAILED(SafeArrayLock(sa))) return kErrArrayLocked;
      locks_.push_back(sa);
      frames_.back().locks++;
      ArrayRef(sa, elem, out);
      return 0;
    }
    return ArrayLoad(sa, elem, out);
  }
  // Not an array, so the arguments go to the object's default member. A value that is no object
  // cannot be indexed at all, which is reported as Type mismatch instead of Object required.
  IDispatch* d = nullptr;
  if (int e = ObjectOf(t, &d)) return e == kErrObjectRequired ? kErrTypeMismatch : e;
  CallError ce;
  int e = InvokeId(d, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, argc, out, &ce);
  // ObjectOf handed out a counted reference, which ends here whether or not the call succeeded.
  d->Release();
  if (e) {
    // Kept for NoteError, which prefers the object's own description and source over the standard
    // text of the error number.
    pendingText_ = ce.description;
    pendingSource_ = ce.source;
  }
  return e;
}

int Vm::StoreIndexed(VARIANT* target, int argc, VARIANT& value, bool isSet) {
  // The stack holds the target, argc indices and then the value. For an object the indices and the
  // value are passed together, so a(1) = 5 is a property put with two arguments, the value last.
  // Nothing is popped here.
  VARIANT& t = DerefMut(*target);
  VARIANT* args = target + 1;
  if (t.vt & VT_ARRAY) {
    SAFEARRAY* sa = (t.vt & VT_BYREF) ? *t.pparray : t.parray;
    if (!sa) return kErrSubscript;
    void* elem;
    if (int e = ArrayElement(sa, args, argc, &elem)) return e;
    return ArrayStore(sa, elem, value, isSet);
  }
  IDispatch* d = nullptr;
  if (int e = ObjectOf(t, &d)) return e == kErrObjectRequired ? kErrTypeMismatch : e;
  CallError ce;
  int e = InvokeId(d, DISPID_VALUE, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, args, argc + 1, nullptr, &ce);
  d->Release();
  if (e) {
    pendingText_ = ce.description;
    pendingSource_ = ce.source;
  }
  return e;
}

// ---- frames ------------------------------------------------------------------------

namespace {

// Whether the arguments, one for each parameter, can be taken as they stand:
// none Missing, each of its parameter's type, a value of its own for a
// Variant, or a reference for a ByRef parameter. Anything else takes the
// general way in.
inline bool ArgsAsTheyStand(const Proc* p, const VARIANT* args) {
  // The caller has checked that there is exactly one argument for each parameter; the loop indexes
  // both lists together without looking at argc.
  const size_t n = p->params.size();
  for (size_t i = 0; i < n; ++i) {
    const ParamInfo& pi = p->params[i];
    const VARIANT& a = args[i];
    // Missing may call for a default value or raise an error, and it may sit behind a reference,
    // so it is looked for through Deref and left to PlaceArgs.
    if (IsMissing(Deref(a))) return false;
    if (a.vt == pi.vt) continue;
    // A reference passes for a ByRef parameter whatever type it points at. Code that reads such a
    // parameter therefore must not trust its declared type and has to check the tag; StoreSlot
    // converts on the way back.
    if (a.vt & VT_BYREF) {
      if (pi.byVal) return false;
    } else if (pi.vt != VT_VARIANT) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The arguments are the top argc stack slots and become the first locals of the new frame. On
// failure no frame is pushed and what is left of the arguments lies below sp_, where the caller or
// HandleError releases it.
int Vm::EnterProc(Proc* p, int argc, const std::vector<std::u16string>* named, bool entry) {
  if (frames_.size() >= static_cast<size_t>(kMaxFrames)) return kErrOutOfStack;
  const int n = static_cast<int>(p->params.size());
  VARIANT* args = sp_ - argc;
  // The first test covers the whole frame, since locals include the parameters; the second covers
  // the slots PlaceArgs may add above the given arguments. With 1 parameter, 5 locals and 20
  // arguments for a ParamArray, the first needs args + 13 and the second args + 29.
  if (args + p->locals.size() + 8 >= stackLimit_ || sp_ + n + 8 >= stackLimit_) return kErrOutOfStack;
  // The common call skips PlaceArgs: the count is right, no argument is named and no value needs a
  // conversion.
  if (argc == n && !named && p->plainParams && ArgsAsTheyStand(p, args)) return PushFrame(p, args, entry);
  if (int e = PlaceArgs(p, argc, named)) return e;
  return PushFrame(p, args, entry);
}

// Puts the arguments where the parameters want them: named ones at their
// places, a ParamArray gathered, Missing for the omitted, defaults, and
// values converted to the declared types.
int Vm::PlaceArgs(Proc* p, int argc, const std::vector<std::u16string>* named) {
  // Works in three steps: named arguments are put in order, the list is brought to exactly n
  // entries, and then each entry is defaulted or converted. sp_ follows each change of the list,
  // so that an error return leaves a range that can be released as it is.
  const int n = static_cast<int>(p->params.size());
  VARIANT* args = sp_ - argc;
  if (named && !named->empty()) {
    // Put named arguments at their parameters' places; gaps are Missing.
    const int nNamed = static_cast<int>(named->size());
    const int positional = argc - nNamed;
    // With a ParamArray, surplus positional arguments are fine, since they are gathered further
    // down.
    if (positional > n && !p->hasParamArray) return kErrWrongArgCount;
    std::vector<VARIANT> placed(static_cast<size_t>(std::max(n, positional)));
    for (auto& v : placed) SetMissing(v);
    // These are bit copies. `placed` does not own the values; args keeps them until the list is
    // written back, so on an error the originals are released and `placed` is just dropped.
    for (int i = 0; i < positional; ++i) placed[i] = args[i];
    for (int i = 0; i < nNamed; ++i) {
      std::u16string key = FoldName((*named)[i]);
      int at = -1;
      for (int j = 0; j < n; ++j)
        if (p->params[j].key == key && !p->params[j].paramArray) at = j;
      // Refuses a name that no parameter has, one whose parameter was already given by position,
      // and one given twice. The arguments are released here and sp_ lowered with them, so the
      // unwinding that follows does not release them a second time.
      if (at < 0 || at < positional || !IsMissing(placed[at])) {
        ReleaseRange(args, sp_);
        sp_ = args;
        return kErrNamedArgNotFound;
      }
      placed[at] = args[positional + i];
    }
    // Drop trailing Missing entries so the count check below sees what was given.
    size_t used = placed.size();
    while (used > static_cast<size_t>(positional) && IsMissing(placed[used - 1])) --used;
    // For parameters a, b, c and the call f 1, c:=3, placed is {1, Missing, 3} and used is 3: one
    // slot more than the call pushed, which EnterProc's room check has allowed for. For f 1, b:=2
    // the trailing Missing is dropped and used is 2.
    for (size_t i = 0; i < used; ++i) args[i] = placed[i];
    sp_ = args + used;
    argc = static_cast<int>(used);
  }

  if (p->hasParamArray) {
    // The arguments from the ParamArray's place on become one array.
    const int fixed = n - 1;
    // With three parameters, five arguments give fixed 2 and extra 3, two arguments give extra 0,
    // and a single one gives extra -1, which leaves a gap before the array.
    int extra = argc - fixed;
    Var arr;
    if (extra > 0) {
      if (int e = ArrayOfArguments(args + fixed, extra, &arr)) return e;
      sp_ = args + fixed;
    } else {
      SAFEARRAY* sa;
      // The bounds 0 To -1 make an empty array, so a loop from LBound to UBound in the procedure
      // runs zero times instead of failing.
      if (int e = ArrayCreate(VT_VARIANT, BoundList{{0, -1}}, false, &sa)) return e;
      arr.vt = VT_ARRAY | VT_VARIANT;
      arr.parray = sa;
      // Fills the parameters before the array that the call left out, so that the array lands at
      // its own index.
      while (sp_ < args + fixed) {
        SetMissing(*sp_);
        ++sp_;
      }
    }
    // The slot is raw memory or holds leftover bits; it needs a valid tag before MoveValue
    // replaces its content.
    sp_->vt = VT_EMPTY;
    MoveValue(*sp_, arr);
    ++sp_;
    argc = n;
  } else if (argc > n) {
    return kErrWrongArgCount;
  }
  // Arguments omitted at the end are made explicit, so that the loop below sees one entry for each
  // parameter.
  while (argc < n) {
    sp_->vt = VT_ERROR;
    sp_->scode = DISP_E_PARAMNOTFOUND;
    ++sp_;
    ++argc;
  }

  VARIANT* base = args;
  for (int i = 0; i < n; ++i) {
    const ParamInfo& pi = p->params[i];
    VARIANT& a = base[i];
    // A required parameter is an error here. An optional one gets its default, or its type's start
    // value when declared with a type. An optional Variant stays Missing so that the procedure can
    // ask about it, and a reference to a Missing becomes a Missing of its own.
    if (IsMissing(Deref(a))) {
      if (!pi.optional && !pi.paramArray) return kErrArgNotOptional;
      if (pi.hasDefault) {
        if (int e = CopyValue(a, pi.def)) return e;
      } else if (pi.vt != VT_VARIANT) {
        InitValue(a, pi.vt);
      } else if (a.vt & VT_BYREF) {
        SetMissing(a);
      }
      continue;
    }
    if (pi.paramArray) continue;
    if (a.vt == pi.vt) continue;  // a value of the declared type, the callee's own already
    // Besides ByVal parameters this takes in plain values given to ByRef ones: they are
    // temporaries with no caller's variable behind them, so they can be converted in place. A true
    // reference to a ByRef parameter is left alone.
    if (pi.byVal || !(a.vt & VT_BYREF)) {
      Var v;
      if (pi.vt == VT_VARIANT) {
        if (!(a.vt & VT_BYREF)) continue;  // already a value of its own
        if (int e = CopyValue(v, a)) return e;
      } else {
        const VARIANT& src = Deref(a);
        // An object given for a plain typed parameter stands for its default member, and it is
        // that value which gets converted.
        if (src.vt == VT_DISPATCH && pi.vt != VT_DISPATCH) {
          Var dv;
          if (int e = DefaultValue(src.pdispVal, &dv)) return e;
          if (int e = ConvertTo(dv, pi.vt, &v)) return e;
        } else if (int e = ConvertTo(a, pi.vt, &v)) {
          return e;
        }
      }
      // Released only now, because `src` refers to the argument itself or to something reached
      // through it while the new value is being made.
      Release(a);
      MoveValue(a, v);
    }
  }
  return 0;
}

// The procedure's frame over its arguments (one for each parameter at `base`).
[[gnu::always_inline]] inline int Vm::PushFrame(Proc* p, VARIANT* base, bool entry) {
  // The parameters are the first n locals and already have their values, so initialising starts at
  // index n.
  const size_t n = p->params.size(), count = p->locals.size();
  sp_ = base + n;
  for (size_t i = n; i < count; ++i) {
    const LocalInfo& li = p->locals[i];
    // One test for three fields. Each is negative when it does not apply, and the AND is negative
    // only when all three are: -1 & -1 & 20 is 20, so a String * 20 leaves the short loop.
    if ((li.fixedBounds & li.rec.record & li.fixedLen) >= 0) {  // arrays, records, String * n: the general way from here
      if (int e = InitLocals(p, base, i)) {
        // InitLocals has given every remaining slot a valid value, so the whole frame is put below
        // sp_ for the caller to release.
        sp_ = base + count;
        return e;
      }
      break;
    }
    InitValue(base[i], li.vt);
  }
  sp_ = base + count;

  // Built where it stays: a frame assembled aside and copied would be read back
  // in wide pieces just after its narrow fields were written.
  Frame& f = frames_.emplace_back();
  f.proc = p;
  f.module = p->module;
  f.code = p->code.data();
  f.base = base;
  // The bottom of the frame's operands. HandleError cuts the stack back to this point before a
  // handler runs, and an evaluation's result is expected just above it.
  f.stack = sp_;
  f.entry = entry;
  return 0;
}

// Ends the top frame. The result is moved out before the locals are released, because a
// procedure's result is one of its locals; an evaluation leaves its result as an operand instead.
// A procedure without a return slot leaves *result untouched.
void Vm::LeaveFrame(VARIANT* result) {
  Frame& f = frames_.back();
  if (result) {
    if (f.proc->isEval) {
      if (sp_ > f.stack) {
        --sp_;
        MoveValue(*result, *sp_);
      }
    } else if (f.proc->retSlot >= 0) {
      MoveValue(*result, f.base[f.proc->retSlot]);
    }
  }
  // Unlocked first: a frame left by an error mid-statement may still lock an
  // array of its own, which could not be freed while locked.
  for (uint32_t i = 0; i < f.locks; ++i) {
    // The frame's locks are the last entries of the shared list, because the frames above it have
    // already removed theirs.
    SafeArrayUnlock(locks_.back());
    locks_.pop_back();
  }
  ReleaseRange(f.stack, sp_);
  // A borrowed frame runs on the locals of another frame, which still needs them. Just its own
  // operands go away.
  if (f.borrowed) {
    sp_ = f.stack;
  } else {
    ReleaseRange(f.base, f.base + f.proc->locals.size());
    sp_ = f.base;
  }
  // Return points of GoSubs still open when the procedure ends are dropped, or they would appear
  // to belong to the caller.
  gosubs_.resize(gosubs_.size() - f.gosubs);
  frames_.pop_back();
}

// ---- host entry ----------------------------------------------------------------------

int Vm::Call(Proc* p, VARIANT* args, int argc, VARIANT* result) {
  // The stack is allocated on the first call and kept until the Vm goes. stackLimit_ leaves
  // kStackMargin slots beyond it, since the checks are made on entering a procedure and not on
  // every push.
  if (!stackMem_) {
    const size_t total = kStackSlots + kStackMargin;
    stackMem_ = static_cast<VARIANT*>(std::malloc(total * sizeof(VARIANT)));
    if (!stackMem_) return kErrOutOfMemory;
    sp_ = stackMem_;
    stackLimit_ = stackMem_ + kStackSlots;
  }
  // The outermost call starts with a clean state. A nested one, made by the host while a script is
  // running, keeps the stop flags, the countdown and the error of the run around it. steps_ is not
  // reset in either case, so the budget spans calls.
  if (runs_ == 0) {
    stopRequested_ = false;
    stopping_ = false;
    lineHook_ = debug_;
    stopCode_ = 0;
    ticks_ = kTicks;
    err_.Clear();
  }
  placeNoted_ = false;
  if (runs_ >= kMaxNestedRuns || sp_ + argc + 8 >= stackLimit_) {
    // The call fails before a frame exists, so the error is recorded here for the host, with the
    // procedure's own line as its place.
    NoteError(kErrOutOfStack);
    last_ = err_;
    lastPlace_ = ErrorPlace{p->module->name, p->name, p->line};
    return kErrOutOfStack;
  }
  VARIANT* start = sp_;
  for (int i = 0; i < argc; ++i) {
    // Gives the raw slot a valid tag, since the failure path below releases it together with the
    // arguments already copied.
    sp_->vt = VT_EMPTY;
    // A host's reference is passed as it is, so that the script can write to the host's variable.
    // Other values are copied and then belong to the callee; the host keeps its own.
    if (args[i].vt & VT_BYREF) {
      *sp_ = args[i];
    } else if (int e = CopyValue(*sp_, args[i])) {
      ++sp_;
      ReleaseRange(start, sp_);
      sp_ = start;
      return e;
    }
    ++sp_;
  }
  ++runs_;
  // A spent budget ends every later run at once: the guard is for all runs together.
  const bool spent = budget_ && steps_ > budget_;
  if (spent && !stopping_) pendingText_ = u"Instruction budget exhausted";
  // While an outer run is being stopped, or with the budget spent, the procedure is not entered at
  // all and the call reports an interruption.
  int e = stopping_ || spent ? kErrInterrupted : EnterProc(p, argc, nullptr, true);
  // No frame was pushed, so HandleError will not see these arguments; they are released here.
  if (e) {
    ReleaseRange(start, sp_);
    sp_ = start;
    --runs_;
    NoteError(e);
    last_ = err_;
    lastPlace_ = ErrorPlace{p->module->name, p->name, p->line};
    return e;
  }
  Var out;
  // The index of the frame just pushed is the mark where this run ends: Execute returns when that
  // frame has been left.
  e = Execute(frames_.size() - 1, &out);
  --runs_;
  // On failure the caller's result variable is not touched.
  if (e == 0 && result) MoveValue(*result, out);
  if (runs_ == 0) {
    stopping_ = false;
    stopRequested_ = false;
    lineHook_ = debug_;
    // The host's call is over: a line left open by ; or , is shown now, as
    // it stands, so that the host reads everything its call printed.
    engine_->DeliverOpenLine();
  }
  return e;
}

// Runs a compiled expression on the locals of the given frame, as a debugger's watch or a script's
// own evaluation needs. The new frame borrows the other one's base and puts its operands at the
// current top, so no locals are created.
int Vm::RunEval(Proc* p, int frame, VARIANT* result) {
  if (!stackMem_) {
    // No procedure ever ran: nothing but globals to see; a plain call serves.
    return Call(p, nullptr, 0, result);
  }
  // A negative index means that no script frame is active; TopScriptFrame gives -1 in that case.
  if (frame < 0) return Call(p, nullptr, 0, result);
  if (runs_ >= kMaxNestedRuns || sp_ + 64 >= stackLimit_ || frames_.size() >= static_cast<size_t>(kMaxFrames))
    return kErrOutOfStack;
  ++runs_;
  placeNoted_ = false;
  VARIANT* base = frames_[frame].base;
  Frame& f = frames_.emplace_back();
  f.proc = p;
  f.module = p->module;
  f.code = p->code.data();
  f.base = base;
  f.stack = sp_;
  f.entry = true;
  // Without this mark LeaveFrame would release the locals of the frame being looked at and set sp_
  // back to its base.
  f.borrowed = true;
  Var out;
  int e = Execute(frames_.size() - 1, &out);
  --runs_;
  if (e == 0 && result) MoveValue(*result, out);
  return e;
}

// ---- errors --------------------------------------------------------------------------

namespace {
// The statement holding pc: index into stmts, -1 when before the first.
int StmtIndex(const Proc* p, int32_t pc) {
  // stmts must be sorted by pc. With statements starting at 0, 5 and 9, pc 7 and pc 5 both give
  // index 1; a pc before the first start gives -1, which callers treat as the procedure's own
  // line.
  const auto& s = p->stmts;
  auto it = std::upper_bound(s.begin(), s.end(), pc, [](int32_t v, const StmtEntry& e) { return v < e.pc; });
  return static_cast<int>(it - s.begin()) - 1;
}
}  // namespace

// Uses up the pending text and source left by a failed host call or helper. They are cleared so
// that a later error without a text of its own does not report this one's.
void Vm::NoteError(int err) {
  err_.number = err;
  err_.description = pendingText_.empty() ? ErrorDescription(err) : pendingText_;
  err_.source = pendingSource_;
  err_.helpFile.clear();
  err_.helpContext = 0;
  pendingText_.clear();
  pendingSource_.clear();
}

// Handles an error of the running frame: true when Execute must return *ret
// (the error left this run, or the runs are being stopped), false when a
// handler took it and execution goes on.
bool Vm::HandleError(int err, size_t stopAt, int* ret) {
  // While stopping, script handlers are not asked, so On Error cannot keep a stopped script alive.
  if (stopping_) {
    // Code 0 is a normal end of the program: it unwinds in the same way but records no error.
    if (stopCode_ != 0 && !placeNoted_) {
      NoteError(stopCode_);
      Frame& f = frames_.back();
      err_.line = FrameLine(static_cast<int>(frames_.size()) - 1);
      lastPlace_ = ErrorPlace{f.module->name, f.proc->name, err_.line};
      placeNoted_ = true;
    }
    // Unwind everything this run owns; outer runs unwind when control returns to them.
    while (frames_.size() > stopAt) {
      // Read before LeaveFrame removes the frame. The run's own entry frame is the last one left
      // here, so that frames of an outer run stay for its own Execute to unwind.
      const bool entry = frames_.back().entry;
      LeaveFrame(nullptr);
      if (entry) break;
    }
    if (stopCode_ != 0) last_ = err_;
    *ret = stopCode_;
    return true;
  }
  for (;;) {
    Frame& f = frames_.back();
    // pc was advanced when the instruction was fetched, so the failing one is just before it. This
    // relies on VX_SYNC having stored pc before the failure.
    const int32_t failPc = f.pc - 1;
    const int k = StmtIndex(f.proc, failPc);
    // Done once for an error. While it travels up through callers without a handler, the line and
    // the module reported remain those where it arose.
    if (!placeNoted_) {
      NoteError(err);
      int line = k >= 0 ? f.proc->stmts[k].line : f.proc->line;
      err_.line = line;
      lastPlace_ = ErrorPlace{f.module->name, f.proc->name, line};
      placeNoted_ = true;
    }
    // Resume Next (1) catches in any state. GoTo (2) does not catch while its handler is already
    // running: an error inside the handler goes to the caller, or the handler would be entered
    // again and again.
    const bool handles = (f.onError == 1) || (f.onError == 2 && !f.inHandler);
    if (handles && !f.proc->isEval) {
      const auto& stmts = f.proc->stmts;
      const int32_t stmtPc = k >= 0 ? stmts[k].pc : 0;
      // Execution goes on at the statement's recorded end when it has one, otherwise at the start
      // of the next statement, and after the last statement at the final instruction of the code.
      // With statements at 0, 5 and 9 and no recorded ends, a failure at pc 7 goes on at 9.
      int32_t nextPc = k >= 0 && stmts[k].end >= 0 ? stmts[k].end
                       : k + 1 < static_cast<int>(stmts.size()) ? stmts[k + 1].pc
                                                                 : static_cast<int32_t>(f.proc->code.size() - 1);
      // The failed statement's operands are half used and worthless now. They go first, then the
      // locks that protected the references among them.
      ReleaseRange(f.stack, sp_);
      sp_ = f.stack;
      for (uint32_t i = 0; i < f.locks; ++i) {
        SafeArrayUnlock(locks_.back());
        locks_.pop_back();
      }
      f.locks = 0;
      // The error is dealt with, so the next one must note its own place.
      placeNoted_ = false;
      if (f.onError == 1) {
        f.pc = nextPc;
      } else {
        // Both positions are kept because it is known only at the Resume instruction whether the
        // statement is repeated or passed over.
        f.inHandler = true;
        f.errStmtPc = stmtPc;
        f.errNextPc = nextPc;
        f.pc = f.handlerPc;
      }
      return false;
    }
    // Copied before LeaveFrame, after which f no longer refers to a live frame.
    const bool entry = f.entry;
    LeaveFrame(nullptr);
    if (entry || frames_.size() <= stopAt) {
      last_ = err_;
      *ret = err;
      return true;
    }
  }
}

// The first reason wins; later calls change nothing while the runs are ending. lineHook_ makes the
// next Line instruction take its slow branch, where stopping_ is seen, including in outer runs
// that regain control later.
void Vm::Stop(int code, const char16_t* text) {
  if (stopping_) return;
  stopping_ = true;
  lineHook_ = true;
  stopCode_ = code;
  if (code && text) pendingText_ = text;
}

int Vm::Periodic() {
  // Heavy statements charged their work by running the countdown below zero.
  steps_ += static_cast<uint64_t>(kTicks - static_cast<int64_t>(ticks_));
  // The countdown restarts after the steps are counted. Arriving at 0 adds 2048 steps; a heavy
  // statement that pushed it down to -500 adds 2548. A budget of 0 means no limit.
  ticks_ = kTicks;
  if (budget_ && steps_ > budget_) {
    Stop(kErrInterrupted, u"Instruction budget exhausted");
    return kErrInterrupted;
  }
  const uint32_t now = GetTickCount();
  // The subtraction is unsigned and stays right when the millisecond counter wraps: from
  // 0xFFFFFFFB to 5 is 10 ms.
  if (now - lastYield_ >= kYieldMs) {
    // Set before the host gets control, because the host may start a nested run that comes through
    // here itself.
    lastYield_ = now;
    engine_->FireYield();
  }
  // Tested after the yield, so that a stop requested by the host during it takes effect at once.
  if (stopRequested_) {
    Stop(kErrInterrupted, u"Script stopped");
    return kErrInterrupted;
  }
  return 0;
}

// ---- debugging -------------------------------------------------------------------------

std::u16string Vm::CallersLine(int level) const {
  // Level 0 is the running procedure, -1 its caller and so on; positive levels count as 0. A level
  // beyond the outermost frame gives an empty text.
  if (level > 0) level = 0;
  const int idx = static_cast<int>(frames_.size()) - 1 + level;
  if (idx < 0 || idx >= static_cast<int>(frames_.size())) return u"";
  const Frame& f = frames_[idx];
  return u"[" + f.module->name + u"|" + f.proc->name + u"#" + Utf16OfInt(FrameLine(idx)) + u"]";
}

// Evaluations are passed over, so code running inside one finds the procedure whose locals it
// should see.
int Vm::TopScriptFrame() const {
  for (int i = static_cast<int>(frames_.size()) - 1; i >= 0; --i)
    if (!frames_[i].proc->isEval) return i;
  return -1;
}

// The line of the statement a frame is in: the one holding its last instruction
// (frames below the top stand at a call; the top one is synced before calls out).
int Vm::FrameLine(int frame) const {
  const Frame& f = frames_[frame];
  // An evaluation has no source line of its own and reports the line of the frame below it.
  if (f.proc->isEval) return frame > 0 ? FrameLine(frame - 1) : 0;
  const int k = StmtIndex(f.proc, f.pc - 1);
  return k >= 0 ? f.proc->stmts[k].line : f.proc->line;
}

void Vm::DebugLine(Frame& f, int line) {
  bool stop = false;
  const int depth = static_cast<int>(frames_.size());
  // With stepDepth_ 3, Over stops at depth 3 or less, so a called procedure runs through, and Out
  // stops at depth 2 or less. Breakpoints are tested whenever the step mode alone does not stop.
  switch (step_) {
    case StepMode::Into: stop = true; break;
    case StepMode::Over: stop = depth <= stepDepth_; break;
    case StepMode::Out: stop = depth < stepDepth_; break;
    default: break;
  }
  if (!stop && !breakpoints_.empty()) {
    for (const auto& bp : breakpoints_)
      if (bp.second == line && bp.first == f.module->key) stop = true;
  }
  if (!stop || f.proc->isEval) return;
  Pause();
}

// A failed assertion pauses in the debugger; without one, or inside an evaluation, it has no
// effect.
void Vm::AssertFailed() {
  if (debug_ && !frames_.empty() && !frames_.back().proc->isEval) Pause();
}

// Holds the script inside this call, with its frames and locals as they are, while the host keeps
// running through FireYield. The wait ends when paused_ is cleared, debugging is switched off or a
// stop is requested.
void Vm::Pause() {
  const int depth = static_cast<int>(frames_.size());
  // Cleared before OnBreak, so that a step mode the host chooses in answer to the break is not
  // lost.
  step_ = StepMode::None;
  paused_ = true;
  pausedFrame_ = depth - 1;
  engine_->OnBreak(CallersLine(0));
  while (paused_ && debug_ && !stopRequested_) {
    engine_->FireYield();
    // Tested again because the host may have resumed during the yield, in which case the delay
    // would only slow down stepping.
    if (paused_ && debug_ && !stopRequested_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  paused_ = false;
  pausedFrame_ = -1;
}

// ---- operations ----------------------------------------------------------------------------

int Vm::CallNameOp(Instr in, Frame& f) {
  // Finds what the name is bound to and calls, reads or indexes it. The in.a arguments on top are
  // replaced by one result, except for a procedure: there a frame is pushed, and the result
  // appears when its Ret runs.
  const CellRef ref = f.module->cellRefs[in.b];
  Provider* p = ref.Active();
  if (!p && ref.global) p = engine_->LateLookup(ref.global);
  const int argc = in.a;
  VARIANT* args = sp_ - argc;
  if (!p) {
    const std::u16string& name = ref.global ? ref.global->name : std::u16string();
    // A name that finds nothing may be a command the host has switched off, which deserves a
    // different error from an unknown name.
    if (engine_->IsDisabled(FoldName(name))) {
      pendingText_ = u"Command disabled: " + name;
      return kErrDisabledCommand;
    }
    pendingText_ = (ref.explicitVar ? u"Variable not defined: " : u"Sub or Function not defined: ") + name;
    return kErrNotDefined;
  }
  Var result;
  int e = 0;
  switch (p->kind) {
    case Provider::ProcDef:
      // The arguments stay where they are and become the callee's first locals. in.c is the index
      // of the list of argument names, with 0 meaning that none are named.
      return EnterProc(p->proc, argc, in.c ? &f.module->namedLists[in.c] : nullptr, false);
    case Provider::VarDef:
      if (argc == 0) {
        e = CopyValue(result, *p->var);
      } else {
        // Index the variable in place: it stands below its arguments.
        VARIANT ref2;
        RefSlot(*p->var, p->vt, &ref2);
        // Makes room for the variable below its arguments, the layout IndexValue expects: [i, j]
        // becomes [ref, i, j]. The slots are moved as bits, so nothing is copied or released, and
        // memmove is needed because the ranges overlap.
        std::memmove(args + 1, args, sizeof(VARIANT) * static_cast<size_t>(argc));
        *args = ref2;
        ++sp_;
        e = IndexValue(args, argc, &result, false);
      }
      break;
    case Provider::ConstDef:
      // A constant cannot be indexed or called.
      if (argc) return kErrTypeMismatch;
      e = CopyValue(result, p->value);
      break;
    case Provider::ObjectDef:
      if (argc == 0) {
        SetDispatch(result, p->disp.Get());
      } else {
        // The host may drop the registration while the call runs: hold the object.
        ComPtr<IDispatch> obj(p->disp);
        CallError ce;
        e = InvokeId(obj.Get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, argc, &result, &ce);
        if (e) {
          pendingText_ = ce.description;
          pendingSource_ = ce.source;
        }
      }
      break;
    case Provider::MethodDef: {
      if (in.c) return kErrNoNamedArgs;
      ComPtr<IDispatch> obj(p->disp);
      const DISPID id = p->dispid;
      CallError ce;
      e = InvokeId(obj.Get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, argc, &result, &ce);
      if (e) {
        pendingText_ = ce.description;
        pendingSource_ = ce.source;
      }
      break;
    }
  }
  // The arguments are still on the stack and below sp_; HandleError releases them.
  if (e) return e;
  ReleaseRange(args, sp_);
  sp_ = args;
  // After the release the first argument's slot, or a fresh one when there were none, takes the
  // result. It is tagged Empty so that MoveValue does not find leftovers there.
  sp_->vt = VT_EMPTY;
  MoveValue(*sp_, result);
  ++sp_;
  return 0;
}

int Vm::CallMemberOp(Instr in, Frame& f, bool put, bool isSet) {
  // From the bottom the stack holds the object, the arguments and, for an assignment, the value.
  // For o.P(1) = 5, argc is 1 and n is 2, so the object is at sp_ - 3.
  const int argc = in.a;
  const int n = put ? argc + 1 : argc;
  VARIANT* obj = sp_ - n - 1;
  IDispatch* d = nullptr;
  // An object value on the stack is held by its slot until the call is over;
  // one reached through a reference is held here, since the variable may be
  // assigned while the call runs.
  const bool held = obj->vt == VT_DISPATCH && obj->pdispVal;
  if (held) {
    d = obj->pdispVal;
  } else if (int e = ObjectOf(*obj, &d)) {
    return e;
  }
  MemberSite& site = *f.module->sites[in.b];
  const WORD flags = put ? static_cast<WORD>(isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT) : site.flags;
  CallError ce;
  Var result;
  int e = InvokeSite(d, site, flags, obj + 1, n, put ? nullptr : &result, &ce);
  // Only a reference obtained from ObjectOf is given back; the other kind belongs to the stack
  // slot, which is released below once the call is over.
  if (!held) d->Release();
  if (e) {
    pendingText_ = ce.description;
    pendingSource_ = ce.source;
    return e;
  }
  ReleaseRange(obj, sp_);
  sp_ = obj;
  if (!put) {
    sp_->vt = VT_EMPTY;
    MoveValue(*sp_, result);
    ++sp_;
  }
  return 0;
}

int Vm::CallBuiltinOp(Instr in, Frame& f) {
  const BuiltinDef& def = BuiltinById(in.b);
  // Functions without the command flag cannot be switched off, so they skip the name lookup.
  if ((def.flags & kCommand) && engine_->IsDisabled(FoldName(def.name))) {
    pendingText_ = u"Command disabled: " + std::u16string(def.name);
    return kErrDisabledCommand;
  }
  const int argc = in.a;
  VARIANT* args = sp_ - argc;
  // A host's typed reference (a by-reference event argument such as Rsp)
  // reaches the functions as the value it refers to: they read values by type.
  for (int i = 0; i < argc; ++i) {
    const VARIANT& v = Deref(args[i]);
    // Left alone are plain values, references to Variants and arrays, whose consumers follow them
    // on their own. What remains, such as a reference to a Long, is replaced by its value.
    if (!(v.vt & VT_BYREF) || v.vt == (VT_BYREF | VT_VARIANT) || (v.vt & VT_ARRAY)) continue;
    Var value;
    if (int e = CopyValue(value, v)) return e;
    // The copy is complete before the argument is released, since it was read through that
    // argument.
    ReleaseRange(args + i, args + i + 1);
    args[i].vt = VT_EMPTY;
    MoveValue(args[i], value);
  }
  Var result;
  BuiltinCall c;
  c.vm = this;
  c.module = f.module;
  c.args = args;
  c.argc = argc;
  c.result = &result;
  // Lets a failing function leave a text of its own, which NoteError then uses in place of the
  // standard one.
  c.errorText = &pendingText_;
  // The arguments are released only after the function has returned, because it reads them in
  // place on the stack.
  if (int e = def.fn(c)) return e;
  ReleaseRange(args, sp_);
  sp_ = args;
  sp_->vt = VT_EMPTY;
  MoveValue(*sp_, result);
  ++sp_;
  return 0;
}

int Vm::NewOp(const std::u16string& className, VARIANT* out) {
  CallError ce;
  int e = engine_->CreateObject(className, true, out, &ce);
  if (e) {
    pendingText_ = ce.description;
    pendingSource_ = ce.source;
  }
  return e;
}

// Prepares the two hidden loop slots: iter holds the array or the enumerator for the whole loop,
// and pos the next index for an array. Since iter keeps its own hold, assigning to the loop's
// source variable in the body does not pull the collection away.
int Vm::ForEachInit(VARIANT& iter, VARIANT& pos, VARIANT& coll, bool* empty) {
  const VARIANT& c = Deref(coll);
  *empty = false;
  if (c.vt & VT_ARRAY) {
    // CopyValue also resolves a typed array reference; iter must hold the array directly, as
    // iter.parray is read right after.
    if (int e = CopyValue(iter, c)) return e;
    SetI4(pos, 0);
    SAFEARRAY* sa = iter.parray;
    *empty = ArrayElementCount(sa) == 0;
    return 0;
  }
  IDispatch* d = nullptr;
  if (int e = ObjectOf(c, &d)) return e;
  Var r;
  CallError ce;
  int e = InvokeId(d, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, nullptr, 0, &r, &ce);
  d->Release();
  if (e) return e == kErrNoSuchMember ? kErrNoSuchMember : e;
  // An enumerator may come back under either interface tag; a result of another type means the
  // object cannot be enumerated.
  IUnknown* u = (r.vt == VT_UNKNOWN || r.vt == VT_DISPATCH) ? r.punkVal : nullptr;
  IEnumVARIANT* en = nullptr;
  if (!u || FAILED(u->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&en))) || !en) return kErrNoSuchMember;
  Release(iter);
  // QueryInterface returned a counted reference and iter takes it over, so there is no AddRef
  // here. The original in r is released with r.
  iter.vt = VT_UNKNOWN;
  iter.punkVal = en;
  SetI4(pos, -1);
  return 0;
}

int Vm::ForEachNext(VARIANT& iter, VARIANT& pos, VARIANT* out, bool* done) {
  *done = false;
  if (iter.vt & VT_ARRAY) {
    SAFEARRAY* sa = iter.parray;
    // The index is compared unsigned with the element count, so the loop ends at count, for
    // example after indices 0, 1 and 2 of three elements.
    uint64_t i = static_cast<uint64_t>(pos.lVal);
    if (i >= ArrayElementCount(sa)) {
      *done = true;
      return 0;
    }
    pos.lVal++;
    return ArrayLoad(sa, ArrayNth(sa, i), out);
  }
  // A loop whose iterator was never set up ends at once instead of calling through a null pointer.
  if (iter.vt != VT_UNKNOWN || !iter.punkVal) {
    *done = true;
    return 0;
  }
  IEnumVARIANT* en = static_cast<IEnumVARIANT*>(iter.punkVal);
  VARIANT v;
  v.vt = VT_EMPTY;
  ULONG fetched = 0;
  HRESULT hr = en->Next(1, &v, &fetched);
  if (FAILED(hr)) return ErrorFromHresult(hr);
  // One element was asked for, so S_FALSE means that fewer came and the collection is at its end.
  // v is released in case the enumerator put something in it all the same.
  if (fetched == 0 || hr == S_FALSE) {
    Release(v);
    *done = true;
    return 0;
  }
  MoveValue(*out, v);
  return 0;
}

// Print zones are 14 columns wide.
static void NextPrintZone(std::u16string& line) { line.append(14 - line.size() % 14, u' '); }

// Spc(n) writes n blanks; Tab(n) moves to column n (1 the first), on the next
// line when the line is already past it; Tab alone moves to the next zone.
int Vm::PrintPlace(char16_t place, const VARIANT& v, std::u16string& line) {
  if (place == u't' && IsMissing(v)) {
    // A line of 5 characters gets 9 blanks and ends at column 14; one of exactly 14 gets a whole
    // further zone.
    NextPrintZone(line);
    return 0;
  }
  int32_t n;
  if (int e = ToLong(v, &n)) return e;
  if (place == u't') {
    // Columns count from 1, and anything below 1 is taken as 1. Tab(10) gives column 9: a line of
    // 4 characters gets 5 blanks, one of 9 gets none, and one of 12 is printed first, after which
    // 9 blanks start the new line.
    const size_t column = static_cast<size_t>(std::max(n, 1)) - 1;
    if (line.size() > column) {
      engine_->PrintLine(std::move(line), false);
      line.clear();
    }
    n = static_cast<int32_t>(column - line.size());
  }
  if (n <= 0) return 0;
  // Checked before appending, so that Spc with a huge count fails instead of taking the memory.
  // The blanks are then charged as work.
  if (line.size() + static_cast<size_t>(n) > Limits().maxText) return kErrStringSpace;
  ChargeText(static_cast<size_t>(n));
  line.append(static_cast<size_t>(n), u' ');
  return 0;
}

// An item that cannot print leaves the open line as it was.
int Vm::PrintFailed(std::u16string& line, int err) {
  // PrintOp took the open line out of the engine, so it has to be handed back on failure or its
  // text would vanish. Items already formatted before the failing one are in it.
  engine_->PrintLine(std::move(line), true);
  return err;
}

int Vm::PrintOp(Instr in, Frame& f) {
  const int n = in.a;
  VARIANT* items = sp_ - n;
  // Two characters for each item: first the separator that follows it, then its kind, a blank for
  // a plain item, t for Tab and anything else for Spc. Print a, Tab(5); b is described by the
  // three pairs ", ", ";t" and two blanks.
  std::u16string seps(StrView(f.module->consts[in.b]->bstrVal));
  // A Print that ended in ; or , left its line open: this one goes on from there,
  // and its print zones count from the line's real column.
  std::u16string line = engine_->TakePendingPrint();
  for (int i = 0; i < n; ++i) {
    const VARIANT& v = Deref(items[i]);
    const char16_t place = seps[2 * i + 1];
    if (place != u' ') {
      if (int e = PrintPlace(place, v, line)) return PrintFailed(line, e);
    } else if (!IsMissing(v)) {
      std::u16string t;
      switch (v.vt) {
        case VT_NULL: t = u"Null"; break;
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_UI1:
        case VT_DECIMAL: {
          // Numbers print with room for the sign in front and a space after.
          if (int e = ToText(v, &t)) return PrintFailed(line, e);
          if (t.empty() || t[0] != u'-') t = u" " + t;
          t += u' ';
          break;
        }
        default:
          if (int e = ToText(v, &t)) return PrintFailed(line, e);
      }
      line += t;
    }
    if (seps[2 * i] == u',') NextPrintZone(line);
  }
  // The items were formatted straight from their slots, so they are released only after the last
  // one is in the line.
  ReleaseRange(items, sp_);
  sp_ = items;
  // The last separator decides whether the line stays open; a Print without items always ends it.
  const bool open = n > 0 && seps[2 * (n - 1)] != u' ';
  engine_->PrintLine(std::move(line), open);
  return 0;
}

// A field of the record on top (a record value, or a reference to one): its
// value, or a reference to it typed as the field is declared. A referenced
// record stays locked until the statement ends, as an array element does.
int Vm::FieldOp(Instr in, VARIANT& top) {
  const VARIANT& r = Deref(top);
  SAFEARRAY* sa = (r.vt & VT_BYREF) ? ((r.vt & VT_ARRAY) ? *r.pparray : nullptr) : ((r.vt & VT_ARRAY) ? r.parray : nullptr);
  // A record is held as an array of Variants with one element for each field, and in.c is the
  // field's index. An array of another element type or with too few elements is no record of the
  // expected kind.
  if (!sa || ArrayElemType(sa) != VT_VARIANT || in.c >= ArrayElementCount(sa)) return kErrTypeMismatch;
  VARIANT& field = *static_cast<VARIANT*>(ArrayNth(sa, in.c));
  Var out;
  if (in.a == 0) {
    if (int e = CopyValue(out, field)) return e;
  } else {
    // The field reference points into the record's memory, so the lock is entered in the same list
    // as those of IndexValue and ends with them.
    if (FAILED(SafeArrayLock(sa))) return kErrArrayLocked;
    locks_.push_back(sa);
    frames_.back().locks++;
    RefSlot(field, static_cast<VARTYPE>(in.b), &out);
  }
  // The result is complete in `out` before top is released, since top may be what keeps the record
  // alive. It then moves by bits, and the tag of `out` is cleared so that its destructor does not
  // release the value as well.
  Release(top);
  CopyScalar(top, out);
  out.vt = VT_EMPTY;
  return 0;
}

// The value on top stored through the reference below it; both popped.
int Vm::StoreRefOp(Instr in) {
  VARIANT* top = sp_;
  // in.a marks a Set, which accepts just an object. Both operands are popped below whether or not
  // the store worked.
  int err = in.a && !IsObjectType(Deref(top[-1]).vt) ? kErrObjectRequired : StoreThroughRef(top[-2], top[-1]);
  ReleaseRange(top - 2, top);
  sp_ = top - 2;
  return err;
}

// Empty elements of the array referenced on top become fresh records; popped.
int Vm::FillRecordsOp(Instr in, Frame& f) {
  const VARIANT& a = Deref(sp_[-1]);
  // As in IndexValue, the array may stand in the VARIANT itself or behind a typed reference.
  int err = (a.vt & VT_ARRAY) ? FillRecords(*f.module, (a.vt & VT_BYREF) ? *a.pparray : a.parray, in.b) : kErrTypeMismatch;
  ReleaseRange(sp_ - 1, sp_);
  --sp_;
  return err;
}

int Vm::LSetRecordOp(Instr in, Frame& f) {
  // The source record is on top and the target below it; both are popped on success and on error.
  const int err = LSetRecord(*f.module, in.b, Deref(sp_[-1]), in.c, DerefMut(sp_[-2]));
  ReleaseRange(sp_ - 2, sp_);
  sp_ -= 2;
  return err;
}

// Where GoSub comes back to, kept for the frame; bounded, since a label that
// calls itself would otherwise grow the list until memory ran out.
int Vm::PushGoSub(Frame& f, int32_t back) {
  if (gosubs_.size() >= kMaxGoSubs) return kErrOutOfStack;
  // `back` goes to the end of the list shared by the frames, and the frame's count says how many
  // of the last entries are its own.
  gosubs_.push_back(back);
  ++f.gosubs;
  return 0;
}

// On n GoTo/GoSub: n rounds to a whole number; 0 or past the list goes on with
// the next statement; below 0 or above 255 is an invalid call.
int Vm::OnJumpTarget(Instr in, const Instr* table, VARIANT& n, int32_t* target) {
  int32_t k = 0;
  int e = ToLong(Deref(n), &k);
  Release(n);
  if (e) return e;
  if (k < 0 || k > 255) return kErrInvalidCall;
  // The table is the in.a instructions after this one, each carrying a label's position in b: n =
  // 2 picks table[1]. For 0 or a number past the list the caller's preset target stands. The
  // operand has already been released at this point.
  if (k >= 1 && k <= in.a) *target = table[k - 1].b;
  return 0;
}

int Vm::ReDimOp(Instr in) {
  const int n = in.a;
  // The stack holds the array reference and then a lower and an upper bound for each dimension, so
  // two dimensions take five slots. An error in the bounds returns with these still in place for
  // HandleError.
  VARIANT* refv = sp_ - 2 * n - 1;
  BoundList bounds;
  for (int d = 0; d < n; ++d) {
    int32_t lo, hi;
    if (int e = ToLong(refv[1 + 2 * d], &lo)) return e;
    if (int e = ToLong(refv[2 + 2 * d], &hi)) return e;
    // An upper bound one below the lower is allowed and gives an empty dimension, as in 0 To -1;
    // anything lower is an error.
    if (hi < lo - 1) return kErrSubscript;
    bounds.emplace_back(lo, hi);
  }
  VARIANT& ref = *refv;
  int e;
  if ((ref.vt & VT_BYREF) && (ref.vt & VT_ARRAY)) {
    // A host's typed array reference.
    VARIANT tmp;
    // ArrayRedim works on a VARIANT that holds its array directly, so the host's pointer is lent
    // to one. The new pointer is written back when the call has succeeded.
    tmp.vt = static_cast<VARTYPE>(ref.vt & ~VT_BYREF);
    tmp.parray = *ref.pparray;
    e = ArrayRedim(tmp, static_cast<VARTYPE>(tmp.vt & VT_TYPEMASK), bounds, in.c != 0);
    if (!e) *ref.pparray = tmp.parray;
  } else {
    VARIANT& target = DerefMut(ref);
    // Still a reference after following it means a typed scalar of the host, whose storage cannot
    // hold an array.
    if (target.vt & VT_BYREF) return kErrTypeMismatch;
    if (!(target.vt & VT_ARRAY) && target.vt != VT_EMPTY && target.vt != VT_NULL && &target != &ref &&
        target.vt != VT_ERROR) {
      // A Variant that held something else becomes an array.
      Release(target);
    }
    if (!(target.vt & VT_ARRAY) && target.vt != VT_EMPTY && target.vt != VT_ERROR && target.vt != VT_NULL)
      return kErrTypeMismatch;
    // An existing array keeps its element type; the type in the instruction counts only when the
    // array is created here.
    VARTYPE elem = (target.vt & VT_ARRAY) ? static_cast<VARTYPE>(target.vt & VT_TYPEMASK) : static_cast<VARTYPE>(in.b);
    if (!(target.vt & VT_ARRAY)) Release(target);
    e = ArrayRedim(target, elem, bounds, in.c != 0);
  }
  ReleaseRange(refv, sp_);
  sp_ = refv;
  return e;
}

int Vm::RaiseOp(Frame&) {
  // The number to raise is returned as this operation's own error, so a raised error takes the
  // same path through `fail` as a real one. Numbers outside 1 to 65535 raise Invalid procedure
  // call instead.
  --sp_;
  int32_t n = 0;
  int e = ToLong(*sp_, &n);
  Release(*sp_);
  if (e) return e;
  if (n <= 0 || n > 65535) return kErrInvalidCall;
  return n;
}

// ---- the loop --------------------------------------------------------------------------------

namespace {

// One index into a one-dimensional array of plain values (Long, Integer,
// Double, or a Variant holding no resource), read in place. False for anything
// else: the general path decides (and raises the errors).
[[gnu::always_inline]] inline bool ReadElement(const VARIANT& t, const VARIANT& ix, VARIANT* out) {
  // No lock is taken and nothing runs between finding the element and copying it, so the array
  // cannot change in between. Tags, dimension count and data pointer are checked first, and `out`
  // is written only when the result is true.
  if (!(t.vt & VT_ARRAY) || (t.vt & VT_BYREF) || !t.parray || t.parray->cDims != 1 || !t.parray->pvData ||
      (ix.vt != VT_I4 && ix.vt != VT_I2))
    return false;
  const SAFEARRAY* sa = t.parray;
  // Computed in 64 bits, so extreme bounds cannot wrap: index 2147483647 with lower bound -1 gives
  // 2147483648, which the range test rejects.
  const int64_t rel = static_cast<int64_t>(ix.vt == VT_I4 ? ix.lVal : ix.iVal) - sa->rgsabound[0].lLbound;
  if (rel < 0 || rel >= static_cast<int64_t>(sa->rgsabound[0].cElements)) return false;
  const char* elem = static_cast<const char*>(sa->pvData) + rel * sa->cbElements;
  switch (t.vt & VT_TYPEMASK) {
    case VT_I4: PutI4(*out, *reinterpret_cast<const LONG*>(elem)); return true;
    case VT_I2: PutI2(*out, *reinterpret_cast<const SHORT*>(elem)); return true;
    case VT_R8: PutR8(*out, *reinterpret_cast<const double*>(elem)); return true;
    case VT_VARIANT: {
      const VARIANT& e = *reinterpret_cast<const VARIANT*>(elem);
      // A bit copy of a string or an object would give it two owners. References and Decimals are
      // left to the general path as well.
      if (OwnsResource(e.vt) || (e.vt & VT_BYREF) || e.vt == VT_DECIMAL) return false;
      CopyScalar(*out, e);
      return true;
    }
    default: return false;
  }
}

// The fast path of one Long operator (see the opcode list for the four forms),
// one copy per operator and form so that each is straight-line code. Returns 0
// when the result was pushed, kLongStored when it went into its Long local,
// kLongSlow when an operand is not a Long after all (the general handler takes
// over), kLongStoreTop when the result was pushed for the local's own store,
// or the error number (the operands still in place).
constexpr int kLongSlow = -1;
constexpr int kLongStoreTop = -2;
constexpr int kLongStored = -3;

// kForm says where the operands are: 0 both on the stack, 1 the right one is the constant in.b, 2
// the right one is local in.c, 3 local in.c with the constant in.b. kWhich is 0 add, 1 subtract, 2
// multiply, 4 integer division and 5 remainder.
template <int kForm, int kWhich>
[[gnu::always_inline]] inline int LongOp(const Instr in, VARIANT* base, VARIANT*& sp) {
  constexpr int popped = kForm == 0 ? 2 : kForm == 3 ? 0 : 1;
  const VARIANT& x0 = kForm == 3 ? base[in.c] : sp[-popped];
  int32_t y;
  if constexpr (kForm & 1) {
    y = in.b;
  } else {
    const VARIANT& y0 = kForm == 0 ? sp[-1] : base[in.c];
    if (y0.vt != VT_I4) return kLongSlow;
    y = y0.lVal;
  }
  // Both tags are checked before anything changes, so the slow answer leaves the stack just as the
  // general handler expects it.
  if (x0.vt != VT_I4) return kLongSlow;
  const int32_t x = x0.lVal;
  int32_t r;
  if constexpr (kWhich == 0) {
    if (__builtin_add_overflow(x, y, &r)) return kErrOverflow;
  } else if constexpr (kWhich == 1) {
    if (__builtin_sub_overflow(x, y, &r)) return kErrOverflow;
  } else if constexpr (kWhich == 2) {
    if (__builtin_mul_overflow(x, y, &r)) return kErrOverflow;
  } else {
    if (y == 0) return kErrDivByZero;
    if (y == -1) {
      if (kWhich == 4 && x == INT32_MIN) return kErrOverflow;
      r = kWhich == 4 ? -x : 0;
    } else {
      r = kWhich == 4 ? x / y : x % y;
    }
  }
  // in.a == 2 means that the instruction also stores its result. In form 2 in.c already names an
  // operand, so the target is in.b; in form 3 in.c is both operand and target, as in i = i + 1.
  if (in.a == 2) {
    const int storeTo = kForm == 2 ? in.b : in.c;
    if (base[storeTo].vt == VT_I4) {  // stored into a Long local
      PutI4(base[storeTo], r);
      sp -= popped;
      return kLongStored;
    }
  }
  sp -= popped;
  PutI4(*sp, r);
  ++sp;
  // The target is not tagged Long, for instance a ByRef parameter, so the result stays on top and
  // the macro goes on as StoreLocal.
  return in.a == 2 ? kLongStoreTop : 0;
}

}  // namespace

// Runs from the top frame until the frame at index `entry` has been left. Returns 0 with the
// result in *resultSlot, or the error no handler in this run took. Called procedures get frames in
// the same loop, so script recursion does not use up the C++ stack.
int Vm::Execute(size_t entry, VARIANT* resultSlot) {
  WorkMeter meter(&ticks_);
  Frame* f = &frames_.back();
  const Instr* code = f->code;
  int32_t pc = f->pc;
  VARIANT* base = f->base;
  // The stack top lives in a register; every change is written through to
  // sp_ as well (a store is cheap, reloading it after each one is not), so
  // whatever runs from here (a host call, a nested run) sees the true top.
  // Calls that move the stack themselves are followed by a reload.
  VARIANT* sp = sp_;
  int err = 0;

// Stores pc in the frame. It has to come before whatever can fail, call out or ask for the current
// line, since HandleError and FrameLine find the statement through f->pc.
#define VX_SYNC() (f->pc = pc)
// Needed whenever the top frame has changed; the cached code, pc and base would otherwise still be
// those of the old one.
#define VX_RELOAD()         \
  do {                      \
    f = &frames_.back();    \
    code = f->code;         \
    pc = f->pc;             \
    base = f->base;         \
    sp = sp_;               \
  } while (0)
// The top is raised even when the copy fails. The slot is then released with the other operands,
// so PushCopy has to leave a valid value in it on failure too.
#define VX_PUSH(v) (sp_ = sp + 1, PushCopy(*sp++, (v)))
// Stands at backward jumps and calls, so that a loop cannot run without passing it. At jumps it
// comes before pc changes, so an interruption is reported on the line of the jump.
#define VX_TICK()                          \
  do {                                     \
    if (--ticks_ <= 0) {                   \
      VX_SYNC();                           \
      if ((err = Periodic()) != 0) goto fail; \
    }                                      \
  } while (0)

  // Indexed by opcode number, so the entries must follow the order of OpCode exactly. Long
  // operator forms without a fast copy of their own point to op_ArithI4K.
  static void* const kJump[] = {
      &&op_Nop,
      &&op_PushConst,
      &&op_PushInt,
      &&op_PushEmpty,
      &&op_PushNull,
      &&op_PushNothing,
      &&op_PushMissing,
      &&op_Pop,
      &&op_LoadLocal,
      &&op_StoreLocal,
      &&op_SetLocal,
      &&op_RefLocal,
      &&op_LoadAutoNew,
      &&op_LoadMod,
      &&op_StoreMod,
      &&op_SetMod,
      &&op_RefMod,
      &&op_LoadName,
      &&op_StoreName,
      &&op_SetName,
      &&op_RefName,
      &&op_CallName,
      &&op_Add,
      &&op_Sub,
      &&op_Mul,
      &&op_Div,
      &&op_IntDiv,
      &&op_Mod,
      &&op_Pow,
      &&op_Concat,
      &&op_Neg,
      &&op_Not,
      &&op_And,
      &&op_Or,
      &&op_Xor,
      &&op_Eqv,
      &&op_Imp,
      &&op_Eq,
      &&op_Ne,
      &&op_Lt,
      &&op_Gt,
      &&op_Le,
      &&op_Ge,
      &&op_Like,
      &&op_Is,
      &&op_TypeOfIs,
      &&op_Jmp,
      &&op_JmpFalse,
      &&op_JmpTrue,
      &&op_Line,
      &&op_CallProc,
      &&op_CallBuiltin,
      &&op_CallMember,
      &&op_LetMember,
      &&op_SetMember,
      &&op_Index,
      &&op_IndexRef,
      &&op_LetIndexRef,
      &&op_SetIndexRef,
      &&op_RefIndexRef,
      &&op_LetDefault,
      &&op_New,
      &&op_ErrObj,
      &&op_ForInit,
      &&op_ForNext,
      &&op_ForCheck,
      &&op_ForEachInit,
      &&op_ForEachNext,
      &&op_OnErrorResumeNext,
      &&op_OnErrorGoTo,
      &&op_OnErrorGoTo0,
      &&op_OnErrorClear,
      &&op_ResumeSame,
      &&op_ResumeNext,
      &&op_ResumeLabel,
      &&op_RaiseError,
      &&op_ReDim,
      &&op_Erase,
      &&op_Print,
      &&op_Ret,
      &&op_EndProgram,
      &&op_ArithK,
      &&op_LoadLocal2,
      &&op_AddI4, &&op_SubI4, &&op_MulI4, &&op_ArithI4K, &&op_IntDivI4, &&op_ModI4,
      &&op_AddI4K, &&op_SubI4K, &&op_MulI4K, &&op_ArithI4K, &&op_IntDivI4K, &&op_ModI4K,
      &&op_AddI4L, &&op_ArithI4K, &&op_MulI4L, &&op_ArithI4K, &&op_ArithI4K, &&op_ArithI4K,
      &&op_AddI4LK, &&op_SubI4LK, &&op_MulI4LK, &&op_ArithI4K, &&op_IntDivI4LK, &&op_ModI4LK,
      &&op_AppendLocal,
      &&op_IndexLocal,
      &&op_GoSub,
      &&op_Return,
      &&op_OnJump,
      &&op_Field,
      &&op_StoreRef,
      &&op_FillRecords,
      &&op_FitText,
      &&op_LSetRecord,
  };
  // Catches a missing or surplus entry, but not two that are swapped.
  static_assert(sizeof(kJump) / sizeof(kJump[0]) == static_cast<size_t>(OpCode::LSetRecord) + 1);
  // A copy and not a reference, because several handlers rewrite op, a and c and then go on as
  // another instruction; the code itself must stay as compiled.
  Instr in;
  // Hot operations go straight to the next one's code (threaded dispatch); the
  // rest break to the loop, which does the same through the switch.
#define VX_NEXT()                                 \
  do {                                            \
    in = code[pc++];                              \
    goto* kJump[static_cast<int>(in.op)];         \
  } while (0)
  // After a store that ends a statement: the next statement's start is passed
  // over when it has nothing to do (as Line itself would find).
#define VX_NEXT_STMT()                                                          \
  do {                                                                          \
    if (code[pc].op == OpCode::Line && !(f->locks | lineHook_)) ++pc;           \
    VX_NEXT();                                                                  \
  } while (0)
  for (;;) {
    in = code[pc++];
    switch (in.op) {
      case OpCode::Nop:
      op_Nop: break;
      case OpCode::PushConst:
      op_PushConst:
        if ((err = VX_PUSH(*f->module->consts[in.b])) != 0) {
          VX_SYNC();
          goto fail;
        }
        VX_NEXT();
      case OpCode::PushInt:
      op_PushInt:
        // in.a gives the literal's type: 0 Integer, 1 Long, anything else Boolean.
        if (in.a == 0)
          PutI2(*sp, static_cast<SHORT>(in.b));
        else if (in.a == 1)
          PutI4(*sp, in.b);
        else
          PutHalves(*sp, VT_BOOL, static_cast<uint16_t>(in.b ? VARIANT_TRUE : VARIANT_FALSE));
        sp_ = ++sp;
        VX_NEXT();
      case OpCode::PushEmpty:
      op_PushEmpty:
        sp->vt = VT_EMPTY;
        sp->llVal = 0;
        sp_ = ++sp;
        break;
      case OpCode::PushNull:
      op_PushNull:
        sp->vt = VT_NULL;
        sp->llVal = 0;
        sp_ = ++sp;
        break;
      case OpCode::PushNothing:
      op_PushNothing:
        // Nothing is an object value with a null pointer, which keeps it distinct from Empty.
        sp->vt = VT_DISPATCH;
        sp->llVal = 0;
        sp_ = ++sp;
        break;
      case OpCode::PushMissing:
      op_PushMissing:
        sp->llVal = 0;
        sp->vt = VT_ERROR;
        sp->scode = DISP_E_PARAMNOTFOUND;
        sp_ = ++sp;
        break;
      case OpCode::Pop:
      op_Pop:
        sp_ = --sp;
        Release(*sp);
        VX_NEXT();

      // ---- locals ----
      case OpCode::LoadLocal:
      op_LoadLocal: {
        const VARIANT& s = base[in.c];
        // Plain values are copied as bits; references, strings, objects and arrays go through
        // PushCopy, which can fail.
        if (!(s.vt & VT_BYREF) && !OwnsResource(s.vt)) {
          CopyScalar(*sp, s);
          sp_ = ++sp;
          VX_NEXT();
        }
        if ((err = VX_PUSH(s)) != 0) {
          VX_SYNC();
          goto fail;
        }
        VX_NEXT();
      }
      case OpCode::LoadLocal2:
      op_LoadLocal2: {
        // The order matters: in.c is the left operand and has to be pushed first.
        for (const uint16_t slot : {in.c, static_cast<uint16_t>(in.b)}) {
          const VARIANT& s = base[slot];
          if (!(s.vt & VT_BYREF) && !OwnsResource(s.vt)) {
            CopyScalar(*sp, s);
            sp_ = ++sp;
          } else if ((err = VX_PUSH(s)) != 0) {
            VX_SYNC();
            goto fail;
          }
        }
        VX_NEXT();
      }
      case OpCode::ArithK:
      op_ArithK:
        // The constant goes where PushInt would have put it; the operator's own code does the rest.
        if (in.c >> 8)
          PutI4(*sp, in.b);
        else
          PutI2(*sp, static_cast<SHORT>(in.b));
        sp_ = ++sp;
        // The low byte of in.c is the operator and the high byte tells a Long constant from an
        // Integer one. in.a is passed on unchanged and tells the operator whether its operands
        // have declared types.
        in.op = static_cast<OpCode>(in.c & 0xFF);
        goto* kJump[static_cast<int>(in.op)];
      // Each Long operator's own copy of the fast path; the general handler below
      // serves the rest (and the slow cases).
#define VX_LONG_OP(name, form, which)                              \
  op_##name:                                                       \
  switch (const int r = LongOp<form, which>(in, base, sp)) {       \
    case 0: sp_ = sp; VX_NEXT();                                   \
    case kLongStored: sp_ = sp; VX_NEXT_STMT();                    \
    case kLongSlow: goto op_ArithI4K;                              \
    case kLongStoreTop:                                            \
      sp_ = sp;                                                    \
      in.c = static_cast<uint16_t>(form == 2 ? in.b : in.c);       \
      in.op = OpCode::StoreLocal;                                  \
      in.a = 0;                                                    \
      goto op_StoreLocal;                                          \
    default: VX_SYNC(); err = r; goto fail;                        \
  }
      // The macro's numbers are LongOp's form and operator and must agree with the opcode's
      // position in its row of six, since op_ArithI4K works both out from the opcode when it takes
      // over.
      VX_LONG_OP(AddI4, 0, 0)
      VX_LONG_OP(SubI4, 0, 1)
      VX_LONG_OP(MulI4, 0, 2)
      VX_LONG_OP(IntDivI4, 0, 4)
      VX_LONG_OP(ModI4, 0, 5)
      VX_LONG_OP(AddI4K, 1, 0)
      VX_LONG_OP(SubI4K, 1, 1)
      VX_LONG_OP(MulI4K, 1, 2)
      VX_LONG_OP(IntDivI4K, 1, 4)
      VX_LONG_OP(ModI4K, 1, 5)
      VX_LONG_OP(AddI4L, 2, 0)
      VX_LONG_OP(MulI4L, 2, 2)
      VX_LONG_OP(AddI4LK, 3, 0)
      VX_LONG_OP(SubI4LK, 3, 1)
      VX_LONG_OP(MulI4LK, 3, 2)
      VX_LONG_OP(IntDivI4LK, 3, 4)
      VX_LONG_OP(ModI4LK, 3, 5)
#undef VX_LONG_OP
      case OpCode::AddI4:
      case OpCode::SubI4:
      case OpCode::MulI4:
      case OpCode::DivI4Unused:
      case OpCode::IntDivI4:
      case OpCode::ModI4:
      case OpCode::AddI4K:
      case OpCode::SubI4K:
      case OpCode::MulI4K:
      case OpCode::DivI4KUnused:
      case OpCode::IntDivI4K:
      case OpCode::ModI4K:
      case OpCode::AddI4L:
      case OpCode::SubI4LUnused:
      case OpCode::MulI4L:
      case OpCode::DivI4LUnused:
      case OpCode::IntDivI4LUnused:
      case OpCode::ModI4LUnused:
      case OpCode::AddI4LK:
      case OpCode::SubI4LK:
      case OpCode::MulI4LK:
      case OpCode::DivI4LKUnused:
      case OpCode::IntDivI4LK:
      case OpCode::ModI4LK:
      op_ArithI4K: {
        // Declared Longs: no widening, no type dispatch.
        const int rel = static_cast<int>(in.op) - static_cast<int>(OpCode::AddI4);
        const int form = rel / 6, which = rel % 6;  // form: 0 stack, 1 K, 2 L, 3 LK
        const int popped = form == 0 ? 2 : form == 3 ? 0 : 1;  // stack operands
        const int storeTo = form == 2 ? in.b : in.c;
        const VARIANT& x0 = form == 3 ? base[in.c] : popped == 2 ? sp[-2] : sp[-1];
        const VARIANT& y0 = form == 0 ? sp[-1] : base[in.c];
        if (x0.vt == VT_I4 && ((form & 1) || y0.vt == VT_I4)) {
          // In 64 bits no result can wrap, as the largest product is 2 to the power 62. The range
          // test below then decides on Overflow.
          const int64_t x = x0.lVal;
          const int64_t y = (form & 1) ? in.b : y0.lVal;
          int64_t r;
          switch (which) {
            case 0: r = x + y; break;
            case 1: r = x - y; break;
            case 2: r = x * y; break;
            default:
              if (y == 0) {
                VX_SYNC();
                err = kErrDivByZero;
                goto fail;
              }
              if (y == -1)
                r = which == 4 ? -x : 0;
              else
                r = which == 4 ? static_cast<int32_t>(x) / static_cast<int32_t>(y)
                               : static_cast<int32_t>(x) % static_cast<int32_t>(y);
          }
          if (r < INT32_MIN || r > INT32_MAX) {
            VX_SYNC();
            err = kErrOverflow;
            goto fail;
          }
          if (in.a == 2 && base[storeTo].vt == VT_I4) {  // and stored into a Long local
            PutI4(base[storeTo], static_cast<LONG>(r));
            sp_ = (sp -= popped);
            VX_NEXT();
          }
          // The result takes the place of the operands.
          sp -= popped;
          PutI4(*sp, static_cast<LONG>(r));
          sp_ = ++sp;
          if (in.a == 2) {
            in.c = static_cast<uint16_t>(storeTo);
            goto storeI4Result;
          }
          VX_NEXT();
        }
        // Not Longs after all (a ByRef argument ...): the operands on the stack, the general operator.
        if (form >= 2) {
          // Brings both operands onto the stack in order. In form 2 the left one is already there
          // and the local goes above it; in form 3 the local is the left operand, and the constant
          // follows it below.
          VX_SYNC();
          err = VX_PUSH(base[in.c]);
          if (err) goto fail;
        }
        if (form & 1) {
          PutI4(*sp, in.b);
          sp_ = ++sp;
        }
        if (in.a == 2) {
          {
            Var r;
            VX_SYNC();
            // The cast relies on BinOp having the same order as the opcodes from Add on. The
            // operands count as typed, so a result out of range is Overflow and does not widen.
            if ((err = Arith(static_cast<BinOp>(which), sp[-2], sp[-1], &r, true)) != 0) goto fail;
            Release(sp[-1]);
            sp_ = --sp;
            MoveValue(sp[-1], r);
          }
          in.c = static_cast<uint16_t>(storeTo);
        storeI4Result:
          // The result is on top: the local's own store (a ByRef argument of the caller ...).
          in.op = OpCode::StoreLocal;
          in.a = 0;
          goto op_StoreLocal;
        }
        // Without a store the plain operator finishes the work. in.a = 1 tells it that both
        // operands have declared types.
        in.op = static_cast<OpCode>(static_cast<int>(OpCode::Add) + which);
        in.a = 1;
        goto* kJump[static_cast<int>(in.op)];
      }
      case OpCode::IndexLocal:
      op_IndexLocal: {
        // a(i) with both locals: the element read without the two loads.
        VARIANT r;
        if (ReadElement(Deref(base[in.c]), base[in.b], &r)) {
          CopyScalar(*sp, r);
          sp_ = ++sp;
          VX_NEXT();
        }
        // The array goes onto the stack as a reference, so that reading one element does not copy
        // the whole array. From here the instruction is an ordinary IndexRef with one argument.
        RefSlot(base[in.c], f->proc->locals[in.c].vt, sp);
        sp_ = ++sp;
        VX_SYNC();
        if ((err = VX_PUSH(base[in.b])) != 0) goto fail;
        in.op = OpCode::IndexRef;
        in.a = 1;
        goto op_IndexRef;
      }
      case OpCode::AppendLocal:
      op_AppendLocal: {
        // Does s = s & v by growing the string in the local, so building a text piece by piece
        // does not copy it twice at each step.
        VARIANT& slot = base[in.c];
        VARIANT& v = sp[-1];
        VX_SYNC();
        // Whole characters only: a String of an odd number of bytes (ChrB ...) joins byte by byte in Concat.
        UINT had, add;
        if (slot.vt == VT_BSTR && v.vt == VT_BSTR &&
            ((had = SysStringByteLen(slot.bstrVal)) | (add = SysStringByteLen(v.bstrVal))) % 2 == 0) {
          had /= 2;
          add /= 2;
          const size_t total = static_cast<size_t>(had) + add;
          if (total > Limits().maxText) {
            err = kErrStringSpace;
            goto fail;
          }
          ChargeText(total);  // as much as a copy would have cost: the budget does not change
          if (add) {
            // Given its own text as the source, the BSTR is resized with its content kept, and the
            // addition is then written after it. For "ab" and "cde" had is 2, add is 3, and three
            // characters go to offset 2.
            if (!SysReAllocStringLen(&slot.bstrVal, slot.bstrVal, static_cast<UINT>(total))) {
              err = kErrOutOfMemory;
              goto fail;
            }
            std::memcpy(slot.bstrVal + had, v.bstrVal, add * sizeof(char16_t));
          }
        } else {
          // A ByRef argument, a Null ...: the ordinary & and store.
          Var r;
          if ((err = Concat(slot, v, &r)) != 0) goto fail;
          if ((err = StoreSlot(slot, f->proc->locals[in.c].vt, r, 0)) != 0) goto fail;
        }
        Release(v);
        sp_ = --sp;
        VX_NEXT();
      }
      case OpCode::StoreLocal:
      op_StoreLocal:
      case OpCode::SetLocal:
      op_SetLocal: {
        sp_ = --sp;
        VARIANT& slot = base[in.c];
        VARIANT& v = *sp;
        if (in.op == OpCode::StoreLocal && v.vt == slot.vt && !OwnsResource(v.vt) && !(v.vt & VT_BYREF)) {
          CopyScalar(slot, v);  // same plain scalar type: a bit copy
          VX_NEXT_STMT();
        }
        VX_SYNC();
        // For StoreLocal in.a is StoreSlot's mode, 0 or 1; SetLocal uses 2.
        err = StoreSlot(slot, f->proc->locals[in.c].vt, v, in.op == OpCode::SetLocal ? 2 : in.a);
        Release(v);
        if (err) goto fail;
        VX_NEXT();
      }
      case OpCode::RefLocal:
      op_RefLocal:
        // The reference carries the declared type, so that a store through it can convert to that
        // type.
        RefSlot(base[in.c], f->proc->locals[in.c].vt, sp);
        sp_ = ++sp;
        VX_NEXT();
      case OpCode::LoadAutoNew:
      op_LoadAutoNew: {
        // A variable declared As New gets its object on first use, and a new one when it is used
        // again after being set to Nothing. in.a tells a local (0) from a module variable.
        VARIANT& slot = in.a == 0 ? base[in.c] : f->module->vars[in.c];
        VARIANT& t = DerefMut(slot);
        VX_SYNC();
        if ((t.vt == VT_DISPATCH && !t.pdispVal) || t.vt == VT_EMPTY) {
          Var obj;
          if ((err = NewOp(std::u16string(StrView(f->module->consts[in.b]->bstrVal)), &obj)) != 0) goto fail;
          MoveValue(t, obj);
        }
        if ((err = VX_PUSH(t)) != 0) goto fail;
        break;
      }

      // ---- module variables ----
      case OpCode::LoadMod:
      op_LoadMod:
        if ((err = VX_PUSH(f->module->vars[in.c])) != 0) {
          VX_SYNC();
          goto fail;
        }
        break;
      case OpCode::StoreMod:
      op_StoreMod:
      case OpCode::SetMod:
      op_SetMod: {
        sp_ = --sp;
        VX_SYNC();
        err = StoreSlot(f->module->vars[in.c], f->module->varInfo[in.c].vt, *sp, in.op == OpCode::SetMod ? 2 : in.a);
        Release(*sp);
        if (err) goto fail;
        break;
      }
      case OpCode::RefMod:
      op_RefMod:
        RefSlot(f->module->vars[in.c], f->module->varInfo[in.c].vt, sp);
        sp_ = ++sp;
        break;

      // ---- names ----
      case OpCode::LoadName:
      op_LoadName:
      case OpCode::RefName:
      op_RefName: {
        const CellRef ref = f->module->cellRefs[in.b];
        Provider* p = ref.Active();
        // A variable is pushed directly. Anything else goes through CallNameOp without arguments,
        // so a bare function name calls the function, also where a reference was asked for.
        if (p && p->kind == Provider::VarDef) {
          if (in.op == OpCode::RefName) {
            RefSlot(*p->var, p->vt, sp);
            sp_ = ++sp;
          } else if ((err = VX_PUSH(*p->var)) != 0) {
            VX_SYNC();
            goto fail;
          }
          break;
        }
        VX_SYNC();
        Instr call = in;
        call.a = 0;
        call.c = 0;
        if ((err = CallNameOp(call, *f), sp = sp_, err) != 0) goto fail;
        // A different top frame means that the name was a procedure, which now has to run; its
        // result is pushed when it returns. For other names the result is already on the stack.
        if (&frames_.back() != f) {
          VX_RELOAD();
          VX_TICK();
        }
        break;
      }
      case OpCode::StoreName:
      op_StoreName:
      case OpCode::SetName:
      op_SetName: {
        const CellRef ref = f->module->cellRefs[in.b];  // a copy: a nested run may add to the list
        Provider* p = ref.Active();
        if (!p && ref.global) p = engine_->LateLookup(ref.global);
        VX_SYNC();
        sp_ = --sp;
        if (p && p->kind == Provider::VarDef) {
          // A name bound to a variable follows the same store rules as a local. A host member gets
          // a property put instead, and other bindings are refused.
          err = StoreSlot(*p->var, p->vt, *sp, in.op == OpCode::SetName ? 2 : in.a);
        } else if (p && p->kind == Provider::MethodDef) {
          CallError ce;
          const bool isSet = in.op == OpCode::SetName;
          ComPtr<IDispatch> obj(p->disp);
          err = InvokeId(obj.Get(), p->dispid, isSet ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, sp, 1,
                         nullptr, &ce);
          if (err) {
            pendingText_ = ce.description;
            pendingSource_ = ce.source;
          }
        } else if (p && p->kind == Provider::ConstDef) {
          err = kErrTypeMismatch;
          pendingText_ = u"Assignment to constant not permitted";
        } else {
          err = kErrNotDefined;
          pendingText_ = u"Variable not defined: " + (ref.global ? ref.global->name : std::u16string());
        }
        Release(*sp);
        if (err) goto fail;
        break;
      }
      case OpCode::CallName:
      op_CallName:
        VX_SYNC();
        // sp is reloaded inside the condition, so that it is right on the error path too.
        if ((err = CallNameOp(in, *f), sp = sp_, err) != 0) goto fail;
        if (&frames_.back() != f) {
          VX_RELOAD();
          VX_TICK();
        }
        break;

      // ---- operators ----
      case OpCode::Add:
      op_Add:
      case OpCode::Sub:
      op_Sub:
      case OpCode::Mul:
      op_Mul:
      case OpCode::IntDiv:
      op_IntDiv:
      case OpCode::Mod:
      op_Mod: {
        // Integers (Integer and Long in any mix) and Doubles without the general path.
        VARIANT& a = sp[-2];
        VARIANT& b = sp[-1];
        // 2 stands for Long, 1 for Integer and 0 for another type.
        const int ka = a.vt == VT_I4 ? 2 : a.vt == VT_I2 ? 1 : 0;
        const int kb = b.vt == VT_I4 ? 2 : b.vt == VT_I2 ? 1 : 0;
        if (ka && kb) {
          const int64_t x = ka == 2 ? a.lVal : a.iVal;
          const int64_t y = kb == 2 ? b.lVal : b.iVal;
          int64_t r;
          switch (in.op) {
            case OpCode::Add: r = x + y; break;
            case OpCode::Sub: r = x - y; break;
            case OpCode::Mul: r = x * y; break;
            default:
              if (y == 0) {
                VX_SYNC();
                err = kErrDivByZero;
                goto fail;
              }
              // Integer and Long operands: a 32-bit division (much cheaper than a 64-bit one).
              if (y == -1)
                r = in.op == OpCode::IntDiv ? -x : 0;
              else
                r = in.op == OpCode::IntDiv ? static_cast<int32_t>(x) / static_cast<int32_t>(y)
                                            : static_cast<int32_t>(x) % static_cast<int32_t>(y);
          }
          // Two Integers give an Integer if the result fits. 300 * 200 is 60000: Overflow when
          // both are typed, otherwise it goes on as a Long below.
          if (ka == 1 && kb == 1) {
            if (r >= INT16_MIN && r <= INT16_MAX) {
              PutI2(a, static_cast<SHORT>(r));
              sp_ = --sp;
              VX_NEXT();
            }
            if (in.a) {  // typed operands: no wider result
              VX_SYNC();
              err = kErrOverflow;
              goto fail;
            }
          }
          // A result beyond Long, as well as an operand pair not handled here, falls through to
          // Arith, which widens it or reports Overflow. The operands have not been changed by
          // then.
          if (r >= INT32_MIN && r <= INT32_MAX) {
            PutI4(a, static_cast<LONG>(r));
            sp_ = --sp;
            VX_NEXT();
          }
        } else if ((a.vt == VT_R8 || ka) && (b.vt == VT_R8 || kb) && in.op <= OpCode::Mul) {
          const double x = a.vt == VT_R8 ? a.dblVal : ka == 2 ? a.lVal : a.iVal;
          const double y = b.vt == VT_R8 ? b.dblVal : kb == 2 ? b.lVal : b.iVal;
          const double r = in.op == OpCode::Add ? x + y : in.op == OpCode::Sub ? x - y : x * y;
          // An infinite result is not stored here; Arith runs again on the same operands and
          // decides on the error.
          if (std::isfinite(r)) {
            PutR8(a, r);
            sp_ = --sp;
            VX_NEXT();
          }
        }
        [[fallthrough]];
      }
      case OpCode::Div:
      op_Div:
      case OpCode::Pow:
      op_Pow: {
        static const BinOp kMap[] = {BinOp::Add, BinOp::Sub, BinOp::Mul, BinOp::Div, BinOp::IntDiv, BinOp::Mod, BinOp::Pow};
        // The table must follow the opcodes from Add to Pow, since the distance from Add is the
        // index.
        const BinOp op = kMap[static_cast<int>(in.op) - static_cast<int>(OpCode::Add)];
        Var r;
        VX_SYNC();
        err = Arith(op, sp[-2], sp[-1], &r, in.a != 0);
        if (err) goto fail;
        // The operands are released only after success; on an error they stay below sp_ for
        // HandleError. The result then takes the left operand's slot.
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::Concat:
      op_Concat: {
        Var r;
        VX_SYNC();
        if ((err = Concat(sp[-2], sp[-1], &r)) != 0) goto fail;
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::And:
      op_And:
      case OpCode::Or:
      op_Or:
      case OpCode::Xor:
      op_Xor:
      case OpCode::Eqv:
      op_Eqv:
      case OpCode::Imp:
      op_Imp: {
        static const BinOp kMap[] = {BinOp::And, BinOp::Or, BinOp::Xor, BinOp::Eqv, BinOp::Imp};
        Var r;
        VX_SYNC();
        if ((err = Logical(kMap[static_cast<int>(in.op) - static_cast<int>(OpCode::And)], sp[-2], sp[-1], &r)) != 0)
          goto fail;
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::Neg:
      op_Neg:
      case OpCode::Not:
      op_Not: {
        Var r;
        VX_SYNC();
        if ((err = in.op == OpCode::Neg ? Negate(sp[-1], &r, in.a != 0) : Not(sp[-1], &r)) != 0) goto fail;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::Eq:
      op_Eq:
      case OpCode::Ne:
      op_Ne:
      case OpCode::Lt:
      op_Lt:
      case OpCode::Gt:
      op_Gt:
      case OpCode::Le:
      op_Le:
      case OpCode::Ge:
      op_Ge: {
        // in.c is a local's index plus one, so that 0 can mean that both operands are already on
        // the stack.
        if (in.c) {
          // The right operand is local c - 1, loaded here.
          const VARIANT& l = base[in.c - 1];
          if (!(l.vt & VT_BYREF) && !OwnsResource(l.vt)) {
            CopyScalar(*sp, l);
            sp_ = ++sp;
          } else if ((err = VX_PUSH(l)) != 0) {
            VX_SYNC();
            goto fail;
          }
        }
        static const BinOp kMap[] = {BinOp::Eq, BinOp::Ne, BinOp::Lt, BinOp::Gt, BinOp::Le, BinOp::Ge};
        const BinOp op = kMap[static_cast<int>(in.op) - static_cast<int>(OpCode::Eq)];
        VARIANT& a = sp[-2];
        VARIANT& b = sp[-1];
        const bool na = a.vt == VT_I4 || a.vt == VT_I2 || a.vt == VT_R8;
        const bool nb = b.vt == VT_I4 || b.vt == VT_I2 || b.vt == VT_R8;
        if (na && nb) {
          bool r;
          if (a.vt == VT_I4 && b.vt == VT_I4) {  // two Longs: no conversion to compare them
            const int32_t x = a.lVal, y = b.lVal;
            r = op == BinOp::Eq ? x == y : op == BinOp::Ne ? x != y : op == BinOp::Lt ? x < y
                : op == BinOp::Gt ? x > y : op == BinOp::Le ? x <= y : x >= y;
          } else {
            // Integers and Longs convert to Double exactly, so mixed numeric types compare without
            // loss.
            const double x = a.vt == VT_I4 ? a.lVal : a.vt == VT_I2 ? a.iVal : a.dblVal;
            const double y = b.vt == VT_I4 ? b.lVal : b.vt == VT_I2 ? b.iVal : b.dblVal;
            r = op == BinOp::Eq ? x == y : op == BinOp::Ne ? x != y : op == BinOp::Lt ? x < y
                : op == BinOp::Gt ? x > y : op == BinOp::Le ? x <= y : x >= y;
          }
          // Looks at the following instruction: a comparison used as a condition consumes the jump
          // as well. Both operands are plain numbers, so dropping them needs no release.
          const Instr& next = code[pc];
          if (next.op == OpCode::JmpFalse || next.op == OpCode::JmpTrue) {
            // A condition: jump on it at once instead of pushing a Boolean.
            sp_ = (sp -= 2);
            ++pc;
            // The jump is taken when the result is what it waits for: True for JmpTrue, False for
            // JmpFalse.
            if (r == (next.op == OpCode::JmpTrue)) {
              if (next.b < pc) VX_TICK();
              pc = next.b;
            }
            VX_NEXT_STMT();
          }
          a.vt = VT_BOOL;
          a.boolVal = r ? VARIANT_TRUE : VARIANT_FALSE;
          sp_ = --sp;
          VX_NEXT();
        }
        Var r;
        VX_SYNC();
        // in.a holds the CompareOperands bits, which tell Compare which sides are Variants and
        // thus how a number and a string compare.
        if ((err = Compare(op, a, b, f->module->compareText, &r, in.a)) != 0) goto fail;
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::Like:
      op_Like: {
        Var r;
        VX_SYNC();
        if ((err = Like(sp[-2], sp[-1], f->module->compareText, &r)) != 0) goto fail;
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::Is:
      op_Is: {
        Var r;
        VX_SYNC();
        if ((err = Is(sp[-2], sp[-1], &r)) != 0) goto fail;
        Release(sp[-1]);
        sp_ = --sp;
        MoveValue(sp[-1], r);
        break;
      }
      case OpCode::TypeOfIs:
      op_TypeOfIs: {
        VX_SYNC();
        IDispatch* d = nullptr;
        const VARIANT& v = Deref(sp[-1]);
        bool r = false;
        // Nothing is of no type, so the answer is False and not an error.
        if (v.vt == VT_DISPATCH && !v.pdispVal) {
          r = false;
        } else {
          if ((err = ObjectOf(v, &d)) != 0) goto fail;
          r = engine_->TypeIs(d, std::u16string(StrView(f->module->consts[in.b]->bstrVal)));
          d->Release();
        }
        SetBool(sp[-1], r);
        break;
      }

      // ---- control ----
      case OpCode::Jmp:
      op_Jmp:
        // pc already stands after this instruction, so a jump to itself counts as backward and is
        // checked too.
        if (in.b < pc) VX_TICK();
        pc = in.b;
        if (code[pc].op == OpCode::Line && !(f->locks | lineHook_)) ++pc;  // nothing for the statement start to do
        VX_NEXT();
      case OpCode::JmpFalse:
      op_JmpFalse:
      case OpCode::JmpTrue:
      op_JmpTrue: {
        sp_ = --sp;
        bool t;
        const VARIANT& v = *sp;
        // A Boolean owns nothing and is read directly. Other types go through Truth, where Null
        // counts as False, so JmpFalse jumps on it.
        if (v.vt == VT_BOOL) {
          t = v.boolVal != 0;
        } else {
          VX_SYNC();
          err = Truth(v, &t);
          Release(*sp);
          if (err) goto fail;
        }
        if (t == (in.op == OpCode::JmpTrue)) {
          if (in.b < pc) VX_TICK();
          pc = in.b;
        }
        VX_NEXT_STMT();
      }
      case OpCode::Line:
      op_Line:
        // A statement starts: arrays locked for the last one's by-reference
        // arguments are free again; the debugger and a stop get their chance.
        if (f->locks | lineHook_) {
          for (uint32_t i = 0; i < f->locks; ++i) {
            SafeArrayUnlock(locks_.back());
            locks_.pop_back();
          }
          f->locks = 0;
          if (debug_) {
            VX_SYNC();
            DebugLine(*f, in.b);
            // The host may have asked for a stop while the script was paused in DebugLine; acting
            // on it here keeps the next statement from running.
            if (stopRequested_) Stop(kErrInterrupted, u"Script stopped");
          }
          if (stopping_) {
            VX_SYNC();
            // The code may be 0 after an End. HandleError looks at stopping_ first, so the 0 is
            // not taken for a missing error.
            err = stopCode_;
            goto fail;
          }
        }
        VX_NEXT();

      // ---- calls ----
      case OpCode::CallProc:
      op_CallProc:
        VX_SYNC();
        if ((err = EnterProc(f->module->procs[in.b].get(), in.a, in.c ? &f->module->namedLists[in.c] : nullptr,
                             false)) != 0)
          goto fail;
        // From here the callee's code runs. The caller's pc was synced before the call and already
        // points after it, which is where Ret goes on.
        VX_RELOAD();
        VX_TICK();
        VX_NEXT_STMT();  // the procedure's first statement
      case OpCode::CallBuiltin:
      op_CallBuiltin:
        VX_SYNC();
        if ((err = CallBuiltinOp(in, *f), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::CallMember:
      op_CallMember:
        VX_SYNC();
        if ((err = CallMemberOp(in, *f, false, false), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::LetMember:
      op_LetMember:
      case OpCode::SetMember:
      op_SetMember:
        VX_SYNC();
        if ((err = CallMemberOp(in, *f, true, in.op == OpCode::SetMember), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::Index:
      op_Index:
      case OpCode::IndexRef:
      op_IndexRef:
      case OpCode::RefIndexRef:
      op_RefIndexRef: {
        VARIANT* target = sp - in.a - 1;
        // RefIndexRef is excluded because it needs the element's address and a lock, not its
        // value.
        if (in.a == 1 && in.op != OpCode::RefIndexRef) {
          // One index into a one-dimensional array of plain values: read it in place.
          VARIANT r;
          if (ReadElement(Deref(*target), sp[-1], &r)) {
            // The element was copied out first, since the target on the stack may be what holds
            // the array. The index is a plain number and needs no release.
            Release(*target);
            CopyScalar(*target, r);
            sp_ = --sp;
            VX_NEXT();
          }
        }
        Var r;
        VX_SYNC();
        if ((err = IndexValue(target, in.a, &r, in.op == OpCode::RefIndexRef)) != 0) goto fail;
        ReleaseRange(target, sp);
        sp_ = sp = target;
        // A reference is moved bit for bit, and the tag of r is cleared so that its destructor
        // leaves it alone.
        if (in.op == OpCode::RefIndexRef && (r.vt & VT_BYREF)) {
          *sp = r;
          r.vt = VT_EMPTY;
        } else {
          sp->vt = VT_EMPTY;
          MoveValue(*sp, r);
        }
        sp_ = ++sp;
        break;
      }
      case OpCode::LetIndexRef:
      op_LetIndexRef:
      case OpCode::SetIndexRef:
      op_SetIndexRef:
      case OpCode::LetDefault:
      op_LetDefault: {
        // Under the top lie the value, then in.a indices, then the target.
        VARIANT* target = sp - in.a - 2;
        if (in.a == 1 && in.op == OpCode::LetIndexRef) {
          // One index into a one-dimensional array, a value of the element's own plain type.
          VARIANT& t = DerefMut(*target);
          const VARIANT& ix = sp[-2];
          const VARIANT& val = sp[-1];
          if ((t.vt & VT_ARRAY) && !(t.vt & VT_BYREF) && t.parray && t.parray->cDims == 1 && t.parray->pvData &&
              (ix.vt == VT_I4 || ix.vt == VT_I2)) {
            SAFEARRAY* sa = t.parray;
            const int64_t rel = static_cast<int64_t>(ix.vt == VT_I4 ? ix.lVal : ix.iVal) - sa->rgsabound[0].lLbound;
            if (rel >= 0 && rel < static_cast<int64_t>(sa->rgsabound[0].cElements)) {
              char* elem = static_cast<char*>(sa->pvData) + rel * sa->cbElements;
              bool done = true;
              const VARTYPE et = t.vt & VT_TYPEMASK;
              if (et == VT_I4 && val.vt == VT_I4) {
                *reinterpret_cast<LONG*>(elem) = val.lVal;
              } else if (et == VT_R8 && val.vt == VT_R8) {
                *reinterpret_cast<double*>(elem) = val.dblVal;
              } else if (et == VT_I2 && val.vt == VT_I2) {
                *reinterpret_cast<SHORT*>(elem) = val.iVal;
              } else if (et == VT_VARIANT && !OwnsResource(val.vt) && !(val.vt & VT_BYREF) && val.vt != VT_DECIMAL &&
                         !(reinterpret_cast<VARIANT*>(elem)->vt & VT_BYREF)) {  // not a ParamArray's argument
                VARIANT& e = *reinterpret_cast<VARIANT*>(elem);
                // The old element may own a string or an object, which goes before the new bits
                // overwrite it.
                Release(e);
                e = val;
              } else {
                done = false;
              }
              if (done) {
                // The index and the value own nothing on this path, so just the target needs a
                // release before the three slots are dropped.
                Release(*target);
                sp_ = sp = target;
                VX_NEXT_STMT();
              }
            }
          }
        }
        // LetDefault serves both kinds of assignment and marks a Set in in.c; the indexed stores
        // have an opcode for each.
        const bool isSet = in.op == OpCode::SetIndexRef || (in.op == OpCode::LetDefault && in.c != 0);
        VX_SYNC();
        err = StoreIndexed(target, in.a, sp[-1], isSet);
        ReleaseRange(target, sp);
        sp_ = sp = target;
        if (err) goto fail;
        break;
      }

      // ---- objects ----
      case OpCode::New:
      op_New: {
        VX_SYNC();
        Var obj;
        if ((err = NewOp(std::u16string(StrView(f->module->consts[in.b]->bstrVal)), &obj)) != 0) goto fail;
        sp->vt = VT_EMPTY;
        MoveValue(*sp, obj);
        sp_ = ++sp;
        break;
      }
      case OpCode::ErrObj:
      op_ErrObj:
        sp->vt = VT_EMPTY;
        SetDispatch(*sp, engine_->ErrObject());
        sp_ = ++sp;
        break;

      // ---- loops ----
      case OpCode::ForNext:
      op_ForNext: {
        // A Long counter, limit and step: the whole step here.
        VARIANT& c = base[in.c];
        // The instruction after this one is not executed: its b names the local with the limit,
        // and the step is in the next local. Each way out has to step over it or jump away.
        const VARIANT& lim = base[code[pc].b];
        const VARIANT& st = base[code[pc].b + 1];
        if (c.vt == VT_I4 && lim.vt == VT_I4 && st.vt == VT_I4) {
          // Added in 64 bits. A counter at 2147483647 with step 1 leaves this path unchanged, and
          // the general one below decides.
          const int64_t nv = static_cast<int64_t>(c.lVal) + st.lVal;
          if (nv >= INT32_MIN && nv <= INT32_MAX) {
            // The counter is stored before the test, so after For i = 1 To 3 it is 4.
            PutI4(c, static_cast<LONG>(nv));
            if (st.lVal >= 0 ? nv <= lim.lVal : nv >= lim.lVal) {
              VX_TICK();
              pc = in.b;
              if (code[pc].op == OpCode::Line && !(f->locks | lineHook_)) ++pc;  // as Jmp
            } else {
              ++pc;
            }
            VX_NEXT();
          }
        }
        goto forCommon;
      }
      case OpCode::ForInit:
      op_ForInit:
      forCommon: {
        // Shared by ForInit and by ForNext when its fast path does not apply; in.op tells them
        // apart further down.
        const int limitSlot = code[pc].b;
        ++pc;
        VARIANT& ctrSlot = base[in.c];
        VARIANT& limit = base[limitSlot];
        VARIANT& step = base[limitSlot + 1];
        VARIANT& ctr = DerefMut(ctrSlot);
        VX_SYNC();
        if (in.op == OpCode::ForInit) {
          // Limit and step are brought to numeric types once, on entering the loop, so a text
          // limit is not parsed again in each round.
          for (VARIANT* v : {&limit, &step}) {
            VARTYPE t = v->vt;
            if (t == VT_I2 || t == VT_UI1) {
              SetI4(*v, t == VT_I2 ? v->iVal : v->bVal);  // the counting loop's fast path works on Longs
            } else if (t != VT_I4 && t != VT_R8 && t != VT_R4 && t != VT_CY && t != VT_DATE) {
              double d;
              if ((err = ToDouble(*v, &d)) != 0) goto fail;
              SetR8(*v, d);
            }
          }
        } else {
          if (step.vt == VT_I4 && !(ctrSlot.vt & VT_BYREF) && (ctr.vt == VT_I4 || ctr.vt == VT_I2)) {
            if (ctr.vt == VT_I4) {
              int64_t nv = static_cast<int64_t>(ctr.lVal) + step.lVal;
              if (nv >= INT32_MIN && nv <= INT32_MAX) {
                PutI4(ctr, static_cast<LONG>(nv));
                goto forCompare;
              }
            } else {
              int64_t nv = static_cast<int64_t>(ctr.iVal) + step.lVal;
              if (nv >= INT16_MIN && nv <= INT16_MAX) {
                PutI2(ctr, static_cast<SHORT>(nv));
                goto forCompare;
              }
            }
          }
          {
            Var sum;
            // Here the sum may widen: a counter at 32767 with step 1 gives the Long 32768.
            // StoreSlot then accepts it in a Variant but reports Overflow for a declared Integer.
            if ((err = Arith(BinOp::Add, ctr, step, &sum)) != 0) goto fail;
            if ((err = StoreSlot(ctrSlot, f->proc->locals[in.c].vt, sum, 0)) != 0) goto fail;
          }
        }
      forCompare: {
        const VARIANT& c = Deref(ctrSlot);
        bool goOn;
        if ((c.vt == VT_I4 || c.vt == VT_I2) && limit.vt == VT_I4 && step.vt == VT_I4) {
          const LONG cv = c.vt == VT_I4 ? c.lVal : c.iVal;
          goOn = step.lVal >= 0 ? cv <= limit.lVal : cv >= limit.lVal;
        } else {
          int cmp;
          bool isNull;
          if ((err = CompareValues(c, limit, false, &cmp, &isNull, kBothTyped)) != 0) goto fail;
          double sd;
          if ((err = ToDouble(step, &sd)) != 0) goto fail;
          // Null as counter or limit ends the loop. The sign of the step decides the direction,
          // and a step of 0 counts as upward.
          goOn = !isNull && (sd >= 0 ? cmp <= 0 : cmp >= 0);
        }
        if (in.op == OpCode::ForInit) {
          // The test before the first round: For i = 5 To 1 skips the body and goes to in.b. For
          // ForNext in.b is the start of the body instead.
          if (!goOn) pc = in.b;
        } else if (goOn) {
          VX_TICK();
          pc = in.b;
          if (code[pc].op == OpCode::Line && !(f->locks | lineHook_)) ++pc;  // as Jmp
        }
        VX_NEXT();
      }
      }
      case OpCode::ForCheck:
      op_ForCheck: {
        VX_SYNC();
        int cmp;
        bool isNull;
        double sd;
        // Counter, limit and step lie on the stack in this order and are replaced by a Boolean, by
        // the same rule as in the loop above.
        if ((err = CompareValues(sp[-3], sp[-2], false, &cmp, &isNull, kBothTyped)) != 0) goto fail;
        if ((err = ToDouble(sp[-1], &sd)) != 0) goto fail;
        const bool goOn = !isNull && (sd >= 0 ? cmp <= 0 : cmp >= 0);
        ReleaseRange(sp - 3, sp);
        sp_ = (sp -= 3);
        SetBool(*sp, goOn);
        sp_ = ++sp;
        break;
      }
      case OpCode::ForEachInit:
      op_ForEachInit: {
        VX_SYNC();
        sp_ = --sp;
        bool empty = false;
        err = ForEachInit(base[in.c], base[in.c + 1], *sp, &empty);
        Release(*sp);
        if (err) goto fail;
        // An empty array is known now and skips the loop. An object's empty collection shows
        // itself at the first ForEachNext.
        if (empty) pc = in.b;
        break;
      }
      case OpCode::ForEachNext:
      op_ForEachNext: {
        VX_SYNC();
        bool done = false;
        // The element is made in the slot above the top, which is raised only when there is one;
        // at the end of the collection nothing is pushed.
        sp->vt = VT_EMPTY;
        err = ForEachNext(base[in.c], base[in.c + 1], sp, &done);
        if (err) goto fail;
        if (done) {
          pc = in.b;
        } else {
          sp_ = ++sp;
          VX_TICK();
        }
        break;
      }

      // ---- error handling ----
      case OpCode::OnErrorResumeNext:
      op_OnErrorResumeNext:
        f->onError = 1;
        err_.Clear();
        break;
      case OpCode::OnErrorGoTo:
      op_OnErrorGoTo:
        // inHandler stays as it is, so an On Error GoTo inside a running handler does not catch
        // errors before that handler has ended with a Resume or an OnErrorClear.
        f->onError = 2;
        f->handlerPc = in.b;
        err_.Clear();
        break;
      case OpCode::OnErrorGoTo0:
      op_OnErrorGoTo0:
        f->onError = 0;
        err_.Clear();
        break;
      case OpCode::OnErrorClear:
      op_OnErrorClear:
        f->inHandler = false;
        err_.Clear();
        break;
      case OpCode::ResumeSame:
      op_ResumeSame:
      case OpCode::ResumeNext:
      op_ResumeNext:
      case OpCode::ResumeLabel:
      op_ResumeLabel:
        // Resume makes sense only while a handler runs; errStmtPc and errNextPc are set just when
        // one is entered.
        if (!f->inHandler) {
          VX_SYNC();
          err = kErrResumeWithoutError;
          goto fail;
        }
        f->inHandler = false;
        err_.Clear();
        pc = in.op == OpCode::ResumeSame ? f->errStmtPc : in.op == OpCode::ResumeNext ? f->errNextPc : in.b;
        break;
      case OpCode::RaiseError:
      op_RaiseError:
        VX_SYNC();
        err = RaiseOp(*f);
        sp = sp_;
        // Unconditional: RaiseOp returns the raised number or the error of a bad operand, and both
        // are errors of this statement.
        goto fail;

      // ---- arrays ----
      case OpCode::ReDim:
      op_ReDim:
        VX_SYNC();
        if ((err = ReDimOp(in), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::Erase:
      op_Erase: {
        VX_SYNC();
        sp_ = --sp;
        VARIANT& ref = *sp;
        // Erase works on the variable itself and so needs a reference to a Variant slot. One that
        // is still Empty has nothing to erase and is no error.
        if (ref.vt == (VT_BYREF | VT_VARIANT)) {
          VARIANT& t = DerefMut(ref);
          if (t.vt & VT_ARRAY) {
            err = ArrayErase(t, in.a != 0);
          } else if (t.vt == VT_EMPTY) {
            err = 0;
          } else {
            err = kErrTypeMismatch;
          }
        } else {
          err = kErrTypeMismatch;
        }
        Release(ref);
        if (err) goto fail;
        break;
      }
      case OpCode::Print:
      op_Print:
        VX_SYNC();
        if ((err = PrintOp(in, *f), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::Ret:
      op_Ret: {
        VX_SYNC();
        // The short way needs a frame with nothing to undo: not a run's entry or an evaluation, no
        // error handling, no locks, no open GoSub and no operands left. The flags are or-ed to
        // keep the branches few.
        if (!(f->entry | f->borrowed | f->inHandler) && !(f->onError | f->locks | f->gosubs) && sp == f->stack) {
          // The usual return from one procedure to another: the result goes
          // where the call's arguments began, the rest of the frame is released.
          const Proc* p = f->proc;
          VARIANT* const b = f->base;
          VARIANT result;
          PutHalves(result, VT_EMPTY, 0);
          if (p->retSlot >= 0) {
            CopyScalar(result, b[p->retSlot]);
            // The result moved out as bits. Clearing its tag keeps the release of the locals from
            // freeing it.
            b[p->retSlot].vt = VT_EMPTY;
          }
          ReleaseRange(b, b + p->locals.size());
          // The callee's base is where its arguments began, so the caller finds one value in place
          // of them. A procedure without a result leaves Empty there.
          CopyScalar(*b, result);
          sp_ = sp = b + 1;
          frames_.pop_back();
          VX_RELOAD();
          VX_NEXT();
        }
        // Read before LeaveFrame removes the frame.
        const bool clearErr = f->onError != 0 || f->inHandler;
        const bool entryFrame = f->entry;
        {
          // Scoped: the dispatch below is an indirect jump, which must not
          // leave the scope of a value with a destructor.
          Var result;
          LeaveFrame(&result);
          sp = sp_;
          // A procedure that used error handling does not pass its Err state on to the caller.
          if (clearErr) err_.Clear();
          // The run's own first frame has ended, so control goes back to Call or RunEval instead
          // of to another frame.
          if (entryFrame) {
            MoveValue(*resultSlot, result);
            return 0;
          }
          CopyScalar(*sp, result);  // the slot is free: the value moves as it is
          result.vt = VT_EMPTY;
        }
        sp_ = ++sp;
        VX_RELOAD();
        VX_NEXT();
      }
      case OpCode::GoSub:
      op_GoSub:
        // GoSub and Return can form a loop without any backward Jmp, so they count down by
        // themselves.
        VX_TICK();
        VX_SYNC();
        // pc already points after the GoSub, which is where Return has to continue.
        if ((err = PushGoSub(*f, pc)) != 0) goto fail;
        pc = in.b;
        break;
      case OpCode::Return:
      op_Return:
        VX_TICK();
        // The frame's own count is tested, not the list, which may hold return points of the
        // callers.
        if (f->gosubs == 0) {
          VX_SYNC();
          err = kErrReturnWithoutGoSub;
          goto fail;
        }
        pc = gosubs_.back();
        gosubs_.pop_back();
        --f->gosubs;
        break;
      case OpCode::OnJump:
      op_OnJump: {
        VX_SYNC();
        int32_t target = pc + in.a;  // past the table: no label for n
        err = OnJumpTarget(in, code + pc, *--sp, &target);
        sp_ = sp;
        if (err) goto fail;
        // For On n GoSub the return point lies after the table. With pc 10 and three labels the
        // table is 10 to 12 and Return goes to 13. Without a chosen label nothing is pushed, since
        // no Return will follow.
        if (in.c && target != pc + in.a && (err = PushGoSub(*f, pc + in.a)) != 0) goto fail;
        if (target < pc) VX_TICK();
        pc = target;
        break;
      }
      case OpCode::Field:
      op_Field:
        VX_SYNC();
        if ((err = FieldOp(in, sp[-1]), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::StoreRef:
      op_StoreRef:
        VX_SYNC();
        if ((err = StoreRefOp(in), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::FillRecords:
      op_FillRecords:
        VX_SYNC();
        if ((err = FillRecordsOp(in, *f), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::FitText:
      op_FitText:
        VX_SYNC();
        if ((err = FitText(sp[-1], in.b)) != 0) goto fail;
        break;
      case OpCode::LSetRecord:
      op_LSetRecord:
        VX_SYNC();
        if ((err = LSetRecordOp(in, *f), sp = sp_, err) != 0) goto fail;
        break;
      case OpCode::EndProgram:
      op_EndProgram:
        VX_SYNC();
        // Code 0 makes HandleError unwind this run without recording an error and return 0, so the
        // host sees a normal end. stopping_ stays set until the outermost call returns, which ends
        // the outer runs as well.
        Stop(0, nullptr);
        err = 0;
        goto fail;
      default:
        VX_SYNC();
        err = kErrInternal;
        goto fail;
    }
    continue;

  fail: {
    // pc of the frame that failed is synced; handle or unwind.
    int ret = 0;
    // True ends this run with ret. False means that a handler took the error: the frame, its pc
    // and the stack top may all have changed, hence the reload.
    if (HandleError(err, entry, &ret)) return ret;
    VX_RELOAD();
    // A handler that keeps failing must still let the host run and obey the budget.
    VX_TICK();
  }
  }
#undef VX_SYNC
#undef VX_PUSH
#undef VX_RELOAD
#undef VX_TICK
#undef VX_NEXT
#undef VX_NEXT_STMT
}

}  // namespace vx::script
