/*
 * Builds the model's weight tensors in memory and fills them from fixed seeds, so equal shapes
 * give equal contents on every run. Both loaders end in build, which logs the sizes, creates the
 * records and tensors, and passes the buffers to the returned Model. From then on deinit is what
 * frees them.
 */
#include "model.h"

#include <cmath>

#include "base/scope_guard.h"
#include "fill.h"
#include "log.h"
#include "random.h"

namespace kv::model {

namespace {

constexpr uint64_t kEmbeddingSeed = 42;
constexpr uint64_t kLinearSeed = 123;

// Constant arrays, because the format's placeholders are checked at compile time and the text must
// be readable then.
constexpr char kLoadingLine[] = "Loading Tavrolen V3 model from: {s}";
constexpr char kCreatingLine[] = "Creating default Tavrolen V3 model...";
constexpr char kHiddenSizeLine[] = "  Hidden size: {}";
constexpr char kLayersLine[] = "  Layers: {}";
constexpr char kExpertsLine[] = "  Experts: {}";
constexpr char kVocabSizeLine[] = "  Vocab size: {}";

}  // namespace

Result<void> initializeEmbedding(tensor::Tensor& tensor) {
  const std::span<float> out = TRY(tensor.asSliceF32());
  // The second argument is the full width of the range, so values lie within about 0.01 either
  // side of zero. The generator is created anew for each call, which keeps earlier fills from
  // affecting this one.
  fill::centredUniform(random::Xoshiro256pp::init(kEmbeddingSeed), 0.02f, out);
  return {};
}

Result<void> initializeLinear(tensor::Tensor& tensor) {
  const std::span<float> out = TRY(tensor.asSliceF32());
  // The sum is taken in 32 bits and rounded to float once, as the bound's
  // bit pattern depends on exactly these steps.
  const uint32_t fan_sum = tensor.shape.dims[0] + tensor.shape.dims[1];
  // For the default sizes, 7168 + 129280 = 136448 and sqrt(6 / 136448) is about 0.00663, the
  // largest distance from zero; the width passed below is twice that.
  const float scale = std::sqrt(6.0f / static_cast<float>(fan_sum));
  // Doubling is exact, so this has the very bits of ((u - 0.5) * 2) * scale.
  fill::centredUniform(random::Xoshiro256pp::init(kLinearSeed), 2.0f * scale, out);
  return {};
}

Result<Model> Model::loadDefault(Allocator allocator, const backend::Backend& backend) {
  return build(allocator, ModelConfig::tavrolenV3Default(), backend);
}

Result<Model> Model::loadFromPath(Allocator allocator, std::string_view path,
                                  const backend::Backend& backend) {
  logging::info(kLoadingLine, path);
  return loadDefault(allocator, backend);
}

Result<Model> Model::build(Allocator allocator, const ModelConfig& config,
                           const backend::Backend& backend) {
  using tensor::DType;
  using tensor::Shape;
  using tensor::Tensor;

  // Logged before anything is built, so the sizes show even when an allocation then fails. By
  // default the two large tensors take 129280 * 7168 * 4 bytes each, about 3.7 GB.
  logging::info(kCreatingLine);
  logging::info(kHiddenSizeLine, config.hidden_size);
  logging::info(kLayersLine, config.num_layers);
  logging::info(kExpertsLine, config.num_experts);
  logging::info(kVocabSizeLine, config.vocab_size);
  const transformer::Transformer transformer =
      transformer::Transformer::init(allocator, config, backend);
  const tokenizer::Tokenizer tokenizer = tokenizer::Tokenizer::init(allocator, config.vocab_size);

  // Each guard releases its tensor if a later step fails; they unwind most
  // recent first. A tensor whose fill failed still counts as built.
  Tensor token_embedding = TRY(
      Tensor::init(allocator, Shape::init({config.vocab_size, config.hidden_size}), DType::f32));
  ScopeGuard release_embedding([&] { token_embedding.deinit(); });
  TRY(initializeEmbedding(token_embedding));

  Tensor linear_weight = TRY(
      Tensor::init(allocator, Shape::init({config.hidden_size, config.vocab_size}), DType::f32));
  ScopeGuard release_linear([&] { linear_weight.deinit(); });
  TRY(initializeLinear(linear_weight));

  // The last step that can fail, so this tensor needs no guard.
  const Tensor ones_weight =
      TRY(Tensor::ones(allocator, Shape::init({config.hidden_size}), DType::f32));

  // The returned Model shares these buffers; a guard still armed at the return would free them
  // under the caller.
  release_linear.dismiss();
  release_embedding.dismiss();
  // Values are matched to fields by position, so this list must follow the order of declaration in
  // Model.
  return Model{config,          transformer,  tokenizer,     backend,    allocator,
               token_embedding, std::nullopt, linear_weight, ones_weight};
}

void Model::deinit() {
  transformer.deinit();
  tokenizer.deinit();
  token_embedding.deinit();
  // Empty in a model that came from build.
  if (optional_weight.has_value()) optional_weight->deinit();
  linear_weight.deinit();
  ones_weight.deinit();
}

ModelInfo Model::info() const { return ModelInfo::init(config); }

// The qualifier is needed: inside the class the bare name finds this member, which takes no
// argument.
uint64_t Model::estimateParameters() const { return model::estimateParameters(config); }

uint64_t Model::estimateMemoryUsage() const { return model::estimateMemoryUsage(config); }

}  // namespace kv::model
