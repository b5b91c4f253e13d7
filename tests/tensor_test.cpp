/*
 * Checks shapes, tensor storage and the conversions that fill performs. Tensors draw on a
 * TestAllocator, which refuses allocations on request and exposes leaks and wrong releases through
 * its counters, so the tests call deinit themselves before reading them. Stored values are read
 * back as raw elements or bits, because comparing floats would miss the sign of zero and fail on
 * NaN. floatFromHalf serves as an independent decoder against which halfFromFloat is tested.
 */
#include "tensor.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_allocator.h"

namespace kv::tensor {
namespace {

using testing::TestAllocator;

template <class T>
std::vector<T> elementsOf(const Tensor& tensor) {
  // T must have the size of the tensor's element type. Copying the bytes avoids reading the buffer
  // through a pointer of another type.
  std::vector<T> out(tensor.data.size() / sizeof(T));
  std::memcpy(out.data(), tensor.data.data(), tensor.data.size());
  return out;
}

bool allZero(const Tensor& tensor) {
  for (const std::byte b : tensor.data)
    if (b != std::byte{0}) return false;
  return true;
}

// A binary16 value decoded exactly (every half is a float).
float floatFromHalf(uint16_t h) {
  // Exponent 0 means fraction × 2^-24; otherwise the hidden bit 0x400 is added. For 0x3C00 the
  // exponent is 15 and the fraction 0, giving 1024 × 2^-10 = 1. Exponent 31 is not treated as
  // infinity or NaN, so callers pass finite halves only.
  const int exponent = (h >> 10) & 0x1F;
  const int fraction = h & 0x3FF;
  const float magnitude = exponent == 0
                              ? std::ldexp(static_cast<float>(fraction), -24)
                              : std::ldexp(static_cast<float>(fraction | 0x400), exponent - 25);
  return (h & 0x8000) != 0 ? -magnitude : magnitude;
}

TEST(DTypeTest, ElementSizes) {
  // Indexed by the enumerator's numeric value, so a change to the order of DType must be matched
  // here.
  const uint8_t expected[] = {4, 2, 2, 4, 4, 1, 1};
  for (uint8_t v = 0; v < 7; ++v) EXPECT_EQ(size(static_cast<DType>(v)), expected[v]) << int(v);
}

TEST(ShapeTest, InitAndCount) {
  struct Case {
    Shape shape;
    std::array<uint32_t, 8> dims;
    uint8_t ndim;
    uint64_t numel;
  };
  // Unused entries of dims are expected to be 0, and a shape without sizes counts 1, the empty
  // product.
  const Case cases[] = {
      {Shape::init({}), {0, 0, 0, 0, 0, 0, 0, 0}, 0, 1},
      {Shape::init({7168}), {7168, 0, 0, 0, 0, 0, 0, 0}, 1, 7168},
      {Shape::init({129280, 7168}), {129280, 7168, 0, 0, 0, 0, 0, 0}, 2, 926679040},
      {Shape::init({2, 0, 5}), {2, 0, 5, 0, 0, 0, 0, 0}, 3, 0},
      {Shape::init({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}, 8, 40320},
      // A size of 0 counts none, even where the sizes before it overflow.
      {Shape::init({~0u, ~0u, ~0u, 0}), {~0u, ~0u, ~0u, 0, 0, 0, 0, 0}, 4, 0},
      // The count is 64-bit: this product does not fit in 32 bits.
      {Shape::init({65536, 65536, 3}), {65536, 65536, 3, 0, 0, 0, 0, 0}, 3, 12884901888},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.shape.dims, c.dims);
    EXPECT_EQ(c.shape.ndim, c.ndim);
    EXPECT_EQ(c.shape.numel(), c.numel);
  }
}

TEST(ShapeTest, MoreThanEightSizesStops) {
  // Every size is 1, so the product is harmless and only the number of sizes can cause the stop.
  const uint32_t nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_DEATH(Shape::init(std::span<const uint32_t>(nine)), "at most eight");
}

TEST(TensorTest, InitIsZeroFilledForEveryType) {
  TestAllocator gpa;
  for (uint8_t v = 0; v < 7; ++v) {
    const DType dtype = static_cast<DType>(v);
    Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({3, 5}), dtype).value();
    EXPECT_EQ(tensor.data.size(), 15u * size(dtype));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tensor.data.data()) % 4, 0u);
    // The allocator fills memory with 0xA5 unless zeros are requested, so an init that forgot to
    // ask would fail here.
    EXPECT_TRUE(allZero(tensor)) << int(v);
    EXPECT_EQ(tensor.dtype, dtype);
    EXPECT_EQ(tensor.shape.dims, Shape::init({3, 5}).dims);
    tensor.deinit();
  }
  EXPECT_EQ(gpa.liveBlocks(), 0u);
  EXPECT_EQ(gpa.badFrees(), 0u);
}

