/*
 * Carries a client's synchronisation records to their answer. PutReply feeds the bytes to the
 * synchronisation object, which reaches application data through the road's calls on the
 * environment's host, and sends any gathered reply back on the channel the records came in on.
 */
#include "engine/runtime/CmClientSync.h"

#include "common/CmDynArray.h"
#include "engine/runtime/CmClient.h"
#include "engine/runtime/CmEnvironment.h"

bool CmHostSyncRoad::SelectCRC(BYTE kind, std::vector<Entry>& out) {
  CstrBuf list;
  m_env.m_Host.SelectCRC(kind, list);
  for (const std::u16string& item : CmDynArray::SplitList(list.GetText(), CmDynArray::kAttrMark)) {
    const std::vector<std::u16string> parts = CmDynArray::SplitFields(item, CmDynArray::kValueMark);
    // A negative number keeps its bits through the cast below: -1 becomes 0xFFFFFFFF.
    CstrBuf crc(parts.size() > 1 ? parts[1].c_str() : u"");
    out.push_back({parts[0], static_cast<DWORD>(crc.ToLong())});
  }
  return true;
}

bool CmHostSyncRoad::ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) {
  m_env.m_Host.ReadData(kind, name, &record, nullptr, nullptr);
  // An empty record counts as not found.
  return !record.IsEmpty();
}

bool CmHostSyncRoad::ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) {
  // Read into a separate buffer, so the caller's bytes stay untouched when the host delivers
  // nothing.
  CbyteBuf read;
  m_env.m_Host.ReadResource(kind, name, read);
  return read.GetLength() > 0 && bytes.WriteRaw(read.GetBuffer(), read.GetLength());
}

bool CmHostSyncRoad::WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) {
  CbyteBuf data;
  // Zero length skips the copy and still reaches the host, as an empty buffer.
  if (n > 0 && !data.SetData(bytes, n)) return false;
  m_env.m_Host.WriteResource(name, data);
  return true;
}

bool CmHostSyncRoad::CurrentTheme(CstrBuf& name) {
  return name.SetText(CmDynArray::Shared().GetGroup(GetEnvProps().GetText(), 59, u""));
}

void CmClientSyncChannel::PutReply(BYTE channel, const BYTE* data, LONG length) {
  // The window may be made after us: it is taken at each conversation step.
  m_sync.Init(&m_road, m_env.m_hEngineWnd);
  m_sync.ProcessBytes(data, length);
  // The buffer belongs to m_sync and outlives this call, so both paths below leave it empty; Send
  // empties what it is given.
  CbyteBuf& reply = m_sync.Reply();
  if (reply.GetLength() == 0) return;
  // The answer is for the client alone: the debugging link gets no copy.
  if (m_env.m_pClient)
    m_env.m_pClient->Send(reply, true, false, channel);
  else
    reply.Empty();
}
