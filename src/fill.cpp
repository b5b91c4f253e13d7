#include "fill.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <mutex>
#include <utility>

// Other architectures, and compilers older than GCC 12, take the scalar loop.
#if defined(__x86_64__) && __has_builtin(__builtin_shufflevector)
#define KV_VECTOR_LANES 1
#endif

namespace kv::fill {

// A jump to element i assumes that every float before it took one output. So
// the loops below stop short of the rare float that takes more, and return how
// many elements they filled.
namespace {

using random::Xoshiro256pp;

float centred(float u, float width) { return (u - 0.5f) * width; }

size_t fillScalar(Xoshiro256pp generator, float width, std::span<float> out) {
  float* const elements = out.data();  // no bounds check per element
  for (size_t i = 0; i < out.size(); ++i) {
    const uint64_t output = generator.next();
    if (random::needsMoreOutputs(output)) return i;
    elements[i] = centred(random::floatFrom(output, std::countl_zero(output)), width);
  }
  return out.size();
}

#if KV_VECTOR_LANES

// GCC takes a vector size that depends on a template only in this form.
template <class Element, size_t kCount>
struct Vector {
  typedef Element Type __attribute__((vector_size(kCount * sizeof(Element))));
};

// The generators of one core, side by side. Always inlined, so that this one
// source is compiled for the instructions of each caller.
template <size_t kLanes>
class LaneGenerators {
 public:
  // A tile gives each lane one vector of floats.
  static constexpr size_t kTile = 2 * kLanes;

  // Each lane starts `run` outputs after the one before it.
  [[gnu::always_inline]] LaneGenerators(Xoshiro256pp generator, size_t run) {
    for (size_t lane = 0; lane < kLanes; ++lane, generator.jump(run))
      for (size_t word = 0; word < 4; ++word) state_[word][lane] = generator.s[word];
  }

  // Two steps share a vector, so the float arithmetic runs at full width. A
  // square of such pairs, transposed, holds a stretch of each lane's run.
  // Unrolled, to keep the square in registers.
  [[gnu::always_inline]] void fillTile(float width, float* out, size_t run) {
    Words square[kLanes];
#pragma GCC unroll 8
    for (Words& pair : square) {
      Words first, second;
      nextFloatBits(first);
      nextFloatBits(second);
      pair = Words((Floats(first | (second << 32)) - 0.5f) * width);
    }
#pragma GCC unroll 8
    for (size_t rows = 1; rows < kLanes; rows *= 2)
      interleave(square, std::make_index_sequence<kLanes>());
#pragma GCC unroll 8
    for (size_t lane = 0; lane < kLanes; ++lane)
      std::memcpy(out + lane * run, &square[lane], sizeof(Words));
  }

  [[gnu::always_inline]] bool metRareFloat() const {
    uint64_t all = 0;
    for (size_t lane = 0; lane < kLanes; ++lane) all |= borrows_[lane];
    return all >> 63 != 0;
  }

 private:
  using Words = typename Vector<uint64_t, kLanes>::Type;
  using Doubles = typename Vector<double, kLanes>::Type;
  using Floats = typename Vector<float, 2 * kLanes>::Type;

  // AVX2 cannot count leading zeros, but a double's exponent does: put the 41
  // high bits into the fraction of a power of two and subtract that power. The
  // power is chosen so that the exponent left is already the float's, 126 less
  // the zeros, and only has to move from bit 52 to bit 23.
  [[gnu::always_inline]] void nextFloatBits(Words& bits) {
    Words output;
    random::step(state_, output);
    const Words high = output >> random::kFractionBits;
    borrows_ |= high - 1;  // only 0 borrows from the top bit
    const Words power = Words{} + (uint64_t{126 - 40 + 52} << 52);
    const auto normalised = Words(Doubles(high | power) - Doubles(power));
    bits = ((normalised >> (52 - 23)) & ~random::kFractionMask) | (output & random::kFractionMask);
  }

