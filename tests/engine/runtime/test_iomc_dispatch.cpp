// The engine object's descriptions are sound.
#include <gtest/gtest.h>

#include "engine/runtime/ioMC.h"

TEST(IioMCDescription, InterfacesValidate) {
  std::u16string error;
  EXPECT_TRUE(vx::ValidateDispInterface(ioMC::kDispInterface, &error));
  EXPECT_TRUE(vx::ValidateDispInterface(kIioMCEventsInterface, &error));
}
