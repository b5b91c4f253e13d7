// The cuda backend: builds the Backend record of its kind.
#pragma once

#include "backend.h"

namespace kv::backends::cuda {

backend::Backend init(Allocator allocator);

}  // namespace kv::backends::cuda
