// The transformer record: the configuration and backend it will compute with.
// It holds no layers or memory of its own yet.
#pragma once

#include "backend.h"
#include "base/allocator.h"
#include "model_config.h"

namespace kv::transformer {

struct Transformer {
  model::ModelConfig config;
  backend::Backend backend;
  Allocator allocator{};

  // Logs the layer count; keeps copies of the configuration and backend.
  static Transformer init(Allocator allocator, const model::ModelConfig& config,
                          const backend::Backend& backend);
  void deinit();
};

}  // namespace kv::transformer
