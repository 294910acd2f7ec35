// The script engine as a COM component: its class, the three versions of its
// programming interface, its events, and the procedure objects it hands out.
//
// Versions 1 ({B20ABC79-...}) and 3 ({B20ABC7D-...}) carry the basic set of
// operations; version 2 ({B20ABC71-...}) adds modules addressed by a 1-based
// index (module 1 is the base module) and takes a module index (passed as 0:
// the selected module) in SetScript. The engine class answers version 2 only;
// the other two exist for hosts that are given engines of those versions.
//
// Events (IDispatch::Invoke on sinks of {B20ABC7A-...}):
//   3  Yield()                                      DoEvents, and every few ms of a long run
//   5  Error()                                      a module did not compile or a run failed
//   18 ModuleSource(Name As String, ByRef Text As String, ByRef Handled As Boolean)
//                                                   the source of a module being loaded ("**Main")
//   46 DebugOutput(Text As String, Value As Long)   Debug.Print (Value 0), debugger notices (1)
//
// Names given to AddExtension (an optional "**Module|" in front scopes the
// registration to that module, so RemoveExtensions("**Module") drops it):
//   ""              the object's methods and properties become global functions
//   "-Name." ".Name." "Name"   the object is a global object called Name
//   "~" "=" "*"     the object's class may be created by scripts with New and
//                   CreateObject; the class name is the coclass the object's type
//                   information belongs to
//   "^Class.Init"   right after a script creates a Class object, its Init is
//                   called with the registered object, or (when null) with the
//                   object given to SetInitObject
//   "{LIBID}#maj#min#0"  a type library reference (accepted when a registered
//                   object's type information lives in that library): the
//                   members of the library's enumerations become constants
//
// Path texts: a module is "**Name"; a procedure "**Name|Proc"; a binding
// "**Name|Prefix": the binding object's property DISPID 3 with a VT_I4 index
// gives the procedure named Prefix plus the name of the holder's event method
// at that index (its position in the holder's type information), or VT_EMPTY.
//
// Evaluate evaluates an expression in the innermost running procedure;
// "CallersLine(-1)" gives "[**Module|Proc#line]" of the script line that called
// into the host (empty when no script runs).
#pragma once

#include "platform/com/Activation.h"
#include "platform/com/Unknown.h"

inline constexpr CLSID CLSID_ScriptEngine = "B20ABC7B-3858-11D6-8F7F-0000861EF01D"_guid;
inline constexpr IID IID_IScriptEngine1 = "B20ABC79-3858-11D6-8F7F-0000861EF01D"_guid;
inline constexpr IID IID_IScriptEngine3 = "B20ABC7D-3858-11D6-8F7F-0000861EF01D"_guid;
inline constexpr IID IID_IScriptEngine2 = "B20ABC71-3858-11D6-8F7F-0000861EF01D"_guid;
inline constexpr IID DIID_ScriptEngineEvents = "B20ABC7A-3858-11D6-8F7F-0000861EF01D"_guid;
inline constexpr IID IID_IScriptProcedure = "B20ABCE3-3858-11D6-8F7F-0000861EF01D"_guid;

// Debugger commands: the integer of DebugCommand; the text carries arguments
// in and answers out.
enum ScriptDebugCommand : LONG {
  kDbgState = 0,           // out: "idle", "run" or "break [**Module|Proc#line]"
  kDbgContinue = 1,
  kDbgStepInto = 2,
  kDbgStepOver = 3,
  kDbgStepOut = 4,
  kDbgBreak = 5,           // pause at the next statement
  kDbgSetBreakpoint = 10,  // in: "Module|line" (the module with or without "**")
  kDbgClearBreakpoint = 11,
  kDbgClearAll = 12,
  kDbgEvaluate = 20,       // in: an expression; out: its value in the paused procedure
  kDbgWhere = 21,          // out: the paused position
  // Not the debugger's own, but a question a host asks the same way once every
  // module and object of a step is in place. in: a module's name ("" every
  // module); out: "" when each name the code uses is defined, else the compile
  // error ("Sub or Function not defined", "Variable not defined"), raised as
  // the Error event with the line GetErrorLine gives, as a failed load is.
  kCheckNames = 30,
};
// While paused, the engine raises DebugOutput("Break [**Module|Proc#line]", 1)
// once, then Yield until a command lets it go on.

enum ScriptEngineEventId : DISPID {
  kScriptEventYield = 3,
  kScriptEventError = 5,
  kScriptEventModuleSource = 18,
  kScriptEventDebugOutput = 46,
};

// A procedure of a loaded module. Call returns S_OK when the procedure ran
// without an unhandled error; DISP_E_EXCEPTION when it failed (the engine's
// GetErrorLine/GetErrorText tell why); DISP_E_MEMBERNOTFOUND when the procedure
// no longer exists. Arguments: a one-dimensional SAFEARRAY of VARIANT, first
// argument first; by-reference elements may be changed.
struct IScriptProcedure : IDispatch {
  STDMETHOD(IsDefined)(VARIANT_BOOL* defined) PURE;
  STDMETHOD(Call)(SAFEARRAY* args) PURE;
  STDMETHOD(CallValue)(SAFEARRAY* args, VARIANT* result) PURE;
};

