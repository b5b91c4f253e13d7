/*
 * Settles the empty cases before forwarding to the operation table, so no table function is called
 * from here with a length of 0. A nullptr from the table becomes Error::OutOfMemory, whatever its
 * cause.
 */
#include "base/allocator.h"

#include <bit>

#include "base/checked.h"

namespace kv {

Result<std::span<std::byte>> Allocator::allocate(size_t len, size_t alignment, bool zeroed) const {
  if (!std::has_single_bit(alignment)) checked::stop("alignment is no power of two");
  if (len == 0) return std::span<std::byte>();
  void* memory = vtable->alloc(ctx, len, alignment, zeroed);
  if (memory == nullptr) return fail(Error::OutOfMemory);
  return std::span<std::byte>(static_cast<std::byte*>(memory), len);
}

bool Allocator::resize(std::span<std::byte> block, size_t alignment, size_t new_len) const {
  // Nothing can grow from or shrink to an empty block in place: 0 to 0 succeeds, while 0 to 16 and
  // 16 to 0 are refused.
  if (block.empty() || new_len == 0) return block.size() == new_len;
  return vtable->resize(ctx, block.data(), block.size(), alignment, new_len);
}

Result<std::span<std::byte>> Allocator::remap(std::span<std::byte> block, size_t alignment,
                                              size_t new_len) const {
  if (block.empty()) return allocate(new_len, alignment, false);
  // Shrinking to nothing gives the block back, so the caller must not free the old span again.
  if (new_len == 0) {
    free(block, alignment);
    return std::span<std::byte>();
  }
  void* memory = vtable->remap(ctx, block.data(), block.size(), alignment, new_len);
  if (memory == nullptr) return fail(Error::OutOfMemory);
  return std::span<std::byte>(static_cast<std::byte*>(memory), new_len);
}

void Allocator::free(std::span<std::byte> block, size_t alignment) const {
  if (block.empty()) return;
  vtable->free(ctx, block.data(), block.size(), alignment);
}

}  // namespace kv
