// The transfers each device had taken lately, across the sessions that serve
// it. A program that serves devices may make a new session for every
// connection (the engine does), and a new session holds nothing of the one
// before: a device whose connection broke before the acknowledgement of its
// last block arrived sends that block again to the next session, which would
// take the whole message a second time. The session that accepts a device
// recalls what the device's earlier sessions took; one whose device starts
// afresh (its numbering starts again) has them forgotten.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/CsktCache.h"

class CsktTakenIds {
 public:
  // Far more than a device ever has unacknowledged at a break (six blocks
  // in flight), and what its sessions may answer for. The CRCs are kept for
  // the blocks' check against a device that numbers afresh without saying so.
  static constexpr size_t kTakenPerDevice = 64;
  static constexpr size_t kCrcsPerDevice = 1024;
  // Devices remembered at once (the least lately served go first), and how
  // long a device that does not come back is remembered.
  static constexpr size_t kDevicesKept = 4096;
  static constexpr DWORD kKeptMs = 24u * 60u * 60u * 1000u;

  // The one of this program.
  static CsktTakenIds& Shared();

  // The device starts afresh: what its sessions took is forgotten, and what
  // its sessions of before still take is no longer its own. The number of
  // its numbering from now on.
  DWORD Forget(const std::u16string& device);
  // What the device's sessions took lately, oldest first, and the number of
  // its numbering, which the session gives back with what it takes.
  DWORD Recall(const std::u16string& device, std::vector<CsktCache::Delivered>& taken);
  // A session of the device took a transfer; nothing when the device
  // started afresh since the session recalled its numbering.
  void Add(const std::u16string& device, DWORD numbering, const CsktCache::Delivered& taken);

 private:
  struct Device {
    DWORD numbering = 0;
    DWORD usedAt = 0;
    std::deque<CsktCache::Delivered> taken;
    size_t crcs = 0;
  };
  // The device's entry (made when missing), the aged and the surplus swept
  // first. Under the lock.
  Device* Use(const std::u16string& device);

  std::mutex m_lock;
  std::unordered_map<std::u16string, Device> m_devices;
  DWORD m_dwNumberings = 0;
  DWORD m_dwNextSweep = 0;
};
