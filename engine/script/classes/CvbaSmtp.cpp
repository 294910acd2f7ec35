/*
 * Binds a script-visible mail object to one message record: property writes store text in the
 * record, and a send checks it, copies it into a platform mail message with its attachments and
 * hands that over for delivery. Host and port are filled from environment properties when they are
 * read or sent while still unset, so values the script gave win. Problems are gathered as text in
 * the record, which the script can read and which a failed send also reports to the environment. A
 * send leaves the fields as they are, so the same object can send again until it is cleared.
 */
#include "engine/script/classes/CvbaSmtp.h"

#include <string>

#include "engine/script/EnvTypeLib.h"
#include "platform/mail/MailMessage.h"

namespace {

using vx::Get;
using vx::Method;
using vx::Put;
using M = CvbaSmtp;

// The Put and the Get of a property share one dispatch id, so both sides of a script's property
// reach the same field.
constexpr vx::DispMember kMembers[] = {
    Put<&M::put_Host>(1, u"Host As String"),       Get<&M::get_Host>(1, u"Host As String"),
    Put<&M::put_From>(2, u"From As String"),       Get<&M::get_From>(2, u"From As String"),
    Put<&M::put_To>(3, u"To As String"),           Get<&M::get_To>(3, u"To As String"),
    Put<&M::put_Subject>(4, u"Subject As String"), Get<&M::get_Subject>(4, u"Subject As String"),
    Put<&M::put_Message>(5, u"Message As String"), Get<&M::get_Message>(5, u"Message As String"),
    Put<&M::put_Attach>(6, u"Attach As String"),   Get<&M::get_Attach>(6, u"Attach As String"),
    Put<&M::put_Cc>(7, u"Cc As String"),           Get<&M::get_Cc>(7, u"Cc As String"),
    Put<&M::put_Bcc>(8, u"Bcc As String"),         Get<&M::get_Bcc>(8, u"Bcc As String"),
    Put<&M::put_Port>(9, u"Port As Long"),         Get<&M::get_Port>(9, u"Port As Long"),
    Method<&M::Send>(10, u"Send() As Boolean"),
    Method<&M::Clear>(11, u"Clear()"),
    Method<&M::ErrMsg>(12, u"ErrMsg() As String"),
};

// The extension is written without its dot and compared without regard to case; the row with a
// null extension is skipped by the search and serves only as the fallback.
struct MediaType {
  const WCHAR* extension;
  const WCHAR* type;
};
// The default row first; the empty rows match a name that ends in ".".
constexpr MediaType kMediaTypes[] = {
    {nullptr, u"text/plain"},
    {u"doc", u"application/msword"},
    {u"docx", u"application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {u"html", u"text/html"},
    {u"gif", u"image/gif"},
    {u"jpg", u"image/jpeg"},
    {u"jpeg", u"image/jpeg"},
    {u"xls", u"application/excel"},
    {u"bmp", u"image/bmp"},
    {u"", u""},
    {u"", u""},
    {u"", u""},
};

// In UTF-16 units; a longer item of the attachment list is cut to this length, not refused.
constexpr size_t kMaxAttachName = 255;

}  // namespace

const vx::DispInterface CvbaSmtp::kDispInterface{"5E2A7C31-0500-7662-6153-6D7470000000"_guid, u"_vbaSmtp", kMembers,
                                                 &kVexloEnvLib,
                                                 TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE};

// ---- The message record ------------------------------------------------------------------------

const WCHAR* CmSmtpMail::MediaTypeFor(const WCHAR* fileName) {
  const std::u16string name = fileName ? fileName : u"";
  const size_t dot = name.rfind(u'.');
  // The last dot counts: "a.b.JPG" gives "JPG" and so image/jpeg. A name without a dot is compared
  // whole, so a file called just "doc" takes the type of that row.
  const std::u16string ext = dot == std::u16string::npos ? name : name.substr(dot + 1);
  for (const MediaType& m : kMediaTypes)
    if (m.extension && SameTextNoCase(ext, m.extension)) return m.type;
  return kMediaTypes[0].type;
}

// Joins the messages with ", ", so a missing host and recipient read "SMTP server is not
// specified., [To] is not specified."
void CmSmtpMail::AddError(const WCHAR* text) {
  if (!text || !*text) return;
  if (!ErrMsg.IsEmpty()) ErrMsg.Append(u", ");
  ErrMsg.Append(text);
}

// ErrMsg is emptied first, so afterwards it describes this attempt alone and is empty after a
// success.
bool CmSmtpMail::Send() {
  ErrMsg.Empty();
  // The missing fields are told together, not one per attempt. To is required even when Cc or Bcc
  // is filled.
  if (Host.IsEmpty() || To.IsEmpty() || From.IsEmpty() || Port == 0) {
    if (Host.IsEmpty()) AddError(u"SMTP server is not specified.");
    if (From.IsEmpty()) AddError(u"[From] is not specified.");
    if (To.IsEmpty()) AddError(u"[To] is not specified.");
    if (Port == 0) AddError(u"Port is not specified.");
    return false;
  }
  // A line break in an address would reach the server as a command of its own
  // (another RCPT TO); no address holds a control character.
  for (const CstrBuf* address : {&From, &To, &Cc, &Bcc}) {
    for (const WCHAR* p = address->GetText(); *p; ++p) {
      if (*p < 0x20 || (*p >= 0x7F && *p < 0xA0)) {
        AddError(u"Send mail fail.");
        return false;
      }
    }
  }
  vx::MailMessage message;
  message.To = To.GetText();
  message.From = From.GetText();
  message.Sender = From.GetText();
  message.Subject = Subject.GetText();
  message.TextBody = Message.GetText();
  message.CC = Cc.GetText();
  message.BCC = Bcc.GetText();
  // The list ends at its first empty item.
  const std::u16string list = Attach.GetText();
  // "a.txt,b.doc,,c.gif" attaches the first two: start goes 0, 6, 12, and the item at 12 is empty,
  // which ends the loop before c.gif.
  size_t start = 0;
  // The bound includes the list's size because a trailing comma leaves start exactly there; substr
  // then gives an empty item and the loop ends.
  while (start <= list.size()) {
    const size_t comma = list.find(u',', start);
    std::u16string item = list.substr(start, comma == std::u16string::npos ? std::u16string::npos : comma - start);
    if (item.size() > kMaxAttachName) item.resize(kMaxAttachName);
    if (item.empty()) break;
    size_t index = 0;
    // One attachment that cannot be added gives up the whole message; nothing has been sent at
    // this point.
    if (!message.AddAttachment(item, &index)) {
      AddError(u"Send mail fail.");
      return false;
    }
    message.SetAttachmentMediaType(index, MediaTypeFor(item.c_str()));
    if (comma == std::u16string::npos) break;
    start = comma + 1;
  }
  vx::MailConfiguration config;
  config.sendUsing = 2;
  config.smtpServer = Host.GetText();
  config.smtpServerPort = Port;
  config.smtpAuthenticate = 0;
  if (FAILED(message.Send(config))) {
    AddError(u"Send mail fail.");
    return false;
  }
  return true;
}

// ---- The script object ----------------------------------------------------------------------------

namespace {
HRESULT PutText(CstrBuf& field, BSTR v) {
  field.SetText(TextOf(v));
  return S_OK;
}
HRESULT GetText(const CstrBuf& field, BSTR* v) {
  ResultBstr(v, field.GetText());
  return S_OK;
}
}  // namespace

// Property 98 holds the host and 97 the port. Only an unset field is filled, and the value stays
// in the record, so a later change of the setting is not seen until the field is unset again.
void M::LoadDefaults(bool host, bool port) {
  if (host && m_Mail.Host.IsEmpty()) EnvProp(98, m_Mail.Host);
  if (port && m_Mail.Port == 0) {
    CstrBuf text;
    EnvProp(97, text);
    // A setting that converts to 0 gives way to 25, the standard SMTP port, so the port is not 0
    // after this.
    m_Mail.Port = text.ToLong();
    if (m_Mail.Port == 0) m_Mail.Port = 25;
  }
}

HRESULT M::put_Host(BSTR v) { return PutText(m_Mail.Host, v); }
HRESULT M::get_Host(BSTR* v) {
  LoadDefaults(true, false);
  return GetText(m_Mail.Host, v);
}
HRESULT M::put_From(BSTR v) { return PutText(m_Mail.From, v); }
HRESULT M::get_From(BSTR* v) { return GetText(m_Mail.From, v); }
HRESULT M::put_To(BSTR v) { return PutText(m_Mail.To, v); }
HRESULT M::get_To(BSTR* v) { return GetText(m_Mail.To, v); }
HRESULT M::put_Subject(BSTR v) { return PutText(m_Mail.Subject, v); }
HRESULT M::get_Subject(BSTR* v) { return GetText(m_Mail.Subject, v); }
// The text is stored with its newlines expanded, and get_Message reads back that form.
HRESULT M::put_Message(BSTR v) {
  m_Mail.Message.SetText(TextOf(v));
  m_Mail.Message.ExpandNewlines(false);
  return S_OK;
}
HRESULT M::get_Message(BSTR* v) { return GetText(m_Mail.Message, v); }
HRESULT M::put_Attach(BSTR v) { return PutText(m_Mail.Attach, v); }
HRESULT M::get_Attach(BSTR* v) { return GetText(m_Mail.Attach, v); }
HRESULT M::put_Cc(BSTR v) { return PutText(m_Mail.Cc, v); }
HRESULT M::get_Cc(BSTR* v) { return GetText(m_Mail.Cc, v); }
HRESULT M::put_Bcc(BSTR v) { return PutText(m_Mail.Bcc, v); }
HRESULT M::get_Bcc(BSTR* v) { return GetText(m_Mail.Bcc, v); }
// Writing 0 marks the port as unset, so the next read or send loads the default.
HRESULT M::put_Port(LONG v) {
  m_Mail.Port = v;
  return S_OK;
}
HRESULT M::get_Port(LONG* v) {
  LoadDefaults(false, true);
  *v = m_Mail.Port;
  return S_OK;
}

// A mail that could not be sent is no script error: the call still returns S_OK, with False as its
// result and the reasons in ErrMsg.
HRESULT M::Send(VARIANT_BOOL* result) {
  *result = VARIANT_FALSE;
  return GuardMember([&] {
    if (m_Mail.Host.IsEmpty() || m_Mail.Port == 0) LoadDefaults(true, true);
    const bool sent = m_Mail.Send();
    *result = VBool(sent);
    if (!sent && m_pEnv) m_pEnv->ReportError(u"%s - %s", u"Send Mail", m_Mail.ErrMsg.GetText());
    return S_OK;
  });
}

// Host and port become unset again, so the application's defaults apply to the next message.
// ErrMsg is not among the fields emptied here.
HRESULT M::Clear() {
  for (CstrBuf* f : {&m_Mail.Host, &m_Mail.From, &m_Mail.To, &m_Mail.Cc, &m_Mail.Bcc, &m_Mail.Subject,
                     &m_Mail.Message, &m_Mail.Attach})
    f->Empty();
  m_Mail.Port = 0;
  return S_OK;
}

HRESULT M::ErrMsg(BSTR* v) { return GetText(m_Mail.ErrMsg, v); }
