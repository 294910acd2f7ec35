// Chart: published for scripts that draw charts, but the engine draws none:
// every member answers E_NOTIMPL, which the script sees as a run-time error.
#pragma once

#include "engine/script/CvbaObject.h"

class CvbaChart : public vx::DispatchObject<CvbaChart>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT NotImplemented(vx::DispCall&) { return E_NOTIMPL; }
  // The script engine runs Init as part of New: it attaches and succeeds, so
  // that making a chart works and only its use raises the error.
  HRESULT Init(IDispatch* engine);
};
