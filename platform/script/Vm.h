// The evaluator: runs compiled procedures on a stack of VARIANTs. Calls
// between script procedures push a frame and stay inside one loop, so deep
// recursion uses no C++ stack; only calls that pass through a host object and
// come back (an event fired from inside a method) nest the loop, and those are
// bounded too. Runaway recursion is error 28, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/script/Bytecode.h"
#include "platform/script/LateBound.h"

namespace vx::script {

class Engine;

// The state behind the Err object, and the record of the last error no
// handler took.
struct ErrState {
  int32_t number = 0;
  std::u16string description;
  std::u16string source;
  std::u16string helpFile;
  int32_t helpContext = 0;
  int32_t line = 0;  // Erl: the line the error happened on
  void Clear() {
    number = 0;
    description.clear();
    source.clear();
    helpFile.clear();
    helpContext = 0;
    line = 0;
  }
};

struct ErrorPlace {
  std::u16string module, proc;
  int line = 0;
};

// Limits that keep a hostile program from taking the process down.
constexpr int kMaxFrames = 3000;       // script call depth (error 28 beyond)
constexpr int kMaxNestedRuns = 48;     // host-to-script re-entries on the C++ stack
constexpr size_t kStackSlots = 1u << 18;
constexpr size_t kStackMargin = 1u << 16;  // one statement's operands never exceed this
constexpr size_t kMaxGoSubs = 1u << 16;    // GoSubs not yet returned, all frames together

class Vm {
 public:
  explicit Vm(Engine* engine);
  ~Vm();
  Vm(const Vm&) = delete;
  Vm& operator=(const Vm&) = delete;

  // Runs a procedure for a host. Arguments are as the host passes them (by-
  // reference elements may be written). Returns 0 (also after End) or the number
  // of the error no handler took (LastError/LastPlace tell more); a run stopped
  // by the host or by the instruction budget ends with 18.
  int Call(Proc* p, VARIANT* args, int argc, VARIANT* result);
  // Runs an expression procedure in the frame `frame` (an index from the
  // bottom of the frame list, -1 for none).
  int RunEval(Proc* p, int frame, VARIANT* result);

  Engine* engine() const { return engine_; }
  ErrState& Err() { return err_; }
  const ErrState& LastError() const { return last_; }
  const ErrorPlace& LastPlace() const { return lastPlace_; }

  bool Running() const { return runs_ > 0; }
  // "[module|procedure#line]" of the frame `level` steps below the top (0 the top).
  std::u16string CallersLine(int level) const;
  // Index of the innermost frame of real script code, -1 when none.
  int TopScriptFrame() const;
  Proc* FrameProc(int frame) const { return frames_[frame].proc; }
  int FrameLine(int frame) const;
  int FrameCount() const { return static_cast<int>(frames_.size()); }

  // Stops every run at its next check (End, Finish, PrepareUnload).
  void RequestStop() { stopRequested_ = true; }
  // 0: no limit. What every run from now on may take in all: loop iterations,
  // calls and the charged work of heavy statements (the fuzzer's guard).
  void SetBudget(uint64_t steps) {
    budget_ = steps;
    steps_ = 0;
  }
  uint64_t StepsUsed() const { return steps_; }

  // ---- debugging ----
  void SetDebug(bool on) {
    debug_ = on;
    lineHook_ = debug_ || stopping_;
  }
  enum class StepMode { None, Into, Over, Out };
  void SetStep(StepMode m) {
    step_ = m;
    stepDepth_ = static_cast<int>(frames_.size());
  }
  void Resume() { paused_ = false; }
  bool Paused() const { return paused_; }
  void SetBreakpoint(const std::u16string& moduleKey, int line, bool on);
  void ClearBreakpoints() { breakpoints_.clear(); }
  int PausedFrame() const { return pausedFrame_; }
  // Debug.Assert found its condition false: a debugging host gets a break
  // there, as at a breakpoint; otherwise the program goes on.
  void AssertFailed();

 private:
  struct Frame {
    Proc* proc = nullptr;
    Module* module = nullptr;
    const Instr* code = nullptr;
    int32_t pc = 0;
    VARIANT* base = nullptr;   // locals
    VARIANT* stack = nullptr;  // operand stack start
    uint8_t onError = 0;       // 0 none, 1 Resume Next, 2 GoTo handler
    bool inHandler = false;
    bool entry = false;        // returns to a host
    bool borrowed = false;     // evaluates in another frame's locals
    int32_t handlerPc = 0;
    int32_t errStmtPc = 0;
    int32_t errNextPc = 0;
    uint32_t locks = 0;        // arrays locked for by-reference arguments (top of locks_)
    uint32_t gosubs = 0;       // GoSub returns of this frame (top of gosubs_)
  };

