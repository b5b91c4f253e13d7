/*
 * Serves allocations from the C heap through a table of static callbacks that get the
 * TestAllocator back as ctx. live_ maps each block to its current length, and resizing and freeing
 * are checked against it. One mutex guards the records, so the object must outlive everything that
 * allocates through it.
 */
#include "support/test_allocator.h"

#include <cstdlib>
#include <cstring>

namespace kv::testing {

TestAllocator::~TestAllocator() {
  for (const auto& [memory, len] : live_) std::free(const_cast<void*>(memory));
}

Allocator TestAllocator::allocator() {
  static constexpr Allocator::VTable kVTable{allocFn, resizeFn, remapFn, freeFn};
  return Allocator{this, &kVTable};
}

void TestAllocator::failAllocation(size_t n) {
  std::lock_guard<std::mutex> hold(mutex_);
  countdown_ = n;
}

void* TestAllocator::allocFn(void* ctx, size_t len, size_t alignment, bool zeroed) {
  auto* self = static_cast<TestAllocator*>(ctx);
  std::lock_guard<std::mutex> hold(self->mutex_);
  // With n = 3 the countdown goes 2, 1, 0: two allocations pass, the third is refused, and 0 then
  // leaves it disarmed.
  if (self->countdown_ != 0 && --self->countdown_ == 0) return nullptr;
  if (alignment < alignof(std::max_align_t)) alignment = alignof(std::max_align_t);
  // aligned_alloc wants a multiple of the alignment, so 10 bytes at alignment 16 become 16; live_
  // still records 10.
  void* memory = std::aligned_alloc(alignment, (len + alignment - 1) / alignment * alignment);
  if (memory == nullptr) return nullptr;
  // Garbage unless asked for zeros, so a caller that forgets to ask shows up.
  std::memset(memory, zeroed ? 0 : 0xA5, len);
  self->live_[memory] = len;
  ++self->allocations_;
  return memory;
}

bool TestAllocator::resizeFn(void* ctx, void* memory, size_t len, size_t, size_t new_len) {
  auto* self = static_cast<TestAllocator*>(ctx);
  std::lock_guard<std::mutex> hold(self->mutex_);
  auto it = self->live_.find(memory);
  if (it == self->live_.end() || it->second != len) return false;
  if (new_len > len) return false;
  it->second = new_len;
  return true;
}

void* TestAllocator::remapFn(void* ctx, void* memory, size_t len, size_t alignment,
                             size_t new_len) {
  // The helpers lock the mutex themselves, so holding it here would deadlock. A move counts as an
  // allocation and can be refused, in which case the old block stays live.
  if (resizeFn(ctx, memory, len, alignment, new_len)) return memory;
  void* moved = allocFn(ctx, new_len, alignment, false);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, memory, len < new_len ? len : new_len);
  freeFn(ctx, memory, len, alignment);
  return moved;
}

void TestAllocator::freeFn(void* ctx, void* memory, size_t len, size_t) {
  auto* self = static_cast<TestAllocator*>(ctx);
  std::lock_guard<std::mutex> hold(self->mutex_);
  auto it = self->live_.find(memory);
  // A mismatched block is only counted, not freed; if it is live it stays in live_ for the
  // destructor to release.
  if (it == self->live_.end() || it->second != len) {
    ++self->bad_frees_;
    return;
  }
  self->live_.erase(it);
  self->free_order_.push_back(memory);
  std::free(memory);
}

size_t TestAllocator::liveBlocks() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return live_.size();
}

size_t TestAllocator::liveBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t bytes = 0;
  for (const auto& entry : live_) bytes += entry.second;
  return bytes;
}

size_t TestAllocator::allocations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return allocations_;
}

std::vector<const void*> TestAllocator::freeOrder() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return free_order_;
}

size_t TestAllocator::badFrees() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return bad_frees_;
}

}  // namespace kv::testing
