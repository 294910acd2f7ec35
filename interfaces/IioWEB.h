// The seam between the engine and the web-service connector, a library
// outside this system that makes the HTTP or SOAP calls of connection kind 6.
// The data connections start it by ProgID ("VexloDataF.ioThread", IioThread)
// and hand each connection's object to the engine as IDispatch; the engine
// asks it for IioWEB.
//
// Execute is given the script's WEB object: the connector reads the call's
// settings from it by name (Endpoint, HeaderValue with an empty index for the
// whole header list, UserName, Password, QueryType, ServiceName, Request and
// the three time-outs in ms) and, while its Execute runs, may leave the answer
// in the object's Reply. Success travels in pbRet; failures go to the
// caller's Err object (pErr). GetConnection hands out the connector's own
// connection object (or null). ConnOpen, ConnTest and LogOff are what the data
// connections ask of every connector.
#pragma once

#include "platform/com/Com.h"

inline constexpr IID IID_IioWEB = "5E2A7C31-0500-4F57-4542-100000000001"_guid;

struct IioWEB : IDispatch {
  STDMETHOD(ConnOpen)(LONG* piState) PURE;
  STDMETHOD(ConnTest)(VARIANT_BOOL* pbIsOpen) PURE;
  STDMETHOD(LogOff)(LONG hNotify) PURE;
  STDMETHOD(Execute)(IDispatch* pWEB, IDispatch* pErr, VARIANT_BOOL* pbRet) PURE;
  STDMETHOD(GetConnection)(IDispatch** ppConn) PURE;
};

VX_DECLARE_INTERFACE(IioWEB, IDispatch, IID_IioWEB)
