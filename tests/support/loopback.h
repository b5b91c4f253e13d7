// The client's end of a connection, for tests and benchmarks that talk to a
// server on 127.0.0.1 or over a socket pair.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::testing {

struct Reply {
  enum class End : uint8_t { open, closed, reset, timed_out, refused };

  std::string bytes;
  End end = End::open;
};

class Client {
 public:
  // Far beyond any wait that is meant to happen, so a fault fails and does not hang.
  static constexpr std::chrono::milliseconds kPatience{20'000};

  // Connects to 127.0.0.1:port; if that fails, reads end as `refused`.
  static Client connect(uint16_t port);
  explicit Client(int socket) : socket_(socket) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the peer did not take every byte.
  bool send(std::string_view bytes) const;
  void endSending() const;
  // Whether bytes or the end of the stream come within that time.
  bool readable(std::chrono::milliseconds wait) const;
  // Reads `limit` bytes, or to the end of the stream.
  Reply read(size_t limit = SIZE_MAX, std::chrono::milliseconds patience = kPatience) const;
  void close();
  void closeWithReset();

  int socket() const { return socket_; }

 private:
  int socket_;
};

// One request on a connection of its own, and everything that comes back.
Reply roundTrip(uint16_t port, std::string_view request);

// A loopback port that was free a moment ago.
uint16_t freeLoopbackPort();

// How many connections, of at most `limit`, the port takes while nothing accepts.
size_t connectionsQueued(uint16_t port, size_t limit);

}  // namespace kv::testing
