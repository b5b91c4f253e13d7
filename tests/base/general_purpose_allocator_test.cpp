/*
 * Drives GeneralPurposeAllocator through its Allocator handle with small and large blocks, so that
 * heap memory and mapped memory meet the same demands on zeroing, alignment, resizing and refusal.
 * Misuse is judged by the text that reaches stderr, which a StderrCapture must be alive to record,
 * and by the number of leaked blocks that deinit returns. The last test covers TestAllocator,
 * which refuses a chosen allocation.
 */
#include "base/general_purpose_allocator.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"
#include "support/test_allocator.h"

namespace kv {
namespace {

using testing::StderrCapture;

constexpr size_t kMiB = size_t{1} << 20;

bool allZero(std::span<const std::byte> block) {
  for (const std::byte b : block)
    if (b != std::byte{0}) return false;
  return true;
}

TEST(GeneralPurposeAllocatorTest, ZeroedBlocksReadAsZeroOnTheHeapAndWhenMapped) {
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  for (const size_t len : {size_t{1}, size_t{4096}, GeneralPurposeAllocator::kMapThreshold,
                           GeneralPurposeAllocator::kMapThreshold * 3 + 5}) {
    // Dirty the heap first, so a block that is not cleared shows.
    auto dirty = a.allocate(len, 16, false).value();
    std::memset(dirty.data(), 0xEE, len);
    // Released before the zeroed request so that the heap can hand the same bytes out again; with
    // the dirty block still live, the check below would prove little.
    a.free(dirty, 16);
    const std::span<std::byte> block = a.allocate(len, 16, true).value();
    EXPECT_EQ(block.size(), len);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 16, 0u);
    EXPECT_TRUE(allZero(block)) << len;
    a.free(block, 16);
  }
  EXPECT_EQ(gpa.deinit(), 0u);
}

TEST(GeneralPurposeAllocatorTest, EmptyRequestsAllocateNothing) {
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  const std::span<std::byte> empty = a.allocate(0, 4, true).value();
  EXPECT_TRUE(empty.empty());
  // The empty block has not been freed yet and still counts as no leak. Freeing it even after
  // deinit must return normally.
  EXPECT_EQ(gpa.deinit(), 0u);
  a.free(empty, 4);
}

TEST(GeneralPurposeAllocatorTest, RemapKeepsTheContentsAcrossTheMapThreshold) {
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  std::span<std::byte> block = a.allocate(100, 8, false).value();
  std::memset(block.data(), 7, 100);
  // The first remap takes the block from below the threshold to above it, the second takes it
  // back. Byte 99 is the last one of the old contents and byte 49 the last one that survives the
  // shrink, so a copy that stops one byte short shows.
  block = a.remap(block, 8, GeneralPurposeAllocator::kMapThreshold * 2).value();
  EXPECT_EQ(block[99], std::byte{7});
  block = a.remap(block, 8, 50).value();
  EXPECT_EQ(block[49], std::byte{7});
  StderrCapture capture;
  a.free(block, 8);
  EXPECT_EQ(gpa.deinit(), 0u);
  EXPECT_EQ(capture.text(), "");
}

TEST(GeneralPurposeAllocatorTest, EveryAlignmentIsServedAtEverySize) {
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  for (const size_t len : {size_t{100}, kMiB, 2 * kMiB + 1}) {
    // 8192 and 8 MiB are larger than a common 4096-byte page, so the page alignment of a fresh
    // mapping is not enough for them. 8 MiB even exceeds each of the lengths.
    for (const size_t alignment : {size_t{1}, size_t{64}, size_t{8192}, 8 * kMiB}) {
      const Result<std::span<std::byte>> block = a.allocate(len, alignment, true);
      ASSERT_TRUE(block.ok()) << len << " at " << alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.value().data()) % alignment, 0u);
      EXPECT_TRUE(allZero(block.value()));
      a.free(block.value(), alignment);
    }
  }
}

