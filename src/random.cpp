#include "random.h"

#include <sched.h>

#include <thread>

#include "base/checked.h"

namespace kv::random {

namespace {

constexpr unsigned kStateBits = 256;

// A polynomial over GF(2) below degree 256, coefficient i in bit i % 64 of
// word i / 64.
using Poly = std::array<uint64_t, 4>;

bool coefficient(const Poly& p, unsigned i) { return ((p[i / 64] >> (i % 64)) & 1) != 0; }

void addInto(Poly& a, const Poly& b) {
  for (size_t w = 0; w < a.size(); ++w) a[w] ^= b[w];
}

// The characteristic polynomial of the state transition, without its leading
// x^256. Berlekamp-Massey over one state bit's sequence finds the minimal
// polynomial of that sequence; it divides the characteristic polynomial, so
// reaching degree 256 means it is the characteristic polynomial itself.
Poly characteristicPolynomial() {
  constexpr unsigned kLength = 2 * kStateBits;
  std::array<uint8_t, kLength> sequence{};
  Xoshiro256pp gen = Xoshiro256pp::init(0);
  for (unsigned n = 0; n < kLength; ++n) {
    sequence[n] = static_cast<uint8_t>(gen.s[0] & 1);
    gen.next();
  }

  // Connection polynomials, coefficient i at index i.
  std::array<uint8_t, kLength + 1> c{}, b{}, previous{};
  c[0] = b[0] = 1;
  unsigned length = 0;
  unsigned gap = 1;
  for (unsigned n = 0; n < kLength; ++n) {
    uint8_t discrepancy = sequence[n];
    for (unsigned i = 1; i <= length; ++i) discrepancy ^= c[i] & sequence[n - i];
    if (discrepancy == 0) {
      ++gap;
      continue;
    }
    previous = c;
    for (unsigned i = 0; i + gap <= kLength; ++i) c[i + gap] ^= b[i];
    if (2 * length <= n) {
      length = n + 1 - length;
      b = previous;
      gap = 1;
    } else {
      ++gap;
    }
  }
  if (length != kStateBits) checked::stop("generator recurrence is not of full degree");

  // The characteristic polynomial is the reciprocal of the connection one.
  Poly p{};
  for (unsigned j = 0; j < kStateBits; ++j)
    if (c[kStateBits - j] != 0) p[j / 64] |= uint64_t{1} << (j % 64);
  return p;
}

const Poly& characteristic() {
  static const Poly p = characteristicPolynomial();
  return p;
}

Poly timesX(const Poly& a, const Poly& modulus) {
  const bool carry = (a[3] >> 63) != 0;
  Poly r{a[0] << 1, (a[1] << 1) | (a[0] >> 63), (a[2] << 1) | (a[1] >> 63),
         (a[3] << 1) | (a[2] >> 63)};
  if (carry) addInto(r, modulus);
  return r;
}

Poly mulMod(const Poly& a, const Poly& b, const Poly& modulus) {
  Poly r{};
  for (unsigned i = kStateBits; i-- > 0;) {
    r = timesX(r, modulus);
    if (coefficient(a, i)) addInto(r, b);
  }
  return r;
}

Poly xToThe(uint64_t power, const Poly& modulus) {
  Poly result{1, 0, 0, 0};
  Poly square{2, 0, 0, 0};
  for (; power != 0; power >>= 1) {
    if ((power & 1) != 0) result = mulMod(result, square, modulus);
    square = mulMod(square, square, modulus);
  }
  return result;
}

}  // namespace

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

void Xoshiro256pp::jump(uint64_t steps) {
  // With c(x) = x^steps mod p(x) and p(T) = 0, T^steps = c(T): a sum of the
  // states after 0 to 255 steps.
  const Poly c = xToThe(steps, characteristic());
  Xoshiro256pp walker = *this;
  Poly sum{};
  for (unsigned i = 0; i < kStateBits; ++i) {
    if (coefficient(c, i)) addInto(sum, walker.s);
    walker.next();
  }
  s = sum;
}

unsigned availableCores() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
#else
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
#endif
}

unsigned fillWorkers(size_t elements) {
  const size_t by_size = elements / kMinElementsPerWorker;
  const unsigned cores = availableCores();
  if (by_size < 1) return 1;
  return by_size < cores ? static_cast<unsigned>(by_size) : cores;
}

namespace detail {

void runWorkers(size_t first, size_t last, WorkFn work, void* context) {
  std::array<std::thread, kMaxWorkers> threads;
  for (size_t w = first + 1; w < last; ++w) {
    try {
      threads[w] = std::thread(work, context, w);
    } catch (...) {
      work(context, w);
    }
  }
  if (first < last) work(context, first);
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

}  // namespace detail

}  // namespace kv::random
