// TCP sockets: listening, accepting, reading under a deadline and writing.
// A socket is a blocking, close-on-exec descriptor that its caller closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"
#include "os/ipv4.h"

namespace kv::os {

using Clock = std::chrono::steady_clock;

struct Listener {
  int fd;
  // As the system reports them after binding.
  ipv4::Address address;
  uint16_t port;
};

// Binds and listens, with no socket option set. From here on no socket can
// take the number of a standard descriptor that was closed at start.
Result<Listener> listenOn(ipv4::Address address, uint16_t port, int backlog);

// Waits for the next connection.
Result<int> acceptConnection(const Listener& listener);

// One read of what has already arrived, or WouldBlock; 0 at the stream's end.
Result<size_t> receiveArrived(int socket, std::span<char> buffer);

// The same, but waits for bytes. ConnectionTimedOut from the deadline on, even
// with bytes at hand, so a peer that never pauses cannot outlast it.
Result<size_t> receive(int socket, std::span<char> buffer, Clock::time_point deadline);

inline constexpr size_t kMaxSendPieces = 128;

// One gathered write, resumed until every byte is out. Nothing is copied.
Result<void> sendAll(int socket, std::span<const std::string_view> pieces);

// The half-close: the peer sees the end of the stream and may go on sending.
void endSending(int socket);

void closeSocket(int socket);

}  // namespace kv::os
