// The HTTP API server: a listening IPv4 socket and a loop that serves one
// connection at a time, one request per connection, with fixed answers routed
// by the raw target's prefix.
//
// The Server owns its listening socket; each accepted socket belongs to the
// loop iteration that accepted it. The host text is borrowed and must outlive
// the Server. The model copy is carried for the handlers to come and is
// neither read nor released here.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/allocator.h"
#include "base/result.h"
#include "http/connection.h"
#include "model.h"
#include "os/socket.h"

namespace kv::server {

struct ServerConfig {
  std::string_view host;
  uint16_t port;
  model::Model model;
  uint32_t setting_a;  // nothing reads these three yet
  uint32_t setting_b;
  uint64_t setting_c;
};

struct Server {
  ServerConfig config;
  Allocator allocator;  // kept for later use; serving allocates nothing
  os::Listener listener;

  // Parses the host as a strict dotted-quad address, then binds and listens
  // (backlog 128, no socket option). Each failure is logged with the host and
  // port and returned; nothing is left open.
  static Result<Server> init(Allocator allocator, const ServerConfig& config);

  // Logs the listening line, then serves connections for ever.
  [[noreturn]] void listen();

  // One turn of the loop: accept a connection, handle it, close it. Failures
  // are logged and end only this turn.
  void serveOne(const http::Limits& limits);

  // Receives one request head on an accepted socket and answers it. A head
  // that cannot be received is logged here and is not an error; the error
  // returned is the response write's. The caller closes the socket.
  Result<void> handleConnection(int socket, const http::Limits& limits);

  // Closes the listening socket; the model copy and the allocator stay.
  void deinit();

  // Routes by the target's byte prefix; the method is never looked at.
  Result<void> handleRequest(http::Connection& connection, const http::Request& request);

  Result<void> handleChatCompletions(http::Connection& connection, const http::Request& request);
  Result<void> handleCompletions(http::Connection& connection, const http::Request& request);
  Result<void> handleModels(http::Connection& connection, const http::Request& request);
  Result<void> handleHealth(http::Connection& connection, const http::Request& request);
  Result<void> handleWebSocket(http::Connection& connection, const http::Request& request);
  Result<void> sendNotFound(http::Connection& connection, const http::Request& request);
};

}  // namespace kv::server
