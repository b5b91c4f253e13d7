/*
 * Supplies the default configuration and derives size estimates from a configuration by arithmetic
 * alone, touching no tensor. ModelInfo::init bundles both estimates with a copy of the
 * configuration and constant name texts.
 */
#include "model_config.h"

#include "base/checked.h"

namespace kv::model {

namespace {

constexpr std::string_view kModelName = "Tavrolen V3";
constexpr std::string_view kModelVersion = "0.1.0";

}  // namespace

ModelConfig ModelConfig::tavrolenV3Default() {
  // Designated initialisers must keep the order in which the fields are declared.
  return ModelConfig{
      .activation = "swiglu",
      .vocab_size = 129280,
      .hidden_size = 7168,
      .intermediate_size = 18432,
      .num_layers = 61,
      .setting_u32_1 = 128,
      .setting_u32_2 = 128,
      .setting_u32_3 = 32768,
      .num_experts = 256,
      .setting_u32_4 = 8,
      .setting_u32_5 = 64,
      .setting_u32_6 = 128,
      .setting_u32_7 = 64,
      .setting_u32_8 = 128,
      .setting_f32_1 = 10000.0f,
      .setting_f32_2 = 1e-6f,
      .use_16bit_a = false,
      .use_16bit_b = true,
  };
}

uint64_t estimateParameters(const ModelConfig& config) {
  using checked::add;
  using checked::mul;
  // Widened before multiplying, as the products outgrow 32 bits: the default's experts alone give
  // 7168 * 18432 * 2 * 256 = 67,645,734,912. With 12,536,774,656 for the layers and 926,679,040
  // each for embedding and output, the total is 82,035,867,648.
  const uint64_t vocab = config.vocab_size;
  const uint64_t hidden = config.hidden_size;
  const uint64_t per_layer = mul(mul(hidden, hidden), 4);
  const uint64_t per_expert = mul(mul(hidden, config.intermediate_size), 2);
  uint64_t total = 0;
  total = add(total, mul(vocab, hidden));
  total = add(total, mul(per_layer, config.num_layers));
  total = add(total, mul(per_expert, config.num_experts));
  total = add(total, mul(hidden, vocab));
  return total;
}

uint64_t estimateMemoryUsage(const ModelConfig& config) {
  // The default sets use_16bit_b, so it counts 2 bytes and the result is 82,035,867,648 * 2 * 2 =
  // 328,143,470,592.
  const uint64_t bytes_per_parameter = config.use_16bit_a || config.use_16bit_b ? 2 : 4;
  return checked::mul(checked::mul(estimateParameters(config), bytes_per_parameter), 2);
}

ModelInfo ModelInfo::init(const ModelConfig& config) {
  const uint64_t parameters = estimateParameters(config);
  const uint64_t memory = estimateMemoryUsage(config);
  return ModelInfo{kModelName, kModelVersion, config, parameters, memory};
}

}  // namespace kv::model
