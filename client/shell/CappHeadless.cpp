#include "client/shell/CappHeadless.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "client/shell/CappShell.h"
#include "data/CmMacros.h"
#include "platform/base/Utf16.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/ClockWaits.h"
#include "platform/kernel/Thread.h"
#include "platform/ui/Ui.h"
#include "platform/ui/UiTestHarness.h"
#include "platform/window/Reentry.h"

namespace {

UINT KeyByName(const std::string& name) {
  static const struct {
    const char* name;
    UINT vk;
  } keys[] = {{"enter", VK_RETURN}, {"tab", VK_TAB},       {"up", VK_UP},         {"down", VK_DOWN},
              {"left", VK_LEFT},    {"right", VK_RIGHT},   {"back", VK_BACK},     {"delete", VK_DELETE},
              {"escape", VK_ESCAPE}, {"home", VK_HOME},    {"end", VK_END}};
  for (const auto& k : keys)
    if (name == k.name) return k.vk;
  if (name.size() >= 2 && name[0] == 'f') {
    int n = std::atoi(name.c_str() + 1);
    if (n >= 1 && n <= 24) return VK_F1 + static_cast<UINT>(n - 1);
  }
  return 0;
}

// A key as a keyboard gives it: Enter, Backspace, Tab and Escape give their
// character too, between down and up, which the engine's input box reads.
void PressKey(UINT vk) {
  const WCHAR ch = vk == VK_RETURN ? u'\r' : vk == VK_BACK ? 8 : vk == VK_TAB ? 9 : vk == VK_ESCAPE ? 27 : 0;
  vx::ui::InputKey(vk, true);
  if (ch) vx::ui::InputChar(ch);
  vx::ui::InputKey(vk, false);
  vx::uitest::RunUntilIdle();
}

// The pen at the form's point (x, y), queued as the pen device gives it: a
// right-to-left form is drawn mirrored, so the pen goes where the point shows
// (the mirroring is its own inverse).
void PenAt(CappClient& client, vx::ui::Pen what, int x, int y) {
  POINT p{client.PenToFormX(x), y};
  ClientToScreen(client.GetInputWindow(), &p);
  vx::ui::InputPen(what, p);
}

std::string Describe(CappClient& client) {
  std::string s = "form \"" + Utf16ToUtf8(client.GetFormName().GetText()) + "\"";
  for (CuiControl* c : client.GetDrawOrder()) {
    if (c->GetPromptNumber() == 0) continue;
    std::string caption = Utf16ToUtf8(c->GetCaption().GetText());
    if (!caption.empty()) s += ", " + caption;
  }
  return s;
}

std::vector<std::u16string> SplitAttributes(const WCHAR* text) {
  std::vector<std::u16string> out;
  std::u16string all(text ? text : u"");
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(u'\x01', start);
    if (end == std::u16string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Ends the program when the step being played makes no progress for a while:
// the virtual clock stands still while the script is held up, so a wait
// nobody answers would otherwise last for ever.
class StuckWatch {
 public:
  StuckWatch(int seconds, std::ostream& out) : m_seconds(seconds), m_out(out), m_thread([this] { Watch(); }) {}
  ~StuckWatch() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_over = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  void Step(const std::string& what) {
    std::lock_guard<std::mutex> g(m_lock);
    ++m_steps;
    m_what = what;
  }
  // The last screenshot written: named when the session gets stuck, so the
  // screen it stopped on can be looked at.
  void Shot(const std::string& path) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lastShot = path;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_over) {
      const long steps = m_steps;
      if (m_wake.wait_for(g, std::chrono::seconds(m_seconds), [&] { return m_over || m_steps != steps; })) continue;
      // What the session wrote so far is kept: the step that hangs writes nothing meanwhile.
      m_out.flush();
      std::cerr << "Vexlo: the headless session is stuck at the step \"" << m_what << "\": nothing happened for "
                << m_seconds << " s (an answer the session does not give?); the run ends." << std::endl;
      if (!m_lastShot.empty()) std::cerr << "Vexlo: the last screen photographed: " << m_lastShot << std::endl;
      std::_Exit(3);
    }
  }
  const int m_seconds;
  std::ostream& m_out;
  std::mutex m_lock;
  std::condition_variable m_wake;
  long m_steps = 0;
  std::string m_what = "the start";
  std::string m_lastShot;
  bool m_over = false;
  std::thread m_thread;
};

// The session's steps move the virtual clock between them; inside a step
// nothing does. Under the re-entry injector an event arrives inside a step
// and may wait there for time or for another thread (a script's log-on for
// its connector's answer, which its connector gives on its own timer; a box
// for its next tick): while the session's thread sits in such a wait, the
// clock moves on as real time goes by, as it would for the program on a
// device. Its work between waits takes no virtual time.
class WaitsOnRealTime {
 public:
  WaitsOnRealTime() : m_thread(GetCurrentThreadId()) {
    if (vx::reentry::On() && vx::IsVirtualClock()) m_mover = std::thread([this] { Move(); });
  }
  ~WaitsOnRealTime() {
    m_over = true;
    if (m_mover.joinable()) m_mover.join();
  }
  WaitsOnRealTime(const WaitsOnRealTime&) = delete;
  WaitsOnRealTime& operator=(const WaitsOnRealTime&) = delete;

