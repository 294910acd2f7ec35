// The two guards of a type-ahead search that lets messages through while it
// walks the entries (the pick list and the list controls share them):
// - an epoch that changes with every search begun and with anything else that
//   outranks a search under way (new entries, a pen's choice, a hidden list),
//   so that a search overtaken meanwhile drops its answer instead of
//   overwriting the newer one;
// - the input that came meanwhile (keys, characters, a scanner's label),
//   held in its order and handed back once the outermost search has chosen,
//   so that it acts on the entry the search found.
// UI thread only.
#pragma once

#include <vector>

#include "platform/window/Window.h"

class CuiSearchGuard {
 public:
  struct Input {
    UINT message;
    WPARAM code;
  };

  // A search starts: its epoch.
  unsigned Begin() {
    ++m_nSearching;
    return ++m_nEpoch;
  }
  // The search ends: the input held meanwhile once no search is under way
  // any more (a pump can start one search inside another), else nothing.
  std::vector<Input> End();
  // A search under way no longer chooses.
  void Outrank() { ++m_nEpoch; }
  unsigned Epoch() const { return m_nEpoch; }
  bool IsStale(unsigned epoch) const { return epoch != m_nEpoch; }
  bool IsSearching() const { return m_nSearching > 0; }
  // Keeps the input for later while a search runs; false (not kept) else.
  bool Hold(UINT message, WPARAM code);

 private:
  unsigned m_nEpoch = 0;
  int m_nSearching = 0;
  std::vector<Input> m_held;
};
