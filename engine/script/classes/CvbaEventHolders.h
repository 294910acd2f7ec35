// The event holders of fields, forms and the system. They carry no behaviour:
// their interfaces declare, by name, DISPID and parameters, the event
// procedures scripts write, and every member answers E_NOTIMPL.
#pragma once

#include "engine/script/CvbaObject.h"

template <int Kind>
class CvbaEventHolder : public vx::DispatchObject<CvbaEventHolder<Kind>>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;
  HRESULT NotImplemented(vx::DispCall&) { return E_NOTIMPL; }
};

using CvbaFieldEvents = CvbaEventHolder<0>;
using CvbaFormEvents = CvbaEventHolder<1>;
using CvbaSystemEvents = CvbaEventHolder<2>;

template <>
const vx::DispInterface CvbaEventHolder<0>::kDispInterface;
template <>
const vx::DispInterface CvbaEventHolder<1>::kDispInterface;
template <>
const vx::DispInterface CvbaEventHolder<2>::kDispInterface;
