// The icon-strip ("BCI") and skin ("BCF") readers over hostile bytes: a
// resource of another module or a damaged program file. The first byte picks
// the reader. Reading must end in a clean refusal or records whose sizes
// agree with their pixels and edges, and what was read must load and draw
// into a small DC at odd places without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/ui/CuiSkin.h"
#include "client/ui/CuiStyleRenderer.h"
#include "common/gdi/CapiGdi.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Strip(const std::vector<BYTE>& bytes, HDC dc) {
  std::vector<BciIcon> icons;
  if (!ParseBci(bytes.data(), bytes.size(), icons)) {
    Check(icons.empty());
    return;
  }
  for (auto& i : icons) {
    Check(i.pixels.size() == static_cast<size_t>(i.width) * i.height);
    for (auto& e : i.edges) Check(e.row < i.height && e.column < i.width);
  }
  if (icons.empty()) return;  // an empty resource is as good as a missing one
  CuiIconStrip s;
  Check(s.LoadBytes(1, bytes.data(), bytes.size()));
  for (int size : {10, 17, 33, 130}) {
    s.Prepare(RECT{0, 0, size, size}, size == 33 ? RGB(200, 0, 0) : 0);
    s.Draw(dc, RECT{-3, 2, size - 3, size + 2});
  }
}

void Skin(const std::vector<BYTE>& bytes, HDC dc) {
  std::vector<BcfStyle> styles;
  if (!ParseBcf(bytes.data(), bytes.size(), styles)) {
    Check(styles.empty());
    return;
  }
  for (auto& s : styles)
    for (auto& v : s.variants) Check(v.pixels.size() == static_cast<size_t>(v.bitmapWidth) * v.bitmapHeight);
  if (styles.empty()) return;
  const int id = styles.front().id;
  CuiStyleRenderer r(false, id, RGB(255, 128, 0), bytes.data(), bytes.size());
  CuiDrawStyle st;
  st.m_rect = RECT{-1, 2, 11, 9};
  st.m_bBorderStyle = 2;
  st.m_bDropShadow = 2;
  st.m_crBack1 = RGB(1, 2, 3);
  for (int part = 0; part < 6; ++part) r.Paint(r.Part(part), dc, st, CuiStyleRenderer::kFocused);
  CuiDrawStyle side;
  RECT content;
  r.LayoutContent(r.Part(0), st, side, content);
  for (int variant : {0, 1}) {
    CuiScrollRenderer bar;
    bar.LoadFrom(bytes.data(), bytes.size(), id, variant);
    CuiScrollState state;
    state.m_nRange = 7;
    state.m_nPos = 9;
    bar.Paint(dc, RECT{0, 0, 12, 9}, state, CuiScrollRenderer::kPressedThumb);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Exactly the given bytes in a block of their own, so a stray read is caught.
  std::vector<BYTE> bytes(data + 1, data + size);
  CapiMemDC mem;
  if (!mem.Create(nullptr, 13, 11)) return 0;
  if (data[0] & 1)
    Skin(bytes, mem.GetHandle());
  else
    Strip(bytes, mem.GetHandle());
  return 0;
}
