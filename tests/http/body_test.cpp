/*
 * Checks where BodyReader finds the end of a request body, for bodies with no framing, a declared
 * length or chunks. Each test builds a Request with framed() and hands it, with the raw bytes, to
 * expectOutcome(), which feeds a fresh reader twice and compares its final state and the bytes it
 * took. The tables sort bodies into those that end, those that need more bytes and those that
 * break the grammar.
 */
#include "http/body.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace kv::http {
namespace {

// A reader that is neither ended nor malformed counts as unfinished.
enum class Outcome { ended, unfinished, malformed };

// Feeds the bytes whole and byte by byte; a body that ends has bytes behind it.
void expectOutcome(const Request& request, const std::string& body, Outcome want) {
  SCOPED_TRACE(body);
  // The five extra bytes stand for the next request on the same connection. The reader must leave
  // them alone, which the count of taken bytes below proves.
  const std::string bytes = want == Outcome::ended ? body + "GET /" : body;
  // Feeding single bytes puts a break at every position, so state that is lost between two calls
  // shows up. It also keeps calling feed() after the end, where it must take nothing more.
  for (const size_t step : {bytes.size(), size_t{1}}) {
    BodyReader reader(request);
    size_t taken = 0;
    for (size_t at = 0; at < bytes.size(); at += step)
      taken += reader.feed(std::string_view(bytes).substr(at, step));
    EXPECT_EQ(reader.ended(), want == Outcome::ended);
    EXPECT_EQ(reader.malformed(), want == Outcome::malformed);
    // How much a malformed body consumes is left open, so the count is checked for the other two
    // outcomes only.
    EXPECT_TRUE(want == Outcome::malformed || taken == body.size()) << taken;
  }
}

Request framed(BodyFraming framing, uint64_t content_length = 0) {
  Request request;
  request.framing = framing;
  request.content_length = content_length;
  return request;
}

TEST(BodyReaderTest, ADeclaredLengthEndsAfterThatManyBytes) {
  expectOutcome(framed(BodyFraming::none), "", Outcome::ended);
  expectOutcome(framed(BodyFraming::content_length, 0), "", Outcome::ended);
  // These five bytes look like a last chunk, but under a declared length they are plain data: a
  // length of 5 ends there and a length of 6 still waits for one byte.
  expectOutcome(framed(BodyFraming::content_length, 5), "0\r\n\r\n", Outcome::ended);
  expectOutcome(framed(BodyFraming::content_length, 6), "0\r\n\r\n", Outcome::unfinished);
}

TEST(BodyReaderTest, ChunksEndAtTheEmptyLineAfterTheLastOne) {
  // Sizes are hexadecimal in either case, so "aF" is 175 and "fB" is 251, and leading zeros do not
  // count as overflow. The 251 line feeds show that chunk data is not searched for line ends.
  const std::string bodies[] = {
      "5\r\nhello\r\n0\r\n\r\n",
      "A\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n",
      "aF\r\n" + std::string(0xAF, 'x') + "\r\nfB\r\n" + std::string(0xFB, '\n') + "\r\n0\r\n\r\n",
      "0000000000000000000003\r\nabc\r\n0\r\n\r\n",
      "5;name=value; other\r\nhello\r\n00 ; x\r\n\r\n",
      "1 \t; a = b ;c ;d=\"; \\\" \xFF\" ;e=\"\";f;g=h\r\nx\r\n0;q=\"\"\r\n\r\n",
      "0\r\nExpires: never\r\nX:\r\n\r\n",
  };
  for (const std::string& body : bodies)
    expectOutcome(framed(BodyFraming::chunked), body, Outcome::ended);
  // Sixteen f digits are the largest 64-bit size, so that chunk is valid and simply waits for more
  // data.
  for (const char* body : {"5\r\nhel", "0\r\nTrailer: x\r\n", "ffffffffffffffff\r\nab"})
    expectOutcome(framed(BodyFraming::chunked), body, Outcome::unfinished);
}

TEST(BodyReaderTest, AnythingOutsideTheChunkGrammarIsMalformed) {
  // The 17-digit size is 2^64, one more than fits. In "2\r\nA\r\n0" the chunk takes "A" and the CR
  // as its two bytes, so the LF stands where the closing CR has to be.
  const char* const bodies[] = {
      // Sizes, and what may follow them.
      "\r\n",
      "G\r\n",
      ";x\r\n",
      "10000000000000000\r\n",
      "5\rX",
      "2 junk\r\n",
      "2 \r\n",
      "2;\r\n",
      "2;a b\r\n",
      "2;a=\r\n",
      "2;a=\"open\r\n",
      "2;a=\"x\"y\r\n",
      // Data longer or shorter than its size.
      "5\r\nhelloX\r\n",
      "5\r\nhello\rX",
      "2\r\nA\r\n0\r\n\r\n",
      // A bare LF, at each kind of line.
      "5\nhello\r\n",
      "5;a\nhello\r\n",
      "5\r\nhello\n",
      "0\r\nX: y\n\r\n",
      "0\r\n\n",
      // Trailers.
      "0\r\n\rX",
      "0\r\nno colon\r\n\r\n",
      "0\r\n folded: x\r\n\r\n",
  };
  for (const char* body : bodies)
    expectOutcome(framed(BodyFraming::chunked), body, Outcome::malformed);
}

}  // namespace
}  // namespace kv::http