  // Zips the upper rows with the lower ones; log2(kLanes) rounds transpose.
  template <size_t... kIndex>
  [[gnu::always_inline]] static void interleave(Words (&square)[kLanes],
                                                std::index_sequence<kIndex...>) {
    constexpr size_t kHalf = kLanes / 2;
    const Words rows[] = {square[kIndex]...};
#pragma GCC unroll 8
    for (size_t i = 0; i < kHalf; ++i) {
      square[2 * i] =
          __builtin_shufflevector(rows[i], rows[i + kHalf], (kIndex % 2 * kLanes + kIndex / 2)...);
      square[2 * i + 1] = __builtin_shufflevector(rows[i], rows[i + kHalf],
                                                  (kIndex % 2 * kLanes + kIndex / 2 + kHalf)...);
    }
  }

  Words state_[4] = {};
  Words borrows_ = {};
};

// Fills whole tiles only. After a rare float it claims none, and leaves it to
// the scalar loop to find where that was.
template <size_t kLanes>
[[gnu::always_inline]] inline size_t fillLanes(const Xoshiro256pp& generator, float width,
                                               std::span<float> out) {
  constexpr size_t kTile = LaneGenerators<kLanes>::kTile;
  const size_t run = out.size() / kLanes / kTile * kTile;
  LaneGenerators<kLanes> lanes(generator, run);
  for (size_t at = 0; at < run; at += kTile) lanes.fillTile(width, out.data() + at, run);
  return lanes.metRareFloat() ? 0 : kLanes * run;
}

[[gnu::target("avx2")]] size_t fillAvx2(const Xoshiro256pp& generator, float width,
                                        std::span<float> out) {
  return fillLanes<4>(generator, width, out);
}

[[gnu::target("avx512f")]] size_t fillAvx512(const Xoshiro256pp& generator, float width,
                                             std::span<float> out) {
  return fillLanes<8>(generator, width, out);
}

#endif

size_t fillSlice(Xoshiro256pp generator, float width, std::span<float> out,
                 [[maybe_unused]] Lanes lanes) {
  size_t filled = 0;
#if KV_VECTOR_LANES
  if (lanes == Lanes::avx512) filled = fillAvx512(generator, width, out);
  if (lanes == Lanes::avx2) filled = fillAvx2(generator, width, out);
#endif
  generator.jump(filled);
  return filled + fillScalar(generator, width, out.subspan(filled));
}

size_t fillSlices(const Xoshiro256pp& start, float width, std::span<float> out, const Plan& plan) {
  std::atomic<size_t> unclaimed = 0;
  std::mutex mutex;
  size_t first_rare = out.size();
  const auto work = [&] {
    for (size_t begin = 0; (begin = unclaimed.fetch_add(plan.slice_size)) < out.size();) {
      const std::span<float> slice =
          out.subspan(begin, std::min(plan.slice_size, out.size() - begin));
      Xoshiro256pp generator = start;
      generator.jump(begin);
      const size_t filled = fillSlice(generator, width, slice, plan.lanes);
      if (filled == slice.size()) continue;
      const std::lock_guard hold(mutex);
      first_rare = std::min(first_rare, begin + filled);
    }
  };
  const size_t slices = (out.size() + plan.slice_size - 1) / plan.slice_size;
  os::runOnThreads(static_cast<unsigned>(std::min<size_t>(plan.workers, slices)), work);
  return first_rare;
}

}  // namespace

Lanes widestLanes() {
#if KV_VECTOR_LANES
  if (__builtin_cpu_supports("avx512f")) return Lanes::avx512;
  if (__builtin_cpu_supports("avx2")) return Lanes::avx2;
#endif
  return Lanes::scalar;  // with two lanes, vectors are slower than none
}

void centredUniform(Xoshiro256pp generator, float width, std::span<float> out, const Plan& plan) {
  for (;;) {
    const size_t filled = fillSlices(generator, width, out, plan);
    if (filled == out.size()) return;
    // A rare float shifts all that follow it: take it alone, and start afresh.
    generator.jump(filled);
    out[filled] = centred(random::uniformFloat(generator), width);
    out = out.subspan(filled + 1);
  }
}

}  // namespace kv::fill
