// Every kind of programming error takes the one stop, in every build.
#include "base/checked.h"

#include <signal.h>

#include <cmath>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "base/general_purpose_allocator.h"
#include "base/result.h"
#include "http/response.h"
#include "log.h"
#include "main.h"
#include "os/signals.h"
#include "support/child_process.h"
#include "tensor.h"

namespace kv {

// Exported and never inlined, so that every build has a name to show for it.
[[gnu::noinline]] int commitMistake(void (*mistake)()) {
  // Returning 0 afterwards keeps this from being a tail call, so the frame stays on the stack and
  // its name can appear in the trace. It also gives the child a normal exit, unlike SIGABRT, when
  // a mistake goes unnoticed.
  mistake();
  return 0;
}

namespace {

using tensor::DType;
using tensor::Shape;
using tensor::Tensor;

constexpr auto kNoBackend = static_cast<main::Config::Backend>(4);

// A one-element tensor that starts `offset` bytes into an aligned buffer.
Tensor tensorAt(size_t offset, DType dtype) {
  // Static because the returned Tensor only views the buffer; a local array would die with this
  // call. No case calls deinit, so the empty allocator is never used.
  alignas(4) static std::byte buffer[8];
  return Tensor{std::span(buffer).subspan(offset, 4), {}, Shape::init({1}), dtype};
}

TEST(CheckedTest, AProgrammingErrorStopsWithItsMessageATraceAndAnAbort) {
  struct Case {
    std::string message;
    void (*mistake)();
  };
  // Several cases sit right at an edge. For i32, 2147483648 is 2^31, the first value too large,
  // and -2147483904 is the next float below -2^31, which itself still fits. Element type 7 is one
  // past x8b, and offset 2 breaks the 4-byte alignment of a float.
  const Case cases[] = {
      {"integer overflow",
       [] {
         // 2^31 times 2^31 is 2^62, which still fits in 64 bits; the factor 4 makes it 2^64, so
         // the last multiplication is the one that stops.
         Shape::init({1u << 31, 1u << 31, 4}).numel();
       }},
      {"integer overflow", [] { checked::add(UINT64_MAX, 1); }},
      {"invalid backend choice", [] { main::backendName(kNoBackend); }},
      {"invalid backend choice", [] { main::initBackend({}, kNoBackend); }},
      {"invalid error value", [] { errorName(static_cast<Error>(200)); }},
      {"invalid log level", [] { logging::scoped(static_cast<logging::Level>(3), "", "line"); }},
      {"invalid element type", [] { (void)tensorAt(0, static_cast<DType>(7)).fill(1.0f); }},
      {"value() of a failed Result", [] { Result<int>(fail(Error::Overflow)).value(); }},
      {"value() of a failed Result", [] { Result<void>(fail(Error::Overflow)).value(); }},
      {"error() of a successful Result", [] { Result<int>(1).error(); }},
      {"misaligned tensor data", [] { (void)tensorAt(2, DType::f32).asSliceF32(); }},
      {"fill value outside the range of i32",
       [] { (void)tensorAt(0, DType::i32).fill(2147483648.0f); }},
      {"fill value outside the range of i32",
       [] { (void)tensorAt(0, DType::i32).fill(-2147483904.0f); }},
      {"fill value outside the range of i32", [] { (void)tensorAt(0, DType::i32).fill(NAN); }},
      {"too many extra headers",
       [] {
         const http::Header headers[26] = {};
         const http::Response response({}, "", {.extra_headers = headers}, false);
       }},
      {"alignment is no power of two",
       [] { (void)GeneralPurposeAllocator().allocator().allocate(8, 24, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A stop ends the whole process, so each mistake gets a child of its own and the parent judges
    // its exit and its stderr.
    testing::ChildProcess child([&] { return commitMistake(c.mistake); });
    EXPECT_EQ(child.wait(), testing::killedBy(SIGABRT));
    // The panic line must open the output, so anything the child logs before it fails the case
    // too.
    EXPECT_TRUE(child.err().starts_with("panic: " + c.message + "\nstack trace:\n")) << child.err();
    EXPECT_NE(child.err().find("commitMistake"), std::string::npos) << child.err();
  }
}

// The message is the library's own, and some libraries trap in its place.
TEST(CheckedTest, AnIndexOutOfBoundsStopsWithATrace) {
  // The tensor views 4 bytes of an 8-byte buffer, so index 4 is out of range for the span yet
  // still real memory: without the span's own check the write would pass unnoticed.
  testing::ChildProcess child([] {
    // Where the library traps instead of aborting, the handlers must already be in place for the
    // child to print a trace and still end by SIGABRT.
    os::installFatalSignalHandlers();
    return commitMistake([] { tensorAt(0, DType::x8a).data[4] = std::byte{1}; });
  });
  EXPECT_EQ(child.wait(), testing::killedBy(SIGABRT));
  EXPECT_NE(child.err().find("commitMistake"), std::string::npos) << child.err();
}

}  // namespace
}  // namespace kv
