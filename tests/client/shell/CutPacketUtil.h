// The tests' check of screen packets cut short, kept apart from the helpers
// the client's benchmark and fuzz target share: it asserts as it goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/client/shell/ClientTestUtil.h"

namespace clienttest {

// A screen packet cut at each byte from `from` up to `to` (exclusive), each
// fed to a fresh client showing `before` (a screen of `beforeCount`
// controls): a cut inside the form's record leaves that screen and asks for
// a resend; a later cut shows what arrived, with no resend, more controls
// the more arrived. Answers how many cuts showed a new screen.
template <class Client = CappClient>
int FeedEachCut(const Packet& whole, size_t from, size_t to, const Packet& before, size_t beforeCount) {
  size_t shown = 0;
  int partial = 0;
  for (size_t cut = from; cut < to && cut < whole.b.size(); ++cut) {
    RecordingShell s;
    Client c(&s);
    Feed(c, before);
    Packet p;
    p.b.assign(whole.b.begin(), whole.b.begin() + static_cast<long>(cut));
    Feed(c, p);
    EXPECT_EQ(c.PendingInput(), 0) << cut;
    const bool resent = !s.replies.empty() && s.replies.back().bytes == Bytes{255, 245};
    if (c.GetBuildCount() < 2) {
      EXPECT_EQ(c.GetControlCount(), beforeCount) << cut;
      EXPECT_TRUE(resent) << cut;
      EXPECT_EQ(shown, 0u) << cut << ": a longer cut kept the screen before";
      continue;
    }
    EXPECT_FALSE(resent) << cut;
    EXPECT_GE(c.GetControlCount(), std::max<size_t>(shown, 1)) << cut;
    shown = c.GetControlCount();
    ++partial;
    // What arrived draws.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(nullptr, 240, 300);
    HGDIOBJ old = SelectObject(dc, bitmap);
    c.PaintCanvas(dc, RECT{0, 0, 240, 300});
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  return partial;
}

}  // namespace clienttest
