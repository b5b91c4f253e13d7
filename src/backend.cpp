#include "backend.h"

namespace kv::backend {

Backend Backend::init(Allocator allocator, BackendKind kind, uint32_t aux) {
  return Backend{allocator, aux, kind};
}

// Nothing is held yet; callers still release it so a backend that does hold
// a device later needs no new call sites.
void Backend::deinit() {}

}  // namespace kv::backend
