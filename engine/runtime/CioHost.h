// The environment's one road to its host. Every service the running
// application asks of the host goes through one operation here, which calls
// the matching method of the environment's IioMC pointer (on a device, the
// engine object itself; under a server program, the server's host object).
// Callers pass and receive CstrBuf texts and CbyteBuf buffers; the COM
// argument handling stays here.
//
// Every operation catches its own failures and returns with its results as far
// as they got: texts empty, integers at their first values, buffers empty.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include "platform/com/Unknown.h"

class CmEnvironment;
struct IioMC;

class CioHost {
 public:
  explicit CioHost(CmEnvironment* env) : m_pEnv(env) {}
  virtual ~CioHost() = default;
  CioHost(const CioHost&) = delete;
  CioHost& operator=(const CioHost&) = delete;

  bool ConnAvailable(LONG source);
  void Delete(LONG table, const WCHAR* id);
  void GetConn(LONG source, bool ignoreState, LONG screenId, LONG& state, LONG& index, IDispatch** obj);
  void GetDefault(LONG table, const WCHAR* id, CstrBuf& record, CstrBuf& code);
  void GetIndex(const WCHAR* id, CstrBuf& catId, CstrBuf& source);
  void GetSource(const WCHAR* id, CstrBuf& source);
  void GetType(const WCHAR* id, LONG& type, LONG& table);
  void GetUserList(CstrBuf& list);
  void SizeChange(LONG width, LONG height);
  void ReadIcon(const WCHAR* id, LONG& type, CstrBuf& resId);
  void ReadSchema(const WCHAR* id, CstrBuf& record, CbyteBuf& schema);
  HRESULT ReleaseConn(LONG source, LONG index);
  HRESULT ReleaseReservation(LONG devNo, LONG source);
  void ScreenIds(const WCHAR* sourceId, CbyteBuf& out);
  void ScreenIndexes(const WCHAR* sourceId, CstrBuf& out);
  void Select(LONG table, const WCHAR* where, bool idsOnly, CstrBuf& list);
  void SelectCRC(LONG table, CstrBuf& list);
  // suppressHost: only the debugging copy; skipCopy: no debugging copy.
  void EchoData(LONG channel, const BYTE* packet, LONG length, BYTE raw, bool suppressHost = false,
                bool skipCopy = false);
  void SendMsg(LONG devNo, const WCHAR* text);
  HRESULT SocketClosed();
  void SystemMessage();
  void Translate(LCID locale, const WCHAR* id, CstrBuf& out);
  void UpdateLog();
  void WriteData(LONG table, const WCHAR* id, const WCHAR* record, const WCHAR* code, CbyteBuf* blob);
  // Both parse the host's record into the environment and open the host session.
  bool Attach();
  bool Connect();
  // record/code/blob null: not wanted.
  void ReadData(LONG table, const WCHAR* id, CstrBuf* record, CstrBuf* code, CbyteBuf* blob);
  void ReadImage(const WCHAR* id, CbyteBuf& out);
  // False when the host could not read the item (nothing is then known of it).
  bool ReadQueue(const WCHAR* id, CstrBuf& queueName, CbyteBuf& out);
  void ReadResource(LONG table, const WCHAR* id, CbyteBuf& out);
  // Appends the host's waiting input to the environment's received-data buffer.
  void RecvData();
  // False when the host did not store the item; seqNo: the number the host's
  // queue gave it (0 when the host answers none).
  bool WriteQueue(const WCHAR* id, const WCHAR* queueName, CbyteBuf& data, LONG& seqNo);
  void WriteResource(const WCHAR* id, CbyteBuf& data);
  // Drops the engine window's host session.
  void ResetScript();
  // Offers a module text to the script engine.
  void SetScriptValue(const WCHAR* name, const WCHAR* value);

  // Reads a connect record (withHead: device number, client kind and the
  // reserved value first; withTheme: the display theme last) into the
  // environment. Kinds other than 1, 5 and 14 stop after the device address.
  void ReadConnectRecord(CbyteBuf& rec, bool withHead, bool withTheme);

 private:
  // Runs a call on the host when there is one; a failure inside ends the call
  // with its results as far as they got.
  template <class Body>
  void Call(Body&& body);
  // Reads the connect or attach record into the environment, opens the host
  // session it describes and tells the host whether it opened.
  template <class Array>
  bool TakeRecords(IioMC* host, const Array& info, const Array& socket, bool connect);

  CmEnvironment* m_pEnv;
};
