// The object behind a window: classes that make a window for an object pass
// the object as the creation parameter; their window procedure asks for it
// here. It is kept in the window's user data from WM_CREATE on.
#pragma once

#include "platform/window/Window.h"

namespace vx::win {

// The object of the window (stored at WM_CREATE); null before WM_CREATE and
// after the owner cleared the user data.
template <class T>
T* WindowObject(HWND hwnd, UINT message, LPARAM lParam) {
  if (message == WM_CREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
  return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace vx::win
