/*
 * Checks the generator against fixed states and outputs, its jumps against single steps, and the
 * conversion of its outputs to floats. Scripted replaces the generator where a float needs rare
 * outputs, such as long runs of zeros.
 */
#include "random.h"

#include <bit>
#include <vector>

#include <gtest/gtest.h>

namespace kv::random {
namespace {

TEST(Xoshiro256ppTest, SeedingAndFirstOutputs) {
  struct Case {
    uint64_t seed;
    std::array<uint64_t, 4> state;
    std::vector<uint64_t> outputs;
  };
  const Case cases[] = {
      {42,
       {0xBDD732262FEB6E95, 0x28EFE333B266F103, 0x47526757130F9F52, 0x581CE1FF0E4AE394},
       {0xD0764D4F4476689F, 0x519E4174576F3791, 0xFBE07CFB0C24ED8C}},
      {123,
       {0xB4DC9BD462DE412B, 0xFA023CE9F06FB77C, 0xDC12D311D371CBE8, 0xAFD2040C909881FF},
       {0xA5565735F810987A}},
  };
  for (const Case& c : cases) {
    // The state is compared before the first next(), which would change it.
    Xoshiro256pp gen = Xoshiro256pp::init(c.seed);
    EXPECT_EQ(gen.s, c.state) << c.seed;
    for (const uint64_t expected : c.outputs) EXPECT_EQ(gen.next(), expected) << c.seed;
  }
}

TEST(Xoshiro256ppTest, JumpEqualsSingleSteps) {
  for (const uint64_t steps :
       {0ull, 1ull, 2ull, 63ull, 255ull, 256ull, 257ull, 1000ull, 65537ull}) {
    Xoshiro256pp stepped = Xoshiro256pp::init(42);
    for (uint64_t i = 0; i < steps; ++i) stepped.next();
    Xoshiro256pp jumped = Xoshiro256pp::init(42);
    jumped.jump(steps);
    EXPECT_EQ(jumped.s, stepped.s) << steps;
  }
}

TEST(Xoshiro256ppTest, LongJumpsCompose) {
  struct Case {
    uint64_t a, b;
  };
  // These distances are too long to step through, so two jumps are compared with one over their
  // sum. Each sum stays within 64 bits.
  for (const Case c : {Case{1ull << 40, 12345}, Case{926679040, 926679040}, Case{~0ull >> 1, 77}}) {
    Xoshiro256pp twice = Xoshiro256pp::init(123);
    twice.jump(c.a);
    twice.jump(c.b);
    Xoshiro256pp once = Xoshiro256pp::init(123);
    once.jump(c.a + c.b);
    EXPECT_EQ(twice.s, once.s) << c.a << " + " << c.b;
  }
}

// Hands out a fixed list of outputs.
struct Scripted {
  std::vector<uint64_t> outputs;
  size_t taken = 0;
  // at() throws if more outputs are drawn than listed; the check of taken catches too few.
  uint64_t next() { return outputs.at(taken++); }
};

TEST(UniformFloatTest, ExponentFromLeadingZerosOverUpToThreeOutputs) {
  struct Case {
    std::vector<uint64_t> outputs;
    uint32_t bits;
  };
  // The low 23 bits of the first output are the mantissa, and the 41 bits above them are searched
  // for leading zeros. If all 41 are zero, a second output adds up to 64 more, and then the low
  // half of a third at most 21. The exponent is 126 minus the total: {5, 1} gives 126 - 104 = 22,
  // and 41 + 64 + 21 = 126 gives exponent 0, so the bits are just the mantissa 5.
  const Case cases[] = {
      {{0xD0764D4F4476689F}, 0x3F76689F},        // no leading zero
      {{uint64_t{1} << 23}, (126u - 40) << 23},  // 40 zeros: still one output
      {{(uint64_t{1} << 23) - 1, uint64_t{1} << 63}, ((126u - 41) << 23) | 0x7FFFFF},
      {{5, 1}, ((126u - 104) << 23) | 5},        // 41 + 63 zeros
      {{5, 0, 0xFFFFFFFF00000000}, 5},           // 41 + 64 + 21: subnormal
      {{0, 0, 0x80000000}, (126u - 105) << 23},  // a third output with no zeros
      {{0, 0, 0x00100000}, (126u - 116) << 23},  // ... and with 11
  };
  for (const Case& c : cases) {
    Scripted gen{c.outputs};
    EXPECT_EQ(std::bit_cast<uint32_t>(uniformFloat(gen)), c.bits) << std::hex << c.outputs[0];
    EXPECT_EQ(gen.taken, c.outputs.size());
  }
}

TEST(UniformFloatTest, FirstFloatOfSeed42) {
  // The first output of seed 42 is the first scripted case above, so the float must have the same
  // bits.
  Xoshiro256pp gen = Xoshiro256pp::init(42);
  EXPECT_EQ(std::bit_cast<uint32_t>(uniformFloat(gen)), 0x3F76689Fu);
}

}  // namespace
}  // namespace kv::random
