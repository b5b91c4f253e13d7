// A loopback TCP client for tests that talk to a server on 127.0.0.1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::testing {

// A connected socket to 127.0.0.1:port, or -1.
int connectLoopback(uint16_t port);

// Sends every byte, stopping quietly at the first failure.
void sendAll(int fd, std::string_view bytes);

// A loopback port that was free a moment ago.
uint16_t freeLoopbackPort();

// One request to 127.0.0.1:port; returns all the bytes of the answer until
// the server closes (waiting at most 10 s), or "" if it could not connect.
std::string httpExchange(uint16_t port, const std::string& request);

}  // namespace kv::testing
