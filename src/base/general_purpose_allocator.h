// The program's one allocator. Small blocks come from the C heap; large ones
// are mapped from the system, already zero, so a large zeroed block costs no
// extra pass. It keeps a table of live blocks to report leaked, double-freed
// and mismatched ones on standard error. Thread-safe, with a lock of its own.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "base/allocator.h"

namespace kv {

class GeneralPurposeAllocator {
 public:
  // Blocks of at least this many bytes are mapped from the system.
  static constexpr size_t kMapThreshold = size_t{1} << 20;

  // The handle is valid for as long as this object is.
  Allocator allocator();

  // Reports each block still live, returns it to the system, and answers how
  // many there were.
  size_t deinit();

 private:
  struct Block {
    size_t len;
    size_t alignment;
  };

  static void* alloc(void* ctx, size_t len, size_t alignment, bool zeroed);
  static bool resize(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void* remap(void* ctx, void* memory, size_t len, size_t alignment, size_t new_len);
  static void free(void* ctx, void* memory, size_t len, size_t alignment);

  // Whether the table has this very block; reports it when not.
  bool checkLive(void* memory, Block claimed, const char* operation);

  std::mutex mutex_;
  std::unordered_map<void*, Block> blocks_;
};

}  // namespace kv
