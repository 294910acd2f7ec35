// The guard of a type-ahead search that lets messages through while it walks
// the entries (the pick list and the list controls share it): an epoch that
// changes with every search begun and with anything else that outranks a
// search under way (new entries, a pen's choice, a hidden list), so that a
// search overtaken meanwhile drops its answer instead of overwriting the
// newer one. The user's input is no such thing: the search's pump leaves it
// queued, so it comes after the search's choice, with its own time and keys.
// UI thread only.
#pragma once

class CuiSearchGuard {
 public:
  // A search starts: its epoch.
  unsigned Begin() { return ++m_nEpoch; }
  // A search under way no longer chooses.
  void Outrank() { ++m_nEpoch; }
  unsigned Epoch() const { return m_nEpoch; }
  bool IsStale(unsigned epoch) const { return epoch != m_nEpoch; }

 private:
  unsigned m_nEpoch = 0;
};
