// Starts the server and sends it well-formed requests, one per connection, from
// several threads, mixed with garbage heads, oversize heads, clients that reset
// right after sending and a few silent ones. Every answer is compared byte for
// byte. Loopback only, and bounded in count and in time. Exits 1 on a failure.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "support/child_process.h"
#include "support/http_fixture.h"
#include "support/loopback.h"

namespace {

using namespace kv::testing;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Taken from the server's own default limits, so the timing checks in staySilent() follow the
// server when that default changes.
constexpr Seconds kHeadLimit = kv::http::Limits{}.head;
// A silent client also waits its turn, and for the system to wake the server.
constexpr Seconds kCutOffSlack{0.5};
// By then every path of the server has run, and its memory must stop growing.
constexpr size_t kWarmAfter = 1000;

struct Options {
  size_t requests = 100'000;
  size_t clients = 8;
  size_t silent = 3;
  size_t seconds = 300;
};

// Gives nothing on bad usage, and main() then prints the usage line and exits with 2. Values go
// through strtoul, so a word that is no number reads as 0: refused for --requests and --clients,
// taken as zero for --silent and --seconds.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  // Each flag maps to the address of its field in the local options, so a new numeric flag needs
  // one field and one row here.
  const std::map<std::string, size_t*> fields = {{"--requests", &options.requests},
                                                 {"--clients", &options.clients},
                                                 {"--silent", &options.silent},
                                                 {"--seconds", &options.seconds}};
  for (int i = 1; i < argc; i += 2) {
    // The last word of the command line cannot be a flag, since its value would be missing.
    if (!fields.contains(argv[i]) || i + 1 == argc) return std::nullopt;
    *fields.at(argv[i]) = std::strtoul(argv[i + 1], nullptr, 10);
  }
  // The second phase in go() starts at kWarmAfter, so a smaller count would leave nothing to
  // compare memory over. Without clients, next_ would never move and a silent client would wait
  // for its turn until the time cap.
  if (options.requests <= kWarmAfter || options.clients == 0) return std::nullopt;
  return options;
}

struct Exchange {
  std::string name;
  std::string request;
  std::string answer;
};

