// The metal backend: builds the Backend record of its kind.
#pragma once

#include "backend.h"

namespace kv::backends::metal {

backend::Backend init(Allocator allocator);

}  // namespace kv::backends::metal
