// The model's hyper-parameters, their built-in default, and what is derived
// from a configuration alone: the parameter and memory estimates and the
// information record. All plain values; nothing here owns memory.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::model {

struct ModelConfig {
  std::string_view activation;  // constant text, never owned
  uint32_t vocab_size = 0;
  uint32_t hidden_size = 0;
  uint32_t intermediate_size = 0;  // per expert
  uint32_t num_layers = 0;
  // The settings below are carried for what is to come; nothing reads them.
  uint32_t setting_u32_1 = 0;
  uint32_t setting_u32_2 = 0;
  uint32_t setting_u32_3 = 0;
  uint32_t num_experts = 0;
  uint32_t setting_u32_4 = 0;
  uint32_t setting_u32_5 = 0;
  uint32_t setting_u32_6 = 0;
  uint32_t setting_u32_7 = 0;
  uint32_t setting_u32_8 = 0;
  float setting_f32_1 = 0;
  float setting_f32_2 = 0;
  // Either one makes the memory estimate count 2 bytes per parameter; the
  // weight tensors stay f32 regardless.
  bool use_16bit_a = false;
  bool use_16bit_b = false;

  static ModelConfig tavrolenV3Default();

  bool operator==(const ModelConfig&) const = default;
};

// Embedding, layers, experts (counted once, not per layer) and output.
uint64_t estimateParameters(const ModelConfig& config);
// Parameters x bytes per parameter x 2.
uint64_t estimateMemoryUsage(const ModelConfig& config);

struct ModelInfo {
  std::string_view name;
  std::string_view version;
  ModelConfig config;
  uint64_t parameter_count = 0;
  uint64_t memory_bytes = 0;

  static ModelInfo init(const ModelConfig& config);
};

}  // namespace kv::model