 private:
  void Move() {
    using Steady = std::chrono::steady_clock;
    Steady::time_point last = Steady::now();
    while (!m_over) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const Steady::time_point now = Steady::now();
      const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
      if (gone <= 0) continue;
      last = now;
      vx::AdvanceClockWhileWaiting(m_thread, static_cast<uint64_t>(gone));
    }
  }
  const DWORD m_thread;
  std::atomic<bool> m_over{false};
  std::thread m_mover;  // last: it starts once the rest is made
};

// The watch of a headless program, started before the shell (BeginHeadlessRun).
std::unique_ptr<StuckWatch> g_programWatch;
std::ostream* g_programOut = nullptr;
// A box nobody answered has ended the run.
std::atomic<bool> g_boxEndedRun{false};

// A box about to wait with no answer from the script: reported, ended
// unanswered, and the run with it, since no step will ever answer it.
void EndRunOnUnansweredBoxes(std::ostream& out) {
  vx::uitest::OnUnansweredMessageBox([&out](const vx::uitest::MessageBoxSeen& box) {
    out << "message box \"" << Utf16ToUtf8(box.caption) << "\": " << Utf16ToUtf8(box.text)
        << "\n  no step of the session answers it: the run ends\n";
    g_boxEndedRun = true;
    return true;
  });
}

// What a dialog with no steps for it gets, so that nothing waits for a
// person: the engine's box (which only a button ends) its default button,
// the others Escape; the connection box ends by itself.
// The engine's box answers once its button has shown pressed; the engine's
// wait in a box or input box looks for an answer on its next tick, which
// comes only when the clock moves.
constexpr DWORD kBoxPressedMs = 100;

void GiveDefaultAnswer(const std::string& name, std::ostream& out) {
  if (name == "message") {
    // The engine's box is only ended by a button: its default one is taken.
    out << "  no answer scripted: the default button taken\n";
    vx::uitest::KeyPress(VK_RETURN);
    vx::uitest::Advance(kBoxPressedMs);
  } else {
    out << "  no answer scripted: cancelled\n";
    if (name != "connect") vx::uitest::KeyPress(VK_ESCAPE);
  }
}

void ReportServerBox(CappClient& client, std::ostream& out) {
  const CuiServerMsgBox& box = client.ServerMessageBox();
  out << "  \"" << Utf16ToUtf8(box.Title().GetText()) << "\": " << Utf16ToUtf8(box.Text().GetText()) << "\n";
}

// The engine's input box has no caption of its own: what the application
// wrote on the screen around it is what asks the question.
void ReportInputBox(CappClient& client, std::ostream& out) {
  std::string text;
  for (const auto& entry : client.TextScreen().Entries()) {
    if (entry->obsolete || entry->text.IsEmpty()) continue;
    text += (text.empty() ? "" : " ") + Utf16ToUtf8(entry->text.GetText());
  }
  out << "  the input box asks: " << (text.empty() ? "(no text on the screen)" : text) << "\n";
}

// An input box nobody answers: Escape ends the engine's wait (once the clock
// moves, as a person's time would), and the run ends with it, since no step
// will ever give the line asked for.
void EndRunOnUnansweredInput(std::ostream& out) {
  vx::uitest::Type(u"\x1b");
  vx::uitest::Advance(kBoxPressedMs);
  out << "  no step of the session answers it: the run ends\n";
  g_boxEndedRun = true;
}

// What the script set up for its boxes and dialogs goes with it: the OK
// answers it did not use would otherwise answer the next questions of the
// process (a test's, or the program's after the script), and boxes answered
// after its last step are reported now rather than left in the log.
template <class ReportBoxes>
void EndSessionScript(const ReportBoxes& reportBoxes) {
  vx::uitest::AnswerMessageBoxes({});
  reportBoxes();
  CuiDialogFrame::SetShownHook(nullptr);
  // Boxes after the script are the program's again: ended as at its start, or waited for in a test.
  if (g_programOut) EndRunOnUnansweredBoxes(*g_programOut);
  else vx::uitest::OnUnansweredMessageBox(nullptr);
}

}  // namespace

