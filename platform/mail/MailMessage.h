// A mail message and the settings of the SMTP server it goes through: the
// platform's message and configuration objects as the engine's mail object
// uses them. The message's fields are set, files are attached with a media
// type each, the configuration names the server, port and whether to log on,
// and Send hands the whole message to the server (libcurl's SMTP client).
#pragma once

#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

#define VEXLO_MAIL_API __attribute__((visibility("default")))

namespace vx {

struct VEXLO_MAIL_API MailConfiguration {
  LONG sendUsing = 2;  // 2: through an SMTP port (the only way here)
  std::u16string smtpServer;
  LONG smtpServerPort = 25;
  LONG smtpAuthenticate = 0;  // 0: anonymous, 1: user and password
  std::u16string sendUserName, sendPassword;
  bool smtpUseSsl = false;  // STARTTLS required
  LONG connectionTimeout = 30;  // seconds
};

class VEXLO_MAIL_API MailMessage {
 public:
  std::u16string To, From, Sender, Subject, TextBody, CC, BCC;

  // Adds a file by its path; false when it cannot be read. The attachment's
  // media type is set afterwards through the index returned in `index`.
  bool AddAttachment(const std::u16string& path, size_t* index = nullptr);
  void SetAttachmentMediaType(size_t index, const std::u16string& mediaType);
  size_t AttachmentCount() const { return m_attachments.size(); }

  // Sends the message; S_OK, or a failure with the server's or the transport's
  // reason in `error`.
  HRESULT Send(const MailConfiguration& config, std::u16string* error = nullptr) const;

  // The addresses of an address text ("a@x, Name <b@y>; c@z").
  static std::vector<std::string> Addresses(const std::u16string& text);

 private:
  struct Attachment {
    std::string path;  // as the host names it
    std::string mediaType;
  };
  std::vector<Attachment> m_attachments;
};

}  // namespace vx
