#include "fill.h"

#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace kv::fill {
namespace {

using random::Xoshiro256pp;

constexpr float kWidth = 3.0f;

std::vector<float> inScalarOrder(Xoshiro256pp generator, size_t size) {
  std::vector<float> values(size);
  for (float& value : values) value = (random::uniformFloat(generator) - 0.5f) * kWidth;
  return values;
}

// The generator that reaches `state` after that many steps. The step is undone
// word by word; t = s1 << 17 unwinds in a few rounds.
Xoshiro256pp stepsBefore(Xoshiro256pp state, size_t steps) {
  auto& s = state.s;
  for (size_t i = 0; i < steps; ++i) {
    s[3] = std::rotr(s[3], 45);
    s[0] ^= s[3];
    const uint64_t mixed = s[1] ^ s[2];
    const uint64_t s1 = mixed ^ (mixed << 17) ^ (mixed << 34) ^ (mixed << 51);
    s[2] = s[1] ^ s1 ^ s[0];
    s[3] ^= s1;
    s[1] = s1;
  }
  return state;
}

// With s0 = 0 the output is s3 rotated, so a state can be made to give any.
Xoshiro256pp giving(uint64_t output) {
  return {{0, 0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, std::rotr(output, 23)}};
}

struct Source {
  std::string name;
  Xoshiro256pp start;
};

// 1000 elements are 8 lanes of 112 and a rest of 104, or 4 of 240 and 40.
std::vector<Source> sources() {
  std::vector<Source> all = {{"seed 123", Xoshiro256pp::init(123)}};
  const Source special[] = {
      {"the least output that needs no second", giving(uint64_t{1} << 23)},
      {"the greatest output that needs a second", giving((uint64_t{1} << 23) - 1)},
      {"a float of three outputs", {{0, 0, 0x94D049BB133111EB, 0}}},
  };
  for (const Source& source : special)
    for (const size_t at : {0, 5, 111, 112, 500, 895, 959, 999})
      all.push_back({source.name + " at " + std::to_string(at), stepsBefore(source.start, at)});
  return all;
}

// Guards the table: its sources must really put the rare floats where they say.
TEST(FillTest, SteppingBackUndoesTheSteps) {
  Xoshiro256pp generator = stepsBefore(giving(77), 500);
  for (int i = 0; i < 500; ++i) generator.next();
  EXPECT_EQ(generator.next(), 77u);
}

TEST(FillTest, EveryPlanEqualsTheScalarOrder) {
  std::vector<Plan> plans;
  for (const Lanes lanes : {Lanes::scalar, Lanes::avx2, Lanes::avx512}) {
    if (lanes > widestLanes()) continue;
    plans.insert(plans.end(),
                 {{1, lanes, 5000}, {2, lanes, 128}, {3, lanes, 333}, {16, lanes, 61}});
  }
  for (const Source& source : sources()) {
    for (const size_t size : {0, 1, 2, 3, 17, 128, 1000, 4099}) {
      // The element past the end must keep its value.
      std::vector<float> want = inScalarOrder(source.start, size);
      want.push_back(9.0f);
      for (const Plan& plan : plans) {
        std::vector<float> got(size + 1, 9.0f);
        centredUniform(source.start, kWidth, std::span(got).first(size), plan);
        ASSERT_TRUE(got == want) << source.name << ": " << size << " elements, " << plan.workers
                                 << " workers, " << static_cast<int>(plan.lanes)
                                 << " lanes, slices of " << plan.slice_size;
      }
    }
  }
}

TEST(FillTest, RareFloatsInSeveralSlicesAreTakenInOrder) {
  // A state whose first output is 0 and whose third is 5.
  const uint64_t s1 = std::rotr(uint64_t{5}, 4);
  const Xoshiro256pp start = stepsBefore({{0, s1, std::rotl(s1, 45), 0}}, 40);
  Xoshiro256pp counted = start;
  int rare = 0;
  for (int i = 0; i < 100; ++i) {
    rare += random::needsMoreOutputs(Xoshiro256pp(counted).next());
    random::uniformFloat(counted);
  }
  ASSERT_GE(rare, 2);
  std::vector<float> got(100);
  centredUniform(start, kWidth, got, {.workers = 4, .slice_size = 1});
  EXPECT_EQ(got, inScalarOrder(start, got.size()));
}

TEST(FillTest, SlicesAreStillFilledWhenNoWorkerCanStart) {
  const Xoshiro256pp start = Xoshiro256pp::init(42);
  const std::vector<float> want = inScalarOrder(start, 10'000);
  std::vector<float> got(want.size());
  testing::ChildProcess child([&] {
    const Plan plan{.workers = 8, .slice_size = 1000};
    centredUniform(start, 0.0f, got, plan);  // a sanitizer maps what it needs on first use
    const rlimit no_room_for_a_stack{0, 0};
    if (setrlimit(RLIMIT_AS, &no_room_for_a_stack) != 0) return 2;
    centredUniform(start, kWidth, got, plan);
    return got == want ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), testing::exitedWith(0)) << child.err();
}

}  // namespace
}  // namespace kv::fill
