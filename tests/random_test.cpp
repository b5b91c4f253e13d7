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
  uint64_t next() { return outputs.at(taken++); }
};

TEST(UniformFloatTest, ExponentFromLeadingZerosOverUpToThreeOutputs) {
  struct Case {
    std::vector<uint64_t> outputs;
    uint32_t bits;
  };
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
    uint64_t extra = 0;
    EXPECT_EQ(std::bit_cast<uint32_t>(uniformFloat(gen, extra)), c.bits)
        << std::hex << c.outputs[0];
    EXPECT_EQ(gen.taken, c.outputs.size());
    EXPECT_EQ(extra, c.outputs.size() - 1);
  }
}

TEST(UniformFloatTest, FirstFloatOfSeed42) {
  Xoshiro256pp gen = Xoshiro256pp::init(42);
  EXPECT_EQ(std::bit_cast<uint32_t>(uniformFloat(gen)), 0x3F76689Fu);
}

// Outputs that are often zero or short, so that floats often take two or
// three of them; output n depends only on n, which makes a jump trivial.
struct Bursty {
  uint64_t position = 0;
  uint64_t next() {
    uint64_t h = position++ * 0x9E3779B97F4A7C15;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9;
    h ^= h >> 31;
    switch (h % 4) {
      case 0:
        return 0;
      case 1:
        return h >> 45;
      default:
        return h;
    }
  }
  void jump(uint64_t steps) { position += steps; }
};

std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
  std::vector<uint32_t> bits;
  for (const float v : values) bits.push_back(std::bit_cast<uint32_t>(v));
  return bits;
}

template <unsigned kRun, class Gen>
void expectParallelEqualsSequential(const Gen& start, const char* name) {
  const auto identity = [](float u) { return u; };
  for (const size_t size : {1, 2, 3, 17, 1000, 4099}) {
    std::vector<float> sequential(size);
    fillSequential<kRun>(start, sequential, identity);
    for (const unsigned workers : {1u, 2u, 3u, 4u, 7u, 16u, 64u}) {
      std::vector<float> parallel(size, -1.0f);
      fillParallel<kRun>(start, parallel, workers, identity);
      ASSERT_EQ(bitsOf(parallel), bitsOf(sequential))
          << name << ": " << size << " elements, " << workers << " workers";
    }
  }
}

// Guards the test below: the bursty outputs must really make floats of two
// and of three outputs, in nearly every slice.
TEST(FillTest, BurstyOutputsHitTheRareCases) {
  Bursty gen;
  size_t taking[4] = {};
  for (int i = 0; i < 1000; ++i) {
    uint64_t extra = 0;
    uniformFloat(gen, extra);
    ++taking[1 + extra];
  }
  EXPECT_GT(taking[2], 100u);
  EXPECT_GT(taking[3], 20u);
}

TEST(FillTest, ParallelEqualsSequential) {
  // A zero run of 2 makes a quarter of xoshiro's floats take two outputs.
  expectParallelEqualsSequential<kZeroRun>(Bursty{}, "bursty");
  expectParallelEqualsSequential<2>(Xoshiro256pp::init(42), "xoshiro, zero run 2");
  expectParallelEqualsSequential<kZeroRun>(Xoshiro256pp::init(123), "xoshiro");
}

}  // namespace
}  // namespace kv::random
