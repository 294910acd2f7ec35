// The security support provider interface the link's security handshakes
// call, on OpenSSL. The library is "Secur32.dll" (libSecur32.so); callers
// load it by name and call InitSecurityInterfaceW for the function table.
//
// Packages:
//   "NTLM": NTLMv2 authentication (no signing or sealing). An outbound
//     credential carries the user, domain and password; an inbound one the
//     single account the accepting side checks responses against.
//   "Microsoft Unified Security Protocol Provider" (Schannel): TLS 1.2 and
//     1.3 through memory BIOs, so every handshake message is a token the
//     caller carries. The client validates nothing itself (the caller checks
//     the chain through CertGetCertificateChain and the name through
//     CertVerifyCertificateChainPolicy, as with manual validation); the
//     server's credential is a certificate context made by
//     vx::CertCreateServerContext. SSL 3.0 and TLS 1.0/1.1 are never
//     negotiated, whatever the enabled-protocol bits say: none of them is
//     safe, and OpenSSL's defaults refuse them.
//
// Handles are numbers checked against this process's tables: a stale or
// forged one fails with SEC_E_INVALID_HANDLE.
#pragma once

#include "platform/base/WinTypes.h"
#include "platform/sspi/Cert.h"

typedef LONG SECURITY_STATUS;

struct SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
};
typedef SecHandle CredHandle;
typedef SecHandle CtxtHandle;
typedef SecHandle* PCredHandle;
typedef SecHandle* PCtxtHandle;
typedef LARGE_INTEGER TimeStamp;

struct SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
};
struct SecBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  SecBuffer* pBuffers;
};

struct SecPkgInfoW {
  ULONG fCapabilities;
  USHORT wVersion;
  USHORT wRPCID;
  ULONG cbMaxToken;
  WCHAR* Name;
  WCHAR* Comment;
};

struct SecPkgContext_StreamSizes {
  ULONG cbHeader;
  ULONG cbTrailer;
  ULONG cbMaximumMessage;
  ULONG cBuffers;
  ULONG cbBlockSize;
};

struct SEC_WINNT_AUTH_IDENTITY_W {
  WCHAR* User;
  ULONG UserLength;
  WCHAR* Domain;
  ULONG DomainLength;
  WCHAR* Password;
  ULONG PasswordLength;
  ULONG Flags;
};
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 2

struct SCHANNEL_CRED {
  DWORD dwVersion;
  DWORD cCreds;
  PCCERT_CONTEXT* paCred;  // inbound: the server's certificate (with its key)
  DWORD grbitEnabledProtocols;
  DWORD dwFlags;
};
#define SCHANNEL_CRED_VERSION 4
#define SP_PROT_SSL3_CLIENT 0x00000020
#define SP_PROT_TLS1_CLIENT 0x00000080
#define SP_PROT_TLS1_2_CLIENT 0x00000800
#define SP_PROT_TLS1_3_CLIENT 0x00002000
#define SCH_CRED_MANUAL_CRED_VALIDATION 0x00000008
#define SCH_CRED_NO_DEFAULT_CREDS 0x00000010

#define SECBUFFER_VERSION 0
#define SECBUFFER_EMPTY 0
#define SECBUFFER_DATA 1
#define SECBUFFER_TOKEN 2
#define SECBUFFER_EXTRA 5
#define SECBUFFER_STREAM_TRAILER 6
#define SECBUFFER_STREAM_HEADER 7

#define SECPKG_CRED_INBOUND 1
#define SECPKG_CRED_OUTBOUND 2
#define SECURITY_NATIVE_DREP 0x10
#define SECPKG_ATTR_STREAM_SIZES 4
#define SECPKG_ATTR_REMOTE_CERT_CONTEXT 0x53

