// The seeded generator behind the model's weights: xoshiro256++ seeded through
// SplitMix64, the uniform float built from its outputs, and the fill of a
// float buffer with a transformed run of those floats.
//
// The fill may split the buffer across worker threads, which live only inside
// the call; every element still gets exactly the value of the single-threaded
// order. The fill templates take the generator type and the zero-run
// threshold as parameters so tests can make the rare multi-output floats
// common; the program uses Xoshiro256pp and kZeroRun.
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

  // The state after `steps` calls of next(), in time independent of steps:
  // the generator is linear over GF(2), so this applies x^steps modulo its
  // characteristic polynomial to the state.
  void jump(uint64_t steps);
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
// outputs taken beyond one per element, which tell a parallel fill whether
// the slices after this one started at the right output.
template <unsigned kRun, class Gen, class Transform>
inline uint64_t fillRun(Gen& gen, float* out, size_t count, const Transform& transform) {
  // Local copies whose addresses never leave this function: the caller's
  // generator may have been passed to an out-of-line call (a jump), which
  // would pin its state to memory for the whole loop, and a float captured by
  // the transform could alias the stores, forcing a reload per element.
  Gen local = gen;
  const Transform local_transform = transform;
  uint64_t extra_outputs = 0;
  for (size_t i = 0; i < count; ++i)
    out[i] = local_transform(uniformFloat<kRun>(local, extra_outputs));
  gen = local;
  return extra_outputs;
}

template <unsigned kRun = kZeroRun, class Gen, class Transform>
void fillSequential(Gen gen, std::span<float> out, const Transform& transform) {
  fillRun<kRun>(gen, out.data(), out.size(), transform);
}

// The CPUs this process may run on (at least 1).
unsigned availableCores();

namespace detail {

inline constexpr size_t kMaxWorkers = 256;

struct Slice {
  size_t begin = 0;
  size_t end = 0;
  uint64_t first_output = 0;  // the output index the slice was filled from
  uint64_t extra_outputs = 0;
};

using WorkFn = void (*)(void* context, size_t slice);

// Runs work on slices [first, last), one thread each, the first on the
// calling thread, and joins them all before returning. A thread that cannot
// be started has its slice run on the calling thread instead.
void runWorkers(size_t first, size_t last, WorkFn work, void* context);

}  // namespace detail

// Fills out exactly as fillSequential does, with up to `workers` threads.
// Each slice starts from the generator jumped to its first element's output,
// assuming one output per earlier element; after a slice that took more, the
// later slices are shifted and filled again until every start is right. The
// workers also take the first-touch page faults of their own slices.
template <unsigned kRun = kZeroRun, class Gen, class Transform>
void fillParallel(const Gen& start, std::span<float> out, unsigned workers,
                  const Transform& transform) {
  size_t count = workers < detail::kMaxWorkers ? workers : detail::kMaxWorkers;
  if (count > out.size()) count = out.size();
  if (count <= 1) {
    fillSequential<kRun>(start, out, transform);
    return;
  }
  struct Job {
    const Gen* start;
    float* out;
    const Transform* transform;
    std::array<detail::Slice, detail::kMaxWorkers> slices;
  } job{&start, out.data(), &transform, {}};
  for (size_t w = 0; w < count; ++w) {
    detail::Slice& slice = job.slices[w];
    slice.begin = out.size() * w / count;
    slice.end = out.size() * (w + 1) / count;
    slice.first_output = slice.begin;
  }
  const detail::WorkFn work = [](void* context, size_t w) {
    Job& j = *static_cast<Job*>(context);
    detail::Slice& slice = j.slices[w];
    Gen gen = *j.start;
    gen.jump(slice.first_output);
    slice.extra_outputs =
        fillRun<kRun>(gen, j.out + slice.begin, slice.end - slice.begin, *j.transform);
  };
  detail::runWorkers(0, count, work, &job);

  uint64_t expected = 0;  // where slice w truly starts, given the slices before it
  for (size_t w = 0; w < count; ++w) {
    if (job.slices[w].first_output != expected) {
      const uint64_t shift = expected - job.slices[w].first_output;
      for (size_t v = w; v < count; ++v) job.slices[v].first_output += shift;
      detail::runWorkers(w, count, work, &job);
    }
    const detail::Slice& slice = job.slices[w];
    expected = slice.first_output + (slice.end - slice.begin) + slice.extra_outputs;
  }
}

// Below this many elements per worker, starting threads costs more than it saves.
inline constexpr size_t kMinElementsPerWorker = size_t{1} << 16;

// The worker count for a fill of this many elements on this machine.
unsigned fillWorkers(size_t elements);

}  // namespace kv::random
