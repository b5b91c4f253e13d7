// The seeded generator behind the model's weights: xoshiro256++ seeded through
// SplitMix64, the uniform float built from its outputs, and the fill of a
// float buffer with a transformed run of those floats.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::random {

struct Xoshiro256pp {
  std::array<uint64_t, 4> s{};

  // The four state words from SplitMix64 over the seed.
  static Xoshiro256pp init(uint64_t seed);

  uint64_t next() {
    const uint64_t result = std::rotl(s[0] + s[3], 23) + s[0];
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
  }
};

// A first output with this many leading zeros or more leaves too few bits for
// the exponent, which a second output then extends.
inline constexpr unsigned kZeroRun = 41;

// A uniform float in [0, 1): fraction from the low 23 bits of the first
// output, exponent from its leading zeros, extended by a second output (and
// rarely a third) when they run to kRun or more. Adds the outputs taken beyond
// the first to extra_outputs.
template <unsigned kRun = kZeroRun, class Gen>
inline float uniformFloat(Gen& gen, uint64_t& extra_outputs) {
  // 126 - (kRun + 64 + 21) is the smallest exponent and must not go negative.
  static_assert(kRun >= 1 && kRun <= kZeroRun);
  const uint64_t r = gen.next();
  const uint32_t fraction = static_cast<uint32_t>(r) & 0x007FFFFF;
  if (r >> (64 - kRun) != 0) [[likely]] {
    const uint32_t zeros = static_cast<uint32_t>(__builtin_clzll(r));  // r is not 0 here
    return std::bit_cast<float>(((126 - zeros) << 23) | fraction);
  }
  const uint64_t r2 = gen.next();
  ++extra_outputs;
  uint32_t zeros = kRun + static_cast<uint32_t>(std::countl_zero(r2));
  if (r2 == 0) {
    const uint32_t d = static_cast<uint32_t>(gen.next());
    ++extra_outputs;
    zeros += static_cast<uint32_t>(std::countl_zero(d | 0x7FFu));
  }
  return std::bit_cast<float>(((126 - zeros) << 23) | fraction);
}

template <unsigned kRun = kZeroRun, class Gen>
inline float uniformFloat(Gen& gen) {
  uint64_t extra = 0;
  return uniformFloat<kRun>(gen, extra);
}

// The hot loop of model building, run over billions of elements: one
// generator step, a leading-zero count and the caller's two or three float
// operations per element, all inlined so the generator state stays in
// registers; a raw pointer and count keep bounds checks out. Returns the
// outputs taken beyond one per element.
template <unsigned kRun, class Gen, class Transform>
inline uint64_t fillRun(Gen& gen, float* out, size_t count, const Transform& transform) {
  uint64_t extra_outputs = 0;
  for (size_t i = 0; i < count; ++i) out[i] = transform(uniformFloat<kRun>(gen, extra_outputs));
  return extra_outputs;
}

template <unsigned kRun = kZeroRun, class Gen, class Transform>
void fillSequential(Gen gen, std::span<float> out, const Transform& transform) {
  fillRun<kRun>(gen, out.data(), out.size(), transform);
}

}  // namespace kv::random