const std::string kPostChat = "POST /v1/chat/completions";
// Requests pick their row by number modulo the 13 rows. 13 and 50 share no factor, so over 650
// numbers the resets in sendRequests() go through every request of this table.
const Exchange kExchanges[] = {
    {"health", request("GET /health"), kHealth.whole()},
    {"health over HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", kHealth.closing().whole()},
    {"health by HEAD", request("HEAD /health"), kHealth.head()},
    {"chat", request("GET /v1/chat/completions"), kChat.whole()},
    {"chat with a body", request(kPostChat, "Content-Length: 2\r\n") + "{}", kChat.whole()},
    {"chat with chunks",
     request(kPostChat, "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n", kChat.whole()},
    {"chat with 100-continue",
     request(kPostChat, "Expect: 100-continue\r\nContent-Length: 2\r\n") + "{}",
     kInterim + kChat.whole()},
    {"chat with a body, closing",
     request(kPostChat, "Connection: close\r\nContent-Length: 2\r\n") + "{}",
     kChat.closing().whole()},
    {"refused expectation", request(kPostChat, "Expect: 100-Continue\r\nContent-Length: 2\r\n"),
     kRefusal},
    {"completions", request("GET /v1/completions"), kCompletions.whole()},
    {"models", request("GET /v1/models"), kModels.whole()},
    {"websocket", request("GET /ws"), kWebSocket.whole()},
    {"unknown target", request("GET /nowhere?x=1"), kNotFound.whole()},
};

// Without a blank, no request line can be read from it.
std::string garbageHead(std::mt19937& random) {
  // From 16 to 415 bytes, each between '!' (33) and 255, which leaves out the blank, the carriage
  // return and the line feed.
  std::string text(16 + random() % 400, '\0');
  for (char& c : text) c = static_cast<char>('!' + random() % (256 - '!'));
  return text + "\r\n\r\n";
}

size_t residentKiB(const ChildProcess& process) {
  const std::string pid = std::to_string(process.pid());
  // execlp() returns only when ps could not be started. The output is then empty, the result is 0,
  // and go() counts that as a failure.
  ChildProcess ps([&] { return execlp("ps", "ps", "-o", "rss=", "-p", pid.c_str(), nullptr); });
  ps.wait();
  return std::strtoul(ps.out().c_str(), nullptr, 10);
}

// Counts by name, from any thread.
class Tally {
 public:
  void add(const std::string& name) {
    const std::lock_guard hold(mutex_);
    ++counts_[name];
  }
  // Takes no lock, and neither does print(): call them once no other thread can add. go() does so
  // after sendUpTo() has joined its clients.
  size_t total() const {
    size_t sum = 0;
    for (const auto& [name, count] : counts_) sum += count;
    return sum;
  }
  void print(const char* title) const {
    std::printf("%s: %zu\n", title, total());
    for (const auto& [name, count] : counts_) std::printf("  %7zu  %s\n", count, name.c_str());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;
};

class Run {
 public:
  explicit Run(const Options& options) : options_(options) {}

  // Whether nothing failed.
  bool go() {
    if (!server_.waitFor("info: Server listening on ")) {
      std::fputs(server_.err().c_str(), stderr);
      return false;
    }
    // Set once the server listens, so its start-up does not use up the time cap, and before any
    // client thread exists to read it.
    deadline_ = Clock::now() + std::chrono::seconds(options_.seconds);
    // One silent client belongs to the warm-up, so that its path has run before memory is first
    // read. With --silent 3, one comes here and two in the second phase.
    sendUpTo(kWarmAfter, std::min<size_t>(options_.silent, 1));
    const size_t warm_kib = residentKiB(server_);
    sendUpTo(options_.requests, options_.silent - std::min<size_t>(options_.silent, 1));
    const size_t final_kib = residentKiB(server_);

    if (Clock::now() > deadline_) failures_.add("run: stopped by the time cap");
    if (!server_.running()) failures_.add("server: no longer running");
    // A final reading of 0 would otherwise pass the next check as memory that did not grow.
    if (final_kib == 0) failures_.add("server: resident memory not read");
    if (final_kib > warm_kib) failures_.add("server: resident memory grew");
    connections_.print("connections");
    std::printf(
        "connections/s: %.0f from %zu clients, the %.1f s held by silent clients left out\n",
        static_cast<double>(connections_.total()) / (elapsed_ - held_).count(), options_.clients,
        held_.count());
    std::printf("longest wait of a silent client: %.2f s (limit %.0f s, and %.1f s of slack)\n",
                longest_silence_.count(), kHeadLimit.count(), kCutOffSlack.count());
    std::printf("resident memory: %zu KiB after %zu requests, %zu KiB at the end\n", warm_kib,
                kWarmAfter, final_kib);
    failures_.print("failures");
    return failures_.total() == 0;
  }

 private:
  // Sends the requests numbered up to `end`, with silent clients spread among them.
  void sendUpTo(size_t end, size_t silent) {
    const Clock::time_point start = Clock::now();
    // Read before the threads start, because they move next_ at once and the due points below are
    // measured from here.
    const size_t first = next_;
    std::vector<std::thread> clients;
    for (size_t i = 0; i < options_.clients; ++i)
      clients.emplace_back([this, end] { sendRequests(end); });
    for (size_t i = 1; i <= silent && Clock::now() < deadline_; ++i) {
      // Splits the range into equal parts. In the warm-up the single client is due at 1000 * 1 / 2
      // = 500; with the defaults the other two are due at 34,000 and 67,000.
      const size_t due = first + (end - first) * i / (silent + 1);
      while (next_ < due && Clock::now() < deadline_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Runs on the calling thread, one client after another, so held_ and longest_silence_ need
      // no lock.
      staySilent();
    }
    for (std::thread& client : clients) client.join();
    // Each client takes one number past the end before it stops, so eight of them can leave next_
    // at 1008 after the warm-up. Without this line the second phase would skip those numbers.
    next_ = end;
    elapsed_ += Clock::now() - start;
  }

  void sendRequests(size_t end) {
    std::mt19937 random(static_cast<unsigned>(next_));
    // The clock is asked first, so no number is taken once the time is up.
    for (size_t number = 0; Clock::now() < deadline_ && (number = next_++) < end;) {
      const Exchange& exchange = kExchanges[number % std::size(kExchanges)];
      // Bad input comes on top of the well-formed request of the same number. The default 100,000
      // requests bring 2,000 connections of each of the three kinds.
      if (number % 50 == 10) sendBadHead("garbage head", garbageHead(random));
      if (number % 50 == 20) sendBadHead("oversize head", paddedHead(4097 + random() % 8000));
      if (number % 50 == 30) sendAndReset(exchange.request);
      sendWellFormed(exchange);
    }
  }

  // Counts the connection; false, with a failure counted, when it never ended.
  bool ended(const std::string& name, const Reply& reply) {
    connections_.add(name);
    if (reply.end == Reply::End::refused) failures_.add(name + ": could not connect");
    if (reply.end == Reply::End::timed_out) failures_.add(name + ": not closed in time");
    return reply.end == Reply::End::closed || reply.end == Reply::End::reset;
  }

  void sendWellFormed(const Exchange& exchange) {
    const Reply reply = roundTrip(port_, exchange.request);
    if (!ended(exchange.name, reply)) return;
    // Bytes are compared before the reset is looked at, so a reset is named as such only when the
    // whole right answer had arrived.
    if (reply.bytes != exchange.answer) {
      failures_.add(exchange.name + (reply.bytes.empty() ? ": no answer" : ": wrong bytes"));
    } else if (reply.end == Reply::End::reset) {
      failures_.add(exchange.name + ": reset after the answer");
    }
  }

  void sendBadHead(const std::string& name, const std::string& head) {
    const Reply reply = roundTrip(port_, head);
    // A bad head may end in a close or a reset, but not one byte may come back.
    if (ended(name, reply) && !reply.bytes.empty()) failures_.add(name + ": answered");
  }

  void sendAndReset(const std::string& bytes) {
    connections_.add("reset after sending");
    Client client = Client::connect(port_);
    if (!client.send(bytes)) failures_.add("reset after sending: could not send");
    client.closeWithReset();
  }

  void staySilent() {
    const Clock::time_point start = Clock::now();
    // An empty head is a client that connects and sends nothing, held to the same rule: no answer,
    // and an end in time.
    sendBadHead("silent client", "");
    const Seconds waited = Clock::now() - start;
    // Summed so that go() can take it out of the elapsed time before it works out connections per
    // second.
    held_ += waited;
    longest_silence_ = std::max(longest_silence_, waited);
    if (waited < kHeadLimit) failures_.add("silent client: cut off early");
    if (waited > kHeadLimit + kCutOffSlack) failures_.add("silent client: cut off late");
  }

  const Options options_;
  // Must stay above server_: members are initialised in the order of their declaration, and the
  // server's command line needs the port.
  const uint16_t port_ = freeLoopbackPort();
  ChildProcess server_ = startProgram({"--port", std::to_string(port_)});
  Clock::time_point deadline_;
  std::atomic<size_t> next_ = 0;  // the number of the next well-formed request
  Tally connections_;
  Tally failures_;
  Seconds elapsed_{};
  Seconds held_{};
  Seconds longest_silence_{};
};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: bench/load [--requests N] [--clients C] [--silent S] [--seconds T]   (N "
                 "above %zu)\n",
                 kWarmAfter);
    return 2;
  }
  return Run(*options).go() ? 0 : 1;
}
