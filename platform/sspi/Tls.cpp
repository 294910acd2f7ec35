// Schannel on OpenSSL: every handshake message passes through memory BIOs,
// so the caller carries them as tokens; data records the same way.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "platform/base/Utf16.h"
#include "platform/sspi/CertImpl.h"
#include "platform/sspi/SspiImpl.h"

namespace vx::sspi {
namespace {

// A link worker's thread may still be dropping libcrypto's per-thread state
// when the process exits; libcrypto's exit handler must not free what that
// takes, so it is told at load, before any other call, to keep it.
[[maybe_unused]] const bool g_cryptoKeptToTheEnd = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

constexpr ULONG kHeader = 5;     // TLS record header
constexpr ULONG kTrailer = 96;   // room for any record's MAC, tag and padding
constexpr ULONG kMaxMessage = 16384;
// A peer's records are never buffered beyond this before they are read.
constexpr size_t kMaxPending = 1 << 20;

struct TlsCred : Credential {
  SSL_CTX* ctx = nullptr;
  ~TlsCred() override { SSL_CTX_free(ctx); }
};

class Tls : public Context {
 public:
  Tls(std::shared_ptr<TlsCred> cred) : m_cred(std::move(cred)) {}
  ~Tls() override { SSL_free(m_ssl); }  // frees the BIOs too

  bool Start(const WCHAR* target) {
    m_ssl = SSL_new(m_cred->ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (!m_ssl || !in || !out) {
      BIO_free(in);
      BIO_free(out);
      return false;
    }
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(m_ssl, in, out);
    m_in = in;
    m_out = out;
    if (m_cred->inbound) {
      SSL_set_accept_state(m_ssl);
    } else {
      SSL_set_connect_state(m_ssl);
      const std::string name = Utf16ToUtf8(target ? target : u"");
      // Server name indication for names only, never for addresses.
      if (!name.empty() && name.find_first_not_of("0123456789.:") != std::string::npos)
        SSL_set_tlsext_host_name(m_ssl, name.c_str());
    }
    return true;
  }

  SECURITY_STATUS Step(const BYTE* in, size_t n, Bytes& token) override {
    if (!Feed(in, n)) return SEC_E_INVALID_TOKEN;
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl);
    Drain(token);
    if (r == 1) return SEC_E_OK;
    const int e = SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return SEC_I_CONTINUE_NEEDED;
    // A failed handshake may still owe the peer its alert.
    return SEC_E_INVALID_TOKEN;
  }

  SECURITY_STATUS Query(ULONG attribute, void* buffer) override {
    if (!SSL_is_init_finished(m_ssl)) return SEC_E_INVALID_HANDLE;
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
      auto* s = static_cast<SecPkgContext_StreamSizes*>(buffer);
      s->cbHeader = kHeader;
      s->cbTrailer = kTrailer;
      s->cbMaximumMessage = kMaxMessage;
      s->cBuffers = 4;
      s->cbBlockSize = 16;
      return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) {
      X509* peer = SSL_get1_peer_certificate(m_ssl);
      if (!peer) return SEC_E_NO_CREDENTIALS;
      // The client's view holds the server's issuers after the certificate.
      STACK_OF(X509)* sent = SSL_get_peer_cert_chain(m_ssl);
      PCCERT_CONTEXT cert = CertFromX509(peer, sent);
      X509_free(peer);
      if (!cert) return SEC_E_INSUFFICIENT_MEMORY;
      *static_cast<PCCERT_CONTEXT*>(buffer) = cert;
      return SEC_E_OK;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
  }

  // Buffers: stream header, data, stream trailer (any order); the record
  // fills header, data and trailer in that order and the trailer's length
  // becomes what the record needed.
  SECURITY_STATUS Encrypt(SecBufferDesc* message) override {
    SecBuffer* header = Find(message, SECBUFFER_STREAM_HEADER);
    SecBuffer* data = Find(message, SECBUFFER_DATA);
    SecBuffer* trailer = Find(message, SECBUFFER_STREAM_TRAILER);
    if (!header || !data || !trailer || !SSL_is_init_finished(m_ssl)) return SEC_E_INVALID_HANDLE;
    if (header->cbBuffer < kHeader || data->cbBuffer == 0 || data->cbBuffer > kMaxMessage || !data->pvBuffer ||
        !header->pvBuffer || !trailer->pvBuffer)
      return SEC_E_BUFFER_TOO_SMALL;
    ERR_clear_error();
    if (SSL_write(m_ssl, data->pvBuffer, static_cast<int>(data->cbBuffer)) != static_cast<int>(data->cbBuffer))
      return SEC_E_ENCRYPT_FAILURE;
    Bytes record;
    Drain(record);
    if (record.size() < kHeader + data->cbBuffer || record.size() > kHeader + data->cbBuffer + trailer->cbBuffer)
      return SEC_E_BUFFER_TOO_SMALL;
    std::memcpy(header->pvBuffer, record.data(), kHeader);
    header->cbBuffer = kHeader;
    std::memcpy(data->pvBuffer, record.data() + kHeader, data->cbBuffer);
    trailer->cbBuffer = static_cast<ULONG>(record.size() - kHeader - data->cbBuffer);
    std::memcpy(trailer->pvBuffer, record.data() + kHeader + data->cbBuffer, trailer->cbBuffer);
    return SEC_E_OK;
  }

