// One whole exchange on a connection, with any bytes as the client's side. The
// answer must be nothing or one well-formed response, and the same however the
// bytes are split across reads.
//
// A real socket would join the pieces again, so this program links its own
// forms of the four socket calls that a Connection makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/connection.h"

namespace {

struct Peer {
  std::string_view unsent;
  size_t read_size;
  std::string received;
} g_peer;

}  // namespace

namespace kv::os {

Result<size_t> receiveArrived(int, std::span<char> buffer) {
  check(!buffer.empty());
  const size_t count = g_peer.unsent.copy(buffer.data(), std::min(buffer.size(), g_peer.read_size));
  g_peer.unsent.remove_prefix(count);
  return count;
}

Result<size_t> receive(int socket, std::span<char> buffer, Clock::time_point) {
  return receiveArrived(socket, buffer);
}

Result<void> sendAll(int, std::span<const std::string_view> pieces) {
  for (const std::string_view piece : pieces) g_peer.received += piece;
  return {};
}

void endSending(int) {}

}  // namespace kv::os

namespace {

void checkOneResponse(std::string_view answer, const kv::http::Request& request) {
  if (answer == kv::http::kExpectationFailed) return;
  if (answer.starts_with(kv::http::kContinue)) answer.remove_prefix(kv::http::kContinue.size());
  const std::string tail =
      request.method == "HEAD" ? "content-length: 2\r\n\r\n" : "content-length: 2\r\n\r\nok";
  check(answer == "HTTP/1.1 200 OK\r\n" + tail ||
        answer == "HTTP/1.1 200 OK\r\nconnection: close\r\n" + tail);
}

// The answer, or the name of the error that took its place.
std::string serve(std::string_view sent, size_t read_size) {
  g_peer = Peer{sent, read_size, ""};
  char buffer[kv::http::kHeadBufferSize];
  kv::http::Connection connection(-1, buffer, {});
  const kv::Result<kv::http::Request> request = connection.receiveHead();
  if (!request.ok()) {
    check(g_peer.received.empty());
    return std::string(kv::errorName(request.error()));
  }
  check(connection.respond(request.value(), "ok", {}).ok());
  connection.finish();
  checkOneResponse(g_peer.received, request.value());
  return g_peer.received;
}

}  // namespace

// The first byte is the size of the reads, less one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
  check(serve(sent, size_t{data[0]} + 1) == serve(sent, SIZE_MAX));
  return 0;
}
