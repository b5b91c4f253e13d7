// Result<T>: a value or one Error, returned by every fallible operation, and
// TRY, which passes an error up unchanged so the main path reads straight down:
//   auto shape = TRY(parseShape(text));
// Each failure records where it arose and each TRY where it passed through,
// so the process entry can print the road an error took (a "return trace").
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace kv {

// Where an error arose and the frames it was passed up through. Kept per
// thread and bounded, so recording never allocates and never fails.
struct ErrorTrace {
  static constexpr size_t kMaxFrames = 32;
  struct Frame {
    const char* file;
    int line;
  };
  Frame frames[kMaxFrames];
  size_t count;  // frames recorded, may exceed kMaxFrames (extra ones dropped)

  static ErrorTrace& current();
  void start(const char* file, int line) {
    count = 0;
    note(file, line);
  }
  void note(const char* file, int line) {
    if (count < kMaxFrames) frames[count] = Frame{file, line};
    ++count;
  }
};

inline ErrorTrace& ErrorTrace::current() {
  static thread_local ErrorTrace trace{};
  return trace;
}

// A failure on its way into a Result of any type.
struct [[nodiscard]] Failure {
  Error error;
};

// Makes a new failure and starts its trace at the caller's line.
inline Failure fail(Error e, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ErrorTrace::current().start(file, line);
  return Failure{e};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& v) : ok_(true) { new (&value_) T(v); }
  Result(T&& v) : ok_(true) { new (&value_) T(std::move(v)); }
  Result(Failure f) : ok_(false), error_(f.error) {}
  Result(const Result& o) : ok_(o.ok_) {
    if (ok_)
      new (&value_) T(o.value_);
    else
      error_ = o.error_;
  }
  Result(Result&& o) noexcept : ok_(o.ok_) {
    if (ok_)
      new (&value_) T(std::move(o.value_));
    else
      error_ = o.error_;
  }
  Result& operator=(const Result&) = delete;
  ~Result() {
    if (ok_) value_.~T();
  }

  bool ok() const { return ok_; }
  Error error() const { return error_; }
  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T value() && { return std::move(value_); }

 private:
  bool ok_;
  union {
    T value_;
    Error error_;
  };
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() : ok_(true), error_(Error::Unexpected) {}
  Result(Failure f) : ok_(false), error_(f.error) {}

  bool ok() const { return ok_; }
  Error error() const { return error_; }
  void value() const {}

 private:
  bool ok_;
  Error error_;
};

// The error of a failed Result, passed on with this frame added to the trace.
inline Failure propagate(Error e, const char* file, int line) {
  ErrorTrace::current().note(file, line);
  return Failure{e};
}

}  // namespace kv

// Evaluates a Result; on failure returns its error from the enclosing function,
// else yields the value. Uses a statement expression (GCC and Clang).
#define TRY(expr)                                                                                 \
  __extension__({                                                                                 \
    auto kv_try_result_ = (expr);                                                                 \
    if (!kv_try_result_.ok()) return ::kv::propagate(kv_try_result_.error(), __FILE__, __LINE__); \
    std::move(kv_try_result_).value();                                                            \
  })
