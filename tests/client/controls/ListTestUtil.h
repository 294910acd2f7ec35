// Helpers of the list tests: a host that records what the controls send and
// answers stored images from a table, and a control that counts scroll
// notices.
#pragma once

#include <string>
#include <vector>

#include "client/controls/CuiControl.h"

namespace listtest {

struct Sent {
  int kind;  // the reply record kind
  std::vector<int> values;
  bool operator==(const Sent& o) const { return kind == o.kind && values == o.values; }
};

class RecordingHost : public CuiControlHost {
 public:
  int GetFocusedPrompt() const override { return focused; }
  CuiTheme& GetTheme() override { return theme; }
  void SendClick(int prompt, int item, int subItem, int, int, bool activate) override {
    sent.push_back({2, {prompt, item, subItem, activate}});
  }
  void SendKey(bool, LONG key) override { sent.push_back({14, {static_cast<int>(key)}}); }
  void SendFocus(int prompt) override { sent.push_back({9, {prompt}}); }
  void SetFormSize(LONG, LONG) override {}
  void SendItemClick(int prompt, int item, int subItem, int, int, bool flag) override {
    sent.push_back({3, {prompt, item, subItem, flag}});
  }
  void SendSelection(int prompt, int item, int subItem, int h, int v) override {
    sent.push_back({7, {prompt, item, subItem, h, v}});
  }
  void SendScrollPos(int prompt, int h, int v) override { sent.push_back({8, {prompt, h, v}}); }
  void SendSelectRequest(int prompt, int item, int subItem) override { sent.push_back({16, {prompt, item, subItem}}); }
  void SendCheck(int prompt, int row, bool expanded) override { sent.push_back({24, {prompt, row, expanded}}); }
  void RequestRepaint(bool full) override { repaints.push_back(full); }
  bool PumpMessages() override {
    ++pumps;
    return true;
  }
  std::vector<int> Kinds() const {
    std::vector<int> k;
    for (const Sent& s : sent) k.push_back(s.kind);
    return k;
  }

  CuiTheme theme;
  int focused = 1;
  int pumps = 0;
  std::vector<Sent> sent;
  std::vector<bool> repaints;  // each canvas repaint asked for: true when in full
};

}  // namespace listtest
