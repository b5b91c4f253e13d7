// The cpu backend: builds the Backend record of its kind.
#pragma once

#include "backend.h"

namespace kv::backends::cpu {

backend::Backend init(Allocator allocator);

}  // namespace kv::backends::cpu