#define SEC_E_OK 0
#define SEC_I_CONTINUE_NEEDED 0x00090312
#define SEC_I_COMPLETE_NEEDED 0x00090313
#define SEC_I_COMPLETE_AND_CONTINUE 0x00090314
#define SEC_I_CONTEXT_EXPIRED 0x00090317
#define SEC_E_INSUFFICIENT_MEMORY static_cast<LONG>(0x80090300)
#define SEC_E_INVALID_HANDLE static_cast<LONG>(0x80090301)
#define SEC_E_UNSUPPORTED_FUNCTION static_cast<LONG>(0x80090302)
#define SEC_E_TARGET_UNKNOWN static_cast<LONG>(0x80090303)
#define SEC_E_INTERNAL_ERROR static_cast<LONG>(0x80090304)
#define SEC_E_SECPKG_NOT_FOUND static_cast<LONG>(0x80090305)
#define SEC_E_INVALID_TOKEN static_cast<LONG>(0x80090308)
#define SEC_E_LOGON_DENIED static_cast<LONG>(0x8009030C)
#define SEC_E_UNKNOWN_CREDENTIALS static_cast<LONG>(0x8009030D)
#define SEC_E_NO_CREDENTIALS static_cast<LONG>(0x8009030E)
#define SEC_E_MESSAGE_ALTERED static_cast<LONG>(0x8009030F)
#define SEC_E_INCOMPLETE_MESSAGE static_cast<LONG>(0x80090318)
#define SEC_E_BUFFER_TOO_SMALL static_cast<LONG>(0x80090321)
#define SEC_E_ENCRYPT_FAILURE static_cast<LONG>(0x80090329)
#define SEC_E_DECRYPT_FAILURE static_cast<LONG>(0x80090330)

typedef SECURITY_STATUS (*ACQUIRE_CREDENTIALS_HANDLE_FN_W)(const WCHAR* principal, const WCHAR* package, ULONG use,
                                                           void* logonId, void* authData, void* getKeyFn,
                                                           void* getKeyArg, PCredHandle credential, TimeStamp* expiry);
typedef SECURITY_STATUS (*FREE_CREDENTIALS_HANDLE_FN)(PCredHandle credential);
typedef SECURITY_STATUS (*INITIALIZE_SECURITY_CONTEXT_FN_W)(PCredHandle credential, PCtxtHandle context,
                                                            const WCHAR* target, ULONG contextReq, ULONG reserved1,
                                                            ULONG dataRep, SecBufferDesc* input, ULONG reserved2,
                                                            PCtxtHandle newContext, SecBufferDesc* output,
                                                            ULONG* contextAttr, TimeStamp* expiry);
typedef SECURITY_STATUS (*ACCEPT_SECURITY_CONTEXT_FN)(PCredHandle credential, PCtxtHandle context,
                                                      SecBufferDesc* input, ULONG contextReq, ULONG dataRep,
                                                      PCtxtHandle newContext, SecBufferDesc* output,
                                                      ULONG* contextAttr, TimeStamp* expiry);
typedef SECURITY_STATUS (*COMPLETE_AUTH_TOKEN_FN)(PCtxtHandle context, SecBufferDesc* token);
typedef SECURITY_STATUS (*DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle context);
typedef SECURITY_STATUS (*QUERY_CONTEXT_ATTRIBUTES_FN_W)(PCtxtHandle context, ULONG attribute, void* buffer);
typedef SECURITY_STATUS (*QUERY_SECURITY_PACKAGE_INFO_FN_W)(const WCHAR* package, SecPkgInfoW** info);
typedef SECURITY_STATUS (*FREE_CONTEXT_BUFFER_FN)(void* buffer);
typedef SECURITY_STATUS (*ENCRYPT_MESSAGE_FN)(PCtxtHandle context, ULONG qop, SecBufferDesc* message, ULONG seq);
typedef SECURITY_STATUS (*DECRYPT_MESSAGE_FN)(PCtxtHandle context, SecBufferDesc* message, ULONG seq, ULONG* qop);

struct SecurityFunctionTableW {
  ULONG dwVersion;
  ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
  ACCEPT_SECURITY_CONTEXT_FN AcceptSecurityContext;
  COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  QUERY_CONTEXT_ATTRIBUTES_FN_W QueryContextAttributesW;
  QUERY_SECURITY_PACKAGE_INFO_FN_W QuerySecurityPackageInfoW;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  ENCRYPT_MESSAGE_FN EncryptMessage;
  DECRYPT_MESSAGE_FN DecryptMessage;
};
typedef SecurityFunctionTableW* PSecurityFunctionTableW;
typedef PSecurityFunctionTableW (*INIT_SECURITY_INTERFACE_W)();

extern "C" PSecurityFunctionTableW InitSecurityInterfaceW();
