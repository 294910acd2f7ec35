// The system's one container: an array of item pointers that grows by 10 slots
// and optionally owns its items. Slots at and beyond the count are always null.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// How an owning list frees an item. Items are created with `new`. For a class
// item `delete` runs its virtual deleting destructor, so a list of a base class
// frees derived items whole; for a plain item (VARIANT, unsigned long) it only
// gives the storage back and runs no clean-up: a VARIANT item is not cleared.
// A list of items that need another release specialises this trait.
template <class T>
struct CListItemTraits {
  static void DeleteItem(T* item) { delete item; }
};

template <class T>
class CList {
 public:
  explicit CList(bool ownsItems = true) : m_bOwnsItems(ownsItems), m_nCount(0), m_nCapacity(0), m_pItems(nullptr) {}
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;

  virtual ~CList() {
    RemoveAll(m_bOwnsItems);
    std::free(m_pItems);
    m_pItems = nullptr;
    m_nCapacity = 0;
  }

  virtual bool Add(T* item) {
    if (m_nCount >= m_nCapacity && !Grow()) return false;
    m_pItems[m_nCount++] = item;
    return true;
  }

  // From the last item to the first, so owned items die in reverse order.
  virtual void RemoveAll(bool deleteItems) {
    for (int i = m_nCount - 1; i >= 0; --i) {
      T* item = m_pItems[i];
      m_pItems[i] = nullptr;
      if (deleteItems && item) CListItemTraits<T>::DeleteItem(item);
    }
    m_nCount = 0;
  }

  // Never shrinks. With setCount the count becomes the capacity (the new slots are null).
  virtual bool SetSize(int n, bool setCount) {
    if (m_nCapacity < n) {
      if (static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T*)) return false;
      auto* items = static_cast<T**>(std::calloc(static_cast<size_t>(n), sizeof(T*)));
      if (!items) return false;
      if (m_pItems) std::copy_n(m_pItems, m_nCapacity, items);
      std::free(m_pItems);
      m_pItems = items;
      m_nCapacity = n;
    }
    if (setCount) m_nCount = m_nCapacity;
    return true;
  }

  virtual int Find(const T* item) {
    for (int i = 0; i < m_nCount; ++i)
      if (m_pItems[i] == item) return i;
    return -1;
  }

  virtual bool GetAt(int index, T*& item) {
    item = nullptr;
    if (index < 0 || index >= m_nCount) return false;
    item = m_pItems[index];
    return item != nullptr;
  }

  virtual bool InsertAt(int index, T* item) {
    if (index < 0 || index >= m_nCount) return Add(item);
    if (m_nCount >= m_nCapacity && !Grow()) return false;
    std::memmove(m_pItems + index + 1, m_pItems + index, static_cast<size_t>(m_nCount - index) * sizeof(T*));
    m_pItems[index] = item;
    ++m_nCount;
    return true;
  }

  virtual bool Move(int from, int to) {
    if (from == to) return true;
    T* item;
    if (!GetAt(from, item)) return false;
    if (!RemoveAt(from, false)) return false;
    return InsertAt(to, item);
  }

  virtual bool RemoveAt(int index, bool deleteItem) {
    if (index < 0 || index >= m_nCount) return false;
    T* item = m_pItems[index];
    --m_nCount;
    std::memmove(m_pItems + index, m_pItems + index + 1, static_cast<size_t>(m_nCount - index) * sizeof(T*));
    m_pItems[m_nCount] = nullptr;
    if (deleteItem && item) CListItemTraits<T>::DeleteItem(item);
    return true;
  }

  // Replaces without deleting the previous item; index == count appends.
  virtual bool SetAt(int index, T* item) {
    if (index < 0 || index > m_nCount) return false;
    if (index == m_nCount) return Add(item);
    m_pItems[index] = item;
    return true;
  }

  int GetCount() const { return m_nCount; }
  int GetCapacity() const { return m_nCapacity; }
  bool OwnsItems() const { return m_bOwnsItems; }
  // The item at an index, null when out of range.
  T* ItemAt(int index) const { return index >= 0 && index < m_nCount ? m_pItems[index] : nullptr; }

 private:
  static constexpr int kGrowStep = 10;

  bool Grow() { return m_nCapacity <= INT32_MAX - kGrowStep && SetSize(m_nCapacity + kGrowStep, false); }

  bool m_bOwnsItems;
  int m_nCount;
  int m_nCapacity;
  T** m_pItems;
};
