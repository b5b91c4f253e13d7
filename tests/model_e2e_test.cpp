// The full default model: 7.4 GB, so these run alone and are few.
#include <bit>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "backends/cpu/cpu.h"
#include "base/general_purpose_allocator.h"
#include "model.h"
#include "random.h"
#include "support/stderr_capture.h"
#include "support/test_allocator.h"

namespace kv::model {
namespace {

using tensor::DType;
using tensor::Shape;
using tensor::Tensor;

// Copies 16 bytes without asking for the size or type, so the tensor must hold at least four
// 32-bit elements.
std::vector<uint32_t> firstBits(const Tensor& tensor) {
  std::vector<uint32_t> bits(4);
  std::memcpy(bits.data(), tensor.data.data(), sizeof(uint32_t) * bits.size());
  return bits;
}

// Index of the first element that differs from the single-threaded order, or
// the size when none does. Walks the generator without a second buffer.
template <class Transform>
size_t firstMismatch(const Tensor& tensor, uint64_t seed, const Transform& transform) {
  const std::span<const float> values = tensor.asSliceF32().value();
  random::Xoshiro256pp gen = random::Xoshiro256pp::init(seed);
  // Element i must come from draw i of one generator, so a block filled from the wrong starting
  // state shows up at its first element.
  for (size_t i = 0; i < values.size(); ++i) {
    const float expected = transform(random::uniformFloat(gen));
    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different.
    if (std::bit_cast<uint32_t>(values[i]) != std::bit_cast<uint32_t>(expected)) return i;
  }
  return values.size();
}

TEST(ModelE2eTest, DefaultBuild) {
  GeneralPurposeAllocator gpa;
  const backend::Backend backend = backends::cpu::init(gpa.allocator());
  // The lambda limits the capture to the loading, so messages from the checks below reach the real
  // standard error again.
  Result<Model> built = [&] {
    testing::StderrCapture quiet;
    return Model::loadDefault(gpa.allocator(), backend);
  }();
  ASSERT_TRUE(built.ok());
  Model& model = built.value();

  struct Expected {
    const Tensor* tensor;
    Shape shape;
  };
  // Each of the two matrices has 129280 * 7168 = 926679040 elements, or 3706716160 bytes at four
  // bytes each.
  for (const Expected& e : {Expected{&model.token_embedding, Shape::init({129280, 7168})},
                            Expected{&model.linear_weight, Shape::init({7168, 129280})},
                            Expected{&model.ones_weight, Shape::init({7168})}}) {
    EXPECT_EQ(e.tensor->shape.ndim, e.shape.ndim);
    EXPECT_EQ(e.tensor->shape.dims, e.shape.dims);
    EXPECT_EQ(e.tensor->dtype, DType::f32);
    EXPECT_EQ(e.tensor->data.size(), e.shape.numel() * 4);
  }
  EXPECT_FALSE(model.optional_weight.has_value());
  // 0x3F800000 is the bit pattern of 1.0f.
  for (const float one : model.ones_weight.asSliceF32().value())
    ASSERT_EQ(std::bit_cast<uint32_t>(one), 0x3F800000u);

  // These constants do not come from the generator at run time. If the generator changed,
  // firstMismatch() would change along with the model and still agree, but these checks would
  // fail.
  EXPECT_EQ(firstBits(model.token_embedding),
            (std::vector<uint32_t>{0x3C179027, 0xBA2BDB7B, 0x3B3D1229, 0x3BE1D133}));
  EXPECT_EQ(firstBits(model.linear_weight),
            (std::vector<uint32_t>{0x3A616144, 0x3A35F83A, 0x3A0177A2, 0x3A364701}));
  // Every element, filled by all the cores, matches the one-thread order.
  EXPECT_EQ(firstMismatch(model.token_embedding, 42, [](float u) { return (u - 0.5f) * 0.02f; }),
            model.token_embedding.data.size() / 4);
  // Given as bits so that no decimal rounding can alter the factor.
  const float scale = std::bit_cast<float>(0x3BD94A87u);
  EXPECT_EQ(firstMismatch(model.linear_weight, 123,
                          [scale](float u) { return ((u - 0.5f) * 2.0f) * scale; }),
            model.linear_weight.data.size() / 4);

  const ModelInfo info = model.info();
  EXPECT_EQ(info.name, "Tavrolen V3");
  EXPECT_EQ(info.version, "0.1.0");
  // Far more than the roughly 1.85 billion elements built above, so this number does not count the
  // allocated tensors. The memory figure is four bytes for each of these parameters.
  EXPECT_EQ(info.parameter_count, 82035867648u);
  EXPECT_EQ(info.memory_bytes, 328143470592u);

  // The model must give its blocks back before the allocator is closed, or the count on the next
  // line would not be zero.
  model.deinit();
  EXPECT_EQ(gpa.deinit(), 0u);
}

// Refusing the second or third tensor: the big ones already built go back.
TEST(ModelE2eTest, RefusedLaterTensorLeavesNoBlock) {
  struct Case {
    // Counts allocations from one. Refusing number 2 leaves one tensor to give back, and refusing
    // number 3 leaves two.
    size_t refused;
    size_t released;
  };
  for (const Case c : {Case{2, 1}, Case{3, 2}}) {
    testing::TestAllocator gpa;
    gpa.failAllocation(c.refused);
    testing::StderrCapture quiet;
    const Result<Model> model =
        Model::loadDefault(gpa.allocator(), backends::cpu::init(gpa.allocator()));
    ASSERT_FALSE(model.ok());
    EXPECT_EQ(model.error(), Error::OutOfMemory);
    EXPECT_EQ(gpa.freeOrder().size(), c.released) << c.refused;
    // The frees counted above could still include a wrong block, so this and the next check make
    // sure that nothing stays allocated and no free was invalid.
    EXPECT_EQ(gpa.liveBlocks(), 0u) << c.refused;
    EXPECT_EQ(gpa.badFrees(), 0u) << c.refused;
    // Both cases expect the same seven writes, so what is logged does not depend on which tensor
    // was refused.
    EXPECT_EQ(quiet.writes().size(), 7u);
  }
}

}  // namespace
}  // namespace kv::model
