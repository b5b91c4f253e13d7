// The seeded generator behind the model's weights: xoshiro256++ seeded through
// SplitMix64, its jump, and the uniform float built from its outputs.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace kv::random {

// One step of the four state words. A Word is a uint64_t, or a vector of them
// that steps as many generators at once; the output leaves by reference since
// the way a vector is returned depends on the processor compiled for.
template <class State, class Word>
[[gnu::always_inline]] inline void step(State& s, Word& output) {
  const Word sum = s[0] + s[3];
  output = ((sum << 23) | (sum >> 41)) + s[0];
  const Word t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = (s[3] << 45) | (s[3] >> 19);
}

struct Xoshiro256pp {
  std::array<uint64_t, 4> s{};

  // The four state words from SplitMix64 over the seed.
  static Xoshiro256pp init(uint64_t seed);

  uint64_t next() {
    uint64_t output = 0;
    step(s, output);
    return output;
  }

  // The state after that many calls of next(), in a few microseconds.
  void jump(uint64_t steps);
};

// A float takes its fraction from the low bits of an output, and its exponent
// from the leading zeros of the bits above them.
inline constexpr int kFractionBits = 23;
inline constexpr uint32_t kFractionMask = (uint32_t{1} << kFractionBits) - 1;

// Once in 2^41 those bits are all zero, and the count goes on in further outputs.
constexpr bool needsMoreOutputs(uint64_t output) { return output >> kFractionBits == 0; }

inline float floatFrom(uint64_t output, int leading_zeros) {
  const auto exponent = static_cast<uint32_t>(126 - leading_zeros);
  return std::bit_cast<float>((exponent << kFractionBits) |
                              (static_cast<uint32_t>(output) & kFractionMask));
}

// A uniform float in [0, 1), from one output, or rarely two or three.
template <class Generator>
float uniformFloat(Generator& generator) {
  const uint64_t first = generator.next();
  if (!needsMoreOutputs(first)) return floatFrom(first, std::countl_zero(first));
  const uint64_t second = generator.next();
  int zeros = 64 - kFractionBits + std::countl_zero(second);
  if (second == 0) zeros += std::countl_zero(static_cast<uint32_t>(generator.next()) | 0x7FFu);
  return floatFrom(first, zeros);
}

}  // namespace kv::random
