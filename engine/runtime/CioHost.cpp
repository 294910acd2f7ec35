/*
 * Passes the engine's requests to the host object held by the environment and brings the answers
 * back in the engine's own buffers. Text travels in BSTR holders and bytes in ByteArray, both of
 * which free what the host put in them. Outputs are generally reset before the host is called, so
 * a missing host or an exception leaves them empty. Connect and Attach go further: they load the
 * host's record into the environment and open the script session from the socket bytes.
 */
#include "engine/runtime/CioHost.h"

#include <unistd.h>

#include <cstring>

#include "common/Check.h"
#include "common/VarArgs.h"
#include "engine/runtime/CmEnvironment.h"

namespace {

// An owned byte array for in/out arguments: destroyed when done.
class ByteArray {
 public:
  ByteArray() = default;
  // Moves the caller's read position back to the start.
  explicit ByteArray(CbyteBuf& bytes) {
    bytes.SetReadPos(0);
    m_p = bytes.ToSafeArray();
  }
  // A copy of `length` bytes made straight into the array (none when there are none).
  ByteArray(const BYTE* bytes, LONG length) {
    // A null pointer or a length of zero or less makes an empty vector rather than no array.
    const ULONG n = bytes && length > 0 ? static_cast<ULONG>(length) : 0;
    m_p = SafeArrayCreateVector(VT_UI1, 0, n);
    // A vector just made is nobody else's: its bytes are filled in place.
    if (m_p && n > 0 && m_p->pvData) std::memcpy(m_p->pvData, bytes, n);
  }
  ~ByteArray() {
    if (m_p) SafeArrayDestroy(m_p);
  }
  // A copy would leave two owners destroying the same array.
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  // Gives out the address of the owned pointer, so a call may fill or replace the array; the
  // destructor frees whatever is there at the end.
  SAFEARRAY** Ref() { return &m_p; }
  // Appends the array's bytes to out.
  void AppendTo(CbyteBuf& out) const {
    if (m_p) out.WriteSafeArrayBytes(m_p);
  }

 private:
  SAFEARRAY* m_p = nullptr;
};

using Text = vx::BstrText;

// VARIANT_TRUE is -1, so a plain cast of true, which gives 1, would not match it.
VARIANT_BOOL VBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// This error code is COM's mark for an optional argument left out, which differs from an empty
// string.
void SetMissing(VARIANT& v) {
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
}

}  // namespace

// Skips the body when there is no host, and logs an exception instead of passing it on. Callers
// get no sign of either, so they must give their outputs a fallback value beforehand. A failed
// HRESULT is noticed only if the body looks at it.
template <class Body>
void CioHost::Call(Body&& body) {
  try {
    if (IioMC* host = m_pEnv->m_pHost.Get()) body(host);
  } catch (...) {
    vx::LogCaught(u"CioHost::Call");
  }
}

bool CioHost::ConnAvailable(LONG source) {
  // Starts as false, so having no host reads as not available.
  VARIANT_BOOL yes = VARIANT_FALSE;
  Call([&](IioMC* host) { host->vxcConnAvailable(source, &yes); });
  return yes != VARIANT_FALSE;
}

void CioHost::Delete(LONG table, const WCHAR* id) {
  Call([&](IioMC* host) {
    Text sId(id);
    host->vxcDelete(table, sId.Get());
  });
}

void CioHost::GetConn(LONG source, bool ignoreState, LONG screenId, LONG& state, LONG& index, IDispatch** obj) {
  state = 0;
  // An index of -1 stands for no connection, since 0 could be a real one.
  index = -1;
  if (obj) *obj = nullptr;
  Call([&](IioMC* host) {
    host->vxcGetConn(m_pEnv->m_nDeviceNo, source, VBool(ignoreState), screenId, &state, &index, obj);
  });
}

