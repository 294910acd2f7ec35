// The mail object delivering to an SMTP server on 127.0.0.1 that the test
// runs itself: what the server received (envelope, headers, text, the
// attachment's bytes), a refused recipient, an unreachable server, the
// checks before sending and the media types of attachments.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "ClientDouble.h"
#include "engine/script/classes/CvbaSmtp.h"
#include "platform/kernel/Path.h"
#include "tests/support/LinkTestPeer.h"

using namespace scriptobjtest;

namespace {

// One SMTP session at a time; records the envelope and the message.
class SmtpServer {
 public:
  // The thread starts in the constructor's body and not in the initializer list, because Serve
  // uses m_listener, m_refused and m_stop, which must all be built by then.
  explicit SmtpServer(std::set<std::string> refused = {}) : m_refused(std::move(refused)) {
    m_thread = std::thread([this] { Serve(); });
  }
  // Serve looks at m_stop between its waits, so the flag ends it even when no client came. The
  // join must come before the members go, as the thread still uses them.
  ~SmtpServer() {
    m_stop = true;
    m_thread.join();
  }
  USHORT Port() const { return m_listener.port; }
  // The server's thread fills these three without a lock; the tests read them after the send has
  // returned.
  std::string from;
  std::vector<std::string> recipients;
  std::string data;

