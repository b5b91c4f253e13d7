#include "transformer.h"

#include "log.h"

namespace kv::transformer {

namespace {

constexpr char kInitLine[] = "Initializing Transformer with {} layers";

}  // namespace

Transformer Transformer::init(Allocator allocator, const model::ModelConfig& config,
                              const backend::Backend& backend) {
  logging::info(kInitLine, config.num_layers);
  return Transformer{config, backend, allocator};
}

// Nothing is held yet; the model still calls it, so layers can come later.
void Transformer::deinit() {}

}  // namespace kv::transformer
