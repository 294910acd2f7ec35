// The script engine's core, without COM: the loaded modules in their order,
// the cells through which modules and host objects publish names, the host
// objects and creatable classes, the error record, and the evaluator. The COM
// class of ScriptEngine.h is a thin shell over it; tests and the fuzzer may
// use it directly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/script/Parser.h"
#include "platform/script/Resolver.h"
#include "platform/script/Vm.h"

namespace vx::script {

// What the engine tells its host.
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // Let the host's message loop run (DoEvents, and every few ms of a long run).
  virtual void Yield() {}
  // An error reached the host: a module did not compile or a run failed.
  virtual void ErrorRaised() {}
  // The source of a module being loaded, asked by its engine name ("**Main").
  virtual bool ModuleSource(const std::u16string& /*name*/, std::u16string* /*text*/) { return false; }
  // Debug.Print output (value 0), and debugger notices (value > 0).
  virtual void DebugOutput(const std::u16string& /*text*/, int32_t /*value*/) {}
};

class Engine final : public CompileEnv {
 public:
  Engine();
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void SetEvents(EngineEvents* events) { events_ = events; }

  // ---- modules (1-based; module 1 always exists) ----
  int ModuleCount() const { return static_cast<int>(modules_.size()); }
  bool SelectModule(int index);
  bool UnloadModuleAt(int index);
  void SetModuleName(int index, const std::u16string& name);
  // Replaces the source of the selected module.
  bool SetScript(const std::u16string& text);
  // Loads a module, asking the host for its source; true when it compiled.
  bool LoadModule(const std::u16string& name);
  // Loads a module from a given source (tests, fuzzing).
  bool LoadModuleSource(const std::u16string& name, const std::u16string& text);
  bool IsModuleLoaded(const std::u16string& name) const { return FindModule(name) != nullptr; }
  bool UnloadModuleByName(const std::u16string& name);
  // Whether every name the module's code uses is defined now, by a module, a
  // host object or a global function of one ("" checks every module). Modules
  // load one at a time, so a host asks once its whole set of names is in place;
  // false sets the error line and text a compile error would.
  bool CheckNames(const std::u16string& name);
  Module* FindModule(const std::u16string& name) const;
  Module* ModuleAt(int index) const { return modules_[static_cast<size_t>(index - 1)].get(); }
  // Changes whenever a module comes, goes, is renamed or gets a new source:
  // what was looked up in the modules before still holds while it stays.
  uint64_t ModuleGeneration() const { return moduleGeneration_; }

  // ---- host objects ----
  bool AddExtension(const std::u16string& name, IDispatch* obj);
  bool RemoveExtensions(const std::u16string& scope);
  void DisableCommands(const std::u16string& names);
  bool IsDisabled(const std::u16string& key) const { return disabled_.count(key) != 0; }
  // The object handed to Init of created objects when their "^Class.Init" entry carries none.
  void SetInitObject(IDispatch* obj) { initObject_ = obj; }

  // ---- running ----
  // "**Module|Proc" (or "Proc": the first public one of that name).
  Proc* FindProc(const std::u16string& path) const;
  Proc* FindProcIn(const std::u16string& moduleKey, const std::u16string& procKey) const;
  // Runs a procedure for the host; false when an error ended it (ErrorLine/ErrorText).
  bool Call(Proc* p, VARIANT* args, int argc, VARIANT* result);
  // Evaluates an expression in the innermost running procedure (or globally).
  bool Evaluate(const std::u16string& expr, std::u16string* out);
  bool IsIdle() const { return !vm_->Running(); }
  void PrepareUnload(bool force);
  bool Finish();

  int ErrorLine() const { return errorLine_; }
  const std::u16string& ErrorText() const { return errorText_; }

  // ---- debugging ----
  void SetDebugMode(bool on);
  void DebugCommand(std::u16string* text, int32_t command);
  bool DebugMode() const { return debug_; }
  void OnBreak(const std::u16string& where);

  // ---- limits ----
  void SetInstructionBudget(uint64_t steps) { vm_->SetBudget(steps); }

