#include "random.h"

namespace kv::random {

Xoshiro256pp Xoshiro256pp::init(uint64_t seed) {
  Xoshiro256pp gen;
  uint64_t x = seed;
  for (uint64_t& word : gen.s) {
    x += 0x9E3779B97F4A7C15;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    word = z ^ (z >> 31);
  }
  return gen;
}

}  // namespace kv::random
