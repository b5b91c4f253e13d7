// Result<T>: a value or one Error, returned by every fallible operation, and
// TRY, which passes an error up unchanged so the main path reads straight down:
//   auto shape = TRY(parseShape(text));
// Asking a Result for the side it does not hold stops the process.
#pragma once

#include <utility>
#include <variant>

#include "base/checked.h"
#include "base/error.h"
#include "base/error_trace.h"

namespace kv {

// A failure on its way into a Result of any type.
struct [[nodiscard]] Failure {
  Error error;
};

// A new failure, whose trace starts at the caller's line.
inline Failure fail(Error error, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  error_trace::start(file, line);
  return Failure{error};
}

// The error of a failed Result, passed on with the caller's line in its trace.
inline Failure propagate(Error error, const char* file = __builtin_FILE(),
                         int line = __builtin_LINE()) {
  error_trace::note(file, line);
  return Failure{error};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : outcome_(std::move(value)) {}
  Result(Failure failure) : outcome_(failure) {}

  bool ok() const { return std::holds_alternative<T>(outcome_); }
  Error error() const {
    if (ok()) checked::stop("error() of a successful Result");
    return std::get<Failure>(outcome_).error;
  }
  T& value() & { return valueIn(outcome_); }
  const T& value() const& { return valueIn(outcome_); }
  T value() && { return std::move(valueIn(outcome_)); }

 private:
  static auto& valueIn(auto& outcome) {
    auto* value = std::get_if<T>(&outcome);
    if (value == nullptr) checked::stop("value() of a failed Result");
    return *value;
  }

  std::variant<T, Failure> outcome_;
};

template <>
class [[nodiscard]] Result<void> : public Result<std::monostate> {
 public:
  Result() : Result<std::monostate>(std::monostate{}) {}
  Result(Failure failure) : Result<std::monostate>(failure) {}

  void value() const { Result<std::monostate>::value(); }
};

}  // namespace kv

// Evaluates a Result; on failure returns its error from the enclosing function,
// else yields the value. Uses a statement expression (GCC and Clang).
#define TRY(expr)                                                           \
  __extension__({                                                           \
    auto kv_try_result = (expr);                                            \
    if (!kv_try_result.ok()) return ::kv::propagate(kv_try_result.error()); \
    std::move(kv_try_result).value();                                       \
  })
