/*
 * Plays a text script against the configuration window, turning each line into pen strokes, taps,
 * key presses or prepared message box answers. RunConfigSession reads the lines in order, echoes
 * them to the output and stops at the first failure. Rows are found and dragged into view by
 * FindRow before TapRow touches them, because a tap needs a position on the screen. The password
 * line is skipped here, so the caller has to fetch it with SessionPassword and use it before the
 * window opens.
 */
#include "config/CvxConfigSession.h"

#include <cstdlib>
#include <sstream>

#include "config/CvxConfigWnd.h"
#include "platform/base/Utf16.h"
#include "platform/ui/UiTestHarness.h"

namespace {

// Carriage returns are stripped too, so scripts with Windows line ends work. A blank line gives an
// empty string.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

const CuiPropItem* FindRow(CuiConfigDialog& dialog, const std::u16string& caption) {
  CuiPropItem* page = dialog.Current();
  if (!page) return nullptr;
  const CuiPropItem* row = nullptr;
  for (auto& c : page->children) {
    // The shown text may hold a tab, which a script writes as " - ". The first child that matches
    // any of the three forms wins.
    CstrBuf shown(c->shown.GetText());
    shown.Replace(u"\t", u" - ", true, false, false);
    if (caption == c->caption.GetText() || caption == c->translated.GetText() || caption == shown.GetText()) {
      row = c.get();
      break;
    }
  }
  if (!row) return nullptr;
  RECT rc{};
  GetClientRect(dialog.Handle(), &rc);
  const int top = 50, bottom = rc.bottom - 20;
  // Small strokes, so that no flick carries the list past the row.
  for (int i = 0; i < 400; ++i) {
    // Row rectangles are in list coordinates, so the scroll offset is taken off. In a window 320
    // high the middle must land between 50 and 300, clear of the top and bottom edges.
    const int y = (row->rect.top + row->rect.bottom) / 2 - dialog.ScrollOffset();
    if (y >= top && y <= bottom) return row;
    // A row below the band needs the pen to move up, one above it needs it to move down.
    const int step = y > bottom ? -30 : 30;
    const int x = rc.right / 2, from = rc.bottom / 2;
    vx::uitest::PenDown(dialog.Handle(), x, from);
    vx::uitest::Advance(100);
    vx::uitest::PenMove(dialog.Handle(), x, from + step / 2);
    vx::uitest::Advance(100);
    vx::uitest::PenMove(dialog.Handle(), x, from + step);
    vx::uitest::Advance(400);
    vx::uitest::PenUp(dialog.Handle(), x, from + step);
    vx::uitest::Advance(1000);
  }
  // The stroke limit keeps a list that will not scroll far enough from looping forever; callers
  // see the same null as for an unknown caption.
  return nullptr;
}

void TapRow(CuiConfigDialog& dialog, const CuiPropItem& row) {
  RECT rc{};
  GetClientRect(dialog.Handle(), &rc);
  int x = (row.rect.left + row.rect.right) / 2;
  // Switches take taps at their right end only.
  if (row.kind == CuiPropItem::kSwitch) x = row.rect.right - 30;
  // Right-to-left layout mirrors the page: in a width of 240, x = 210 becomes 29.
  if (dialog.IsRightToLeft()) x = rc.right - 1 - x;
  const int y = (row.rect.top + row.rect.bottom) / 2 - dialog.ScrollOffset();
  vx::uitest::Tap(dialog.Handle(), x, y);
  vx::uitest::Advance(500);
}

void TapTitle(CuiConfigDialog& dialog, bool right) {
  RECT rc{};
  GetClientRect(dialog.Handle(), &rc);
  int x = right ? rc.right - 15 : 15;
  if (dialog.IsRightToLeft()) x = rc.right - 1 - x;
  vx::uitest::Tap(dialog.Handle(), x, 15);
  vx::uitest::Advance(500);
}

std::u16string SessionPassword(const std::string& script) {
  std::istringstream lines(script);
  for (std::string line; std::getline(lines, line);) {
    line = Trim(line);
    // The line is already trimmed, so a bare "password" lacks the space and is passed over. The
    // first line with a value wins.
    if (line.rfind("password ", 0) == 0) return Utf8ToUtf16(Trim(line.substr(9)));
  }
  return {};
}

CvxSessionResult RunConfigSession(CvxConfigWnd& wnd, const std::string& script, const std::string& shotDir,
                                  std::ostream& out) {
  CvxSessionResult result;
  CuiConfigDialog& dialog = wnd.Dialog();
  std::istringstream lines(script);
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    out << "  line " << lineNo << ": " << why << "\n";
    result.ok = false;
  };
  for (std::string line; std::getline(lines, line) && result.ok;) {
    ++lineNo;
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space), rest = space == std::string::npos ? "" : Trim(line.substr(space));
    // The password was typed at the prompt; it is not repeated anywhere.
    if (verb == "password") continue;
    out << "> " << line << "\n";
    if (!dialog.IsOpen()) {
      fail("the dialog is closed");
      break;
    }
    if (verb == "open" || verb == "edit") {
      std::string caption = rest, text;
      if (verb == "edit") {
        // "<caption> =" alone types nothing (an empty value).
        const size_t eq = (rest + " ").find(" = ");
        if (eq == std::string::npos) {
          fail("edit needs <caption> = <text>");
          break;
        }
        // "Port = 8080" splits at 4 and takes the text from 7. "Port =" matches only through the
        // added space; its 7 lies past the length of 6, where substr would throw, so the text is
        // empty.
        caption = rest.substr(0, eq), text = eq + 3 < rest.size() ? rest.substr(eq + 3) : "";
      }
      const CuiPropItem* row = FindRow(dialog, Utf8ToUtf16(caption));
      if (!row) {
        fail("no row \"" + caption + "\" on this page");
        break;
      }
      bool edited = verb == "open";
      if (verb == "edit")
        CuiDialogFrame::SetShownHook([&](HWND editor, const char* name) {
          // Other frames may be shown during the tap; only the value editor is typed into.
          if (std::string(name) != "value") return;
          // The old value, all selected, goes first (so an empty text empties it).
          vx::uitest::KeyPress(VK_DELETE);
          vx::uitest::Type(Utf8ToUtf16(text));
          vx::uitest::KeyPress(VK_RETURN);
          edited = true;
          // A refused value keeps the editor open for a correction: cancelled here.
          if (IsWindow(editor) && IsWindowVisible(editor)) {
            out << "  the value was refused\n";
            vx::uitest::KeyPress(VK_ESCAPE);
          }
        });
      TapRow(dialog, *row);
      // The hook refers to locals of this step and must be gone before they are. It also has to
      // have run within TapRow, or the step fails. A refused value is only reported and does not
      // fail the session.
      CuiDialogFrame::SetShownHook(nullptr);
      if (!edited) fail("no value editor opened");
    } else if (verb == "back" || verb == "add") {
      TapTitle(dialog, verb == "add");
    } else if (verb == "answer") {
      // Put this line before the step that raises the box. Anything other than yes or no answers
      // OK.
      vx::uitest::AnswerMessageBoxes({rest == "yes" ? IDYES : rest == "no" ? IDNO : IDOK});
    } else if (verb == "shot") {
      std::ostringstream name;
      // Numbers follow the pictures saved so far and are padded to two digits: 09, then 10.
      name << shotDir << "/" << (result.shots.size() + 1 < 10 ? "0" : "") << result.shots.size() + 1 << "-" << rest
           << ".png";
      vx::uitest::RunUntilIdle();
      if (!vx::uitest::SaveScreenshot(wnd.Handle(), name.str())) fail("cannot write " + name.str());
      else result.shots.push_back(name.str());
    } else if (verb == "wait") {
      vx::uitest::Advance(static_cast<DWORD>(std::strtoul(rest.c_str(), nullptr, 10)));
    } else if (verb == "leave") {
      for (int i = 0; i < 8 && dialog.IsOpen() && dialog.Current() != dialog.Root(); ++i) TapTitle(dialog, false);
      // The answer is set before the last tap, because that tap raises the exit question.
      vx::uitest::AnswerMessageBoxes({IDYES});
      TapTitle(dialog, false);
    } else {
      fail("unknown step \"" + verb + "\"");
    }
    // Boxes are collected after each step, so they are listed under the one that raised them;
    // steps that break out above skip this.
    for (const auto& box : vx::uitest::TakeMessageBoxes())
      out << "  message box \"" << Utf16ToUtf8(box.caption) << "\": " << Utf16ToUtf8(box.text) << "\n";
  }
  return result;
}