void BeginHeadlessRun(CappShell& shell, std::ostream& out, int stuckSeconds) {
  g_programOut = &out;
  g_programWatch = std::make_unique<StuckWatch>(stuckSeconds > 0 ? stuckSeconds : 60, out);
  EndRunOnUnansweredBoxes(out);
  // No script plays yet: a dialog now is one no step can answer.
  CuiDialogFrame::SetShownHook([&shell, &out](HWND, const char* name) {
    // The client's own box is ended by the unanswered-box handler with its text.
    if (std::string(name) == "msgbox") return;
    out << "dialog \"" << name << "\" shown before the session's script\n";
    if (std::string(name) == "input") {
      ReportInputBox(shell.Client(), out);
      EndRunOnUnansweredInput(out);
      return;
    }
    if (std::string(name) == "message") ReportServerBox(shell.Client(), out);
    GiveDefaultAnswer(name, out);
    out << "  no step of the session answers it: the run ends\n";
    g_boxEndedRun = true;
  });
}

void EndHeadlessStart() { g_programWatch.reset(); }

bool HeadlessBoxEndedRun() { return g_boxEndedRun; }

CappHeadlessResult RunHeadlessScript(CappShell& shell, const std::string& script, const std::string& shotDir,
                                     std::ostream& out, int stuckSeconds) {
  CappHeadlessResult result;
  // The program's watch goes on from its start; a session on its own gets one.
  std::unique_ptr<StuckWatch> ownWatch;
  if (!g_programWatch) ownWatch = std::make_unique<StuckWatch>(stuckSeconds > 0 ? stuckSeconds : 60, out);
  // A session of its own starts unmarked by an earlier one's unanswered box
  // (a program's run keeps the mark of its start-up).
  if (!g_programOut) g_boxEndedRun = false;
  StuckWatch& watch = g_programWatch ? *g_programWatch : *ownWatch;
  const WaitsOnRealTime waitsOnRealTime;
  EndRunOnUnansweredBoxes(out);
  // Transactions queued before the session are not its own.
  CstrBuf queuedBefore;
  shell.SysRecords().Database().ListQueue(queuedBefore);
  const std::vector<std::u16string> earlier = SplitAttributes(queuedBefore.GetText());
  CappClient& client = shell.Client();
  std::istringstream lines(script);
  std::string line;
  int shotNo = 0;
  std::error_code ec;
  std::filesystem::create_directories(shotDir, ec);
  // Message boxes of the session are answered with OK and reported.
  vx::uitest::AnswerMessageBoxes(std::vector<int>(64, IDOK));
  // Dialog steps wait for the next dialog the client shows and are played in
  // it; a dialog with none is cancelled by Escape, so the run never waits
  // for a person.
  std::vector<std::pair<std::string, std::string>> dialogSteps;
  CuiDialogFrame::SetShownHook([&](HWND dialog, const char* name) {
    out << "dialog \"" << name << "\" shown\n";
    const bool serverBox = std::string(name) == "message";
    if (serverBox) ReportServerBox(client, out);
    const bool inputBox = std::string(name) == "input";
    if (inputBox) ReportInputBox(client, out);
    std::vector<std::pair<std::string, std::string>> steps;
    steps.swap(dialogSteps);
    if (steps.empty()) {
      if (inputBox)
        EndRunOnUnansweredInput(out);
      else
        GiveDefaultAnswer(name, out);
      return;
    }
    for (const auto& [verb, rest] : steps) {
      watch.Step("dialog " + verb + " " + rest);
      if (verb == "type") {
        vx::uitest::Type(Utf8ToUtf16(rest));
        out << "  typed \"" << rest << "\"\n";
      } else if (verb == "key" && KeyByName(rest)) {
        PressKey(KeyByName(rest));
        if (serverBox || inputBox) vx::uitest::Advance(kBoxPressedMs);
        out << "  pressed " << rest << "\n";
      } else if (verb == "shot") {
        char number[32];
        std::snprintf(number, sizeof(number), "%02d-", ++shotNo);
        const std::string path = shotDir + "/" + number + rest + ".png";
        vx::uitest::RunUntilIdle();
        // The engine's box is a child of the main window: the form shows around it.
        if (vx::uitest::SaveScreenshot(serverBox ? client.GetMainWindow() : dialog, path)) {
          result.shots.push_back(path);
          watch.Shot(path);
          out << "  dialog " << name << ": " << path << "\n";
        } else {
          result.ok = false;
        }
      } else {
        out << "  unknown dialog step \"" << verb << " " << rest << "\"\n";
        result.ok = false;
      }
    }
  });
  // The splash keeps the client's window hidden for its first moments: a
  // form may be built behind it, and a pen then reaches no control. Steps
  // that need the form on screen give it up to ten seconds to show.
  const auto shown = [&] { return IsWindowVisible(client.GetMainWindow()) != FALSE; };
  const auto WaitUpToTenSeconds = [&](const auto& done) {
    for (int i = 0; i < 100 && !done(); ++i) {
      vx::uitest::Advance(100);
      vx::uitest::RunUntilIdle();
    }
  };
  const auto PenReaches = [&](const std::string& prompt) {
    WaitUpToTenSeconds(shown);
    if (shown()) return true;
    out << "the client's window stayed hidden: no pen reaches prompt " << prompt << "\n";
    return false;
  };
  auto reportBoxes = [&] {
    for (const auto& box : vx::uitest::TakeMessageBoxes())
      out << "  message box \"" << Utf16ToUtf8(box.caption) << "\": " << Utf16ToUtf8(box.text) << "\n";
  };
  while (std::getline(lines, line)) {
    // A box nobody answered ended the run (at start-up or in the last step).
    if (g_boxEndedRun) {
      result.ok = false;
      break;
    }
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb, rest;
    words >> verb;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    if (verb.empty()) continue;
    watch.Step(verb + (rest.empty() ? "" : " " + rest));
    const bool okBefore = result.ok;
    if (shell.IsExiting()) {
      out << "the client left before \"" << verb << "\"\n";
      result.ok = false;
      break;
    }
    if (verb == "dialog") {
      std::istringstream step(rest);
      std::string what, arg;
      step >> what;
      std::getline(step >> std::ws, arg);
      dialogSteps.emplace_back(what, arg);
    } else if (verb == "leave") {
      // The user leaves the program: the exit password is asked when one is set.
      shell.ExitApp(true);
      out << (shell.IsExiting() ? "left the program\n" : "stayed: the exit was refused\n");
    } else if (verb == "wait") {
      vx::uitest::Advance(static_cast<DWORD>(std::atoi(rest.c_str())));
    } else if (verb == "type") {
      vx::uitest::Type(Utf8ToUtf16(rest));
      out << "typed " << (rest.empty() ? "nothing" : "\"" + rest + "\"") << "\n";
    } else if (verb == "key") {
      UINT vk = KeyByName(rest);
      if (!vk) {
        out << "unknown key \"" << rest << "\"\n";
        result.ok = false;
      } else {
        vx::uitest::KeyPress(vk);
        out << "pressed " << rest << "\n";
      }
    } else if (verb == "tap") {
      CuiControl* c = client.GetControl(std::atoi(rest.c_str()));
      if (!c) {
        out << "no prompt " << rest << " to tap\n";
        result.ok = false;
      } else if (!PenReaches(rest)) {
        result.ok = false;
      } else {
        // Down and up are both queued before either is read, as a pen leaves
        // them: a control that follows the pen in a loop of its own (a
        // signature pad) finds the release instead of waiting for it.
        const RECT& r = c->GetFieldRect();
        PenAt(client, vx::ui::Pen::Down, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        PenAt(client, vx::ui::Pen::Up, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        vx::uitest::RunUntilIdle();
        out << "tapped prompt " << rest << "\n";
      }
    } else if (verb == "sign") {
      // A pen stroke across the prompt's field, as a person signs: down at
      // the left, a few zigzags to the right, up. The whole stroke is in the
      // window's queue before any of it is read, as a pen leaves it while a
      // signature pad reads it in a loop of its own.
      CuiControl* c = client.GetControl(std::atoi(rest.c_str()));
      if (!c) {
        out << "no prompt " << rest << " to sign\n";
        result.ok = false;
      } else if (!PenReaches(rest)) {
        result.ok = false;
      } else {
        const RECT& r = c->GetFieldRect();
        const int w = r.right - r.left, h = r.bottom - r.top;
        namespace ui = vx::ui;
        auto pen = [&](ui::Pen what, int x, int y) { PenAt(client, what, x, y); };
        constexpr int kTurns = 12;
        pen(ui::Pen::Down, r.left + w / 8, r.top + h * 2 / 3);
        for (int i = 1; i <= kTurns; ++i)
          pen(i == kTurns ? ui::Pen::Up : ui::Pen::Move, r.left + w / 8 + i * (w * 3 / 4) / kTurns,
              r.top + (i % 2 ? h / 4 : h * 3 / 4));
        vx::uitest::RunUntilIdle();
        out << "signed prompt " << rest << "\n";
      }
    } else if (verb == "shot") {
      char name[32];
      std::snprintf(name, sizeof(name), "%02d-", ++shotNo);
      std::string path = shotDir + "/" + name + rest + ".png";
      vx::uitest::RunUntilIdle();
      if (vx::uitest::SaveScreenshot(client.GetMainWindow(), path)) {
        result.shots.push_back(path);
        watch.Shot(path);
        out << "screen " << shotNo << ": " << Describe(client) << "\n  " << path << "\n";
      } else {
        out << "could not write " << path << "\n";
        result.ok = false;
      }
    } else if (verb == "queue") {
      // The transactions this session queued, read back from the application database.
      CioVexlo& db = shell.SysRecords().Database();
      CstrBuf ids;
      db.ListQueue(ids);
      int count = 0;
      for (const std::u16string& id : SplitAttributes(ids.GetText())) {
        if (std::find(earlier.begin(), earlier.end(), id) != earlier.end()) continue;
        CstrBuf queue;
        CbyteBuf item;
        if (!db.GetQueue(id.c_str(), queue, item)) continue;
        ++count;
        CmQueuedCall call;
        out << "queued in " << Utf16ToUtf8(queue.GetText()) << ": "
            << (CmMacros::ReadQueueRecord(item, call) ? Utf16ToUtf8(CmMacros::DescribeQueued(call).c_str())
                                                      : "a damaged record")
            << "\n";
      }
      if (count == 0) out << "the session queued no transaction\n";
      // A count that is no whole number is a fault of the script, never a match.
      int expected = -1;
      const bool counted = !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos &&
                           rest.size() <= 9 && (expected = std::atoi(rest.c_str())) >= 0;
      if (!rest.empty() && !counted) {
        out << "the queue step's count \"" << rest << "\" is no number\n";
        result.ok = false;
      } else if (counted && expected != count) {
        out << "expected " << rest << " queued transactions, found " << count << "\n";
        result.ok = false;
      }
    } else if (verb == "expect") {
      // The engine may still be building the screen (its connectors start on
      // threads of their own): give it up to ten seconds to show the form
      // with its prompts before judging. Built is not shown: the splash keeps
      // the client's window hidden for its first moments, and a tap then
      // would reach no control.
      const auto named = [&] { return Utf16ToUtf8(client.GetFormName().GetText()) == rest; };
      WaitUpToTenSeconds([&] { return named() && client.GetDrawOrder().size() > 1 && shown(); });
      std::string form = Utf16ToUtf8(client.GetFormName().GetText());
      if (form != rest) {
        out << "expected the form \"" << rest << "\", the client shows \"" << form << "\"\n";
        result.ok = false;
      } else if (!shown()) {
        out << "the form \"" << rest << "\" was built, but the client's window stayed hidden\n";
        result.ok = false;
      }
    } else {
      out << "unknown step \"" << verb << "\"\n";
      result.ok = false;
    }
    reportBoxes();
    // The first step that fails has the screen it failed on photographed, so
    // that what the client showed instead can be seen.
    if (okBefore && !result.ok) {
      char name[48];
      std::snprintf(name, sizeof(name), "%02d-failed.png", ++shotNo);
      const std::string path = shotDir + "/" + name;
      vx::uitest::RunUntilIdle();
      if (vx::uitest::SaveScreenshot(client.GetMainWindow(), path)) {
        result.shots.push_back(path);
        watch.Shot(path);
        out << "the screen at the failed step \"" << line << "\": " << path << "\n";
      } else if (!result.shots.empty()) {
        out << "the last screen photographed: " << result.shots.back() << "\n";
      }
    }
  }
  // Steps for a dialog that never showed were not played: the session did not go as scripted.
  for (const auto& [verb, rest] : dialogSteps) {
    out << "no dialog showed for the step \"dialog " << verb << (rest.empty() ? "" : " " + rest) << "\"\n";
    result.ok = false;
  }
  if (g_boxEndedRun) {
    out << "a message box no step answered ended the session\n";
    result.ok = false;
  }
  EndSessionScript(reportBoxes);
  return result;
}
