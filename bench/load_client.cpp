// The load behind bench/load: well-formed requests, one per connection, from
// several threads at once, mixed with garbage heads, oversize heads, clients
// that reset right after sending and a few silent clients. Every well-formed
// answer is compared byte for byte with the answer the server must give; the
// server's resident memory is read after the first thousand and at the end.
// Loopback only, and bounded in count and in time.
//
// Usage: bench_load_client --port P --pid PID [--requests N] [--clients C]
//                          [--silent S] [--seconds T]
// Exits 0 when every check held, 1 otherwise, 2 on bad usage.
// bench_load_client --chat-body prints the chat-completion body the server
// must send, for other benches to serve the very same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Compared byte for byte, so layout counts too, down to the blank after the comma on the "object"
// line. The --chat-body option prints these bytes with no line feed added.
constexpr std::string_view kChatBody =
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
constexpr std::string_view kModelsBody =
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
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A wait longer than the server's 10 s head deadline, so a request queued
// behind a silent client is not counted as lost.
constexpr int kAnswerTimeoutMs = 30'000;
// How long a silent client waits to be cut off before it gives up itself.
constexpr int kSilentGiveUpMs = 20'000;
// Only printed beside the longest wait. Whether a silent client passes is decided by
// kSilentGiveUpMs and by its getting no bytes.
constexpr double kHeadDeadlineSeconds = 10.0;
// Silent clients are held on the one connection slot for the deadline, so
// they come one after another, the first within the first thousand requests
// so that its path through the server is warm before memory is first read.
constexpr uint64_t kFirstSilentAfter = 200;
// Counts finished well-formed requests. A run with fewer than this never takes the first reading,
// and go() then fails its memory check.
constexpr uint64_t kRssMark = 1000;

enum class Body { none, full };

struct Exchange {
  const char* name;
  std::string request;
  std::string answer;
};

// The order and the lower case of the header lines are part of the expected bytes: connection,
// then content-length, then content-type.
std::string head(std::string_view status, bool close, size_t length, bool json) {
  std::string text = "HTTP/1.1 ";
  text += status;
  text += "\r\n";
  if (close) text += "connection: close\r\n";
  text += "content-length: " + std::to_string(length) + "\r\n";
  if (json) text += "content-type: application/json\r\n";
  text += "\r\n";
  return text;
}

std::string answer(std::string_view status, bool close, std::string_view body, bool json,
                   Body sent = Body::full) {
  // The length is that of the full body even when none is sent, because an answer to HEAD
  // announces what GET would have carried.
  std::string text = head(status, close, body.size(), json);
  if (sent == Body::full) text += body;
  return text;
}

