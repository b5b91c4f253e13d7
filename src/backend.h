// The compute-backend record: which kind of device the model's computation is
// meant for. It opens no device and holds nothing that needs releasing, so
// its copies are independent values.
#pragma once

#include <cstdint>

#include "base/allocator.h"

namespace kv::backend {

enum class BackendKind : uint8_t { cpu = 0, metal = 1, cuda = 2 };

struct Backend {
  Allocator allocator{};  // kept for the backends to come; nothing allocates through it yet
  uint32_t aux = 0;       // always 0 for now; nothing reads it
  BackendKind kind = BackendKind::cpu;

  static Backend init(Allocator allocator, BackendKind kind, uint32_t aux);
  void deinit();
};

}  // namespace kv::backend