  // ---- for the compiler ----
  Cell* GlobalCell(const std::u16string& key, const std::u16string& name) override;
  Cell* ScopedCell(const std::u16string& moduleKey, const std::u16string& key, const std::u16string& name) override;
  bool NameDefined(const std::u16string& moduleKey, const std::u16string& key) const override;
  bool PublicEnumDefined(const std::u16string& key) const override;

  // ---- for the evaluator ----
  Vm& vm() { return *vm_; }
  EngineEvents* events() const { return events_; }
  int CreateObject(const std::u16string& name, bool viaNew, VARIANT* out, CallError* err);
  bool TypeIs(IDispatch* obj, const std::u16string& className);
  Provider* LateLookup(Cell* cell);
  IDispatch* ErrObject();
  void FireYield();
  void FirePrint(const std::u16string& text, int32_t value);
  // Debug.Print's lines: one ending in ; or , stays open (held here) until a
  // later Print ends it or the host's call returns, so the host sees each
  // line VBA shows as one output.
  std::u16string TakePendingPrint() { return std::move(pendingPrint_); }
  void PrintLine(std::u16string text, bool open);
  // The open line, if any, as one output of its own (the host's call ended).
  void DeliverOpenLine();
  float Rnd(float arg);
  void Randomize(double seed, bool useTimer);

 private:
  // The first loaded module with a Public symbol of that folded name and
  // kind, and that symbol; null when none.
  const Symbol* FindPublicSymbol(const std::u16string& key, Symbol::Kind kind, Module** where = nullptr) const;
  struct ClassEntry {
    std::u16string name;
    CLSID clsid{};
    bool hasClsid = false;
    ComPtr<IDispatch> init;  // the object handed to Init; null: the engine's init object
    ComPtr<IDispatch> prototype;  // the registered object (its type library is a known one)
    bool wantsInit = false;
    std::u16string scope;
  };
  struct Registration {
    std::u16string scope;
    std::vector<Provider*> providers;
  };

  bool Compile(Module* m, const std::u16string& text);
  bool CheckModuleNames(Module* m);
  void Publish(Module* m);
  void Unpublish(Module* m);
  void Retire(std::unique_ptr<Module> m);
  void AddProvider(Cell* cell, std::unique_ptr<Provider> p);
  void RemoveProvider(Provider* p);
  void SetError(int line, const std::u16string& text);
  void ResetToBase();
  bool AddGlobalFunctions(IDispatch* obj, const std::u16string& scope);
  bool AddClass(IDispatch* obj, const std::u16string& scope);
  bool AddTypeLibReference(const std::u16string& text, const std::u16string& scope);
  void AddLibraryConstants(ITypeLib* tl, const std::u16string& scope);
  Cell* CellFor(const std::u16string& scope, const std::u16string& name);

  std::unique_ptr<Vm> vm_;
  EngineEvents* events_ = nullptr;
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<std::unique_ptr<Module>> retired_;  // unloaded while code ran; freed when idle
  uint64_t moduleGeneration_ = 0;
  int selected_ = 1;
  std::unordered_map<std::u16string, std::unique_ptr<Cell>> globals_;
  std::unordered_map<std::u16string, std::unordered_map<std::u16string, std::unique_ptr<Cell>>> scoped_;
  std::vector<std::pair<std::u16string, Provider*>> extensions_;  // (scope, provider) of host registrations
  std::vector<std::pair<std::u16string, ComPtr<IDispatch>>> functionObjects_;  // "" registrations
  std::unordered_map<std::u16string, ClassEntry> classes_;
  std::vector<std::u16string> libraries_;  // "scope|{LIBID}" of referenced libraries
  std::set<std::u16string> disabled_;
  ComPtr<IDispatch> initObject_;
  ComPtr<IDispatch> errObject_;
  uint64_t seq_ = 0;
  int errorLine_ = 0;
  std::u16string errorText_;
  // Compiled expressions by context; shared so that clearing the cache never frees one that runs.
  std::map<std::pair<const void*, std::u16string>, std::shared_ptr<Proc>> evalCache_;
  bool debug_ = false;
  std::u16string pendingPrint_;  // the open line of Debug.Print
  uint32_t rndState_ = 0x50000;
  float lastRnd_ = 0;
};

}  // namespace vx::script
