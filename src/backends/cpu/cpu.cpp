/*
 * Delegates to Backend::init with the kind fixed to cpu.
 */
#include "backends/cpu/cpu.h"

namespace kv::backends::cpu {

backend::Backend init(Allocator allocator) {
  return backend::Backend::init(allocator, backend::BackendKind::cpu, 0);
}

}  // namespace kv::backends::cpu
