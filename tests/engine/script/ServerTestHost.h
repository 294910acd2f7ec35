// A test host for the script's server session on 127.0.0.1: a host session on
// a thread of its own that accepts the link, reads each request record and
// answers it with the reply the test builds.
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/script/classes/CvbaServer.h"
#include "net/CsktCache.h"
#include "net/CsktHostSession.h"
#include "platform/kernel/Path.h"
#include "tests/support/LinkTestPeer.h"

namespace scriptobjtest {

// The host: every request record (without its 4-byte context) is recorded
// and answered with `answer`'s bytes after the context (and a changed context
// when `wrongContext`).
class TestHost : public CsktEvents {
 public:
  using Bytes = std::vector<BYTE>;
  std::function<Bytes(const Bytes&)> answer;
  std::atomic<bool> wrongContext{false};
  // Requests are taken but never answered.
  std::atomic<bool> silent{false};
  // A table request (6) is answered with this file first, when set.
  Bytes tableFile;
  // What the file transfer before a table upload (5) held.
  Bytes uploaded;
  bool uploadSeen = false;

  TestHost() {
    m_thread = std::thread([this] { Run(); });
  }
  ~TestHost() override {
    m_stop = true;
    m_thread.join();
  }
  USHORT Port() const { return m_listener.port; }
  int Sessions() const { return m_sessions; }
  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
  }

  bool OnQuery(LONG, const WCHAR*, CstrBuf&, LONG&) override {
    m_attach = true;
    return false;
  }
  void OnRecord(DWORD, LONG, LONG, DWORD type, const BYTE* bytes, LONG n) override {
    if (type != 0 || n < 4) return;
    Bytes request(bytes + 4, bytes + n);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_requests.push_back(request);
    }
    if (!request.empty() && request[0] == CvbaServer::kGetTable && !tableFile.empty()) SendTableFile();
    if (!request.empty() && request[0] == CvbaServer::kSendTable) TakeUpload();
    Bytes reply(bytes, bytes + 4);
    if (wrongContext) reply[3] ^= 0x55;
    Bytes rest = answer ? answer(request) : Bytes{1};
    if (silent) return;
    reply.insert(reply.end(), rest.begin(), rest.end());
    m_session->Send(0, reply.data(), static_cast<LONG>(reply.size()));
  }

 private:
  static std::string LinuxPath(const CstrBuf& device) { return vx::DeviceToLinuxPath(device.GetText()); }
  void SendTableFile() {
    CstrBuf path;
    CsktCache::GetTempFolder(path);
    path.Append(u"\\host-table.bin");
    std::ofstream(LinuxPath(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(tableFile.data()), static_cast<std::streamsize>(tableFile.size()));
    m_session->SendFile(path.GetText(), false);
  }
  void TakeUpload() {
    CstrBuf path;
    if (!m_session->Incoming().PopReceivedFile(path)) return;
    std::ifstream in(LinuxPath(path), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    uploaded.assign(bytes.begin(), bytes.end());
    uploadSeen = true;
  }
  void Run() {
    while (!m_stop) {
      SOCKET s = m_listener.Accept(20);
      if (s != INVALID_SOCKET) {
        m_session = std::make_unique<CsktHostSession>();
        m_session->SetEvents(this);
        m_attach = false;
        if (m_session->Open(s, CvbaServer::kLinkKind, u"", true)) ++m_sessions;
      }
      linktest::PumpUntil([&] {
        if (m_attach.exchange(false) && m_session) m_session->Attach();
        return true;
      });
    }
    m_session.reset();
  }
  linktest::Listener m_listener;
  std::unique_ptr<CsktHostSession> m_session;
  std::atomic<bool> m_stop{false}, m_attach{false};
  std::atomic<int> m_sessions{0};
  std::mutex m_lock;
  std::vector<Bytes> m_requests;
  std::thread m_thread;
};

}  // namespace scriptobjtest
