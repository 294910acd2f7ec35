// The NTLMv2 computations of the NTLM package, open to tests that check them
// against the published test vectors.
#pragma once

#include <string>
#include <vector>

#include "platform/base/WinTypes.h"

namespace vx::ntlm {

using Bytes = std::vector<BYTE>;

// HMAC-MD5 keyed with MD4 of the password (UTF-16LE) over the upper-cased
// user and the domain (UTF-16LE). Empty when MD4 is not available.
Bytes NtOwfV2(std::u16string_view password, std::u16string_view user, std::u16string_view domain);
// LMv2: HMAC-MD5(key, server challenge + client challenge) + client challenge.
Bytes LmV2Response(const Bytes& key, const Bytes& serverChallenge, const Bytes& clientChallenge);
// The NTLMv2 response (NTProofStr and the client blob with the time, the
// client challenge and the server's target information) and the session
// base key.
Bytes NtV2Response(const Bytes& key, const Bytes& serverChallenge, const Bytes& clientChallenge, ULONGLONG time,
                   const Bytes& targetInfo, Bytes* sessionBaseKey);

}  // namespace vx::ntlm
