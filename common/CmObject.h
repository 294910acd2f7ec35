// The root of the plain support classes (sockets, upgrades, dialogs, themes,
// database helpers): a virtual destructor, so that any of them can be held and
// deleted through this base.
#pragma once

class CmObject {
 public:
  CmObject() = default;
  virtual ~CmObject() = default;
};
