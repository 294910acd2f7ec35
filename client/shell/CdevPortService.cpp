/*
 * Turns request records into termios calls and received bytes into input text. Execute reads an op
 * byte and a parameter block, performs the op and replies before it reads the next. Open leaves an
 * entry in m_ports that later records find by number, and Write sends through its descriptor,
 * pausing the calling thread after each chunk. Input takes another path: the window's timer
 * reaches WindowProc, which finds the port by timer id and has Poll gather bytes in the port's
 * buffer and pass text to the host.
 */
#include "client/shell/CdevPortService.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <cerrno>

#include "client/shell/CdevReply.h"
#include "interfaces/DeviceWire.h"
#include "interfaces/IioMC.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Library.h"
#include "platform/kernel/CodePage.h"
#include "platform/window/Window.h"
#include "platform/window/WindowObject.h"

namespace {

constexpr LONG kChunk = 1024;           // bytes per write
constexpr DWORD kChunkPauseMs = 250;    // the device's pause after each write
// Counted over a whole Write, not in a row: with a 250 ms pause after each, 100 fruitless writes
// add up to 25 seconds of waiting.
constexpr int kMaxIdleWrites = 100;     // writes that wrote nothing before giving up
constexpr DWORD kOpenRetryMs = 100;
constexpr DWORD kOpenPatienceMs = 5000;

struct BaudRate {
  LONG rate;
  speed_t speed;
};
constexpr BaudRate kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(LONG rate, speed_t& speed) {
  for (const BaudRate& b : kBaudRates)
    if (b.rate == rate) return (speed = b.speed), true;
  return false;
}

// The termios settings of an open request; false for values a terminal cannot take.
bool Configure(termios& t, LONG baud, BYTE dataBits, BYTE stopBits, BYTE parity, BYTE flow) {
  speed_t speed{};
  if (!SpeedOf(baud, speed) || dataBits < 5 || dataBits > 8) return false;
  // Comes before the other flags because it sets eight data bits and clears parity itself; placed
  // later it would undo the choices below.
  cfmakeraw(&t);  // binary: no translation, no echo, no error-character replacement
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The table starts at five bits, so 8 picks kSizes[3], CS8; the range check above keeps the
  // index between 0 and 3.
  t.c_cflag |= kSizes[dataBits - 5];
  // One and a half stop bits is what two means on a five-bit line.
  if (stopBits == devwire::kStopTwo || stopBits == devwire::kStopOneAndHalf) t.c_cflag |= CSTOPB;
  // CMSPAR makes the parity bit constant, and PARODD then chooses its value: set for mark (1),
  // clear for space (0).
  switch (parity) {
    case devwire::kParityEven: t.c_cflag |= PARENB; break;
    case devwire::kParityOdd: t.c_cflag |= PARENB | PARODD; break;
    case devwire::kParityMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case devwire::kParitySpace: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;  // none
  }
  t.c_iflag &= ~(INPCK | IXON | IXOFF | IXANY);
  if (t.c_cflag & PARENB) t.c_iflag |= INPCK;
  // Terminals pair CTS output flow with the RTS handshake in one setting.
  if (flow & (devwire::kFlowCts | devwire::kFlowRtsHandshake)) t.c_cflag |= CRTSCTS;
  if (flow & devwire::kFlowXonXoff) t.c_iflag |= IXON | IXOFF;
  // Reads return at once with what is there.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return true;
}

// Units of text from received bytes: UTF-16LE pairs with the wide flag, else
// the ANSI code page.
void AppendReceived(CstrBuf& text, const BYTE* bytes, LONG n, bool wide) {
  if (n <= 0) return;
  if (wide) {
    // A low byte 0x41 followed by 0x00 gives U+0041. An odd last byte has no partner and is left
    // out.
    for (LONG i = 0; i + 1 < n; i += 2) text.AppendChar(static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8)));
    return;
  }
  std::u16string units(static_cast<size_t>(n) + 1, u'\0');
  const int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(n),
                                      units.data(), static_cast<int>(units.size()));
  text.AppendN(units.data(), got);
}

}  // namespace

CdevPortService::~CdevPortService() { Destroy(); }

void CdevPortService::Destroy() {
  // The ports go first, while the window that owns their timers still exists for KillTimer.
  while (!m_ports.empty()) {
    ClosePort(*m_ports.back());
    m_ports.pop_back();
  }
  if (m_hWnd) {
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
  }
}

