/*
 * Serves blocks from two sources chosen by length alone, page mappings from kMapThreshold up and
 * the C heap below it, and records each live block's length and alignment in blocks_ under mutex_.
 * Resizing, moving and freeing check the caller's claim against that table and report a mismatch.
 * deinit releases whatever the table still holds, so it must come after the last use of any block.
 */
#include "base/general_purpose_allocator.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "log.h"
#include "os/memory.h"

namespace kv {

namespace {

template <class... A>
void report(logging::Format<A...> format, const A&... args) {
  logging::scoped<A...>(logging::Level::err, "allocator", format, args...);
}

GeneralPurposeAllocator& self(void* ctx) { return *static_cast<GeneralPurposeAllocator*>(ctx); }

// Both obtain and release decide by this, so a block must be released with a length on the same
// side of the threshold as the one it was obtained with.
bool isMapped(size_t len) { return len >= GeneralPurposeAllocator::kMapThreshold; }

void* obtain(size_t len, size_t alignment, bool zeroed) {
  if (isMapped(len)) return os::mapZeroed(len, alignment);
  // aligned_alloc wants a whole number of alignments, and none below malloc's.
  alignment = std::max(alignment, alignof(std::max_align_t));
  // Where max_align_t is aligned to 16, 20 bytes at alignment 8 become a request for 32 at
  // alignment 16.
  void* memory = std::aligned_alloc(alignment, (len + alignment - 1) / alignment * alignment);
  if (memory != nullptr && zeroed) std::memset(memory, 0, len);
  return memory;
}

void release(void* memory, size_t len) {
  if (isMapped(len)) {
    os::unmap(memory, len);
  } else {
    std::free(memory);
  }
}

}  // namespace

// The handle points at this object, which must stay in place and outlive every copy of it.
Allocator GeneralPurposeAllocator::allocator() {
  static constexpr Allocator::VTable kVTable{alloc, resize, remap, free};
  return Allocator{this, &kVTable};
}

size_t GeneralPurposeAllocator::deinit() {
  const std::lock_guard hold(mutex_);
  const size_t leaked = blocks_.size();
  for (const auto& [memory, block] : blocks_) {
    report("leaked {d} bytes at {x}", block.len, reinterpret_cast<uintptr_t>(memory));
    release(memory, block.len);
  }
  blocks_.clear();
  return leaked;
}

void* GeneralPurposeAllocator::alloc(void* ctx, size_t len, size_t alignment, bool zeroed) {
  void* memory = obtain(len, alignment, zeroed);
  if (memory == nullptr) return nullptr;
  // Locked only once the memory is there, so a slow mapping holds up no other thread.
  const std::lock_guard hold(self(ctx).mutex_);
  try {
    self(ctx).blocks_.emplace(memory, Block{len, alignment});
  } catch (const std::bad_alloc&) {
    // Without an entry, free and deinit could not find the block, so it goes back at once and the
    // call fails.
    release(memory, len);
    return nullptr;
  }
  return memory;
}

bool GeneralPurposeAllocator::resize(void* ctx, void* memory, size_t len, size_t alignment,
                                     size_t new_len) {
  if (!self(ctx).checkLive(memory, {len, alignment}, "resize")) return false;
  // The length tells where a block came from, so it may not cross the threshold.
  if (!isMapped(len) || !isMapped(new_len)) return new_len == len;
  if (!os::resizeMapping(memory, len, new_len)) return false;
  const std::lock_guard hold(self(ctx).mutex_);
  // Later claims are checked against this length, and release unmaps that many bytes.
  self(ctx).blocks_.at(memory).len = new_len;
  return true;
}

void* GeneralPurposeAllocator::remap(void* ctx, void* memory, size_t len, size_t alignment,
                                     size_t new_len) {
  if (!self(ctx).checkLive(memory, {len, alignment}, "remap")) return nullptr;
  if (resize(ctx, memory, len, alignment, new_len)) return memory;
  // A heap block whose length changes always comes this way. The old block stays valid until the
  // copy is done, so both are held for a moment.
  void* moved = alloc(ctx, new_len, alignment, /*zeroed=*/false);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, memory, std::min(len, new_len));
  free(ctx, memory, len, alignment);
  return moved;
}

void GeneralPurposeAllocator::free(void* ctx, void* memory, size_t len, size_t alignment) {
  // A mismatched block is reported, and still returned by what the table says.
  self(ctx).checkLive(memory, {len, alignment}, "free");
  const std::lock_guard hold(self(ctx).mutex_);
  // An unknown address yields an empty entry and releases nothing. Removal and release share one
  // lock because the address may be handed out again at once, and emplace in alloc would keep a
  // stale entry.
  if (const auto entry = self(ctx).blocks_.extract(memory)) release(memory, entry.mapped().len);
}

// Takes mutex_ itself, so callers lock only after it returns.
bool GeneralPurposeAllocator::checkLive(void* memory, Block claimed, const char* operation) {
  const std::lock_guard hold(mutex_);
  const auto address = reinterpret_cast<uintptr_t>(memory);
  const auto entry = blocks_.find(memory);
  if (entry == blocks_.end()) {
    report("{s} of {x}, which is not a live block (double free?)", operation, address);
    return false;
  }
  const Block& block = entry->second;
  if (block.len != claimed.len || block.alignment != claimed.alignment) {
    report(
        "{s} of {x} with {d} bytes at alignment {d}; it was allocated with {d} bytes at alignment "
        "{d}",
        operation, address, claimed.len, claimed.alignment, block.len, block.alignment);
    return false;
  }
  return true;
}

}  // namespace kv
