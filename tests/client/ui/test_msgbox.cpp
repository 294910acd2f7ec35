// The client's own message box through the window layer: its button sets,
// their places, taps (keys answer nothing), its size for long messages on
// narrow and wide owners, the quit message, the scripted answers of headless runs, and its
// picture against a reference.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/ui/CuiMsgBox.h"
#include "platform/kernel/Clock.h"
#include "platform/ui/UiTestHarness.h"
#include "tests/client/ui/PixelTest.h"

namespace {

// Fixture for a blocking box: Show returns only once the box has ended, so the taps and checks of
// a test run inside it, from the shown hook that Run installs. A test passes them to Run as a
// callback, and Run returns the answer.
class LocalMsgBox : public ::testing::Test {
 protected:
  void SetUp() override {
    vx::uitest::UseOffscreen();
    // Time moves only under the test's control, so the hold times given to TapButton are exact and
    // do not depend on the machine's speed.
    vx::SetVirtualClock(true);
    // Drops records left by earlier tests; the scripted test expects to find exactly one.
    vx::uitest::TakeMessageBoxes();
    owner = MakeOwner(240, 320);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    // The hook is static and refers to this fixture. Run clears it too, but an exception, such as
    // the one at() throws in TapButton, would skip that.
    CuiDialogFrame::SetShownHook(nullptr);
    for (HWND w : owners) DestroyWindow(w);
    vx::SetVirtualClock(false);
  }
  HWND MakeOwner(int width, int height) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"MsgBoxOwner";
    // The result is ignored because a repeated registration merely fails and leaves the existing
    // class usable, so a test may call this for several owners.
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"MsgBoxOwner", u"owner", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
    if (w) owners.push_back(w);
    return w;
  }
  // Shows the box; `act` runs once it is up (taps, keys, checks).
  int Run(HWND at, const WCHAR* text, UINT type, const std::function<void()>& act, int icon = CuiMsgBox::kIconError) {
    // Must be set before Show, which does not return until the box is done. The box already has
    // its handle when the hook runs, so the callback may use BoxRect and TapButton.
    CuiDialogFrame::SetShownHook([&](HWND window, const char* name) {
      EXPECT_STREQ(name, "msgbox");
      EXPECT_EQ(window, box.Handle());
      act();
    });
    const int answer = box.Show(at, u"Question", text, icon, type);
    // The lambda holds references to this call's arguments, so it must not stay installed after
    // the return.
    CuiDialogFrame::SetShownHook(nullptr);
    return answer;
  }
  // Screen coordinates, unlike the button rectangles, which count from the box's own corner; tests
  // therefore compare buttons with differences such as bottom - top.
  RECT BoxRect() const {
    RECT r{};
    GetWindowRect(box.Handle(), &r);
    return r;
  }
  // Taps the middle of a button. The default hold of 50 ms counts as a tap, while a hold of 400 ms
  // does not.
  void TapButton(size_t index, DWORD holdMs = 50) {
    const RECT r = box.Buttons().at(index).rect;
    vx::uitest::Tap(box.Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2, holdMs);
  }

  HWND owner = nullptr;
  std::vector<HWND> owners;
  // One object serves every Run of a test, so showing it again after it closed is covered too. It
  // is destroyed after TearDown has destroyed the owners.
  CuiMsgBox box;
};

TEST_F(LocalMsgBox, EachTypeHasItsButtonsInOrderAndATapAnswersTheirId) {
  const struct {
    UINT type;
    std::vector<std::u16string> captions;
    std::vector<int> ids;
  } cases[] = {
      {MB_OK, {u"OK"}, {IDOK}},
      {MB_OKCANCEL, {u"OK", u"Cancel"}, {IDOK, IDCANCEL}},
      {MB_ABORTRETRYIGNORE, {u"Abort", u"Retry", u"Ignore"}, {IDABORT, IDRETRY, IDIGNORE}},
      {MB_YESNOCANCEL, {u"Yes", u"No", u"Cancel"}, {IDYES, IDNO, IDCANCEL}},
      {MB_YESNO, {u"Yes", u"No"}, {IDYES, IDNO}},
      {MB_RETRYCANCEL, {u"Retry", u"Cancel"}, {IDRETRY, IDCANCEL}},
      {7, {u"OK"}, {IDOK}},  // an unlisted set
  };
  for (const auto& c : cases) {
    for (size_t tap = 0; tap < c.ids.size(); ++tap) {
      vx::uitest::Advance(1000);
      // The icon flag shares the value with the button set: MB_YESNO with the question icon is
      // 0x24, and only the low digit 4 may choose the buttons.
      const int answer = Run(owner, u"Go on?", c.type | MB_ICONQUESTION, [&] {
        ASSERT_EQ(box.Buttons().size(), c.captions.size()) << c.type;
        for (size_t i = 0; i < c.captions.size(); ++i) {
          EXPECT_EQ(box.Buttons()[i].caption, c.captions[i]) << c.type;
          EXPECT_EQ(box.Buttons()[i].code, c.ids[i]) << c.type;
          if (i > 0) {
            // Strictly greater, so neighbouring buttons must neither overlap nor touch.
            EXPECT_GT(box.Buttons()[i].rect.left, box.Buttons()[i - 1].rect.right) << c.type;
          }
        }
        TapButton(tap);
      });
      EXPECT_EQ(answer, c.ids[tap]) << c.type << " button " << tap;
      EXPECT_EQ(box.Handle(), nullptr);
    }
  }
}