TEST(TensorTest, NoSizesHoldsOneElement) {
  TestAllocator gpa;
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({}), DType::f32).value();
  EXPECT_EQ(tensor.data.size(), 4u);
  tensor.deinit();
  EXPECT_EQ(gpa.liveBlocks(), 0u);
}

TEST(TensorTest, ZeroSizeAllocatesNothingAndEveryOperationSucceeds) {
  TestAllocator gpa;
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({4, 0}), DType::f32).value();
  EXPECT_TRUE(tensor.data.empty());
  EXPECT_EQ(gpa.allocations(), 0u);
  EXPECT_TRUE(tensor.fill(3.0f).ok());
  EXPECT_TRUE(tensor.asSliceF32().value().empty());
  tensor.deinit();
  // Together these two checks show that deinit released nothing: a release of a live block would
  // appear in freeOrder, any other in badFrees.
  EXPECT_EQ(gpa.freeOrder().size(), 0u);
  EXPECT_EQ(gpa.badFrees(), 0u);
}

TEST(TensorTest, InitFailureIsOutOfMemoryWithNothingAllocated) {
  TestAllocator gpa;
  gpa.failAllocation(1);
  const Result<Tensor> tensor = Tensor::init(gpa.allocator(), Shape::init({7168}), DType::f32);
  ASSERT_FALSE(tensor.ok());
  EXPECT_EQ(tensor.error(), Error::OutOfMemory);
  EXPECT_EQ(gpa.liveBlocks(), 0u);
}

TEST(TensorTest, F32ViewAliasesTheBuffer) {
  TestAllocator gpa;
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({2, 3}), DType::f32).value();
  const std::span<float> view = tensor.asSliceF32().value();
  EXPECT_EQ(view.size(), 6u);
  // The same address shows that the view is no copy; the write through its last element, 5 of 2 ×
  // 3, must then appear in the tensor's bytes.
  EXPECT_EQ(static_cast<void*>(view.data()), static_cast<void*>(tensor.data.data()));
  view[5] = 2.5f;
  EXPECT_EQ(elementsOf<float>(tensor)[5], 2.5f);
  tensor.deinit();
}

TEST(TensorTest, F32ViewOfOtherTypesIsUnsupported) {
  TestAllocator gpa;
  for (const DType dtype :
       {DType::f16, DType::x16, DType::i32, DType::x32, DType::x8a, DType::x8b}) {
    Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({4}), dtype).value();
    const Result<std::span<float>> view = tensor.asSliceF32();
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), Error::UnsupportedOperation);
    tensor.deinit();
  }
}

TEST(TensorTest, FillF32StoresTheValueBitForBit) {
  TestAllocator gpa;
  Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({5}), DType::f32).value();
  // A NaN with its quiet bit, 0x00400000, clear. Arithmetic on it would normally set that bit and
  // give 0x7FE12345, so the test catches a fill that does more than copy. The results are compared
  // as bits because a NaN is unequal even to itself.
  const float nan_with_payload = std::bit_cast<float>(0x7FA12345u);
  ASSERT_TRUE(tensor.fill(nan_with_payload).ok());
  for (const float v : elementsOf<float>(tensor))
    EXPECT_EQ(std::bit_cast<uint32_t>(v), 0x7FA12345u);
  tensor.deinit();
}

