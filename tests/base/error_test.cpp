/*
 * Checks the two mappings around Error: from a value to its name, and from an errno number to a
 * value. One test walks the whole KV_ERRORS list for the form and uniqueness of the names, while
 * the other two pin chosen pairs.
 */
#include "base/error.h"

#include <cerrno>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kv {
namespace {

// KV_ERRORS applies this macro to each of its entries, so the array follows the list and a new
// error is tested without an edit here.
#define KV_ERROR_VALUE(name) Error::name,
constexpr Error kAllErrors[] = {KV_ERRORS(KV_ERROR_VALUE)};

TEST(ErrorTest, EveryValueHasOneDistinctIdentifierName) {
  std::set<std::string_view> seen;
  for (const Error e : kAllErrors) {
    const std::string_view name = errorName(e);
    ASSERT_FALSE(name.empty());
    // The cast is needed because isalnum and isupper are undefined for negative values other than
    // EOF, and a plain char may be negative.
    for (const char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(name[0]))) << name;
    EXPECT_TRUE(seen.insert(name).second) << "duplicate name " << name;
  }
}

TEST(ErrorTest, NamesOperatorsSee) {
  // Written out by hand, since the test over the whole list would accept a renamed error.
  const std::pair<Error, std::string_view> cases[] = {
      {Error::AddressInUse, "AddressInUse"},
      {Error::BrokenPipe, "BrokenPipe"},
      {Error::OutOfMemory, "OutOfMemory"},
      {Error::InvalidCharacter, "InvalidCharacter"},
      {Error::HttpConnectionClosing, "HttpConnectionClosing"},
      {Error::UnsupportedOperation, "UnsupportedOperation"},
      {Error::InvalidTensorShape, "InvalidTensorShape"},
      {Error::InvalidDimension, "InvalidDimension"},
  };
  for (const auto& [error, name] : cases) EXPECT_EQ(errorName(error), name);
}

TEST(ErrorTest, SystemErrorNumbersMapToTheirNames) {
  // EMFILE is the descriptor limit of one process and ENFILE that of the whole system, a pair that
  // is easily swapped.
  const std::pair<int, Error> cases[] = {
      {EADDRINUSE, Error::AddressInUse},
      {EADDRNOTAVAIL, Error::AddressNotAvailable},
      {EACCES, Error::AccessDenied},
      {EMFILE, Error::ProcessFdQuotaExceeded},
      {ENFILE, Error::SystemFdQuotaExceeded},
      {ENOBUFS, Error::SystemResources},
      {ECONNABORTED, Error::ConnectionAborted},
      {EPROTO, Error::ProtocolFailure},
      {EPIPE, Error::BrokenPipe},
      {ECONNRESET, Error::ConnectionResetByPeer},
      {ETIMEDOUT, Error::ConnectionTimedOut},
      {EDOM, Error::Unexpected},
  };
  for (const auto& [number, error] : cases) EXPECT_EQ(errorFromErrno(number), error) << number;
}

}  // namespace
}  // namespace kv
