#include "tensor.h"

#include <algorithm>
#include <bit>

#include "base/checked.h"
#include "base/scope_guard.h"

namespace kv::tensor {

namespace {

// Every buffer suits the 4-byte views, whatever its own element size.
constexpr size_t kAlignment = 4;

template <class T>
std::span<T> viewAs(std::span<std::byte> bytes) {
  if (reinterpret_cast<uintptr_t>(bytes.data()) % alignof(T) != 0)
    checked::stop("misaligned tensor data");
  return std::span<T>(static_cast<T*>(static_cast<void*>(bytes.data())), bytes.size() / sizeof(T));
}

template <class T>
void fillWith(std::span<std::byte> bytes, T element) {
  const std::span<T> elements = viewAs<T>(bytes);
  std::fill(elements.begin(), elements.end(), element);
}

int32_t truncateToI32(float value) {
  const bool fits = value >= -0x1p31f && value < 0x1p31f;  // false for a NaN too
  if (!fits) checked::stop("fill value outside the range of i32");
  return static_cast<int32_t>(value);
}

}  // namespace

uint8_t size(DType dtype) {
  switch (dtype) {
    case DType::f32:
    case DType::i32:
    case DType::x32:
      return 4;
    case DType::f16:
    case DType::x16:
      return 2;
    case DType::x8a:
    case DType::x8b:
      return 1;
  }
  checked::stop("invalid element type");
}

uint16_t halfFromFloat(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const uint32_t magnitude = bits & 0x7FFFFFFF;
  constexpr uint32_t kInfinity = 0x7F800000;
  constexpr uint32_t kOverflow = 0x477FF000;        // 65520, halfway past 65504
  constexpr uint32_t kSmallestNormal = 0x38800000;  // 2^-14
  constexpr uint32_t kHalfOfSmallest = 0x33000000;  // 2^-25, ties down to 0

  if (magnitude > kInfinity) {
    // Keep the top of the payload; the quiet bit makes sure it stays a NaN.
    return static_cast<uint16_t>(sign | 0x7E00 | ((magnitude >> 13) & 0x03FF));
  }
  if (magnitude >= kOverflow) return static_cast<uint16_t>(sign | 0x7C00);
  if (magnitude >= kSmallestNormal) {
    // Rebias the exponent, then round off 13 fraction bits; a carry out of the
    // fraction rightly bumps the exponent.
    const uint32_t rebiased = magnitude - ((127 - 15) << 23);
    const uint32_t odd = (rebiased >> 13) & 1;
    return static_cast<uint16_t>(sign | ((rebiased + 0x0FFF + odd) >> 13));
  }
  if (magnitude <= kHalfOfSmallest) return sign;
  // Subnormal result: the significand with its hidden bit, counted in units
  // of 2^-24, rounded the same way. It may round up to the smallest normal.
  const uint32_t exponent = magnitude >> 23;
  const uint32_t significand = (magnitude & 0x007FFFFF) | 0x00800000;
  const uint32_t shift = 126 - exponent;  // 14 to 24
  const uint32_t kept = significand >> shift;
  const uint32_t rest = significand & ((uint32_t{1} << shift) - 1);
  const uint32_t halfway = uint32_t{1} << (shift - 1);
  const bool up = rest > halfway || (rest == halfway && (kept & 1) != 0);
  return static_cast<uint16_t>(sign | (kept + (up ? 1 : 0)));
}

Shape Shape::init(std::initializer_list<uint32_t> sizes) {
  return init(std::span<const uint32_t>(sizes.begin(), sizes.size()));
}

Shape Shape::init(std::span<const uint32_t> sizes) {
  if (sizes.size() > kMaxDims) checked::stop("a shape holds at most eight sizes");
  Shape shape;
  std::copy(sizes.begin(), sizes.end(), shape.dims.begin());
  shape.ndim = static_cast<uint8_t>(sizes.size());
  return shape;
}

uint64_t Shape::numel() const {
  const std::span<const uint32_t> sizes = std::span(dims).first(ndim);
  // The sizes before a 0 may overflow although the whole product does not.
  if (std::find(sizes.begin(), sizes.end(), 0u) != sizes.end()) return 0;
  uint64_t count = 1;
  for (const uint32_t extent : sizes) count = checked::mul(count, extent);
  return count;
}

Result<Tensor> Tensor::init(Allocator allocator, Shape shape, DType dtype) {
  const uint64_t bytes = checked::mul(shape.numel(), size(dtype));
  // The allocator hands out zeroed blocks; the large ones come zeroed from
  // the system, so asking for zeros costs no extra pass over gigabytes.
  const std::span<std::byte> data =
      TRY(allocator.allocate(static_cast<size_t>(bytes), kAlignment, /*zeroed=*/true));
  return Tensor{data, allocator, shape, dtype};
}

Result<Tensor> Tensor::ones(Allocator allocator, Shape shape, DType dtype) {
  Tensor tensor = TRY(init(allocator, shape, dtype));
  ScopeGuard release([&] { tensor.deinit(); });
  TRY(tensor.fill(1.0f));
  release.dismiss();
  return tensor;
}

void Tensor::deinit() { allocator.free(data, kAlignment); }

Result<std::span<float>> Tensor::asSliceF32() const {
  if (dtype != DType::f32) return fail(Error::UnsupportedOperation);
  return viewAs<float>(data);
}

Result<void> Tensor::fill(float value) const {
  switch (dtype) {
    case DType::f32:
      fillWith(data, value);
      return {};
    case DType::f16:
      fillWith(data, halfFromFloat(value));
      return {};
    case DType::i32:
      fillWith(data, truncateToI32(value));
      return {};
    case DType::x16:
    case DType::x32:
    case DType::x8a:
    case DType::x8b:
      return fail(Error::UnsupportedOperation);
  }
  checked::stop("invalid element type");
}

}  // namespace kv::tensor
