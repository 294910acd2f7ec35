// The application shell as the main client object, the main frame and the
// device services see it: the way out for replies, leaving the program, the
// mode switches and the system records.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"

class IappShell {
 public:
  virtual ~IappShell() = default;
  // Leaves the program; with `askPassword` the exit password is asked first
  // (when one is set) and a wrong answer or a cancel stays.
  virtual void ExitApp(bool askPassword) = 0;
  virtual void SwitchToMobile() = 0;
  virtual void SetMobileTarget(const WCHAR* host, LONG port) = 0;
  // The Record text of a system-database object.
  virtual bool GetSysRecord(LONG kind, const WCHAR* id, CstrBuf& out) = 0;
  virtual void ResetConnection() = 0;
  // The settings changed (the configuration was left): the servers and the
  // display settings are read again and the session restarts.
  virtual void Reinitialize() { ResetConnection(); }
  // Leaving the configuration: false (after telling the user) when no
  // server is configured for a device that needs one.
  virtual bool Configure() { return true; }
  // Around the client's own dialogs: the connection dialog and the link's
  // worker wait while one is up, and connecting resumes after it.
  virtual void HideConnectDialog() {}
  virtual void GoConnect() {}
  // Sends the bytes from the buffer's read position to its end with a
  // service code and empties the buffer. Raw: the bytes are complete records
  // of the link and go out as they are (online mode).
  virtual void SendReply(BYTE service, CbyteBuf& buf, bool raw) = 0;
  // Stores a system record (kind and id) with its Record text.
  virtual bool WriteSysRecordRaw(LONG kind, const WCHAR* id, const WCHAR* record) = 0;
  virtual bool IsEngineInstalled() const = 0;
  // The ids of every system-database object of a kind, separated by U+0001;
  // false when there are none.
  // A hosted COM object posted that its event records wait (the object as
  // posted; the host checks it is still hosted). No host: nothing to send.
  virtual void DeliverComEvent(void* object) { (void)object; }
  virtual bool SelectSysRecords(LONG kind, CstrBuf& out) {
    (void)kind;
    out.Empty();
    return false;
  }
  // Asks the server for a stored object the system database lacks; its
  // answer comes later as a system-record update carrying the same tag (a
  // control's prompt number, -1 the theme). Nothing in mobile mode or while
  // the link is not ready.
  virtual void RequestStoreObject(SHORT tag, const WCHAR* name) { (void)tag, (void)name; }
  // The bytes of an image stored in the system database by name; false when
  // there is none.
  virtual bool ReadSysImage(const WCHAR* name, CbyteBuf& out) {
    (void)name;
    out.Empty();
    return false;
  }
};

// The callback interface of the device services.
class IappServiceHost {
 public:
  virtual ~IappServiceHost() = default;
  virtual void SendReplyArray(BYTE service, SAFEARRAY* bytes, bool raw) = 0;
  virtual void SendInputText(const WCHAR* text) = 0;
};
