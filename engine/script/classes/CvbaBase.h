// Base: the global functions of every script: dynamic-array texts (DCount,
// Ext, Del, Ins, Rep, the Locate family), fields of delimited texts, padding
// to character cells, SQL numbers, and the prompt objects (VxPrompt).
#pragma once

#include "engine/script/CvbaObject.h"

class CvbaBase : public vx::DispatchObject<CvbaBase>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT VxPrompt(vx::DispCall& call);
  HRESULT VxPromptPut(vx::DispCall& call);
  HRESULT DCount(vx::DispCall& call);
  HRESULT Del(vx::DispCall& call);
  HRESULT Ext(vx::DispCall& call);
  HRESULT FixLeft(vx::DispCall& call);
  HRESULT FixRight(vx::DispCall& call);
  HRESULT LField(vx::DispCall& call);
  HRESULT RField(vx::DispCall& call);
  HRESULT Ins(vx::DispCall& call);
  HRESULT Locate(vx::DispCall& call);
  HRESULT LocateAdd(vx::DispCall& call);
  HRESULT LocateDel(vx::DispCall& call);
  HRESULT Rep(vx::DispCall& call);
  HRESULT SetDataMark(vx::DispCall& call);
  HRESULT SQLNum(vx::DispCall& call);

 private:
  HRESULT Fix(vx::DispCall& call, int align);
  HRESULT Field(vx::DispCall& call, bool fromEnd);
  HRESULT InsRep(vx::DispCall& call, bool insert);
};
