/*
 * Checks that a backend record carries the kind, the number and the allocator handle it was built
 * with, both through the three module init functions and through Backend::init itself. The handle
 * points at an empty function table, so the tests hold only while building a backend and calling
 * deinit make no call through it.
 */
#include "backend.h"

#include <gtest/gtest.h>

#include "backends/cpu/cpu.h"
#include "backends/cuda/cuda.h"
#include "backends/metal/metal.h"

namespace kv::backend {
namespace {

// A handle nobody allocates through; only its identity is checked.
int g_context;
const Allocator::VTable g_table{};
const Allocator kAllocator{&g_context, &g_table};

TEST(BackendTest, EachModuleBuildsItsKindWithZero) {
  struct Case {
    Backend (*init)(Allocator);
    BackendKind kind;
  };
  const Case cases[] = {
      {backends::cpu::init, BackendKind::cpu},
      {backends::metal::init, BackendKind::metal},
      {backends::cuda::init, BackendKind::cuda},
  };
  for (const Case& c : cases) {
    const Backend backend = c.init(kAllocator);
    EXPECT_EQ(backend.kind, c.kind);
    EXPECT_EQ(backend.aux, 0u);
    EXPECT_EQ(backend.allocator.ctx, kAllocator.ctx);
    EXPECT_EQ(backend.allocator.vtable, kAllocator.vtable);
  }
  // Pins the numbers themselves: reordering the enumerators would leave the comparisons above
  // passing and fail here.
  EXPECT_EQ(static_cast<uint8_t>(BackendKind::cpu), 0);
  EXPECT_EQ(static_cast<uint8_t>(BackendKind::metal), 1);
  EXPECT_EQ(static_cast<uint8_t>(BackendKind::cuda), 2);
}

TEST(BackendTest, InitStoresItsValuesAndDeinitChangesNothing) {
  Backend backend = Backend::init(kAllocator, BackendKind::metal, 7);
  backend.deinit();
  EXPECT_EQ(backend.kind, BackendKind::metal);
  EXPECT_EQ(backend.aux, 7u);
  EXPECT_EQ(backend.allocator.ctx, kAllocator.ctx);
}

}  // namespace
}  // namespace kv::backend
