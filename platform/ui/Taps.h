// A tap given whole (the pen's press and its release), and which windows a
// tap can reach at all: what code that stands in for a person's hand asks
// before it taps (the re-entry injector's taps on a form, a box's buttons, a
// progress popup's Cancel) and what a control asks of a press that waited.
#pragma once

#include "platform/window/Window.h"

namespace vx::ui {

// Whether a window takes the user's input: it and every window it lies in are
// enabled (a box over a frame disables the frame, and its children with it).
bool TakesInput(HWND hwnd);

// A tap at a screen point, as InputPen gives a press and its release. False,
// and nothing is given, while the pen is down: no pen presses again before it
// is lifted.
bool InputTap(POINT screen);

}  // namespace vx::ui
