#include "random.h"

#include <cstddef>

namespace kv::random {

namespace {

// The step is a linear map T of the 256 state bits, and p(T) = 0 for its
// characteristic polynomial p. So T^n = c(T) with c = x^n mod p: any number of
// steps is a sum of the states after 0 to 255 steps.
constexpr unsigned kStateBits = 256;

// A polynomial over GF(2) below degree 256, coefficient i in bit i % 64 of
// word i / 64.
using Poly = std::array<uint64_t, 4>;

// p without its leading x^256.
constexpr Poly kCharacteristic = {0x9D116F2BB0F0F001, 0x0280002BCEFD1A5E, 0x04B4EDCF26259F85,
                                  0x0003C03C3F3ECB19};

uint64_t coefficient(const Poly& p, unsigned i) { return (p[i / 64] >> (i % 64)) & 1; }

// sum += bit * term, without a branch that no processor could predict.
void addTimes(Poly& sum, uint64_t bit, const Poly& term) {
  for (size_t word = 0; word < sum.size(); ++word) sum[word] ^= term[word] & -bit;
}

Poly timesX(const Poly& a) {
  Poly product{a[0] << 1, (a[1] << 1) | (a[0] >> 63), (a[2] << 1) | (a[1] >> 63),
               (a[3] << 1) | (a[2] >> 63)};
  addTimes(product, a[3] >> 63, kCharacteristic);
  return product;
}

Poly squared(const Poly& a) {
  Poly square{};
  for (unsigned i = kStateBits; i-- > 0;) {
    square = timesX(square);
    addTimes(square, coefficient(a, i), a);
  }
  return square;
}

// Entry k is x^(2^k) mod p: the jump of 2^k steps.
std::array<Poly, 64> powerOfTwoJumps() {
  std::array<Poly, 64> jumps{Poly{2, 0, 0, 0}};
  for (size_t k = 1; k < jumps.size(); ++k) jumps[k] = squared(jumps[k - 1]);
  return jumps;
}

Poly stateAfter(const Poly& jump, Xoshiro256pp walker) {
  Poly sum{};
  for (unsigned i = 0; i < kStateBits; ++i, walker.next())
    addTimes(sum, coefficient(jump, i), walker.s);
  return sum;
}

}  // namespace

Xoshiro256pp Xoshiro256pp::init(uint64_t seed) {
  Xoshiro256pp generator;
  uint64_t x = seed;
  for (uint64_t& word : generator.s) {
    x += 0x9E3779B97F4A7C15;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    word = z ^ (z >> 31);
  }
  return generator;
}

void Xoshiro256pp::jump(uint64_t steps) {
  static const std::array<Poly, 64> kJumps = powerOfTwoJumps();
  for (size_t k = 0; steps != 0; ++k, steps >>= 1)
    if ((steps & 1) != 0) s = stateAfter(kJumps[k], *this);
}

}  // namespace kv::random
