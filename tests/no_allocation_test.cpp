// The paths that promise to allocate nothing. They have a program of their
// own because counting means replacing the global operator new.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "model.h"
#include "server.h"
#include "support/http_fixture.h"
#include "support/loopback.h"
#include "support/test_allocator.h"

namespace {
// Counts for the whole program, test framework included, so the tests compare a reading before
// with one after. Atomic because operator new may be called from any thread.
std::atomic<size_t> g_news = 0;
}  // namespace

// Out of line, or the compiler pairs the malloc in one with a delete elsewhere.
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++g_news;
  return std::malloc(size);
}
// Forwards to the counting overload, so that each request counts once. The library's array forms
// end up here too.
[[gnu::noinline]] void* operator new(size_t size) { return operator new(size, std::nothrow); }
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
// Both forms of delete must use free, because the memory comes from malloc.
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept { std::free(memory); }

namespace kv {
namespace {

using namespace kv::testing;

TEST(NoAllocationTest, TheInitialisersAllocateNothing) {
  TestAllocator allocator;
  tensor::Tensor weights =
      tensor::Tensor::init(allocator.allocator(), tensor::Shape::init({2000, 2000}),
                           tensor::DType::f32)
          .value();
  // Read after the tensor exists, so that only the initialisers fall between the two readings.
  const size_t before = g_news;
  EXPECT_TRUE(model::initializeEmbedding(weights).ok() && model::initializeLinear(weights).ok());
  EXPECT_EQ(g_news - before, 0u);
  // The one allocation is the tensor's own buffer.
  EXPECT_EQ(allocator.allocations(), 1u);
  weights.deinit();
}

TEST(NoAllocationTest, ServingAllocatesNothing) {
  TestAllocator allocator;
  server::Server server =
      server::Server::init(allocator.allocator(), {"127.0.0.1", 0, {}, 0, 0, 0}).value();
  // The third request announces a chunk of 5 bytes but sends 2 before its end, and the answer is
  // the closing one. The last is no request at all and gets no answer.
  const std::pair<std::string, std::string> exchanges[] = {
      {request("GET /v1/chat/completions"), kChat.whole()},
      {request("POST /health", "Content-Length: 3\r\n") + "abc\r\n", kHealth.whole()},
      {request("POST /health", "Transfer-Encoding: chunked\r\n") + "5\r\nab",
       kHealth.closing().whole()},
      {"garbage\r\n\r\n", ""},
  };
  for (const auto& [sent, answer] : exchanges) {
    const Client client = Client::connect(server.listener.port);
    client.send(sent);
    // Everything is sent and ended first, since serveOne runs on this same thread and nobody could
    // send more while it reads.
    client.endSending();
    const size_t before = g_news;
    server.serveOne({});
    EXPECT_EQ(g_news - before, 0u) << sent;
    EXPECT_EQ(client.read().bytes, answer);
  }
  EXPECT_EQ(allocator.allocations(), 0u);
  server.deinit();
}

}  // namespace
}  // namespace kv