  // One data buffer holding records; the plain bytes are written over them
  // after the first header and the buffers become header, data, trailer.
  SECURITY_STATUS Decrypt(SecBufferDesc* message) override {
    if (!message || !message->pBuffers || message->cBuffers < 4) return SEC_E_INVALID_HANDLE;
    SecBuffer* b = message->pBuffers;
    if (b[0].BufferType != SECBUFFER_DATA || !b[0].pvBuffer || b[0].cbBuffer == 0) return SEC_E_INVALID_TOKEN;
    if (!SSL_is_init_finished(m_ssl)) return SEC_E_INVALID_HANDLE;
    auto* bytes = static_cast<BYTE*>(b[0].pvBuffer);
    const ULONG n = b[0].cbBuffer;
    if (!Feed(bytes, n)) return SEC_E_DECRYPT_FAILURE;
    Bytes plain;
    ERR_clear_error();
    for (;;) {
      BYTE chunk[kMaxMessage];
      const int r = SSL_read(m_ssl, chunk, sizeof chunk);
      if (r > 0) {
        plain.insert(plain.end(), chunk, chunk + r);
        if (plain.size() > n) return SEC_E_DECRYPT_FAILURE;  // cannot be: records are longer than their data
        continue;
      }
      const int e = SSL_get_error(m_ssl, r);
      if (e == SSL_ERROR_ZERO_RETURN) return SEC_I_CONTEXT_EXPIRED;
      if (e != SSL_ERROR_WANT_READ) return SEC_E_DECRYPT_FAILURE;
      break;
    }
    if (BIO_ctrl_pending(m_in) != 0 && plain.empty()) return SEC_E_INCOMPLETE_MESSAGE;
    if (plain.size() + kHeader > n) return SEC_E_DECRYPT_FAILURE;
    if (!plain.empty()) std::memcpy(bytes + kHeader, plain.data(), plain.size());
    b[0] = {kHeader, SECBUFFER_STREAM_HEADER, bytes};
    b[1] = {static_cast<ULONG>(plain.size()), SECBUFFER_DATA, bytes + kHeader};
    b[2] = {static_cast<ULONG>(n - kHeader - plain.size()), SECBUFFER_STREAM_TRAILER, bytes + kHeader + plain.size()};
    b[3] = {0, SECBUFFER_EMPTY, nullptr};
    return SEC_E_OK;
  }

 private:
  static SecBuffer* Find(SecBufferDesc* desc, ULONG type) {
    if (!desc || !desc->pBuffers) return nullptr;
    for (ULONG i = 0; i < desc->cBuffers; ++i)
      if (desc->pBuffers[i].BufferType == type) return &desc->pBuffers[i];
    return nullptr;
  }
  bool Feed(const BYTE* in, size_t n) {
    if (n == 0) return true;
    if (!in || n > kMaxPending || BIO_ctrl_pending(m_in) > kMaxPending) return false;
    return BIO_write(m_in, in, static_cast<int>(n)) == static_cast<int>(n);
  }
  void Drain(Bytes& out) {
    out.clear();
    const size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0) return;
    out.resize(pending);
    const int r = BIO_read(m_out, out.data(), static_cast<int>(pending));
    out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  }

  std::shared_ptr<TlsCred> m_cred;
  SSL* m_ssl = nullptr;
  BIO* m_in = nullptr;
  BIO* m_out = nullptr;
};

}  // namespace

std::shared_ptr<Credential> TlsCredential(bool inbound, const SCHANNEL_CRED* cred, SECURITY_STATUS& status) {
  status = SEC_E_UNKNOWN_CREDENTIALS;
  if (!cred || cred->dwVersion != SCHANNEL_CRED_VERSION) return nullptr;
  auto c = std::make_shared<TlsCred>();
  c->package = kPackageTls;
  c->ctx = SSL_CTX_new(inbound ? TLS_server_method() : TLS_client_method());
  if (!c->ctx) {
    status = SEC_E_INTERNAL_ERROR;
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
  // The caller validates the server itself (manual validation).
  SSL_CTX_set_verify(c->ctx, SSL_VERIFY_NONE, nullptr);
  if (inbound) {
    CertImpl* cert = cred->cCreds == 1 && cred->paCred ? CertFromHandle(cred->paCred[0]) : nullptr;
    if (!cert || !cert->key) {
      status = SEC_E_NO_CREDENTIALS;
      return nullptr;
    }
    if (SSL_CTX_use_certificate(c->ctx, cert->x509) != 1 || SSL_CTX_use_PrivateKey(c->ctx, cert->key) != 1) {
      status = SEC_E_NO_CREDENTIALS;
      return nullptr;
    }
    for (int i = 0; cert->chain && i < sk_X509_num(cert->chain); ++i)
      SSL_CTX_add1_chain_cert(c->ctx, sk_X509_value(cert->chain, i));
    // No tickets after the handshake: the client's last step has no more
    // token to take, and sessions are not resumed.
    SSL_CTX_set_num_tickets(c->ctx, 0);
    SSL_CTX_set_session_cache_mode(c->ctx, SSL_SESS_CACHE_OFF);
  }
  status = SEC_E_OK;
  return c;
}

std::unique_ptr<Context> TlsContext(const std::shared_ptr<Credential>& cred, const WCHAR* target,
                                    SECURITY_STATUS& status) {
  auto tls = std::dynamic_pointer_cast<TlsCred>(cred);
  if (!tls) {
    status = SEC_E_INVALID_HANDLE;
    return nullptr;
  }
  auto ctx = std::make_unique<Tls>(tls);
  if (!ctx->Start(target)) {
    status = SEC_E_INSUFFICIENT_MEMORY;
    return nullptr;
  }
  return ctx;
}

}  // namespace vx::sspi
