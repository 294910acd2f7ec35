#include "client/shell/CappHeadless.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "client/shell/CappShell.h"
#include "platform/base/Utf16.h"
#include "platform/ui/UiTestHarness.h"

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

std::string Describe(CappClient& client) {
  std::string s = "form \"" + Utf16ToUtf8(client.GetFormName().GetText()) + "\"";
  for (CuiControl* c : client.GetDrawOrder()) {
    if (c->GetPromptNumber() == 0) continue;
    std::string caption = Utf16ToUtf8(c->GetCaption().GetText());
    if (!caption.empty()) s += ", " + caption;
  }
  return s;
}

}  // namespace

CappHeadlessResult RunHeadlessScript(CappShell& shell, const std::string& script, const std::string& shotDir,
                                     std::ostream& out) {
  CappHeadlessResult result;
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
    std::vector<std::pair<std::string, std::string>> steps;
    steps.swap(dialogSteps);
    if (steps.empty()) {
      out << "  no answer scripted: cancelled\n";
      if (std::string(name) != "connect") vx::uitest::KeyPress(VK_ESCAPE);
      return;
    }
    for (const auto& [verb, rest] : steps) {
      if (verb == "type") {
        vx::uitest::Type(Utf8ToUtf16(rest));
        out << "  typed \"" << rest << "\"\n";
      } else if (verb == "key" && KeyByName(rest)) {
        vx::uitest::KeyPress(KeyByName(rest));
        out << "  pressed " << rest << "\n";
      } else if (verb == "shot") {
        char number[32];
        std::snprintf(number, sizeof(number), "%02d-", ++shotNo);
        const std::string path = shotDir + "/" + number + rest + ".png";
        vx::uitest::RunUntilIdle();
        if (vx::uitest::SaveScreenshot(dialog, path)) {
          result.shots.push_back(path);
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
  auto reportBoxes = [&] {
    for (const auto& box : vx::uitest::TakeMessageBoxes())
      out << "  message box \"" << Utf16ToUtf8(box.caption) << "\": " << Utf16ToUtf8(box.text) << "\n";
  };
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string verb, rest;
    words >> verb;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r')) rest.pop_back();
    if (verb.empty()) continue;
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
        continue;
      }
      vx::uitest::KeyPress(vk);
      out << "pressed " << rest << "\n";
    } else if (verb == "tap") {
      CuiControl* c = client.GetControl(std::atoi(rest.c_str()));
      if (!c) {
        out << "no prompt " << rest << " to tap\n";
        result.ok = false;
        continue;
      }
      const RECT& r = c->GetFieldRect();
      vx::uitest::Tap(client.GetInputWindow(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
      out << "tapped prompt " << rest << "\n";
    } else if (verb == "shot") {
      char name[32];
      std::snprintf(name, sizeof(name), "%02d-", ++shotNo);
      std::string path = shotDir + "/" + name + rest + ".png";
      vx::uitest::RunUntilIdle();
      if (vx::uitest::SaveScreenshot(client.GetMainWindow(), path)) {
        result.shots.push_back(path);
        out << "screen " << shotNo << ": " << Describe(client) << "\n  " << path << "\n";
      } else {
        out << "could not write " << path << "\n";
        result.ok = false;
      }
    } else if (verb == "expect") {
      // The engine may still be building the screen (its connectors start on
      // threads of their own): give it up to ten seconds to show the form
      // with its prompts before judging.
      auto shown = [&] { return Utf16ToUtf8(client.GetFormName().GetText()) == rest && client.GetDrawOrder().size() > 1; };
      for (int i = 0; i < 100 && !shown(); ++i) {
        vx::uitest::Advance(100);
        vx::uitest::RunUntilIdle();
      }
      std::string form = Utf16ToUtf8(client.GetFormName().GetText());
      if (form != rest) {
        out << "expected the form \"" << rest << "\", the client shows \"" << form << "\"\n";
        result.ok = false;
      }
    } else {
      out << "unknown step \"" << verb << "\"\n";
      result.ok = false;
    }
    reportBoxes();
  }
  CuiDialogFrame::SetShownHook(nullptr);
  return result;
}
