/*
 * Checks that runOnThreads runs the work once per requested thread, counting the caller as one of
 * them, and that the other stacks are unmapped by the time it returns.
 */
#include "os/threads.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <set>

#include <gtest/gtest.h>

#include "os/memory.h"

namespace kv::os {
namespace {

TEST(ThreadsTest, EachThreadRunsTheWorkAndOnlyTheCallersStackStaysMapped) {
  std::array<uintptr_t, 5> stack_pages{};
  std::atomic<size_t> runs = 0;
  runOnThreads(stack_pages.size(), [&] {
    // The atomic increment gives each thread its own slot, so the array needs no lock.
    stack_pages[runs++] =
        reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) / pageSize() * pageSize();
  });
  // msync fails on an unmapped page, so of the five stacks only the caller's adds to the count.
  size_t still_mapped = 0;
  for (const uintptr_t page : stack_pages)
    still_mapped += msync(reinterpret_cast<void*>(page), pageSize(), MS_ASYNC) == 0;
  EXPECT_EQ(still_mapped, 1u);
  EXPECT_EQ(runs, stack_pages.size());
  EXPECT_EQ(std::set(stack_pages.begin(), stack_pages.end()).size(), stack_pages.size());
}

}  // namespace
}  // namespace kv::os
