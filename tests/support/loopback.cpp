/*
 * Plays the client of a TCP server on 127.0.0.1. A Client owns one descriptor, -1 after a failed
 * connect, and closes it when destroyed; its send and read loop over partial transfers. roundTrip
 * chains connect, send and read, while connectionsQueued holds many Clients open at once to fill a
 * listen queue.
 */
#include "support/loopback.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <list>

#include "os/socket.h"

namespace kv::testing {

namespace {

bool connectToLoopback(int socket, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool ready(int socket, short event, std::chrono::milliseconds wait) {
  pollfd request{socket, event, 0};
  return poll(&request, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace

Client Client::connect(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (connectToLoopback(socket, port)) return Client(socket);
  ::close(socket);
  return Client(-1);
}

bool Client::send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL a peer that has gone could raise SIGPIPE and end the test process.
    const ssize_t count = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return true;
}

void Client::endSending() const { shutdown(socket_, SHUT_WR); }

bool Client::readable(std::chrono::milliseconds wait) const { return ready(socket_, POLLIN, wait); }

Reply Client::read(size_t limit, std::chrono::milliseconds patience) const {
  // poll skips a negative descriptor, so without this check a refused connection would wait out
  // its patience and read as timed_out.
  if (socket_ < 0) return {"", Reply::End::refused};
  std::string bytes;
  while (bytes.size() < limit) {
    if (!readable(patience)) return {bytes, Reply::End::timed_out};
    char chunk[8192];
    const ssize_t count = recv(socket_, chunk, std::min(sizeof chunk, limit - bytes.size()), 0);
    if (count <= 0) return {bytes, count == 0 ? Reply::End::closed : Reply::End::reset};
    bytes.append(chunk, static_cast<size_t>(count));
  }
  return {bytes, Reply::End::open};
}

void Client::close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void Client::closeWithReset() {
  // Linger on with zero seconds makes close drop unsent data and reset the connection.
  const linger at_once{1, 0};
  setsockopt(socket_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close();
}

Reply roundTrip(uint16_t port, std::string_view request) {
  const Client client = Client::connect(port);
  client.send(request);
  return client.read();
}

uint16_t freeLoopbackPort() {
  const os::Listener listener = os::listenOn({{127, 0, 0, 1}}, 0, 1).value();
  os::closeSocket(listener.fd);
  return listener.port;
}

size_t connectionsQueued(uint16_t port, size_t limit) {
  // A list, because a Client can be neither copied nor moved; its entries stay open until the
  // return and keep their places in the queue.
  std::list<Client> clients;
  while (clients.size() < limit) {
    const int socket = clients.emplace_back(::socket(AF_INET, SOCK_STREAM, 0)).socket();
    fcntl(socket, F_SETFL, O_NONBLOCK);
    connectToLoopback(socket, port);
    // The attempt that stalls is not counted: if the third of five never becomes writable, the
    // result is 2.
    if (!ready(socket, POLLOUT, std::chrono::milliseconds(1500))) return clients.size() - 1;
  }
  return limit;
}

}  // namespace kv::testing
