#include "client/shell/CdevFileService.h"

#include "common/CioFile.h"
#include "interfaces/DeviceWire.h"
#include "platform/kernel/File.h"
#include "platform/registry/Registry.h"

namespace {

// The request's path with the path macros expanded.
void ReadPath(CbyteBuf& request, CstrBuf& path) {
  path.SetText(request.ReadString(u""));
  CioFile::ExpandPath(path);
}

// Writes the content into a new file at `path`; false with the platform's
// error code when it cannot be made or written whole.
bool WriteWhole(const WCHAR* path, bool binary, CbyteBuf& content, const CstrBuf& text, DWORD& error) {
  CioFile file;
  // UTF-16LE without a mark for text; bytes as they are for binary.
  if (!file.Open(path, 2, binary ? -1 : 2)) {
    error = file.LastError();
    return false;
  }
  const bool ok = binary ? file.Write(content.GetBuffer(), content.GetLength()) : file.WriteText(text.GetText(), true);
  if (!ok) error = file.LastError();
  file.Close();
  return ok;
}

// A text that lies whole inside the request (an empty text is whole); false
// when its length runs past the end, so a cut request is not taken for "".
bool ReadWholeString(CbyteBuf& request, CstrBuf& text) {
  if (request.Remaining() < 4) return false;
  const BYTE* length = request.ReadPtr();
  const bool empty = (length[0] | length[1] | length[2] | length[3]) == 0;
  const WCHAR* s = request.ReadString(nullptr);
  text.SetText(s ? s : u"");
  return s != nullptr || empty;
}

}  // namespace

void CdevFileService::Execute(CbyteBuf& request) {
  while (request.More()) {
    const BYTE op = request.ReadByte();
    if (op != devwire::kFileWrite && op != devwire::kFileRead && op != devwire::kFileDeviceName) {
      request.Skip(request.Remaining());  // the rest cannot be framed
      return;
    }
    m_reply.Empty();  // a request's reply is that of its last record
    if (op == devwire::kFileWrite)
      WriteFile(request);
    else if (op == devwire::kFileRead)
      ReadFile(request);
    else
      DeviceName();
  }
}

void CdevFileService::Refuse(BYTE op, const WCHAR* text) {
  m_reply.Empty();
  m_reply.WriteByte(op);
  m_reply.WriteBool(false);
  m_reply.WriteString(text);
}

void CdevFileService::RefuseWithError(BYTE op, DWORD error) {
  CstrBuf text;
  text.AppendSysMessage(error);
  Refuse(op, text.GetBuffer());
}

void CdevFileService::WriteFile(CbyteBuf& request) {
  const bool binary = request.ReadBool();
  CstrBuf path;
  ReadPath(request, path);
  const bool overwrite = request.ReadBool();
  // The content is read whole before anything is touched.
  CbyteBuf content;
  CstrBuf text;
  // A content cut short would replace the file with part of it: refused.
  const bool whole = binary ? request.ReadBlock(content) : ReadWholeString(request, text);
  if (!whole || path.IsEmpty())
    return RefuseWithError(devwire::kFileWrite, path.IsEmpty() ? ERROR_INVALID_NAME : ERROR_INVALID_DATA);

  if (!overwrite && CioFile::Exists(path.GetBuffer())) return Refuse(devwire::kFileWrite, devwire::kFileExists);
  // The new content goes beside the target first, so the old file stays whole
  // until the new one is complete.
  CstrBuf temp(path.GetText());
  temp.Append(u".~vxnew");
  DWORD error = 0;
  if (!WriteWhole(temp.GetBuffer(), binary, content, text, error)) {
    DeleteFileW(temp.GetBuffer());
    return RefuseWithError(devwire::kFileWrite, error);
  }
  const BOOL moved = overwrite ? MoveFileExW(temp.GetBuffer(), path.GetBuffer(), MOVEFILE_REPLACE_EXISTING)
                               : MoveFileW(temp.GetBuffer(), path.GetBuffer());
  if (!moved) {
    error = GetLastError();
    DeleteFileW(temp.GetBuffer());
    if (error == ERROR_ALREADY_EXISTS) return Refuse(devwire::kFileWrite, devwire::kFileExists);
    return RefuseWithError(devwire::kFileWrite, error);
  }
  m_reply.WriteByte(devwire::kFileWrite);
  m_reply.WriteBool(true);
}

void CdevFileService::ReadFile(CbyteBuf& request) {
  const bool binary = request.ReadBool();
  CstrBuf path;
  ReadPath(request, path);
  if (path.IsEmpty() || !CioFile::Exists(path.GetBuffer())) return Refuse(devwire::kFileRead, devwire::kFileNotFound);
  CioFile file;
  if (!file.Open(path.GetBuffer(), 3)) return RefuseWithError(devwire::kFileRead, file.LastError());
  CbyteBuf content;
  CstrBuf text;
  const bool ok = binary ? (file.GetSize() == 0 || file.ReadToBuffer(content, 0, false)) : file.ReadAll(text, true);
  const DWORD error = file.LastError();
  file.Close();
  if (!ok) return RefuseWithError(devwire::kFileRead, error);
  m_reply.WriteByte(devwire::kFileRead);
  m_reply.WriteBool(true);
  if (binary)
    m_reply.WriteBlock(content.GetBuffer(), content.GetLength());
  else
    m_reply.WriteString(text.GetText());
}

void CdevFileService::DeviceName() {
  WCHAR name[131] = {};  // at most 260 bytes of text
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    DWORD type = 0, bytes = 260;
    if (RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<LPBYTE>(name), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
      name[0] = 0;
    name[130] = 0;
    RegCloseKey(key);
  }
  m_reply.WriteByte(devwire::kFileDeviceName);
  m_reply.WriteString(name);
}
