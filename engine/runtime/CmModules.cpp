// The application's script modules: the extension objects registered with the
// script engine, modules loaded and unloaded by name with the list of those
// loaded, the public modules, the reset to the base module, and the stacking
// of a form's or a macro's modules on top of the public ones.
#include <string>
#include <vector>

#include "common/CmDynArray.h"
#include "common/CbyteBuf.h"
#include "engine/runtime/CmEnvironment.h"
#include "engine/runtime/CxyzDebugSession.h"
#include "engine/runtime/ioMC.h"
#include "platform/script/ScriptEngine.h"
#include "platform/com/Activation.h"

namespace {

constexpr WCHAR kAttrMark = 0x0001;
constexpr WCHAR kValueMark = 0x0002;
constexpr const WCHAR* kBaseModule = u"**None";
constexpr const WCHAR* kBaseScript = u"Option Explicit";

// The names the extension objects are registered under, in registration order.
struct Registration {
  const WCHAR* name;
  int object;  // a CmExtension, or -1 for none
};
constexpr Registration kRegistrations[] = {
    {u"", kExtBase},
    {u"-App.", kExtApp},
    {u"-DB.", kExtDB},
    {u"-Device.", kExtDevice},
    {u"-MenuStrip.", kExtMenuStrip},
    {u"-Printer.", kExtPrinter},
    {u"-SysErr.", kExtErr},
    {u"-Server.", kExtServer},
    {u"-SIP.", kExtSIP},
    {u"-SM.", kExtSM},
    {u"-SP.", kExtSP},
    {u"-SYS.", kExtSystem},
    {u"-TM.", kExtTM},
    {u"-Screen.", kExtUI},
    {u"-Smtp.", kExtSmtp},
    {u"-ERP.", kExtERP},
    {u"~", kExtDataRecord},
    {u"~", kExtDeviceObject},
    {u"~", kExtSearchList},
    {u"~", kExtSocket},
    {u"=", kExtChart},
    {u"=", kExtEmbeddedProc},
    {u"=", kExtStoredProc},
    {u"*", kExtWEB},
    {u"*", kExtJDEProcOpt},
    {u"^Chart.Init", -1},
    {u"^DataRecord.Init", -1},
    {u"^DeviceObject.Init", -1},
    {u"^SearchList.Init", -1},
    {u"^Socket.Init", -1},
    {u"^EmbeddedProc.Init", -1},
    {u"^WEB.Init", -1},
    {u"^JDEProcOpt.Init", -1},
    {u"^StoredProc.Init", -1},
};
constexpr const WCHAR* kDisabledCommands = u"Dialog GetFilePath InputBox ShowPopupMenu Stop";


std::u16string Join(const std::vector<std::u16string>& parts, WCHAR mark) {
  std::u16string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += mark;
    out += parts[i];
  }
  return out;
}

std::u16string ModuleName(const WCHAR* name) { return u"**" + std::u16string(name ? name : u""); }

void ReportLoadFailure(CmEnvironment& env, const WCHAR* name) {
  CstrBuf reason;
  env.m_Script.GetErrorText(reason);
  env.ReportError(u"Failed: LoadModule %s\r\nReason: Line(%d) %s", name, static_cast<int>(env.m_Script.GetErrorLine()),
                  reason.GetBuffer());
}

// "{LIBID}#major#minor#0" of the type library that describes the class
// registered under the ProgID; false when any step fails.
bool TypeLibReference(const WCHAR* progId, CstrBuf& out) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(progId, &clsid))) return false;
  vx::ComPtr<IDispatch> object;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.PutVoid())) || !object)
    return false;
  vx::ComPtr<ITypeInfo> info;
  vx::ComPtr<ITypeLib> lib;
  UINT index = 0;
  if (FAILED(object->GetTypeInfo(0, 0, info.Put())) || !info || FAILED(info->GetContainingTypeLib(lib.Put(), &index)) ||
      !lib)
    return false;
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr)) || !attr) return false;
  out.FromGUID(attr->guid);
  out.AppendChar(u'#');
  out.AppendInt(attr->wMajorVerNum);
  out.AppendChar(u'#');
  out.AppendInt(attr->wMinorVerNum);
  out.Append(u"#0");
  lib->ReleaseTLibAttr(attr);
  return true;
}

// A reference line "'#Reference=a#b#c#..." as the name "a#b#c#"; false when it is none.
bool ReferenceName(const std::u16string& line, std::u16string& out) {
  if (line.size() < 11 || line.compare(0, 11, u"'#Reference") != 0) return false;
  std::vector<std::u16string> fields = CmDynArray::SplitList(line.size() > 12 ? std::u16string_view(line).substr(12) : u"", u'#');
  if (fields.size() > 3) fields.resize(3);
  out = Join(fields, u'#') + u"#";
  return true;
}

}  // namespace

