// Memory straight from the system, for blocks too large for the C heap to
// serve well. The caller owns a mapping until it unmaps it.
#pragma once

#include <cstddef>

namespace kv::os {

// With huge pages, the first touch of gigabytes takes few faults.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

size_t pageSize();

// `len` fresh bytes that read as zero, at an alignment that is a power of two,
// or nullptr. A mapping that can hold a huge page starts on one.
void* mapZeroed(size_t len, size_t alignment);

// Changes a mapping's length where it stands, returning the pages it no longer
// needs. False, with nothing changed, when it would need more pages.
bool resizeMapping(void* memory, size_t len, size_t new_len);

void unmap(void* memory, size_t len);

}  // namespace kv::os
