// An allocator for tests: it can refuse the N-th allocation, counts live
// blocks and bytes, and remembers the order in which blocks were freed.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

#include "base/allocator.h"

namespace kv::testing {

class TestAllocator {
 public:
  TestAllocator() = default;
  TestAllocator(const TestAllocator&) = delete;
  TestAllocator& operator=(const TestAllocator&) = delete;
  ~TestAllocator();

  Allocator allocator();

  // Refuse the n-th allocation from now on (1 = the next one); 0 refuses none.
  void failAllocation(size_t n);

  size_t liveBlocks() const;
  size_t liveBytes() const;
  size_t allocations() const;  // successful ones
  // Starts of freed blocks, oldest first.
  std::vector<const void*> freeOrder() const;
  // Releases that did not match a live block of that length.
  size_t badFrees() const;

 private:
  static void* allocFn(void* ctx, size_t len, size_t alignment, bool zeroed);
  static bool resizeFn(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void* remapFn(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void freeFn(void* ctx, void* memory, size_t len, size_t alignment);

  mutable std::mutex mutex_;
  std::map<const void*, size_t> live_;
  std::vector<const void*> free_order_;
  size_t countdown_ = 0;
  size_t allocations_ = 0;
  size_t bad_frees_ = 0;
};

}  // namespace kv::testing
