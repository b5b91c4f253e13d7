#include "server.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/scope_guard.h"
#include "log.h"
#include "os/ipv4.h"

namespace kv::server {

namespace {

constexpr int kBacklog = 128;

constexpr std::string_view kChatCompletionBody =
    "{\n"
    "  \"id\": \"chatcmpl-123\",\n"
    "  \"object\": \"chat.completion\", \n"
    "  \"created\": 1677652288,\n"
    "  \"model\": \"korvane-v3\",\n"
    "  \"choices\": [{\n"
    "    \"index\": 0,\n"
    "    \"message\": {\n"
    "      \"role\": \"assistant\",\n"
    "      \"content\": \"Hello! This is a placeholder response from Korvane V3.\"\n"
    "    },\n"
    "    \"finish_reason\": \"stop\"\n"
    "  }],\n"
    "  \"usage\": {\n"
    "    \"prompt_tokens\": 10,\n"
    "    \"completion_tokens\": 15,\n"
    "    \"total_tokens\": 25\n"
    "  }\n"
    "}";

constexpr std::string_view kModelListBody =
    "{\n"
    "  \"object\": \"list\",\n"
    "  \"data\": [{\n"
    "    \"id\": \"korvane-v3\",\n"
    "    \"object\": \"model\",\n"
    "    \"created\": 1677652288,\n"
    "    \"owned_by\": \"korvane\"\n"
    "  }]\n"
    "}";

constexpr std::string_view kHealthBody =
    "{\n"
    "  \"status\": \"healthy\",\n"
    "  \"timestamp\": 1677652288,\n"
    "  \"version\": \"0.1.0\"\n"
    "}";

constexpr std::string_view kCompletionsBody = "Text completions not yet implemented";
constexpr std::string_view kWebSocketBody = "WebSocket not yet implemented";
constexpr std::string_view kNotFoundBody = "{\"error\":\"Not Found\"}";

static_assert(kChatCompletionBody.size() == 394 && kModelListBody.size() == 141 &&
              kHealthBody.size() == 74 && kCompletionsBody.size() == 36 &&
              kWebSocketBody.size() == 29 && kNotFoundBody.size() == 21);

constexpr http::Header kJsonHeaders[] = {{"content-type", "application/json"}};
constexpr http::RespondOptions kJsonOk{{}, kJsonHeaders, 200};
constexpr http::RespondOptions kNotImplemented{{}, {}, 501};
constexpr http::RespondOptions kJsonNotFound{{}, kJsonHeaders, 404};

using Handler = Result<void> (Server::*)(http::Connection&, const http::Request&);

struct Route {
  std::string_view prefix;
  Handler handler;
};

// Tried in order; the first prefix of the raw target wins.
constexpr Route kRoutes[] = {
    {"/v1/chat/completions", &Server::handleChatCompletions},
    {"/v1/completions", &Server::handleCompletions},
    {"/v1/models", &Server::handleModels},
    {"/health", &Server::handleHealth},
    {"/ws", &Server::handleWebSocket},
};

sockaddr_in socketAddress(const ipv4::Address& address, uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  const auto& p = address.parts;
  socket_address.sin_addr.s_addr =
      htonl(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
            static_cast<uint32_t>(p[2]) << 8 | p[3]);
  return socket_address;
}

Result<Listener> listenOn(const sockaddr_in& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return fail(errorFromErrno(errno));
  ScopeGuard close_socket([fd] { ::close(fd); });
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(errorFromErrno(errno));
  if (::listen(fd, kBacklog) != 0) return fail(errorFromErrno(errno));
  Listener listener{fd, {}};
  socklen_t length = sizeof listener.address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&listener.address), &length) != 0)
    return fail(errorFromErrno(errno));
  close_socket.dismiss();
  return listener;
}

// For accept, EPERM means a firewall rule refused the connection.
Error acceptError(int errno_value) {
  return errno_value == EPERM ? Error::BlockedByFirewall : errorFromErrno(errno_value);
}

}  // namespace

Result<Server> Server::init(Allocator allocator, const ServerConfig& config) {
  const Result<ipv4::Address> address = ipv4::parse(config.host);
  if (!address.ok()) {
    logging::err("Failed to parse IP address {s}:{d}: {}", config.host, config.port,
                 address.error());
    return propagate(address.error(), __FILE__, __LINE__);
  }
  const Result<Listener> listener = listenOn(socketAddress(address.value(), config.port));
  if (!listener.ok()) {
    logging::err("Failed to listen on {s}:{d}: {}", config.host, config.port, listener.error());
    return propagate(listener.error(), __FILE__, __LINE__);
  }
  return Server{config, allocator, listener.value()};
}

void Server::listen() {
  logging::info("Server listening on {s}:{d}", config.host, config.port);
  for (;;) serveOne();
}

void Server::serveOne() {
  int socket;
  do {
    socket = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    logging::err("Failed to accept connection: {}", acceptError(errno));
    return;
  }
  const Result<void> handled = handleConnection(socket);
  if (!handled.ok()) logging::err("Failed to handle connection: {}", handled.error());
  ::close(socket);
}

Result<void> Server::handleConnection(int socket) {
  char buffer[http::kHeadBufferSize];
  http::Connection connection = http::Connection::init(socket, buffer);
  const Result<http::Request> request = connection.receiveHead();
  if (!request.ok()) {
    logging::err("Failed to receive HTTP head: {}", request.error());
    connection.finish();
    return {};
  }
  logging::debug("Request: {s} {s}", request.value().method_token, request.value().target);
  const Result<void> answered = handleRequest(connection, request.value());
  connection.finish();
  return answered;
}

void Server::deinit() { ::close(listener.fd); }

Result<void> Server::handleRequest(http::Connection& connection, const http::Request& request) {
  for (const Route& route : kRoutes)
    if (request.target.starts_with(route.prefix))
      return (this->*route.handler)(connection, request);
  return sendNotFound(connection, request);
}

Result<void> Server::handleChatCompletions(http::Connection& connection,
                                           const http::Request& request) {
  return connection.respond(request, kChatCompletionBody, kJsonOk);
}

Result<void> Server::handleCompletions(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kCompletionsBody, kNotImplemented);
}

Result<void> Server::handleModels(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kModelListBody, kJsonOk);
}

Result<void> Server::handleHealth(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kHealthBody, kJsonOk);
}

Result<void> Server::handleWebSocket(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kWebSocketBody, kNotImplemented);
}

Result<void> Server::sendNotFound(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kNotFoundBody, kJsonNotFound);
}

}  // namespace kv::server
