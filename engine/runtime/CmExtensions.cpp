// The extension objects: the script objects the environment makes itself at
// every project start (App, DB, the event holders ...) and hands the script
// engine, released again by a session end with full reset.
#include <cstdio>

#include "common/Check.h"
#include "engine/runtime/CmEnvironment.h"
#include "platform/base/Utf16.h"

namespace {

struct Extension {
  CmExtension slot;
  const WCHAR* className;
};

// In the order they are made (JDEProcOpt after WEB).
constexpr Extension kExtensions[] = {
    {kExtApp, u"vbaApp"},           {kExtBase, u"vbaBase"},         {kExtChart, u"Chart"},
    {kExtDataRecord, u"DataRecord"}, {kExtDB, u"vbaDB"},            {kExtDevice, u"vbaDevice"},
    {kExtDeviceObject, u"DeviceObject"}, {kExtEmbeddedProc, u"EmbeddedProc"}, {kExtERP, u"vbaERP"},
    {kExtErr, u"vbaErr"},           {kExtFieldEvents, u"vbaFieldEvents"}, {kExtFormEvents, u"vbaFormEvents"},
    {kExtSearchList, u"SearchList"}, {kExtMenuStrip, u"vbaMenuStrip"}, {kExtPrinter, u"vbaPrinter"},
    {kExtPrompt, u"vbaPrompt"},     {kExtServer, u"vbaServer"},     {kExtSIP, u"vbaSIP"},
    {kExtSM, u"vbaSM"},             {kExtSocket, u"Socket"},        {kExtSP, u"vbaSP"},
    {kExtStoredProc, u"StoredProc"}, {kExtSystem, u"vbaSystem"},    {kExtSystemEvents, u"vbaSystemEvents"},
    {kExtTM, u"vbaTM"},             {kExtUI, u"vbaUI"},             {kExtWEB, u"WEB"},
    {kExtJDEProcOpt, u"JDEProcOpt"}, {kExtSmtp, u"vbaSmtp"},
};

// The name the failure message gives a class.
const WCHAR* MessageName(const Extension& e) {
  if (e.slot == kExtSearchList) return u"List";
  if (e.slot == kExtSocket) return u"vbaSocket";
  return e.className;
}

}  // namespace

bool CmEnvironment::CreateExtensions() {
  if (!m_pMakeExtension) return false;
  for (const Extension& e : kExtensions) {
    if (m_pExtensions[e.slot]) continue;
    vx::ComPtr<IDispatch> object;
    HRESULT hr = m_pMakeExtension(*this, e.className, object.Put());
    // A class this library does not make yet is left out; the others still come.
    if (hr == E_NOTIMPL) continue;
    if (FAILED(hr) || !object) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(FAILED(hr) ? hr : E_POINTER));
      ReportError(u"Error creating language extension '%s' (%s)", MessageName(e), Utf8ToUtf16(code).c_str());
      return false;
    }
    m_pExtensions[e.slot] = object;
  }
  return m_pExtensions[kExtWEB].Get() != nullptr;
}

bool CmEnvironment::ReleaseExtensions() {
  bool released = true;
  for (vx::ComPtr<IDispatch>& object : m_pExtensions) {
    // The slot is empty before the release: a release that fails is not tried again.
    IDispatch* p = object.Detach();
    if (!p) continue;
    try {
      p->Release();
    } catch (...) {
      vx::LogCaught(u"CmEnvironment::ReleaseExtensions");
      released = false;
    }
  }
  return released;
}
