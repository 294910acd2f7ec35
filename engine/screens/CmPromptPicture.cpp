/*
 * Implements a picture prompt and a signature prompt, which share two helpers for moving bytes in
 * and out of property values. The picture comes from stored bytes, a file path or a resource id,
 * preferred in that order, and setting one through a property empties the others. The signature is
 * a byte buffer holding a width, a height and line segments, given out as hex, as raw bytes or
 * drawn into a bitmap. Reading a buffer moves its read position, so the code sets it back to 0 for
 * the next reader.
 */
#include "engine/screens/CmPromptPicture.h"

#include "common/gdi/CapiBitmap.h"
#include "common/gdi/CapiImage.h"
#include "engine/screens/CmScreenHost.h"
#include "platform/com/Variant.h"
#include "platform/gdi/Gdi.h"

using namespace ScreenWire;

namespace {

// The bytes of a byte array value into a buffer (emptied first).
void ArrayBytes(const CmPropValue& value, CbyteBuf& out) {
  // Emptied before the checks, so a missing or inaccessible array leaves no old bytes behind.
  out.Empty();
  SAFEARRAY* array = value.GetArray();
  void* data = nullptr;
  if (!array || FAILED(SafeArrayAccessData(array, &data))) return;
  // The element count of the first dimension is used as the byte count, which presumes a
  // one-dimensional array of one-byte elements. The data pointer is valid only until the unaccess
  // call.
  out.SetData(data, static_cast<LONG>(array->rgsabound[0].cElements));
  SafeArrayUnaccessData(array);
}

// A buffer's bytes from a position on as a new byte array value.
void SetBytes(CmPropValue& value, CbyteBuf& bytes, LONG from) {
  bytes.SetReadPos(from);
  value.SetArray(bytes.ToSafeArray());
  bytes.SetReadPos(0);
}

}  // namespace

// ---- Image ----

void CmPromptImage::LoadFieldRef(CdynBuf& record) {
  CmPrompt::LoadFieldRef(record);
  // A record can fill both the id and the path; the path then wins wherever the picture is
  // fetched.
  m_resourceId.SetText(record.Next(u""));
  m_path.SetText(record.Next(u""));
  m_nAlign = record.NextByte(0);
}

// Loads from the stored bytes or else from the file; a resource id alone gives false. The result
// is appended to what out already holds.
bool CmPromptImage::Bitmap24(CbyteBuf& out) {
  CapiImage image;
  if (m_data.GetLength() > 0)
    image.LoadFromBytes(m_data.GetBuffer(), m_data.GetLength());
  else if (!m_path.IsEmpty())
    image.LoadFromFile(m_path.GetText());
  if (!image.IsLoaded()) return false;
  CapiBitmap bitmap(image.ToBitmap());
  const LONG start = out.GetLength();
  // The picture is preceded by a 4-byte length, so growth of 4 bytes or less means no picture was
  // written.
  return out.WriteBitmap24(&bitmap) && out.GetLength() > start + 4;
}

void CmPromptImage::WriteTypeData(CbyteBuf& s) {
  if (!s.WriteByte(m_nAlign)) return;
  // Converted into a separate buffer first, because the flag before it depends on success. If the
  // conversion fails, the stream gets false and the resource id instead.
  CbyteBuf bitmap;
  if ((m_data.GetLength() > 0 || !m_path.IsEmpty()) && Bitmap24(bitmap)) {
    (void)(s.WriteBool(true) && s.AppendBuf(bitmap));
    return;
  }
  (void)(s.WriteBool(false) && s.WriteString(m_resourceId.GetText()));
}

bool CmPromptImage::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_IMAGE_ALIGN: v.SetByte(m_nAlign); return true;
    case PROP_IMAGE_PATH: v.SetString(m_path.GetText()); return true;
    case PROP_IMAGE_RESID: v.SetString(m_resourceId.GetText()); return true;
    case PROP_IMAGE_DATA: {
      CbyteBuf bytes;
      // Stored bytes go out in the format they came in, while a file is converted to a bitmap
      // first. If no source yields a picture, the value is left untouched and the call still
      // returns true.
      if (m_data.GetLength() > 0) {
        SetBytes(v, m_data, 0);
      } else if (!m_path.IsEmpty()) {
        if (Bitmap24(bytes)) SetBytes(v, bytes, 4);  // the file image without its length
      } else if (!m_resourceId.IsEmpty() && m_pHost->ReadImage(m_resourceId.GetText(), bytes)) {
        SetBytes(v, bytes, 0);
      }
      return true;
    }
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptImage::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  int queued = id;
  switch (id) {
    case PROP_IMAGE_ALIGN: m_nAlign = v.GetByte(); break;
    case PROP_IMAGE_DATA: {
      m_resourceId.Empty();
      m_path.Empty();
      ArrayBytes(v, m_data);
      // Databases store pictures as OLE objects: a header (0x1C15, then its
      // length) and 31 bytes more come before the file.
      if (m_data.GetLength() >= 4 && m_data.GetBuffer()[0] == 0x15 && m_data.GetBuffer()[1] == 0x1C) {
        // The length is stored low byte first. Bytes 15 1C 2F 00 give 47, so 47 + 31 = 78 bytes
        // are dropped before the picture.
        const LONG header = m_data.GetBuffer()[2] | m_data.GetBuffer()[3] << 8;
        m_data.SetReadPos(header + 31);
        m_data.Compact();
        m_data.SetReadPos(0);
      }
      break;
    }
    case PROP_IMAGE_PATH:
      m_path.SetText(v.GetText());
      m_resourceId.Empty();
      m_data.Empty();
      // Queued as picture data rather than as a path; reading that property gives the picture
      // loaded from the file.
      queued = PROP_IMAGE_DATA;
      break;
    case PROP_IMAGE_RESID:
      m_resourceId.SetText(v.GetText());
      m_path.Empty();
      m_data.Empty();
      break;
    default: return CmPrompt::SetProperty(id, index, subIndex, v);
  }
  FinishTypeProperty(queued, true);
  return true;
}

