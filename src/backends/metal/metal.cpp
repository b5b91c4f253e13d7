/*
 * Delegates to Backend::init with the kind fixed to metal.
 */
#include "backends/metal/metal.h"

namespace kv::backends::metal {

backend::Backend init(Allocator allocator) {
  return backend::Backend::init(allocator, backend::BackendKind::metal, 0);
}

}  // namespace kv::backends::metal
