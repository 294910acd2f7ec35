// The SSPI security context of a link: NTLM, which authenticates the
// device's user to the host, or Schannel (TLS), whose server certificate chain
// is checked and whose context then encrypts every data block. The tokens
// travel in the link's DF records; the security library is loaded by name.
//
// Used by the link's worker; Release may run on the owner's thread from Close
// while the worker is not running. No lock.
#pragma once

#include "common/CbyteBuf.h"
#include "common/CstrBuf.h"
#include <string>

#include "platform/sspi/Sspi.h"

class CioSktSecurity {
 public:
  static constexpr BYTE kPackageNtlm = 1;
  static constexpr BYTE kPackageSchannel = 2;
  static constexpr ULONG kSchannelFlags = 0xC01C;
  static constexpr LONG kInitialMaxSize = 32000;

  CioSktSecurity();
  virtual ~CioSktSecurity();
  CioSktSecurity(const CioSktSecurity&) = delete;
  CioSktSecurity& operator=(const CioSktSecurity&) = delete;

  // Finds the package (1 NTLM, 2 Schannel); in Schannel mode the host name
  // becomes the target name. False (logged) when it cannot be had.
  bool Init(const WCHAR* hostName);
  // Answering side: package, target name and the self-signed flag from the
  // security settings, then Init with an empty host name.
  bool InitFromSettings(const WCHAR* settings);
  // Outbound credentials for the package (connecting side).
  bool AcquireCredentials();
  // One step of the connecting side with the token received (empty at
  // first): done once the context is complete; out/n the token to send
  // (n 0: none). The token stays valid until the next step.
  bool ClientStep(CbyteBuf& token, bool& done, const BYTE*& out, LONG& n);
  // One step of the answering side.
  bool AcceptStep(CbyteBuf& token, bool& done, const BYTE*& out, LONG& n);
  // The server's certificate chain and name (connecting side, Schannel).
  bool VerifyServerCert();
  // Logs the failed trust conditions; TRUST_E_FAIL when any is set, else 0.
  LONG CheckChainStatus(DWORD status);
  // One block through the complete Schannel context; valid until the next call.
  bool Encrypt(const BYTE* bytes, LONG n, const BYTE*& out, LONG& outLength);
  // One block, decrypted in place in the buffer.
  bool Decrypt(CbyteBuf& buffer, const BYTE*& out, LONG& outLength);
  // Deletes the context and frees the credentials; not initialised.
  void Release();
  // Empties the password (a refusal asks the user again).
  void Reset();

  // A null argument leaves that text unchanged. On the answering side the
  // three name the one account an NTLM client must prove.
  void SetCredentials(const WCHAR* user, const WCHAR* domain, const WCHAR* password);
  void SetPackage(BYTE package) { m_bPackage = package; }
  BYTE GetPackage() const { return m_bPackage; }
  void SetTargetName(const WCHAR* name) { m_strTarget.SetText(name ? name : u""); }
  const CstrBuf& GetTargetName() const { return m_strTarget; }
  void SetAcceptSelfSignedRoot(bool on) { m_bAcceptSelfSigned = on; }
  // The answering side's certificate for Schannel (its chain and private
  // key, PEM files); an answering side without one cannot accept TLS.
  void SetServerCertificate(const char* chainPemFile, const char* keyPemFile);
  // Whether this build carries the accepting step (the engine's does not:
  // its AcceptStep always fails).
  void SetAcceptingAllowed(bool on) { m_bCanAccept = on; }
  bool IsInitialised() const { return m_bInitialised; }
  // A complete Schannel context encrypts the data blocks.
  bool IsEncrypting() const { return m_bEncrypting; }
  LONG GetMaxSize() const { return m_nMaxSize; }
  // User, domain and password are all set (NTLM needs the three).
  bool HasCredentials() {
    return m_strUser.GetLength() > 0 && m_strDomain.GetLength() > 0 && m_strPassword.GetLength() > 0;
  }
  const CstrBuf& User() const { return m_strUser; }
  const CstrBuf& Domain() const { return m_strDomain; }
  const CstrBuf& Password() const { return m_strPassword; }
  // The last failure's text (also logged).
  const CstrBuf& GetErrorText() const { return m_strError; }

 private:
  bool LoadInterface();
  bool AcquireInbound();
  // Credentials of the package for outbound or inbound use.
  bool Acquire(ULONG use);
  // One step of either side.
  bool Step(bool accepting, CbyteBuf& token, bool& done, const BYTE*& out, LONG& n);
  bool QueryStreamSizes();
  // Logs an error record (and keeps its text); false.
  bool LogFailure(const char* method, LONG code, const WCHAR* text, const WCHAR* detail = nullptr);
  bool HasContext() const { return m_hContext.dwLower || m_hContext.dwUpper; }
  bool HasCredentialHandle() const { return m_hCredentials.dwLower || m_hCredentials.dwUpper; }

  bool m_bInitialised;
  bool m_bSchannel;
  bool m_bEncrypting;
  CstrBuf m_strUser;
  CstrBuf m_strDomain;
  CstrBuf m_strPassword;
  BYTE m_bPackage;
  CstrBuf m_strTarget;
  LONG m_nMaxSize;
  CstrBuf m_strPackageName;
  CbyteBuf m_token;
  CbyteBuf m_message;
  CbyteBuf m_scratch;
  ULONG m_dwContextFlags;
  bool m_bContextStarted;
  bool m_bAcceptSelfSigned;
  CredHandle m_hCredentials;
  CtxtHandle m_hContext;
  PSecurityFunctionTableW m_pTable;
  HMODULE m_hLibrary;
  SecPkgContext_StreamSizes m_sizes;
  bool m_bCanAccept;
  CstrBuf m_strError;
  std::string m_serverChainFile;
  std::string m_serverKeyFile;
};
