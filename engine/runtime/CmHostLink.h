// The host session of an engine that a server program runs for a device: the
// answering link (CsktHostSession) over the socket the host hands the engine,
// stepped by the engine window's ticks and reporting to that window.
//
// The host describes the socket as four bytes, the handle big-endian: the
// server program accepted it in this process and hands it over whole.
#pragma once

#include "common/CstrBuf.h"
#include "engine/runtime/CmScriptHost.h"
#include "net/CsktHostSession.h"

class CmHostLink : public CmHostSession {
 public:
  CmHostLink() = default;

  void SetSecuritySettings(const WCHAR* text) override { m_link.SetSecuritySettings(text); }
  bool Open(LONG clientKind, HWND eventWindow) override;
  void SetDeviceAddress(const WCHAR* address) override { m_strAddress.SetText(address ? address : u""); }
  void SetLocale(LCID locale) override { m_lcid = locale; }
  bool AttachSocket(const BYTE* description, LONG length) override;
  void Step() override { m_link.Step(); }
  void Close() override;
  bool PopReceived(DWORD& type, CbyteBuf& bytes) override;
  bool AddReceived(const BYTE* bytes, LONG length) override {
    return m_link.Incoming().AddReceived(&m_link, bytes, length);
  }
  bool PopRequest(LONG& code, LONG& value, CstrBuf& name) override {
    return m_link.Requests().Pop(code, value, name);
  }
  void SendNamedItem(LONG code, const WCHAR* name, CbyteBuf& data) override {
    m_link.SendNamedItem(code, name, data);
  }

  LONG ClientVersion() const override { return m_link.GetPeerVersion(); }

  const CsktHostSession& Link() const { return m_link; }
  // The maker the engine installs behind SetHostSessionFactory.
  static std::unique_ptr<CmHostSession> Make() { return std::make_unique<CmHostLink>(); }

 private:
  CsktHostSession m_link;
  CstrBuf m_strAddress;
  LCID m_lcid = 0;
  LONG m_nKind = 0;
};
