// What the user's input carries from the moment it was given to the moment a
// window handles it, however long it waited in the queue: its time and the
// modifier keys that were down. A handler reads the input it handles, never
// the state of the keyboard or the clock when it happens to run, so input
// that waited behind a long piece of work means what it meant when given.
// Also the kinds of message a pump may take (PeekMessageW's PM_QS_ flags),
// so that a pump inside such work can leave the user's input queued.
#pragma once

#include "platform/window/Window.h"

// PeekMessageW: only the kinds named (none named: every kind). Messages sent
// from other threads are always delivered.
#define PM_QS_INPUT (QS_INPUT << 16)
#define PM_QS_POSTMESSAGE ((QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16)
#define PM_QS_PAINT (QS_PAINT << 16)
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)

namespace vx::win {

// The modifier stamp of an input message: the MOD_ALT (1), MOD_CONTROL (2)
// and MOD_SHIFT (4) keys down when it was given, with kKeysStamped set. A
// message posted by a program (a scanner's characters) carries none.
constexpr DWORD kKeysStamped = 0x80000000u;

// Keys, characters and pen messages: the user's input.
bool IsInputMessage(UINT msg);
// The innermost input message the calling thread is dispatching from its
// queue: the time it was given and its modifier stamp. False while it
// dispatches none (a handler called directly).
bool DispatchingInput(DWORD* time, DWORD* keys);
// The time the input being dispatched was given; the clock now when none.
DWORD InputTime();

}  // namespace vx::win
