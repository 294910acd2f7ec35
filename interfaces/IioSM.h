// The seam between the engine's screen-mapping object and the screen-mapping
// connector, a library outside this system that drives host terminal sessions
// (TN3270, TN5250, VT220 ...). The data connections start the connector by
// ProgID ("VexloDataB.ioThread", IioThread) and hand each connection's object
// to the engine as IDispatch; the engine asks it for IioSM.
//
// The connector counts columns and rows as the host screen does, gives
// attributes with one extra low bit and colours counted from 1 (-1 unknown).
// A call whose processed flag comes back false was not taken by the session
// yet: the engine waits (pumping its messages) and calls again. The
// connector posts system message 19 to the notification window when the
// session accepts input again, and 18 with a result after ForceReset.
// Input calls answer an error number, 0 on success.
// Screens come back as the connector's screen stream in a byte array
// (commands: 1 text run, 3 attribute, 5 cursor, 6 screen header, 7 clear).
#pragma once

#include "platform/com/Com.h"

inline constexpr IID IID_IioSM = "5E2A7C31-0500-4F53-4D00-100000000001"_guid;

// Conditions of WaitForCondition.
enum IioSMWait : LONG { kSmWaitCursor = 1, kSmWaitCursorMove, kSmWaitHost, kSmWaitScreen, kSmWaitText, kSmWaitWrite };

struct IioSM : IDispatch {
  STDMETHOD(ConnPing)(VARIANT_BOOL* pbSuccess) PURE;
  STDMETHOD(ConnTest)(VARIANT_BOOL* pbIsOpen) PURE;
  STDMETHOD(FindScreen)(LONG hNotify, VARIANT_BOOL* pbFound, BSTR* psScreenId, VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(FindText)(LONG hNotify, BSTR sText, SHORT iStartCol, SHORT iStartRow, VARIANT_BOOL* pbFound,
                      SHORT* piCol, SHORT* piRow, VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(ForceReset)(LONG hNotify, IUnknown* pEnv) PURE;
  STDMETHOD(GetArea)(LONG hNotify, SHORT iStartCol, SHORT iStartRow, SHORT iEndCol, SHORT iEndRow,
                     VARIANT_BOOL bTrim, VARIANT_BOOL bAppend, BSTR* psText, VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(GetAttr)(LONG hNotify, SHORT iCol, SHORT iRow, SHORT* piAttr, SHORT* piBack, SHORT* piFore,
                     VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(GetCursor)(LONG hNotify, SHORT* piCol, SHORT* piRow, VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(GetText)(LONG hNotify, SHORT iCol, SHORT iRow, SHORT iLength, BSTR* psText,
                     VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(IsScreen)(LONG hNotify, BSTR sScreenId, VARIANT_BOOL* pbMatch, VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(SendCTRL)(LONG hNotify, SHORT iChar, LONG* piError, VARIANT_BOOL* pbNoInput,
                      VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(SendKey)(LONG hNotify, SHORT iKey, LONG* piError, VARIANT_BOOL* pbNoInput,
                     VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(SendText)(LONG hNotify, BSTR sText, LONG* piError, VARIANT_BOOL* pbNoInput,
                      VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(SetCursor)(LONG hNotify, SHORT iCol, SHORT iRow, LONG* piError, VARIANT_BOOL* pbNoInput,
                       VARIANT_BOOL* pbProcessed) PURE;
  STDMETHOD(WaitForCondition)(LONG hNotify, LONG iCommand, SHORT iCol, SHORT iRow, BSTR sText,
                              VARIANT_BOOL* pbPassed) PURE;
  STDMETHOD(GetMenu)(BSTR* psMenu) PURE;
  STDMETHOD(SetMenu)(BSTR sMenu) PURE;
  STDMETHOD(GetUserInfo)(BSTR* psUserId, BSTR* psPassword) PURE;
  STDMETHOD(SetUserInfo)(BSTR sUserId, BSTR sPassword) PURE;
  STDMETHOD(CallMacro)(BSTR sMacroName, SAFEARRAY** ppBlob, LONG* piResult) PURE;
  // The session's current screen.
  STDMETHOD(CaptureScreen)(SAFEARRAY** ppScreen) PURE;
  // Starts scraping: the current screen now, later changes announced to hScrape.
  STDMETHOD(ScrapeSession)(LONG hScrape, SAFEARRAY** ppScreen) PURE;
  STDMETHOD(StopScraping)() PURE;
};

VX_DECLARE_INTERFACE(IioSM, IDispatch, IID_IioSM)
