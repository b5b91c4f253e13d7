/*
 * Answers HTTP requests with fixed bodies, one connection at a time on the calling thread.
 * Server::init parses the host and opens the listening socket; listen then loops over serveOne,
 * which accepts a socket, has handleConnection read one request head and answer it, and closes the
 * socket. The route table picks the handler by the start of the target. Failures on a single
 * connection are logged and do not stop the loop.
 */
#include "server.h"

#include "log.h"
#include "os/ipv4.h"

namespace kv::server {

namespace {

// Connections that arrive while another is being served wait in the system's queue; this is the
// length asked for.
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

// Pins the exact byte counts, so an edit to a body fails to compile until its number is updated.
// An escape counts as one byte: the not-found body is 1 + 7 + 1 + 11 + 1 = 21.
static_assert(kChatCompletionBody.size() == 394 && kModelListBody.size() == 141 &&
              kHealthBody.size() == 74 && kCompletionsBody.size() == 36 &&
              kWebSocketBody.size() == 29 && kNotFoundBody.size() == 21);

constexpr http::Header kJsonHeaders[] = {{"content-type", "application/json"}};
constexpr http::RespondOptions kJsonOk{.extra_headers = kJsonHeaders, .status = http::Status::ok};
constexpr http::RespondOptions kNotImplemented{.status = http::Status::not_implemented};
constexpr http::RespondOptions kJsonNotFound{.extra_headers = kJsonHeaders,
                                             .status = http::Status::not_found};

using Handler = Result<void> (Server::*)(http::Connection&, const http::Request&);

struct Route {
  // Compared with the start of the target only, so "/health" also takes "/healthz" and
  // "/health?x=1". A longer prefix that begins with another route's prefix must stand before it in
  // the table.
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

}  // namespace

// The socket is opened last, and listenOn closes its own on failure, so an error leaves nothing
// for the caller to release. On success the Server holds the descriptor until deinit.
Result<Server> Server::init(Allocator allocator, const ServerConfig& config) {
  const Result<ipv4::Address> address = ipv4::parse(config.host);
  if (!address.ok()) {
    logging::err("Failed to parse IP address {s}:{d}: {}", config.host, config.port,
                 address.error());
    return propagate(address.error());
  }
  const Result<os::Listener> listener = os::listenOn(address.value(), config.port, kBacklog);
  if (!listener.ok()) {
    logging::err("Failed to listen on {s}:{d}: {}", config.host, config.port, listener.error());
    return propagate(listener.error());
  }
  return Server{config, allocator, listener.value()};
}

// Has no way out of its loop. Each round gets default limits, while a direct call to serveOne can
// pass others.
void Server::listen() {
  logging::info("Server listening on {s}:{d}", config.host, config.port);
  for (;;) serveOne(http::Limits{});
}

// Returns nothing: errors end here as log lines. Past a successful accept, this method owns the
// socket and closes it whether or not the handling succeeded.
void Server::serveOne(const http::Limits& limits) {
  const Result<int> socket = os::acceptConnection(listener);
  if (!socket.ok()) {
    logging::err("Failed to accept connection: {}", socket.error());
    return;
  }
  const Result<void> handled = handleConnection(socket.value(), limits);
  if (!handled.ok()) logging::err("Failed to handle connection: {}", handled.error());
  os::closeSocket(socket.value());
}

Result<void> Server::handleConnection(int socket, const http::Limits& limits) {
  // Declared before the connection that is given it, so it is destroyed after it.
  char buffer[http::kHeadBufferSize];
  http::Connection connection(socket, buffer, limits);
  const Result<http::Request> request = connection.receiveHead();
  if (!request.ok()) {
    logging::err("Failed to receive HTTP head: {}", request.error());
    // Already logged, so it counts as handled; returning the error would make serveOne log it a
    // second time. No response is sent on this path.
    return {};
  }
  logging::debug("Request: {s} {s}", request.value().method, request.value().target);
  // A failed response returns here and skips finish; serveOne still closes the socket.
  TRY(handleRequest(connection, request.value()));
  connection.finish();
  return {};
}

void Server::deinit() { os::closeSocket(listener.fd); }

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

// Sent without the JSON header, since this body is plain text.
Result<void> Server::handleCompletions(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kCompletionsBody, kNotImplemented);
}

Result<void> Server::handleModels(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kModelListBody, kJsonOk);
}

Result<void> Server::handleHealth(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kHealthBody, kJsonOk);
}

// Responds with status 501 like any other request; no protocol upgrade takes place.
Result<void> Server::handleWebSocket(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kWebSocketBody, kNotImplemented);
}

Result<void> Server::sendNotFound(http::Connection& connection, const http::Request& request) {
  return connection.respond(request, kNotFoundBody, kJsonNotFound);
}

}  // namespace kv::server
