// Fills a buffer with a generator's floats, bit for bit as one loop would, but
// at the speed of memory: the cores share it out in slices, and a core fills a
// slice with several generators at once, one in each lane of a vector. Every
// slice and lane starts by a jump to its place in the sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/memory.h"
#include "os/threads.h"
#include "random.h"

namespace kv::fill {

enum class Lanes : uint8_t { scalar = 1, avx2 = 4, avx512 = 8 };

// The most lanes that this processor can run; it can run the fewer ones too.
Lanes widestLanes();

// How the work is split. No plan changes a value; the default is the fastest.
struct Plan {
  unsigned workers = os::availableCores();
  Lanes lanes = widestLanes();
  // A slice is one huge page, so only one core faults it in, and writes it
  // while the system's zeroing has left it in the cache.
  size_t slice_size = os::kHugePageSize / sizeof(float);
};

// out[i] = (u - 0.5) * width, where u is the generator's i-th uniform float.
void centredUniform(random::Xoshiro256pp generator, float width, std::span<float> out,
                    const Plan& plan = {});

}  // namespace kv::fill
