// Error codes in words, for messages to people.
#pragma once

#include <string>

#include "platform/base/WinTypes.h"

// The system's words for an error code or an HRESULT that carries one ("No
// space left on device" for ERROR_DISK_FULL), as a message to people gives
// it; "error <code>" (hexadecimal for an HRESULT) when it has none.
std::u16string SystemErrorText(LONG code);
