// The serial port service through the shell's dispatcher, with a
// pseudo-terminal pair standing in for the port: the service opens the
// terminal side, the test plays the device on the other side.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel/Clock.h"
#include "tests/client/services/PtyPair.h"
#include "tests/client/services/ServiceTestUtil.h"

using namespace servicetest;

namespace {

ExpectBytes Record(int op, const ExpectBytes& params) {
  ExpectBytes e;
  e.u8(op).i32(static_cast<long long>(params.b.size())).raw(params.b);
  return e;
}

// Open port `n`: 9600 baud, 8 data bits, one stop bit, no parity, no flow
// control, polled every 10 ms.
ExpectBytes OpenRecord(int n, bool wide, bool prefix, int recordLength, int parity = 3) {
  return Record(2, ExpectBytes().u8(n).i32(9600).u8(8).u8(1).u8(parity).u8(0).i32(10).u8(wide).u8(prefix).i32(
                       recordLength));
}

ExpectBytes WriteRecord(int n, const Bytes& data, long long declared = -1) {
  return Record(3, ExpectBytes().u8(n).i32(declared < 0 ? static_cast<long long>(data.size()) : declared).raw(data));
}

Bytes Ok(int op) { return ExpectBytes().u8(op).i32(1).u8(1).b; }

Bytes Refused(int op, const char* text) {
  ExpectBytes inner;
  inner.u8(0).text(text);
  return ExpectBytes().u8(op).i32(static_cast<long long>(inner.b.size())).raw(inner.b).b;
}

// The text reply (kind 17) the client sends for typed text.
Bytes TypedText(const char* utf8, int counter) { return ExpectBytes().u8(17).u8(1).u8(0).i16(counter).text(utf8).b; }

class PortService : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ASSERT_FALSE(pty.slave.empty());
    shell.PortService().SetDevicePath(1, pty.slave);
    shell.PortService().SetPause([this](DWORD ms) { pauses.push_back(ms); });
  }
  void TearDown() override { shell.PortService().Destroy(); }
  // Replies of one service.
  std::vector<Bytes> Of(BYTE service) const {
    std::vector<Bytes> out;
    for (const SentReply& r : replies)
      if (r.service == service) out.push_back(r.bytes);
    return out;
  }
  // Runs the UI thread's messages (the poll timers) until `count` text
  // replies went out or two seconds passed.
  void PumpUntilTexts(size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Of(kChanScreen).size() < count && std::chrono::steady_clock::now() < end) {
      vx::uitest::RunUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A little longer, so that a text too many would show.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      vx::uitest::RunUntilIdle();
    }
  }

  Pty pty;
  std::vector<DWORD> pauses;
};

