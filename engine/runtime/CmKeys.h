// The special keys of the runtime's input: 0x10000 plus the key code of the
// type library's key-code constants (F17 to F24 continue at 0x80 to 0x87).
// Characters travel as their UTF-16 code.
#pragma once

#include "platform/base/WinTypes.h"

namespace vxkey {
constexpr LONG kBase = 0x10000;
constexpr LONG kCancel = kBase + 0x03;
constexpr LONG kBack = kBase + 0x08;
constexpr LONG kTab = kBase + 0x09;
constexpr LONG kClear = kBase + 0x0C;
constexpr LONG kReturn = kBase + 0x0D;
constexpr LONG kMenu = kBase + 0x12;
constexpr LONG kEscape = kBase + 0x1B;
constexpr LONG kPageUp = kBase + 0x21;
constexpr LONG kPageDown = kBase + 0x22;
constexpr LONG kEnd = kBase + 0x23;
constexpr LONG kHome = kBase + 0x24;
constexpr LONG kLeft = kBase + 0x25;
constexpr LONG kUp = kBase + 0x26;
constexpr LONG kRight = kBase + 0x27;
constexpr LONG kDown = kBase + 0x28;
constexpr LONG kPrint = kBase + 0x2A;
constexpr LONG kDelete = kBase + 0x2E;
constexpr LONG kF1 = kBase + 0x70;
constexpr LONG kF24 = kBase + 0x87;
}  // namespace vxkey
