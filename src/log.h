// Standard-error output: every byte the program shows goes out through here.
//
// Two ways of writing, both under one process-wide recursive lock:
//  - a log line (err, info, debug): level text, scope prefix, the formatted
//    message and a line feed, gathered in a 4096-byte buffer so a line of up to
//    4096 bytes leaves in one write;
//  - a direct print: the format with its arguments, one write per literal
//    stretch and per rendered argument, unbuffered.
// Neither allocates nor reports a failure: a failed write drops the rest of
// that line or print. Formats are checked against their arguments at compile
// time. Placeholders: {s} text, {d} and {} unsigned integers, {} error values
// (rendered "error." and the name), {x} an unsigned integer in hexadecimal
// (diagnostic reports only).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace kv::logging {

enum class Level : uint8_t { err, info, debug };

struct Arg {
  enum class Kind : uint8_t { text, uint, error };
  Kind kind;
  std::string_view text;
  uint64_t uint;
  Error error;
};

namespace detail {

template <class T>
constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;
template <class T>
constexpr bool kIsUint = std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool>;

template <class T>
constexpr Arg::Kind kindOf() {
  static_assert(kIsText<T> || kIsUint<T> || std::is_same_v<T, Error>,
                "a log argument is text, an unsigned integer or an Error");
  if constexpr (kIsText<T>)
    return Arg::Kind::text;
  else if constexpr (std::is_same_v<T, Error>)
    return Arg::Kind::error;
  else
    return Arg::Kind::uint;
}

template <class T>
Arg toArg(const T& v) {
  if constexpr (kIsText<T>)
    return Arg{Arg::Kind::text, std::string_view(v), 0, Error::Unexpected};
  else if constexpr (std::is_same_v<T, Error>)
    return Arg{Arg::Kind::error, {}, 0, v};
  else
    return Arg{Arg::Kind::uint, {}, static_cast<uint64_t>(v), Error::Unexpected};
}

// Calls to this non-constexpr function inside a consteval constructor turn a
// bad format into a compile error that names the problem.
[[noreturn]] void formatDoesNotMatchItsArguments();

}  // namespace detail

// A format text checked at compile time against the argument types.
template <class... A>
struct FormatString {
  std::string_view text;

  consteval FormatString(const char* s) : text(s) {
    const std::array<Arg::Kind, sizeof...(A)> kinds{detail::kindOf<A>()...};
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '}') detail::formatDoesNotMatchItsArguments();
      if (text[i] != '{') continue;
      if (i + 1 >= text.size() || next >= sizeof...(A)) detail::formatDoesNotMatchItsArguments();
      const Arg::Kind kind = kinds[next++];
      if (text[i + 1] == '}') {
        if (kind == Arg::Kind::text) detail::formatDoesNotMatchItsArguments();
        i += 1;
      } else if (i + 2 < text.size() && text[i + 2] == '}') {
        const char conversion = text[i + 1];
        const bool fits = (conversion == 's' && kind == Arg::Kind::text) ||
                          ((conversion == 'd' || conversion == 'x') && kind == Arg::Kind::uint);
        if (!fits) detail::formatDoesNotMatchItsArguments();
        i += 2;
      } else {
        detail::formatDoesNotMatchItsArguments();
      }
    }
    if (next != sizeof...(A)) detail::formatDoesNotMatchItsArguments();
  }
};

template <class... A>
using Format = FormatString<std::type_identity_t<A>...>;

// The handler behind err, info and debug. An empty scope is the default one
// (prefix ": "); a named scope writes "level(scope): ".
void defaultLog(Level level, std::string_view scope, std::string_view format,
                std::span<const Arg> args);

// The direct print behind print().
void printFormatted(std::string_view format, std::span<const Arg> args);

template <class... A>
void err(Format<A...> format, const A&... args) {
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  defaultLog(Level::err, {}, format.text, a);
}

template <class... A>
void info(Format<A...> format, const A&... args) {
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  defaultLog(Level::info, {}, format.text, a);
}

template <class... A>
void debug(Format<A...> format, const A&... args) {
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  defaultLog(Level::debug, {}, format.text, a);
}

// A log line of a named scope, used only by the allocator's own reports.
template <class... A>
void scoped(Level level, std::string_view scope, Format<A...> format, const A&... args) {
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  defaultLog(level, scope, format.text, a);
}

template <class... A>
void print(Format<A...> format, const A&... args) {
  const std::array<Arg, sizeof...(A)> a{detail::toArg(args)...};
  printFormatted(format.text, a);
}

// The process-wide recursive standard-error lock. The thread that holds it may
// take it again (a fatal report raised while a line is being written).
void lockStdErr();
void unlockStdErr();

}  // namespace kv::logging
