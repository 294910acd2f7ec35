// Throughput of the socket link on 127.0.0.1, beside a plain TCP socket pair
// moving the same 64 MB in the same run:
//  - PlainTcp: blocking sockets, 64 KB writes, one reader;
//  - LinkRaw: a pair of links in mode 0, the bytes queued as 1 MB messages;
//  - LinkRaw64K: the same with 64 KB messages, where the cost of each message
//    counts more than that of its bytes;
//  - LinkMemoryItem: one 64 MB message as a block transfer (mode 3: 16000-byte
//    blocks with CRC trailers, acknowledgements, six blocks in flight);
//  - LinkFile: a 64 MB file sent block by block from disk into the temp folder;
//  - LinkEncrypted: the memory item with session encryption on (AES-256: a new
//    session key per block, sealed under the receiver's 2048-bit RSA key);
//  - CryptBlocks: that encryption alone, both ends' work on every block;
//  - CryptEncrypt: the platform's block encryption under one kept key, without
//    the per-block session keys;
//  - OpenSslAesCbc: OpenSSL's own AES-256-CBC encrypting and decrypting the
//    same bytes in 16000-byte blocks on one thread, the cipher's floor.
// Each reports bytes per second; the ratios to PlainTcp are printed at the end.
// Latency: the median and 99th percentile round trip of one small item each way (a request and
// its answer, the owners polling their caches) against a plain TCP ping-pong
// of the same bytes, over 200 round trips each; and the same request and
// answer between two event-driven owners, each taking its item when its
// message loop hands it the link's received event (LinkOwnerRequestAnswer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "bench/RatioReporter.h"
#include "common/CioFile.h"
#include "net/CioSktCrypt.h"
#include "platform/kernel/File.h"
#include "tests/support/LinkTestPeer.h"

using namespace linktest;

namespace {

constexpr size_t kTotal = 64u * 1024u * 1024u;

// Every file the benchmark writes goes under a device root of its own,
// removed again at exit.
std::string g_ownRoot;
const bool g_root = [] {
  if (!std::getenv("VEXLO_ROOT")) {
    char pattern[] = "/tmp/vexlo-bench-link-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) {
      g_ownRoot = dir;
      setenv("VEXLO_ROOT", dir, 1);
    }
  }
  return true;
}();

// Every repetition's figure is kept: the summary gives the median over them all.
std::map<std::string, std::vector<double>> g_rates;      // MB/s
std::map<std::string, std::vector<double>> g_latencies;  // median round trip, microseconds
std::map<std::string, std::vector<double>> g_tails;      // 99th percentile round trip, microseconds
constexpr int kRoundTrips = 200;
constexpr size_t kSmall = 16;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double Percentile99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

const Bytes& Payload() {
  static const Bytes bytes = [] {
    Bytes b(kTotal);
    unsigned x = 7;
    for (auto& v : b) {
      x = x * 1103515245u + 12345u;
      v = static_cast<BYTE>(x >> 16);
    }
    return b;
  }();
  return bytes;
}

void Report(benchmark::State& state, const char* name, double seconds) {
  state.SetIterationTime(seconds);
  state.SetBytesProcessed(static_cast<int64_t>(kTotal));  // one iteration each
  g_rates[name].push_back(kTotal / seconds / 1e6);
}

