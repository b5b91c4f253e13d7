#include "os/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>

#include "base/scope_guard.h"

namespace kv::os {

namespace {

// Makes a system call, again when a signal interrupts it.
template <class Call>
auto uninterrupted(Call call) {
  auto outcome = call();
  while (outcome < 0 && errno == EINTR) outcome = call();
  return outcome;
}

// Whether a read would return at once, after waiting that long for it.
bool readable(int socket, std::chrono::milliseconds wait) {
  pollfd request{socket, POLLIN, 0};
  return ::poll(&request, 1, static_cast<int>(wait.count())) > 0;
}

// Three calls have a form that saves a system call, and a plain POSIX one.

[[maybe_unused]] int closeOnExec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

int openTcpSocket() {
#if KV_HAVE_SOCK_CLOEXEC
  return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  return closeOnExec(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#endif
}

int acceptSocket(int listener) {
#if KV_HAVE_ACCEPT4
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  return closeOnExec(::accept(listener, nullptr, nullptr));
#endif
}

ssize_t receiveWithoutWaiting(int socket, std::span<char> buffer) {
#if KV_HAVE_MSG_DONTWAIT
  return ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
#else
  if (readable(socket, {})) return ::recv(socket, buffer.data(), buffer.size(), 0);
  errno = EAGAIN;
  return -1;
#endif
}

// A new descriptor takes the lowest free number, so with standard error closed
// a connection would receive the log. The read end of a pipe holds each free
// standard number, and refuses writes just as a closed descriptor does.
Result<void> occupyStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    std::array<int, 2> ends{};
    if (::pipe(ends.data()) != 0) return fail(errorFromErrno(errno));
    ::close(std::max(ends[0], ends[1]));
  }
  return {};
}

}  // namespace

Result<Listener> listenOn(ipv4::Address address, uint16_t port, int backlog) {
  TRY(occupyStandardDescriptors());
  const int fd = openTcpSocket();
  if (fd < 0) return fail(errorFromErrno(errno));
  ScopeGuard close_socket([fd] { closeSocket(fd); });

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr = std::bit_cast<in_addr>(address);
  auto* const generic = reinterpret_cast<sockaddr*>(&local);
  socklen_t length = sizeof local;
  if (::bind(fd, generic, length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, generic, &length) != 0) {
    return fail(errorFromErrno(errno));
  }
  close_socket.dismiss();
  return Listener{fd, std::bit_cast<ipv4::Address>(local.sin_addr), ntohs(local.sin_port)};
}

Result<int> acceptConnection(const Listener& listener) {
  const int socket = uninterrupted([&] { return acceptSocket(listener.fd); });
  if (socket >= 0) return socket;
  // For accept, EPERM means that a firewall rule refused the connection.
  return fail(errno == EPERM ? Error::BlockedByFirewall : errorFromErrno(errno));
}

Result<size_t> receiveArrived(int socket, std::span<char> buffer) {
  const ssize_t count = uninterrupted([&] { return receiveWithoutWaiting(socket, buffer); });
  if (count < 0) return fail(errorFromErrno(errno));
  return static_cast<size_t>(count);
}

Result<size_t> receive(int socket, std::span<char> buffer, Clock::time_point deadline) {
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    // Read first: most requests are there before they are accepted.
    const Result<size_t> count = receiveArrived(socket, buffer);
    if (count.ok() || count.error() != Error::WouldBlock) return count;
    readable(socket, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
  return fail(Error::ConnectionTimedOut);
}

Result<void> sendAll(int socket, std::span<const std::string_view> pieces) {
  std::array<iovec, kMaxSendPieces> vectors;
  for (size_t i = 0; i < pieces.size(); ++i)
    vectors[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};

  std::span<iovec> left = std::span(vectors).first(pieces.size());
  while (!left.empty()) {
    const ssize_t count =
        uninterrupted([&] { return ::writev(socket, left.data(), static_cast<int>(left.size())); });
    if (count < 0) return fail(errorFromErrno(errno));
    auto written = static_cast<size_t>(count);
    for (; !left.empty() && written >= left.front().iov_len; left = left.subspan(1))
      written -= left.front().iov_len;
    if (written > 0) {
      left.front().iov_base = static_cast<char*>(left.front().iov_base) + written;
      left.front().iov_len -= written;
    }
  }
  return {};
}

void endSending(int socket) { ::shutdown(socket, SHUT_WR); }

void closeSocket(int socket) { ::close(socket); }

}  // namespace kv::os