TEST_F(LocalMsgBox, OneButtonSpansSeventyPercentCentredAndSeveralShareTheRow) {
  Run(owner, u"Done.", MB_OK, [&] {
    const RECT r = box.Buttons()[0].rect;
    // The box is 210 wide; 31.5 is cut to 31.
    EXPECT_EQ(r.left, 31);  // 210 x 0.15
    EXPECT_EQ(r.right - r.left, 147);  // 210 x 0.7
    const RECT c = BoxRect();
    EXPECT_EQ(r.bottom, c.bottom - c.top - 3);
    // Together with the bottom margin of 3 this makes the button 29 pixels high.
    EXPECT_EQ(r.top, c.bottom - c.top - 32);
    TapButton(0);
  });
  Run(owner, u"Go on?", MB_YESNOCANCEL, [&] {
    // Gap 4 (210 x 0.02), each (210 - 16) / 3 = 64 wide.
    const std::vector<CuiDialogFrame::Button>& b = box.Buttons();
    EXPECT_EQ(b[0].rect.left, 4);
    EXPECT_EQ(b[0].rect.right, 68);
    EXPECT_EQ(b[1].rect.left, 72);
    // Three buttons of 64 and four gaps of 4 take 208 pixels; the 2 lost to whole-number division
    // stay at the right edge.
    EXPECT_EQ(b[2].rect.right, 204);
    TapButton(2);
  });
}

TEST_F(LocalMsgBox, ALongMessageGrowsTheBoxUpToItsOwnerAndIsMeasuredAsItIsDrawn) {
  const WCHAR* shortText = u"Saved.";
  const WCHAR* longText =
      u"The order could not be sent to the host because the link is down; it waits in the queue and goes "
      u"out by itself once the link is up again, so nothing has to be typed a second time.";
  std::vector<LONG> heights;
  for (const WCHAR* text : {shortText, longText})
    Run(owner, text, MB_OK, [&] {
      heights.push_back(BoxRect().bottom - BoxRect().top);
      TapButton(0);
    });
  // Guards the indexing below in case a callback did not run.
  ASSERT_EQ(heights.size(), 2u);
  EXPECT_EQ(box.Handle(), nullptr);  // gone
  EXPECT_GT(heights[1], heights[0]);
  EXPECT_GE(heights[0], 120);

  // A wider owner: the box is as wide, so the message wraps into as many
  // lines and the box is exactly as tall; nothing is cut at the bottom.
  HWND wide = MakeOwner(640, 480);
  Run(wide, longText, MB_OK, [&] {
    EXPECT_EQ(BoxRect().right - BoxRect().left, 210);
    EXPECT_EQ(BoxRect().bottom - BoxRect().top, heights[1]);
    TapButton(0);
  });
  // A low owner caps the box at its own height.
  HWND low = MakeOwner(240, 150);
  Run(low, longText, MB_OK, [&] {
    EXPECT_EQ(BoxRect().bottom - BoxRect().top, 150);
    TapButton(0);
  });
}

TEST_F(LocalMsgBox, ItIsCentredOnItsOwnerOrWithoutOneOnTheScreen) {
  HWND low = MakeOwner(240, 200);
  Run(low, u"Saved.", MB_OK, [&] {
    const RECT r = BoxRect();
    // The owners stand at the screen's origin, so their coordinates equal screen coordinates: the
    // left edge is 15.
    EXPECT_EQ(r.left, (240 - 210) / 2);
    EXPECT_EQ(r.top, (200 - (r.bottom - r.top)) / 2);
    TapButton(0);
  });
  Run(nullptr, u"Saved.", MB_OK, [&] {
    const RECT r = BoxRect();
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 210) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 2);
    TapButton(0);
  });
}

TEST_F(LocalMsgBox, APressHeldTooLongAnswersNothingAndTheOwnerWaitsMeanwhile) {
  const int answer = Run(owner, u"Try again?", MB_RETRYCANCEL, [&] {
    // The box is modal: its owner is disabled while it is up and enabled again once it has
    // answered.
    EXPECT_FALSE(IsWindowEnabled(owner));
    TapButton(0, 400);
    EXPECT_NE(box.Handle(), nullptr);  // still asking
    vx::uitest::Advance(1000);
    TapButton(0, 100);
  });
  EXPECT_EQ(answer, IDRETRY);
  EXPECT_TRUE(IsWindowEnabled(owner));
}

