// A client session without a display: a small script of inputs played on the
// off-screen backend on virtual time, a PNG of the main window at each "shot",
// and a line per step of what happened.
//
// Script lines (# starts a comment):
//   wait <ms>          the clock moves on, timers and the engine run
//   type <text>        characters to the focused control
//   key <name>         enter, tab, up, down, left, right, back, delete, escape, f1..f24
//   tap <prompt>       a tap in the middle of that prompt's field
//   sign <prompt>      a pen stroke across that prompt's field (a signature)
//   shot <name>        a PNG of the main window (<dir>/<NN>-<name>.png)
//   expect <form>      the form shown must have this name (else the run fails);
//                      one built while the splash still hides the window is
//                      waited for until it shows
//   dialog <step>      a step for the next dialog the client shows (the
//                      engine's input box among them): type <text>,
//                      key <name> or shot <name> (a PNG of the dialog); a dialog
//                      with no steps waiting is cancelled, an input box with
//                      none ends the run as an unanswered box does; steps no
//                      dialog took by the end of the script fail the run
//   leave              the user leaves the program (the exit password is asked)
//   queue [<count>]    lists the transactions this session queued in the
//                      application database (with a count, the run fails when another number
//                      is there; a count that is no whole number fails it too)
//
// A step that finds no end (the engine waits for an answer nobody scripted,
// on a clock only the script moves) ends the program after `stuckSeconds` of
// real time with a line saying which step it was, and exit code 3.
//
// Nobody sits at a headless screen: a message box that no script step or
// scripted answer takes ends at once unanswered and ends the run (its
// caption and text reported, HeadlessBoxEndedRun true), wherever it shows,
// start-up included.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class CappShell;

struct CappHeadlessResult {
  bool ok = true;
  std::vector<std::string> shots;  // host paths of the PNGs written
};

CappHeadlessResult RunHeadlessScript(CappShell& shell, const std::string& script, const std::string& shotDir,
                                     std::ostream& out, int stuckSeconds = 60);

// Called by a headless program before the shell starts: the stuck-watch runs
// from here on (start-up is a step like any other, "the start"), and a box or
// dialog that shows before the script plays ends the run as one no step
// answers: reported on `out`, answered as its Escape or default button would
// answer it so that no wait is left behind, and the run marked ended.
// RunHeadlessScript goes on with this watch.
void BeginHeadlessRun(CappShell& shell, std::ostream& out, int stuckSeconds = 60);
// A headless program without a session script, once started: nothing is
// played, so no step can get stuck and the watch ends; a box that nobody
// answers still ends the run.
void EndHeadlessStart();
// Whether a box that nobody answered has ended the run (the program exits 3).
bool HeadlessBoxEndedRun();
