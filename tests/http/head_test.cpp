/*
 * Tests the two steps that turn raw bytes into a Request: headLength() finds where the head ends,
 * and parseHead() reads it or refuses it. The accepted heads go through both functions and are
 * compared with a complete Request. The refused ones go to parseHead() alone and must all give the
 * same error. The last test cuts a head at every length to show that headLength() reports nothing
 * too early.
 */
#include "http/head.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kv::http {
namespace {

constexpr Version k10 = Version::http10;
constexpr Version k11 = Version::http11;

TEST(HeadTest, ParsesWhatTheServerNeeds) {
  struct Case {
    std::string_view head;
    // Filled by position: method, target, version, whether the connection stays open, expectation,
    // body framing and content length. Fields left out of a row keep their defaults and are
    // compared as well, so a row also claims that nothing else was set.
    Request want;
  };
  // Without a usable connection header the version decides: 1.1 stays open and 1.0 closes. "close,
  // upgrade" is not the exact word, so the 1.1 default holds. Two equal Content-Length headers are
  // accepted, and the largest length is 2^64 - 1. With several transfer codings it is the last one
  // that must be chunked, here after two gzip entries.
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\n\r\n", {"GET", "/health", k11, true}},
      {"GET /health HTTP/1.0\r\n\r\n", {"GET", "/health", k10, false}},
      {"HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {"HEAD", "/", k10, true}},
      {"PATCH / HTTP/1.1\r\nConnection: close\r\n\r\n", {"PATCH", "/", k11, false}},
      {"GET / HTTP/1.1\r\nconnection:CLOSE\r\n\r\n", {"GET", "/", k11, false}},
      // The last connection header decides, and only the exact word counts.
      {"GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n",
       {"GET", "/", k11, true}},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: Close\r\n\r\n",
       {"GET", "/", k10, false}},
      {"GET / HTTP/1.1\r\nConnection: close, upgrade\r\n\r\n", {"GET", "/", k11, true}},
      // Bare LF line ends, mixed ones, and empty lines before the request line.
      {"DELETE /x HTTP/1.1\nHost: a\n\n", {"DELETE", "/x", k11, true}},
      {"OPTIONS * HTTP/1.1\r\nHost: a\n\r\n", {"OPTIONS", "*", k11, true}},
      {"\r\n\nTRACE / HTTP/1.1\r\n\r\n", {"TRACE", "/", k11, true}},
      // Any token is a method, and keeps its bytes.
      {"get /health HTTP/1.1\r\n\r\n", {"get", "/health", k11, true}},
      {"BREW /pot HTTP/1.1\r\n\r\n", {"BREW", "/pot", k11, true}},
      // The target is raw: everything between the first and the last blank.
      {"GET /health?full=1#x HTTP/1.1\r\n\r\n", {"GET", "/health?full=1#x", k11, true}},
      {"GET /a b HTTP/1.1\r\n\r\n", {"GET", "/a b", k11, true}},
      {"GET http://h/v1/models HTTP/1.1\r\n\r\n", {"GET", "http://h/v1/models", k11, true}},
      {"GET  HTTP/1.1\r\n\r\n", {"GET", "", k11, true}},
      // Bytes of 0x80 and above are no control bytes.
      {"GET /\xC3\xA9 HTTP/1.1\r\nX: \x80\xFF\r\n\r\n", {"GET", "/\xC3\xA9", k11, true}},
      // Expectations: exact "100-continue" only, and one other spoils it.
      {"PUT / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", "/", k11, true, Expectation::continue_100}},
      {"PUT / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n",
       {"PUT", "/", k11, true, Expectation::other}},
      {"PUT / HTTP/1.1\r\nExpect: 100-continue\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", "/", k11, true, Expectation::continue_100}},
      {"PUT / HTTP/1.1\r\nExpect: fast\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", "/", k11, true, Expectation::other}},
      // Body framing; values lose blanks and tabs at both ends.
      {"POST / HTTP/1.1\r\nContent-Length: \t 10 \t\r\n\r\n",
       {"POST", "/", k11, true, Expectation::none, BodyFraming::content_length, 10}},
      {"POST / HTTP/1.1\r\ncontent-length: 7\r\nContent-Length: 7\r\n\r\n",
       {"POST", "/", k11, true, Expectation::none, BodyFraming::content_length, 7}},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
       {"POST", "/", k11, true, Expectation::none, BodyFraming::content_length,
        18446744073709551615u}},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
       {"POST", "/", k11, true, Expectation::none, BodyFraming::chunked}},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: gzip ,chunked\r\n\r\n",
       {"POST", "/", k11, true, Expectation::none, BodyFraming::chunked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    // Empty lines before the request line belong to the head, so the length covers the whole input
    // in these rows too.
    EXPECT_EQ(headLength(c.head), c.head.size());
    const Result<Request> got = parseHead(c.head);
    // Stops the test here, since the next line needs a value to compare.
    ASSERT_TRUE(got.ok());
    EXPECT_TRUE(got.value() == c.want);
  }
}

