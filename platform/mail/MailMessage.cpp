/*
 * Turns address texts into bare mailbox lists and sends one message with libcurl's SMTP client.
 * Send first checks the configuration, recipients and sender, then builds the envelope, the header
 * lines and a MIME body with the attachments, and last performs the transfer, blocking until it
 * ends. The envelope uses bare addresses while the headers keep the display names. Attachments are
 * kept as host paths, so the files have to stay in place until Send has run.
 */
#include "platform/mail/MailMessage.h"

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/base/Utf16.h"
#include "platform/kernel/Path.h"

namespace vx {

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A header text: ASCII as it is, anything else as an encoded word.
std::string HeaderText(const std::u16string& text) {
  const std::string utf8 = Utf16ToUtf8(text);
  // A line break counts as not plain, since written raw it would end the header and start another.
  bool plain = true;
  for (unsigned char c : utf8)
    if (c >= 0x80 || c == '\r' || c == '\n') plain = false;
  if (plain) return utf8;
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  // Base64: three bytes become four characters, and = fills up the last group. For é the bytes C3
  // A9 give n = 0xC3A900, whose 6-bit groups 48, 58 and 36 pick w, 6 and k, so the result is w6k=.
  for (size_t i = 0; i < utf8.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(utf8[i]) << 16) |
                       (i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) << 8 : 0) |
                       (i + 2 < utf8.size() ? static_cast<unsigned char>(utf8[i + 2]) : 0);
    b64 += table[(n >> 18) & 63];
    b64 += table[(n >> 12) & 63];
    b64 += i + 1 < utf8.size() ? table[(n >> 6) & 63] : '=';
    b64 += i + 2 < utf8.size() ? table[n & 63] : '=';
  }
  return "=?UTF-8?B?" + b64 + "?=";
}

// Address lists keep their display names but no line breaks.
std::string AddressHeader(const std::u16string& text) {
  std::string s = Utf16ToUtf8(text);
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return s;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

std::vector<std::string> MailMessage::Addresses(const std::u16string& text) {
  std::vector<std::string> out;
  const std::string s = Utf16ToUtf8(text);
  size_t start = 0;
  bool quoted = false;
  // Runs one step past the end so that the last item is taken too. Separators inside double quotes
  // don't split: "Doe, Jane" <j@x> stays one item and yields j@x. Empty items are dropped.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '"') quoted = !quoted;
    if (i < s.size() && (quoted || (s[i] != ',' && s[i] != ';'))) continue;
    std::string item = Trim(s.substr(start, i - start));
    start = i + 1;
    const size_t lt = item.rfind('<'), gt = item.rfind('>');
    if (lt != std::string::npos && gt != std::string::npos && gt > lt) item = Trim(item.substr(lt + 1, gt - lt - 1));
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool MailMessage::AddAttachment(const std::u16string& path, size_t* index) {
  std::string local = DeviceToLinuxPath(path.c_str());
  if (local.empty()) local = Utf16ToUtf8(path);
  // Opened only to find out early whether it can be read; the content is read during Send.
  FILE* f = std::fopen(local.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  m_attachments.push_back({local, {}});
  if (index) *index = m_attachments.size() - 1;
  return true;
}

void MailMessage::SetAttachmentMediaType(size_t index, const std::u16string& mediaType) {
  if (index < m_attachments.size()) m_attachments[index].mediaType = Utf16ToUtf8(mediaType);
}

HRESULT MailMessage::Send(const MailConfiguration& config, std::u16string* error) const {
  auto fail = [&](const std::string& why) {
    if (error) *error = Utf8ToUtf16(why);
    return E_FAIL;
  };
  if (config.sendUsing != 2) return fail("only sending through an SMTP port is supported");
  // A function-local static, so libcurl's global set-up runs once per process even when threads
  // send at the same time, and its result is kept.
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("the mail transport could not be started");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("the mail transport could not be started");
  CURL* c = curl.get();

  std::vector<std::string> recipients;
  for (const std::u16string* list : {&To, &CC, &BCC})
    for (std::string& a : Addresses(*list)) recipients.push_back(a);
  const std::vector<std::string> from = Addresses(From);
  if (recipients.empty()) return fail("no recipient");
  if (from.empty()) return fail("no sender");

  const std::string url = "smtp://" + Utf16ToUtf8(config.smtpServer) + ":" + std::to_string(config.smtpServerPort);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl copies string options, so the temporary may go at once; the recipient list below isn't
  // copied and has to live until the transfer is over.
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + from[0] + ">").c_str());
  std::unique_ptr<curl_slist, CurlDeleter> rcpt;
  // release() comes first because append returns the same head for a non-empty list: reset() would
  // otherwise free the list it is about to hold.
  for (const std::string& r : recipients) rcpt.reset(curl_slist_append(rcpt.release(), ("<" + r + ">").c_str()));
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(config.connectionTimeout));
  // The whole transfer gets four times the connect limit: 30 seconds give 120.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(config.connectionTimeout * 4));
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (config.smtpUseSsl) curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  const std::string user = Utf16ToUtf8(config.sendUserName), password = Utf16ToUtf8(config.sendPassword);
  if (config.smtpAuthenticate == 1) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }

  // Headers: Bcc recipients get the message without appearing in it.
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  auto header = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  char date[64] = {};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  header(std::string("Date: ") + date);
  header("From: " + AddressHeader(From));
  header("Sender: " + AddressHeader(Sender.empty() ? From : Sender));
  if (!To.empty()) header("To: " + AddressHeader(To));
  if (!CC.empty()) header("Cc: " + AddressHeader(CC));
  header("Subject: " + HeaderText(Subject));
  header("MIME-Version: 1.0");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  // Declared after curl, so it is freed before the easy handle it was made from.
  std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(c));
  const std::string body = Utf16ToUtf8(TextBody);
  curl_mimepart* text = curl_mime_addpart(mime.get());
  curl_mime_data(text, body.c_str(), body.size());
  curl_mime_type(text, "text/plain; charset=utf-8");
  curl_mime_encoder(text, "quoted-printable");
  for (const Attachment& a : m_attachments) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    if (curl_mime_filedata(part, a.path.c_str()) != CURLE_OK) return fail("attachment cannot be read: " + a.path);
    // Without a media type libcurl chooses one by the file name.
    if (!a.mediaType.empty()) curl_mime_type(part, a.mediaType.c_str());
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

  char reason[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, reason);
  const CURLcode rc = curl_easy_perform(c);
  // The buffer stays empty when libcurl has no details; then the general text for the code is
  // reported.
  if (rc != CURLE_OK) return fail(reason[0] ? reason : curl_easy_strerror(rc));
  return S_OK;
}

}  // namespace vx
