// A program that does not link the drawing layer may still load it with a
// module (the engine module draws its forms) and free it with that module.
// The window layer must then go on as a message-only system: the drawing
// layer's hooks go with the library that set them.
#include <dlfcn.h>

#include "platform/window/UiHooks.h"
#include "tests/platform/window/WindowTestUtil.h"

using namespace wintest;

namespace {

using DrawingLayerUnload = WindowTest;

TEST_F(DrawingLayerUnload, WindowsOutliveTheModuleThatBroughtTheDrawingLayer) {
  struct Case {
    const char* what;
    const char* file;
  } cases[] = {
      {"the drawing layer itself", VEXLO_DRAWING_LAYER},
      {"the engine module, which links it", VEXLO_ENGINE_MODULE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(vx::win::GetUiHooks(), nullptr) << "this program does not link the drawing layer";
    void* module = dlopen(c.file, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    ASSERT_NE(vx::win::GetUiHooks(), nullptr) << "the drawing layer registers its hooks when it loads";
    ASSERT_EQ(dlclose(module), 0);
    // The loader may keep the drawing layer (a library another one bound a
    // unique symbol of stays): then its hooks stay valid with it. Gone, it
    // took them along.
    if (void* still = dlopen(VEXLO_DRAWING_LAYER, RTLD_NOW | RTLD_NOLOAD)) {
      EXPECT_NE(vx::win::GetUiHooks(), nullptr);
      dlclose(still);
    } else {
      EXPECT_EQ(vx::win::GetUiHooks(), nullptr);
    }
    // Windows made and destroyed after it went.
    HWND after = MakeWindow(u"after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(SendMessageW(after, kDouble, 21, 0), 42);
    // What the drawing layer handled by default reaches the window layer's own default.
    DefWindowProcW(after, WM_PAINT, 0, 0);
    EXPECT_TRUE(DestroyWindow(after));
    EXPECT_FALSE(IsWindow(after));
  }
}

}  // namespace
