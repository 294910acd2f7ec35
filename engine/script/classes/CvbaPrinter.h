// Printer: published and made at start, but the engine does not print: every
// member takes its arguments and nothing leaves the object. Terminals print
// through the Device object's printer pass-through instead.
#pragma once

#include "engine/script/CvbaObject.h"

class CvbaPrinter : public vx::DispatchObject<CvbaPrinter>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  // The settings and calls of a job: accepted, nothing kept.
  HRESULT Accept(vx::DispCall&) { return S_OK; }
  HRESULT GetName(LONG index, BSTR* name);
  HRESULT PrintRaw(VARIANT* data);
};