// Builds the table once for each Run. A slot picks its row by its number modulo the size, and go()
// looks up the row named "GET health" without checking that it was found, so that name must stay.
std::vector<Exchange> wellFormedExchanges() {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string json_post = "Content-Type: application/json\r\n";
  return {
      {"GET chat", "GET /v1/chat/completions HTTP/1.1\r\n" + host + "\r\n",
       answer("200 OK", false, kChatBody, true)},
      {"POST chat, 10-byte body",
       "POST /v1/chat/completions HTTP/1.1\r\n" + host + json_post +
           "Content-Length: 10\r\n\r\n{\"q\":\"hi\"}",
       answer("200 OK", false, kChatBody, true)},
      {"POST chat, chunked body",
       "POST /v1/chat/completions HTTP/1.1\r\n" + host + json_post +
           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       answer("200 OK", false, kChatBody, true)},
      {"POST chat, expect 100-continue",
       "POST /v1/chat/completions HTTP/1.1\r\n" + host + json_post +
           "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n{\"q\":\"hi\"}",
       std::string(kContinue) + answer("200 OK", false, kChatBody, true)},
      {"GET completions", "GET /v1/completions HTTP/1.1\r\n" + host + "\r\n",
       answer("501 Not Implemented", false, kCompletionsBody, false)},
      {"GET models", "GET /v1/models HTTP/1.1\r\n" + host + "\r\n",
       answer("200 OK", false, kModelsBody, true)},
      {"GET models, connection close",
       "GET /v1/models HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       answer("200 OK", true, kModelsBody, true)},
      {"GET health", "GET /health HTTP/1.1\r\n" + host + "\r\n",
       answer("200 OK", false, kHealthBody, true)},
      {"GET health over HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n",
       answer("200 OK", true, kHealthBody, true)},
      {"HEAD health", "HEAD /health HTTP/1.1\r\n" + host + "\r\n",
       answer("200 OK", false, kHealthBody, true, Body::none)},
      {"GET ws", "GET /ws HTTP/1.1\r\n" + host + "\r\n",
       answer("501 Not Implemented", false, kWebSocketBody, false)},
      {"GET unknown target", "GET /nowhere?x=1 HTTP/1.1\r\n" + host + "\r\n",
       answer("404 Not Found", false, kNotFoundBody, true)},
  };
}

// What one slot of the run sends. Out of every hundred connections, seven
// carry bad input; the rest are well-formed requests.
enum class Kind { well_formed, garbage, oversize, reset };

// Depends on the slot number alone, so the mix of a run is the same whichever thread takes a slot.
// A changed case here also changes the 93 in slotsFor().
Kind kindOf(uint64_t index) {
  switch (index % 100) {
    case 17:
    case 53:
      return Kind::garbage;
    case 29:
    case 71:
      return Kind::oversize;
    case 41:
    case 83:
    case 97:
      return Kind::reset;
    default:
      return Kind::well_formed;
  }
}

// Finds how many slots hold exactly the wanted number of well-formed requests. Of 100,000, whole
// hundreds give 1075 * 93 = 99,975 in 107,500 slots. The loop then walks 26 more, one of them
// garbage (17), for the last 25: 107,526 slots in all.
uint64_t slotsFor(uint64_t well_formed) {
  const uint64_t per_hundred = 93;
  uint64_t slots = well_formed / per_hundred * 100;
  uint64_t have = well_formed / per_hundred * per_hundred;
  while (have < well_formed) {
    if (kindOf(slots) == Kind::well_formed) ++have;
    ++slots;
  }
  return slots;
}

// Bytes with no blank, carriage return or line feed: no request line can be
// read from them, whatever the parser.
std::string garbageHead(std::mt19937_64& random) {
  std::string text(16 + random() % 400, '\0');
  for (char& c : text) {
    unsigned char b;
    // Draws again only for the three bytes that could end or split a request line; zero bytes,
    // other control bytes and bytes above 127 stay in.
    do b = static_cast<unsigned char>(random());
    while (b == ' ' || b == '\r' || b == '\n');
    c = static_cast<char>(b);
  }
  return text + "\r\n\r\n";
}

// More than 4096 bytes before the empty line; every other one never ends its
// first line at all.
std::string oversizeHead(std::mt19937_64& random) {
  // From 4100 to 12,099 bytes, so the padding passes 4096 by itself in either form below.
  const size_t pad = 4100 + random() % 8000;
  if (random() % 2) return std::string(pad, 'A') + "\r\n\r\n";
  return "GET /health HTTP/1.1\r\nX-Pad: " + std::string(pad, 'a') + "\r\n\r\n";
}

// Port and pid have no usable default: 0 stands for not given, and parseOptions() refuses it. The
// requests count well-formed ones only; bad input comes on top.
struct Options {
  uint16_t port = 0;
  long pid = 0;
  uint64_t requests = 100'000;
  unsigned clients = 8;
  unsigned silent = 3;
  double seconds = 300;
};

// Both in bytes; 0 stands for a value that was not read.
struct Memory {
  uint64_t vm_rss = 0;
  uint64_t rss_anon = 0;
};

// Reads the status file word by word and takes the number after each of the two keys; units and
// other lines pass by as keys that match nothing. If the process is gone the file does not open
// and both values stay 0, which go() treats as a failure at the end.
Memory readMemory(long pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  uint64_t kib = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kib) memory.vm_rss = kib * 1024;
    if (key == "RssAnon:" && status >> kib) memory.rss_anon = kib * 1024;
  }
  return memory;
}

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connectTo(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends what the peer takes; a peer that has already given up is no error
// for bad input.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, so the loop goes on with the rest. Without
    // MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and end the
    // whole bench.
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class End { closed, reset, timed_out };

// Reads until the peer closes, resets or the time is up.
End readToEnd(int fd, std::string& into, int timeout_ms) {
  into.clear();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[8192];
  for (;;) {
    // The time left is worked out anew on each round against one fixed deadline, so a server that
    // sends a byte now and then cannot stretch the wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return End::timed_out;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return End::timed_out;
    // poll() also wakes on a hang-up or an error, and this call tells them apart: 0 is an orderly
    // close, a negative result other than an interruption is reported as a reset.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return End::closed;
    if (errno == EINTR) continue;
    return End::reset;
  }
}

void resetAndClose(int fd) {
  // With lingering on and a time of zero, close() drops unsent data and sends a reset in place of
  // the usual orderly end. The option must be set before the close.
  const linger abort_on_close{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close(fd);
}

// Makes the start of an answer fit on one line of the report: at most 300 bytes are shown, and a
// byte such as 0x07 becomes \x07.
std::string printable(std::string_view bytes) {
  std::string text;
  for (const unsigned char c : bytes.substr(0, 300)) {
    if (c == '\r')
      text += "\\r";
    else if (c == '\n')
      text += "\\n";
    else if (c < 32 || c > 126)
      text += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      text += static_cast<char>(c);
  }
  return text;
}

// Shared by all client threads, hence the atomics. first_wrong is written under sample_lock;
// after_mark is written by a single thread and read by go() after the joins.
struct Tally {
  std::atomic<uint64_t> well_formed_done{0};
  std::atomic<uint64_t> wrong_bytes{0};
  std::atomic<uint64_t> not_answered{0};  // no connection, or no end in time
  std::atomic<uint64_t> resets_after_answer{0};
  std::atomic<uint64_t> garbage{0};
  std::atomic<uint64_t> oversize{0};
  std::atomic<uint64_t> resets_sent{0};
  std::atomic<uint64_t> bad_input_answered{0};
  std::vector<std::atomic<uint64_t>> wrong_by_exchange;
  std::mutex sample_lock;
  std::string first_wrong;
  Memory after_mark;
  std::atomic<bool> mark_taken{false};
  std::atomic<bool> out_of_time{false};
};

class Run {
 public:
  Run(const Options& options)
      : options_(options), exchanges_(wellFormedExchanges()), slots_(slotsFor(options.requests)) {
    // Atomics can be neither copied nor moved, so the vector cannot grow; it is built at its full
    // size and moved in as a whole.
    tally_.wrong_by_exchange = std::vector<std::atomic<uint64_t>>(exchanges_.size());
  }

  bool go();

 private:
  void client(unsigned number);
  void silentClients();
  void wellFormed(uint64_t slot, std::string& got);
  void badInput(std::string_view bytes, std::atomic<uint64_t>& count, std::string& got);
  void sendAndReset(uint64_t slot);

  const Options options_;
  const std::vector<Exchange> exchanges_;
  const uint64_t slots_;
  // Handing out slots through one counter shares the work: a client held up on a slow connection
  // simply takes fewer.
  std::atomic<uint64_t> next_slot_{0};
  Clock::time_point deadline_;
  Tally tally_;
  std::atomic<unsigned> silent_cut_off_{0};
  std::atomic<unsigned> silent_not_cut_off_{0};
  // Plain numbers, because only the silent thread writes them and go() reads them after joining
  // it.
  double silent_longest_ = 0;
  double silent_total_ = 0;
};

void Run::wellFormed(uint64_t slot, std::string& got) {
  const size_t which = slot % exchanges_.size();
  const Exchange& exchange = exchanges_[which];
  const int fd = connectTo(options_.port);
  End end = End::timed_out;
  if (fd >= 0) {
    // The result is not looked at: whether the request got through shows in the bytes that come
    // back.
    sendAll(fd, exchange.request);
    end = readToEnd(fd, got, kAnswerTimeoutMs);
    close(fd);
  }
  // Must come first: without a connection `got` still holds the answer to an earlier request.
  if (fd < 0 || end == End::timed_out) {
    tally_.not_answered.fetch_add(1);
  } else if (got != exchange.answer) {
    tally_.wrong_bytes.fetch_add(1);
    tally_.wrong_by_exchange[which].fetch_add(1);
    std::lock_guard<std::mutex> hold(tally_.sample_lock);
    // Keeps one sample only, the first to take the lock, so a server that is wrong throughout does
    // not flood the report.
    if (tally_.first_wrong.empty())
      tally_.first_wrong = std::string(exchange.name) + ": got " + std::to_string(got.size()) +
                           " bytes \"" + printable(got) + "\"";
  } else if (end == End::reset) {
    // Reported on its own line but not added to the failures, since every byte of the answer had
    // arrived.
    tally_.resets_after_answer.fetch_add(1);
  }
  // fetch_add gives the old value, so exactly one thread sees 999 + 1 and reads the memory, while
  // other clients may still be at work. Failed requests count as done too, so the mark is still
  // reached when answers are wrong.
  if (tally_.well_formed_done.fetch_add(1) + 1 == kRssMark) {
    tally_.after_mark = readMemory(options_.pid);
    tally_.mark_taken.store(true);
  }
}

// Expects silence: a close or a reset without a byte is a pass. The buffer is lent by the client
// and cleared by readToEnd().
void Run::badInput(std::string_view bytes, std::atomic<uint64_t>& count, std::string& got) {
  count.fetch_add(1);
  const int fd = connectTo(options_.port);
  if (fd < 0) {
    tally_.not_answered.fetch_add(1);
    return;
  }
  sendAll(fd, bytes);
  // Half-closed, so a server that drains what is left sees the end at once.
  shutdown(fd, SHUT_WR);
  const End end = readToEnd(fd, got, kAnswerTimeoutMs);
  close(fd);
  if (end == End::timed_out) tally_.not_answered.fetch_add(1);
  if (!got.empty()) tally_.bad_input_answered.fetch_add(1);
}

void Run::sendAndReset(uint64_t slot) {
  tally_.resets_sent.fetch_add(1);
  const int fd = connectTo(options_.port);
  if (fd < 0) {
    tally_.not_answered.fetch_add(1);
    return;
  }
  sendAll(fd, exchanges_[slot % exchanges_.size()].request);
  // Nothing is read first, so the reset can reach the server while it is still reading the request
  // or writing its answer.
  resetAndClose(fd);
}

void Run::client(unsigned number) {
  // Each client has its own fixed seed, so its series of random bytes repeats from run to run,
  // though the slots they land on depend on timing.
  std::mt19937_64 random(0x6b76'0000u + number);
  std::string got;
  got.reserve(65536);
  for (;;) {
    const uint64_t slot = next_slot_.fetch_add(1);
    if (slot >= slots_) return;
    // Checked after the slot is taken, so that slot is never sent. go() finds the gap by comparing
    // the finished requests with those asked for.
    if (Clock::now() > deadline_) {
      tally_.out_of_time.store(true);
      return;
    }
    switch (kindOf(slot)) {
      case Kind::well_formed:
        wellFormed(slot, got);
        break;
      case Kind::garbage:
        badInput(garbageHead(random), tally_.garbage, got);
        break;
      case Kind::oversize:
        badInput(oversizeHead(random), tally_.oversize, got);
        break;
      case Kind::reset:
        sendAndReset(slot);
        break;
    }
  }
}

void Run::silentClients() {
  std::string got;
  for (unsigned k = 0; k < options_.silent; ++k) {
    // Spreads the silent clients over the run. With 100,000 requests and three of them, they are
    // due after 200, 33,333 and 66,666 finished requests.
    const uint64_t after = k == 0 ? kFirstSilentAfter : options_.requests * k / options_.silent;
    while (tally_.well_formed_done.load() < after) {
      // Gives up once all slots are handed out or the time is up. Otherwise a run of fewer than
      // 200 requests would wait here for ever.
      if (next_slot_.load() >= slots_ || Clock::now() > deadline_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto start = Clock::now();
    const int fd = connectTo(options_.port);
    if (fd < 0) {
      silent_not_cut_off_.fetch_add(1);
      continue;
    }
    const End end = readToEnd(fd, got, kSilentGiveUpMs);
    close(fd);
    // Includes connecting and any wait in the queue behind other clients, so it can exceed the
    // server's deadline even when the server keeps to it.
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    silent_total_ += waited;
    silent_longest_ = std::max(silent_longest_, waited);
    // A reset without bytes counts as cut off just as a close does; only an answer or no end
    // within the wait is a failure.
    if (end == End::timed_out || !got.empty())
      silent_not_cut_off_.fetch_add(1);
    else
      silent_cut_off_.fetch_add(1);
  }
}

bool Run::go() {
  const auto start = Clock::now();
  // Set before any thread is started, as all of them read it without a lock.
  deadline_ = start + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(options_.seconds));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < options_.clients; ++i) threads.emplace_back([this, i] { client(i); });
  std::thread silent([this] { silentClients(); });
  // After these joins no other thread is left, so the plain fields of the tally and the silent
  // times can be read below.
  for (std::thread& thread : threads) thread.join();
  silent.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  // Taken before the last health request, so that one connection plays no part in the comparison.
  const Memory at_end = readMemory(options_.pid);

  // The server must still answer once all of that is over.
  const Exchange& health =
      *std::find_if(exchanges_.begin(), exchanges_.end(),
                    [](const Exchange& e) { return std::string_view(e.name) == "GET health"; });
  std::string got;
  const int fd = connectTo(options_.port);
  bool still_answers = false;
  if (fd >= 0) {
    sendAll(fd, health.request);
    // A reset after the exact bytes still passes here, as it does for the well-formed requests of
    // the run.
    still_answers = readToEnd(fd, got, kAnswerTimeoutMs) != End::timed_out && got == health.answer;
    close(fd);
  }

  const Tally& t = tally_;
  const uint64_t done = t.well_formed_done.load();
  // Requests the time cap kept from being sent count as failures one by one: 99,000 done of
  // 100,000 adds 1,000. The subtraction is guarded because the values are unsigned.
  const uint64_t failures = t.wrong_bytes + t.not_answered + t.bad_input_answered +
                            silent_not_cut_off_ + (still_answers ? 0 : 1) +
                            (done < options_.requests ? options_.requests - done : 0);
  // Silent clients occupy the server while they wait, so their time is taken out of the rates. A
  // run of 60 s with three held for 10 s each is rated over 30 s.
  const double busy = elapsed - silent_total_;
  std::printf("load: %llu well-formed requests, one per connection, from %u clients, with\n",
              static_cast<unsigned long long>(done), options_.clients);
  std::printf(
      "      %llu garbage heads, %llu oversize heads, %llu resets after sending, "
      "%u silent clients\n",
      static_cast<unsigned long long>(t.garbage.load()),
      static_cast<unsigned long long>(t.oversize.load()),
      static_cast<unsigned long long>(t.resets_sent.load()), options_.silent);
  std::printf("time: %.2f s in all, %.2f s of it held by silent clients\n", elapsed, silent_total_);
  std::printf("requests/s: %.0f well-formed, %.0f connections (silent time left out)\n",
              busy > 0 ? done / busy : 0.0,
              busy > 0 ? (done + t.garbage + t.oversize + t.resets_sent) / busy : 0.0);
  std::printf(
      "failures: %llu (wrong bytes %llu, no answer or no close in %d s %llu, bad heads "
      "answered %llu, silent clients not cut off %u, final GET /health %s%s)\n",
      static_cast<unsigned long long>(failures),
      static_cast<unsigned long long>(t.wrong_bytes.load()), kAnswerTimeoutMs / 1000,
      static_cast<unsigned long long>(t.not_answered.load()),
      static_cast<unsigned long long>(t.bad_input_answered.load()), silent_not_cut_off_.load(),
      still_answers ? "ok" : "FAILED", done < options_.requests ? ", stopped by the time cap" : "");
  for (size_t i = 0; i < exchanges_.size(); ++i)
    if (t.wrong_by_exchange[i] > 0)
      std::printf("  wrong bytes for %s: %llu\n", exchanges_[i].name,
                  static_cast<unsigned long long>(t.wrong_by_exchange[i].load()));
  if (!t.first_wrong.empty()) std::printf("  first wrong answer: %s\n", t.first_wrong.c_str());
  if (t.resets_after_answer > 0)
    std::printf("  resets after a whole answer: %llu\n",
                static_cast<unsigned long long>(t.resets_after_answer.load()));
  if (options_.silent > 0)
    std::printf("silent clients: %u cut off by the server, longest wait %.2f s (deadline %.0f s)\n",
                silent_cut_off_.load(), silent_longest_, kHeadDeadlineSeconds);

  bool memory_ok = true;
  if (t.mark_taken) {
    // Both values are made signed before the subtraction, so memory that shrank prints as a
    // negative number and does not wrap round.
    const auto grown = [](uint64_t from, uint64_t to) {
      return static_cast<long long>(to) - static_cast<long long>(from);
    };
    std::printf("VmRSS: %llu bytes after %llu requests, %llu at the end (%+lld)\n",
                static_cast<unsigned long long>(t.after_mark.vm_rss),
                static_cast<unsigned long long>(kRssMark),
                static_cast<unsigned long long>(at_end.vm_rss),
                grown(t.after_mark.vm_rss, at_end.vm_rss));
    std::printf("RssAnon: %llu bytes after %llu requests, %llu at the end (%+lld)\n",
                static_cast<unsigned long long>(t.after_mark.rss_anon),
                static_cast<unsigned long long>(kRssMark),
                static_cast<unsigned long long>(at_end.rss_anon),
                grown(t.after_mark.rss_anon, at_end.rss_anon));
    // Only VmRSS decides; RssAnon is printed for information. A reading of 0 at the end means the
    // server is gone or could not be read, and must not pass as shrunken memory.
    memory_ok = at_end.vm_rss != 0 && at_end.vm_rss <= t.after_mark.vm_rss;
  } else {
    std::printf("VmRSS: not read (fewer than %llu requests)\n",
                static_cast<unsigned long long>(kRssMark));
    memory_ok = false;
  }
  std::printf("check memory did not grow after %llu requests: %s\n",
              static_cast<unsigned long long>(kRssMark), memory_ok ? "ok" : "FAILED");
  std::printf("check every well-formed request got its exact bytes: %s\n",
              failures == 0 ? "ok" : "FAILED");
  return failures == 0 && memory_ok;
}

bool parseOptions(int argc, char** argv, Options& options) {
  // Walks in pairs of flag and value. A lone last word is not looked at here but makes argc even,
  // which the final check refuses.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view word = argv[i];
    const char* value = argv[i + 1];
    if (word == "--port")
      options.port = static_cast<uint16_t>(std::atoi(value));
    else if (word == "--pid")
      options.pid = std::atol(value);
    else if (word == "--requests")
      options.requests = std::strtoull(value, nullptr, 10);
    else if (word == "--clients")
      options.clients = static_cast<unsigned>(std::atoi(value));
    else if (word == "--silent")
      options.silent = static_cast<unsigned>(std::atoi(value));
    else if (word == "--seconds")
      options.seconds = std::atof(value);
    else
      return false;
  }
  // Text that is no number reads as 0, so this also refuses a mistyped port, pid, client count,
  // request count or time. Zero is allowed for --silent.
  return argc % 2 == 1 && options.port != 0 && options.pid > 0 && options.clients > 0 &&
         options.requests > 0 && options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the options are parsed, since it needs neither a port nor a pid and opens no
  // connection.
  if (argc == 2 && std::string_view(argv[1]) == "--chat-body") {
    std::fwrite(kChatBody.data(), 1, kChatBody.size(), stdout);
    return 0;
  }
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_load_client --port P --pid PID [--requests N] [--clients C] "
                 "[--silent S] [--seconds T]\n");
    return 2;
  }
  Run run(options);
  return run.go() ? 0 : 1;
}
