// Tensor storage: an element type, a shape of up to eight sizes, and a tensor
// that owns one zero-filled buffer from the allocator it was given.
//
// A Tensor record may be copied; the copies share the buffer and exactly one
// of them is released. Views of the buffer alias it and die with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/allocator.h"
#include "base/result.h"

namespace kv::tensor {

enum class DType : uint8_t { f32 = 0, f16 = 1, x16 = 2, i32 = 3, x32 = 4, x8a = 5, x8b = 6 };

// Bytes per element: 4, 2, 2, 4, 4, 1, 1.
uint8_t size(DType dtype);

// IEEE 754 binary32 to binary16, round to nearest with ties to even. Values of
// magnitude 65520 and above become infinity; a NaN stays a quiet NaN of the
// same sign.
uint16_t halfFromFloat(float value);

struct Shape {
  static constexpr size_t kMaxDims = 8;

  std::array<uint32_t, kMaxDims> dims{};  // entries from ndim on are 0
  uint8_t ndim = 0;

  // More than eight sizes stops the process.
  static Shape init(std::initializer_list<uint32_t> sizes);
  static Shape init(std::span<const uint32_t> sizes);

  // The product of the used sizes; 1 for none. Overflow stops the process.
  uint64_t numel() const;
};

struct Tensor {
  std::span<std::byte> data;  // numel x element size, aligned for 4-byte elements
  Allocator allocator{};
  Shape shape;
  DType dtype = DType::f32;

  // Zero-filled storage, or OutOfMemory with nothing allocated.
  static Result<Tensor> init(Allocator allocator, Shape shape, DType dtype);
  // Every element one: OutOfMemory, or UnsupportedOperation (nothing kept)
  // for the types without an encoding.
  static Result<Tensor> ones(Allocator allocator, Shape shape, DType dtype);
  void deinit();

  // The buffer as floats; UnsupportedOperation unless f32.
  Result<std::span<float>> asSliceF32() const;
  // Stores the value, converted once, in every element: f32 as is, f16
  // rounded, i32 truncated toward zero (a value outside the signed 32-bit
  // range stops the process). UnsupportedOperation for the other types, which
  // writes nothing.
  Result<void> fill(float value) const;
};

}  // namespace kv::tensor
