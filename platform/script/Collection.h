// VBA's Collection: an ordered list of values, each optionally found by a
// key (keys ignore case). Scripts make one with `New Collection`.
#pragma once

#include "platform/com/Unknown.h"

namespace vx::script {

// A new, empty collection (one reference, the caller's).
IDispatch* NewCollection();

}  // namespace vx::script
