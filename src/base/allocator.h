// The allocator interface that every allocating constructor takes explicitly.
//
// An Allocator is a plain pair of context and operation table: copying it
// copies the handle, never the allocator. Records that own memory keep the
// Allocator that gave it to them, for their deinit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace kv {

struct Allocator {
  struct VTable {
    // A block of len > 0 bytes at the given alignment, or nullptr. With
    // zeroed set, every byte of the block reads as 0.
    void* (*alloc)(void* ctx, size_t len, size_t alignment, bool zeroed);
    // Changes the block's length in place; false when that cannot be done.
    bool (*resize)(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
    // Changes the block's length, moving it if needed; nullptr on failure, when
    // the old block stays as it was.
    void* (*remap)(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
    // Returns a block with the length and alignment it was allocated with.
    void (*free)(void* ctx, void* memory, size_t len, size_t alignment);
  };

  void* ctx;
  const VTable* vtable;

  // An empty request succeeds with an empty block and allocates nothing. An
  // alignment that is no power of two stops the process.
  Result<std::span<std::byte>> allocate(size_t len, size_t alignment, bool zeroed) const;
  bool resize(std::span<std::byte> block, size_t alignment, size_t new_len) const;
  Result<std::span<std::byte>> remap(std::span<std::byte> block, size_t alignment,
                                     size_t new_len) const;
  void free(std::span<std::byte> block, size_t alignment) const;

  template <class T>
  Result<std::span<T>> allocateArray(size_t count) const {
    if (count > SIZE_MAX / sizeof(T)) return fail(Error::OutOfMemory);
    const std::span<std::byte> block = TRY(allocate(count * sizeof(T), alignof(T), false));
    return std::span<T>(reinterpret_cast<T*>(block.data()), count);
  }
  template <class T>
  void freeArray(std::span<T> array) const {
    free(std::as_writable_bytes(array), alignof(T));
  }
};

}  // namespace kv
