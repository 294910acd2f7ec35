// The two guards of a type-ahead search that lets messages through while it
// walks the entries (the pick list and the list controls share them):
// - an epoch that changes with every search begun and with anything else that
//   outranks a search under way (new entries, a pen's choice, a hidden list),
//   so that a search overtaken meanwhile drops its answer instead of
//   overwriting the newer one;
// - the input that came meanwhile (keys, characters, a scanner's label, taps),
//   held in its order and handed back once the outermost search has chosen,
//   so that it acts on the entry the search found.
// UI thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/window/Window.h"

class CuiSearchGuard {
 public:
  struct Input {
    UINT message;
    WPARAM code;
    LPARAM where;  // a pen message's point
  };

  // A search starts: its epoch.
  unsigned Begin() {
    ++m_nSearching;
    return ++m_nEpoch;
  }
  // The search ends. Once no search is under way any more (a pump can start
  // one search inside another), `replay` takes the input held meanwhile, one
  // by one in its order. A search that a replayed input starts may hold
  // input that was still queued: it joins the end of the line, and the
  // replay already running takes it after what was held before it.
  void End(const std::function<void(const Input&)>& replay);
  // A search under way no longer chooses.
  void Outrank() { ++m_nEpoch; }
  unsigned Epoch() const { return m_nEpoch; }
  bool IsStale(unsigned epoch) const { return epoch != m_nEpoch; }
  bool IsSearching() const { return m_nSearching > 0; }
  // Keeps the input for later while a search runs; false (not kept) else.
  bool Hold(UINT message, WPARAM code, LPARAM where = 0);

 private:
  unsigned m_nEpoch = 0;
  int m_nSearching = 0;
  bool m_bReplaying = false;  // the held input is being handed back
  std::vector<Input> m_held;
};