LRESULT CALLBACK CdevPortService::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = vx::win::WindowObject<CdevPortService>(hwnd, msg, lp);
  if (self && msg == WM_TIMER) {
    if (CdevPort* port = self->FindPortByTimer(wp)) self->Poll(*port);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool CdevPortService::EnsureWindow() {
  if (!m_hWnd) m_hWnd = cdev::CreateServiceWindow(u"VexloPortService", &CdevPortService::WindowProc, this);
  return m_hWnd != nullptr;
}

void CdevPortService::Pause(DWORD ms) {
  if (m_pause)
    m_pause(ms);
  else
    Sleep(ms);
}

std::string CdevPortService::DevicePath(BYTE number) const {
  auto it = m_paths.find(number);
  if (it != m_paths.end()) return it->second;
  return "/dev/ttyS" + std::to_string(number - 1);
}

CdevPort* CdevPortService::FindPort(BYTE number) {
  for (auto& p : m_ports)
    if (number == 0 || p->number == number) return p.get();
  return nullptr;
}

CdevPort* CdevPortService::FindPortByTimer(UINT_PTR timer) {
  for (auto& p : m_ports)
    if (p->timer != 0 && p->timer == timer) return p.get();
  return nullptr;
}

void CdevPortService::Execute(CbyteBuf& request) {
  // A missing window does not stop the records: ports open and write without it, and only the
  // polling timer is left out.
  EnsureWindow();
  while (request.More()) {
    const BYTE op = request.ReadByte();
    CbyteBuf params;
    // A block that runs past the request's end: its op runs with defaults and
    // nothing after it can be framed.
    if (!request.ReadBlock(params)) request.Skip(request.Remaining());
    CstrBuf error;
    bool ok = false;
    switch (op) {
      case devwire::kPortClose: Close(params.ReadByte()); ok = true; break;
      case devwire::kPortOpen: ok = Open(params, error); break;
      case devwire::kPortWrite: ok = Write(params, error); break;
      case devwire::kPortNamedClose:
      case devwire::kPortNamedOpen:
      case devwire::kPortNamedWrite: error.SetText(devwire::kPortNamesRefused); break;
      default: error.SetText(devwire::kUnknownRequest); break;
    }
    SendReply(op, ok, error.GetText());
  }
}

void CdevPortService::SendReply(BYTE op, bool ok, const WCHAR* error) {
  CbyteBuf reply;
  cdev::WriteStatus(reply, op, ok, error);
  cdev::SendThrough(m_pHost, kChanDevice11, reply);
}

// Releases the timer and the descriptor but keeps the entry, so Open can reuse it; with both
// fields reset, a second call does nothing.
void CdevPortService::ClosePort(CdevPort& port) {
  if (port.timer && m_hWnd) KillTimer(m_hWnd, port.timer);
  port.timer = 0;
  if (port.fd >= 0) close(port.fd);  // also drops the exclusive lock
  port.fd = -1;
}

void CdevPortService::Close(BYTE number) {
  // Walks backwards so that erase shifts only entries already visited. Number 0 closes every port.
  for (size_t i = m_ports.size(); i-- > 0;) {
    if (number != 0 && m_ports[i]->number != number) continue;
    ClosePort(*m_ports[i]);
    m_ports.erase(m_ports.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool CdevPortService::Open(CbyteBuf& params, CstrBuf& error) {
  const BYTE number = params.ReadByte();
  const LONG baud = params.ReadLong();
  const BYTE dataBits = params.ReadByte();
  const BYTE stopBits = params.ReadByte();
  const BYTE parity = params.ReadByte();
  const BYTE flow = params.ReadByte();
  const LONG pollMs = params.ReadLong();
  const bool wide = params.ReadBool();
  const bool prefix = params.ReadBool();
  const LONG recordLength = params.ReadLong();

  CdevPort* port = number ? FindPort(number) : nullptr;
  if (port) {
    // The old descriptor must go first: flock locks belong to the open file, so our own earlier
    // lock would refuse the new one below.
    ClosePort(*port);
  } else {
    m_ports.push_back(std::make_unique<CdevPort>());
    port = m_ports.back().get();
    port->number = number;
    port->name.Format(number < 10 ? u"COM%d:" : u"\\\\.\\COM%d", static_cast<int>(number));
  }
  port->wide = wide;
  port->prefix = prefix;
  port->recordLength = recordLength;
  // Bytes of the earlier session would otherwise be joined to the first record of this one.
  port->received.Empty();

  auto fail = [&](const WCHAR* format, int err) {
    const DWORD code = Win32ErrorFromErrno(err);
    error.Format(format, port->name.GetText(), code);
    error.AppendSysMessage(code);
    return false;
  };
  // Another program may still hold the port for a moment: try again for a while.
  const std::string path = DevicePath(number);
  // Every error is retried, a missing device included, so such an open fails only after about five
  // seconds. The unsigned difference stays right when the tick count wraps.
  const DWORD start = GetTickCount();
  int err = 0;
  for (;;) {
    // O_NONBLOCK keeps open from waiting for carrier and later reads and writes from blocking the
    // thread; O_NOCTTY keeps the port from becoming the controlling terminal.
    port->fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port->fd >= 0 && flock(port->fd, LOCK_EX | LOCK_NB) == 0) break;
    err = errno;
    if (port->fd >= 0) close(port->fd);
    port->fd = -1;
    if (GetTickCount() - start >= kOpenPatienceMs) return fail(devwire::kPortOpenFailed, err);
    Pause(kOpenRetryMs);
  }
  termios t{};
  if (tcgetattr(port->fd, &t) != 0) return fail(devwire::kPortConfigFailed, errno);
  if (!Configure(t, baud, dataBits, stopBits, parity, flow)) return fail(devwire::kPortConfigFailed, EINVAL);
  if (tcsetattr(port->fd, TCSANOW, &t) != 0) return fail(devwire::kPortConfigFailed, errno);
  // The port number doubles as the timer id, which FindPortByTimer looks up; 0 is left out because
  // a zero id means no timer. With pollMs below 1 no timer reads the port.
  if (pollMs >= 1 && m_hWnd && number != 0)
    port->timer = SetTimer(m_hWnd, number, static_cast<UINT>(pollMs), nullptr);
  return true;
}

bool CdevPortService::Write(CbyteBuf& params, CstrBuf& error) {
  const BYTE number = params.ReadByte();
  const LONG n = params.ReadLong();
  CdevPort* port = FindPort(number);
  if (!port || port->fd < 0) return error.SetText(devwire::kPortNotEnabled), false;
  // The length must lie inside the record: a longer one would send what
  // follows it in memory.
  if (n < 0 || n > params.Remaining()) return error.SetText(devwire::kPortWriteFailed), false;
  const BYTE* data = params.ReadPtr();
  std::u16string units;
  LONG total = n;
  if (port->wide && n > 0) {
    // The converted text's own length counts, not twice the source bytes:
    // multi-byte characters convert to fewer units.
    units.resize(static_cast<size_t>(n));
    const int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(data), static_cast<int>(n),
                                        units.data(), static_cast<int>(units.size()));
    units.resize(static_cast<size_t>(got));
    if constexpr (std::endian::native == std::endian::big)  // little-endian on the line
      for (char16_t& u : units) u = static_cast<char16_t>(((u & 0xFF) << 8) | (u >> 8));
    // Three ASCII bytes become three units, so total goes from 3 to 6. The string units must live
    // through the loop below, since data now points into it.
    data = reinterpret_cast<const BYTE*>(units.data());
    total = static_cast<LONG>(units.size() * 2);
  }
  LONG done = 0;
  int idle = 0;
  // A request of 2500 bytes goes out as 1024, 1024 and 452 when each write is taken whole, with
  // 750 ms of pauses. A partial write moves done on by what was taken; an error or a zero count
  // goes to idle, which progress does not reset.
  while (done < total && idle < kMaxIdleWrites) {
    const LONG chunk = total - done < kChunk ? total - done : kChunk;
    const ssize_t wrote = ::write(port->fd, data + done, static_cast<size_t>(chunk));
    if (wrote > 0)
      done += static_cast<LONG>(wrote);
    else
      ++idle;
    Pause(kChunkPauseMs);
  }
  if (done < total) return error.SetText(devwire::kPortWriteFailed), false;
  return true;
}

void CdevPortService::Poll(CdevPort& port) {
  if (port.fd < 0) return;
  const LONG unit = port.wide ? 2 : 1;
  BYTE bytes[2];
  for (;;) {
    // Reads one character at a time. A short read, an empty port and an error all end the loop; in
    // wide mode a lone byte stays in received until a later tick brings its other half.
    const ssize_t got = ::read(port.fd, bytes, static_cast<size_t>(unit));
    if (got > 0) port.received.WriteRaw(bytes, static_cast<LONG>(got));
    if (got < unit) break;
  }
  const LONG have = port.received.GetLength() / unit;  // whole characters
  if (have == 0) return;
  LONG take = have;
  // The record length counts characters, not bytes. With wide data, a length of 4 and 11 bytes
  // waiting, have is 5 and take is 4: 8 bytes are delivered and 3 remain. One call delivers at
  // most one record.
  if (port.recordLength >= 1) {
    if (have < port.recordLength) return;  // a record waits until it is whole
    take = port.recordLength;
  }
  m_text.Empty();
  if (port.prefix) m_text.Append(port.name.GetText());
  AppendReceived(m_text, port.received.GetBuffer(), take * unit, port.wide);
  // What was delivered leaves the buffer; the rest waits for the next tick.
  CbyteBuf rest;
  rest.SetData(port.received.GetBuffer() + take * unit, port.received.GetLength() - take * unit);
  port.received.Empty();
  port.received.WriteRaw(rest.GetBuffer(), rest.GetLength());
  // Comes last, so port is no longer used once the host has the text and may act on it.
  if (!m_text.IsEmpty() && m_pHost) m_pHost->SendInputText(m_text.GetText());
}