TEST(HeadTest, RefusesWhatDoesNotParse) {
  // The length is given because a string built from the bare literal would stop at the NUL. It is
  // 21: 7 bytes up to and including the NUL, 10 for "b HTTP/1.1" and 4 for the two line ends.
  const std::string nul_in_target("GET /a\0b HTTP/1.1\r\n\r\n", 21);
  // "GET HTTP/1.1" has a single blank and so no target, unlike the accepted form with two blanks,
  // whose target is empty. The refused length 18446744073709551616 is 2^64, one more than fits.
  // Two different lengths, chunked together with a length, chunked before another coding, and
  // chunked in HTTP/1.0 are refused because they leave the end of the body in doubt. "\001b" is
  // written in octal because a hexadecimal escape would take the b as another digit.
  const std::string heads[] = {
      // Request lines.
      "GET /\r\n\r\n",
      "GET HTTP/1.1\r\n\r\n",
      "GET /\x1b[2J HTTP/1.1\r\n\r\n",
      " / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.2\r\n\r\n",
      "GET / http/1.1\r\n\r\n",
      "GET / HTTP/2\r\n\r\n",
      "G(T / HTTP/1.1\r\n\r\n",
      "GET /\r HTTP/1.1\r\n\r\n",
      "GET /a\tb HTTP/1.1\r\n\r\n",
      nul_in_target,
      "GET / HTTP/1.1\r\r\n\r\n",
      // Header lines.
      "GET / HTTP/1.1\r\nHost\r\n\r\n",
      "GET / HTTP/1.1\r\nHost : a\r\n\r\n",
      "GET / HTTP/1.1\r\n: a\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n  folded\r\n\r\n",
      "GET / HTTP/1.1\r\n\tHost: a\r\n\r\n",
      "GET / HTTP/1.1\r\nX-A\rB: a\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\rb\r\n\r\n",
      "GET / HTTP/1.1\r\nX: a\001b\r\n\r\n",
      // Framing that cannot be trusted.
      "POST / HTTP/1.1\r\nContent-Length: +10\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 1 0\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 10, 10\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
      "POST / HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n",
      "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
      "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
  };
  for (const std::string& head : heads) {
    const Result<Request> got = parseHead(head);
    ASSERT_FALSE(got.ok()) << head;
    // The caller learns only that the head is invalid, not which rule it broke.
    EXPECT_EQ(got.error(), Error::HttpHeadersInvalid) << head;
  }
}

TEST(HeadTest, TheHeadEndsAtItsFirstEmptyLineAndWaitsBeforeIt) {
  // Mixes both kinds of line end: two empty lines in front, a request line ending in a bare LF, a
  // header ending in CRLF, and a bare LF as the empty line that closes the head.
  const std::string_view with_body = "\r\n\r\nPOST / HTTP/1.1\nContent-Length: 4\r\n\nbody";
  // The text has 44 bytes and the head is the first 40. The two leading empty lines must not be
  // taken for its end, and the body must not be counted.
  EXPECT_EQ(headLength(with_body), with_body.size() - 4);
  // Zero means that the head is not complete yet. All prefixes of 0 to 39 bytes must give it,
  // including the one that lacks only the final LF.
  for (size_t n = 0; n < with_body.size() - 4; ++n)
    EXPECT_EQ(headLength(with_body.substr(0, n)), 0u) << n;
}

}  // namespace
}  // namespace kv::http