void CioHost::GetDefault(LONG table, const WCHAR* id, CstrBuf& record, CstrBuf& code) {
  record.Empty();
  code.Empty();
  Call([&](IioMC* host) {
    // The host fills these holders, and the caller's buffers are set only after it returns, so an
    // exception in the call leaves them empty.
    Text sId(id), rec, cod;
    host->vxcGetDefault(table, sId.Get(), rec.Ref(), cod.Ref());
    record.SetText(rec.Text());
    code.SetText(cod.Text());
  });
}

void CioHost::GetIndex(const WCHAR* id, CstrBuf& catId, CstrBuf& source) {
  catId.Empty();
  source.Empty();
  Call([&](IioMC* host) {
    Text sId(id), cat, src;
    host->vxcGetIndex(sId.Get(), cat.Ref(), src.Ref());
    catId.SetText(cat.Text());
    source.SetText(src.Text());
  });
}

void CioHost::GetSource(const WCHAR* id, CstrBuf& source) {
  source.Empty();
  Call([&](IioMC* host) {
    Text sId(id), src;
    host->vxcGetSource(sId.Get(), src.Ref());
    source.SetText(src.Text());
  });
}

void CioHost::GetType(const WCHAR* id, LONG& type, LONG& table) {
  type = 0;
  table = 0;
  Call([&](IioMC* host) {
    Text sId(id);
    host->vxcGetType(sId.Get(), &type, &table);
  });
}

void CioHost::GetUserList(CstrBuf& list) {
  list.Empty();
  Call([&](IioMC* host) {
    Text out;
    host->vxcGetUserList(out.Ref());
    list.SetText(out.Text());
  });
}

void CioHost::SizeChange(LONG width, LONG height) {
  Call([&](IioMC* host) { host->vxcSizeChange(m_pEnv->m_nDeviceNo, width, height); });
}

void CioHost::ReadIcon(const WCHAR* id, LONG& type, CstrBuf& resId) {
  type = 0;
  resId.Empty();
  Call([&](IioMC* host) {
    Text sId(id), res;
    host->vxcReadIcon(sId.Get(), &type, res.Ref());
    resId.SetText(res.Text());
  });
}

void CioHost::ReadSchema(const WCHAR* id, CstrBuf& record, CbyteBuf& schema) {
  record.Empty();
  schema.Empty();
  Call([&](IioMC* host) {
    Text sId(id), rec;
    ByteArray bytes;
    host->vxcReadSchema(sId.Get(), rec.Ref(), bytes.Ref());
    record.SetText(rec.Text());
    bytes.AppendTo(schema);
  });
}