 private:
  void Say(SOCKET s, const std::string& line) {
    const std::string l = line + "\r\n";
    send(s, l.data(), static_cast<int>(l.size()), 0);
  }
  void Serve() {
    SOCKET s = INVALID_SOCKET;
    while (!m_stop && s == INVALID_SOCKET) s = m_listener.Accept(100);
    if (s == INVALID_SOCKET) return;
    Say(s, "220 localhost test server");
    std::string buffer;
    bool inData = false;
    while (!m_stop) {
      linktest::Bytes got = linktest::ReadSome(s, 65536, 100, 20);
      if (got.empty()) {
        // An empty read means either that nothing has come yet or that the client has closed. A
        // socket that is readable and still gave no bytes is taken as closed, which ends the
        // session.
        if (!linktest::Readable(s)) continue;
        break;
      }
      buffer.append(got.begin(), got.end());
      size_t eol;
      // One read may hold several lines or only part of one. Complete lines are taken off the
      // front; a rest without its CRLF waits in the buffer for the next read.
      while ((eol = buffer.find("\r\n")) != std::string::npos) {
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 2);
        if (inData) {
          if (line == ".") {
            inData = false;
            Say(s, "250 queued");
          } else {
            // An SMTP client doubles a dot that begins a text line, so that the line can't be
            // taken for the closing ".". One dot is dropped here: "..x" is kept as ".x".
            data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
          }
          continue;
        }
        const std::string verb = line.substr(0, 4);
        if (verb == "EHLO" || verb == "HELO") {
          Say(s, "250 localhost");
        } else if (verb == "MAIL") {
          // Takes what stands between the angle brackets: in "MAIL FROM:<a@x>" they are at 10 and
          // 14, so three characters from 11 on give "a@x".
          from = line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
          Say(s, "250 ok");
        } else if (verb == "RCPT") {
          std::string to = line.substr(line.find('<') + 1, line.find('>') - line.find('<') - 1);
          if (m_refused.count(to)) {
            Say(s, "550 5.1.1 no such user");
          } else {
            recipients.push_back(to);
            Say(s, "250 ok");
          }
        } else if (verb == "DATA") {
          inData = true;
          Say(s, "354 go ahead");
        } else if (verb == "QUIT") {
          Say(s, "221 bye");
          closesocket(s);
          return;
        } else {
          Say(s, "250 ok");
        }
      }
    }
    closesocket(s);
  }
  linktest::Listener m_listener;
  std::set<std::string> m_refused;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// Collects six bits per character and gives out a byte once eight are there: "TW" is 19 and 22, so
// 19 * 64 + 22 = 1238, and 1238 >> 4 = 77, "M", with four bits left over. Line breaks and "=" are
// no digits and are skipped.
std::string Base64Decode(const std::string& in) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+' ? 62 : c == '/' ? 63 : -1;
    if (d < 0) continue;
    value = value << 6 | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// A file under the device root; its device path.
std::u16string DeviceFile(const char16_t* devicePath, const std::string& bytes) {
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before a script can attach it.
  std::ofstream(vx::DeviceToLinuxPath(devicePath), std::ios::binary) << bytes;
  return devicePath;
}

class MailTest : public ClientObjects {
 protected:
  void SetUp() override {
    ClientObjects::SetUp();
    smtp = Make<CvbaSmtp>(0x26);
    Offer(u"-Smtp.", smtp.Get());
  }
  void TearDown() override {
    smtp.Reset();
    ClientObjects::TearDown();
  }
  vx::ComPtr<CvbaSmtp> smtp;
};

TEST_F(MailTest, AMessageWithTwoRecipientsAndAnAttachmentArrivesWhole) {
  std::string picture;
  // As 31 is odd, the bytes run through all 256 values before they repeat, zero, CR and LF among
  // them, so any text conversion on the way would show.
  for (int i = 0; i < 3000; ++i) picture += static_cast<char>(i * 31);
  DeviceFile(u"\\report.jpg", picture);
  DeviceFile(u"\\notes.txt", "never sent");
  SmtpServer server;
  const std::string script =
      "Function Run()\n"
      "  Smtp.Host = \"127.0.0.1\"\n  Smtp.Port = " + std::to_string(server.Port()) + "\n"
      "  Smtp.From = \"scanner@example.com\"\n"
      "  Smtp.To = \"ann@example.com, Bob <bob@example.com>\"\n"
      "  Smtp.Bcc = \"audit@example.com\"\n"
      "  Smtp.Subject = \"Count 7\"\n"
      "  Smtp.Message = \"Line one\\nLine two\"\n"
      "  Smtp.Attach = \"\\report.jpg,,\\notes.txt\"\n"
      "  Run = Smtp.Send & \"|\" & Smtp.ErrMsg\n"
      "End Function\n";
  EXPECT_EQ(Run(script), "=True|");
  EXPECT_EQ(server.from, "scanner@example.com");
  // The envelope has the bare addresses, without the display name, and the Bcc address as well.
  EXPECT_EQ(server.recipients, (std::vector<std::string>{"ann@example.com", "bob@example.com", "audit@example.com"}));
  const std::string& d = server.data;
  EXPECT_NE(d.find("\r\nTo: ann@example.com, Bob <bob@example.com>\r\n"), std::string::npos);
  EXPECT_NE(d.find("\r\nFrom: scanner@example.com\r\n"), std::string::npos);
  EXPECT_NE(d.find("\r\nSender: scanner@example.com\r\n"), std::string::npos);
  EXPECT_NE(d.find("\r\nSubject: Count 7\r\n"), std::string::npos);
  EXPECT_EQ(d.find("audit@example.com"), std::string::npos);  // Bcc stays out of the message
  EXPECT_NE(d.find("Line one\r\nLine two"), std::string::npos);
  // One attachment (the list ends at its empty item), as image/jpeg, byte for byte.
  EXPECT_EQ(d.find("notes.txt"), std::string::npos);
  const size_t type = d.find("Content-Type: image/jpeg");
  ASSERT_NE(type, std::string::npos);
  const size_t name = d.find("filename=\"report.jpg\"");
  ASSERT_NE(name, std::string::npos);
  // The two headers may come in either order; the body starts after the blank line that follows
  // the later one. It ends at the next boundary, since "\r\n--" can't occur in Base64 text, which
  // has no hyphen.
  const size_t start = d.find("\r\n\r\n", std::max(type, name)) + 4;
  const size_t end = d.find("\r\n--", start);
  EXPECT_EQ(Base64Decode(d.substr(start, end - start)), picture);
}

TEST_F(MailTest, ARefusedRecipientOrAnUnreachableServerFailTheSend) {
  {
    SmtpServer server({"nobody@example.com"});
    smtp->Mail().Host.SetText(u"127.0.0.1");
    smtp->Mail().Port = server.Port();
    smtp->Mail().From.SetText(u"scanner@example.com");
    smtp->Mail().To.SetText(u"ann@example.com; nobody@example.com");
    VARIANT_BOOL ok = VARIANT_TRUE;
    // The call itself succeeds; the failure shows in the result and in ErrMsg. The result starts
    // as true, so Send has to write the false.
    EXPECT_EQ(smtp->Send(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(N(smtp->Mail().ErrMsg.GetText()), "Send mail fail.");
    // One refused recipient stops the whole message: the accepted one gets no text either.
    EXPECT_TRUE(server.data.empty());
    bool logged = false;
    for (const std::u16string& e : linktest::LoggedErrors()) logged = logged || e == u"Send Mail - Send mail fail.";
    EXPECT_TRUE(logged);
  }
  // Only the port changes; the other fields keep their values from above.
  smtp->Mail().Port = linktest::RefusedPort();
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(smtp->Send(&ok), S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(N(smtp->Mail().ErrMsg.GetText()), "Send mail fail.");
}

// A line break inside an address would end the MAIL or RCPT command early and turn the rest into a
// command of its own.
TEST_F(MailTest, AnAddressHoldingALineBreakIsRefusedBeforeTheServerHearsOfIt) {
  struct Case {
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {"To", "\"a@x.org>\" & vbCrLf & \"RCPT TO:<evil@x.org\""},
      {"Cc", "\"a@x.org\" & Chr(10) & \"RCPT TO:<evil@x.org>\""},
      {"Bcc", "\"a@x.org\" & Chr(13) & \"DATA\""},
      {"From", "\"me@x.org>\" & vbCrLf & \"RCPT TO:<evil@x.org\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value);
    // Each case gets a new server with empty records, and the script's Clear drops the fields of
    // the case before, as one mail object serves them all.
    SmtpServer server;
    const std::string script =
        "Function Run()\n"
        "  Smtp.Clear\n"
        "  Smtp.Host = \"127.0.0.1\"\n  Smtp.Port = " + std::to_string(server.Port()) + "\n"
        "  Smtp.From = \"scanner@example.com\"\n"
        "  Smtp.To = \"ann@example.com\"\n"
        "  Smtp." + c.field + " = " + c.value + "\n"
        "  Run = Smtp.Send & \"|\" & Smtp.ErrMsg\n"
        "End Function\n";
    EXPECT_EQ(Run(script), "=False|Send mail fail.");
    // Both records stay empty in the Cc and Bcc cases too, so every address is checked before the
    // first MAIL command, not when its own turn comes.
    EXPECT_TRUE(server.recipients.empty());
    EXPECT_TRUE(server.from.empty());
  }
}

// The missing fields are listed together, not just the first. Port already has its default of 25,
// and after Clear the list stands in ErrMsg without another Send.
TEST_F(MailTest, NothingSetNamesWhatIsMissing) {
  EXPECT_EQ(Run("Function Run()\n  Run = Smtp.Send & \"|\" & Smtp.ErrMsg & \"|\" & Smtp.Port\n"
                "  Smtp.Clear\n  Run = Run & \"|\" & Smtp.ErrMsg\nEnd Function\n"),
            "=False|SMTP server is not specified., [From] is not specified., [To] is not specified.|25|"
            "SMTP server is not specified., [From] is not specified., [To] is not specified.");
}

TEST(SmtpMediaTypes, ByExtensionWithoutRegardToCase) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"a.doc", "application/msword"},
      {u"a.DOCX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {u"x.html", "text/html"},       {u"x.gif", "image/gif"},       {u"PHOTO.JPG", "image/jpeg"},
      {u"p.jpeg", "image/jpeg"},      {u"s.xls", "application/excel"}, {u"b.bmp", "image/bmp"},
      {u"data.csv", "text/plain"},    {u"noext", "text/plain"},      {u"ends.", ""},
      {u"\\dir.v2\\file", "text/plain"},
  };
  // An unknown extension or none gives text/plain, but a name that ends in its dot gives an empty
  // type. The dot in "\dir.v2\file" belongs to the folder and doesn't count.
  for (auto& [name, type] : cases) EXPECT_EQ(N(CmSmtpMail::MediaTypeFor(name)), type) << N(name);
}

}  // namespace