TEST(TensorTest, FillF16RoundsToNearestEven) {
  struct Case {
    float value;
    uint16_t stored;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Halves near 1 are 2^-10 apart. 1.00048828125 is 1 + 2^-11, midway between 0x3C00 and 0x3C01,
  // and goes to the even 0x3C00; 1 + 3 × 2^-11 lies between 0x3C01 and 0x3C02 and goes up. At the
  // top, 65504 is the largest finite half and 65520 is midway to 65536, so it becomes infinity
  // while 65519 does not.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {1.00048828125f, 0x3C00},  // a tie, to even
      {1.00146484375f, 0x3C02},  // a tie, to even
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},
      {65520.0f, 0x7C00},
      {-65520.0f, 0xFC00},
      {1e10f, 0x7C00},
      {inf, 0x7C00},
      {-inf, 0xFC00},
      {-0.0f, 0x8000},
      {0.0f, 0x0000},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // a tie, to even (zero)
      {std::ldexp(1.5f, -25), 0x0001},
      {std::ldexp(3.0f, -25), 0x0002},      // a tie, to even
      {std::ldexp(5.0f, -25), 0x0002},      // a tie, to even
      {-std::ldexp(1023.5f, -24), 0x8400},  // subnormal rounds up into the normals
      {std::ldexp(1.0f, -30), 0x0000},
      {std::bit_cast<float>(0x00000001u), 0x0000},  // float subnormal
  };
  TestAllocator gpa;
  for (const Case& c : cases) {
    Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({3}), DType::f16).value();
    ASSERT_TRUE(tensor.fill(c.value).ok());
    for (const uint16_t h : elementsOf<uint16_t>(tensor))
      EXPECT_EQ(h, c.stored) << std::hexfloat << c.value;
    tensor.deinit();
  }
}

TEST(TensorTest, HalfNaNStaysAQuietNaNWithItsSign) {
  // 0x7F800001 has only its lowest fraction bit set. A half keeps ten of the 23 fraction bits, so
  // plain truncation would leave 0x7C00, which is infinity; setting the quiet bit keeps it a NaN.
  for (const uint32_t bits : {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7FBFFFFFu}) {
    const uint16_t h = halfFromFloat(std::bit_cast<float>(bits));
    EXPECT_EQ(h & 0x7C00, 0x7C00) << std::hex << bits;
    EXPECT_NE(h & 0x0200, 0) << std::hex << bits;  // quiet
    EXPECT_EQ((h & 0x8000) != 0, (bits & 0x80000000u) != 0) << std::hex << bits;
  }
}

// Every finite half converts back to itself; the float halfway to the next
// half goes to the even one, and a float ulp either side of it goes to the
// nearer one.
TEST(TensorTest, HalfConversionRoundsEveryIntervalCorrectly) {
  // 0x7C00 is infinity, so the loop covers every finite half from zero up; the negative ones are
  // checked by their sign bit alone.
  for (uint32_t h = 0; h < 0x7C00; ++h) {
    const float here = floatFromHalf(static_cast<uint16_t>(h));
    ASSERT_EQ(halfFromFloat(here), h);
    ASSERT_EQ(halfFromFloat(-here), h | 0x8000);
    // After the largest half, 0x7BFF, the next step would be 65536. Using it in place of infinity
    // gives the middle 65520, and h + 1 is then 0x7C00, the expected overflow.
    const float next = h + 1 < 0x7C00 ? floatFromHalf(static_cast<uint16_t>(h + 1)) : 65536.0f;
    const float middle = (here + next) / 2;  // exact: halves have 11 significant bits
    // Of two neighbours exactly one is even: for 0x3C01 it is 0x3C02, for 0x3C02 it is 0x3C02
    // itself.
    const uint32_t even = (h & 1) == 0 ? h : h + 1;
    ASSERT_EQ(halfFromFloat(middle), even) << h;
    ASSERT_EQ(halfFromFloat(std::nextafter(middle, 0.0f)), h) << h;
    ASSERT_EQ(halfFromFloat(std::nextafter(middle, 1e30f)), h + 1) << h;
  }
}

