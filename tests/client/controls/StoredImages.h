// Pictures as the server stores and pushes them to the device.
#pragma once

#include "client/shell/CappSysRecords.h"
#include "common/CbyteBuf.h"
#include "data/CioVexlo.h"
#include "tests/client/shell/ClientTestUtil.h"

namespace storedimages {

// The images row as the synchronisation and the server's push carry it:
// kind, name, project group, record, XML, bytes, CRC, version.
inline clienttest::Bytes ImageRow(const char16_t* name, const clienttest::Bytes& picture) {
  CbyteBuf row;
  row.WriteByte(kObjImages);
  for (const WCHAR* text : {static_cast<const WCHAR*>(name), u"", u"", u""}) row.WriteString(text);
  row.WriteBlock(picture.data(), static_cast<LONG>(picture.size()));
  row.WriteLong(0);
  row.WriteLong(1);
  return clienttest::Bytes(row.GetBuffer(), row.GetBuffer() + row.GetLength());
}

// A picture stored in the system database as the synchronisation writes it.
inline bool StoreRow(CappSysRecords& records, const char16_t* name, const clienttest::Bytes& picture) {
  const clienttest::Bytes bytes = ImageRow(name, picture);
  CbyteBuf row;
  row.SetData(bytes.data(), static_cast<LONG>(bytes.size()));
  return records.WriteObjectRow(name, row);
}

// The server's push of an image object for the control of prompt `target`
// (service 9): target, name, row length, row.
inline clienttest::Bytes PushRecord(int target, const char16_t* name, const clienttest::Bytes& picture) {
  const clienttest::Bytes row = ImageRow(name, picture);
  clienttest::Packet p;
  p.I16(target);
  CbyteBuf id;
  id.WriteString(name);
  p.Append(clienttest::Bytes(id.GetBuffer(), id.GetBuffer() + id.GetLength()));
  p.I32(static_cast<uint32_t>(row.size())).Append(row);
  return p.b;
}

}  // namespace storedimages