bool CmEnvironment::RegisterExtensions(IUnknown* engine) {
  try {
    CmScriptEngine script(engine);
    script.RemoveExtensions(u"");
    for (const Registration& r : kRegistrations)
      script.AddExtension(r.name, r.object >= 0 ? m_pExtensions[r.object].Get() : nullptr);
    // Objects scripts create are attached through the engine object their
    // Init is handed ("^Class.Init" entries registered without one).
    vx::ComPtr<IScriptEngine2> engine2;
    if (engine && m_pEngineObject && SUCCEEDED(engine->QueryInterface(IID_IScriptEngine2, engine2.PutVoid())))
      engine2->SetInitObject(static_cast<IDispatch*>(static_cast<ioMC*>(m_pEngineObject)));
    script.DisableCommands(kDisabledCommands);
    static const struct {
      int group;
      const WCHAR* progId;
    } kLibraries[] = {{40, u"ADODB.Connection"}, {43, u"Msxml2.DOMDocument"}};
    for (const auto& lib : kLibraries) {
      CstrBuf reference;
      if (EnvPropFlag(lib.group) && TypeLibReference(lib.progId, reference))
        script.AddExtension(reference.GetBuffer(), nullptr);
    }
    CstrBuf lines;
    EnvProp(47, lines);
    std::u16string text(lines.GetBuffer());
    for (size_t at; (at = text.find(u"\r\n")) != text.npos;) text.erase(at + 1, 1);
    for (const std::u16string& line : CmDynArray::SplitList(text, u'\r')) {
      std::u16string name;
      if (ReferenceName(line, name)) script.AddExtension(name.c_str(), nullptr);
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool CmEnvironment::LoadModule(const WCHAR* name, bool notify) {
  try {
    std::u16string module = ModuleName(name);
    m_bEngineFlag = false;
    if (m_Script.IsModuleLoaded(module.c_str())) return true;
    ++m_nModuleLoads;
    bool loaded = m_Script.LoadModule(module.c_str());
    --m_nModuleLoads;
    if (loaded) {
      if (m_strLoadedModules.NotEmpty()) m_strLoadedModules.AppendChar(kAttrMark);
      m_strLoadedModules.Append(name);
    }
    if (!loaded || m_bEngineFlag) {
      ReportLoadFailure(*this, name);
      return false;
    }
    if (notify && m_bDebugging) {
      CbyteBuf record;
      record.WriteByte(4);
      record.WriteString(m_strFormName.GetBuffer());
      record.WriteString(ModuleName(m_strFormName.GetBuffer()).c_str());
      SendToDebugger(1, record.GetBuffer(), record.GetLength());
    }
    return true;
  } catch (...) {
    return false;
  }
}

void CmEnvironment::UnloadModule(const WCHAR* name) {
  std::vector<std::u16string> names = CmDynArray::SplitList(m_strLoadedModules.GetBuffer(), kAttrMark);
  CstrBuf wanted(name ? name : u"");
  for (size_t i = 0; i < names.size(); ++i) {
    if (wanted.Equals(names[i].c_str(), false)) {
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  m_strLoadedModules.SetText(Join(names, kAttrMark));
  std::u16string module = ModuleName(name);
  if (m_Script.IsModuleLoaded(module.c_str())) m_Script.UnloadModuleByName(module.c_str());
  if (m_bDebugging) {
    CbyteBuf record;
    record.WriteByte(5);
    record.WriteString(wanted.GetBuffer());
    SendToDebugger(1, record.GetBuffer(), record.GetLength());
  }
}

bool CmEnvironment::LoadPublicModules() {
  CstrBuf group;
  EnvProp(44, group);
  m_strLoadedModules.Empty();
  for (SHORT n = m_Script.ModuleCount(); n >= 2; --n) {
    m_Script.SelectModule(n);
    m_Script.PrepareUnload(false);
    m_Script.UnloadModule(n);
  }
  m_Script.SelectModule(1);
  m_Script.PrepareUnload(false);
  m_Script.SetModuleName(1, kBaseModule);
  m_Script.SetScript(kBaseScript);
  for (const std::u16string& name : CmDynArray::SplitList(group.GetBuffer(), kAttrMark))
    if (!LoadModule(name.c_str(), false)) return false;
  return true;
}

void CmEnvironment::UnloadAll() {
  RestoreModules(0, 0);
  m_Script.PrepareUnload(false);
  m_Script.SetModuleName(1, kBaseModule);
  m_Script.SetScript(kBaseScript);
  m_strLoadedModules.Empty();
  m_Values.Clear();
  m_Values.ClearStack();
  m_CallerPrompts.clear();
  // No binding may point into the modules just unloaded: the form's and its
  // prompts' go with the system one.
  if (m_pForms) m_pForms->ReleaseBindings();
  m_Events.UnbindSystemEvents();
}

void CmEnvironment::LoadModuleForDebug() {
  CbyteBuf record;
  record.WriteByte(2);
  record.WriteByte(4);
  record.WriteString(m_strFormName.GetBuffer());
  record.WriteString(ModuleName(m_strFormName.GetBuffer()).c_str());
  SendToDebugger(1, record.GetBuffer(), record.GetLength());
}

// ---- Module stacking ------------------------------------------------------------------------

namespace {

// The engine tells of a missing name as of a failed compile: by its error event.
bool CheckNames(CmEnvironment& env, const WCHAR* name) {
  CstrBuf text(ModuleName(name).c_str());
  env.m_bEngineFlag = false;
  ++env.m_nModuleLoads;
  env.m_Script.DebugCommand(text, kCheckNames);
  --env.m_nModuleLoads;
  if (!env.m_bEngineFlag) return true;
  ReportLoadFailure(env, name);
  return false;
}

// Loads the listed modules, then the script's own text under its name; the
// counts to restore to are taken first.
bool StackModules(CmEnvironment& env, const WCHAR* name, const WCHAR* script, const WCHAR* modules, bool notify,
                  LONG& savedNames, LONG& savedModules) {
  std::u16string list(env.m_strLoadedModules.GetBuffer());
  savedNames = list.empty() ? 0 : static_cast<LONG>(CmDynArray::SplitList(list, kAttrMark).size());
  savedModules = env.m_Script.ModuleCount();
  env.m_bEngineFlag = false;
  // The module list's first attribute holds the names as its values.
  std::u16string first(modules ? modules : u"");
  first = first.substr(0, first.find(kAttrMark));
  for (const std::u16string& module : CmDynArray::SplitList(first, kValueMark))
    if (!module.empty() && !env.LoadModule(module.c_str(), false)) return false;
  // The script's own text is offered under its name before the engine asks
  // for it (a form without a form record has none to offer).
  if (script && env.m_Script.GetKind() != CmScriptEngine::kNone)
    env.m_ScriptHost.SetValue(name, script);
  else if (script)
    env.m_Host.SetScriptValue(name, script);
  if (!env.LoadModule(name, notify)) return false;
  // Every name of this step is in place now (public modules, these, the
  // form's objects): a name none defines is refused before any of it runs.
  std::vector<std::u16string> stacked = CmDynArray::SplitList(first, kValueMark);
  stacked.emplace_back(name);
  for (const std::u16string& module : stacked)
    if (!module.empty() && !CheckNames(env, module.c_str())) return false;
  return true;
}

}  // namespace

bool CmEnvironment::PushModules(const WCHAR* name, const WCHAR* script, const WCHAR* modules, LONG& savedNames,
                                LONG& savedModules) {
  return StackModules(*this, name, script, modules, false, savedNames, savedModules);
}

bool CmEnvironment::PushFormModules(const WCHAR* form, const WCHAR* modules, LONG& savedNames, LONG& savedModules) {
  return StackModules(*this, form, m_pForms ? m_pForms->Script() : nullptr, modules, true, savedNames, savedModules);
}

void CmEnvironment::RestoreModules(LONG savedNames, LONG savedModules) {
  SHORT keep = static_cast<SHORT>(savedModules < 1 ? 1 : savedModules);
  for (SHORT n = m_Script.ModuleCount(); n > keep; --n) {
    m_Script.SelectModule(n);
    m_Script.UnloadModule(n);
  }
  std::vector<std::u16string> names = CmDynArray::SplitList(m_strLoadedModules.GetBuffer(), kAttrMark);
  for (LONG i = static_cast<LONG>(names.size()); i > savedNames && i >= 1; --i)
    UnloadModule(names[static_cast<size_t>(i - 1)].c_str());
  m_Script.SelectModule(keep);
  m_bEngineFlag = false;
}

// ---- The engine's error event ---------------------------------------------------------------

void CmEnvironment::OnScriptError() {
  m_bEngineFlag = true;
  if (m_nModuleLoads > 0) return;  // the load reports it with the module's name
  CstrBuf reason;
  m_Script.GetErrorText(reason);
  ReportError(u"Script error\r\nReason: Line(%d) %s", static_cast<int>(m_Script.GetErrorLine()), reason.GetBuffer());
}

void CmEnvironment::SendToDebugger(BYTE type, const BYTE* bytes, LONG length) {
  if (m_pDebug && m_bDebugging) m_pDebug->Send(type, bytes, length);
}
