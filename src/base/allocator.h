// The allocator interface that every allocating constructor takes explicitly,
// and the program's one general-purpose allocator behind it.
//
// An Allocator is a plain pair of context and operation table: copying it
// copies the handle, never the allocator. Records that own memory keep the
// Allocator that gave it to them, for their deinit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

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

  // An empty request succeeds with an empty block and allocates nothing.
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

// Thread-safe, with a lock of its own. Small blocks come from the C heap;
// large ones are private anonymous mappings straight from the system, already
// zero and advised for transparent huge pages, so a large zeroed block costs no
// extra pass. It keeps a table of live blocks so that deinit can report what
// leaked, and free can report a double or mismatched release.
class GeneralPurposeAllocator {
 public:
  // Blocks of at least this many bytes are mapped from the system.
  static constexpr size_t kMapThreshold = size_t{1} << 20;

  GeneralPurposeAllocator() = default;
  GeneralPurposeAllocator(const GeneralPurposeAllocator&) = delete;
  GeneralPurposeAllocator& operator=(const GeneralPurposeAllocator&) = delete;

  Allocator allocator();

  // Reports each block still live on standard error, returns it to the
  // system, and answers how many there were. Never changes the exit status.
  size_t deinit();

  // Live blocks and their bytes (reports and tests).
  size_t liveBlocks();
  size_t liveBytes();

 private:
  struct Block {
    size_t len;
    size_t alignment;
    bool mapped;
  };

  static void* allocFn(void* ctx, size_t len, size_t alignment, bool zeroed);
  static bool resizeFn(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void* remapFn(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void freeFn(void* ctx, void* memory, size_t len, size_t alignment);

  // Checks a block handed back against the table; false (after a report) when
  // it is not live or its length or alignment differ.
  bool checkRelease(void* memory, size_t len, size_t alignment, const char* what);

  std::mutex mutex_;
  std::unordered_map<void*, Block> blocks_;
};

}  // namespace kv
