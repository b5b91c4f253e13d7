// The in-memory model: configuration, transformer and tokenizer records, a
// copy of the backend record, and the weight tensors with their seeded
// contents.
//
// The model owns its tensors' buffers; the allocator and the backend belong
// to the caller, and the allocator must outlive the model. Copies of a Model
// share the buffers, and exactly one copy is released. A default-constructed
// Model is an empty record holding no buffers.
#pragma once

#include <optional>
#include <string_view>

#include "backend.h"
#include "base/allocator.h"
#include "base/result.h"
#include "model_config.h"
#include "tensor.h"
#include "tokenizer.h"
#include "transformer.h"

namespace kv::model {

// Fill an f32 tensor with small values around zero (seed 42) or with Glorot
// uniform values for its first two sizes (seed 123). The values depend only
// on the tensor, never on what ran before. UnsupportedOperation, with nothing
// written, for any other element type.
Result<void> initializeEmbedding(tensor::Tensor& tensor);
Result<void> initializeLinear(tensor::Tensor& tensor);

struct Model {
  ModelConfig config;
  transformer::Transformer transformer;
  tokenizer::Tokenizer tokenizer;
  backend::Backend backend;
  Allocator allocator{};
  tensor::Tensor token_embedding;                 // [vocab_size, hidden_size]
  std::optional<tensor::Tensor> optional_weight;  // nothing fills it yet
  tensor::Tensor linear_weight;                   // [hidden_size, vocab_size]
  tensor::Tensor ones_weight;                     // [hidden_size]

  // The built-in default model, with its log lines. On failure the tensors
  // built so far are released and the error is returned unchanged.
  static Result<Model> loadDefault(Allocator allocator, const backend::Backend& backend);
  // Logs the path, then builds the default model; no file is read.
  static Result<Model> loadFromPath(Allocator allocator, std::string_view path,
                                    const backend::Backend& backend);
  // The assembly behind loadDefault, for any configuration: the program uses
  // only the default one, tests use small ones.
  static Result<Model> build(Allocator allocator, const ModelConfig& config,
                             const backend::Backend& backend);
  void deinit();

  ModelInfo info() const;
  uint64_t estimateParameters() const;
  uint64_t estimateMemoryUsage() const;
};

}  // namespace kv::model
