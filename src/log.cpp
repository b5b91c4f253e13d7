#include "log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "base/checked.h"
#include "base/digits.h"
#include "os/standard_error.h"

namespace kv::logging {

namespace {

constexpr size_t kLineBufferSize = 4096;

// Hands every byte to standard error, again after a short write or a signal.
// False when the system reports any other error.
bool writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::ptrdiff_t taken = os::writeStdErr(bytes);
    if (taken < 0 && errno == EINTR) continue;
    if (taken <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(taken));
  }
  return true;
}

struct StdErrLock {
  std::atomic<std::thread::id> owner{};  // the default id is no thread's
  unsigned hold_count = 0;
  std::mutex inner;
};

StdErrLock& stdErrLock() {
  static StdErrLock lock;
  return lock;
}

// One rendered piece: a few byte runs that count as one piece (a literal run
// joined with the level prefix or the closing line feed, or "error." and a name).
struct Piece {
  std::array<std::string_view, 6> parts;
  size_t count = 0;

  void add(std::string_view s) {
    if (!s.empty()) parts[count++] = s;
  }
  size_t size() const {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += parts[i].size();
    return n;
  }
};

// Walks a format: literal stretches and placeholders, in order.
// visit_literal(std::string_view) and visit_arg(const Arg&, char conversion).
template <class Literal, class Placeholder>
void walkFormat(std::string_view format, std::span<const Arg> args, Literal visit_literal,
                Placeholder visit_arg) {
  size_t next_arg = 0;
  size_t start = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{') continue;
    visit_literal(format.substr(start, i - start));
    const size_t close = format.find('}', i);
    const char conversion = close == i + 1 ? '\0' : format[i + 1];
    visit_arg(args[next_arg++], conversion);
    i = close;
    start = close + 1;
  }
  visit_literal(format.substr(start));
}

void addRendered(Piece& piece, const Arg& arg, char conversion, Digits& scratch) {
  switch (arg.kind) {
    case Arg::Kind::text:
      piece.add(arg.text);
      break;
    case Arg::Kind::uint:
      scratch = Digits(arg.uint, conversion == 'x' ? 16 : 10);
      if (conversion == 'x') piece.add("0x");
      piece.add(scratch.view());
      break;
    case Arg::Kind::error:
      piece.add("error.");
      piece.add(errorName(arg.error));
      break;
  }
}

// The log-line buffer with its piece rule.
class LineBuffer {
 public:
  void put(const Piece& piece) {
    if (failed_) return;
    const size_t n = piece.size();
    if (held_ + n > kLineBufferSize) {
      flush();
      if (failed_) return;
      if (n > kLineBufferSize) {
        for (size_t i = 0; i < piece.count && !failed_; ++i) failed_ = !writeAll(piece.parts[i]);
        return;
      }
    }
    for (size_t i = 0; i < piece.count; ++i) {
      std::copy(piece.parts[i].begin(), piece.parts[i].end(), bytes_.begin() + held_);
      held_ += piece.parts[i].size();
    }
  }
  void flush() {
    if (failed_ || held_ == 0) return;
    failed_ = !writeAll({bytes_.data(), held_});
    held_ = 0;
  }

 private:
  std::array<char, kLineBufferSize> bytes_;
  size_t held_ = 0;
  bool failed_ = false;
};

std::string_view levelText(Level level) {
  switch (level) {
    case Level::err:
      return "error";
    case Level::info:
      return "info";
    case Level::debug:
      return "debug";
  }
  checked::stop("invalid log level");
}

}  // namespace

void lockStdErr() {
  StdErrLock& lock = stdErrLock();
  const std::thread::id self = std::this_thread::get_id();
  if (lock.owner.load() != self) {
    lock.inner.lock();
    lock.owner.store(self);
  }
  ++lock.hold_count;
}

void unlockStdErr() {
  StdErrLock& lock = stdErrLock();
  if (--lock.hold_count == 0) {
    lock.owner.store(std::thread::id());
    lock.inner.unlock();
  }
}

void defaultLog(Level level, std::string_view scope, std::string_view format,
                std::span<const Arg> args) {
  lockStdErr();
  LineBuffer buffer;
  Digits scratch(0);
  // The line's whole format is prefix + format + "\n": the prefix joins the
  // first literal stretch and the line feed the last one.
  Piece literal;
  literal.add(levelText(level));
  if (scope.empty()) {
    literal.add(": ");
  } else {
    literal.add("(");
    literal.add(scope);
    literal.add("): ");
  }
  walkFormat(
      format, args, [&](std::string_view text) { literal.add(text); },
      [&](const Arg& arg, char conversion) {
        buffer.put(literal);
        literal = Piece{};
        Piece rendered;
        addRendered(rendered, arg, conversion, scratch);
        buffer.put(rendered);
      });
  literal.add("\n");
  buffer.put(literal);
  buffer.flush();
  unlockStdErr();
}

void printFormatted(std::string_view format, std::span<const Arg> args) {
  lockStdErr();
  bool failed = false;
  auto write = [&](std::string_view s) {
    if (!failed) failed = !writeAll(s);
  };
  Digits scratch(0);
  walkFormat(format, args, write, [&](const Arg& arg, char conversion) {
    Piece rendered;
    addRendered(rendered, arg, conversion, scratch);
    for (size_t i = 0; i < rendered.count; ++i) write(rendered.parts[i]);
  });
  unlockStdErr();
}

}  // namespace kv::logging