TEST(TensorTest, FillI32TruncatesTowardZero) {
  struct Case {
    float value;
    int32_t stored;
  };
  // -2.9 tells truncation from rounding down, which would give -3. Floats just below 2^31 are 128
  // apart, hence 2147483520. The minimum is written as a difference because 2147483648 does not
  // fit in an int.
  const Case cases[] = {
      {2.9f, 2},
      {-2.9f, -2},
      {-0.5f, 0},
      {1.0f, 1},
      {-2147483648.0f, -2147483647 - 1},
      {2147483520.0f, 2147483520},  // the largest float below 2^31
  };
  TestAllocator gpa;
  for (const Case& c : cases) {
    Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({2, 2}), DType::i32).value();
    ASSERT_TRUE(tensor.fill(c.value).ok());
    for (const int32_t v : elementsOf<int32_t>(tensor)) EXPECT_EQ(v, c.stored) << c.value;
    tensor.deinit();
  }
}

TEST(TensorTest, FillOfTypesWithoutEncodingWritesNothing) {
  TestAllocator gpa;
  for (const DType dtype : {DType::x16, DType::x32, DType::x8a, DType::x8b}) {
    Tensor tensor = Tensor::init(gpa.allocator(), Shape::init({6}), dtype).value();
    const Result<void> filled = tensor.fill(0.5f);
    ASSERT_FALSE(filled.ok());
    EXPECT_EQ(filled.error(), Error::UnsupportedOperation);
    // init left the buffer zeroed, so a byte that is not zero would mean that fill wrote before it
    // refused the type.
    EXPECT_TRUE(allZero(tensor));
    tensor.deinit();
  }
}

TEST(TensorTest, OnesBitPatterns) {
  TestAllocator gpa;
  struct Case {
    DType dtype;
    uint32_t bits;
  };
  for (const Case c :
       {Case{DType::f32, 0x3F800000u}, Case{DType::f16, 0x3C00u}, Case{DType::i32, 1u}}) {
    Tensor tensor = Tensor::ones(gpa.allocator(), Shape::init({7, 3}), c.dtype).value();
    ASSERT_EQ(tensor.data.size(), 21u * size(c.dtype));
    for (size_t i = 0; i < 21; ++i) {
      // Cleared for each element because a two-byte type fills only part of it; the comparison
      // relies on a little-endian machine, where those are the low bytes.
      uint32_t bits = 0;
      std::memcpy(&bits, tensor.data.data() + i * size(c.dtype), size(c.dtype));
      EXPECT_EQ(bits, c.bits) << int(c.dtype) << " " << i;
    }
    tensor.deinit();
  }
  EXPECT_EQ(gpa.liveBlocks(), 0u);
}

TEST(TensorTest, OnesFailuresLeaveNothingAllocated) {
  TestAllocator gpa;
  const Result<Tensor> unsupported = Tensor::ones(gpa.allocator(), Shape::init({4}), DType::x32);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error(), Error::UnsupportedOperation);
  // One successful allocation and no live block show that ones allocates first, finds the type
  // unsupported afterwards and must release the buffer on that path.
  EXPECT_EQ(gpa.allocations(), 1u);
  EXPECT_EQ(gpa.liveBlocks(), 0u);

  // The countdown starts at this call, so the earlier allocation does not matter and the next one
  // is refused.
  gpa.failAllocation(1);
  const Result<Tensor> refused = Tensor::ones(gpa.allocator(), Shape::init({4}), DType::f32);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), Error::OutOfMemory);
  EXPECT_EQ(gpa.liveBlocks(), 0u);
  EXPECT_EQ(gpa.badFrees(), 0u);
}

}  // namespace
}  // namespace kv::tensor