// ---- Signature ----

void CmPromptSignature::LoadFieldRef(CdynBuf& record) {
  CmPrompt::LoadFieldRef(record);
  m_bRequired = record.NextBool(false);
}

// The text is kept in a member so that the returned pointer outlives the call; the next call
// overwrites it.
const WCHAR* CmPromptSignature::GetValue() {
  m_hex.Empty();
  m_data.SetReadPos(0);
  m_data.ToHex(m_hex);
  return m_hex.GetText();
}

void CmPromptSignature::SetValue(const WCHAR* text, bool) {
  CstrBuf hex(text ? text : u"");
  hex.HexToBytes(m_data);
  m_data.SetReadPos(0);
  StoreFieldValue(hex.GetText());
  Invalidate(kValueChanged);  // also when silent: the client shows the strokes it sent
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
}

void CmPromptSignature::ClearValue(bool) {
  m_data.Empty();
  m_pHost->ClearFieldValue(m_nFieldNumber);
  Invalidate(kValueChanged);
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
}

bool CmPromptSignature::Validate() {
  // The strokes live in m_data, so their hex form is copied into the edit text before the base
  // validates.
  m_editText.SetText(GetValue());
  return CmPrompt::Validate();
}

void CmPromptSignature::WriteTypeData(CbyteBuf& s) { s.WriteBlock(m_data.GetBuffer(), m_data.GetLength()); }

bool CmPromptSignature::GetProperty(int id, int index, int subIndex, CmPropValue& v) {
  switch (id) {
    case PROP_CTL_VALUE:
    case PROP_SIGNATURE_DATA: SetBytes(v, m_data, 0); return true;
    case PROP_IMAGE_DATA: {
      CbyteBuf image;
      // When there is nothing to draw, the value stays as it was and the property still counts as
      // answered.
      if (Render(image)) SetBytes(v, image, 4);  // without the length
      return true;
    }
    default: return CmPrompt::GetProperty(id, index, subIndex, v);
  }
}

bool CmPromptSignature::SetProperty(int id, int index, int subIndex, const CmPropValue& v) {
  if (id != PROP_CTL_VALUE && id != PROP_SIGNATURE_DATA) return CmPrompt::SetProperty(id, index, subIndex, v);
  ArrayBytes(v, m_data);
  if (m_field.changed) ApplyFieldAnchors();
  if (m_label.changed) ApplyLabelAnchors();
  QueueChange(id, 0, 0);
  m_pHost->SetScreenFlags(CmScreenHost::kScreenChanged);
  return true;
}

// Draws the strokes in black on white. The data starts with width and height as shorts, followed
// by segments of four shorts each: x1, y1, x2, y2.
bool CmPromptSignature::Render(CbyteBuf& image) {
  m_data.SetReadPos(0);
  if (m_data.Remaining() < 4) return false;
  const int width = m_data.ReadShort(), height = m_data.ReadShort();
  // The sides come from the data, so they are checked before a bitmap of that size is created.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    m_data.SetReadPos(0);
    return false;
  }
  HDC dc = CreateCompatibleDC(nullptr);
  CapiBitmap bitmap(CreateBitmap(width, height, 1, 1, nullptr));
  if (!dc || !bitmap.GetHandle()) {
    if (dc) DeleteDC(dc);
    m_data.SetReadPos(0);
    return false;
  }
  HGDIOBJ oldBitmap = SelectObject(dc, bitmap.GetHandle());
  HBRUSH white = CreateSolidBrush(0xFFFFFF);
  const RECT all = {0, 0, width, height};
  FillRect(dc, &all, white);
  HPEN pen = CreatePen(0, 0, 0x000000);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // Only whole segments of 8 bytes are drawn: 20 remaining bytes give two lines, and the last 4
  // are ignored.
  while (m_data.Remaining() >= 8) {
    const int x1 = m_data.ReadShort(), y1 = m_data.ReadShort(), x2 = m_data.ReadShort(), y2 = m_data.ReadShort();
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
  }
  // The old objects go back first, since GDI objects must not be deleted while selected. This also
  // frees the bitmap from the device context before WriteBitmap reads it.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBitmap);
  DeleteObject(pen);
  DeleteObject(white);
  DeleteDC(dc);
  m_data.SetReadPos(0);
  return image.WriteBitmap(&bitmap);
}