// Does not use Call because the caller wants the result code: E_POINTER when there is no host,
// E_FAIL when the call threw.
HRESULT CioHost::ReleaseConn(LONG source, LONG index) {
  try {
    return m_pEnv->m_pHost ? m_pEnv->m_pHost->vxcReleaseConn(source, index) : E_POINTER;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CioHost::ReleaseReservation(LONG devNo, LONG source) {
  try {
    return m_pEnv->m_pHost ? m_pEnv->m_pHost->vxcReleaseReservation(devNo, source) : E_POINTER;
  } catch (...) {
    return E_FAIL;
  }
}

void CioHost::ScreenIds(const WCHAR* sourceId, CbyteBuf& out) {
  out.Empty();
  try {
    Text sId(sourceId);
    ByteArray bytes;
    if (!m_pEnv->m_pHost) return;
    m_pEnv->m_pHost->vxcScreenIds(sId.Get(), bytes.Ref());
    bytes.AppendTo(out);
  } catch (...) {
    vx::LogCaught(u"CioHost::ScreenIds");
  }
}

void CioHost::ScreenIndexes(const WCHAR* sourceId, CstrBuf& out) {
  out.Empty();
  Call([&](IioMC* host) {
    Text sId(sourceId), text;
    host->vxcScreenIndexes(sId.Get(), text.Ref());
    out.SetText(text.Text());
  });
}

void CioHost::Select(LONG table, const WCHAR* where, bool idsOnly, CstrBuf& list) {
  list.Empty();
  Call([&](IioMC* host) {
    Text sWhere(where), out;
    host->vxcSelect(table, sWhere.Get(), VBool(idsOnly), out.Ref());
    list.SetText(out.Text());
  });
}

void CioHost::SelectCRC(LONG table, CstrBuf& list) {
  list.Empty();
  Call([&](IioMC* host) {
    Text out;
    host->vxcSelectCRC(table, out.Ref());
    list.SetText(out.Text());
  });
}

void CioHost::EchoData(LONG channel, const BYTE* packet, LONG length, BYTE raw, bool suppressHost, bool skipCopy) {
  Call([&](IioMC* host) {
    // This return leaves only the lambda, so the copy for the development environment below is
    // still sent when the host is suppressed.
    if (suppressHost || !m_pEnv->m_pHost) return;
    ByteArray array(packet, length);
    host->vxcEchoData(m_pEnv->m_nDeviceNo, channel, array.Ref(), VBool(raw != 0));
  });
  // The development environment sees what the client sees.
  if (!skipCopy && packet && length > 0) m_pEnv->SendToDebugger(0, packet, length);
}

void CioHost::SendMsg(LONG devNo, const WCHAR* text) {
  Call([&](IioMC* host) {
    Text sMsg(text);
    host->vxcSendMsg(devNo, sMsg.Get());
  });
}

HRESULT CioHost::SocketClosed() {
  try {
    return m_pEnv->m_pHost ? m_pEnv->m_pHost->vxcSocketClosed(m_pEnv->m_nDeviceNo) : E_POINTER;
  } catch (...) {
    return E_FAIL;
  }
}

void CioHost::SystemMessage() {
  try {
    if (!m_pEnv->m_pHost) return;
    // The text goes both ways: the current message is offered and whatever the host leaves in the
    // holder replaces it. An exception in the call keeps the old message.
    Text text(m_pEnv->m_strSystemMessage.GetBuffer());
    m_pEnv->m_pHost->vxcSystemMessage(m_pEnv->m_nDeviceNo, text.Ref());
    m_pEnv->m_strSystemMessage.SetText(text.Text());
  } catch (...) {
    vx::LogCaught(u"CioHost::SystemMessage");
  }
}

void CioHost::Translate(LCID locale, const WCHAR* id, CstrBuf& out) {
  out.Empty();
  Call([&](IioMC* host) {
    Text sId(id), text;
    host->vxcTranslate(static_cast<LONG>(locale), sId.Get(), text.Ref());
    out.SetText(text.Text());
  });
}

void CioHost::UpdateLog() {
  Call([&](IioMC* host) {
    Text user(m_pEnv->m_strUserId.GetBuffer()), form(m_pEnv->m_strFormName.GetBuffer()),
        desc(m_pEnv->m_strFormDesc.GetBuffer()), args(m_pEnv->m_strFormArgs.GetBuffer());
    host->vxcUpdateLog(m_pEnv->m_nDeviceNo, user.Get(), form.Get(), desc.Get(), args.Get());
  });
}

void CioHost::WriteData(LONG table, const WCHAR* id, const WCHAR* record, const WCHAR* code, CbyteBuf* blob) {
  // Declared outside the lambda so that they are cleared below even when the host call throws.
  VARIANT vRecord, vCode, vBlob;
  SetMissing(vRecord);
  SetMissing(vCode);
  SetMissing(vBlob);
  Call([&](IioMC* host) {
    // A null pointer leaves the argument marked as missing, while an empty string is passed as a
    // real, empty value.
    if (record) SetVarString(&vRecord, record);
    if (code) SetVarString(&vCode, code);
    if (blob) {
      blob->SetReadPos(0);
      SetVarArray(&vBlob, blob->ToSafeArray());
    }
    Text sId(id);
    host->vxcWriteData(table, sId.Get(), &vRecord, &vCode, &vBlob);
  });
  VariantClear(&vRecord);
  VariantClear(&vCode);
  VariantClear(&vBlob);
}

// Each output may be null. Those not asked for are passed as missing arguments, and those asked
// for are emptied first.
void CioHost::ReadData(LONG table, const WCHAR* id, CstrBuf* record, CstrBuf* code, CbyteBuf* blob) {
  if (record) record->Empty();
  if (code) code->Empty();
  if (blob) blob->Empty();
  Call([&](IioMC* host) {
    Text sId(id), rec, cod;
    ByteArray bytes;
    VARIANT vRecord, vCode, vBlob;
    SetMissing(vRecord);
    SetMissing(vCode);
    SetMissing(vBlob);
    if (record) {
      // By-reference variants point at the holders' own storage and own nothing, so they are not
      // cleared here; the holders free what the host returns.
      vRecord.vt = VT_BSTR | VT_BYREF;
      vRecord.pbstrVal = rec.Ref();
    }
    if (code) {
      vCode.vt = VT_BSTR | VT_BYREF;
      vCode.pbstrVal = cod.Ref();
    }
    if (blob) {
      vBlob.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
      vBlob.pparray = bytes.Ref();
    }
    host->vxcReadData(table, sId.Get(), &vRecord, &vCode, &vBlob);
    if (record) record->SetText(rec.Text());
    if (code) code->SetText(cod.Text());
    if (blob) bytes.AppendTo(*blob);
  });
}

void CioHost::ReadImage(const WCHAR* id, CbyteBuf& out) {
  out.Empty();
  Call([&](IioMC* host) {
    Text sId(id);
    ByteArray bytes;
    host->vxcReadImage(sId.Get(), bytes.Ref());
    bytes.AppendTo(out);
  });
}

bool CioHost::ReadQueue(const WCHAR* id, CstrBuf& queueName, CbyteBuf& out) {
  out.Empty();
  bool read = false;
  Call([&](IioMC* host) {
    // The queue name goes in and comes out: the host may answer with another name, which then
    // replaces the caller's. A failed result leaves the name as it was.
    Text sId(id), name(queueName.GetBuffer());
    ByteArray bytes;
    if (FAILED(host->vxcReadQueue(sId.Get(), name.Ref(), bytes.Ref()))) return;
    queueName.SetText(name.Text());
    bytes.AppendTo(out);
    // Set last, so an exception while the bytes are copied still reports false.
    read = true;
  });
  return read;
}

void CioHost::ReadResource(LONG table, const WCHAR* id, CbyteBuf& out) {
  out.Empty();
  Call([&](IioMC* host) {
    Text sId(id);
    ByteArray bytes;
    host->vxcReadResource(table, sId.Get(), bytes.Ref());
    bytes.AppendTo(out);
  });
}

void CioHost::RecvData() {
  Call([&](IioMC* host) {
    ByteArray bytes;
    host->vxcRecvData(m_pEnv->m_nDeviceNo, bytes.Ref());
    // Appended, not replaced, so bytes already in the buffer stay ahead of the new ones.
    bytes.AppendTo(m_pEnv->m_Received);
  });
}

bool CioHost::WriteQueue(const WCHAR* id, const WCHAR* queueName, CbyteBuf& data, LONG& seqNo) {
  seqNo = 0;
  bool stored = false;
  Call([&](IioMC* host) {
    Text sId(id), name(queueName);
    // One array serves as both request and answer: it carries the item to the host and is read
    // again afterwards for the sequence number.
    ByteArray bytes(data);
    // Success rests on the result code alone, so an item can be stored while its sequence number
    // stays 0.
    stored = SUCCEEDED(host->vxcWriteQueue(sId.Get(), name.Get(), bytes.Ref()));
    CbyteBuf answer;
    bytes.AppendTo(answer);
    // Anything but the 4-byte number (a host that left the item there) gives no number.
    if (stored && answer.GetLength() == 4) seqNo = answer.ReadLong(0);
  });
  return stored;
}

void CioHost::WriteResource(const WCHAR* id, CbyteBuf& data) {
  Call([&](IioMC* host) {
    Text sId(id);
    ByteArray bytes(data);
    host->vxcWriteResource(sId.Get(), bytes.Ref());
  });
}

void CioHost::ResetScript() { m_pEnv->m_ScriptHost.DropSession(); }

void CioHost::SetScriptValue(const WCHAR* name, const WCHAR* value) { m_pEnv->m_ScriptHost.SetValue(name, value); }

// ---- Connect and attach -----------------------------------------------------------------

void CioHost::ReadConnectRecord(CbyteBuf& rec, bool withHead, bool withTheme) {
  CmEnvironment& env = *m_pEnv;
  rec.SetReadPos(0);
  // Attach reads a record without this head, so the device number and client kind from before stay
  // in force, and the kind still decides below how much is read.
  if (withHead) {
    env.m_nDeviceNo = rec.ReadLong();
    env.m_nClientKind = rec.ReadLong();
    env.m_nReservedConnect = rec.ReadLong();
  }
  env.m_nHostSession = rec.ReadLong();
  env.m_strDeviceAddress.SetText(rec.ReadString(u""));
  LONG kind = env.m_nClientKind;
  // For other client kinds reading stops after the address, and the remaining fields keep their
  // earlier values.
  if (kind != 1 && kind != 5 && kind != 14) return;
  env.m_strDeviceGuid.SetText(rec.ReadString(u""));
  env.m_lcidRequested = static_cast<LCID>(rec.ReadLong());  // ApplyLocale compares it with the one in use
  env.m_nEnvFlag = rec.ReadByte();
  env.m_nPlatformClass = rec.ReadLong();
  env.m_nScreenWidth = rec.ReadLong();
  env.m_nScreenHeight = rec.ReadLong();
  if (withTheme) env.m_strThemeName.SetText(rec.ReadString(u""));
}

bool CioHost::Connect() {
  bool done = false;
  Call([&](IioMC* host) {
    ByteArray info, socket;
    // Window handles cross the interface as 32-bit numbers, so their values must fit. This one is
    // passed by address, and what the host leaves in it becomes the host window.
    LONG hServer = static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_pEnv->m_hHostWnd));
    if (FAILED(host->vxcConnect(static_cast<LONG>(reinterpret_cast<LONG_PTR>(m_pEnv->m_hEngineWnd)),
                                static_cast<LONG>(getpid()), &hServer, info.Ref(), socket.Ref())))
      return;  // nothing is changed
    m_pEnv->m_hHostWnd = reinterpret_cast<HWND>(static_cast<LONG_PTR>(hServer));
    done = TakeRecords(host, info, socket, true);
  });
  return done;
}

// Identifies itself by the device number already in the environment, so that number must be set
// first.
bool CioHost::Attach() {
  bool done = false;
  Call([&](IioMC* host) {
    ByteArray info, socket;
    if (SUCCEEDED(host->vxcAttach(m_pEnv->m_nDeviceNo, info.Ref(), socket.Ref())))
      done = TakeRecords(host, info, socket, false);
  });
  return done;
}

template <class Array>
bool CioHost::TakeRecords(IioMC* host, const Array& info, const Array& socket, bool connect) {
  CbyteBuf rec, sock;
  info.AppendTo(rec);
  // Must come before the socket is released below: on a connect, this record supplies the device
  // number used there.
  ReadConnectRecord(rec, connect, connect);
  socket.AppendTo(sock);
  LONG opened = m_pEnv->m_ScriptHost.OpenSession(sock);
  // The host is told whether the session took over the socket; a result other than 1 is reported
  // as false.
  host->vxcReleaseSocket(m_pEnv->m_nDeviceNo, VBool(opened == 1));
  // True means the records were taken, even when the script session did not open.
  return true;
}