double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_PlainTcp(benchmark::State& state) {
  const Bytes& data = Payload();
  for (auto _ : state) {
    Listener listener;
    SOCKET out = ConnectPlain(listener.port);
    SOCKET in = listener.Accept();
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
      for (size_t at = 0; at < data.size();) {
        int n = send(out, reinterpret_cast<const char*>(data.data() + at), static_cast<int>(std::min<size_t>(65536, data.size() - at)), 0);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    });
    size_t got = 0;
    std::vector<char> buf(65536);
    while (got < kTotal) {
      int n = recv(in, buf.data(), static_cast<int>(buf.size()), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    writer.join();
    Report(state, "PlainTcp", Since(start));
    if (got != kTotal) state.SkipWithError("short read");
    closesocket(out);
    closesocket(in);
  }
}

// A connecting and an answering link, both with their workers, ready.
struct Pair {
  Listener listener;
  HWND owner = nullptr;  // no owner window: the benchmark polls the caches
  std::unique_ptr<ClientLink> sender;
  std::unique_ptr<SessionLink> receiver;
  bool Open(LONG mode, LONG kind) {
    sender = std::make_unique<ClientLink>(&owner, listener.port);
    sender->SetKind(kind);
    sender->SetMode(mode);
    sender->SetState(CsktBase::kStateCreate);
    sender->StartThread();
    receiver = std::make_unique<SessionLink>(&owner);
    receiver->SetKind(kind);
    receiver->SetMode(mode);
    SOCKET s = listener.Accept();
    if (s == INVALID_SOCKET) return false;
    receiver->Attach(s, true);
    receiver->StartThread();
    return PumpUntil([&] { return sender->GetState() == CsktBase::kStateReady; });
  }
};

void BM_PlainTcpPingPong(benchmark::State& state) {
  for (auto _ : state) {
    Listener listener;
    SOCKET a = ConnectPlain(listener.port);
    SOCKET b = listener.Accept();
    int on = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    std::thread echo([&] {
      char buf[kSmall];
      for (int i = 0; i < kRoundTrips; ++i) {
        size_t got = 0;
        while (got < kSmall) {
          int n = recv(b, buf + got, static_cast<int>(kSmall - got), 0);
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        send(b, buf, static_cast<int>(kSmall), 0);
      }
    });
    std::vector<double> trips;
    char buf[kSmall] = {1};
    auto all = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      auto t = std::chrono::steady_clock::now();
      send(a, buf, static_cast<int>(kSmall), 0);
      size_t got = 0;
      while (got < kSmall) {
        int n = recv(a, buf + got, static_cast<int>(kSmall - got), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      trips.push_back(Since(t) * 1e6);
    }
    echo.join();
    state.SetIterationTime(Since(all));
    g_latencies["PlainTcpPingPong"].push_back(Median(trips));
    g_tails["PlainTcpPingPong"].push_back(Percentile99(trips));
    closesocket(a);
    closesocket(b);
  }
}

void BM_LinkRequestAnswer(benchmark::State& state) {
  for (auto _ : state) {
    Pair pair;
    if (!pair.Open(CsktBase::kModeProtocol, 9)) {
      state.SkipWithError("no link");
      break;
    }
    const Bytes request(kSmall, 0x21), answer(kSmall, 0x42);
    std::vector<double> trips;
    auto all = std::chrono::steady_clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
      auto t = std::chrono::steady_clock::now();
      pair.sender->Send(1, request.data(), static_cast<LONG>(kSmall));
      bool answered = false, asked = false;
      while (!answered && Since(t) < 5) {
        if (!asked) {
          if (CsktHeader* item = pair.receiver->Incoming().PopReceived()) {
            delete item;
            pair.receiver->Send(2, answer.data(), static_cast<LONG>(kSmall));
            asked = true;
          }
        }
        if (CsktHeader* item = pair.sender->Incoming().PopReceived()) {
          delete item;
          answered = true;
        }
        if (!answered) std::this_thread::yield();
      }
      if (!answered) {
        state.SkipWithError("no answer");
        break;
      }
      trips.push_back(Since(t) * 1e6);
    }
    state.SetIterationTime(Since(all));
    g_latencies["LinkRequestAnswer"].push_back(Median(trips));
    g_tails["LinkRequestAnswer"].push_back(Percentile99(trips));
  }
}

// The owners the link really has (the engine's host link, the client) are
// event driven: each has a window on a thread of its own, and takes what
// arrived when its message loop hands it the link's received event. Here both
// ends are such owners, made on their own threads: the answering owner
// answers each request from its window procedure, the connecting owner ends
// the trip there and sends the next request.
struct EventOwner {
  static constexpr UINT kStop = WM_APP + 1;
  static constexpr UINT_PTR kStallTimer = 1;
  static constexpr UINT kStallMs = 5000;
  HWND hwnd = nullptr;               // the link reads it on its worker
  std::atomic<HWND> window{nullptr};  // the same, for the other owner's thread
  CsktBase* link = nullptr;
  EventOwner* peer = nullptr;  // the other end, stopped with this one
  bool asks = false;           // the connecting end: sends requests, times the trips
  const Bytes request = Bytes(kSmall, 0x21), answer = Bytes(kSmall, 0x42);
  std::chrono::steady_clock::time_point sent;
  std::vector<double> trips;
  size_t tripsAtTick = SIZE_MAX;  // trips done at the stall timer's last tick
  bool started = false;
  bool failed = false;

  static EventOwner*& Current() {
    thread_local EventOwner* owner = nullptr;
    return owner;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    EventOwner* self = Current();
    if (!self) return DefWindowProcW(h, msg, w, l);
    if (msg == CsktBase::kEventMessage) {
      self->OnLinkEvent(static_cast<LONG>(w));
      return 0;
    }
    if (msg == WM_TIMER && w == kStallTimer) {
      // No trip ended for a whole period: the run fails. (One timer for the
      // run: a timer set anew for every trip would wake the threads waiting
      // for their messages on every trip, and that wake is not the link's.)
      if (self->trips.size() == self->tripsAtTick) {
        self->failed = true;
        self->Stop();
      }
      self->tripsAtTick = self->trips.size();
      return 0;
    }
    if (msg == kStop) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
  void OnLinkEvent(LONG event) {
    if (event == CsktBase::kEventReady && asks && !started) {
      started = true;
      Ask();
    }
    if (event != CsktBase::kEventReceived) return;
    // As the real owners do: everything done is taken, until the cache has none.
    while (CsktHeader* item = link->Incoming().PopReceived()) {
      delete item;
      if (!asks) {
        link->Send(2, answer.data(), static_cast<LONG>(kSmall));
        continue;
      }
      trips.push_back(Since(sent) * 1e6);
      if (trips.size() >= static_cast<size_t>(kRoundTrips)) {
        Stop();
        return;
      }
      Ask();
    }
  }
  void Ask() {
    sent = std::chrono::steady_clock::now();
    link->Send(1, request.data(), static_cast<LONG>(kSmall));
  }
  void Stop() {
    PostMessageW(hwnd, kStop, 0, 0);
    if (HWND other = peer ? peer->window.load() : nullptr) PostMessageW(other, kStop, 0, 0);
  }
  // The owner's thread: its window, then the link made by `makeLink` on this
  // thread, then the message loop until the run stops.
  void Run(const std::function<std::unique_ptr<CsktBase>(HWND*)>& makeLink) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"VxBenchLinkOwner";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    Current() = this;
    hwnd = CreateWindowExW(0, u"VxBenchLinkOwner", nullptr, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    window = hwnd;
    std::unique_ptr<CsktBase> made = makeLink(&hwnd);
    link = made.get();
    if (!link) failed = true;
    if (asks) SetTimer(hwnd, kStallTimer, kStallMs, nullptr);  // also bounds the wait for the ready event
    MSG msg;
    while (link && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    made.reset();  // the worker ends before the window it reports to
    DestroyWindow(hwnd);
    Current() = nullptr;
  }
};

void BM_LinkOwnerRequestAnswer(benchmark::State& state) {
  for (auto _ : state) {
    Listener listener;
    EventOwner sender, receiver;
    sender.asks = true;
    sender.peer = &receiver;
    receiver.peer = &sender;
    std::promise<SOCKET> accepted;
    std::shared_future<SOCKET> socketOf = accepted.get_future().share();
    std::thread answering([&] {
      receiver.Run(
          [&](HWND* owner) -> std::unique_ptr<CsktBase> {
            SOCKET s = socketOf.get();
            if (s == INVALID_SOCKET) return nullptr;
            auto link = std::make_unique<SessionLink>(owner);
            link->SetKind(9);
            link->SetMode(CsktBase::kModeProtocol);
            link->Attach(s, true);
            link->StartThread();
            return link;
          });
    });
    // The connecting owner's window is there before its link can report.
    std::thread connecting([&] {
      sender.Run(
          [&](HWND* owner) -> std::unique_ptr<CsktBase> {
            auto link = std::make_unique<ClientLink>(owner, listener.port);
            link->SetKind(9);
            link->SetMode(CsktBase::kModeProtocol);
            link->SetState(CsktBase::kStateCreate);
            link->StartThread();
            return link;
          });
    });
    accepted.set_value(listener.Accept());
    connecting.join();
    answering.join();
    if (sender.failed || receiver.failed || sender.trips.size() < static_cast<size_t>(kRoundTrips)) {
      state.SkipWithError("no answer");
      break;
    }
    double total = 0;
    for (double t : sender.trips) total += t;
    state.SetIterationTime(total / 1e6);
    g_latencies["LinkOwnerRequestAnswer"].push_back(Median(sender.trips));
    g_tails["LinkOwnerRequestAnswer"].push_back(Percentile99(sender.trips));
  }
}

// The 64 MB queued as raw messages of `message` bytes and read back in order.
void LinkRawMessages(benchmark::State& state, const char* name, size_t message) {
  const Bytes& data = Payload();
  for (auto _ : state) {
    Pair pair;
    if (!pair.Open(CsktBase::kModeRaw, 3)) {
      state.SkipWithError("no link");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += message)
      pair.sender->Send(0, data.data() + at, static_cast<LONG>(std::min(message, data.size() - at)), false);
    size_t got = 0;
    bool same = true;
    PumpUntil(
        [&] {
          while (CsktHeader* item = pair.receiver->Incoming().PopReceived()) {
            same = same && got + item->m_data.size() <= kTotal &&
                   std::equal(item->m_data.begin(), item->m_data.end(), data.begin() + static_cast<long>(got));
            got += item->m_data.size();
            delete item;
          }
          return got >= kTotal || pair.sender->GetState() != CsktBase::kStateReady;
        },
        120000);
    Report(state, name, Since(start));
    if (got != kTotal || !same) state.SkipWithError("bytes lost or changed");
  }
}

void BM_LinkRaw(benchmark::State& state) { LinkRawMessages(state, "LinkRaw", 1024 * 1024); }

void BM_LinkRaw64K(benchmark::State& state) { LinkRawMessages(state, "LinkRaw64K", 64 * 1024); }

void BM_LinkMemoryItem(benchmark::State& state) {
  const Bytes& data = Payload();
  for (auto _ : state) {
    Pair pair;
    if (!pair.Open(CsktBase::kModeProtocol, 9)) {
      state.SkipWithError("no link");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    pair.sender->Send(5, data.data(), static_cast<LONG>(data.size()));
    CsktHeader* item = nullptr;
    PumpUntil([&] { return (item = pair.receiver->Incoming().PopReceived()) != nullptr; }, 300000);
    Report(state, "LinkMemoryItem", Since(start));
    if (!item || !std::equal(item->m_data.begin(), item->m_data.end(), data.begin(), data.end())) state.SkipWithError("item lost or changed");
    delete item;
  }
}

void BM_LinkFile(benchmark::State& state) {
  const Bytes& data = Payload();
  CstrBuf folder(u"%APPDATA%\\Vexlo5");
  CioFile::CreateFolders(folder);
  {
    CioFile f;
    if (!f.Open(u"%APPDATA%\\Vexlo5\\bench_link.bin", CREATE_ALWAYS) || !f.Write(data.data(), static_cast<int>(data.size()))) {
      state.SkipWithError("cannot write the file");
      return;
    }
  }
  for (auto _ : state) {
    Pair pair;
    if (!pair.Open(CsktBase::kModeProtocol, 9)) {
      state.SkipWithError("no link");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    pair.sender->SendFile(u"%APPDATA%\\Vexlo5\\bench_link.bin", false);
    CstrBuf path;
    PumpUntil([&] { return pair.receiver->Incoming().PopReceivedFile(path); }, 300000);
    Report(state, "LinkFile", Since(start));
    CioFile f;
    if (!f.Open(path.GetBuffer(), OPEN_EXISTING) || f.GetSize() != static_cast<int>(kTotal)) {
      state.SkipWithError("file lost");
      continue;
    }
    f.Close();
    CioFile::DeleteFile(path.GetBuffer());
  }
  CioFile::DeleteFile(u"%APPDATA%\\Vexlo5\\bench_link.bin");
}

// A pair through the full handshake with session keys: the owner approves
// on the parameters event and the keys go both ways before the accept.
void BM_LinkEncrypted(benchmark::State& state) {
  const Bytes& data = Payload();
  for (auto _ : state) {
    Listener listener;
    EventWindow senderOwner, receiverOwner;
    auto sender = std::make_unique<ClientLink>(&senderOwner.hwnd, listener.port);
    auto receiver = std::make_unique<SessionLink>(&receiverOwner.hwnd);
    receiver->SetMode(CsktBase::kModeProtocol);
    const char16_t settings[] = u"\x4\x4\x4\x4\x4\x4\x4\x4\x4\x4" u"1\x4" u"4\x4" u"AES256";
    receiver->SetSecuritySettings(settings);
    sender->SetState(CsktBase::kStateCreate);
    sender->StartThread();
    SOCKET s = listener.Accept();
    receiver->Attach(s);
    receiver->StartThread();
    if (s == INVALID_SOCKET || !PumpUntil([&] { return !receiverOwner.Events().empty(); }) || !receiver->AttachPeer() ||
        !PumpUntil([&] { return receiver->IsPeerReady() && sender->GetState() == CsktBase::kStateReady; }) ||
        !sender->IsEncryptionOn()) {
      state.SkipWithError("no encrypted link");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    sender->Send(5, data.data(), static_cast<LONG>(data.size()));
    CsktHeader* item = nullptr;
    PumpUntil([&] { return (item = receiver->Incoming().PopReceived()) != nullptr; }, 600000);
    Report(state, "LinkEncrypted", Since(start));
    if (!item || !std::equal(item->m_data.begin(), item->m_data.end(), data.begin(), data.end())) state.SkipWithError("item lost or changed");
    delete item;
  }
}

// The link's own block encryption without the link: every 16000-byte block
// sealed under a new session key and opened again, as both ends do.
void BM_CryptBlocks(benchmark::State& state) {
  const Bytes& data = Payload();
  CioSktCrypt a, b;
  const BYTE* p = nullptr;
  LONG n = 0;
  CbyteBuf keys;
  bool ok = a.Init(4, 0x6610) && b.Init(4, 0x6610) && a.ExportPublicKeys(p, n) && keys.SetData(p, n) &&
            b.ImportPublicKeys(keys) && b.ExportPublicKeys(p, n) && keys.SetData(p, n) && a.ImportPublicKeys(keys);
  if (!ok) {
    state.SkipWithError("no keys");
    return;
  }
  CbyteBuf block;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool same = true;
    for (size_t at = 0; at < data.size() && same; at += 16000) {
      const LONG length = static_cast<LONG>(std::min<size_t>(16000, data.size() - at));
      same = a.Encrypt(data.data() + at, length, p, n) && block.SetData(p, n) && b.Decrypt(block, p, n) &&
             n == length && std::equal(p, p + n, data.begin() + static_cast<long>(at));
    }
    Report(state, "CryptBlocks", Since(start));
    if (!same) state.SkipWithError("bytes changed");
  }
}

// The platform's block encryption alone, as a kept session key does it:
// CryptEncrypt and CryptDecrypt of every 16000-byte block under one AES-256
// key (each block with the final flag, so padded and chained from a zero IV
// as OpenSslAesCbc's blocks are).
void BM_CryptEncrypt(benchmark::State& state) {
  const Bytes& data = Payload();
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  if (!CryptAcquireContextW(&prov, nullptr, u"Microsoft Enhanced RSA and AES Cryptographic Provider", PROV_RSA_AES,
                            CRYPT_VERIFYCONTEXT) ||
      !CryptGenKey(prov, CALG_AES_256, CRYPT_EXPORTABLE | CRYPT_NO_SALT, &key)) {
    state.SkipWithError("no key");
    return;
  }
  Bytes block(16000 + 32);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool same = true;
    for (size_t at = 0; at < data.size() && same; at += 16000) {
      const DWORD n = static_cast<DWORD>(std::min<size_t>(16000, data.size() - at));
      std::memcpy(block.data(), data.data() + at, n);
      DWORD length = n;
      same = CryptEncrypt(key, 0, TRUE, 0, block.data(), &length, static_cast<DWORD>(block.size())) &&
             CryptDecrypt(key, 0, TRUE, 0, block.data(), &length) && length == n &&
             std::equal(block.begin(), block.begin() + n, data.begin() + static_cast<long>(at));
    }
    Report(state, "CryptEncrypt", Since(start));
    if (!same) state.SkipWithError("bytes changed");
  }
  CryptDestroyKey(key);
  CryptReleaseContext(prov, 0);
}

void BM_OpenSslAesCbc(benchmark::State& state) {
  const Bytes& data = Payload();
  const BYTE key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  const BYTE iv[16] = {};
  Bytes sealed(16000 + 32), opened(16000 + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool same = true;
    for (size_t at = 0; at < data.size(); at += 16000) {
      const int n = static_cast<int>(std::min<size_t>(16000, data.size() - at));
      int a = 0, b = 0, c = 0, d = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
      EVP_EncryptUpdate(ctx, sealed.data(), &a, data.data() + at, n);
      EVP_EncryptFinal_ex(ctx, sealed.data() + a, &b);
      EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv);
      EVP_DecryptUpdate(ctx, opened.data(), &c, sealed.data(), a + b);
      EVP_DecryptFinal_ex(ctx, opened.data() + c, &d);
      same = same && c + d == n && std::equal(opened.begin(), opened.begin() + n, data.begin() + static_cast<long>(at));
    }
    Report(state, "OpenSslAesCbc", Since(start));
    if (!same) state.SkipWithError("bytes changed");
  }
  EVP_CIPHER_CTX_free(ctx);
}

BENCHMARK(BM_PlainTcpPingPong)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkRequestAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkOwnerRequestAnswer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The raw rows and their anchor run five times each and are compared by their medians: on a
// shared machine one run of them moved by half its value, and the first of each pays for memory
// the process has not touched yet.
BENCHMARK(BM_PlainTcp)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LinkRaw)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LinkRaw64K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
// The item and file rows too: the first of them pays for the 64 MB each end
// holds, the later ones show the link as a device that moves such items all
// day has it (the first run's figure is printed beside the median).
BENCHMARK(BM_LinkMemoryItem)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LinkFile)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_LinkEncrypted)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptBlocks)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CryptEncrypt)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslAesCbc)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_ownRoot.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_ownRoot, ignored);
  }
  auto median = [](const std::map<std::string, std::vector<double>>& m, const char* name) {
    auto it = m.find(name);
    return it == m.end() ? 0.0 : Median(it->second);
  };
  const double plain = median(g_rates, "PlainTcp"), floor = median(g_rates, "OpenSslAesCbc");
  for (auto& [name, rates] : g_rates) {
    double rate = Median(rates);
    std::printf("%-16s %10.1f MB/s (median of %zu", name.c_str(), rate, rates.size());
    if (rates.size() > 1) std::printf("; the first %.1f", rates.front());
    std::printf(")");
    if (plain > 0) std::printf("   %.4f of plain TCP", rate / plain);
    if ((name == "LinkEncrypted" || name == "CryptBlocks" || name == "CryptEncrypt") && floor > 0)
      std::printf("   %.4f of OpenSSL's AES-CBC", rate / floor);
    std::printf("\n");
  }
  for (const char* name : {"LinkRaw", "LinkRaw64K", "LinkMemoryItem", "LinkFile"}) {
    double rate = median(g_rates, name);
    if (rate > 0 && plain > 0)
      PrintSummaryRow((std::string("link ") + name + " (of plain TCP speed)").c_str(), std::string("BM_") + name,
                      "BM_PlainTcp", rate / plain, std::strncmp(name, "LinkRaw", 7) == 0 ? ">= 0.5" : ">= 0.3");
  }
  // The encrypted link and its encryption: every block carries a session key
  // of its own, sealed under the receiver's RSA key, whose opening bounds both.
  if (double rate = median(g_rates, "LinkEncrypted"); rate > 0 && plain > 0)
    PrintSummaryRow("link LinkEncrypted (of plain TCP speed)", "BM_LinkEncrypted", "BM_PlainTcp", rate / plain, ">= 0.3");
  if (double rate = median(g_rates, "CryptBlocks"); rate > 0 && floor > 0)
    PrintSummaryRow("link block encryption with its session keys (of OpenSSL's AES-CBC)", "BM_CryptBlocks",
                    "BM_OpenSslAesCbc", rate / floor, "-");
  if (double rate = median(g_rates, "CryptEncrypt"); rate > 0 && floor > 0)
    PrintSummaryRow("platform block encryption (of OpenSSL's AES-CBC)", "BM_CryptEncrypt", "BM_OpenSslAesCbc",
                    rate / floor, ">= 0.5");
  const double ping = median(g_latencies, "PlainTcpPingPong");
  // Each round trip's median and p99, the anchor's own tail beside ours: on a
  // shared machine it shows how much of a p99 is the machine's.
  auto tripRows = [&](const char* name, const std::string& measure) {
    const std::string project = std::string("BM_") + name;
    if (double link = median(g_latencies, name); link > 0 && ping > 0)
      PrintSummaryRow((measure + ", median (x plain TCP ping-pong)").c_str(), project, "BM_PlainTcpPingPong",
                      link / ping, "<= 2");
    if (double tail = median(g_tails, name); tail > 0) {
      char anchor[96];
      std::snprintf(anchor, sizeof anchor, "BM_PlainTcpPingPong (p99 %.3f ms)",
                    median(g_tails, "PlainTcpPingPong") / 1000);
      PrintSummaryRow((measure + ", p99 (ms)").c_str(), project, anchor, tail / 1000, "<= 0.3");
    }
  };
  tripRows("LinkRequestAnswer", "link request round trip");
  // The same trip as the real owners make it, on the link's event through
  // their message loops.
  tripRows("LinkOwnerRequestAnswer", "link request round trip to event-driven owners");
  for (auto& [name, trips] : g_latencies) {
    double micros = Median(trips);
    std::printf("%-18s %10.1f us median round trip, %.1f us p99 (median of %zu)", name.c_str(), micros,
                median(g_tails, name.c_str()), trips.size());
    if (ping > 0) std::printf("   %.1f x plain TCP", micros / ping);
    std::printf("\n");
  }
  return 0;
}
