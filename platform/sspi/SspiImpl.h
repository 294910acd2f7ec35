// The packages behind the function table: each credential and context is an
// object of its package, found through the handle tables of Sspi.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/sspi/Sspi.h"

namespace vx::sspi {

using Bytes = std::vector<BYTE>;

enum Package { kPackageNtlm = 1, kPackageTls = 2 };

struct Credential {
  virtual ~Credential() = default;
  int package = 0;
  bool inbound = false;
};

class Context {
 public:
  virtual ~Context() = default;
  // One handshake step with the bytes received (empty at first); the token
  // to send goes to `token`. SEC_E_OK when the context is complete,
  // SEC_I_CONTINUE_NEEDED while more is to come, an error otherwise.
  virtual SECURITY_STATUS Step(const BYTE* in, size_t n, Bytes& token) = 0;
  virtual SECURITY_STATUS Query(ULONG attribute, void* buffer) = 0;
  virtual SECURITY_STATUS Encrypt(SecBufferDesc* message) = 0;
  virtual SECURITY_STATUS Decrypt(SecBufferDesc* message) = 0;
};

// Schannel (Tls.cpp).
std::shared_ptr<Credential> TlsCredential(bool inbound, const SCHANNEL_CRED* cred, SECURITY_STATUS& status);
std::unique_ptr<Context> TlsContext(const std::shared_ptr<Credential>& cred, const WCHAR* target,
                                    SECURITY_STATUS& status);
// NTLM (Ntlm.cpp).
std::shared_ptr<Credential> NtlmCredential(bool inbound, const SEC_WINNT_AUTH_IDENTITY_W* id,
                                           SECURITY_STATUS& status);
std::unique_ptr<Context> NtlmContext(const std::shared_ptr<Credential>& cred, SECURITY_STATUS& status);

}  // namespace vx::sspi
