/*
 * Keeps a bounded, mutex-guarded history of delivered transfers per device. Forget and Recall
 * reach a device's entry through Use, which sweeps old entries and creates a missing one, and both
 * return a numbering to hand back to Add. Add creates no entry and ignores a transfer whose
 * numbering no longer matches.
 */
#include "net/CsktTakenIds.h"

#include <algorithm>
#include <iterator>

#include "common/Check.h"
#include "platform/kernel/Clock.h"

CsktTakenIds& CsktTakenIds::Shared() {
  static CsktTakenIds shared;
  return shared;
}

CsktTakenIds::Device* CsktTakenIds::Use(const std::u16string& device) {
  const DWORD now = GetTickCount();
  // The signed difference survives the tick count's wrap: due at 0xFFFFFFF0 and now 0x10 gives 32,
  // so the sweep runs.
  if (static_cast<LONG>(now - m_dwNextSweep) >= 0) {
    m_dwNextSweep = now + 60000;
    for (auto it = m_devices.begin(); it != m_devices.end();)
      it = now - it->second.usedAt >= kKeptMs ? m_devices.erase(it) : std::next(it);
  }
  auto found = m_devices.find(device);
  if (found == m_devices.end()) {
    if (m_devices.size() >= kDevicesKept) {
      auto oldest = std::min_element(m_devices.begin(), m_devices.end(), [now](const auto& a, const auto& b) {
        return now - a.second.usedAt > now - b.second.usedAt;
      });
      m_devices.erase(oldest);
    }
    found = m_devices.emplace(device, Device{}).first;
    // Counting starts at 1, since 0 is what Forget and Recall return on failure and Add ignores.
    found->second.numbering = ++m_dwNumberings;
  }
  found->second.usedAt = now;
  return &found->second;
}

DWORD CsktTakenIds::Forget(const std::u16string& device) {
  std::lock_guard<std::mutex> lock(m_lock);
  try {
    Device* d = Use(device);
    d->taken.clear();
    d->crcs = 0;
    d->numbering = ++m_dwNumberings;
    return d->numbering;
  } catch (...) {
    vx::LogCaught(u"CsktTakenIds::Forget");
    // With the entry gone, sessions still holding the old numbering can add nothing to it.
    m_devices.erase(device);
    return 0;
  }
}

DWORD CsktTakenIds::Recall(const std::u16string& device, std::vector<CsktCache::Delivered>& taken) {
  std::lock_guard<std::mutex> lock(m_lock);
  try {
    Device* d = Use(device);
    taken.assign(d->taken.begin(), d->taken.end());
    return d->numbering;
  } catch (...) {
    vx::LogCaught(u"CsktTakenIds::Recall");
    taken.clear();
    return 0;
  }
}

void CsktTakenIds::Add(const std::u16string& device, DWORD numbering, const CsktCache::Delivered& taken) {
  if (numbering == 0) return;
  std::lock_guard<std::mutex> lock(m_lock);
  auto found = m_devices.find(device);
  if (found == m_devices.end() || found->second.numbering != numbering) return;
  Device& d = found->second;
  try {
    d.usedAt = GetTickCount();
    d.taken.push_back(taken);
    d.taken.back().earlier = false;
    d.crcs += taken.crcs.size();
    while (d.taken.size() > kTakenPerDevice) {
      d.crcs -= d.taken.front().crcs.size();
      d.taken.pop_front();
    }
    // Oldest transfers lose their CRCs first but stay listed: at 1100 CRCs, emptying one with 90
    // leaves 1010 and ends the loop.
    for (auto it = d.taken.begin(); d.crcs > kCrcsPerDevice && it != d.taken.end(); ++it) {
      d.crcs -= it->crcs.size();
      it->crcs = {};
    }
  } catch (...) {
    vx::LogCaught(u"CsktTakenIds::Add");
  }
}