  int Execute(size_t stopAt, VARIANT* result);
  int EnterProc(Proc* p, int argc, const std::vector<std::u16string>* named, bool entry);
  int PlaceArgs(Proc* p, int argc, const std::vector<std::u16string>* named);
  int PushFrame(Proc* p, VARIANT* base, bool entry);
  void LeaveFrame(VARIANT* result);
  bool HandleError(int err, size_t stopAt, int* ret);
  int Periodic();
  void Stop(int code, const char16_t* text);
  void DebugLine(Frame& f, int line);
  void Pause();
  void NoteError(int err);

  // Operations with room for errors.
  // Puts a copy of a value (references followed) into a free stack slot.
  static int PushCopy(VARIANT& slot, const VARIANT& v) {
    slot.vt = VT_EMPTY;
    slot.llVal = 0;
    return CopyValue(slot, v);
  }
  int StoreSlot(VARIANT& slot, VARTYPE declared, VARIANT& value, int mode);
  // A reference to a variable: typed for typed variables, so that whoever writes
  // through it keeps the variable's type.
  static void RefSlot(VARIANT& slot, VARTYPE declared, VARIANT* out) {
    if (slot.vt & VT_BYREF) {
      *out = slot;
      return;
    }
    if (declared == VT_VARIANT || (declared & VT_ARRAY)) {
      out->vt = VT_BYREF | VT_VARIANT;
      out->pvarVal = &slot;
      return;
    }
    out->vt = static_cast<VARTYPE>(VT_BYREF | declared);
    out->byref = &slot.llVal;
  }
  int IndexValue(VARIANT* target, int argc, VARIANT* out, bool wantRef);
  int StoreIndexed(VARIANT* target, int argc, VARIANT& value, bool isSet);
  int CallNameOp(Instr in, Frame& f);
  int CallMemberOp(Instr in, Frame& f, bool put, bool isSet);
  int CallBuiltinOp(Instr in, Frame& f);
  int NewOp(const std::u16string& className, VARIANT* out);
  int ForEachInit(VARIANT& iter, VARIANT& pos, VARIANT& coll, bool* empty);
  int ForEachNext(VARIANT& iter, VARIANT& pos, VARIANT* out, bool* done);
  int PrintOp(Instr in, Frame& f);
  int PrintFailed(std::u16string& line, int err);
  int PrintPlace(char16_t place, const VARIANT& v, std::u16string& line);
  // Statements a hot loop rarely runs: kept out of the evaluator's loop.
  [[gnu::noinline]] int PushGoSub(Frame& f, int32_t back);
  [[gnu::noinline]] int FieldOp(Instr in, VARIANT& top);
  [[gnu::noinline]] int StoreRefOp(Instr in);
  [[gnu::noinline]] int FillRecordsOp(Instr in, Frame& f);
  [[gnu::noinline]] int LSetRecordOp(Instr in, Frame& f);
  [[gnu::noinline]] static int OnJumpTarget(Instr in, const Instr* table, VARIANT& n, int32_t* target);
  int ReDimOp(Instr in);
  int RaiseOp(Frame& f);
  void ReleaseRange(VARIANT* from, VARIANT* to);
  int InitLocals(Proc* p, VARIANT* base, size_t from);

  Engine* engine_;
  VARIANT* stackMem_ = nullptr;
  VARIANT* stackLimit_ = nullptr;
  VARIANT* sp_ = nullptr;
  std::vector<Frame> frames_;
  std::vector<SAFEARRAY*> locks_;
  std::vector<int32_t> gosubs_;  // GoSub return addresses of every frame, innermost last
  int runs_ = 0;
  ErrState err_;
  ErrState last_;
  ErrorPlace lastPlace_;
  bool placeNoted_ = false;
  std::u16string pendingText_;  // description of the error being raised, when not the standard one
  std::u16string pendingSource_;
  bool stopRequested_ = false;
  bool stopping_ = false;
  int stopCode_ = 0;  // what the unwound runs return: 0 after End, else an error number
  int ticks_ = 0;
  uint64_t budget_ = 0;
  uint64_t steps_ = 0;
  uint32_t lastYield_ = 0;
  bool debug_ = false;
  bool lineHook_ = false;  // debug_ or stopping_: statements look in
  bool paused_ = false;
  int pausedFrame_ = -1;
  StepMode step_ = StepMode::None;
  int stepDepth_ = 0;
  std::vector<std::pair<std::u16string, int>> breakpoints_;
};

}  // namespace vx::script
