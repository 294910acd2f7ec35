// Holder of one bitmap handle: the bitmap is deleted when the holder releases
// it or dies. The record buffer writes the held bitmap as a BMP file image and
// may release it afterwards.
#pragma once

#include "platform/gdi/Gdi.h"

class CapiBitmap {
 public:
  explicit CapiBitmap(HBITMAP bitmap = nullptr) : m_hBitmap(bitmap) {}
  CapiBitmap(const CapiBitmap&) = delete;
  CapiBitmap& operator=(const CapiBitmap&) = delete;
  virtual ~CapiBitmap() { Release(); }
  virtual HBITMAP GetHandle() { return m_hBitmap; }

  // Deletes the held bitmap (if any) and holds another one.
  void Attach(HBITMAP bitmap) {
    if (bitmap != m_hBitmap) Release();
    m_hBitmap = bitmap;
  }
  // Hands the bitmap over without deleting it.
  HBITMAP Detach() {
    HBITMAP h = m_hBitmap;
    m_hBitmap = nullptr;
    return h;
  }
  // Deletes the bitmap; the holder is empty afterwards.
  void Release() {
    if (m_hBitmap) DeleteObject(m_hBitmap);
    m_hBitmap = nullptr;
  }

 private:
  HBITMAP m_hBitmap;
};
