// The runtime's one road to the script engine: holds the engine's programming
// interface in whichever of its three versions the engine answers and turns
// each need of the runtime into one call on it. Nothing is thrown or reported
// from here: a missing engine, a missing interface or a failed call gives the
// operation's default result (false, 0, null, an empty text; IsIdle: idle).
#pragma once

#include "common/Check.h"
#include "common/CstrBuf.h"
#include "platform/com/ComObject.h"
#include "platform/script/ScriptEngine.h"

class CmScriptEngine {
 public:
  // Which interface is held: the versions with plain operations (1 and 3)
  // and the one with module indexes (2).
  enum Kind : LONG { kNone = 0, kBasic = 1, kIndexed = 2, kBasicAlt = 3 };

  explicit CmScriptEngine(IUnknown* engine = nullptr);
  virtual ~CmScriptEngine();
  CmScriptEngine(const CmScriptEngine&) = delete;
  CmScriptEngine& operator=(const CmScriptEngine&) = delete;

  // Drops what was held, then asks for version 1, version 3, version 2, in
  // that order; true when one answered.
  bool Attach(IUnknown* engine);
  LONG GetKind() const { return m_nKind; }

  bool AddExtension(const WCHAR* name, IDispatch* object);
  void DisableCommands(const WCHAR* names);
  void SetScript(const WCHAR* text);
  // path "**Module|Proc"; the caller owns the procedure it gets.
  bool GetProcedure(const WCHAR* path, IScriptProcedure** procedure);
  // path "**Module|Prefix"; the caller owns the binding it gets.
  bool BindEvents(const WCHAR* path, IDispatch* holder, IDispatch** binding);
  bool IsModuleLoaded(const WCHAR* name);
  bool LoadModule(const WCHAR* name);
  bool UnloadModuleByName(const WCHAR* name);
  bool RemoveExtensions(const WCHAR* scope);
  LONG GetErrorLine();
  void GetErrorText(CstrBuf& out);
  // The engine's description of the calling script position, "[**Module|Proc#line]".
  bool CallersLine(CstrBuf& out);
  bool IsIdle();
  void PrepareUnload(bool force);
  bool Finish();
  void SetDebugMode(bool on);
  // The text goes in (a breakpoint's place, an expression) and holds the
  // engine's answer afterwards.
  void DebugCommand(CstrBuf& text, LONG command);

  // Module indexes (1-based, module 1 the base module): only version 2 has
  // them; for the others the count is 0, selecting and unloading succeed
  // without a call and renaming does nothing.
  SHORT ModuleCount();
  bool SelectModule(SHORT index);
  bool UnloadModule(SHORT index);
  void SetModuleName(SHORT index, const WCHAR* name);

 private:
  // The held interface as the operations all versions share; null for kind 0.
  IScriptEngineCommon* Common() const;
  void ReleaseAll();

  LONG m_nKind = kNone;
  vx::ComPtr<IScriptEngine2> m_pIndexed;
  vx::ComPtr<IScriptEngine1> m_pBasic;
  vx::ComPtr<IScriptEngine3> m_pBasicAlt;
};
