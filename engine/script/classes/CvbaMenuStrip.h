// MenuStrip: the row of items (action, display text, image name) a graphic
// client shows with the form. The engine keeps the item list; on a graphic
// client every change also becomes a command in the environment's menu strip
// output, which the next screen update carries.
#pragma once

#include <vector>

#include "engine/script/CvbaObject.h"
#include "interfaces/ScreenWire.h"

class CvbaMenuStrip : public vx::DispatchObject<CvbaMenuStrip>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  static constexpr BYTE kSetItem = ScreenWire::kCmdBarSetButton, kClearItems = ScreenWire::kCmdBarClear,
                        kRemoveItem = ScreenWire::kCmdBarRemove, kShowStrip = ScreenWire::kCmdBarShow;

  HRESULT AppendItem(VARIANT* action, VARIANT* display, VARIANT* imageName);
  HRESULT Clear();
  HRESULT Count(VARIANT* result);
  HRESULT Item(LONG index, VARIANT* result);
  HRESULT RemoveItem(LONG index);
  HRESULT RemoveItemByName(VARIANT* action);
  HRESULT Reset();
  HRESULT SetItem(LONG index, VARIANT* action, VARIANT* display, VARIANT* imageName);
  HRESULT Show(VARIANT_BOOL show);
  HRESULT Refresh();

  struct Entry {
    std::u16string action, display, image;
  };
  const std::vector<Entry>& Items() const { return m_Items; }

 private:
  bool Graphic() const;
  // The script's item number made 0-based (one-based setting of the application).
  LONG Base(LONG index) const;
  void WriteItem(LONG index, const Entry& e);
  void WriteCommand(BYTE command);
  void WriteRemove(LONG index);
  bool Shown() const;

  std::vector<Entry> m_Items;
  bool m_bShown = false;
};
