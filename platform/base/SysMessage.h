// The platform's message texts for error codes (Win32 and Winsock numbers), as
// the message-text lookup of the system table gives them: one sentence, no line
// end. Unknown codes have no text.
#pragma once

#include <string>

#include "platform/base/WinTypes.h"

// False (and out untouched) for a code without a text.
bool SysErrorMessage(DWORD code, std::u16string& out);

// The words for an error code or an HRESULT that carries one, for messages to
// people: the C library's for the codes that come from it ("No space left on
// device" for ERROR_DISK_FULL), else the table's, else "error <code>"
// (hexadecimal for an HRESULT).
std::u16string SystemErrorText(LONG code);
