// Smtp: one e-mail message a script sends through an SMTP server: server,
// sender, recipients, subject, text and attachments, then Send. The message
// record (CmSmtpMail) hands it to the platform's mail message; server and port
// default to the application's settings.
#pragma once

#include "engine/script/CvbaObject.h"

class CmSmtpMail {
 public:
  CstrBuf Host, From, To, Cc, Bcc, Subject, Message, Attach, ErrMsg;
  LONG Port = 0;

  // Sends the message; false with every problem found in ErrMsg.
  bool Send();
  // The media type of an attachment by its file name's extension.
  static const WCHAR* MediaTypeFor(const WCHAR* fileName);
  void AddError(const WCHAR* text);
};

class CvbaSmtp : public vx::DispatchObject<CvbaSmtp>, public CvbaLink {
 public:
  static const vx::DispInterface kDispInterface;

  HRESULT put_Host(BSTR v);
  HRESULT get_Host(BSTR* v);
  HRESULT put_From(BSTR v);
  HRESULT get_From(BSTR* v);
  HRESULT put_To(BSTR v);
  HRESULT get_To(BSTR* v);
  HRESULT put_Subject(BSTR v);
  HRESULT get_Subject(BSTR* v);
  HRESULT put_Message(BSTR v);
  HRESULT get_Message(BSTR* v);
  HRESULT put_Attach(BSTR v);
  HRESULT get_Attach(BSTR* v);
  HRESULT put_Cc(BSTR v);
  HRESULT get_Cc(BSTR* v);
  HRESULT put_Bcc(BSTR v);
  HRESULT get_Bcc(BSTR* v);
  HRESULT put_Port(LONG v);
  HRESULT get_Port(LONG* v);
  HRESULT Send(VARIANT_BOOL* result);
  HRESULT Clear();
  HRESULT ErrMsg(BSTR* v);

  CmSmtpMail& Mail() { return m_Mail; }

 private:
  // An empty host or a port of 0 from the application's settings (97, 98).
  void LoadDefaults(bool host, bool port);
  CmSmtpMail m_Mail;
};