TEST_F(PortService, BytesBothWaysWithThePortNamePrefixed) {
  Dispatch(kChanDevice11, OpenRecord(1, false, true, 0).b);
  Dispatch(kChanDevice11, WriteRecord(1, {'h', 'e', 'l', 'l', 'o'}).b);
  ASSERT_EQ(Of(kChanDevice11), (std::vector<Bytes>{Ok(2), Ok(3)}));
  EXPECT_EQ(pty.Received(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(pauses, (std::vector<DWORD>{250}));

  pty.Send({'A', 'B', 'C'});
  PumpUntilTexts(1);
  EXPECT_EQ(Of(kChanScreen), (std::vector<Bytes>{TypedText("COM1:ABC", 1)}));
}

TEST_F(PortService, RecordsOfAFixedLengthWaitUntilWhole) {
  Dispatch(kChanDevice11, OpenRecord(1, false, false, 10).b);
  pty.Send(Bytes(25, 'x'));
  PumpUntilTexts(2);
  EXPECT_EQ(Of(kChanScreen), (std::vector<Bytes>{TypedText("xxxxxxxxxx", 1), TypedText("xxxxxxxxxx", 2)}));
  pty.Send(Bytes(5, 'y'));
  PumpUntilTexts(3);
  const std::vector<Bytes> texts = Of(kChanScreen);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts.back(), TypedText("xxxxxyyyyy", 3));
}

// Wide ports carry UTF-16LE units both ways; the write's length is that of
// the converted text, not twice the source bytes.
TEST_F(PortService, TextInBothWidths) {
  Dispatch(kChanDevice11, OpenRecord(1, true, false, 0).b);
  const Bytes ansi = {'a', 0xE9, 'b'};  // "aéb" in the ANSI code page
  Dispatch(kChanDevice11, WriteRecord(1, ansi).b);
  EXPECT_EQ(Of(kChanDevice11).back(), Ok(3));
  EXPECT_EQ(pty.Received(), (Bytes{'a', 0, 0xE9, 0, 'b', 0}));

  pty.Send({'O', 0, 'K', 0, 0xAC, 0x20});  // "OK€"
  PumpUntilTexts(1);
  EXPECT_EQ(Of(kChanScreen), (std::vector<Bytes>{TypedText("OK\xE2\x82\xAC", 1)}));
}

TEST_F(PortService, WritesGoOutInChunksWithPauses) {
  Dispatch(kChanDevice11, OpenRecord(1, false, false, 0).b);
  Bytes data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
  pauses.clear();
  std::thread reader([&] { EXPECT_EQ(pty.Received(data.size()), data); });
  Dispatch(kChanDevice11, WriteRecord(0, data).b);  // port 0: the first open port
  reader.join();
  EXPECT_EQ(Of(kChanDevice11).back(), Ok(3));
  EXPECT_EQ(pauses, (std::vector<DWORD>{250, 250, 250}));
}

TEST_F(PortService, RefusalsByteForByte) {
  struct Case {
    const char* what;
    Bytes request;
    std::vector<Bytes> replies;
  };
  const Bytes five = {'1', '2', '3', '4', '5'};
  const Case cases[] = {
      {"a write before any open", WriteRecord(1, five).b, {Refused(3, "com port not enabled")}},
      {"a named port", Record(5, ExpectBytes().text("BT1")).b,
       {Refused(5, "Bluetooth names are not supported on this device. Use comm port instead.")}},
      {"op 9 and op 0", ExpectBytes().raw(Record(9, ExpectBytes()).b).raw(Record(0, ExpectBytes()).b).b,
       {Refused(9, "unknown request"), Refused(0, "unknown request")}},
      {"open, then a length past the record", ExpectBytes().raw(OpenRecord(1, false, false, 0).b).raw(
           WriteRecord(1, five, 6).b).b,
       {Ok(2), Refused(3, "failed to write data")}},
      {"a huge length", WriteRecord(1, five, 0x7FFFFFFF).b, {Refused(3, "failed to write data")}},
      {"a negative length", WriteRecord(1, five, -1LL & 0xFFFFFFFF).b, {Refused(3, "failed to write data")}},
      {"close with 0 closes every port", Record(1, ExpectBytes().u8(0)).b, {Ok(1)}},
      {"then the port is gone", WriteRecord(1, five).b, {Refused(3, "com port not enabled")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    Dispatch(kChanDevice11, c.request);
    EXPECT_EQ(Of(kChanDevice11), c.replies);
    for (const SentReply& r : replies) EXPECT_FALSE(r.raw);
  }
  EXPECT_TRUE(pty.Received().empty()) << "no refused write sent anything";
}

TEST_F(PortService, PortNamesAndConfiguration) {
  shell.PortService().SetDevicePath(12, pty.slave);
  // Parity "none" with one stop bit: no parity checking.
  Dispatch(kChanDevice11, OpenRecord(12, false, true, 0).b);
  ASSERT_EQ(Of(kChanDevice11).back(), Ok(2));
  CdevPort* port = shell.PortService().FindPort(12);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(std::u16string(port->name.GetText()), u"\\\\.\\COM12");
  termios t{};
  ASSERT_EQ(tcgetattr(port->fd, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // (A pseudo-terminal keeps no PARENB of its own; the rest it keeps.)
  EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF), 0u);
  // Reopening replaces the settings: odd parity checks parity.
  Dispatch(kChanDevice11, OpenRecord(12, false, true, 0, 4).b);
  ASSERT_EQ(Of(kChanDevice11).back(), Ok(2));
  ASSERT_EQ(tcgetattr(shell.PortService().FindPort(12)->fd, &t), 0);
  EXPECT_NE(t.c_cflag & PARODD, 0u);
  EXPECT_NE(t.c_iflag & INPCK, 0u);
  // A baud rate no terminal has: the port stays listed, the reply says why.
  Dispatch(kChanDevice11, Record(2, ExpectBytes().u8(12).i32(12345).u8(8).u8(1).u8(3).u8(0).i32(0).u8(0).u8(0).i32(0)).b);
  const Bytes reply = Of(kChanDevice11).back();
  const std::string text(reply.begin(), reply.end());
  EXPECT_NE(text.find("Unable to configure port (\\\\.\\COM12) error 0X57 "), std::string::npos) << text;
  // Port 9's name.
  shell.PortService().SetDevicePath(9, pty.slave);
  Dispatch(kChanDevice11, Record(1, ExpectBytes().u8(12)).b);
  Dispatch(kChanDevice11, OpenRecord(9, false, true, 0).b);
  ASSERT_EQ(Of(kChanDevice11).back(), Ok(2));
  EXPECT_EQ(std::u16string(shell.PortService().FindPort(9)->name.GetText()), u"COM9:");
}

// A port that does not open is tried again every 100 ms for 5 seconds, then
// refused with the port's name, the error code and its text; it is not left
// enabled.
TEST_F(PortService, APortThatDoesNotOpenIsTriedForFiveSeconds) {
  shell.PortService().SetDevicePath(3, "/nonexistent/tty-of-no-device");
  vx::SetVirtualClock(true);
  shell.PortService().SetPause([this](DWORD ms) {
    pauses.push_back(ms);
    vx::AdvanceClock(ms);
  });
  Dispatch(kChanDevice11, OpenRecord(3, false, false, 0).b);
  vx::SetVirtualClock(false);
  EXPECT_EQ(pauses, std::vector<DWORD>(50, 100));
  const Bytes reply = Of(kChanDevice11).back();
  const std::string prefix = "Unable to open port (COM3:) error 0X2 ";
  ASSERT_GT(reply.size(), 10 + prefix.size());
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 6), (Bytes{2, 0, 0, 0, static_cast<BYTE>(reply.size() - 5), 0}));
  EXPECT_EQ(std::string(reply.begin() + 10, reply.begin() + 10 + static_cast<long>(prefix.size())), prefix);
  replies.clear();
  Dispatch(kChanDevice11, WriteRecord(3, {'x'}).b);
  EXPECT_EQ(Of(kChanDevice11), (std::vector<Bytes>{Refused(3, "com port not enabled")}));
}

}  // namespace
