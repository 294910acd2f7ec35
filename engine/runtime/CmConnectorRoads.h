// The roads by which the runtime reaches the script objects of the outside
// connectors: the screen-mapping object for the log-on and log-off pending
// actions, the input typed on a host-screen prompt and the screen that prompt
// shows, the enterprise object for the transaction levels a script left
// open on a connection that is released as a whole. The script object model
// sits above the runtime, so each object registers itself here when it is
// attached to the environment and withdraws when it goes.
#pragma once

#include "platform/base/WinTypes.h"

class CbyteBuf;

class CmScreenMappingRoad {
 public:
  virtual ~CmScreenMappingRoad() = default;
  // Chooses the current host session without asking its connection for anything.
  virtual void SetSessionIndex(LONG index) = 0;
  // Makes the connection of that index the current host session.
  virtual bool TrySetSession(LONG index) = 0;
  // Moves the current session to that screen through the screen objects' navigation.
  virtual bool RunGoToScreen(const WCHAR* screen) = 0;
  // Logs the current session on or off. Null user and password: with the
  // values the session's connector holds; a null menu: the base menu.
  virtual bool TryLogOn(const WCHAR* user, const WCHAR* password, const WCHAR* menu) = 0;
  virtual bool TryLogOff() = 0;
  // A character or key typed on a host-screen prompt, for the session of the
  // connection of that index (the modifier: shift came with the key).
  virtual void ForwardChar(LONG index, WCHAR c) = 0;
  virtual void ForwardKey(LONG index, LONG key, bool modifier) = 0;
  // The current screen of the session of the connection of that index, as
  // the connector's screen stream; false, with the stream empty, when there
  // is no usable screen-mapping connection there or no screen came back.
  virtual bool CaptureScreen(LONG index, CbyteBuf& stream) = 0;
  // Starts scraping that session (the stream: its screen now) or stops it;
  // false when nothing was started or stopped.
  virtual bool Scrape(LONG index, bool start, CbyteBuf& stream) = 0;
};

class CmEnterpriseRoad {
 public:
  virtual ~CmEnterpriseRoad() = default;
  // Commits one transaction level left open on the connection of that index.
  virtual void ReleaseConn(int index) = 0;
};