// The operations every version has (SetScript differs, see below).
struct IScriptEngineCommon : IUnknown {
  STDMETHOD(AddExtension)(BSTR name, IDispatch* object, VARIANT_BOOL* added) PURE;
  // A blank-separated list of built-in commands to switch off; calling one then
  // raises run-time error 70.
  STDMETHOD(DisableCommands)(BSTR names) PURE;
  STDMETHOD(GetProcedure)(BSTR path, IScriptProcedure** procedure) PURE;
  STDMETHOD(BindEvents)(BSTR path, IDispatch* holder, IDispatch** binding) PURE;
  STDMETHOD(IsModuleLoaded)(BSTR name, VARIANT_BOOL* loaded) PURE;
  // Asks the host for the source (event 18) and compiles it; false on an error.
  STDMETHOD(LoadModule)(BSTR name, VARIANT_BOOL* loaded) PURE;
  STDMETHOD(UnloadModuleByName)(BSTR name, VARIANT_BOOL* unloaded) PURE;
  // Scope "": every registration; "**Module": those made for that module.
  STDMETHOD(RemoveExtensions)(BSTR scope, VARIANT_BOOL* removed) PURE;
  STDMETHOD(GetErrorLine)(LONG* line) PURE;
  STDMETHOD(GetErrorText)(BSTR* text) PURE;
  STDMETHOD(Evaluate)(BSTR expression, BSTR* result) PURE;
  STDMETHOD(IsIdle)(VARIANT_BOOL* idle) PURE;
  // Leaves a debugger pause; with force also stops every running script.
  STDMETHOD(PrepareUnload)(VARIANT_BOOL force) PURE;
  // Back to the state of a new engine (base module, no registrations).
  STDMETHOD(Finish)(VARIANT_BOOL* finished) PURE;
  STDMETHOD(SetDebugMode)(VARIANT_BOOL on) PURE;
  // command: a ScriptDebugCommand; text in and out.
  STDMETHOD(DebugCommand)(BSTR* text, LONG command) PURE;
};

struct IScriptEngine1 : IScriptEngineCommon {
  STDMETHOD(SetScript)(BSTR text) PURE;
};

struct IScriptEngine3 : IScriptEngineCommon {
  STDMETHOD(SetScript)(BSTR text) PURE;
};

struct IScriptEngine2 : IScriptEngineCommon {
  // module 0: the selected module (index 1 after start).
  STDMETHOD(SetScript)(SHORT module, BSTR text) PURE;
  STDMETHOD(ModuleCount)(SHORT* count) PURE;
  STDMETHOD(SelectModule)(SHORT index, VARIANT_BOOL* selected) PURE;
  STDMETHOD(UnloadModule)(SHORT index, VARIANT_BOOL* unloaded) PURE;
  STDMETHOD(SetModuleName)(SHORT index, BSTR name) PURE;
  // The object handed to Init of created objects whose "^Class.Init" entry
  // carries none (the host's engine object).
  STDMETHOD(SetInitObject)(IDispatch* object) PURE;
};

VX_DECLARE_INTERFACE(IScriptProcedure, IDispatch, IID_IScriptProcedure)
VX_DECLARE_INTERFACE(IScriptEngine1, IUnknown, IID_IScriptEngine1)
VX_DECLARE_INTERFACE(IScriptEngine3, IUnknown, IID_IScriptEngine3)
VX_DECLARE_INTERFACE(IScriptEngine2, IUnknown, IID_IScriptEngine2)

namespace vx::script {

class Engine;

// The class entry for a server's class table (DllGetClassObject).
extern const vx::ClassEntry kScriptEngineClass;
// The engine class as the registry knows it ("Vexlo.ScriptEngine").
extern const vx::CoClassDesc kScriptEngineCoClass;

// Registers the engine class in the process's class table, so that
// CoCreateInstance(CLSID_ScriptEngine) finds it; CoRevokeClassObject(cookie) undoes it.
HRESULT RegisterScriptEngineClass(DWORD* cookie);

// This library is also an in-process server: it exports DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer. Registering
// writes the class keys with this library ("vx_script.dll", found beside the
// program or on the library path) as InprocServer32, so that any process's
// CoCreateInstance(CLSID_ScriptEngine) loads it through the registry.
HRESULT RegisterScriptEngineServer(const WCHAR* libraryPath = u"vx_script.dll");
HRESULT UnregisterScriptEngineServer();

// A new engine object (one reference), asked for riid.
HRESULT CreateScriptEngine(REFIID riid, void** ppv);

// The C++ engine behind an engine object made here (tests, the fuzzer), or null.
Engine* EngineOf(IUnknown* engineObject);

}  // namespace vx::script
