#include "base/allocator.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "log.h"

namespace kv {

Result<std::span<std::byte>> Allocator::allocate(size_t len, size_t alignment, bool zeroed) const {
  if (len == 0) return std::span<std::byte>();
  void* memory = vtable->alloc(ctx, len, alignment, zeroed);
  if (memory == nullptr) return fail(Error::OutOfMemory);
  return std::span<std::byte>(static_cast<std::byte*>(memory), len);
}

bool Allocator::resize(std::span<std::byte> block, size_t alignment, size_t new_len) const {
  if (block.empty() || new_len == 0) return block.size() == new_len;
  return vtable->resize(ctx, block.data(), block.size(), alignment, new_len);
}

Result<std::span<std::byte>> Allocator::remap(std::span<std::byte> block, size_t alignment,
                                              size_t new_len) const {
  if (block.empty()) return allocate(new_len, alignment, false);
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

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A fresh private anonymous mapping, which the system hands out zeroed. It is
// aligned to a huge page and advised for huge pages, so that the first touch
// of a multi-gigabyte tensor takes few faults.
void* mapBlock(size_t len) {
  const size_t mapped_len = roundUp(len, pageSize());
  const size_t padded = mapped_len + kHugePage;
  void* raw = mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) munmap(raw, aligned - start);
  const size_t tail = (start + padded) - (aligned + mapped_len);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + mapped_len), tail);
  void* memory = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(memory, mapped_len, MADV_HUGEPAGE);
#endif
  return memory;
}

void unmapBlock(void* memory, size_t len) { munmap(memory, roundUp(len, pageSize())); }

void* heapBlock(size_t len, size_t alignment, bool zeroed) {
  if (alignment <= alignof(std::max_align_t))
    return zeroed ? std::calloc(1, len) : std::malloc(len);
  void* memory = std::aligned_alloc(alignment, roundUp(len, alignment));
  if (memory != nullptr && zeroed) std::memset(memory, 0, len);
  return memory;
}

}  // namespace

Allocator GeneralPurposeAllocator::allocator() {
  static constexpr Allocator::VTable kVTable{allocFn, resizeFn, remapFn, freeFn};
  return Allocator{this, &kVTable};
}

void* GeneralPurposeAllocator::allocFn(void* ctx, size_t len, size_t alignment, bool zeroed) {
  auto* self = static_cast<GeneralPurposeAllocator*>(ctx);
  const bool mapped = len >= kMapThreshold;
  if (mapped && alignment > pageSize()) return nullptr;
  void* memory = mapped ? mapBlock(len) : heapBlock(len, alignment, zeroed);
  if (memory == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(self->mutex_);
  try {
    self->blocks_.emplace(memory, Block{len, alignment, mapped});
  } catch (const std::bad_alloc&) {
    if (mapped)
      unmapBlock(memory, len);
    else
      std::free(memory);
    return nullptr;
  }
  return memory;
}

bool GeneralPurposeAllocator::checkRelease(void* memory, size_t len, size_t alignment,
                                           const char* what) {
  auto it = blocks_.find(memory);
  if (it == blocks_.end()) {
    logging::scoped(logging::Level::err, "gpa",
                    "{s} of {x}, which is not a live block (double free?)", what,
                    reinterpret_cast<uintptr_t>(memory));
    return false;
  }
  if (it->second.len != len || it->second.alignment != alignment) {
    logging::scoped(
        logging::Level::err, "gpa",
        "{s} of {x} with {d} bytes at alignment {d}; it was allocated with {d} bytes at "
        "alignment {d}",
        what, reinterpret_cast<uintptr_t>(memory), len, alignment, it->second.len,
        it->second.alignment);
    return false;
  }
  return true;
}

bool GeneralPurposeAllocator::resizeFn(void* ctx, void* memory, size_t len, size_t alignment,
                                       size_t new_len) {
  auto* self = static_cast<GeneralPurposeAllocator*>(ctx);
  std::lock_guard<std::mutex> hold(self->mutex_);
  if (!self->checkRelease(memory, len, alignment, "resize")) return false;
  Block& block = self->blocks_[memory];
  // Only a mapped block can change in place, and only within its pages.
  if (!block.mapped || new_len < kMapThreshold) return new_len == len;
  const size_t old_pages = roundUp(len, pageSize());
  const size_t new_pages = roundUp(new_len, pageSize());
  if (new_pages > old_pages) return false;
  if (new_pages < old_pages)
    munmap(static_cast<std::byte*>(memory) + new_pages, old_pages - new_pages);
  block.len = new_len;
  return true;
}

void* GeneralPurposeAllocator::remapFn(void* ctx, void* memory, size_t len, size_t alignment,
                                       size_t new_len) {
  auto* self = static_cast<GeneralPurposeAllocator*>(ctx);
  if (resizeFn(ctx, memory, len, alignment, new_len)) return memory;
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (self->blocks_.find(memory) == self->blocks_.end()) return nullptr;
  }
  void* moved = allocFn(ctx, new_len, alignment, false);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, memory, len < new_len ? len : new_len);
  freeFn(ctx, memory, len, alignment);
  return moved;
}

void GeneralPurposeAllocator::freeFn(void* ctx, void* memory, size_t len, size_t alignment) {
  auto* self = static_cast<GeneralPurposeAllocator*>(ctx);
  Block block{};
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    if (!self->checkRelease(memory, len, alignment, "free")) {
      // A mismatched release still returns the block, by what the table says.
      auto it = self->blocks_.find(memory);
      if (it == self->blocks_.end()) return;
    }
    auto it = self->blocks_.find(memory);
    block = it->second;
    self->blocks_.erase(it);
  }
  if (block.mapped)
    unmapBlock(memory, block.len);
  else
    std::free(memory);
}

size_t GeneralPurposeAllocator::deinit() {
  std::lock_guard<std::mutex> hold(mutex_);
  const size_t leaked = blocks_.size();
  for (const auto& [memory, block] : blocks_) {
    logging::scoped(logging::Level::err, "gpa", "leaked {d} bytes at {x}", block.len,
                    reinterpret_cast<uintptr_t>(memory));
    if (block.mapped)
      unmapBlock(memory, block.len);
    else
      std::free(memory);
  }
  blocks_.clear();
  return leaked;
}

size_t GeneralPurposeAllocator::liveBlocks() {
  std::lock_guard<std::mutex> hold(mutex_);
  return blocks_.size();
}

size_t GeneralPurposeAllocator::liveBytes() {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t bytes = 0;
  for (const auto& entry : blocks_) bytes += entry.second.len;
  return bytes;
}

}  // namespace kv