// A scanner's Enter suffix, or any key, must not answer a question the user
// has not seen: keys leave every set open, and only a tap answers.
TEST_F(LocalMsgBox, KeysLeaveItOpenAndOnlyATapAnswers) {
  const UINT keys[] = {VK_RETURN, VK_SPACE, VK_ESCAPE, VK_TAB, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN};
  // Where there are several buttons, most cases tap one other than the first, so an answer given
  // by Enter to a default button would show up as a wrong id.
  const struct {
    UINT type;
    size_t tap;
    int answer;
  } cases[] = {
      {MB_OK, 0, IDOK},
      {MB_OKCANCEL, 0, IDOK},
      {MB_YESNO, 1, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, 2, IDCANCEL},
      {MB_ABORTRETRYIGNORE, 1, IDRETRY},
      {MB_RETRYCANCEL, 1, IDCANCEL},
  };
  for (const auto& c : cases) {
    vx::uitest::Advance(1000);
    EXPECT_EQ(Run(owner, u"Go on?", c.type, [&] {
                for (UINT vk : keys) {
                  vx::uitest::KeyPress(vk);
                  // Sends the characters for Enter, space and Escape as well, since a key can
                  // arrive as a character and not just as a key press.
                  vx::uitest::Type(u"\r \x1b");
                  ASSERT_NE(box.Handle(), nullptr) << c.type << " key " << vk;
                }
                TapButton(c.tap);
              }),
              c.answer)
        << c.type;
  }
}

TEST_F(LocalMsgBox, AQuitMessageEndsItUnansweredAndStaysForTheOuterLoop) {
  const int answer = Run(owner, u"Exit?", MB_YESNO, [] { PostQuitMessage(7); });
  // No button has the id 0, so it can only mean that nothing was chosen.
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(box.Handle(), nullptr);
  MSG m;
  // Taking the message out also matters for the next Run, which it would otherwise end at once.
  ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 7u);
  // Close from outside ends it as well.
  EXPECT_EQ(Run(owner, u"Exit?", MB_YESNO, [&] { box.Close(); }), 0);
}

TEST_F(LocalMsgBox, ScriptedAnswersAndTheTextsAsShown) {
  vx::uitest::AnswerMessageBoxes({IDNO});
  bool shown = false;
  // The doubled backslashes put a literal backslash and letter into the text. These sequences and
  // the character 1 each become one line break, and \r\n together gives one, not two.
  const int answer = Run(owner, u"First line\\nsecond\x01third\\r\\nfourth", MB_YESNO | MB_ICONQUESTION,
                         [&] { shown = true; });
  EXPECT_EQ(answer, IDNO);
  EXPECT_FALSE(shown);  // answered by the script, not by a person
  EXPECT_EQ(std::u16string(box.Text().GetText()), u"First line\r\nsecond\r\nthird\r\nfourth");
  const auto seen = vx::uitest::TakeMessageBoxes();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, u"Question");
  EXPECT_EQ(seen[0].text, u"First line\r\nsecond\r\nthird\r\nfourth");
  // The mask removes the icon flag and leaves the button set.
  EXPECT_EQ(seen[0].type & 0xF, static_cast<UINT>(MB_YESNO));
  EXPECT_EQ(seen[0].answer, IDNO);
}

TEST_F(LocalMsgBox, ItLooksAsTheReference) {
  Run(
      owner, u"Do you want to exit?\\nUnsent orders stay in the queue.", MB_YESNO,
      [&] {
        // Lets pending painting finish before the picture is taken.
        vx::uitest::RunUntilIdle();
        vx::Image img;
        ASSERT_TRUE(vx::ui::CaptureWindow(box.Handle(), img));
        // The title band's picture and separator, the bottom band's colour.
        EXPECT_NE(img.pixels[static_cast<size_t>(16) * img.width + 16] & 0xFFFFFF, 0u);
        // Pixels are stored row by row, so the index is y * width + x; the mask ignores the top
        // byte. This is the second pixel of the last row.
        EXPECT_EQ(img.pixels[static_cast<size_t>(img.height - 1) * img.width + 1] & 0xFFFFFF, 0xD5DCE5u);
        EXPECT_NE(img.pixels[static_cast<size_t>(40) * img.width + img.width / 2] & 0xFFFFFF, 0u);
        pixeltest::ExpectReference(img, "msgbox_question");
        // Without a tap Show would go on waiting.
        TapButton(1);
      },
      CuiMsgBox::kIconQuestion);
}

}  // namespace