TEST(GeneralPurposeAllocatorTest, SizesThatWrapWhenRoundedAreRefusedWithNothingChanged) {
  StderrCapture capture;
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  const std::span<std::byte> block = a.allocate(3 * kMiB, 8, true).value();
  // Rounding SIZE_MAX up to a 4096-byte page adds 4095 and wraps to 4094, which would pass for a
  // tiny request. SIZE_MAX / 2 does not wrap that way and has to be refused for its size alone.
  for (const size_t len :
       {SIZE_MAX, SIZE_MAX - 4096, SIZE_MAX - kMiB, SIZE_MAX - 2 * kMiB, SIZE_MAX / 2}) {
    // Labels the case by its distance from SIZE_MAX, 0 for the first, since the lengths themselves
    // are hard to tell apart.
    SCOPED_TRACE(SIZE_MAX - len);
    EXPECT_EQ(a.allocate(len, 8, true).error(), Error::OutOfMemory);
    EXPECT_FALSE(a.resize(block, 8, len));
    EXPECT_EQ(a.remap(block, 8, len).error(), Error::OutOfMemory);
  }
  EXPECT_TRUE(allZero(block)) << "and still mapped";
  a.free(block, 8);
  EXPECT_EQ(gpa.deinit(), 0u);
  EXPECT_EQ(capture.text(), "");
}

TEST(GeneralPurposeAllocatorTest, AMappedBlockResizesWithinItsPages) {
  StderrCapture capture;
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  const std::span<std::byte> block = a.allocate(3 * kMiB, 8, true).value();
  ASSERT_TRUE(a.resize(block, 8, kMiB + 1));
  // The span is cut to the new length before it is passed on, because the allocator compares the
  // length it is given with its own record. The 99 bytes of growth stay inside the page that the
  // byte after 1 MiB already needs.
  ASSERT_TRUE(a.resize(block.first(kMiB + 1), 8, kMiB + 100));
  const std::span<std::byte> kept = block.first(kMiB + 100);
  // 2 MiB reaches past the pages kept by the shrink, and resize may not move the block.
  EXPECT_FALSE(a.resize(kept, 8, 2 * kMiB));
  EXPECT_TRUE(allZero(kept));
  a.free(kept, 8);
  EXPECT_EQ(capture.text(), "");
}

TEST(GeneralPurposeAllocatorTest, RemapStopsAtTheReportOfAMismatchedBlock) {
  StderrCapture capture;
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  const std::span<std::byte> block = a.allocate(40, 8, true).value();
  // Claims 4000 bytes for a block of 40. Going on after the report would copy far past the block's
  // end; the single write expected below shows that remap gives up there, and the block stays live
  // for the correct free.
  EXPECT_FALSE(a.remap({block.data(), 4000}, 8, 8000).ok());
  a.free(block, 8);
  EXPECT_EQ(gpa.deinit(), 0u);
  ASSERT_EQ(capture.writes().size(), 1u) << capture.text();
  EXPECT_TRUE(capture.text().starts_with("error(allocator): remap of 0x")) << capture.text();
}

TEST(GeneralPurposeAllocatorTest, ReportsLeakedDoubleFreedAndMismatchedBlocks) {
  StderrCapture capture;
  GeneralPurposeAllocator gpa;
  const Allocator a = gpa.allocator();
  // Left unfreed on purpose: this is the one leak that deinit counts and reports with its 24
  // bytes.
  const std::span<std::byte> kept = a.allocate(24, 8, false).value();
  const std::span<std::byte> twice = a.allocate(32, 8, false).value();
  a.free(twice, 8);
  a.free(twice, 8);
  const std::span<std::byte> wrong = a.allocate(40, 8, false).value();
  a.free(wrong.first(39), 8);
  EXPECT_EQ(gpa.deinit(), 1u);  // the mismatched release still returned its block
  const std::string text = capture.text();
  EXPECT_NE(text.find("error(allocator): free of 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("which is not a live block"), std::string::npos) << text;
  EXPECT_NE(text.find("with 39 bytes at alignment 8; it was allocated with 40 bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("error(allocator): leaked 24 bytes at 0x"), std::string::npos) << text;
  (void)kept;
}

TEST(TestAllocatorTest, RefusesTheNthAllocationAndCountsLiveBlocks) {
  testing::TestAllocator t;
  const Allocator a = t.allocator();
  // With 2, the first allocation succeeds and the second is refused. The refused one must not
  // enter the live counts, hence one block of 8 bytes below.
  t.failAllocation(2);
  const Result<std::span<std::byte>> first = a.allocate(8, 4, true);
  const Result<std::span<std::byte>> second = a.allocate(8, 4, true);
  ASSERT_TRUE(first.ok());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), Error::OutOfMemory);
  EXPECT_EQ(t.liveBlocks(), 1u);
  EXPECT_EQ(t.liveBytes(), 8u);
  a.free(first.value(), 4);
  EXPECT_EQ(t.liveBlocks(), 0u);
  EXPECT_EQ(t.freeOrder().size(), 1u);
}

}  // namespace
}  // namespace kv
