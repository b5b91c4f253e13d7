// One whole exchange on a connection, fed any bytes as the client's side:
// the head is read and parsed, the body (by content length or chunked) read
// and dropped, and the answer written. Besides crashes, it checks that the
// answer is either nothing (a head that could not be received) or exactly one
// well-formed response.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/connection.h"

namespace {

constexpr std::string_view kBody = "{\"ok\":true}";
constexpr kv::http::Header kHeaders[] = {{"content-type", "application/json"}};
constexpr kv::http::RespondOptions kOptions{{}, kHeaders, 200};
constexpr kv::http::Limits kShortLimits{50, 50, 100, 50};

void check(bool ok) {
  if (!ok) std::abort();
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // More than the socket pair can hold before the server reads would block.
  if (size > 65536) return 0;
  kv::http::setLimitsForTesting(&kShortLimits);
  int fds[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  const int server = fds[0];
  const int client = fds[1];
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = send(client, data + sent, size - sent, MSG_NOSIGNAL);
    check(n > 0);
    sent += static_cast<size_t>(n);
  }
  shutdown(client, SHUT_WR);

  char buffer[kv::http::kHeadBufferSize];
  kv::http::Connection connection = kv::http::Connection::init(server, buffer);
  const kv::Result<kv::http::Request> request = connection.receiveHead();
  bool answered = false;
  bool head_request = false;
  if (request.ok()) {
    head_request = request.value().method == kv::http::Method::HEAD;
    answered = connection.respond(request.value(), kBody, kOptions).ok();
  }
  connection.finish();
  close(server);

  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = read(client, chunk, sizeof chunk)) > 0;)
    answer.append(chunk, static_cast<size_t>(n));
  close(client);

  if (!request.ok()) {
    check(answer.empty());
    return 0;
  }
  check(answered);
  std::string_view rest = answer;
  if (startsWith(answer, "HTTP/1.1 100 Continue\r\n\r\n")) rest.remove_prefix(25);
  if (rest == "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n")
    return 0;
  const std::string tail = "content-length: 11\r\ncontent-type: application/json\r\n\r\n" +
                           std::string(head_request ? "" : kBody);
  check(rest == "HTTP/1.1 200 OK\r\n" + tail ||
        rest == "HTTP/1.1 200 OK\r\nconnection: close\r\n" + tail);
  return 0;
}
