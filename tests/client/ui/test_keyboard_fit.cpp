// The on-screen keyboard's labels against its keys: every label of every
// shipped layout is measured in the font the keyboard chose for its key, the
// way the keyboard paints it, on a narrow and a wide owner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ui/CuiFont.h"
#include "client/ui/CuiKeyboard.h"
#include "client/ui/CuiTheme.h"
#include "platform/ui/UiTestHarness.h"

namespace {

class KeyboardFit : public ::testing::Test {
 protected:
  void SetUp() override { vx::uitest::UseOffscreen(); }
  void TearDown() override {
    if (owner) DestroyWindow(owner);
  }
  void MakeOwner(int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"KeyboardFitOwner";
    RegisterClassW(&wc);
    owner = CreateWindowExW(0, u"KeyboardFitOwner", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                            nullptr, nullptr, nullptr);
  }
  HWND owner = nullptr;
  CuiTheme theme;
};

// What a key shows: its text, or its character and its shifted one.
std::vector<std::u16string> Labels(const CuiKbdKey& k) {
  if (k.style == 1) return {k.text};
  if (k.style != 2) return {};
  std::vector<std::u16string> out{std::u16string(1, static_cast<char16_t>(k.chr))};
  if (k.shift) out.emplace_back(1, static_cast<char16_t>(k.shift));
  return out;
}

TEST_F(KeyboardFit, EveryLabelFitsItsKeyOnNarrowAndWideOwners) {
  for (const int width : {240, 480}) {
    MakeOwner(width, width * 4 / 3);
    ASSERT_NE(owner, nullptr);
    CuiKeyboard kb(&owner, nullptr, &theme);
    ASSERT_TRUE(kb.Create());
    HDC dc = CreateCompatibleDC(nullptr);
    // Each layout twice, the second time after the others moved the
    // keyboard's font search elsewhere: the result must not depend on it.
    for (int pass = 0; pass < 2; ++pass)
      for (const int mode : {2, 3, 4, 5, 6}) {
        kb.SetInputMode(mode, false);
        CuiKbdLayout* l = kb.Layout();
        ASSERT_NE(l, nullptr);
        ASSERT_FALSE(l->groups.empty());
        int labels = 0;
        for (auto& g : l->groups)
          for (auto& r : g->rows)
            for (auto& k : r->keys)
              for (const std::u16string& label : Labels(*k)) {
                if (label.empty()) continue;
                SCOPED_TRACE(testing::Message() << "width " << width << " mode " << mode << " label "
                                                << std::string(label.begin(), label.end()));
                ASSERT_NE(k->font, nullptr);
                // The painter's label area: the key less its 1-pixel outline
                // margin, then 3 pixels across and 1 down; a centred label
                // may take the whole inside of the outline across.
                const bool centred = k->style == 2 || k->rowSpan != 0;
                const int aw = (k->rect.right - k->rect.left) - (centred ? 4 : 8);
                const int ah = (k->rect.bottom - k->rect.top) - 4;
                HGDIOBJ old = SelectObject(dc, k->font->GetHandle());
                RECT m{0, 0, 0, 0};
                DrawTextW(dc, label.c_str(), -1, &m, DT_SINGLELINE | DT_CALCRECT);
                SelectObject(dc, old);
                EXPECT_LE(m.right - m.left, aw) << "font size " << k->font->m_nSize << " units " << k->units;
                EXPECT_LE(m.bottom - m.top, ah) << "font size " << k->font->m_nSize;
                ++labels;
              }
        EXPECT_GT(labels, 10);
      }
    DeleteDC(dc);
    DestroyWindow(owner);
    owner = nullptr;
  }
}

// A key of a word label gets a larger font on a wide owner (whose keyboard is
// taller too) than on a narrow one, and the narrow one gets the smallest
// font, never a larger one that fits worse.
TEST_F(KeyboardFit, FontsGrowWithTheKeys) {
  int sizes[2] = {};
  int i = 0;
  for (const int width : {240, 1200}) {
    MakeOwner(width, width * 4 / 3);
    CuiKeyboard kb(&owner, nullptr, &theme);
    ASSERT_TRUE(kb.Create());
    kb.SetInputMode(2, false);
    ASSERT_NE(kb.Layout(), nullptr);
    const CuiKbdKey* shift = nullptr;
    for (auto& r : kb.Layout()->groups.at(0)->rows)
      for (auto& k : r->keys)
        if (k->keyDown == 16 && !shift) shift = k.get();
    ASSERT_NE(shift, nullptr);
    ASSERT_NE(shift->font, nullptr);
    sizes[i++] = shift->font->m_nSize;
    DestroyWindow(owner);
    owner = nullptr;
  }
  EXPECT_EQ(sizes[0], 6);
  EXPECT_GT(sizes[1], sizes[0]) << sizes[0] << " " << sizes[1];
}

}  // namespace
