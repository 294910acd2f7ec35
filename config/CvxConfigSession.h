// The configuration program without a display: a small script of what a
// person does, played on the off-screen backend on virtual time, each step
// through the window layer (taps on the rows and the title bar, characters
// typed into the value editor, message boxes answered), with a PNG of the
// main window at each "shot" and one line per step.
//
// Script lines (# starts a comment):
//   password <text>    typed into the configuration password prompt (a step
//                      taken before the window opens; without it a prompt
//                      is cancelled)
//   open <caption>     a tap on the row of that caption on the page shown
//                      (dragged into view first): opens a page or a list,
//                      toggles a check or switch, selects an option
//   edit <caption> <text>  the row's value editor gets <text> and Enter
//                      (the caption is the words up to " = ")
//   back               a tap on the title bar's back arrow
//   add                a tap on the title bar's add (or delete) image
//   answer yes|no|ok   the next message box's answer
//   shot <name>        a PNG of the main window (<dir>/<NN>-<name>.png)
//   wait <ms>          the clock moves on
//   leave              back to the top and Yes to "Do you want to exit?"
#pragma once

#include <ostream>
#include <string>
#include <vector>

class CvxConfigWnd;
class CuiConfigDialog;
class CuiPropItem;

// The row of that caption (English, translated, or the text it shows) on the
// page shown, dragged into view by small pen strokes; null when the page has
// none.
const CuiPropItem* FindRow(CuiConfigDialog& dialog, const std::u16string& caption);
// A tap in the row's middle (a switch: at its right end), as the pen gives it.
void TapRow(CuiConfigDialog& dialog, const CuiPropItem& row);
// A tap on the title bar's back arrow (left) or add/delete image (right).
void TapTitle(CuiConfigDialog& dialog, bool right);

struct CvxSessionResult {
  bool ok = true;
  std::vector<std::string> shots;
};

// The password of the script's "password" line (empty: none).
std::u16string SessionPassword(const std::string& script);
CvxSessionResult RunConfigSession(CvxConfigWnd& wnd, const std::string& script, const std::string& shotDir,
                                  std::ostream& out);
