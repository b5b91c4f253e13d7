/*
 * Maps, shrinks and releases anonymous private memory in whole pages. Callers pass byte lengths,
 * and each function rounds them up the same way, so the length given later must match the
 * mapping's current one.
 */
#include "os/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kv::os {

namespace {

size_t wholePages(size_t len) { return (len + pageSize() - 1) / pageSize() * pageSize(); }

void unmapRange(std::byte* begin, std::byte* end) {
  if (begin < end) munmap(begin, static_cast<size_t>(end - begin));
}

}  // namespace

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

void* mapZeroed(size_t len, size_t alignment) {
  alignment = std::max(alignment, len >= kHugePageSize ? kHugePageSize : pageSize());
  if (len > SIZE_MAX - alignment) return nullptr;  // the sums below would wrap

  // The system aligns to pages only: map more, then cut off both ends.
  const size_t kept = wholePages(len);
  // The system's address is page-aligned, so at most alignment minus one page is skipped. With 4
  // KiB pages, 3 MiB at 2 MiB alignment maps 5 MiB less 4 KiB.
  const size_t padded = kept + (alignment - pageSize());
  void* const raw =
      mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  void* cursor = raw;
  size_t space = padded;
  auto* const memory = static_cast<std::byte*>(std::align(alignment, kept, cursor, space));
  unmapRange(static_cast<std::byte*>(raw), memory);
  // std::align took the skipped bytes off space, so memory + space is still the end of the raw
  // mapping.
  unmapRange(memory + kept, memory + space);
#if KV_HAVE_MADV_HUGEPAGE
  if (len >= kHugePageSize) madvise(memory, kept, MADV_HUGEPAGE);
#endif
  return memory;
}

bool resizeMapping(void* memory, size_t len, size_t new_len) {
  if (new_len > wholePages(len)) return false;
  auto* const start = static_cast<std::byte*>(memory);
  unmapRange(start + wholePages(new_len), start + wholePages(len));
  return true;
}

// After a successful resize, pass the new length: the old one would reach pages already given
// back, which another mapping may hold by now.
void unmap(void* memory, size_t len) { munmap(memory, wholePages(len)); }

}  // namespace kv::os
