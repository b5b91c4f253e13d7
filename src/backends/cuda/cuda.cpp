/*
 * Delegates to Backend::init with the kind fixed to cuda.
 */
#include "backends/cuda/cuda.h"

namespace kv::backends::cuda {

backend::Backend init(Allocator allocator) {
  return backend::Backend::init(allocator, backend::BackendKind::cuda, 0);
}

}  // namespace kv::backends::cuda
